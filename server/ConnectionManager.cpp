#include "server/ConnectionManager.h"

#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/Application.h"
#include "foundation/ConnectionEvent.h"
#include "foundation/HostPortPayload.h"
#include "foundation/LookupStateChangePayload.h"
#include "foundation/LookupStateControlEvent.h"
#include "server/Connection.h"
#include "server/LiteLookupService.h"
#include "server/LookupService.h"
#include "server/ManualLookupService.h"
#include "server/ReverseLookupService.h"
#include "server/SSLReverseLookupService.h"
#include "server/TCPTransport.h"
#include "server/Transport.h"

#include <wx/app.h>
#include <wx/log.h>

#include <algorithm>
#include <chrono>

namespace {

// How often the shutdown thread looks at the number of connections when no
// removal wakes it.
constexpr std::chrono::milliseconds SHUTDOWN_POLL(300);
// A refresh period longer than a year is taken as a year.
constexpr long LONGEST_REFRESH_PERIOD = 365L * 24 * 3600;

} // namespace

ConnectionManager::ConnectionManager(Application* application, const ClientDriverRef& clientDriverRef)
    : clientDriverRef(clientDriverRef), application(application) {
    TCPTransport::initSocketLibrary();
    const wxString caFile = application->configGetString("/General/SSLCAFile", wxString());
    if (!caFile.empty())
        wxLogInfo("%s", "Using SSL CA File " + caFile);
    bindEvents();
    createLookupServices();
    autoRefreshThread = std::thread(&ConnectionManager::autoRefreshThreadRoutine, this);
}

ConnectionManager::~ConnectionManager() {
    // A chain that is still waiting for connections would wait for events
    // that this thread can no longer deliver: it gives up and posts nothing.
    {
        std::lock_guard<std::mutex> lock(mutex);
        abandoned = true;
    }
    connectionRemoved.notify_all();
    if (shutdownThread.joinable())
        shutdownThread.join();
    stopAutoRefresh();
    unbindEvents();
    deleteLookupServices();
    // Normally empty by now; a manager deleted without the chain closes what
    // it still owns (each connection closes itself in its destructor).
    std::map<uint16_t, Connection*> left;
    {
        std::lock_guard<std::mutex> lock(mutex);
        left.swap(connections);
    }
    for (auto& entry : left)
        delete entry.second;
    TCPTransport::cleanupSocketLibrary();
}

// ---- events ------------------------------------------------------------------

void ConnectionManager::bindEvents() {
    if (!events.empty())
        return;
    events.on(APP_EVENT_SERVER_FOUND, &ConnectionManager::handleServerFound, this);
    events.on(APP_EVENT_REMOVE_MANUAL_HUB, &ConnectionManager::handleRemoveHub, this);
    events.on(APP_EVENT_CONNECTION_STATE, &ConnectionManager::handleConnectionEvent, this);
    events.on(APP_EVENT_SHUTDOWN_CONNECTIONS, &ConnectionManager::handleShutdown, this);
    events.on(APP_EVENT_AUTO_REFRESH_TICK, &ConnectionManager::handleAutoRefresh, this);
    events.on(APP_EVENT_CLOSE_ALL_CONNECTIONS, &ConnectionManager::handleCloseAllConnections, this);
    events.on(APP_EVENT_CONNECTIONS_CLOSED, &ConnectionManager::handleShutdownComplete, this);
    events.on(APP_EVENT_PAUSE_CONNECTING, &ConnectionManager::handlePauseConnecting, this);
    events.on(APP_EVENT_RESUME_CONNECTING, &ConnectionManager::handleResumeConnecting, this);
}

void ConnectionManager::unbindEvents() {
    events.clear();
}

void ConnectionManager::createLookupServices() {
    // Each constructor may start its service at once.
    lookupServices.push_back(new LiteLookupService(application, "Bonjour", "Bonjour", "_kdusb._tcp"));
    lookupServices.push_back(new LiteLookupService(application, "Bonjour SSL", "Bonjour SSL", "_ssl_kdusb._tcp"));
    lookupServices.push_back(new ManualLookupService(application));
    lookupServices.push_back(new ReverseLookupService(application));
    lookupServices.push_back(new SSLReverseLookupService(application));
}

void ConnectionManager::deleteLookupServices() {
    for (LookupService* service : lookupServices)
        service->unbindEvents();
    // The chain's stop command has normally ended every thread already; a
    // service started again since (a toggle racing the exit) is stopped
    // here, so no listener outlives its object.
    for (LookupService* service : lookupServices) {
        service->stop();
        delete service;
    }
    lookupServices.clear();
}

LookupService* ConnectionManager::findLookupService(const wxString& name) const {
    for (LookupService* service : lookupServices)
        if (service->getName() == name)
            return service;
    return nullptr;
}

// ---- queries -----------------------------------------------------------------

