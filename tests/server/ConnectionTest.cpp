// A server connection against the simulated hub on 127.0.0.1: the state
// sequence, the login and its reply, ping (and its time-out while a write
// is held), the latency samples, time, the server requests of the
// connection, and closing (repeated, concurrent, during the login).

#include "ConnectionTestKit.h"
#include "TransportTestKit.h"

#include "HubMessageType.h"
#include "SimHub.h"
#include "foundation/AppEventSubscription.h"
#include "harness/QueuedEvents.h"
#include "foundation/ConnectionLatencyStatisticPayload.h"
#include "foundation/DeviceEvent.h"
#include "foundation/ServerConfigChangedEvent.h"
#include "foundation/SetDebugLevelPayload.h"
#include "foundation/Utilities.h"
#include "harness/EventRecorder.h"

#include <gtest/gtest.h>

#include <wx/utils.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace conntest;
using namespace prototest;

namespace {

// The field as the client must have written it: the UTF-8 text cut to at
// most 63 bytes (never inside a character), NUL-padded to 64.
std::vector<uint8_t> loginField(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    size_t n = std::min<size_t>(utf8.length(), 63);
    while (n > 0 && n < utf8.length() && (uint8_t(utf8.data()[n]) & 0xC0) == 0x80)
        --n;
    std::vector<uint8_t> f(64, 0);
    std::memcpy(f.data(), utf8.data(), n);
    return f;
}

std::vector<uint8_t> bytesAt(const HubMessage& m, size_t at, size_t n) {
    return std::vector<uint8_t>(m.bytes.begin() + long(at), m.bytes.begin() + long(at + n));
}

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        options.devices.clear();  // device records are the protocol handler's business
    }
    void startHub() {
        hub = std::make_unique<SimHub>(options);
        std::string why;
        ASSERT_TRUE(hub->start(&why)) << why;
    }
    void setPing(int interval, int timeout) {
        app.configWriteInt("/Transport/PingInterval", interval, true);
        app.configWriteInt("/Transport/PingTimeout", timeout, true);
    }

    testutil::MemoryApplication app;
    SimHubOptions options;
    std::unique_ptr<SimHub> hub;
};

TEST_F(ConnectionTest, LogsInAsksForDevicesAndClosesInOrder) {
    options.remoteAdmin = true;
    startHub();
    ManagerDouble manager(&app);
    Connection* c = manager.connect("127.0.0.1", hub->port());
    ASSERT_TRUE(manager.waitForState(1, 3));
    ASSERT_TRUE(hub->waitForMessage(HUB_DEVICE_LIST_REQUEST, 20000));
    EXPECT_TRUE(c->hasProtocolHandler());

    // The login first, every field at its place; then the device list request.
    const auto received = hub->received();
    ASSERT_FALSE(received.empty());
    const HubMessage& login = received.front();
    ASSERT_EQ(login.type(), HUB_CLIENT_LOGIN);
    ASSERT_EQ(login.size(), 161u);
    EXPECT_EQ(login.length(), 128u);
    EXPECT_EQ(bytesAt(login, 1, 28), std::vector<uint8_t>(28, 0));  // param, context, request id, address
    EXPECT_EQ(bytesAt(login, 33, 64), loginField(getUserIdentity()));
    EXPECT_EQ(bytesAt(login, 97, 64), loginField(wxGetHostName().BeforeFirst('.')));
    EXPECT_EQ(hub->session(0)->loginHost(), std::string(wxGetHostName().BeforeFirst('.').utf8_str()).substr(0, 63));
    const auto lists = hub->receivedOfType(HUB_DEVICE_LIST_REQUEST);
    ASSERT_EQ(lists.size(), 1u);
    std::vector<uint8_t> headerOnly(33, 0);
    headerOnly[0] = HUB_DEVICE_LIST_REQUEST;
    EXPECT_EQ(lists[0].bytes, headerOnly);

    // What the logged-in snapshot says about the server and the stream.
    const ConnectionEvent e = manager.latest(1);
    EXPECT_EQ(e.state, 3);
    EXPECT_EQ(e.connectionId, 1);
    EXPECT_EQ(e.serverName, "SimHub");
    EXPECT_EQ(e.serverSerial, "SIM-0000-0001");
    EXPECT_EQ(e.hostname, "simhub");
    EXPECT_EQ(e.interfaceName, "lo");
    EXPECT_EQ(e.host, "127.0.0.1");
    EXPECT_EQ(e.port, hub->port());
    EXPECT_FALSE(e.secure);
    EXPECT_FALSE(e.error);
    EXPECT_TRUE(e.remoteAdmin);
    EXPECT_EQ(e.serverMajor, 6);
    EXPECT_EQ(e.serverMinor, 2);
    EXPECT_EQ(e.serverRevision, 0);
    EXPECT_EQ(e.uuid, options.uuid);
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    EXPECT_NEAR(double(e.connectedTime), double(now + local.tm_gmtoff), 60.0);
    EXPECT_TRUE(c->getServerSupportsUasp());

    // Closing unbinds the handler on the main thread first: events that its
    // bindings would take, posted around the close, reach nothing stale.
    DeviceEvent storage;
    storage.connectionId = 1;
    storage.numConfigurations = 1;
    storage.firstInterfaceClass = 8;
    storage.state = 1;
    AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, 1);
    AppEventBus::post(APP_EVENT_DEVICE_STATE, storage);
    ASSERT_TRUE(manager.waitUntilDeleted(1));
    AppEventBus::post(APP_EVENT_DEVICE_STATE, storage);
    AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, 1);  // for a deleted connection
    testutil::pumpFor(100);

    EXPECT_EQ(manager.states(1), (std::vector<int32_t>{-2, 4, 1, 3, 8}));
    EXPECT_TRUE(hub->waitFor([&] { return !hub->session(0)->isOpen(); }, 20000));
    EXPECT_TRUE(hub->faults().empty());
}

