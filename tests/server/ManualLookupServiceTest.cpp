// The discovery service base (control by name, announcements) and the
// manual server list.
#include "FoundServers.h"
#include "harness/EventPump.h"
#include "harness/EventRecorder.h"
#include "harness/MemoryApplication.h"

#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/HostPortPayload.h"
#include "foundation/LookupStateControlEvent.h"
#include "server/ManualLookupService.h"
#include "server/TCPTransport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using testutil::FoundServer;
using testutil::FoundServers;

namespace {

// Counts the commands that reach it.
class CountingService : public LookupService {
public:
    CountingService(Application* app, const wxString& name) : LookupService(app, name, name + " test") {}
    void start() override { ++starts; }
    void stop() override { ++stops; }
    void refresh() override { ++refreshes; }
    // Puts starts, stops and refreshes into one text, so that one comparison also shows a command
    // that should not have arrived: 0/1/1 is no start, one stop and one refresh.
    std::string counts() const {
        return std::to_string(starts) + "/" + std::to_string(stops) + "/" + std::to_string(refreshes);
    }
    int starts = 0, stops = 0, refreshes = 0;
};

// Pumps for a fixed 30 ms and not until a condition holds, because some of the commands must reach
// no service and there is nothing to wait for.
void control(const wxString& name, int command) {
    AppEventBus::post(APP_EVENT_LOOKUP_STATE_CONTROL, LookupStateControlEvent(name, command));
    testutil::pumpFor(30);
}

} // namespace

TEST(LookupService, ControlReachesServicesByExactName) {
    testutil::MemoryApplication app;
    CountingService bonjour(&app, "Bonjour"), bonjourSsl(&app, "Bonjour SSL"), manual(&app, "Manual");

    // The empty name reaches all three services; otherwise the name must match whole and in case,
    // so manual is not Manual and Bonjour does not stop Bonjour SSL.
    control("", LookupService::COMMAND_REFRESH);
    control("Manual", LookupService::COMMAND_START);
    control("manual", LookupService::COMMAND_STOP);
    control("Bonjour", LookupService::COMMAND_STOP);
    // 3 and -1 are no commands, so nothing is called even where the name matches.
    control("", 3);
    control("Bonjour SSL", -1);
    EXPECT_EQ("0/1/1", bonjour.counts());
    EXPECT_EQ("0/0/1", bonjourSsl.counts());
    EXPECT_EQ("1/0/1", manual.counts());

    // An unbound service hears nothing more; the others still do.
    manual.unbindEvents();
    manual.unbindEvents();
    control("", LookupService::COMMAND_START);
    EXPECT_EQ("1/0/1", manual.counts());
    EXPECT_EQ("1/1/1", bonjour.counts());
}

TEST(LookupService, DeletedServiceWithoutUnbindHearsNothing) {
    testutil::MemoryApplication app;
    auto gone = std::make_unique<CountingService>(&app, "Gone");
    CountingService kept(&app, "Kept");
    // No unbindEvents before this: the destruction alone has to end the delivery of events to the
    // service.
    gone.reset();
    control("", LookupService::COMMAND_START); // the sanitizer build checks no freed handler runs
    EXPECT_EQ(1, kept.starts);
}

TEST(LookupService, PostServerFoundHandsTransportOn) {
    testutil::MemoryApplication app;
    CountingService service(&app, "Reverse");
    FoundServers found;
    // The socket -1 makes the transport closed. It goes to whoever receives the event, here found,
    // whose take() deletes it after copying the fields.
    service.postServerFound(new TCPTransport(-1, &app, "192.0.2.9", 17600, true), "hub nine");
    ASSERT_TRUE(found.waitFor(1));
    const auto servers = found.take();
    ASSERT_EQ(1u, servers.size());
    EXPECT_EQ("192.0.2.9", servers[0].host);
    EXPECT_EQ(17600, servers[0].port);
    EXPECT_TRUE(servers[0].secure);
    EXPECT_TRUE(servers[0].closed);
    EXPECT_EQ("hub nine", servers[0].name);
    EXPECT_EQ(&service, servers[0].source);
}

