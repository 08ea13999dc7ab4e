// Multicast DNS discovery on real sockets, run by tests/scripts/mdns_avahi.sh
// inside the querier namespace that it creates (it sets HARLUNE_MDNS_NETNS
// and the peer's addresses): against avahi-daemon in the peer namespace, and
// against a responder of the test's own on the querier's link for what
// avahi-daemon never sends. The tests send real multicast, so they are not
// part of the ordinary test executables and skip when started elsewhere.
#include "FoundServers.h"
#include "harness/EventPump.h"
#include "harness/EventRecorder.h"
#include "harness/MemoryApplication.h"

#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/LookupStateControlEvent.h"
#include "foundation/ConnectionEvent.h"
#include "server/ConnectionManager.h"
#include "server/LiteLookupService.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

using testutil::FoundServer;
using testutil::FoundServers;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

} // namespace

namespace {

bool inNamespaces() {
    return std::getenv("HARLUNE_MDNS_NETNS") != nullptr;
}

#define REQUIRE_NAMESPACES()                                                                             \
    do {                                                                                                 \
        if (!inNamespaces())                                                                             \
            GTEST_SKIP() << "sends multicast: runs only inside the namespaces of tests/scripts/mdns_avahi.sh"; \
    } while (0)

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void control(const wxString& name, int command) {
    AppEventBus::post(APP_EVENT_LOOKUP_STATE_CONTROL, LookupStateControlEvent(name, command));
    testutil::pumpFor(20);
}

// A multicast DNS responder of the test's own on the querier's link: it
// hears the questions that the lookup multicasts (they loop back to local
// members of the group) and answers by unicast with whatever datagrams a test
// gives it.
class Responder {
public:
    Responder() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        struct sockaddr_in local = {};
        local.sin_family = AF_INET;
        local.sin_port = htons(5353);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        bound = bind(fd, reinterpret_cast<struct sockaddr*>(&local), sizeof local) == 0;
        struct ip_mreq membership = {};
        membership.imr_multiaddr.s_addr = inet_addr("224.0.0.251");
        const std::string querier = env("HARLUNE_MDNS_QUERIER_IPV4");
        membership.imr_interface.s_addr = inet_addr(querier.empty() ? "192.0.2.2" : querier.c_str());
        joined = setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
    }
    ~Responder() { close(fd); }
    bool ready() const { return fd >= 0 && bound && joined; }

    // Waits for a question equal to the expected bytes; remembers its sender.
    bool waitQuestion(const Bytes& expected, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            uint8_t buffer[2048];
            socklen_t length = sizeof sender;
            const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<struct sockaddr*>(&sender),
                                       &length);
            if (n > 0 && Bytes(buffer, buffer + n) == expected)
                return true;
        }
    }
    void reply(const Bytes& datagram) {
        sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<struct sockaddr*>(&sender), sizeof sender);
    }

private:
    int fd = -1;
    bool bound = false;
    bool joined = false;
    struct sockaddr_in sender = {};
};

// The PTR question for _kdcraft._tcp.local. with the unicast-response bit; no
// real responder knows that type.
const char* const CRAFT_QUESTION =
    "000000000001000000000000085f6b646372616674045f746370056c6f63616c00000c8001";
const char* const CRAFT_TYPE = "_kdcraft._tcp";

// A reply with A 192.0.2.77, SRV port 9000 and TXT "crafted".
const char* const CRAFT_GOOD_REPLY =
    "000084000000000300000000"
    "04686f7374056c6f63616c00" "0001000100000078" "0004" "c000024d"
    "c00c" "0021000100000078" "0008" "00000000" "2328" "c00c"
    "c00c" "0010000100000078" "0008" "07" "63726166746564";

} // namespace

