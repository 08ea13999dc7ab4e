#pragma once

// Application events as they are queued, counted by id before the main
// loop delivers any of them: a test that must not run the loop yet waits
// here for what other threads have posted. The test mains' application
// objects report every queued event.
namespace testutil {

class QueuedEvents {
public:
    // From the application object, on whichever thread queues.
    static void noteQueued(int id);

    // How many events of the id have been queued in this process.
    static int count(int id);

    // Waits, without running the event loop, until at least that many
    // events of the id have been queued; false at the time limit.
    static bool waitForCount(int id, int atLeast, int timeoutMs = 20000);
};

} // namespace testutil