bool ConnectionManager::sendMessage(uint16_t connectionId, MessageHeader* message) {
    Connection* writer = nullptr;
    {
        // Held while the block is queued or the send token taken, so the
        // connection cannot be deleted meanwhile.
        std::lock_guard<std::mutex> lock(mutex);
        auto it = connections.find(connectionId);
        if (it == connections.end())
            return false;
        if (!it->second->claimSend(message)) {
            it->second->sendMessage(message);
            return true;
        }
        writer = it->second;
    }
    // Nothing was queued before it: the caller writes it now, without the
    // manager's lock. The token keeps the connection from closing until
    // the write is done.
    writer->sendClaimed(message);
    return true;
}

bool ConnectionManager::getServerVersion(uint16_t connectionId, uint8_t& major, uint8_t& minor, uint8_t& revision) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = connections.find(connectionId);
    if (it == connections.end())
        return false;
    it->second->getServerVersion(major, minor, revision);
    return true;
}

wxString ConnectionManager::getConnectionIpAsString(uint16_t connectionId) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = connections.find(connectionId);
    return it == connections.end() ? wxString() : it->second->getPeerAddressString();
}

wxString ConnectionManager::getSSLPeerInfoString(uint16_t connectionId) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = connections.find(connectionId);
    return it == connections.end() ? wxString() : it->second->getPeerCertificateInfo();
}

size_t ConnectionManager::getConnectionCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return connections.size();
}

// ---- found servers -------------------------------------------------------------

uint16_t ConnectionManager::chooseConnectionId(const std::map<uint16_t, Connection*>& open, uint16_t next) {
    if (open.size() - open.count(0) >= 0xFFFF)
        return 0;
    uint16_t candidate = next;
    for (;;) {
        if (candidate == 0)
            candidate = 1;
        if (open.find(candidate) == open.end())
            return candidate;
        ++candidate;
    }
}

void ConnectionManager::handleServerFound(wxThreadEvent& event) {
    const LookupStateChangePayload found = event.GetPayload<LookupStateChangePayload>();
    Transport* transport = found.transport;
    if (!transport)
        return;
    // Once the shutdown chain has begun nothing new is connected, so that
    // the chain can see the last connection go.
    if (paused || shutdownStarted) {
        delete transport;
        return;
    }
    std::unique_lock<std::mutex> lock(mutex);
    // The same server found again (a refresh of the manual list or of
    // multicast DNS): same host and port. The announced name is never
    // compared with serials: a serial is the server's own text and may look
    // like any address or name; second connections to one server are found
    // by their serials once they have logged in (checkLoggedInSerial).
    for (const auto& entry : connections) {
        if (entry.second->matchesHostPort(transport->getHost(), transport->getPort())) {
            lock.unlock();
            delete transport;
            return;
        }
    }
    // The manual list is the user's own choice; a TLS server has shown a
    // certificate of the configured authority (or runs the handshake that
    // must show one).
    const bool vouched = transport->isSecure() || dynamic_cast<ManualLookupService*>(found.source) != nullptr;
    if (!withinLimits(transport, vouched)) {
        lock.unlock();
        delete transport;
        return;
    }
    const uint16_t id = chooseConnectionId(connections, nextConnectionId);
    if (id == 0) {
        lock.unlock();
        wxLogError("No free connection id for %s", found.name);
        delete transport;
        return;
    }
    // The connection owns the transport from here on and starts at once.
    connections[id] = new Connection(transport, application, found.name, id, clientDriverRef);
    if (!vouched)
        unvouched.insert(id);
    nextConnectionId = static_cast<uint16_t>(id + 1);
}

bool ConnectionManager::withinLimits(Transport* transport, bool vouched) {
    const wxString host = transport->getHost();
    size_t pending = 0;
    // An accepted socket: the peer opened it; one that the client opens
    // itself is a server from its own settings or discovery.
    const bool accepted = !transport->isClosed();
    if (accepted) {
        for (const auto& entry : connections) {
            const Connection* connection = entry.second;
            if (!(connection->getState() & Connection::CONNECTION_LOGGED_IN) &&
                host.CmpNoCase(connection->getTransportDescription()) == 0)
                ++pending;
        }
    }
    static const char* const reasons[LIMIT_KINDS] = {
        "the client has as many server connections as it allows",
        "the client has as many connections to servers that are neither manual nor TLS as it allows",
        "that address has as many connections that have not logged in as it may",
    };
    int kind = -1;
    if (connections.size() >= MAX_CONNECTIONS)
        kind = 0;
    else if (!vouched && unvouched.size() >= MAX_UNVOUCHED_CONNECTIONS)
        kind = 1;
    else if (accepted && pending >= MAX_PENDING_PER_PEER)
        kind = 2;
    if (kind < 0)
        return true;
    // At most one line a second for each limit, so that a flood of one kind
    // of refusal neither fills the log nor hides that another limit is met.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastLimitLog[kind] >= std::chrono::seconds(1)) {
        lastLimitLog[kind] = now;
        wxLogMessage("Connection from %s:%d refused: %s", host, transport->getPort(), reasons[kind]);
    }
    return false;
}

