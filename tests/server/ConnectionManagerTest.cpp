// The connection manager with its real discovery services against the
// simulated hub on loopback: manual entries and reverse connections logged
// in, the duplicate rule, the queries by id, pausing, removing a hub, the
// periodic refresh and the shutdown chain. Multicast discovery stays off
// (auto-find false), so nothing leaves the loopback interface.
#include "LocalPorts.h"
#include "TlsTestKit.h"
#include "TransportTestKit.h"
#include "harness/EventPump.h"
#include "harness/EventRecorder.h"
#include "harness/MemoryApplication.h"

#include "HubMessageType.h"
#include "SimHub.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/ConnectionEvent.h"
#include "foundation/HostPortPayload.h"
#include "foundation/LookupStateChangePayload.h"
#include "foundation/LookupStateControlEvent.h"
#include "server/Connection.h"
#include "server/ConnectionManager.h"
#include "server/LookupService.h"
#include "server/ReverseLookupService.h"
#include "server/TCPTransport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>

using prototest::LogCapture;

namespace {

using testutil::freePort;
using testutil::portIsFree;

class ConnectionManagerTest : public ::testing::Test {
protected:
    ConnectionManagerTest()
        : events({APP_EVENT_CONNECTION_STATE, APP_EVENT_CONNECTIONS_CLOSED, APP_EVENT_CONNECTION_MANAGER_STOPPED,
                  APP_EVENT_CLOSE_CONNECTION, APP_EVENT_AUTO_REFRESH_TICK, APP_EVENT_LOOKUP_STATE_CONTROL}) {
        // No multicast discovery in these tests.
        app.autoFindAtStart = false;
        app.configWriteBool("/General/AutoFind", false);
        options.devices.clear();
    }
    ~ConnectionManagerTest() override {
        if (manager)
            shutDown();
    }

    void startHub() {
        hub = std::make_unique<SimHub>(options);
        std::string why;
        ASSERT_TRUE(hub->start(&why)) << why;
    }
    wxString hubEntry() const { return wxString::Format("127.0.0.1:%d", int(hub->port())); }

    // Announces a server as a discovery service would.
    void announce(const wxString& host, int port, const wxString& name) {
        AppEventBus::post(APP_EVENT_SERVER_FOUND,
                          LookupStateChangePayload(new TCPTransport(-1, &app, host, port, false), nullptr, name));
    }

    // The states that connection id has reported, in order.
    std::vector<int32_t> states(uint16_t id) const {
        std::vector<int32_t> found;
        for (const auto& e : events.events)
            if (e->GetId() == APP_EVENT_CONNECTION_STATE) {
                const auto c = e->GetPayload<ConnectionEvent>();
                if (c.connectionId == id)
                    found.push_back(c.state);
            }
        return found;
    }
    std::set<uint16_t> idsSeen() const {
        std::set<uint16_t> ids;
        for (const auto& e : events.events)
            if (e->GetId() == APP_EVENT_CONNECTION_STATE)
                ids.insert(e->GetPayload<ConnectionEvent>().connectionId);
        return ids;
    }
    bool waitForLogin(uint16_t id, int timeoutMs = 20000) {
        return testutil::pumpUntil(
            [&] {
                for (int32_t s : states(id))
                    if (s == (Connection::CONNECTION_CONNECTED | Connection::CONNECTION_LOGGED_IN))
                        return true;
                return false;
            },
            timeoutMs);
    }
    // Runs the shutdown chain to its end and deletes the manager, as the
    // application core does.
    void shutDown() {
        AppEventBus::post(APP_EVENT_SHUTDOWN_CONNECTIONS);
        ASSERT_TRUE(testutil::pumpUntil(
            [&] { return events.count(APP_EVENT_CONNECTION_MANAGER_STOPPED) > 0; }, 30000));
        manager.reset();
    }

    testutil::MemoryApplication app;
    testutil::EventRecorder events;
    SimHubOptions options;
    std::unique_ptr<SimHub> hub;
    std::unique_ptr<ConnectionManager> manager;
};

} // namespace

