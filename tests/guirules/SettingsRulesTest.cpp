// The advanced settings' values: reading with their defaults, the number
// reading and lower bounds, and the fourteen writes in their order.
#include "gui/SettingsRules.h"
#include "foundation/Utilities.h"
#include "harness/MemoryApplication.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using namespace settingsrules;

namespace {

// Remembers every write in order, with its kind.
class WriteLog : public testutil::MemoryApplication {
public:
    // The memory configuration stores booleans and numbers as texts through
    // its own string write: only the outermost call is a write of the
    // caller's.
    bool configWriteString(const wxString& key, const wxString& value) override {
        // Without this check, one boolean or number write would be logged twice, first by its own
        // override and then as an S line when the base class comes back through this virtual
        // method.
        if (nested)
            return MemoryApplication::configWriteString(key, value);
        writes.push_back("S " + std::string(key.utf8_str()) + "=" + std::string(value.utf8_str()));
        return MemoryApplication::configWriteString(key, value);
    }
    // The entry is logged before the base call, so the order in the log is the order in which the
    // caller made its writes. The flag is raised only around that base call, and the next plain
    // string write is logged again.
    bool configWriteBool(const wxString& key, bool value) override {
        writes.push_back("B " + std::string(key.utf8_str()) + "=" + (value ? "1" : "0"));
        nested = true;
        const bool ok = MemoryApplication::configWriteBool(key, value);
        nested = false;
        return ok;
    }
    bool configWriteInt(const wxString& key, long value, bool flush) override {
        // A write with flush false gets the suffix " unflushed". The expected lists below carry no
        // such suffix, so a number written without flushing fails the comparison.
        writes.push_back("I " + std::string(key.utf8_str()) + "=" + std::to_string(value) + (flush ? "" : " unflushed"));
        nested = true;
        const bool ok = MemoryApplication::configWriteInt(key, value, flush);
        nested = false;
        return ok;
    }
    std::vector<std::string> writes;
    bool nested = false;
};

} // namespace

