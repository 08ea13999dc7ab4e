#pragma once

#include <chrono>

// The pause of the short delay threads (auto-use delay, bind retry, port
// power cycle): a thread waits here instead of sleeping blindly, so that
// once the client has begun to exit it wakes at once and posts nothing to
// an application that is going away. Process-wide; safe from any thread.
// The state lives for the whole process, so a detached thread may still
// wait on it while the application object is destroyed.
class DelayGate {
public:
    // Waits for the given time. True when it passed; false when the exit
    // began before or during the wait (the caller then does nothing).
    static bool sleepFor(std::chrono::milliseconds duration);

    // The exit has begun: wakes every waiting thread, and every later wait
    // answers false at once.
    static void close();

    static bool isClosed();

    // For tests only: lets waits run their full time again.
    static void reopenForTesting();
};