TEST_F(ConnectionTest, AcceptedSocketLogsInWithoutConnecting) {
    startHub();
    // A socket opened towards us: the transport is handed over connected.
    uint16_t unused = 0;
    int l = listenLoopback(unused);
    ::close(l);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(hub->port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

    ManagerDouble manager(&app);
    manager.add(new TCPTransport(fd, &app, "127.0.0.1", hub->port(), false), "127.0.0.1");
    ASSERT_TRUE(manager.waitForState(1, 3));
    ASSERT_TRUE(hub->waitForMessage(HUB_DEVICE_LIST_REQUEST, 20000));
    AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, -1);
    ASSERT_TRUE(manager.waitUntilDeleted(1));
    EXPECT_EQ(manager.states(1), (std::vector<int32_t>{-2, 1, 3, 8}));
}

// Older servers send shorter login replies; what they do not send keeps the
// value of construction.
TEST_F(ConnectionTest, LoginReplyIsReadAsFarAsItsLengthGoes) {
    struct Case {
        uint32_t length;
        bool remoteAdmin;
        const char* hostname;
        const char* interfaceName;
        bool ondrel;     // available, enabled and id taken
        bool ondrelPin;  // PIN and authorisation taken
        bool uasp;
    };
    const Case cases[] = {
        {187, false, "", "", false, false, false},
        {444, true, "hub.lab", "", false, false, false},
        {718, true, "hub.lab", "eth7", true, false, false},
        {723, true, "hub.lab", "eth7", true, true, false},
        {724, true, "hub.lab", "eth7", true, true, true},
    };
    options.remoteAdmin = true;
    options.hostname = "hub.lab";
    options.interfaceName = "eth7";
    options.ondrelAvailable = true;
    options.ondrelEnabled = true;
    options.ondrelId = {{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6}};
    options.ondrelPin = {{0x31, 0x32, 0x33, 0x34}};
    options.ondrelAuthorized = 2;
    options.uaspSupported = true;
    options.serverName = "";  // a name starting with NUL is not taken
    for (const Case& k : cases) {
        SCOPED_TRACE(k.length);
        options.loginAckLength = k.length;
        startHub();
        ManagerDouble manager(&app);
        Connection* c = manager.connect("127.0.0.1", hub->port());
        ASSERT_TRUE(manager.waitForState(1, 3));
        const ConnectionEvent e = manager.latest(1);
        EXPECT_EQ(e.serverName, "");
        EXPECT_EQ(e.serverSerial, "SIM-0000-0001");
        EXPECT_EQ(e.uuid, options.uuid);
        EXPECT_EQ(e.serverMajor, 6);
        EXPECT_EQ(e.remoteAdmin, k.remoteAdmin);
        EXPECT_EQ(e.hostname, k.hostname);
        EXPECT_EQ(e.interfaceName, k.interfaceName);
        EXPECT_EQ(e.ondrelAvailable, k.ondrel);
        EXPECT_EQ(e.ondrelEnabled, k.ondrel);
        const std::array<uint8_t, 16> noId{};
        const std::array<uint8_t, 4> noPin{};
        EXPECT_EQ(e.ondrelId, k.ondrel ? options.ondrelId : noId);
        EXPECT_EQ(e.ondrelPin, k.ondrelPin ? options.ondrelPin : noPin);
        EXPECT_EQ(e.ondrelAuthorized, k.ondrelPin ? 2 : 0);
        EXPECT_EQ(c->getServerSupportsUasp(), k.uasp);
        EXPECT_TRUE(c->hasProtocolHandler());
        AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, 1);
        ASSERT_TRUE(manager.waitUntilDeleted(1));
        hub.reset();
    }
}

