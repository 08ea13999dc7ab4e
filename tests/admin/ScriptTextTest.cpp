// Texts between the script and the toolkit, and the string helpers scripts
// call.
#include "admin/ScriptText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A program starts in the "C" locale, where bytes above 0x7F have no agreed meaning. The locale
// conversions tested below compare accented text as UTF-8 bytes and so depend on this setting.
class Utf8Locale : public ::testing::Environment {
public:
    void SetUp() override { std::setlocale(LC_ALL, "C.UTF-8"); }
};
// GoogleTest takes ownership of the object and runs its SetUp before the first test. The variable
// exists so that the registration happens during static initialization.
const auto* const utf8Locale = ::testing::AddGlobalTestEnvironment(new Utf8Locale);

TEST(ScriptText, StrictUtf8) {
    struct Case {
        const char* name;
        // Held as std::string because a zero byte is valid here: "a\0b" needs its length of 3
        // given, or the literal would end after "a".
        std::string bytes;
        bool valid;
    };
    // The refused sequences would yield a code point if decoded by bit arithmetic alone: C0 AF
    // gives 0x2F, a slash in disguise, ED A0 80 gives the surrogate 0xD800, and F4 90 80 80 gives
    // 0x110000, one past the highest code point.
    const std::vector<Case> cases = {
        {"ASCII", "<?xml?>", true},
        {"empty", "", true},
        {"two-byte", "\xc3\xa9", true},
        {"three-byte", "\xe2\x82\xac", true},
        {"four-byte", "\xf0\x9f\x98\x80", true},
        {"highest code point", "\xf4\x8f\xbf\xbf", true},
        {"zero byte inside", std::string("a\0b", 3), true},
        {"lone continuation", "\x80", false},
        {"cut two-byte", "\xc3", false},
        {"cut four-byte", "\xf0\x9f\x98", false},
        {"overlong two-byte", "\xc0\xaf", false},
        {"overlong three-byte", "\xe0\x80\xaf", false},
        {"overlong four-byte", "\xf0\x80\x80\xaf", false},
        {"surrogate half", "\xed\xa0\x80", false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
        {"F5 lead", "\xf5\x80\x80\x80", false},
        {"Latin-1 text", "caf\xe9", false},
        {"continuation missing mid-text", "a\xc3z", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isStrictUtf8(c.bytes.data(), c.bytes.size()), c.valid) << c.name;
        // An empty result means either refused bytes or empty text, so only isStrictUtf8 can tell
        // the two apart.
        const wxString t = decodeStrictUtf8(c.bytes.data(), c.bytes.size());
        if (c.valid)
            EXPECT_EQ(std::string(t.ToUTF8().data(), t.ToUTF8().length()), c.bytes) << c.name;
        else
            EXPECT_TRUE(t.empty()) << c.name;
    }
}

TEST(ScriptText, ScriptStringsIntoTheToolkitStopAtZeroAndMustBeUtf8) {
    EXPECT_EQ(fromScriptText("Caf\xc3\xa9"), wxString::FromUTF8("Caf\xc3\xa9"));
    EXPECT_EQ(fromScriptText(std::string("ab\0cd", 5)), "ab");
    // The cut at the zero comes before the UTF-8 check; otherwise the 0xFF behind it would empty
    // the whole result.
    EXPECT_EQ(fromScriptText(std::string("ab\0\xff", 4)), "ab");
    EXPECT_TRUE(fromScriptText("caf\xe9").empty());
    EXPECT_EQ(toLocaleText(wxString::FromUTF8("\xc3\xa9t\xc3\xa9")), "\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(fromLocaleText("\xc3\xa9"), wxString::FromUTF8("\xc3\xa9"));
}

TEST(ScriptText, SubStr) {
    struct Case {
        int start, length;
        const char* result;  // null: raises out_of_range
    };
    const std::string six = "abcdef";
    // A length of -1 takes the rest and too great a length is shortened. Start 6, just past the
    // last character, still gives an empty text, while 7 raises.
    const std::vector<Case> cases = {
        {2, -1, "cdef"}, {0, 3, "abc"}, {4, 100, "ef"}, {6, 1, ""}, {6, -1, ""}, {7, 1, nullptr}, {-1, 1, nullptr},
    };
    for (const Case& c : cases) {
        if (c.result)
            EXPECT_EQ(subStr(six, c.start, c.length), c.result) << c.start << "," << c.length;
        else
            EXPECT_THROW(subStr(six, c.start, c.length), std::out_of_range) << c.start << "," << c.length;
    }
}

TEST(ScriptText, RemoveCRLFAndTrim) {
    // Line breaks vanish without a space in their place, hence "line oneline two"; blanks inside a
    // line stay.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  a\r\nb \n", "ab"},
        {"a b\r\n", "a b"},
        {"\t line one\nline two \t", "line oneline two"},
        {"", ""},
        {" \r\n ", ""},
        {"\xc3\xa9t\xc3\xa9\r\n", "\xc3\xa9t\xc3\xa9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(removeCRLFAndTrim(c.first), c.second) << c.first;
}

TEST(ScriptText, HexDecodingForAppendFile) {
    struct Case {
        const char* hex;
        bool ok;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"0a1b", true, {10, 27}},
        {"0a1", true, {10}},  // a trailing unpaired character is ignored
        {"FF", true, {255}},  // upper case is hexadecimal too
        {"fF00", true, {255, 0}},
        {"", true, {}},
        {"0g", false, {}},
        {"zz", false, {}},
        {"0a 1", false, {}},
        {"0a1b-", true, {10, 27}},
    };
    for (const Case& c : cases) {
        // The 99 shows that old contents are replaced on success and cleared on failure: "0a 1"
        // leaves nothing, although its first pair is good.
        std::vector<uint8_t> out{99};
        EXPECT_EQ(decodeHexText(c.hex, out), c.ok) << c.hex;
        EXPECT_EQ(out, c.bytes) << c.hex;
    }
}

TEST(ScriptText, FileDataEscapes) {
    const std::string data("\x01\x02\xff", 3);
    const std::string text = escapeBytes(data.data(), data.size());
    // Each byte becomes five characters, two backslashes, an x and two lower-case digits, so 3
    // bytes give 15.
    EXPECT_EQ(text.size(), 15u);
    EXPECT_EQ(text, "\\\\x01\\\\x02\\\\xff");
    EXPECT_EQ(escapeBytes("", 0), "");
}

} // namespace
