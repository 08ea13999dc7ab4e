// What the list dialogs make of stored lists, server answers and typed
// values, and the hot-keys text: decided without a screen.
#include "gui/HotKeysController.h"
#include "gui/ListDialogRules.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using namespace listrules;

namespace {

// Checks how the list dialogs split stored text, read typed hosts and take rows apart, and how hot
// keys pass between text and entries. The dialog tests run literal tables through the listrules
// functions, with this helper turning wxString lists into UTF-8 std::string lists that can be
// compared and printed. The hot-key tests go both ways, reading text into entries and writing
// entries back, so a change to one direction has to be matched in the other.
std::vector<std::string> strings(const std::vector<wxString>& v) {
    std::vector<std::string> out;
    for (const wxString& s : v)
        out.push_back(std::string(s.utf8_str()));
    return out;
}

using Strings = std::vector<std::string>;

} // namespace

TEST(ListDialogRules, StoredListsSplitAtEveryComma) {
    // Empty pieces at the front and in the middle are kept, but all those at the end are dropped:
    // "a,b,,," gives two pieces, ",a" gives two with the first one empty.
    const struct {
        const char* text;
        Strings pieces;
    } cases[] = {
        {"", {}},
        {"b:7575,a:7575", {"b:7575", "a:7575"}},
        {"a,,b", {"a", "", "b"}},
        {"a,b,", {"a", "b"}},
        {"a,b,,,", {"a", "b"}},
        {",a", {"", "a"}},
        {"10.0.0.5:17600,10.0.0.6:17599", {"10.0.0.5:17600", "10.0.0.6:17599"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strings(splitList(c.text)), c.pieces) << c.text;
}

TEST(ListDialogRules, TypedManualHubs) {
    // Spaces around the value are trimmed, the letter case stays, and 17602 is the port when none
    // is typed. Ports run from 1 to 65535. A bare "fe80::1" is taken whole as the host, not as a
    // host with port 1. Brackets are accepted around an IPv6 address but refused around a name.
    const struct {
        const char* value;
        bool accepted;
        bool ondrel;
        const char* host;
        int port;
        const char* row;
    } cases[] = {
        {"192.168.1.20", true, false, "192.168.1.20", 17602, "192.168.1.20:17602"},
        {"[fe80::1]:7575", true, false, "[fe80::1]", 7575, "[fe80::1]:7575"},
        {"  Hub.Lan:7575 ", true, false, "Hub.Lan", 7575, "Hub.Lan:7575"},
        {"fe80::1", true, false, "fe80::1", 17602, "fe80::1:17602"},
        {"hub:1", true, false, "hub", 1, "hub:1"},
        {"hub:65535", true, false, "hub", 65535, "hub:65535"},
        {"abcdefghij-klmnopqrstu", true, true, "", 0, "abcdefghij-klmnopqrstu"},
        // Refused: stored with "," between entries, or never reachable.
        {"a:1,b:2", false, false, "", 0, ""},
        {"abcdefghij,klmnopqrs-t", false, false, "", 0, ""},
        {"", false, false, "", 0, ""},
        {"   ", false, false, "", 0, ""},
        {":7575", false, false, "", 0, ""},
        {"hub:0", false, false, "", 0, ""},
        {"hub:65536", false, false, "", 0, ""},
        {"hub:port", false, false, "", 0, ""},
        {"hub:-1", false, false, "", 0, ""},
        {"bad host!", false, false, "", 0, ""},
        {"[server.local]:7575", false, false, "", 0, ""},
    };
    for (const auto& c : cases) {
        ManualHubEntry e;
        // ASSERT ends the test at the first wrong verdict, since the entry's fields mean nothing
        // if the value was judged wrongly.
        ASSERT_EQ(readManualHub(c.value, e), c.accepted) << c.value;
        if (!c.accepted)
            continue;
        EXPECT_EQ(e.ondrel, c.ondrel) << c.value;
        EXPECT_EQ(e.row, c.row) << c.value;
        // For such a value only the row is compared, which is the typed text itself with no port
        // added.
        if (!c.ondrel) {
            EXPECT_EQ(e.host, c.host) << c.value;
            EXPECT_EQ(e.port, c.port) << c.value;
        }
    }
}

TEST(ListDialogRules, TypedReverseClientsTakeThePortOfTheServersKind) {
    // The secure flag only picks the default port, 17599 instead of 17600. A typed port wins over
    // it, as 9000 does in the secure case.
    const struct {
        const char* value;
        bool secure;
        bool accepted;
        const char* host;
        int port;
    } cases[] = {
        {"10.0.0.7", false, true, "10.0.0.7", 17600},
        {"10.0.0.7", true, true, "10.0.0.7", 17599},
        {"10.0.0.7:9000", true, true, "10.0.0.7", 9000},
        {"[fe80::1]", false, true, "[fe80::1]", 17600},
        {"", false, false, "", 0},
        {"a,b", false, false, "", 0},
        {"h:70000", true, false, "", 0},
    };
    for (const auto& c : cases) {
        wxString host;
        int port = 0;
        ASSERT_EQ(readReverseClient(c.value, c.secure, host, port), c.accepted) << c.value;
        if (c.accepted) {
            EXPECT_EQ(host, c.host) << c.value;
            EXPECT_EQ(port, c.port) << c.value;
        }
    }
}

TEST(ListDialogRules, RowsAreTakenApartAtTheirLastColonForRemoval) {
    // Splitting at the last colon gives back the parts of rows built from a bare IPv6 host:
    // "fe80::1:17602" becomes "fe80::1" and 17602. The port is read from the leading digits, so
    // "12ab" gives 12, no digits give 0, and a number too large for int stops at INT_MAX. Without
    // a colon the whole row serves as both host and port text, hence "1234" twice.
    const struct {
        const char* row;
        const char* host;
        int port;
    } cases[] = {
        {"a:7575", "a", 7575},
        {"[fe80::1]:17600", "[fe80::1]", 17600},
        {"fe80::1:17602", "fe80::1", 17602},
        {"host:", "host", 0},
        {"host:12ab", "host", 12},
        {"1234", "1234", 1234},
        {"name", "name", 0},
        {"h:99999999999", "h", INT_MAX},
    };
    for (const auto& c : cases) {
        wxString host;
        // Starting from -1 shows that a port of 0 was really written by the function.
        int port = -1;
        splitAtLastColon(c.row, host, port);
        EXPECT_EQ(host, c.host) << c.row;
        EXPECT_EQ(port, c.port) << c.row;
    }
}

TEST(ListDialogRules, IgnoreListRows) {
    // Each row has a display text and the entry as it was stored. "046D/C31C" is shown as 0x046d
    // and 0xc31c but keeps its upper case in the entry, and "1/2/a/b" shows only "a" while the
    // entry keeps everything. Pieces without two plain hexadecimal numbers are skipped, so a sign,
    // a 0x prefix or a space inside drops the piece. A missing serial leaves the padding at the
    // end of the row.
    const struct {
        const char* text;
        Strings rows;
        Strings entries;
    } cases[] = {
        {"1a/2b/S1,3c/4d",
         {"0x001a       0x002b       S1", "0x003c       0x004d       "},
         {"1a/2b/S1", "3c/4d"}},
        {"", {}, {}},
        {"zz/2b,1a,1a/,/2b", {}, {}},
        {"0781/5567/SN-1,046D/C31C", {"0x0781       0x5567       SN-1", "0x046d       0xc31c       "},
         {"0781/5567/SN-1", "046D/C31C"}},
        // Texts from a server are rows, never formats.
        {"1/2/%s%n%x", {"0x0001       0x0002       %s%n%x"}, {"1/2/%s%n%x"}},
        {"1/2/a/b", {"0x0001       0x0002       a"}, {"1/2/a/b"}},
        {"-1/2,0x1/2,1 /2", {}, {}},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that every case starts with empty lists.
        Strings rows, entries;
        for (const IgnoreRow& r : readIgnoreList(c.text)) {
            rows.push_back(std::string(r.text.utf8_str()));
            entries.push_back(std::string(r.entry.utf8_str()));
        }
        EXPECT_EQ(rows, c.rows) << c.text;
        EXPECT_EQ(entries, c.entries) << c.text;
    }
}

TEST(HotKeysText, StoredTextReadBackAndWritten) {
    using Entry = HotKeysController::HotKeyEntry;
    // Five fields make one entry: U or S, server serial, address, modifiers and key code. Ten
    // fields therefore give two entries, and writing them must reproduce the same text.
    auto entries = HotKeysController::readHotKeys("U,SER1,12,2,49,S,SER1,12,1,50");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].use);
    EXPECT_EQ(entries[0].serverSerial, "SER1");
    EXPECT_EQ(entries[0].address, 12u);
    EXPECT_EQ(entries[0].modifiers, 2);
    EXPECT_EQ(entries[0].keyCode, 49);
    EXPECT_FALSE(entries[1].use);
    EXPECT_EQ(entries[1].modifiers, 1);
    EXPECT_EQ(entries[1].keyCode, 50);
    EXPECT_EQ(HotKeysController::writeHotKeys(entries), "U,SER1,12,2,49,S,SER1,12,1,50");

    EXPECT_TRUE(HotKeysController::readHotKeys("").empty());
    EXPECT_EQ(HotKeysController::writeHotKeys({}), "");

    // A lower-case u is a stop entry and is written back as "S"; numbers
    // are read from their leading digits.
    entries = HotKeysController::readHotKeys("u,A,7x,-3,49z");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].use);
    EXPECT_EQ(entries[0].address, 7u);
    EXPECT_EQ(entries[0].modifiers, -3);
    EXPECT_EQ(entries[0].keyCode, 49);
    EXPECT_EQ(HotKeysController::writeHotKeys(entries), "S,A,7,-3,49");

    // A field count that is not a multiple of five: the last entry has
    // empty fields, address 0.
    entries = HotKeysController::readHotKeys("U,A,7,2,49,U");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[1].use);
    EXPECT_EQ(entries[1].serverSerial, "");
    EXPECT_EQ(entries[1].address, 0u);
    EXPECT_EQ(entries[1].modifiers, 0);
    EXPECT_EQ(entries[1].keyCode, 0);
    // An empty number and one without leading digits both read as 0.
    entries = HotKeysController::readHotKeys("S,A,,x");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].address, 0u);
    EXPECT_EQ(entries[0].modifiers, 0);
    // Empty fields between commas are kept in place.
    entries = HotKeysController::readHotKeys("U,,3,2,50");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].serverSerial, "");
    EXPECT_EQ(entries[0].address, 3u);
    // 4294967295 is the largest 32-bit unsigned value; the address must not be written as a
    // negative number.
    EXPECT_EQ(HotKeysController::writeHotKeys({Entry(true, "", 3, 2, 50), Entry(false, "B", 4294967295u, 8, 57)}),
              "U,,3,2,50,S,B,4294967295,8,57");
}

