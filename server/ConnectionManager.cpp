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
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app || eventsBound)
        return;
    app->Bind(wxEVT_THREAD, &ConnectionManager::handleServerFound, this, APP_EVENT_SERVER_FOUND);
    app->Bind(wxEVT_THREAD, &ConnectionManager::handleRemoveHub, this, APP_EVENT_REMOVE_MANUAL_HUB);
    app->Bind(wxEVT_THREAD, &ConnectionManager::handleConnectionEvent, this, APP_EVENT_CONNECTION_STATE);
    app->Bind(wxEVT_THREAD, &ConnectionManager::handleShutdown, this, APP_EVENT_SHUTDOWN_CONNECTIONS);
    app->Bind(wxEVT_THREAD, &ConnectionManager::handleAutoRefresh, this, APP_EVENT_AUTO_REFRESH_TICK);
    app->Bind(wxEVT_THREAD, &ConnectionManager::handleCloseAllConnections, this, APP_EVENT_CLOSE_ALL_CONNECTIONS);
    app->Bind(wxEVT_THREAD, &ConnectionManager::handleShutdownComplete, this, APP_EVENT_CONNECTIONS_CLOSED);
    app->Bind(wxEVT_THREAD, &ConnectionManager::handlePauseConnecting, this, APP_EVENT_PAUSE_CONNECTING);
    app->Bind(wxEVT_THREAD, &ConnectionManager::handleResumeConnecting, this, APP_EVENT_RESUME_CONNECTING);
    eventsBound = true;
}

void ConnectionManager::unbindEvents() {
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app || !eventsBound)
        return;
    app->Unbind(wxEVT_THREAD, &ConnectionManager::handleServerFound, this, APP_EVENT_SERVER_FOUND);
    app->Unbind(wxEVT_THREAD, &ConnectionManager::handleRemoveHub, this, APP_EVENT_REMOVE_MANUAL_HUB);
    app->Unbind(wxEVT_THREAD, &ConnectionManager::handleConnectionEvent, this, APP_EVENT_CONNECTION_STATE);
    app->Unbind(wxEVT_THREAD, &ConnectionManager::handleShutdown, this, APP_EVENT_SHUTDOWN_CONNECTIONS);
    app->Unbind(wxEVT_THREAD, &ConnectionManager::handleAutoRefresh, this, APP_EVENT_AUTO_REFRESH_TICK);
    app->Unbind(wxEVT_THREAD, &ConnectionManager::handleCloseAllConnections, this, APP_EVENT_CLOSE_ALL_CONNECTIONS);
    app->Unbind(wxEVT_THREAD, &ConnectionManager::handleShutdownComplete, this, APP_EVENT_CONNECTIONS_CLOSED);
    app->Unbind(wxEVT_THREAD, &ConnectionManager::handlePauseConnecting, this, APP_EVENT_PAUSE_CONNECTING);
    app->Unbind(wxEVT_THREAD, &ConnectionManager::handleResumeConnecting, this, APP_EVENT_RESUME_CONNECTING);
    eventsBound = false;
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
    // Held while the block is queued, so the connection cannot be deleted
    // meanwhile.
    std::lock_guard<std::mutex> lock(mutex);
    auto it = connections.find(connectionId);
    if (it == connections.end())
        return false;
    it->second->sendMessage(message);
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
    for (const auto& entry : connections) {
        Connection* connection = entry.second;
        if (connection->matchesSerial(found.name) ||
            connection->matchesHostPort(transport->getHost(), transport->getPort())) {
            lock.unlock();
            delete transport;
            return;
        }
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
    nextConnectionId = static_cast<uint16_t>(id + 1);
}

void ConnectionManager::handleConnectionEvent(wxThreadEvent& event) {
    event.Skip();
    const ConnectionEvent state = event.GetPayload<ConnectionEvent>();
    if (state.state != Connection::CONNECTION_CLOSED)
        return;
    Connection* closed = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = connections.find(state.connectionId);
        if (it == connections.end())
            return;
        closed = it->second;
        connections.erase(it);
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
