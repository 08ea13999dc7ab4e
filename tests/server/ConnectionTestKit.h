#pragma once

// Helpers of the connection and protocol-handler tests: a stand-in for the
// connection manager (it owns the connections and deletes each one on the
// main thread once it reports the closed state, as the manager does), and a
// driver bridge double behind a ClientDriverRef.

#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/ConnectionEvent.h"
#include "harness/EventPump.h"
#include "harness/MemoryApplication.h"
#include "server/ClientDriverRef.h"
#include "server/Connection.h"
#include "server/MessageHeader.h"
#include "server/TCPTransport.h"

#include <wx/app.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace conntest {

// Owns connections by id and deletes one when its closed snapshot arrives.
class ManagerDouble {
public:
    explicit ManagerDouble(Application* application, ClientDriverRef driver = ClientDriverRef())
        : application(application), driver(driver) {
        wxAppConsole::GetInstance()->Bind(wxEVT_THREAD, &ManagerDouble::onState, this, APP_EVENT_CONNECTION_STATE);
    }
    ~ManagerDouble() {
        wxAppConsole::GetInstance()->Unbind(wxEVT_THREAD, &ManagerDouble::onState, this, APP_EVENT_CONNECTION_STATE);
        // Whatever is left is closed by the destructor of the connection.
        connections.clear();
    }

    // An outgoing plain connection to host:port under the next id.
    Connection* connect(const wxString& host, int port, const wxString& name = "found") {
        return add(new TCPTransport(-1, application, host, port, false), name);
    }
    // A connection over a transport the test made.
    Connection* add(Transport* transport, const wxString& name = "found") {
        const uint16_t id = nextId++;
        auto* c = new Connection(transport, application, name, id, driver);
        connections[id].reset(c);
        return c;
    }

    bool exists(uint16_t id) const { return connections.count(id) != 0; }
    size_t size() const { return connections.size(); }
    // States reported for the id, in order.
    std::vector<int32_t> states(uint16_t id) const {
        auto it = history.find(id);
        return it == history.end() ? std::vector<int32_t>() : it->second;
    }
    // The latest snapshot of the id.
    ConnectionEvent latest(uint16_t id) const {
        auto it = snapshots.find(id);
        return it == snapshots.end() ? ConnectionEvent() : it->second;
    }
    int closedReports(uint16_t id) const {
        int n = 0;
        for (int32_t s : states(id))
            n += s == Connection::CONNECTION_CLOSED;
        return n;
    }
    // Pumps until the connection has reported a state with all the bits.
    bool waitForState(uint16_t id, int32_t state, int timeoutMs = 20000) {
        return testutil::pumpUntil(
            [&] {
                for (int32_t s : states(id))
                    if (s == state)
                        return true;
                return false;
            },
            timeoutMs);
    }
    bool waitUntilDeleted(uint16_t id, int timeoutMs = 20000) {
        return testutil::pumpUntil([&] { return !exists(id); }, timeoutMs);
    }

private:
    void onState(wxThreadEvent& event) {
        event.Skip();
        const ConnectionEvent e = event.GetPayload<ConnectionEvent>();
        history[e.connectionId].push_back(e.state);
        snapshots[e.connectionId] = e;
        if (e.state == Connection::CONNECTION_CLOSED)
            connections.erase(e.connectionId);
    }

    Application* application;
    ClientDriverRef driver;
    uint16_t nextId = 1;
    std::map<uint16_t, std::unique_ptr<Connection>> connections;
    std::map<uint16_t, std::vector<int32_t>> history;
    std::map<uint16_t, ConnectionEvent> snapshots;
};

// What the driver bridge would receive through driverTxPut.
class DriverDouble {
public:
    struct Received {
        uint16_t connectionId;
        std::vector<uint8_t> bytes;
    };

    // The reference a protocol handler reads; no bridge until attach().
    ClientDriverRef ref() { return ClientDriverRef(&slot, &DriverDouble::handOver); }
    void attach() { slot.store(reinterpret_cast<ClientDriver*>(this)); }
    void detach() { slot.store(nullptr); }

    std::vector<Received> messages() {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return received.size();
    }

private:
    static void handOver(ClientDriver* driver, MessageHeader* message, uint16_t connectionId) {
        auto* self = reinterpret_cast<DriverDouble*>(driver);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->received.push_back({connectionId, std::vector<uint8_t>(message->bytes(),
                                                                     message->bytes() + message->totalSize())});
        MessageHeader::release(message);  // the bridge owns it now
    }

    std::atomic<ClientDriver*> slot{nullptr};
    std::mutex mutex;
    std::vector<Received> received;
};

} // namespace conntest