void ConnectionManager::checkLoggedInSerial(uint16_t connectionId, const wxString& serial) {
    if (loggedInSerials.count(connectionId))
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!connections.count(connectionId))
            return;  // a late snapshot of a connection that is gone
    }
    // An empty serial identifies nothing.
    if (!serial.empty()) {
        for (const auto& entry : loggedInSerials) {
            if (entry.second == serial) {
                wxLogMessage("Server connection %u logged in as %s, which connection %u already is; closing it",
                             unsigned(connectionId), serial, unsigned(entry.first));
                AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, connectionId);
                return;
            }
        }
    }
    loggedInSerials[connectionId] = serial;
}

void ConnectionManager::handleConnectionEvent(wxThreadEvent& event) {
    event.Skip();
    const ConnectionEvent state = event.GetPayload<ConnectionEvent>();
    if (state.state != Connection::CONNECTION_CLOSED) {
        if (state.state > 0 && (state.state & Connection::CONNECTION_LOGGED_IN))
            checkLoggedInSerial(state.connectionId, state.serverSerial);
        return;
    }
    loggedInSerials.erase(state.connectionId);
    Connection* closed = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = connections.find(state.connectionId);
        if (it == connections.end())
            return;
        closed = it->second;
        connections.erase(it);
        unvouched.erase(state.connectionId);
    }
    connectionRemoved.notify_all();
    // Its threads have ended before it posted the closed state.
    delete closed;
}

void ConnectionManager::handleRemoveHub(wxThreadEvent& event) {
    // The manual service removes the list entry.
    event.Skip();
    const HostPortPayload hub = event.GetPayload<HostPortPayload>();
    closeConnectionTo(hub.host, hub.port);
}

void ConnectionManager::closeConnectionTo(const wxString& host, int port) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& entry : connections) {
        if (entry.second->matchesHostPort(host, port)) {
            AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, entry.first);
            return;
        }
    }
}

void ConnectionManager::handleCloseAllConnections(wxThreadEvent&) {
    postCloseAllConnections();
}

void ConnectionManager::postCloseAllConnections() {
    AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, -1);
}

void ConnectionManager::postStopAllLookups() {
    AppEventBus::post(APP_EVENT_LOOKUP_STATE_CONTROL, LookupStateControlEvent(wxString(), LookupService::COMMAND_STOP));
}

void ConnectionManager::handlePauseConnecting(wxThreadEvent& event) {
    event.Skip();
    paused = true;
}

void ConnectionManager::handleResumeConnecting(wxThreadEvent& event) {
    event.Skip();
    paused = false;
}

// ---- periodic refresh ------------------------------------------------------------

void ConnectionManager::autoRefreshThreadRoutine() {
    long period = application->configGetLong("/General/AutoRefreshLookupPeriod", DEFAULT_REFRESH_PERIOD);
    std::unique_lock<std::mutex> lock(refreshMutex);
    if (period < 1) {
        // No periodic refresh: only wait for the end.
        refreshWake.wait(lock, [this] { return stopping.load(); });
        return;
    }
    period = std::min(period, LONGEST_REFRESH_PERIOD);
    while (!stopping) {
        const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(period);
        if (refreshWake.wait_until(lock, due, [this] { return stopping.load(); }))
            return;
        AppEventBus::post(APP_EVENT_AUTO_REFRESH_TICK);
    }
}

void ConnectionManager::stopAutoRefresh() {
    {
        std::lock_guard<std::mutex> lock(refreshMutex);
        stopping.exchange(true);
    }
    refreshWake.notify_all();
    if (autoRefreshThread.joinable())
        autoRefreshThread.join();
}

void ConnectionManager::handleAutoRefresh(wxThreadEvent&) {
    // A tick that was queued before the chain began refreshes nothing.
    if (shutdownStarted)
        return;
    AppEventBus::post(APP_EVENT_LOOKUP_STATE_CONTROL,
                      LookupStateControlEvent(wxString(), LookupService::COMMAND_REFRESH));
}

// ---- shutdown chain --------------------------------------------------------------

void ConnectionManager::handleShutdown(wxThreadEvent&) {
    // One chain per manager: a second request while it runs, or after it
    // has run, changes nothing.
    if (shutdownStarted)
        return;
    shutdownStarted = true;
    shutdownThread = std::thread(&ConnectionManager::shutdownThreadRoutine, this);
}

void ConnectionManager::shutdownThreadRoutine() {
    stopAutoRefresh();
    postStopAllLookups();
    postCloseAllConnections();
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!connections.empty() && !abandoned)
            connectionRemoved.wait_for(lock, SHUTDOWN_POLL);
        if (abandoned)
            return;
    }
    AppEventBus::post(APP_EVENT_CONNECTIONS_CLOSED);
}

void ConnectionManager::handleShutdownComplete(wxThreadEvent&) {
    if (!shutdownStarted)
        return;
    // The stop command was queued before this event, so every service's
    // thread has been stopped and joined on this thread already.
    unbindEvents();
    deleteLookupServices();
    AppEventBus::post(APP_EVENT_CONNECTION_MANAGER_STOPPED);
}
