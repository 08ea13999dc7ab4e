// The texts and decisions of the device properties dialog.
#include "foundation/Translation.h"
#include "gui/DevicePropertiesRules.h"

#include <gtest/gtest.h>

using namespace devicepropertiesrules;

namespace {

// Checks the devicepropertiesrules functions that turn a DeviceEvent into dialog texts and a typed
// nickname into a request. The fixture fixes the language, and the helpers device() and
// elsewhere() build the events, which single cases then alter in one or two fields. The expected
// values repeat the constants set in those helpers, so a change there must be carried into the
// tables.
class DevicePropertiesRulesTest : public ::testing::Test {
protected:
    // Runs before each test of the fixture. The expected texts are the English ones, so a language
    // left by another test must not leak in.
    void SetUp() override { setLanguage("EN-US"); }
};

// Fills all 16 bytes with one value, so uuid(1) and uuid(9) differ in every byte and equal calls
// give equal ids.
std::array<uint8_t, 16> uuid(uint8_t b) {
    std::array<uint8_t, 16> u{};
    u.fill(b);
    return u;
}

// State 1 gives the "No one is using" text and state 3 an in-use text. The nickname is not set
// here, so tests that need one add it. The address, connection id, vendor, product and serial come
// back in the payload checks of RenameAnswers.
DeviceEvent device(uint8_t state) {
    DeviceEvent d;
    d.state = state;
    d.product = "Flash Disk";
    d.address = 0x20001;
    d.connectionId = 4;
    d.idVendor = 0x0781;
    d.idProduct = 0xab;
    d.deviceSerial = "SN-7";
    d.connectionUUID = uuid(1);
    return d;
}

// State 3 with a holder id of nines against the device's own id of ones, which makes the holder
// another client. An empty clientId or host stands for an unknown one, and its line is then left
// out of the text.
DeviceEvent elsewhere(const wxString& clientId, const wxString& host) {
    DeviceEvent d = device(3);
    d.boundConnectionUUID = uuid(9);
    d.clientId = clientId;
    d.boundClientHostname = host;
    d.boundConnectionIp = {192, 168, 7, 20};
    return d;
}

TEST_F(DevicePropertiesRulesTest, InUseTextByStateAndHolder) {
    DeviceEvent here = device(3);
    here.boundConnectionUUID = here.connectionUUID;
    DeviceEvent almost = here;
    // uuid(1) ends in 1, and the XOR turns that byte into 0. The comparison must therefore cover
    // the id up to its last byte.
    almost.boundConnectionUUID[15] ^= 1;  // one byte differs: elsewhere
    almost.boundConnectionIp = {10, 0, 0, 1};
    DeviceEvent hidden = elsewhere("ann", "bench");
    hidden.hideClientInfo = true;
    DeviceEvent v6 = elsewhere("", "");
    // With the IPv4 bytes cleared, the IPv6 address is shown instead, its run of zero bytes
    // shortened to "::".
    v6.boundConnectionIp = {};
    v6.boundConnectionIp6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};
    // The state is decisive: a matching holder id does not make a free device count as used here.
    DeviceEvent freeButBound = device(1);
    freeButBound.boundConnectionUUID = freeButBound.connectionUUID;
    const struct {
        const char* name;
        DeviceEvent device;
        const char* text;
    } cases[] = {
        {"used here", here, "You are using this device"},
        {"free", device(1), "No one is using this device"},
        {"free with this client's uuid", freeButBound, "No one is using this device"},
        {"hidden holder", hidden, "In use elsewhere"},
        {"user, host, ip", elsewhere("ann", "bench"),
         "This device is being used by:\n\nUSER: ann\nHOST: bench\nIP: 192.168.7.20\n"},
        {"host unknown", elsewhere("ann", ""), "This device is being used by:\n\nUSER: ann\nIP: 192.168.7.20\n"},
        {"user unknown", elsewhere("", "bench"), "This device is being used by:\n\nHOST: bench\nIP: 192.168.7.20\n"},
        {"one uuid byte differs", almost, "This device is being used by:\n\nIP: 10.0.0.1\n"},
        {"ipv6 holder", v6, "This device is being used by:\n\nIP: 2001:db8::42\n"},
        {"format characters", elsewhere("%s%n", "h%d"),
         "This device is being used by:\n\nUSER: %s%n\nHOST: h%d\nIP: 192.168.7.20\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(inUseText(c.device), wxString::FromUTF8(c.text));
    }
}

TEST_F(DevicePropertiesRulesTest, ServersAfter437AreAskedForTheTimeInUse) {
    // The threshold is 4.3.8, compared from the major number down. 4.4.0 asks although its
    // revision is 0, and 4.2.9 does not although 9 is above 7.
    const struct {
        uint8_t major, minor, revision;
        bool asks;
    } cases[] = {{4, 3, 7, false}, {4, 3, 8, true}, {4, 4, 0, true}, {5, 0, 0, true},
                 {4, 2, 9, false}, {3, 9, 9, false}, {0, 0, 0, false}, {4, 3, 0, false}};
    for (const auto& c : cases) {
        // The casts make the stream print numbers; a uint8_t would be written as a character.
        SCOPED_TRACE(::testing::Message() << int(c.major) << "." << int(c.minor) << "." << int(c.revision));
        EXPECT_EQ(asksTimeInUse(c.major, c.minor, c.revision), c.asks);
    }
}

TEST_F(DevicePropertiesRulesTest, ElapsedTimeKeepsHoursAboveADay) {
    EXPECT_EQ(elapsedText(0), "00:00:00");
    EXPECT_EQ(elapsedText(5), "00:00:05");
    EXPECT_EQ(elapsedText(3600 + 2 * 60 + 3), "01:02:03");
    // Hours are not wrapped into days: 93785 seconds are 26 hours, 3 minutes and 5 seconds.
    EXPECT_EQ(elapsedText(26 * 3600 + 3 * 60 + 5), "26:03:05");
    // A count that needs the high word: 2^32 seconds.
    EXPECT_EQ(elapsedText(uint64_t(1) << 32), "1193046:28:16");
    const wxDateTime since(1, wxDateTime::Mar, 2024, 9, 15, 2);
    // The start and the elapsed seconds are separate arguments, so the expected line does not
    // depend on the clock.
    EXPECT_EQ(timeInUseLine(since, 26 * 3600 + 3 * 60 + 5), "Since 2024-03-01 09:15:02 (26:03:05 ago)");
}

TEST_F(DevicePropertiesRulesTest, TheTimerReplacesWhatFollowsTheLastLineEnd) {
    EXPECT_EQ(replaceLastLine("You are using this device\nSince x (00:00:01 ago)", "Since x (00:00:02 ago)"),
              "You are using this device\nSince x (00:00:02 ago)");
    // Without a line end the whole text counts as the last line: it is dropped, and the result
    // still begins with a line end. To keep the usage text, it must already be followed by one, as
    // in the case above.
    EXPECT_EQ(replaceLastLine("You are using this device", "Since y"), "\nSince y");
    EXPECT_EQ(replaceLastLine("a\nb\n", "c"), "a\nb\nc");
}

TEST_F(DevicePropertiesRulesTest, NameAndIds) {
    DeviceEvent d = device(1);
    EXPECT_EQ(displayName(d), "Flash Disk");
    d.nickname = "Stick";
    EXPECT_EQ(displayName(d), "Stick");
    EXPECT_EQ(idText(0x0781), "0x0781");
    // Ids are padded to four digits in upper case, while the ignore list rows show lower case.
    EXPECT_EQ(idText(0xab), "0x00AB");
    EXPECT_EQ(idText(0xFFFF), "0xFFFF");
}

TEST_F(DevicePropertiesRulesTest, RenameAnswers) {
    DeviceEvent named = device(1);
    named.nickname = "Stick";
    // The value is compared with the current nickname, so an empty answer does nothing on an
    // unnamed device but is sent as a removal when there was a nickname. By address, the ids go
    // out as 0xFFFF with an empty serial; otherwise the device's own ids and serial are used.
    const struct {
        const char* name;
        DeviceEvent device;
        const char* value;
        bool byAddress;
        NicknameRequest::Kind kind;
        uint16_t idVendor, idProduct;
        const char* serial;
    } cases[] = {
        {"same nickname (or Cancel)", named, "Stick", true, NicknameRequest::NOTHING, 0, 0, ""},
        {"no nickname, empty answer", device(1), "", true, NicknameRequest::NOTHING, 0, 0, ""},
        {"comma", named, "a,b", true, NicknameRequest::COMMA_REFUSED, 0, 0, ""},
        {"comma alone", device(1), ",", false, NicknameRequest::COMMA_REFUSED, 0, 0, ""},
        {"emptied", named, "", true, NicknameRequest::SEND, 0xFFFF, 0xFFFF, ""},
        {"by address", named, "Key", true, NicknameRequest::SEND, 0xFFFF, 0xFFFF, ""},
        {"by ids and serial", named, "Key", false, NicknameRequest::SEND, 0x0781, 0xab, "SN-7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const NicknameRequest r = nicknameRequest(c.device, c.value, c.byAddress);
        EXPECT_EQ(r.kind, c.kind);
        // The id and serial columns are only fillers in rows that send nothing, so the payload is
        // not compared there.
        if (r.kind != NicknameRequest::SEND)
            continue;
        // The address and connection id are expected in both modes, not just when renaming by
        // address.
        EXPECT_EQ(r.payload.address, 0x20001u);
        EXPECT_EQ(r.payload.connectionId, 4);
        EXPECT_EQ(r.payload.idVendor, c.idVendor);
        EXPECT_EQ(r.payload.idProduct, c.idProduct);
        EXPECT_EQ(r.payload.deviceSerial, c.serial);
        EXPECT_EQ(r.payload.nickname, c.value);
    }
}

} // namespace
