// Escaping the server part of configuration keys.
#include "foundation/ConfigKey.h"
#include "foundation/ConfigKeyTable.h"

#include <gtest/gtest.h>

namespace {

TEST(ConfigKey, OrdinaryNamesAreUnchanged) {
    // Dots, brackets, "=", ";" and "#" stay as they are, and so does the empty name. Even ".."
    // needs no change, because it is the slash that gets escaped.
    for (const char* name : {"Office", "office-hub.local", "Hub 2", "S3R1AL|eth0", "..", ".", "a.b", "[x]=y;#z", ""})
        EXPECT_EQ(escapeServerKeyPart(name), name) << name;
    // The two escaped bytes are the UTF-8 form of one letter outside ASCII, which must not be
    // taken for a control character.
    const wxString umlaut = wxString::FromUTF8("B\xC3\xBCro");
    EXPECT_EQ(escapeServerKeyPart(umlaut), umlaut);
}

TEST(ConfigKey, PathAndLineCharactersAreEscaped) {
    struct Case {
        const char* name;
        const char* expected;
    };
    // The percent sign is escaped as well, which keeps different names apart. A space is escaped
    // only at the start or end of a name, as " lead" and "in side" show.
    const Case cases[] = {
        {"x/../../General/Foo", "x%2F..%2F..%2FGeneral%2FFoo"},
        {"/", "%2F"},
        {"100%", "100%25"},
        {"%2F", "%252F"}, // an escaped-looking name stays distinct from "/"
        {"a\nb", "a%0Ab"},
        {"a\rb\tc", "a%0Db%09c"},
        {" lead", "%20lead"},
        {"trail ", "trail%20"},
        {" ", "%20"},
        {"in side", "in side"},
        {"del\x7f", "del%7F"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escapeServerKeyPart(c.name), c.expected) << c.name;
}

TEST(ConfigKey, FamilyKeysHaveTheirFormats) {
    EXPECT_EQ(ConfigKey::autoShareAll(), "/AutoShare/All");
    EXPECT_EQ(ConfigKey::autoShareServer("Office"), "/AutoShare/Office");
    EXPECT_EQ(ConfigKey::autoSharePort("Office", 12), "/AutoShare/Office.12");
    // The automatic sharing keys hold the two device numbers in decimal: 0x5567 is 21863 and
    // 0x0781 is 1921. The hook keys below use four lower-case hex digits, padded with zeros, so
    // 0x1 becomes 0001.
    EXPECT_EQ(ConfigKey::autoShareDevice("Office", 0x5567, 0x0781), "/AutoShare/Office.21863.1921");
    EXPECT_EQ(ConfigKey::autoShareDevicePort("Office", 0x5567, 0x0781, 12), "/AutoShare/Office.21863.1921.12");
    EXPECT_EQ(ConfigKey::hookDevicePort("onClientBeforeBind", 0x0781, 0x5567, 12, "Office"),
              "/Events/onClientBeforeBind.0781.5567.12.Office");
    EXPECT_EQ(ConfigKey::hookDevice("onClientAfterUnbind", 0xABCD, 0x1), "/Events/onClientAfterUnbind.abcd.0001");
    EXPECT_EQ(ConfigKey::hookServer("onClientAfterBind", "S1|eth0"), "/Events/onClientAfterBind.S1|eth0");
    // The largest 32-bit unsigned value, which a signed conversion would turn into -1. This family
    // has no leading path.
    EXPECT_EQ(ConfigKey::savedPasswordDevice("Office", 4294967295u), "Office.4294967295");
    // The server part is escaped in every family.
    EXPECT_EQ(ConfigKey::autoShareServer("a/../b"), "/AutoShare/a%2F..%2Fb");
    // The three dots in the result are the separator followed by the two dots of the name.
    EXPECT_EQ(ConfigKey::hookServer("onClientBeforeBind", "../../General/X"),
              "/Events/onClientBeforeBind...%2F..%2FGeneral%2FX");
    EXPECT_EQ(ConfigKey::savedPasswordDevice("x/y", 1), "x%2Fy.1");
}

TEST(ConfigKeyTable, HoldsEveryKeyOnceWithItsStoredForm) {
    const auto& entries = ConfigKeyTable::entries();
    // A key added to the table or taken from it needs this count changed too.
    EXPECT_EQ(entries.size(), 36u);
    for (const ConfigKeyInfo& e : entries) {
        // Compares addresses, not contents. If a key stood in the table twice, both searches would
        // return the same entry and one of the two comparisons would fail.
        EXPECT_EQ(ConfigKeyTable::find(e.key), &e) << e.key;
        const wxString def = e.defaultValue;
        long n = 0;
        if (e.kind == ConfigValueKind::Boolean) {
            EXPECT_TRUE(def == "0" || def == "1") << e.key;
        }
        if (e.kind == ConfigValueKind::Integer) {
            // ToLong succeeds only when the whole text is a number, so a default such as "3s"
            // would fail.
            EXPECT_TRUE(def.ToLong(&n)) << e.key;
        }
    }
    const ConfigKeyInfo* ping = ConfigKeyTable::find("/transport/pinginterval");
    ASSERT_NE(ping, nullptr);
    EXPECT_EQ(ping->kind, ConfigValueKind::Integer);
    EXPECT_STREQ(ping->defaultValue, "3");
    EXPECT_EQ(ConfigKeyTable::find("/General/Nothing"), nullptr);
}

} // namespace
