#include "server/SendStallWatch.h"

#include "server/Connection.h"

#include <wx/log.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace {

struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    std::unordered_set<Connection*> connections;  // guarded by mutex
    bool started = false;                          // guarded by mutex
    // A round per shortest ping interval of the connections: a held write
    // is noticed within one interval, as the ping itself would fall due.
    int periodSeconds = 0;                         // guarded by mutex

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (connections.empty())
                changed.wait(lock, [this] { return !connections.empty(); });
            else
                changed.wait_for(lock, std::chrono::seconds(periodSeconds));
            // Nobody writes (the usual idle state): nothing to look at.
            if (!SendStallWatch::anyWriting())
                continue;
            // Held while each one is asked: remove() waits for the round.
            for (Connection* connection : connections) {
                try {
                    connection->pingWhileWriting();
                } catch (const std::bad_alloc&) {
                    connection->closeForLackOfMemory("ping watch");
                }
            }
        }
    }
};

// Lives as long as the process: its thread is never joined.
Watch& watch() {
    static Watch* const instance = new Watch;
    return *instance;
}

} // namespace

std::atomic<int> SendStallWatch::writers{0};

bool SendStallWatch::add(Connection* connection) {
    Watch& w = watch();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (!w.started) {
        try {
            std::thread(&Watch::run, &w).detach();
        } catch (const std::system_error& failure) {
            wxLogError("Server connection %u cannot start the ping watch thread (%s); closing it",
                       unsigned(connection->getConnectionId()), failure.what());
            return false;
        }
        w.started = true;
    }
    w.connections.insert(connection);
    const int interval = std::max(connection->getPingInterval(), 1);
    if (w.periodSeconds == 0 || interval < w.periodSeconds)
        w.periodSeconds = interval;
    w.changed.notify_all();
    return true;
}

void SendStallWatch::remove(Connection* connection) {
    Watch& w = watch();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.connections.erase(connection);
}