TEST(ConnectionManagerIds, ChoiceSkipsZeroAndIdsInUseAndWraps) {
    std::map<uint16_t, Connection*> open;
    EXPECT_EQ(1, ConnectionManager::chooseConnectionId(open, 1));
    EXPECT_EQ(1, ConnectionManager::chooseConnectionId(open, 0));
    EXPECT_EQ(65535, ConnectionManager::chooseConnectionId(open, 65535));
    open[65535] = nullptr;
    open[1] = nullptr;
    open[2] = nullptr;
    // After 65535 comes 1 (0 is skipped); ids in use are passed over.
    EXPECT_EQ(3, ConnectionManager::chooseConnectionId(open, 65535));
    EXPECT_EQ(7, ConnectionManager::chooseConnectionId(open, 7));
    // With every id in use there is none to give, and the search ends.
    for (uint32_t id = 1; id <= 65535; ++id)
        open[uint16_t(id)] = nullptr;
    EXPECT_EQ(0, ConnectionManager::chooseConnectionId(open, 100));
    open.erase(40000);
    EXPECT_EQ(40000, ConnectionManager::chooseConnectionId(open, 100));
}

TEST_F(ConnectionManagerTest, ManualEntryIsLoggedInAndItsRepeatedAnnouncementsAreDropped) {
    startHub();
    app.configWriteString("/Settings/ManualHubs", hubEntry());
    const auto begin = std::chrono::steady_clock::now();
    manager = std::make_unique<ConnectionManager>(&app, ClientDriverRef());
    EXPECT_EQ(5u, manager->getLookupServices().size());
    ASSERT_TRUE(waitForLogin(1));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("manual entry logged in %.2f s after the manager was built\n", seconds);
    EXPECT_EQ(1u, manager->getConnectionCount());
    EXPECT_EQ(1u, hub->sessionCount());

    // The list is announced again on every refresh; the server is connected,
    // so nothing new is made.
    for (int i = 0; i < 3; ++i)
        AppEventBus::post(APP_EVENT_LOOKUP_STATE_CONTROL, LookupStateControlEvent("", LookupService::COMMAND_REFRESH));
    // The same server by another spelling of its host. (An announced name
    // is never taken for a serial: a second connection to a server is found
    // by its serial once it has logged in.)
    announce("127.0.0.1", hub->port(), "another name");
    testutil::pumpFor(500);
    EXPECT_EQ(1u, manager->getConnectionCount());
    EXPECT_EQ(std::set<uint16_t>{1}, idsSeen());
    EXPECT_EQ(1u, hub->sessionCount());
}

TEST_F(ConnectionManagerTest, QueriesByConnectionId) {
    startHub();
    manager = std::make_unique<ConnectionManager>(&app, ClientDriverRef());
    announce("127.0.0.1", hub->port(), "queried");
    ASSERT_TRUE(waitForLogin(1));

    uint8_t major = 0, minor = 0, revision = 0;
    EXPECT_TRUE(manager->getServerVersion(1, major, minor, revision));
    EXPECT_EQ(6, major);
    EXPECT_EQ(2, minor);
    EXPECT_EQ(0, revision);
    EXPECT_EQ("127.0.0.1", manager->getConnectionIpAsString(1));
    EXPECT_EQ("", manager->getSSLPeerInfoString(1));  // a plain connection

    // A message handed over by id reaches the server.
    MessageHeader* message = MessageHeader::allocate(42, 0);
    message->address = 7;
    ServerMessageSink& sink = *manager;
    EXPECT_TRUE(sink.sendMessage(1, message));
    HubMessage received;
    ASSERT_TRUE(hub->waitForMessage(42, 20000, &received));
    EXPECT_EQ(7u, received.address());

    // An unknown id: false, outputs untouched, the caller keeps the block.
    major = minor = revision = 99;
    EXPECT_FALSE(manager->getServerVersion(2, major, minor, revision));
    EXPECT_EQ(99, major);
    EXPECT_EQ(99, revision);
    MessageHeader* kept = MessageHeader::allocate(42, 0);
    EXPECT_FALSE(manager->sendMessage(2, kept));
    MessageHeader::release(kept);
    EXPECT_EQ("", manager->getConnectionIpAsString(0));
    EXPECT_EQ("", manager->getSSLPeerInfoString(2));
}

TEST_F(ConnectionManagerTest, ClosedConnectionsAreDeletedAndTheirIdsNotReused) {
    startHub();
    manager = std::make_unique<ConnectionManager>(&app, ClientDriverRef());
    announce("127.0.0.1", hub->port(), "first");
    ASSERT_TRUE(waitForLogin(1));
    AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, 1);
    ASSERT_TRUE(testutil::pumpUntil([&] { return manager->getConnectionCount() == 0; }, 20000));
    // The same server announced again is a new connection with the next id.
    announce("127.0.0.1", hub->port(), "first");
    ASSERT_TRUE(waitForLogin(2));
    EXPECT_EQ(1u, manager->getConnectionCount());
    uint8_t major, minor, revision;
    EXPECT_FALSE(manager->getServerVersion(1, major, minor, revision));
}