// A refused reply leaves the connection logged in, pinging, without a
// protocol handler and without a device list request.
TEST_F(ConnectionTest, RefusedLoginReplyGivesTheErrorAndNoDeviceList) {
    struct Case {
        uint8_t version;
        uint32_t length;
        std::string error;
    };
    const std::string advice = " is not handled. You need to upgrade your client AND server. Please visit " +
                               std::string(Connection::DOWNLOAD_ADDRESS) + " to download";
    const Case cases[] = {
        {7, 724, "Protocol version 7" + advice},
        {9, 724, "Protocol version 9" + advice},
        {8, 100, "Login reply from server too short (100 bytes), connection 1 not logged in"},
    };
    setPing(1, 10);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.error);
        options.protocolVersion = k.version;
        options.loginAckLength = k.length;
        startHub();
        LogCapture log;
        ManagerDouble manager(&app);
        Connection* c = manager.connect("127.0.0.1", hub->port());
        ASSERT_TRUE(manager.waitForState(1, 3));
        // Pings go on after the refusal.
        const size_t pings = hub->receivedOfType(HUB_PING).size();
        ASSERT_TRUE(hub->waitForMessage(HUB_PING, 20000, nullptr, pings + 1));
        testutil::pumpFor(50);
        EXPECT_TRUE(log.has(wxLOG_Error, k.error)) << log.all();
        EXPECT_FALSE(c->hasProtocolHandler());
        EXPECT_TRUE(hub->receivedOfType(HUB_DEVICE_LIST_REQUEST).empty());
        EXPECT_EQ(manager.latest(1).state, 3);
        AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, 1);
        ASSERT_TRUE(manager.waitUntilDeleted(1));
        EXPECT_TRUE(hub->receivedOfType(HUB_DEVICE_LIST_REQUEST).empty());
        hub.reset();
    }
}

TEST_F(ConnectionTest, TimeRequestIsAnsweredWithTheClock) {
    options.timeRequestAfterLogin = true;
    startHub();
    ManagerDouble manager(&app);
    const uint32_t before = uint32_t(time(nullptr));
    manager.connect("127.0.0.1", hub->port());
    // The request follows the login reply at once; the receive thread answers
    // it once the main thread has made the protocol handler.
    ASSERT_TRUE(testutil::pumpUntil([&] { return hub->sessionCount() > 0 && hub->session(0)->timeAnswered; }, 20000));
    const uint32_t after = uint32_t(time(nullptr));
    EXPECT_GE(hub->session(0)->lastClientTime.load(), before);
    EXPECT_LE(hub->session(0)->lastClientTime.load(), after);
    HubMessage answer;
    ASSERT_TRUE(hub->waitForMessage(HUB_TIME_ACK, 1000, &answer));
    EXPECT_EQ(answer.size(), 37u);
    EXPECT_EQ(answer.length(), 4u);
    AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, 1);
    ASSERT_TRUE(manager.waitUntilDeleted(1));
}

TEST_F(ConnectionTest, HubThatStopsAnsweringPingsIsClosedAfterTheTimeOut) {
    startHub();
    setPing(1, 2);
    LogCapture log;
    testutil::EventRecorder latency({APP_EVENT_LATENCY_STATISTIC});
    ManagerDouble manager(&app);
    manager.connect("127.0.0.1", hub->port());
    ASSERT_TRUE(manager.waitForState(1, 3));
    ASSERT_TRUE(testutil::pumpUntil([&] { return latency.count() >= 1; }, 20000));
    hub->setAnswerPings(false);
    // Nobody asks for the close: the connection does it itself.
    ASSERT_TRUE(manager.waitUntilDeleted(1, 30000));
    EXPECT_TRUE(log.has(wxLOG_Message, "Server ping timeout, shutting down connection 1...")) << log.all();
    EXPECT_EQ(manager.states(1), (std::vector<int32_t>{-2, 4, 1, 3, 8}));
    EXPECT_GE(hub->receivedOfType(HUB_PING).size(), 2u);
}

