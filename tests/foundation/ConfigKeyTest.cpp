// Escaping the server part of configuration keys.
#include "foundation/ConfigKey.h"

#include <gtest/gtest.h>

namespace {

TEST(ConfigKey, OrdinaryNamesAreUnchanged) {
    for (const char* name : {"Office", "office-hub.local", "Hub 2", "S3R1AL|eth0", "..", ".", "a.b", "[x]=y;#z", ""})
        EXPECT_EQ(escapeServerKeyPart(name), name) << name;
    const wxString umlaut = wxString::FromUTF8("B\xC3\xBCro");
    EXPECT_EQ(escapeServerKeyPart(umlaut), umlaut);
}

TEST(ConfigKey, PathAndLineCharactersAreEscaped) {
    struct Case {
        const char* name;
        const char* expected;
    };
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

} // namespace