// Reading skips leading blanks, takes one sign directly followed by decimal digits, and stops at
// the first other character. So "0x10" gives 0, "1e3" gives 1, and " + 4" gives 0 because a blank
// follows the sign. Values beyond the range of long end at LONG_MAX or LONG_MIN instead of
// wrapping.
TEST(SettingsRulesTest, LeadingNumberReadsLikeTheCLibraryAndSaturates) {
    const struct {
        const char* text;
        long value;
    } cases[] = {
        {"7", 7},         {"7 abc", 7},     {"  12", 12},  {"\t-3x", -3}, {"+5", 5},     {"", 0},
        {"abc", 0},       {"-", 0},         {" + 4", 0},   {"0x10", 0},   {"1e3", 1},    {"007", 7},
        {"9223372036854775807", LONG_MAX},  {"9223372036854775808", LONG_MAX},
        {"123456789012345678901234567890", LONG_MAX},       {"-9223372036854775808", LONG_MIN},
        {"-9223372036854775809", LONG_MIN}, {"-99999999999999999999", LONG_MIN},
    };
    // The message puts the text in quotes so that the empty and blank-led cases can be told apart
    // in a failure.
    for (const auto& c : cases)
        EXPECT_EQ(leadingNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST(SettingsRulesTest, SevenLanguagesMatchedExactly) {
    const char* codes[] = {"EN-US", "ZH-CN", "FR-FR", "RU-RU", "DE-DE", "IT-IT", "ES-AR"};
    const char* labels[] = {"English", "Chinese", "French", "Russian", "German", "Italian", "Spanish-S.America"};
    // Both arrays are indexed up to LANGUAGE_COUNT, so a new language needs an entry in each, at
    // the same position as in the table under test.
    for (int i = 0; i < LANGUAGE_COUNT; ++i) {
        EXPECT_STREQ(language(i).code, codes[i]);
        EXPECT_STREQ(language(i).label, labels[i]);
        EXPECT_EQ(languageIndex(codes[i]), i);
    }
    // The lookup is case-sensitive, and an unknown or empty code gives -1, which callers must
    // check before using it as an index.
    EXPECT_EQ(languageIndex("fr-fr"), -1);
    EXPECT_EQ(languageIndex("PT-BR"), -1);
    EXPECT_EQ(languageIndex(""), -1);
}

TEST(SettingsRulesTest, ReadingGivesTheDefaultsAndTheStartUpFlags) {
    WriteLog app;
    // This sets the application's own member and stores nothing, so the true expected below can
    // come only from that flag.
    app.qualifyByName = true;
    SettingsValues v = readSettings(app);
    EXPECT_EQ(v.clientCertFile, "");
    EXPECT_EQ(v.caFile, "");
    EXPECT_TRUE(v.qualifyByName);
    EXPECT_FALSE(v.qualifyByInterface);
    // Nothing has been stored yet, so these are the defaults. The numbers are held as texts, which
    // is why they are compared with strings.
    EXPECT_EQ(v.autoUseDelay, "0");
    EXPECT_EQ(v.autoUseRetryDelay, "2");
    EXPECT_EQ(v.pingPeriod, "3");
    EXPECT_EQ(v.pingTimeout, "10");
    EXPECT_EQ(v.compressionLimit, "384");
    EXPECT_EQ(v.lookupPeriod, "30");
    EXPECT_EQ(v.lookupWait, "4");
    EXPECT_EQ(v.resolverWait, "2");
    EXPECT_EQ(v.language, "EN-US");
    EXPECT_EQ(v.sslPort, "17601");
    // The stored flags are not read: the start-up flags are shown.
    app.configWriteBool("/General/QualifyByInterface", true);
    // Reading applies no lower bound: the stored -1 comes back as the text "-1".
    app.configWriteInt("/Transport/CompressionLimit", -1, true);
    EXPECT_FALSE(readSettings(app).qualifyByInterface);
    EXPECT_EQ(readSettings(app).compressionLimit, "-1");
    // The two entries are the test's own writes above, which shows that the three calls of
    // readSettings wrote nothing.
    EXPECT_EQ(app.writes.size(), 2u);
}

TEST(SettingsRulesTest, AllFourteenAreWrittenInOrderWithTheNumbersRaisedToTheirBounds) {
    const struct {
        const char* ping;
        const char* timeout;
        const char* compression;
        const char* lookup;
        const char* wait;
        const char* resolver;
        // The expected numbers stand in the order of the six texts before them. The lowest results
        // are 2 for ping, 1 for timeout, 10 for lookup and 2 for both waits, while compression has
        // no bound and keeps even LONG_MIN. An unreadable text first becomes 0 and is then raised,
        // so an empty lookup period ends as 10.
        long expected[6];
    } cases[] = {
        {"3", "10", "384", "30", "4", "2", {3, 10, 384, 30, 4, 2}},
        {"1", "0", "-1", "5", "1", "1", {2, 1, -1, 10, 2, 2}},
        {"0", "-4", "letters", "", "x", " 7s", {2, 1, 0, 10, 2, 7}},
        {"letters", "1", "0", "10", "2", "2", {2, 1, 0, 10, 2, 2}},
        {"7 abc", "99999999999999999999", "-99999999999999999999", "11", "3", "3",
         {7, LONG_MAX, LONG_MIN, 11, 3, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ping);
        // A fresh log for each row keeps the comparison to the writes of a single call.
        WriteLog app;
        SettingsValues v;
        v.clientCertFile = "/etc/client.pem";
        v.caFile = "";
        v.qualifyByName = true;
        v.qualifyByInterface = false;
        // The two delays and the port are written as the texts they are, with no number reading,
        // so "abc" and "not a port" must arrive unchanged.
        v.autoUseDelay = "abc";
        v.autoUseRetryDelay = "";
        v.pingPeriod = c.ping;
        v.pingTimeout = c.timeout;
        v.compressionLimit = c.compression;
        v.lookupPeriod = c.lookup;
        v.lookupWait = c.wait;
        v.resolverWait = c.resolver;
        v.language = "";
        v.sslPort = "not a port";
        writeSettings(app, v);
        // Comparing whole vectors checks order, kind, key and value together, and a missing or
        // additional write fails as well.
        const std::vector<std::string> expected = {
            "S /General/SSLClientCert=/etc/client.pem",
            "S /General/SSLCAFile=",
            "B /General/QualifyByName=1",
            "B /General/QualifyByInterface=0",
            "S /General/AutoUseDelaySec=abc",
            "S /General/RetryAutoUseDelaySec=",
            "I /Transport/PingInterval=" + std::to_string(c.expected[0]),
            "I /Transport/PingTimeout=" + std::to_string(c.expected[1]),
            "I /Transport/CompressionLimit=" + std::to_string(c.expected[2]),
            "I /General/AutoRefreshLookupPeriod=" + std::to_string(c.expected[3]),
            "I /General/BonjourLookupTimeout=" + std::to_string(c.expected[4]),
            "I /General/BonjourResolverTimeout=" + std::to_string(c.expected[5]),
            "S /General/Language=",
            "S /General/SSLPort=not a port",
        };
        EXPECT_EQ(app.writes, expected);
    }
}

TEST(SettingsRulesTest, ValuesCompareFieldByFieldAndCaseSensitively) {
    SettingsValues a, b;
    a.language = "FR-FR";
    b.language = "FR-FR";
    EXPECT_TRUE(a == b);
    b.language = "fr-fr";
    EXPECT_TRUE(a != b);
    // Copying a back into b before each change leaves exactly one field different, so each
    // inequality depends on that field alone.
    b = a;
    b.qualifyByInterface = true;
    EXPECT_TRUE(a != b);
    b = a;
    b.sslPort = " ";
    EXPECT_TRUE(a != b);
}
