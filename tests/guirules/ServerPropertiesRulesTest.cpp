// The texts and decisions of the server properties dialog.
#include "gui/ServerPropertiesRules.h"

#include <gtest/gtest.h>

using namespace serverpropertiesrules;

namespace {

// Gives a logged-in server with version 6.2.10, connected at second 1000. The transport and ondrel
// ids differ on purpose, so a test that wants the ondrel address has to make them equal itself.
ConnectionEvent server(const wxString& host, int port, bool secure) {
    ConnectionEvent c;
    c.host = host;
    c.port = port;
    c.secure = secure;
    c.state = 3;
    c.connectedTime = 1000;
    c.serverMajor = 6;
    c.serverMinor = 2;
    c.serverRevision = 10;
    c.transportId.fill(1);
    c.ondrelId.fill(2);
    return c;
}

TEST(ServerPropertiesRules, StateLines) {
    // States 1 and 4 have texts of their own; 3, 8 and even -2 fall through to "Logged in" and
    // leave the links as they are. The error flag only appends " (error)" and does not alter the
    // links.
    const struct {
        int32_t state;
        bool error;
        const char* text;
        StateLine::Links links;
    } cases[] = {
        {1, false, "Connected", StateLine::SHOW},      {1, true, "Connected (error)", StateLine::SHOW},
        {4, false, "Connecting", StateLine::HIDE},     {4, true, "Connecting (error)", StateLine::HIDE},
        {3, false, "Logged in", StateLine::KEEP},      {3, true, "Logged in (error)", StateLine::KEEP},
        {8, false, "Logged in", StateLine::KEEP},      {-2, false, "Logged in", StateLine::KEEP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.state << " " << c.error);
        const StateLine line = stateLine(c.state, c.error);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.links, c.links);
    }
}

TEST(ServerPropertiesRules, VersionAndConnectedForOnlyOnceConnected) {
    ConnectionEvent c = server("10.0.0.5", 5500, false);
    EXPECT_EQ(versionText(c), "6.2.10");
    // The duration is now minus connectedTime: 1042 - 1000 = 42.
    EXPECT_EQ(connectedForText(c, 1042), "42 sec");
    EXPECT_EQ(connectedForText(c, 1000), "0 sec");
    // A connectedTime of zero means not connected, so both texts become empty although the version
    // numbers are still filled in.
    c.connectedTime = 0;
    EXPECT_EQ(versionText(c), "");
    EXPECT_EQ(connectedForText(c, 1042), "");

    // The next text is computed from the shown one, not from a clock. An empty text stays empty,
    // so a server that is not connected does not start counting; a text without a number counts as
    // 0 and becomes "1 sec".
    EXPECT_EQ(nextConnectedFor("42 sec"), "43 sec");
    EXPECT_EQ(nextConnectedFor("9 sec"), "10 sec");
    EXPECT_EQ(nextConnectedFor(""), "");
    EXPECT_EQ(nextConnectedFor("sec"), "1 sec");
}

TEST(ServerPropertiesRules, AddressByHostKindTlsAndOndrel) {
    // The ondrel address needs both the available flag and equal ids. This server has both,
    // sameIdsOff lacks the flag and otherIds lacks the equal ids, so the last two fall back to
    // host and port.
    ConnectionEvent ondrel = server("hub.lan", 5500, false);
    ondrel.ondrelAvailable = true;
    ondrel.ondrelId = ondrel.transportId;
    ConnectionEvent ondrelTls = ondrel;
    ondrelTls.secure = true;
    ConnectionEvent sameIdsOff = ondrel;
    sameIdsOff.ondrelAvailable = false;
    ConnectionEvent otherIds = server("hub.lan", 5500, false);
    otherIds.ondrelAvailable = true;
    const struct {
        const char* name;
        ConnectionEvent server;
        const char* text;
    } cases[] = {
        {"host name", server("hub.lan", 5500, false), "hub.lan:5500 (192.168.1.9:5500)"},
        {"ipv4 address", server("192.168.1.9", 5500, false), "192.168.1.9:5500"},
        {"host name over tls", server("hub.lan", 5543, true), "hub.lan:5543 (192.168.1.9:5543) (CN=hub %s)"},
        {"address over tls", server("10.1.1.1", 5543, true), "10.1.1.1:5543 (CN=hub %s)"},
        {"ondrel", ondrel, "via Ondrel"},
        {"ondrel over tls", ondrelTls, "via Ondrel (CN=hub %s)"},
        {"ondrel unavailable", sameIdsOff, "hub.lan:5500 (192.168.1.9:5500)"},
        {"another transport", otherIds, "hub.lan:5500 (192.168.1.9:5500)"},
        {"format characters in the host", server("%s%n", 1, false), "%s%n:1 (192.168.1.9:1)"},
        {"empty host", server("", 7, false), ":7 (192.168.1.9:7)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same IP and certificate text go in for every row. The IP is appended only when it
        // differs from the host, and the certificate text only when the server is secure. Percent
        // signs in either the host or the certificate text must survive as they are.
        EXPECT_EQ(addressText(c.server, "192.168.1.9", "CN=hub %s"), c.text);
    }
}

TEST(ServerPropertiesRules, IgnoredDevicesFrom39On) {
    // The major number is compared first: 4.0 passes despite its minor 0, and 2.99 fails despite
    // its large minor.
    EXPECT_FALSE(showsIgnoredDevices(3, 8));
    EXPECT_TRUE(showsIgnoredDevices(3, 9));
    EXPECT_TRUE(showsIgnoredDevices(4, 0));
    EXPECT_FALSE(showsIgnoredDevices(2, 99));
}

} // namespace