TEST_F(ConnectionManagerTest, PausedAnnouncementsAreDropped) {
    startHub();
    manager = std::make_unique<ConnectionManager>(&app, ClientDriverRef());
    AppEventBus::post(APP_EVENT_PAUSE_CONNECTING);
    announce("127.0.0.1", hub->port(), "paused");
    testutil::pumpFor(300);
    EXPECT_TRUE(manager->isPaused());
    EXPECT_EQ(0u, manager->getConnectionCount());
    EXPECT_TRUE(idsSeen().empty());

    AppEventBus::post(APP_EVENT_RESUME_CONNECTING);
    announce("127.0.0.1", hub->port(), "resumed");
    ASSERT_TRUE(waitForLogin(1));
}

TEST_F(ConnectionManagerTest, RemovingAManualHubClosesItsConnectionOnly) {
    startHub();
    SimHubOptions otherOptions = options;
    otherOptions.serverSerial = "SIM-0000-0002";
    SimHub other(otherOptions);
    ASSERT_TRUE(other.start());
    const wxString otherEntry = wxString::Format("127.0.0.1:%d", int(other.port()));
    app.configWriteString("/Settings/ManualHubs", hubEntry() + "," + otherEntry);
    manager = std::make_unique<ConnectionManager>(&app, ClientDriverRef());
    ASSERT_TRUE(testutil::pumpUntil([&] { return idsSeen().size() == 2; }, 20000));
    ASSERT_TRUE(waitForLogin(1));
    ASSERT_TRUE(waitForLogin(2));

    // A host and port without a connection changes nothing.
    AppEventBus::post(APP_EVENT_REMOVE_MANUAL_HUB, HostPortPayload("127.0.0.2", 9));
    testutil::pumpFor(300);
    EXPECT_EQ(2u, manager->getConnectionCount());
    EXPECT_EQ(0u, events.count(APP_EVENT_CLOSE_CONNECTION));

    AppEventBus::post(APP_EVENT_REMOVE_MANUAL_HUB, HostPortPayload("127.0.0.1", other.port()));
    ASSERT_TRUE(testutil::pumpUntil([&] { return manager->getConnectionCount() == 1; }, 20000));
    EXPECT_EQ(hubEntry(), app.configGetString("/Settings/ManualHubs", "?"));
    // The remaining connection is the first hub's (its entry came first).
    EXPECT_NE("", manager->getConnectionIpAsString(1));
    EXPECT_EQ("", manager->getConnectionIpAsString(2));
    EXPECT_TRUE(other.waitFor([&] { return !other.session(0)->isOpen(); }, 20000));
    EXPECT_TRUE(hub->session(0)->isOpen());
}

TEST_F(ConnectionManagerTest, ReverseConnectionFromTheHubIsLoggedIn) {
    const int port = freePort();
    app.configWriteBool("/General/ReverseLookup", true);
    app.configWriteInt("/General/ReverseLookupPort", port, true);
    manager = std::make_unique<ConnectionManager>(&app, ClientDriverRef());
    auto* reverse = static_cast<ReverseLookupService*>(manager->findLookupService("Reverse"));
    ASSERT_NE(nullptr, reverse);
    ASSERT_TRUE(testutil::pumpUntil([&] { return reverse->getListeningPort() == port; }, 5000))
        << "port " << port << " taken meanwhile";

    SimHub hubOut(options);  // the hub is not listening: it only connects out
    std::string why;
    ASSERT_TRUE(hubOut.connectOut("127.0.0.1", uint16_t(port), &why)) << why;
    ASSERT_TRUE(waitForLogin(1));
    EXPECT_EQ(1u, hubOut.receivedOfType(HUB_CLIENT_LOGIN).size());
    EXPECT_EQ("127.0.0.1", manager->getConnectionIpAsString(1));

    // The listener is still there for the next server.
    SimHub second(options);
    second.options().serverSerial = "SIM-0000-0002";
    ASSERT_TRUE(second.connectOut("127.0.0.1", uint16_t(port), &why)) << why;
    ASSERT_TRUE(waitForLogin(2));
    EXPECT_EQ(2u, manager->getConnectionCount());

    // The chain ends with no connection and the reverse port free.
    shutDown();
    EXPECT_TRUE(portIsFree(port));
}

