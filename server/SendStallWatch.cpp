#include "server/SendStallWatch.h"

#include "server/Connection.h"

#include <wx/log.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace {

constexpr std::chrono::seconds CHECK_INTERVAL{1};

struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    std::unordered_set<Connection*> connections;  // guarded by mutex
    bool started = false;                          // guarded by mutex

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (connections.empty())
                changed.wait(lock, [this] { return !connections.empty(); });
            else
                changed.wait_for(lock, CHECK_INTERVAL);
            // Held while each one is asked: remove() waits for the round.
            for (Connection* connection : connections)
                connection->pingWhileWriting();
        }
    }
};

// Lives as long as the process: its thread is never joined.
Watch& watch() {
    static Watch* const instance = new Watch;
    return *instance;
}

} // namespace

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
    w.changed.notify_all();
    return true;
}

void SendStallWatch::remove(Connection* connection) {
    Watch& w = watch();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.connections.erase(connection);
}
