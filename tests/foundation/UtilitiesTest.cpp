// Leading numbers, host and port splitting, version comparison, Ondrel addresses, the user
// identity and the MD5 digest.
#include "foundation/PlatformDefaults.h"
#include "foundation/Utilities.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>

// Feeds sample texts to the parsing functions and compares their answers; several tests loop over
// a local table and name the failing row in the message, so a new case is one more row. The
// functions mostly turn text into a value, but getUserIdentity also depends on SUDO_USER, the user
// database and PlatformDefaults::isAndroid. Its test therefore changes state of the whole process
// and has to put it back: ScopedEnv does so for the variable, a plain assignment for the flag.
TEST(SplitHostPort, Table) {
    // A colon starts the port only after a closing bracket or when it is the single one: "fe80::1"
    // is taken whole and gets the default port. Outer blanks go, while "hub one " keeps the one
    // before its colon. The port is not held to a valid range, so 99999 and -5 come through as
    // read.
    struct Case {
        const char* text;
        const char* host;
        int port;
    } cases[] = {
        {"hub1", "hub1", 17602},
        {"  hub1:7575 \t\n", "hub1", 7575},
        {"[fe80::1]:7575", "[fe80::1]", 7575},
        {"[fe80::1]", "[fe80::1]", 17602},
        {"fe80::1", "fe80::1", 17602},
        {"::1", "::1", 17602},
        {"hub1:99999", "hub1", 99999},
        {"hub1:0", "hub1", 0},
        {"hub1:-5", "hub1", -5},
        {"", "", 17602},
        {"   ", "", 17602},
        {"hub one :7575", "hub one ", 7575},
        {"192.168.1.20:17603", "192.168.1.20", 17603},
        {"[fe80::1%eth0]:80", "[fe80::1%eth0]", 80},
        {"[fe80::1]x", "[fe80::1]x", 17602},
        // A port part that is not entirely a number: its leading digits, or 0.
        {"hub1:", "hub1", 0},
        {"hub1:abc", "hub1", 0},
        {"hub1:75x", "hub1", 75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        // Both outputs start with values that no row expects, so a split that leaves one of them
        // unset fails.
        wxString host = "stale";
        int port = -1234;
        splitHostPort(c.text, host, port, DEFAULT_HUB_PORT);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
}

// The hosts a hub entry may name, and the text the resolver gets for each.
TEST(HubHost, AddressesAndHostNamesAreUsableAndBracketsAreForTheEntryOnly) {
    // The two answers are independent: brackets come off for the lookup even when the host is
    // refused. "[server.local]" gives "server.local" but is not usable, since brackets are for
    // IPv6 addresses.
    struct Case {
        const char* host;
        bool usable;
        const char* lookup;
    } cases[] = {
        {"192.168.1.20", true, "192.168.1.20"},
        {"[::1]", true, "::1"},
        {"[fe80::1%eth0]", true, "fe80::1%eth0"},
        {"::1", true, "::1"},
        {"server.local", true, "server.local"},
        {"Hub-7.example.", true, "Hub-7.example."},
        {"my_hub", true, "my_hub"},
        {"bad host!", false, "bad host!"},
        {"", false, ""},
        {"[]", false, ""},
        {"[server.local]", false, "server.local"},
        {"[fe80::1%]", false, "fe80::1%"},
        {"a..b", false, "a..b"},
        {"-hub", false, "-hub"},
        {"hub-", false, "hub-"},
        {"00:11:22:33:44:55", false, "00:11:22:33:44:55"},
        {"hub:7575", false, "hub:7575"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(isUsableHubHost(c.host), c.usable);
        EXPECT_EQ(hostForLookup(c.host), c.lookup);
    }
    // One part of a host name may have 63 characters, the DNS limit; 64 are refused.
    EXPECT_TRUE(isUsableHubHost(wxString('a', 63) + ".b"));
    EXPECT_FALSE(isUsableHubHost(wxString('a', 64) + ".b"));
    EXPECT_FALSE(isUsableHubHost(wxString("abcd.", 51) + "x")); // 256 characters
}

// The one reading of numbers in texts (settings, the text API's fields):
// strtol's, over the text's UTF-8 form.
TEST(LeadingNumber, Table) {
    struct Case {
        // The literal "\xC3\xA9" "5" is written in two pieces because a hex escape takes in all
        // hex digits that follow it, and 5 is one.
        const char* utf8;
        // Reading stops at the first character that does not belong to the number. Text without a
        // leading number gives 0, so 0 alone does not tell "0" from "x1".
        long value;
    } cases[] = {
        {"42", 42},      {"  -7x", -7},   {"+3", 3},           {"x1", 0},
        {"", 0},         {"12\xC3\xA9", 12}, {"\xC3\xA9" "5", 0}, {"007", 7},
        {"\t19,20", 19}, {"1.9", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(leadingNumber(wxString::FromUTF8(c.utf8)), c.value) << c.utf8;
}

TEST(IsVersionOlder, Table) {
    struct Case {
        // Empty text behaves like 0.0.0: not older than 0.0.0, but older than 0.0.1.
        const char* version;
        const char* reference;
        bool older;
    } cases[] = {
        {"3.6.6", "3.6.7", true},
        {"3.6.7", "3.6.7", false},
        {"3.6.8", "3.6.7", false},
        {"3.10.0", "3.6.7", false},  // numbers, not text
        {"2.4", "2.4.5", true},      // 2.4 counts as 2.4.4
        {"4", "4.1.9", false},       // 4 counts as 4.4.4
        {"3.6.7.1", "3.6.2", true},  // counts as 3.6.1
        {"2.9.99", "3.0.0", true},
        {"10.0.0", "9.9.9", false},
        {"", "0.0.0", false},
        {"", "0.0.1", true},
        {"x.y.z", "0.0.0", false},
        {" 3.6.6", "3.6.7", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " vs " + c.reference);
        EXPECT_EQ(isVersionOlder(c.version, c.reference), c.older);
    }
}

TEST(IsOndrelAddress, Table) {
    const std::string base20 = "abcdefghij-klmnopqrs"; // 20 characters, one "-"
    // The lengths noted below are counted from this base; with another length the cases would no
    // longer sit on the limits of 21 and 29.
    ASSERT_EQ(base20.size(), 20u);
    EXPECT_FALSE(isOndrelAddress(base20));
    EXPECT_TRUE(isOndrelAddress(base20 + "t"));                  // 21
    EXPECT_TRUE(isOndrelAddress(base20 + "tuvwxyzab"));          // 29
    EXPECT_FALSE(isOndrelAddress(base20 + "tuvwxyzabc"));        // 30
    EXPECT_FALSE(isOndrelAddress("abcdefghijklmnopqrstu"));       // no "-"
    EXPECT_FALSE(isOndrelAddress("abcdefghij-klmnopqrs-u"));      // two "-"
    EXPECT_FALSE(isOndrelAddress("abcdefghij-klmnopqrs:u"));      // ":"
    EXPECT_FALSE(isOndrelAddress("abcdefghij-klmnop.rstu"));      // "."
    EXPECT_TRUE(isOndrelAddress("!!!!!!!!!!-!!!!!!!!!!!"));       // characters are not checked
}

namespace {

// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name(name) {
        const char* old = std::getenv(name);
        hadValue = old != nullptr;
        if (old)
            oldValue = old;
        // Null removes the variable, while "" sets it to an empty value; the two are different
        // cases for the code under test.
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (hadValue)
            setenv(name, oldValue.c_str(), 1);
        else
            unsetenv(name);
    }

private:
    // The pointer is kept, not the text, so the name has to outlive the object; the tests pass
    // literals.
    const char* name;
    // Tells a variable that was unset from one that was empty, so the destructor can restore
    // either.
    bool hadValue = false;
    std::string oldValue;
};

} // namespace

TEST(GetUserIdentity, SudoUserAndUserDatabase) {
    {
        ScopedEnv sudo("SUDO_USER", "alice");
        EXPECT_EQ(getUserIdentity(), "alice (alice)");
    }
    {
        // An empty SUDO_USER counts as none, and the identity comes from the database entry of the
        // real user id.
        ScopedEnv sudo("SUDO_USER", "");
        struct passwd* pw = getpwuid(getuid());
        ASSERT_NE(pw, nullptr);
        const std::string gecos = pw->pw_gecos ? pw->pw_gecos : "";
        // The full name is the part of the GECOS field before the first comma: "Full Name,Room 1"
        // gives "Full Name". Without a comma find returns npos and substr takes the whole field.
        const std::string full = gecos.substr(0, gecos.find(','));
        EXPECT_EQ(getUserIdentity(), wxString::FromUTF8((full + " (" + pw->pw_name + ")").c_str()));
    }
    {
        ScopedEnv sudo("SUDO_USER", "alice");
        // The Android flag wins even though SUDO_USER is set. It is global, so it is cleared again
        // below for the tests that follow.
        PlatformDefaults::isAndroid = 1;
        EXPECT_EQ(getUserIdentity(), "android");
        PlatformDefaults::isAndroid = 0;
    }
}

TEST(Md5HexDigest, KnownAnswers) {
    // RFC 1321 test suite.
    EXPECT_EQ(md5HexDigest(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5HexDigest("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5HexDigest("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
    // UTF-8 bytes of the text: "é" is C3 A9.
    EXPECT_EQ(md5HexDigest(wxString::FromUTF8("\xC3\xA9")), "66ddcd97cfdeabb2f6fb8a999b4bc76f");
}