namespace {

// The service is made by the test and not by the fixture, so that a test can store its settings
// before the first scan reads them.
class ManualLookupServiceTest : public ::testing::Test {
protected:
    // Builds the service and waits for its first scan, which it starts by
    // itself one second after construction; no later test sees that scan.
    void makeService() {
        testutil::EventRecorder refreshes({APP_EVENT_MANUAL_LOOKUP_REFRESH});
        service = std::make_unique<ManualLookupService>(&app);
        ASSERT_TRUE(testutil::pumpUntil([&] { return refreshes.count() > 0; }, 10000));
    }
    void TearDown() override {
        if (service)
            service->unbindEvents();
        service.reset();
    }
    // The default text tells a missing list from an empty one: removing the only entry must leave
    // an empty text, not a missing key.
    wxString list() { return app.configGetString("/Settings/ManualHubs", "<none>"); }
    static void addHub(const wxString& host, int port) {
        AppEventBus::post(APP_EVENT_ADD_MANUAL_HUB, HostPortPayload(host, port));
        testutil::pumpFor(30);
    }
    static void removeHub(const wxString& host, int port) {
        AppEventBus::post(APP_EVENT_REMOVE_MANUAL_HUB, HostPortPayload(host, port));
        testutil::pumpFor(30);
    }

    testutil::MemoryApplication app;
    FoundServers found;
    std::unique_ptr<ManualLookupService> service;
};

std::string describe(const FoundServer& s) {
    return (s.host + " " + wxString::Format("%d", s.port) + (s.secure ? " tls " : " plain ") + s.name).ToStdString();
}

} // namespace

TEST_F(ManualLookupServiceTest, FirstScanAnnouncesValidEntriesUnchanged) {
    // Five of the nine entries are skipped: the empty one, two without a colon, one with a port
    // that is not a number and one with no port. In fe80::1:7575 the last colon separates the
    // port.
    app.configWriteString("/Settings/ManualHubs",
                          "hub1:7575,,hub2:abc,nocolon,fe80::1:7575,[2001:db8::5]:17601,HUB3:443,"
                          "abcdefghij-klmnopqrst,hub5:");
    app.configWriteString("/General/SSLPort", "17601,443");
    makeService();
    ASSERT_TRUE(found.waitFor(4));
    const auto servers = found.take();
    std::vector<std::string> got;
    for (const auto& s : servers) {
        got.push_back(describe(s));
        EXPECT_EQ(service.get(), s.source);
        EXPECT_TRUE(s.closed);
    }
    EXPECT_EQ((std::vector<std::string>{"hub1 7575 plain hub1:7575", "fe80::1 7575 plain fe80::1:7575",
                                        "[2001:db8::5] 17601 tls [2001:db8::5]:17601", "HUB3 443 tls HUB3:443"}),
              got);
}

TEST_F(ManualLookupServiceTest, StartAndRefreshScanAgainStopDoesNothing) {
    app.configWriteString("/Settings/ManualHubs", "hub1:17601");
    makeService();
    ASSERT_TRUE(found.waitFor(1));
    auto first = found.take();
    ASSERT_EQ(1u, first.size());
    EXPECT_TRUE(first[0].secure); // 17601 is the default TLS port

    control("Manual", LookupService::COMMAND_REFRESH);
    control("", LookupService::COMMAND_START);
    control("Manual", LookupService::COMMAND_STOP);
    ASSERT_TRUE(found.waitFor(2));
    // Gives an announcement too many, such as one from the stop, time to arrive before the exact
    // count is taken.
    testutil::pumpFor(50);
    EXPECT_EQ(2u, found.take().size());
}

