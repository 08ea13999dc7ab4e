#pragma once

#include "foundation/AppEventSubscription.h"
#include "server/ClientDriverRef.h"
#include "server/ServerMessageSink.h"

#include <wx/event.h>
#include <wx/object.h>
#include <wx/string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

class Application;
class Connection;
class LookupService;
class Transport;

// The single owner of every server connection and of the five discovery
// services. Each announcement of a found server becomes a Connection with a
// 16-bit id unique among the open connections (or is dropped when the
// server already has one); a connection is deleted once it reports itself
// closed. Other components reach a connection only through the queries
// below, by connection id, from any thread.
//
// Life: built on the main thread during start-up (the services start as
// their settings say, the auto-refresh thread starts ticking). The exit
// posts APP_EVENT_SHUTDOWN_CONNECTIONS; the chain stops every service,
// closes every connection, waits until none is left, posts
// APP_EVENT_CONNECTIONS_CLOSED, tears the services down on the main thread
// and posts APP_EVENT_CONNECTION_MANAGER_STOPPED, after which the owner
// deletes the manager. Only one chain ever runs, and once it has begun no
// new connection is made. A manager deleted without the chain closes and
// deletes whatever it still owns itself.
class ConnectionManager : private wxObject, public ServerMessageSink {
public:
    // Called on the main thread. clientDriverRef is handed unchanged to
    // every new connection.
    ConnectionManager(Application* application, const ClientDriverRef& clientDriverRef);
    ~ConnectionManager() override;

    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // --- Queries, safe from any thread ---------------------------------------

    // Hands the message to that connection's send queue, which owns it from
    // then on: true. False when no connection has that id; the caller keeps
    // the message and frees it.
    bool sendMessage(uint16_t connectionId, MessageHeader* message) override;
    // The version from the connection's login reply: true. False, outputs
    // untouched, when no connection has that id.
    bool getServerVersion(uint16_t connectionId, uint8_t& major, uint8_t& minor, uint8_t& revision) override;
    // The connection's peer address; empty when no connection has that id.
    wxString getConnectionIpAsString(uint16_t connectionId);
    // The printable peer certificate text of the connection's transport;
    // empty when no connection has that id.
    wxString getSSLPeerInfoString(uint16_t connectionId);
    size_t getConnectionCount();

    // The services in creation order ("Bonjour", "Bonjour SSL", "Manual",
    // "Reverse", "SSLReverse"); empty once the chain has torn them down.
    // Main thread only.
    const std::vector<LookupService*>& getLookupServices() const { return lookupServices; }
    LookupService* findLookupService(const wxString& name) const;

    // Whether announcements are dropped (APP_EVENT_PAUSE_CONNECTING).
    bool isPaused() const { return paused; }
    // Whether the shutdown chain has begun.
    bool isShuttingDown() const { return shutdownStarted; }

    // The seconds between two refreshes of every service
    // (/General/AutoRefreshLookupPeriod); a value below 1 switches the
    // periodic refresh off.
    static constexpr long DEFAULT_REFRESH_PERIOD = 30;

    // The id for a new connection: the first id from next on (16-bit, so
    // 65535 is followed by 1) that no open connection has; 0 is never
    // given. 0 when all 65535 are in use.
    static uint16_t chooseConnectionId(const std::map<uint16_t, Connection*>& open, uint16_t next);

    // Connections open at once. Each one runs four threads and keeps its
    // own buffers, so a peer that opens connections without end must meet a
    // limit before the process runs out of threads or memory; far above any
    // real network of hubs.
    static constexpr size_t MAX_CONNECTIONS = 256;
    // Connections that servers opened towards us (the reverse listeners)
    // from one peer address and that have not logged in yet. A hub opens one
    // at a time; a few allow for a reconnect while an older connection
    // waits for its time-out. More from one address is a peer that holds
    // connections open without logging in.
    static constexpr size_t MAX_PENDING_PER_PEER = 4;
    // Connections to servers that nothing vouches for: plain connections
    // from the reverse listener and from multicast DNS, which any peer on
    // the network can open or announce. The rest of MAX_CONNECTIONS is kept
    // for the servers the user chose (the manual list) and for TLS ones, so
    // that a crowd of such peers never keeps those out.
    static constexpr size_t MAX_UNVOUCHED_CONNECTIONS = 192;

private:
    void bindEvents();
    void unbindEvents();
    void createLookupServices();
    void deleteLookupServices();

    void handleServerFound(wxThreadEvent& event);
    void handleRemoveHub(wxThreadEvent& event);
    void handleConnectionEvent(wxThreadEvent& event);
    void handleShutdown(wxThreadEvent& event);
    void handleAutoRefresh(wxThreadEvent& event);
    void handleCloseAllConnections(wxThreadEvent& event);
    void handleShutdownComplete(wxThreadEvent& event);
    void handlePauseConnecting(wxThreadEvent& event);
    void handleResumeConnecting(wxThreadEvent& event);

    // Posts APP_EVENT_CLOSE_CONNECTION for the first connection to that host
    // (ignoring case) and port.
    void closeConnectionTo(const wxString& host, int port);
    // Whether a new connection for that transport stays within the limits
    // above; logs a refusal (at most once a second). Under mutex.
    bool withinLimits(Transport* transport, bool vouched);
    // A connection that has just logged in with a serial that another
    // logged-in connection already has is a second connection to the same
    // server: it is closed. Main thread.
    void checkLoggedInSerial(uint16_t connectionId, const wxString& serial);
    static void postCloseAllConnections();
    static void postStopAllLookups();


    void autoRefreshThreadRoutine();
    void shutdownThreadRoutine();
    // Ends the auto-refresh thread (idempotent).
    void stopAutoRefresh();

    std::thread autoRefreshThread;
    std::thread shutdownThread;

    // Guards connections and nextConnectionId; its condition tells the
    // shutdown thread that a connection was removed.
    std::mutex mutex;
    std::condition_variable connectionRemoved;
    // Set under mutex by the destructor: a chain still waiting gives up.
    bool abandoned = false;

    std::vector<LookupService*> lookupServices;

    // Ends the auto-refresh thread; its condition wakes it.
    std::atomic<bool> stopping{false};
    std::mutex refreshMutex;
    std::condition_variable refreshWake;

    // Set on the main thread by the first shutdown request.
    bool shutdownStarted = false;
    bool paused = false;

    ClientDriverRef clientDriverRef;
    Application* application;

    std::map<uint16_t, Connection*> connections;
    uint16_t nextConnectionId = 1;
    // The connections whose login the manager has seen and accepted, with
    // the serial they logged in with. Main thread.
    std::map<uint16_t, wxString> loggedInSerials;
    // The open connections that nothing vouches for (MAX_UNVOUCHED_CONNECTIONS);
    // guarded by mutex.
    std::set<uint16_t> unvouched;
    // When a refusal for each limit (all connections, those nothing vouches
    // for, those of one address not logged in) was last logged. Main thread.
    static constexpr int LIMIT_KINDS = 3;
    std::chrono::steady_clock::time_point lastLimitLog[LIMIT_KINDS]{};

    // Last, so that it unbinds before the members its handlers use go.
    AppEventSubscription events;
};