// A hub that ends its side of the stream, in order or with a reset: the
// connection closes on its own long before any ping time-out could.
TEST_F(ConnectionTest, HubThatEndsTheStreamIsClosedAtOnce) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "orderly close");
        startHub();
        setPing(1, 3600);
        LogCapture log;
        ManagerDouble manager(&app);
        manager.connect("127.0.0.1", hub->port());
        ASSERT_TRUE(manager.waitForState(1, 3));
        if (reset)
            hub->session(0)->abort();
        else
            hub->session(0)->close();
        ASSERT_TRUE(manager.waitUntilDeleted(1, 30000)) << log.all();
        EXPECT_EQ(manager.states(1), (std::vector<int32_t>{-2, 4, 1, 3, 8}));
        EXPECT_FALSE(log.has(wxLOG_Message, "Server ping timeout, shutting down connection 1...")) << log.all();
        // A reset may meet the next ping's write before the read sees it.
        if (reset)
            EXPECT_TRUE(log.has(wxLOG_Message, "Connection 1 remotely disconnected abruptly (rx)") ||
                        log.has(wxLOG_Message, "Connection 1 remotely disconnected abruptly (tx)"))
                << log.all();
        else
            EXPECT_TRUE(log.has(wxLOG_Message, "Connection 1 remotely disconnected gracefully (rx)")) << log.all();
        hub.reset();
    }
}

TEST_F(ConnectionTest, AnsweredPingsKeepTheConnectionAndMeasureLatency) {
    startHub();
    // Silence is counted in whole seconds of the monotonic clock, so a
    // time-out of 3 leaves a second of margin for a loaded machine.
    setPing(1, 3);
    testutil::EventRecorder latency({APP_EVENT_LATENCY_STATISTIC});
    ManagerDouble manager(&app);
    manager.connect("127.0.0.1", hub->port());
    ASSERT_TRUE(manager.waitForState(1, 3));
    // Longer than the time-out: the answers keep the stream alive.
    testutil::pumpFor(4500);
    EXPECT_TRUE(manager.exists(1));
    EXPECT_EQ(manager.latest(1).state, 3);
    ASSERT_GE(latency.count(), 2u);
    const auto sample = latency.last(APP_EVENT_LATENCY_STATISTIC)->GetPayload<ConnectionLatencyStatisticPayload>();
    EXPECT_EQ(sample.connectionId, 1);
    EXPECT_EQ(sample.connectionName, "SimHub");
    EXPECT_GE(sample.latency, 0.0f);
    EXPECT_LT(sample.latency, 10000.0f);
    AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, 1);
    ASSERT_TRUE(manager.waitUntilDeleted(1));
}

// The samples go to the main thread only while a component listens for
// them; a handler bound on the application object without a subscription
// (nothing in the client does that) shows what is posted.
TEST_F(ConnectionTest, LatencySamplesArePostedOnlyWhileSomeoneListens) {
    startHub();
    setPing(1, 3600);
    struct Raw {
        int samples = 0;
        void onSample(wxThreadEvent& event) {
            ++samples;
            event.Skip();
        }
    } raw;
    wxAppConsole::GetInstance()->Bind(wxEVT_THREAD, &Raw::onSample, &raw, APP_EVENT_LATENCY_STATISTIC.id);
    ManagerDouble manager(&app);
    manager.connect("127.0.0.1", hub->port());
    ASSERT_TRUE(manager.waitForState(1, 3));
    // Three pings: the first two were answered before the third went out.
    ASSERT_TRUE(testutil::pumpUntil([&] { return hub->receivedOfType(HUB_PING).size() >= 3; }, 20000));
    EXPECT_EQ(raw.samples, 0);

    std::vector<ConnectionLatencyStatisticPayload> heard;
    {
        AppEventSubscription events;
        events.on(APP_EVENT_LATENCY_STATISTIC, [&](wxThreadEvent& event) {
            heard.push_back(event.GetPayload<ConnectionLatencyStatisticPayload>());
            event.Skip();
        });
        ASSERT_TRUE(testutil::pumpUntil([&] { return heard.size() >= 2; }, 20000));
    }
    EXPECT_GE(raw.samples, 2);
    EXPECT_EQ(heard.back().connectionId, 1);
    EXPECT_EQ(heard.back().connectionName, "SimHub");
    EXPECT_GE(heard.back().latency, 0.0f);
    wxAppConsole::GetInstance()->Unbind(wxEVT_THREAD, &Raw::onSample, &raw, APP_EVENT_LATENCY_STATISTIC.id);
    AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, 1);
    ASSERT_TRUE(manager.waitUntilDeleted(1));
}

