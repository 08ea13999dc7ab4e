// Multicast DNS discovery without the network: the choice of the announced
// host and the configuration read at construction (auto-find off, so nothing
// is sent). The passes themselves, on real sockets against avahi-daemon and
// a responder of our own, are tested inside network namespaces by
// tools/mdnspeer/MdnsNetnsTest.cpp (run by tests/scripts/mdns_avahi.sh).
#include "harness/MemoryApplication.h"

#include "server/LiteLookupService.h"
#include "server/MdnsAnswer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

MdnsAnswer answer(const char* ipv4, const char* ipv6, uint16_t port) {
    MdnsAnswer a;
    std::strcpy(a.ipv4Address, ipv4);
    std::strcpy(a.ipv6Address, ipv6);
    a.port = port;
    return a;
}

} // namespace

TEST(LiteLookupService, AnnouncementHostFollowsAddressesAndPreference) {
    struct Case {
        MdnsAnswer a;
        bool preferIPv6;
        const char* interfaceName;
        const char* host;
    };
    const Case cases[] = {
        {answer("192.0.2.1", "", 7575), false, "", "192.0.2.1"},
        {answer("192.0.2.1", "", 7575), true, "", "192.0.2.1"},
        {answer("", "2001:db8::1", 7575), false, "", "2001:db8::1"},
        {answer("192.0.2.1", "2001:db8::1", 7575), false, "", "192.0.2.1"},
        {answer("192.0.2.1", "2001:db8::1", 7575), true, "eth1", "2001:db8::1"},
        {answer("192.0.2.1", "2001:db8::1", 0), true, "", ""},
        {answer("", "", 7575), false, "", ""},
        // A link-local address needs its zone to be connected to.
        {answer("192.0.2.1", "fe80::1", 7575), true, "eth1", "fe80::1%eth1"},
        {answer("", "febf::1", 7575), false, "eth1", "febf::1%eth1"},
        {answer("192.0.2.1", "fe80::1", 7575), false, "eth1", "192.0.2.1"},
        {answer("", "fe80::1", 7575), false, "", "fe80::1"},
        {answer("", "fec0::1", 7575), false, "eth1", "fec0::1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.host, LiteLookupService::announcementHost(c.a, c.preferIPv6, c.interfaceName))
            << c.a.ipv4Address << " " << c.a.ipv6Address << " " << c.a.port << " " << c.preferIPv6;
}

// With auto-find off nothing is sent, so these run anywhere.
TEST(LiteLookupService, LookupTimeoutIsReadOnceModulo256) {
    const struct {
        const char* stored;
        int expected;
    } cases[] = {{nullptr, 4}, {"0", 0}, {"1", 1}, {"255", 255}, {"260", 4}, {"-1", 255}};
    for (const auto& c : cases) {
        testutil::MemoryApplication app;
        app.configWriteBool("/General/AutoFind", false);
        if (c.stored)
            app.configWriteString("/General/BonjourLookupTimeout", c.stored);
        LiteLookupService service(&app, "Bonjour", "Bonjour", "_kdusb._tcp");
        EXPECT_EQ(c.expected, service.getLookupTimeout()) << (c.stored ? c.stored : "default");
        EXPECT_EQ("_kdusb._tcp", service.getServiceType());
        service.unbindEvents();
    }
}
