#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

// What all server connections together may have on its way to the main
// thread: the received messages that become application events (and log
// records) and are not yet handled there, counted from the moment they are
// queued for their protocol handler until the main thread has reached the
// events made of them. A connection's receive thread takes its message's
// cost before queueing it and waits while the budget is spent, so a server
// that sends faster than the main thread handles stops being read (the
// same back-pressure as one connection's own queue). Waiting connections
// are served in the order they came, so one busy server cannot starve the
// others, and a message larger than the whole budget is let through alone.
// Device traffic for the driver bridge does not pass the main thread and
// takes nothing from here. Process-wide; any thread.
class MainThreadBudget {
public:
    static constexpr size_t MAX_BYTES = 32u * 1024 * 1024;
    // Counted for every message besides its bytes: the event and record
    // made of it; a flood of small messages is bounded as well.
    static constexpr size_t MESSAGE_OVERHEAD = 512;

    static size_t cost(size_t messageBytes) { return messageBytes + MESSAGE_OVERHEAD; }

    // Takes cost bytes, waiting in line while they do not fit. False, with
    // nothing taken, once cancelled is set (its setter calls wake()).
    static bool take(size_t cost, const std::atomic<bool>& cancelled);
    static void give(size_t cost);
    // Lets waiters look at their cancel flags again.
    static void wake();

    // What is taken now, and how many wait in line (for tests).
    static size_t taken();
    static size_t waiting();

private:
    static std::mutex mutex;
    static std::condition_variable changed;
    static size_t inUse;                  // guarded by mutex
    static std::deque<uint64_t> line;     // tickets of the waiters in order; guarded by mutex
    static uint64_t nextTicket;           // guarded by mutex
};