TEST(HotKeysText, KeyTexts) {
    // The modifiers are bits: 1 is ALT, 2 is CTRL, 4 is SHIFT and 8 is WIN. So 6 reads as
    // SHIFT+CTRL, and the names come in the fixed order SHIFT, CTRL, ALT, WIN whatever the bit
    // values. The key code is the character code of the digit, 48 for "0" up to 57 for "9".
    const struct {
        int32_t modifiers;
        int32_t keyCode;
        const char* text;
    } cases[] = {
        {2, 49, "CTRL+1"},
        {1, 48, "ALT+0"},
        {6, 53, "SHIFT+CTRL+5"},
        {15, 57, "SHIFT+CTRL+ALT+WIN+9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HotKeysController::keyText(HotKeysController::HotKeyEntry(true, "s", 1, c.modifiers, c.keyCode)),
                  c.text);
        // The same text is read back into both numbers, so the names written and the names
        // recognised must stay the same.
        EXPECT_EQ(HotKeysController::modifiersFromText(c.text), c.modifiers) << c.text;
        EXPECT_EQ(HotKeysController::keyCodeFromText(c.text), c.keyCode) << c.text;
    }
    EXPECT_EQ(HotKeysController::modifiersToText(0), "");
    // Modifier names are matched in upper case only; other spellings add no bit.
    EXPECT_EQ(HotKeysController::modifiersFromText("ctrl+1"), 0);
    // A key without modifiers needs no plus sign: "7" alone gives 55.
    EXPECT_EQ(HotKeysController::keyCodeFromText("7"), 55);
}
