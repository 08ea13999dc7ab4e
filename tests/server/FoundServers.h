#pragma once

// Collects the servers that discovery services announce during a test. The
// announcements' transports belong to whoever receives APP_EVENT_SERVER_FOUND;
// with no connection manager in these tests, the collector takes them and
// deletes them once their fields are read.
#include "harness/EventPump.h"
#include "harness/EventRecorder.h"

#include "foundation/AppEventId.h"
#include "foundation/LookupStateChangePayload.h"
#include "server/Transport.h"

#include <wx/string.h>

#include <vector>

class LookupService;

namespace testutil {

struct FoundServer {
    wxString host;
    int port = 0;
    bool secure = false;
    bool closed = false; // the transport has no socket yet
    wxString name;
    LookupService* source = nullptr;
};

class FoundServers {
public:
    FoundServers() : recorder({APP_EVENT_SERVER_FOUND}) {}
    ~FoundServers() {
        pumpFor(20);
        take();
    }

    size_t pending() const { return recorder.count(APP_EVENT_SERVER_FOUND); }

    // The announcements delivered so far, oldest first; deletes their
    // transports.
    std::vector<FoundServer> take() {
        std::vector<FoundServer> found;
        for (auto& event : recorder.events) {
            const auto payload = event->GetPayload<LookupStateChangePayload>();
            FoundServer server;
            server.name = payload.name;
            server.source = payload.source;
            if (Transport* transport = payload.transport) {
                server.host = transport->getHost();
                server.port = transport->getPort();
                server.secure = transport->isSecure();
                server.closed = transport->isClosed();
                delete transport;
            }
            found.push_back(server);
        }
        recorder.clear();
        return found;
    }

    // Pumps the loop until at least n announcements are waiting.
    bool waitFor(size_t n, int timeoutMs = 10000) {
        return pumpUntil([&] { return pending() >= n; }, timeoutMs);
    }

private:
    EventRecorder recorder;
};

} // namespace testutil