TEST(MdnsNetns, AvahiServicesFoundAsPlainAndTlsServers) {
    REQUIRE_NAMESPACES();
    testutil::MemoryApplication app;
    app.configWriteString("/General/BonjourLookupTimeout", "1");
    LiteLookupService::resetFirstPass();
    testutil::EventRecorder status({APP_EVENT_LOOKUP_STATUS_TEXT});
    FoundServers found;
    LiteLookupService plain(&app, "Bonjour", "Bonjour", "_kdusb._tcp");
    LiteLookupService tls(&app, "Bonjour SSL", "Bonjour SSL", "_ssl_kdusb._tcp");

    ASSERT_TRUE(found.waitFor(2, 20000));
    int plainSeen = 0, tlsSeen = 0;
    for (const FoundServer& s : found.take()) {
        EXPECT_EQ(env("HARLUNE_MDNS_PEER_IPV4"), s.host.ToStdString());
        EXPECT_TRUE(s.closed);
        if (s.source == &plain) {
            ++plainSeen;
            EXPECT_EQ(7575, s.port);
            EXPECT_FALSE(s.secure);
            EXPECT_EQ("hub-one", s.name);
        } else {
            ++tlsSeen;
            EXPECT_EQ(&tls, s.source);
            EXPECT_EQ(7576, s.port);
            EXPECT_TRUE(s.secure);
            EXPECT_EQ("hub-one-tls", s.name);
        }
    }
    EXPECT_GE(plainSeen, 1);
    EXPECT_GE(tlsSeen, 1);

    // Both first passes show the searching text; the first to end clears it,
    // once.
    ASSERT_TRUE(testutil::pumpUntil(
        [&] {
            const wxThreadEvent* last = status.last(APP_EVENT_LOOKUP_STATUS_TEXT);
            return last && last->GetString().empty();
        },
        20000));
    plain.stop();
    tls.stop();
    testutil::pumpFor(50);
    ASSERT_EQ(3u, status.count());
    EXPECT_FALSE(status.get(APP_EVENT_LOOKUP_STATUS_TEXT, 0)->GetString().empty());
    EXPECT_FALSE(status.get(APP_EVENT_LOOKUP_STATUS_TEXT, 1)->GetString().empty());
    EXPECT_TRUE(status.get(APP_EVENT_LOOKUP_STATUS_TEXT, 2)->GetString().empty());
    EXPECT_FALSE(LiteLookupService::isFirstPass());
    plain.unbindEvents();
    tls.unbindEvents();
}

TEST(MdnsNetns, PreferredIPv6AddressIsUsedWhenAnnounced) {
    REQUIRE_NAMESPACES();
    ASSERT_FALSE(env("HARLUNE_MDNS_PEER_IPV6").empty());
    testutil::MemoryApplication app;
    app.preferIPv6 = true;
    app.configWriteString("/General/BonjourLookupTimeout", "1");
    FoundServers found;
    LiteLookupService plain(&app, "Bonjour", "Bonjour", "_kdusb._tcp");
    ASSERT_TRUE(found.waitFor(1, 20000));
    const auto servers = found.take();
    // The peer's link-local address, with the zone of the querier's link.
    const std::string host = servers[0].host.ToStdString();
    const std::string link = env("HARLUNE_MDNS_QUERIER_IF");
    EXPECT_EQ(env("HARLUNE_MDNS_PEER_IPV6") + "%" + link, host);
    struct addrinfo hints = {};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_family = AF_INET6;
    struct addrinfo* resolved = nullptr;
    ASSERT_EQ(0, getaddrinfo(host.c_str(), "7575", &hints, &resolved)) << host;
    EXPECT_EQ(if_nametoindex(link.c_str()), reinterpret_cast<struct sockaddr_in6*>(resolved->ai_addr)->sin6_scope_id);
    freeaddrinfo(resolved);
    EXPECT_EQ(7575, servers[0].port);
    EXPECT_EQ("hub-one", servers[0].name);
    plain.unbindEvents();
}