// A hub that stops reading while the client has much to send: the client's
// writes block on the full socket, and the hub is still closed at the ping
// time-out, as one that only stops answering.
TEST_F(ConnectionTest, HubThatStopsReadingIsClosedAtThePingTimeOut) {
    startHub();
    setPing(1, 2);
    // The hub's reader thread stops at the first debug-level message. The
    // hold is shared with the hub's handler: once let go, the reader may
    // still be leaving its wait after this test has returned.
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;      // guarded by mutex
        bool released = false;  // guarded by mutex
        bool isHeld() {
            std::lock_guard<std::mutex> lock(mutex);
            return held;
        }
        void release() {
            {
                std::lock_guard<std::mutex> lock(mutex);
                released = true;
            }
            changed.notify_all();
        }
    };
    const auto hold = std::make_shared<Hold>();
    // Whichever way the test ends, the hub's reader is let go: a failed
    // check must not leave it blocked and the hub's teardown waiting on it.
    struct Release {
        std::shared_ptr<Hold> hold;
        ~Release() { hold->release(); }
    } release{hold};
    hub->setHandler(HUB_SET_DEBUG_LEVEL, [hold](HubSession&, const HubMessage&) {
        std::unique_lock<std::mutex> lock(hold->mutex);
        hold->held = true;
        hold->changed.notify_all();
        hold->changed.wait(lock, [&] { return hold->released; });
    });
    LogCapture log;
    ManagerDouble manager(&app);
    Connection* c = manager.connect("127.0.0.1", hub->port());
    ASSERT_TRUE(manager.waitForState(1, 3));
    c->sendMessage(Connection::buildSetDebugLevel(1, "hold"));
    ASSERT_TRUE(testutil::pumpUntil([&] { return hold->isHeld(); }, 20000));
    // Far more than the socket buffers of both ends take, and nothing that
    // compresses: the send thread stays in its write.
    uint32_t seed = 2463534242u;
    for (int i = 0; i < 40; ++i) {
        MessageHeader* m = MessageHeader::allocate(HUB_CUSTOM_EVENT, 1024 * 1024);
        ASSERT_NE(m, nullptr);
        for (uint32_t at = 0; at < m->length; ++at) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            m->payload()[at] = uint8_t(seed);
        }
        c->sendMessage(m);
    }
    const bool closed = manager.waitUntilDeleted(1, 30000);
    hold->release();
    ASSERT_TRUE(closed) << log.all();
    EXPECT_TRUE(log.has(wxLOG_Message, "Server ping timeout, shutting down connection 1...")) << log.all();
    EXPECT_EQ(manager.states(1), (std::vector<int32_t>{-2, 4, 1, 3, 8}));
}

// A ping interval of 0 is taken as one second, not as a loop without pause.
TEST_F(ConnectionTest, ZeroPingIntervalDoesNotFloodTheServer) {
    startHub();
    setPing(0, 10);
    ManagerDouble manager(&app);
    Connection* c = manager.connect("127.0.0.1", hub->port());
    EXPECT_EQ(c->getPingInterval(), 0);
    ASSERT_TRUE(manager.waitForState(1, 3));
    testutil::pumpFor(2500);
    const size_t pings = hub->receivedOfType(HUB_PING).size();
    EXPECT_GE(pings, 1u);
    EXPECT_LE(pings, 5u);
    AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, 1);
    ASSERT_TRUE(manager.waitUntilDeleted(1));
}

