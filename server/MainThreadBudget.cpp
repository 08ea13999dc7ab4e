/*
 * Limits the bytes on their way to the main thread with one counter and a queue of tickets under a
 * single mutex. take adds to the counter or waits its turn, give subtracts, and both wake the
 * waiters to check again.
 */
#include "server/MainThreadBudget.h"

#include <algorithm>

std::mutex MainThreadBudget::mutex;
std::condition_variable MainThreadBudget::changed;
size_t MainThreadBudget::inUse = 0;
std::deque<uint64_t> MainThreadBudget::line;
uint64_t MainThreadBudget::nextTicket = 0;

bool MainThreadBudget::take(size_t cost, const std::atomic<bool>& cancelled) {
    std::unique_lock<std::mutex> lock(mutex);
    // Nobody waits and it fits: taken at once (the usual case).
    if (line.empty() && (inUse + cost <= MAX_BYTES || inUse == 0)) {
        inUse += cost;
        return true;
    }
    const uint64_t ticket = nextTicket++;
    line.push_back(ticket);
    changed.wait(lock, [&] {
        return cancelled.load() || (line.front() == ticket && (inUse + cost <= MAX_BYTES || inUse == 0));
    });
    // A cancelled waiter may stand anywhere in the line, so its ticket is searched for rather than
    // popped from the front.
    line.erase(std::find(line.begin(), line.end(), ticket));
    const bool granted = !cancelled.load();
    if (granted)
        inUse += cost;
    lock.unlock();
    // The next in line may fit as well.
    changed.notify_all();
    return granted;
}

void MainThreadBudget::give(size_t cost) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        inUse -= std::min(inUse, cost);
    }
    changed.notify_all();
}

// A waiter holds the mutex from checking its flag until it sleeps. Passing through the mutex here
// keeps the notification from falling into that gap and being lost.
void MainThreadBudget::wake() {
    { std::lock_guard<std::mutex> lock(mutex); }
    changed.notify_all();
}

size_t MainThreadBudget::taken() {
    std::lock_guard<std::mutex> lock(mutex);
    return inUse;
}

size_t MainThreadBudget::waiting() {
    std::lock_guard<std::mutex> lock(mutex);
    return line.size();
}