TEST_F(ConnectionManagerTest, TlsReverseConnectionIsLoggedInAndAFailedHandshakeIsNot) {
    tlstest::CertificateKit kit;
    ASSERT_TRUE(kit.ok) << kit.error;
    app.configWriteString("/General/SSLCAFile", kit.ca);
    // The connection over a failed handshake is closed.
    app.configWriteInt("/Transport/PingInterval", 1, true);
    app.configWriteInt("/Transport/PingTimeout", 2, true);
    const int port = freePort();
    app.configWriteBool("/General/SSLReverseLookup", true);
    app.configWriteInt("/General/SSLReverseLookupPort", port, true);
    manager = std::make_unique<ConnectionManager>(&app, ClientDriverRef());
    auto* listener = static_cast<ReverseLookupService*>(manager->findLookupService("SSLReverse"));
    ASSERT_NE(nullptr, listener);
    ASSERT_TRUE(testutil::pumpUntil([&] { return listener->getListeningPort() == port; }, 5000))
        << "port " << port << " taken meanwhile";
    // The plain listener stays off.
    EXPECT_EQ(0, static_cast<ReverseLookupService*>(manager->findLookupService("Reverse"))->getListeningPort());

    // A hub whose certificate another authority signed: the handshake fails,
    // the connection never logs in and goes away.
    SimHub rogue(tlstest::tlsHubOptions(kit, false, true));
    std::string why;
    ASSERT_TRUE(rogue.start(&why)) << why;  // loads its TLS configuration
    ASSERT_TRUE(rogue.connectOut("127.0.0.1", uint16_t(port), &why)) << why;
    ASSERT_TRUE(testutil::pumpUntil([&] { return !states(1).empty() && states(1).back() == Connection::CONNECTION_CLOSED; },
                                    30000));
    for (int32_t state : states(1))
        EXPECT_NE(Connection::CONNECTION_CONNECTED | Connection::CONNECTION_LOGGED_IN, state);
    EXPECT_TRUE(rogue.receivedOfType(HUB_CLIENT_LOGIN).empty());
    ASSERT_TRUE(testutil::pumpUntil([&] { return manager->getConnectionCount() == 0; }, 20000));

    // The right hub logs in over TLS on the same listener.
    SimHub hubOut(tlstest::tlsHubOptions(kit));
    ASSERT_TRUE(hubOut.start(&why)) << why;
    ASSERT_TRUE(hubOut.connectOut("127.0.0.1", uint16_t(port), &why)) << why;
    ASSERT_TRUE(waitForLogin(2));
    EXPECT_EQ(1u, hubOut.receivedOfType(HUB_CLIENT_LOGIN).size());
    EXPECT_NE("", manager->getSSLPeerInfoString(2));
    EXPECT_TRUE(hubOut.faults().empty());

    shutDown();
    EXPECT_TRUE(portIsFree(port));
}

TEST_F(ConnectionManagerTest, ShutdownChainRunsOnceAndLeavesNothing) {
    startHub();
    const int port = freePort();
    app.configWriteBool("/General/ReverseLookup", true);
    app.configWriteInt("/General/ReverseLookupPort", port, true);
    app.configWriteString("/Settings/ManualHubs", hubEntry());
    manager = std::make_unique<ConnectionManager>(&app, ClientDriverRef());
    // Bound after the manager, so it hears the events that the manager's
    // handlers end.
    testutil::EventRecorder first({APP_EVENT_CONNECTIONS_CLOSED});
    ASSERT_TRUE(waitForLogin(1));

    // Two requests, as two exit requests would post them.
    AppEventBus::post(APP_EVENT_SHUTDOWN_CONNECTIONS);
    AppEventBus::post(APP_EVENT_SHUTDOWN_CONNECTIONS);
    // A server announced while the chain runs is not connected.
    announce("127.0.0.1", 1, "late");
    ASSERT_TRUE(testutil::pumpUntil([&] { return events.count(APP_EVENT_CONNECTION_MANAGER_STOPPED) > 0; }, 30000));
    testutil::pumpFor(700);  // time for a second chain to show itself
    EXPECT_TRUE(manager->isShuttingDown());
    EXPECT_EQ(1u, first.count(APP_EVENT_CONNECTIONS_CLOSED));
    EXPECT_EQ(1u, events.count(APP_EVENT_CONNECTION_MANAGER_STOPPED));
    EXPECT_EQ(0u, manager->getConnectionCount());
    EXPECT_TRUE(manager->getLookupServices().empty());
    EXPECT_EQ(std::set<uint16_t>{1}, idsSeen());
    EXPECT_EQ(Connection::CONNECTION_CLOSED, states(1).back());
    // The chain told every service to stop and every connection to close.
    bool stopAll = false;
    for (const auto& e : events.events)
        if (e->GetId() == APP_EVENT_LOOKUP_STATE_CONTROL) {
            const auto c = e->GetPayload<LookupStateControlEvent>();
            stopAll |= c.serviceName.empty() && c.command == LookupService::COMMAND_STOP;
        }
    EXPECT_TRUE(stopAll);
    ASSERT_NE(nullptr, events.get(APP_EVENT_CLOSE_CONNECTION));
    EXPECT_EQ(-1, events.get(APP_EVENT_CLOSE_CONNECTION)->GetExtraLong());
    EXPECT_TRUE(portIsFree(port));
    ASSERT_TRUE(hub->waitFor([&] { return !hub->session(0)->isOpen(); }, 20000));
    manager.reset();
}