TEST_F(ConnectionTest, ConnectErrorClosesWithTheErrorMarkAfterADelay) {
    uint16_t port = 0;
    int l = listenLoopback(port);
    ::close(l);  // nothing listens there now
    LogCapture log;
    ManagerDouble manager(&app);
    manager.connect("127.0.0.1", port);
    ASSERT_TRUE(manager.waitForState(1, 4));
    ASSERT_TRUE(manager.waitUntilDeleted(1, 30000));
    EXPECT_EQ(manager.states(1), (std::vector<int32_t>{-2, 4, 8}));
    EXPECT_TRUE(manager.latest(1).error);
    EXPECT_TRUE(log.has(wxLOG_Message, "Could not connect to 127.0.0.1:" + std::to_string(port))) << log.all();
}

TEST_F(ConnectionTest, ServerRequestsOfTheConnection) {
    startHub();
    ManagerDouble manager(&app);
    manager.connect("127.0.0.1", hub->port());
    manager.connect("127.0.0.1", hub->port(), "second");
    ASSERT_TRUE(manager.waitForState(1, 3));
    ASSERT_TRUE(manager.waitForState(2, 3));

    // A configuration change names one connection and keeps its PIN.
    const std::array<uint8_t, 16> id{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
    AppEventBus::post(APP_EVENT_SERVER_CONFIG_CHANGED,
                      ServerConfigChangedEvent(2, "Renamed", "ignored", true, true, id, {{9, 9, 9, 9}}, 1));
    ASSERT_TRUE(testutil::pumpUntil([&] { return manager.latest(2).serverName == "Renamed"; }, 20000));
    const ConnectionEvent e = manager.latest(2);
    EXPECT_TRUE(e.ondrelAvailable);
    EXPECT_TRUE(e.ondrelEnabled);
    EXPECT_EQ(e.ondrelId, id);
    EXPECT_EQ(e.ondrelAuthorized, 1);
    EXPECT_EQ(e.ondrelPin, (std::array<uint8_t, 4>{}));
    EXPECT_EQ(e.serverSerial, "SIM-0000-0001");
    EXPECT_EQ(manager.latest(1).serverName, "SimHub");

    // The debug switch goes to every connection's server; a long text fills
    // its 32 bytes without a NUL.
    AppEventBus::post(APP_EVENT_SET_SERVER_DEBUG, SetDebugLevelPayload(true, "run-1"));
    AppEventBus::post(APP_EVENT_SET_SERVER_DEBUG, SetDebugLevelPayload(false, wxString(std::string(40, 'x'))));
    ASSERT_TRUE(testutil::pumpUntil([&] { return hub->receivedOfType(HUB_SET_DEBUG_LEVEL).size() >= 4; }, 20000));
    size_t on = 0, off = 0;
    for (const HubMessage& m : hub->receivedOfType(HUB_SET_DEBUG_LEVEL)) {
        ASSERT_EQ(m.size(), 66u);
        if (m.u8(33) == 1) {
            ++on;
            EXPECT_EQ(m.text(34, 32), "run-1");
            EXPECT_EQ(bytesAt(m, 39, 27), std::vector<uint8_t>(27, 0));
        } else {
            ++off;
            EXPECT_EQ(bytesAt(m, 34, 32), std::vector<uint8_t>(32, 'x'));
        }
    }
    EXPECT_EQ(on, 2u);
    EXPECT_EQ(off, 2u);

    AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, -1);
    ASSERT_TRUE(manager.waitUntilDeleted(1));
    ASSERT_TRUE(manager.waitUntilDeleted(2));
}

// Close requests by id, for all, repeated and from several threads at once:
// each connection closes once, the others stay, nothing touches a deleted
// connection.
TEST_F(ConnectionTest, RepeatedAndConcurrentClosesAreClean) {
    startHub();
    ManagerDouble manager(&app);
    for (int i = 0; i < 4; ++i)
        manager.connect("127.0.0.1", hub->port());
    for (uint16_t id = 1; id <= 4; ++id)
        ASSERT_TRUE(manager.waitForState(id, 3));

    // Another connection's id closes none of the others.
    AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, 4);
    AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, 4);
    ASSERT_TRUE(manager.waitUntilDeleted(4));
    AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, 4);
    testutil::pumpFor(200);
    for (uint16_t id = 1; id <= 3; ++id) {
        EXPECT_TRUE(manager.exists(id));
        EXPECT_EQ(manager.latest(id).state, 3);
    }

    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([t] {
            const long ids[] = {1, 2, 3, -1, 4};
            for (int i = 0; i < 25; ++i)
                AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, ids[(t + i) % 5]);
        });
    // The main thread keeps delivering while the posters run.
    testutil::pumpFor(20);
    for (auto& p : posters)
        p.join();
    for (uint16_t id = 1; id <= 3; ++id)
        ASSERT_TRUE(manager.waitUntilDeleted(id));
    AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, -1);
    testutil::pumpFor(200);
    for (uint16_t id = 1; id <= 4; ++id)
        EXPECT_EQ(manager.closedReports(id), 1) << "connection " << id;
    EXPECT_EQ(manager.size(), 0u);
}