TEST(MdnsNetns, BadDatagramsOnTheWireAreRefused) {
    REQUIRE_NAMESPACES();
    Responder responder;
    ASSERT_TRUE(responder.ready());
    testutil::MemoryApplication app;
    app.configWriteString("/General/BonjourLookupTimeout", "2");
    FoundServers found;
    LiteLookupService craft(&app, "Craft SSL", "Craft SSL", CRAFT_TYPE);
    ASSERT_TRUE(responder.waitQuestion(fromHex(CRAFT_QUESTION), 10000));

    const std::vector<std::string> bad = {
        // Owner name pointing at itself, then A and SRV.
        "000084000000000200000000" "c00c" "0001000100000078" "0004" "c000024d"
        "c00c" "0021000100000078" "0008" "00000000" "2328" "c00c",
        // Compression pointer beyond the datagram.
        "000084000000000200000000" "00" "0001000100000078" "0004" "c000024d"
        "3fff" "0021000100000078" "0008" "00000000" "2328" "c00c",
        // Two questions.
        "000084000002000200000000" "00" "0001000100000078" "0004" "c000024d"
        "00" "0021000100000078" "0008" "00000000" "2328" "c00c",
        // SRV whose data length runs past the end.
        "000084000000000200000000" "00" "0001000100000078" "0004" "c000024d"
        "00" "0021000100000078" "0040" "00000000" "2328" "c00c",
        // SRV too short to hold a port, A with a wrong length.
        "000084000000000200000000" "00" "0001000100000078" "0005" "c000024d01"
        "00" "0021000100000078" "0006" "00000000" "2328",
        // A header and nothing else, and less than a header.
        "000084000000000500000000",
        "0000",
    };
    for (const auto& datagram : bad)
        responder.reply(fromHex(datagram));
    responder.reply(fromHex(CRAFT_GOOD_REPLY));

    ASSERT_TRUE(found.waitFor(1));
    testutil::pumpFor(300);
    const auto servers = found.take();
    ASSERT_EQ(1u, servers.size());
    EXPECT_EQ("192.0.2.77", servers[0].host);
    EXPECT_EQ(9000, servers[0].port);
    EXPECT_TRUE(servers[0].secure); // the service's name holds "SSL"
    EXPECT_EQ("crafted", servers[0].name);
    EXPECT_EQ(&craft, servers[0].source);
    craft.stop();
    craft.unbindEvents();
}

TEST(MdnsNetns, PassesFollowAutoFindAndControlCommands) {
    REQUIRE_NAMESPACES();
    Responder responder;
    ASSERT_TRUE(responder.ready());
    const Bytes question = fromHex(CRAFT_QUESTION);
    testutil::MemoryApplication app;
    app.configWriteBool("/General/AutoFind", false);
    app.configWriteString("/General/BonjourLookupTimeout", "0"); // passes of one cycle
    LiteLookupService::resetFirstPass();
    testutil::EventRecorder status({APP_EVENT_LOOKUP_STATUS_TEXT});
    FoundServers found;
    LiteLookupService craft(&app, "Craft", "Craft", CRAFT_TYPE);

    // Auto-find off: neither construction nor a refresh asks anything.
    EXPECT_FALSE(responder.waitQuestion(question, 1500));
    control("", LookupService::COMMAND_REFRESH);
    EXPECT_FALSE(responder.waitQuestion(question, 1000));

    // The start command does; the one-cycle pass ends by itself and clears
    // the searching text.
    control("Craft", LookupService::COMMAND_START);
    ASSERT_TRUE(responder.waitQuestion(question, 5000));
    responder.reply(fromHex(CRAFT_GOOD_REPLY));
    ASSERT_TRUE(found.waitFor(1));
    EXPECT_FALSE(found.take()[0].secure);
    ASSERT_TRUE(testutil::pumpUntil([&] { return status.count() == 2; }, 10000));
    EXPECT_FALSE(status.get(APP_EVENT_LOOKUP_STATUS_TEXT, 0)->GetString().empty());
    EXPECT_TRUE(status.get(APP_EVENT_LOOKUP_STATUS_TEXT, 1)->GetString().empty());

    // Still started after its pass ended: a refresh with auto-find on asks
    // again, without the searching text of a first pass.
    control("Craft", LookupService::COMMAND_REFRESH);
    EXPECT_FALSE(responder.waitQuestion(question, 1500));
    app.configWriteBool("/General/AutoFind", true);
    control("Craft", LookupService::COMMAND_REFRESH);
    ASSERT_TRUE(responder.waitQuestion(question, 5000));

    // Stopped: a refresh does nothing.
    control("Craft", LookupService::COMMAND_STOP);
    control("", LookupService::COMMAND_REFRESH);
    EXPECT_FALSE(responder.waitQuestion(question, 1500));
    testutil::pumpFor(50);
    EXPECT_EQ(2u, status.count());
    craft.unbindEvents();
}