TEST_F(ManualLookupServiceTest, AddStoresLowerCaseWholeEntriesAndAnnounces) {
    app.configWriteString("/Settings/ManualHubs", "host:17");
    makeService();
    // Drops what the first scan announced, so that the counts below cover only the additions.
    found.take();

    // "host:1" occurs inside "host:17" but is a new entry.
    addHub("Host", 1);
    EXPECT_EQ("host:17,host:1", list());
    // Both are already in the list once lower-cased, so they are neither stored nor announced;
    // only two announcements are awaited below.
    addHub("HOST", 1);
    addHub("host", 17);
    EXPECT_EQ("host:17,host:1", list());
    addHub("192.0.2.4", 17601);
    EXPECT_EQ("host:17,host:1,192.0.2.4:17601", list());

    ASSERT_TRUE(found.waitFor(2));
    const auto servers = found.take();
    ASSERT_EQ(2u, servers.size());
    EXPECT_EQ("Host 1 plain host:1", describe(servers[0])); // the host keeps its capital
    EXPECT_EQ("192.0.2.4 17601 tls 192.0.2.4:17601", describe(servers[1]));
}

TEST_F(ManualLookupServiceTest, AddToEmptyListHasNoComma) {
    makeService();
    addHub("[2001:DB8::7]", 7575);
    EXPECT_EQ("[2001:db8::7]:7575", list());
}

// Whoever posts it (the local API's EVT, the desktop), an entry that could
// never connect is neither stored nor announced.
TEST_F(ManualLookupServiceTest, AddWithoutHostOrWithAPortOutOfRangeStoresNothing) {
    app.configWriteString("/Settings/ManualHubs", "host:17");
    makeService();
    found.take();
    addHub("", 17602);
    addHub("[]", 17602);
    addHub("host", 0);
    // 65536 is one above the highest port, while 65535 below is still taken.
    addHub("host", 65536);
    addHub("host", -1);
    EXPECT_EQ("host:17", list());
    addHub("host", 65535);
    EXPECT_EQ("host:17,host:65535", list());
    ASSERT_TRUE(found.waitFor(1));
    EXPECT_EQ(1u, found.take().size());
}

TEST_F(ManualLookupServiceTest, RemoveKeepsOtherEntriesWholeAndInOrder) {
    makeService();
    struct Case {
        const char* before;
        const char* host;
        int port;
        const char* after;
    };
    // Removal compares whole entries without regard to case and takes out every match: from
    // xb:2,b:2,b:22,b:2 both b:2 go, while xb:2 and b:22 stay. Empty entries go along when
    // something is removed, so ,a:1,,b:2, becomes b:2.
    const Case cases[] = {
        {"a:1,b:2,c:3", "a", 1, "b:2,c:3"},
        {"a:1,b:2,c:3", "B", 2, "a:1,c:3"},
        {"a:1,b:2,c:3", "c", 3, "a:1,b:2"},
        {"xb:2,b:2,b:22,b:2", "b", 2, "xb:2,b:22"},
        {"b:2", "b", 2, ""},
        {",a:1,,b:2,", "a", 1, "b:2"},
        {"a:1,b:2", "z", 9, "a:1,b:2"},
    };
    for (const auto& c : cases) {
        // Written directly into the settings while the service is running, so each removal must
        // work on the stored text and not on a remembered list.
        app.configWriteString("/Settings/ManualHubs", c.before);
        removeHub(c.host, c.port);
        EXPECT_EQ(c.after, list()) << c.before << " - " << c.host;
    }
    // Nothing removed from an absent list: nothing written.
    app.erase("/Settings/ManualHubs");
    removeHub("a", 1);
    EXPECT_FALSE(app.has("/Settings/ManualHubs"));
    // Removals announce nothing, and with no list stored the first scan had nothing to announce
    // either.
    EXPECT_EQ(0u, found.take().size());
}

TEST(ManualLookupServiceStatic, SslPortList) {
    EXPECT_TRUE(ManualLookupService::isSSLPort(443, "17601,443"));
    EXPECT_TRUE(ManualLookupService::isSSLPort(17601, "17601"));
    EXPECT_FALSE(ManualLookupService::isSSLPort(17602, "17601,443"));
    // Port 0 must not match an empty list or the entry x, which read as a number could both come
    // out as 0.
    EXPECT_FALSE(ManualLookupService::isSSLPort(0, ""));
    EXPECT_FALSE(ManualLookupService::isSSLPort(0, ",x,"));
    // Entries are compared whole: 44 is only the beginning of 443.
    EXPECT_FALSE(ManualLookupService::isSSLPort(44, "443"));
}