// The hub holds its login reply until the test lets it go.
class HeldLoginReply {
public:
    explicit HeldLoginReply(SimHub& hub) {
        std::shared_future<void> released = gate.get_future().share();
        hub.setHandler(HUB_CLIENT_LOGIN, [released, &hub](HubSession& s, const HubMessage& m) {
            s.setLogin(m.text(33, 64), m.text(97, 64));
            released.wait_for(std::chrono::seconds(30));
            s.send(hub.buildLoginAck());
        });
    }
    ~HeldLoginReply() { release(); }
    void release() {
        if (!done)
            gate.set_value();
        done = true;
    }

private:
    std::promise<void> gate;
    bool done = false;
};

// A close that comes while the login reply is still on its way: no protocol
// handler is made, no device list is asked for, no binding is left behind.
TEST_F(ConnectionTest, CloseBeforeTheLoginReplyArrives) {
    startHub();
    HeldLoginReply held(*hub);
    ManagerDouble manager(&app);
    manager.connect("127.0.0.1", hub->port());
    ASSERT_TRUE(manager.waitForState(1, 1));
    ASSERT_TRUE(hub->waitForMessage(HUB_CLIENT_LOGIN, 20000));
    AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, 1);
    testutil::pumpFor(20);
    held.release();
    ASSERT_TRUE(manager.waitUntilDeleted(1));
    DeviceEvent d;
    d.connectionId = 1;
    AppEventBus::post(APP_EVENT_DEVICE_STATE, d);
    AppEventBus::postConnectionId(APP_EVENT_CREATE_PROTOCOL_HANDLER, 1);
    testutil::pumpFor(100);
    EXPECT_TRUE(hub->receivedOfType(HUB_DEVICE_LIST_REQUEST).empty());
    const auto states = manager.states(1);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), 8);
    EXPECT_EQ(manager.closedReports(1), 1);
}

// The close is queued ahead of the receive thread's request for a protocol
// handler, which it then waits for while holding the state lock: the close
// releases it, and the late request makes no handler.
TEST_F(ConnectionTest, CloseQueuedAheadOfTheProtocolHandlerRequest) {
    startHub();
    HeldLoginReply held(*hub);
    ManagerDouble manager(&app);
    manager.connect("127.0.0.1", hub->port());
    ASSERT_TRUE(manager.waitForState(1, 1));
    ASSERT_TRUE(hub->waitForMessage(HUB_CLIENT_LOGIN, 20000));
    AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, 1);
    const int asked = testutil::QueuedEvents::count(APP_EVENT_CREATE_PROTOCOL_HANDLER.id);
    held.release();
    // Without delivering events: the reply arrives and the receive thread
    // asks the main thread for the handler behind the queued close.
    ASSERT_TRUE(testutil::QueuedEvents::waitForCount(APP_EVENT_CREATE_PROTOCOL_HANDLER.id, asked + 1));
    ASSERT_TRUE(manager.waitUntilDeleted(1));
    DeviceEvent d;
    d.connectionId = 1;
    AppEventBus::post(APP_EVENT_DEVICE_STATE, d);
    testutil::pumpFor(100);
    EXPECT_TRUE(hub->receivedOfType(HUB_DEVICE_LIST_REQUEST).empty());
    EXPECT_EQ(manager.states(1).back(), 8);
    EXPECT_EQ(manager.closedReports(1), 1);
}

// A connection deleted while open (nobody closed it) closes itself in its
// destructor and leaves no thread behind.
TEST_F(ConnectionTest, DeletingAnOpenConnectionClosesIt) {
    startHub();
    {
        ManagerDouble manager(&app);
        manager.connect("127.0.0.1", hub->port());
        ASSERT_TRUE(manager.waitForState(1, 3));
        ASSERT_TRUE(hub->waitForMessage(HUB_DEVICE_LIST_REQUEST, 20000));
    }
    EXPECT_TRUE(hub->waitFor([&] { return !hub->session(0)->isOpen(); }, 20000));
    testutil::pumpFor(50);
}

} // namespace
