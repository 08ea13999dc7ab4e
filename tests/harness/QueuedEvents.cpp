/*
 * Counts events per id under one mutex and wakes waiting threads on each new one. Counts only
 * grow, so a waiter passes the total since process start: after 2 earlier events, waiting for one
 * more means atLeast 3.
 */
#include "harness/QueuedEvents.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace testutil {

namespace {
struct Counts {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<int, int> byId; // guarded by mutex
};

// Never destroyed: threads that outlive the tests may still queue.
Counts& counts() {
    static Counts* const instance = new Counts;
    return *instance;
}
} // namespace

void QueuedEvents::noteQueued(int id) {
    Counts& c = counts();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        ++c.byId[id];
    }
    c.changed.notify_all();
}

int QueuedEvents::count(int id) {
    Counts& c = counts();
    std::lock_guard<std::mutex> lock(c.mutex);
    auto it = c.byId.find(id);
    return it == c.byId.end() ? 0 : it->second;
}

bool QueuedEvents::waitForCount(int id, int atLeast, int timeoutMs) {
    Counts& c = counts();
    std::unique_lock<std::mutex> lock(c.mutex);
    // The predicate is checked before sleeping, so a count already reached returns at once.
    return c.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return c.byId[id] >= atLeast; });
}

} // namespace testutil