// The whole road of a found server: avahi-daemon announces the plain
// service, the connection manager's multicast lookup finds it, and the
// manager connects and logs in to the simulated hub that the script runs
// behind that service in the peer's namespace.
TEST(MdnsNetns, AnnouncedServiceReachesTheConnectionManagerAndLogsIn) {
    REQUIRE_NAMESPACES();
    const std::string hubPort = env("HARLUNE_MDNS_HUB_PORT");
    ASSERT_FALSE(hubPort.empty()) << "the script runs a simulated hub behind the plain service";
    testutil::MemoryApplication app;
    app.configWriteString("/General/BonjourLookupTimeout", "1");
    LiteLookupService::resetFirstPass();
    testutil::EventRecorder events({APP_EVENT_CONNECTION_STATE, APP_EVENT_CONNECTION_MANAGER_STOPPED});
    auto manager = std::make_unique<ConnectionManager>(&app, ClientDriverRef());

    // Logged in: connected and logged-in bits, to the peer's address and
    // the announced port, under the serial the login reply gave.
    const int port = std::stoi(hubPort);
    auto plainStates = [&] {
        std::vector<ConnectionEvent> states;
        for (const auto& e : events.events)
            if (e->GetId() == APP_EVENT_CONNECTION_STATE && e->GetPayload<ConnectionEvent>().port == port)
                states.push_back(e->GetPayload<ConnectionEvent>());
        return states;
    };
    auto loggedIn = [&] {
        for (const ConnectionEvent& state : plainStates())
            if (state.state == 3)
                return true;
        return false;
    };
    ASSERT_TRUE(testutil::pumpUntil(loggedIn, 30000));
    ConnectionEvent state;
    for (const ConnectionEvent& s : plainStates())
        if (s.state == 3)
            state = s;
    EXPECT_EQ(env("HARLUNE_MDNS_PEER_IPV4"), state.host.ToStdString());
    EXPECT_EQ("SIM-0000-0001", state.serverSerial);
    EXPECT_FALSE(state.secure);
    uint8_t major = 0, minor = 0, revision = 0;
    EXPECT_TRUE(manager->getServerVersion(state.connectionId, major, minor, revision));

    // Later passes announce the same server again; it keeps its one
    // connection.
    AppEventBus::post(APP_EVENT_LOOKUP_STATE_CONTROL, LookupStateControlEvent("Bonjour", LookupService::COMMAND_REFRESH));
    testutil::pumpFor(2500);
    std::set<uint16_t> ids;
    for (const ConnectionEvent& s : plainStates())
        ids.insert(s.connectionId);
    EXPECT_EQ(1u, ids.size());

    AppEventBus::post(APP_EVENT_SHUTDOWN_CONNECTIONS);
    ASSERT_TRUE(testutil::pumpUntil(
        [&] { return events.count(APP_EVENT_CONNECTION_MANAGER_STOPPED) > 0; }, 30000));
    EXPECT_EQ(0u, manager->getConnectionCount());
    manager.reset();
}