TEST_F(ConnectionManagerTest, ShutdownWithoutConnectionsEndsAtOnce) {
    manager = std::make_unique<ConnectionManager>(&app, ClientDriverRef());
    testutil::EventRecorder first({APP_EVENT_CONNECTIONS_CLOSED});
    AppEventBus::post(APP_EVENT_SHUTDOWN_CONNECTIONS);
    ASSERT_TRUE(testutil::pumpUntil([&] { return events.count(APP_EVENT_CONNECTION_MANAGER_STOPPED) > 0; }, 30000));
    EXPECT_EQ(1u, first.count(APP_EVENT_CONNECTIONS_CLOSED));
    manager.reset();
}

TEST_F(ConnectionManagerTest, RefreshTicksFollowThePeriodAndAZeroPeriodSendsNone) {
    app.configWriteInt("/General/AutoRefreshLookupPeriod", 1, true);
    manager = std::make_unique<ConnectionManager>(&app, ClientDriverRef());
    auto ticks = std::make_unique<testutil::EventRecorder>(std::initializer_list<int>{APP_EVENT_AUTO_REFRESH_TICK});
    ASSERT_TRUE(testutil::pumpUntil([&] { return ticks->count(APP_EVENT_AUTO_REFRESH_TICK) >= 2; }, 20000));
    // Each tick asks every service to refresh.
    size_t refreshes = 0;
    for (const auto& e : events.events)
        if (e->GetId() == APP_EVENT_LOOKUP_STATE_CONTROL) {
            const auto c = e->GetPayload<LookupStateControlEvent>();
            refreshes += c.serviceName.empty() && c.command == LookupService::COMMAND_REFRESH;
        }
    EXPECT_GE(refreshes, 1u);
    shutDown();

    ticks.reset();
    app.configWriteInt("/General/AutoRefreshLookupPeriod", 0, true);
    manager = std::make_unique<ConnectionManager>(&app, ClientDriverRef());
    ticks = std::make_unique<testutil::EventRecorder>(std::initializer_list<int>{APP_EVENT_AUTO_REFRESH_TICK});
    testutil::pumpFor(1500);
    EXPECT_EQ(0u, ticks->count(APP_EVENT_AUTO_REFRESH_TICK));
    // The chain still ends the idle thread at once.
    shutDown();
}

TEST_F(ConnectionManagerTest, CAFileIsLoggedOnlyWhenSet) {
    {
        LogCapture log;
        manager = std::make_unique<ConnectionManager>(&app, ClientDriverRef());
        EXPECT_FALSE(log.hasPrefix(wxLOG_Info, "Using SSL CA File")) << log.all();
        shutDown();
    }
    LogCapture log;
    app.configWriteString("/General/SSLCAFile", "/etc/harlune/ca.pem");
    manager = std::make_unique<ConnectionManager>(&app, ClientDriverRef());
    EXPECT_TRUE(log.has(wxLOG_Info, "Using SSL CA File /etc/harlune/ca.pem")) << log.all();
}

TEST_F(ConnectionManagerTest, DeletedWithoutTheChainClosesWhatItOwns) {
    startHub();
    manager = std::make_unique<ConnectionManager>(&app, ClientDriverRef());
    announce("127.0.0.1", hub->port(), "abandoned");
    ASSERT_TRUE(waitForLogin(1));
    manager.reset();
    EXPECT_TRUE(hub->waitFor([&] { return !hub->session(0)->isOpen(); }, 20000));
}
