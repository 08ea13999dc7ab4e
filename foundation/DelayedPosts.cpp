#include "foundation/DelayedPosts.h"

#include "foundation/AppEventBus.h"

#include <wx/event.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// One worker serves the whole process. Lock rule: mutex guards everything
// here; the worker drops it while it queues an event on the bus.
struct Scheduler {
    std::mutex mutex;
    std::condition_variable wake;
    std::multimap<Clock::time_point, std::unique_ptr<wxThreadEvent>> events; // in deadline order
    std::thread worker;
    bool cancelled = false;
    bool stopping = false;

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            if (events.empty()) {
                wake.wait(lock);
                continue;
            }
            const auto next = events.begin();
            // A copy: the wait reads the deadline again after the lock is
            // back, when the event may be gone (dropped by stop()).
            const Clock::time_point deadline = next->first;
            if (Clock::now() < deadline) {
                wake.wait_until(lock, deadline);
                continue;
            }
            std::unique_ptr<wxThreadEvent> due = std::move(next->second);
            events.erase(next);
            lock.unlock();
            AppEventBus::queue(due.release());
            lock.lock();
        }
    }

    ~Scheduler() { stop(); }

    void stop() {
        std::thread ending;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            events.clear();
            ending = std::move(worker);
        }
        wake.notify_all();
        if (ending.joinable())
            ending.join();
        std::lock_guard<std::mutex> lock(mutex);
        stopping = false;
    }
};

Scheduler& scheduler() {
    static Scheduler instance;
    return instance;
}

} // namespace

bool DelayedPosts::postAfter(std::chrono::milliseconds delay, AppEvent<EventCarriesNothing> event) {
    return queueAfter(delay, new wxThreadEvent(wxEVT_THREAD, event.id));
}

bool DelayedPosts::postAfter(std::chrono::milliseconds delay, AppEvent<EventCarriesLong> event, long value) {
    wxThreadEvent* built = new wxThreadEvent(wxEVT_THREAD, event.id);
    built->SetExtraLong(value);
    return queueAfter(delay, built);
}

bool DelayedPosts::queueAfter(std::chrono::milliseconds delay, wxThreadEvent* event) {
    std::unique_ptr<wxThreadEvent> owned(event);
    const std::chrono::milliseconds longest = std::chrono::hours(24 * 365);
    delay = std::min(std::max(delay, std::chrono::milliseconds(0)), longest);
    Scheduler& s = scheduler();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.cancelled || s.stopping)
            return false;
        // The worker first: when it cannot start (std::system_error to the
        // caller), no event is left behind to be posted by a later one.
        if (!s.worker.joinable())
            s.worker = std::thread(&Scheduler::run, &s);
        s.events.emplace(Clock::now() + delay, std::move(owned));
    }
    s.wake.notify_all();
    return true;
}

void DelayedPosts::cancelAll() {
    Scheduler& s = scheduler();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.cancelled = true;
    }
    s.stop();
}

bool DelayedPosts::isCancelled() {
    Scheduler& s = scheduler();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.cancelled;
}

size_t DelayedPosts::waiting() {
    Scheduler& s = scheduler();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.events.size();
}

void DelayedPosts::reopen() {
    Scheduler& s = scheduler();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.cancelled = false;
}
