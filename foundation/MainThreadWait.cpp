/*
 * Lets threads block on a request until it is settled, and lets the exit cancel them all. Each
 * request enters a process-wide registry on construction and leaves it on destruction; cancelAll
 * walks that registry. A request's own state moves once from open to answered or cancelled, under
 * its own mutex, and the condition variable wakes the waiter.
 */
#include "foundation/MainThreadWait.h"

#include <set>

namespace {

// Every request that exists, so that the exit can cancel them.
struct Registry {
    std::mutex mutex;
    std::set<MainThreadWait*> requests;
    bool cancelled = false;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

} // namespace

MainThreadWait::MainThreadWait() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.requests.insert(this);
    // Checked under the lock that also guards the insertion, so a request is either found by
    // cancelAll or born cancelled; none slips between.
    if (r.cancelled)
        state = State::CANCELLED;
}

MainThreadWait::~MainThreadWait() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.requests.erase(this);
}

MainThreadWait::Outcome MainThreadWait::outcomeLocked() const {
    return state == State::ANSWERED ? Outcome::ANSWERED : Outcome::CANCELLED;
}

MainThreadWait::Outcome MainThreadWait::wait() {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is tested before sleeping, so a request settled before the wait returns at
    // once, and spurious wake-ups are ignored.
    condition.wait(lock, [this] { return state != State::OPEN; });
    return outcomeLocked();
}

MainThreadWait::Outcome MainThreadWait::waitFor(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    // False means still open when the limit ran out; an answer arriving right at the limit still
    // counts.
    if (!condition.wait_for(lock, limit, [this] { return state != State::OPEN; }))
        return Outcome::TIMED_OUT;
    return outcomeLocked();
}

void MainThreadWait::cancel() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (state != State::OPEN)
            return;
        state = State::CANCELLED;
    }
    condition.notify_all();
}

bool MainThreadWait::isOpen() const {
    std::lock_guard<std::mutex> lock(mutex);
    return state == State::OPEN;
}

void MainThreadWait::cancelAll() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.cancelled = true;
    // A request cannot go while the registry is held: its destructor waits.
    for (MainThreadWait* request : r.requests)
        request->cancel();
}

// Affects only requests created from now on; those already cancelled stay so.
void MainThreadWait::reopen() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.cancelled = false;
}

size_t MainThreadWait::live() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.requests.size();
}
