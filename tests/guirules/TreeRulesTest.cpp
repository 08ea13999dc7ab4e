// The look of the tree's rows, decided from snapshots without a screen.
#include "foundation/Translation.h"
#include "gui/TreeRules.h"

#include <gtest/gtest.h>

using namespace treerules;

namespace {

class TreeRulesTest : public ::testing::Test {
protected:
    // The labels are compared with English texts, so the language is set before each test and does
    // not depend on what ran earlier.
    void SetUp() override { setLanguage("EN-US"); }
};

ConnectionEvent connection(int state, const wxString& name, const wxString& serial, bool secure, bool error) {
    ConnectionEvent c;
    c.state = state;
    c.serverName = name;
    c.serverSerial = serial;
    c.secure = secure;
    c.error = error;
    return c;
}

// All sixteen bytes get the same value, so two identifiers are equal exactly when their arguments
// are.
std::array<uint8_t, 16> uuid(uint8_t b) {
    std::array<uint8_t, 16> u{};
    u.fill(b);
    return u;
}

// State 1 leaves the in-use bit clear, and the bound identifier keeps its default. Tests that need
// a holder set both themselves.
DeviceEvent freeDevice(const wxString& product) {
    DeviceEvent d;
    d.product = product;
    d.state = 1;
    d.connectionUUID = uuid(1);
    return d;
}

// The device's own connection is uuid(1) and its holder is uuid(9). The two must differ, or the
// rules would take the device as used by this client. State 3 adds the in-use bit to the 1 of a
// free device.
DeviceEvent usedElsewhere(const wxString& clientId, const wxString& host) {
    DeviceEvent d = freeDevice("Stick");
    d.state = 3;
    d.boundConnectionUUID = uuid(9);
    d.clientId = clientId;
    d.boundClientHostname = host;
    return d;
}

} // namespace

TEST_F(TreeRulesTest, ConnectionRowsByStateSecurityAndError) {
    struct Case {
        const char* what;
        ConnectionEvent snapshot;
        const char* label;
        int image;
        bool removeRow;
        bool removeDevices;
    };
    // The rows also fix which rule wins. Connecting beats connected, as state 5 shows, and an
    // error beats a secure connection. An error keeps the row but drops its devices, whereas a
    // closed or empty state drops both.
    const Case cases[] = {
        {"connecting", connection(4, "Lab", "S1", false, false), "Connecting to USB hub...", IMAGE_SERVER_CONNECTING,
         false, false},
        {"connecting and connected", connection(5, "Lab", "S1", true, false), "Connecting to USB hub...",
         IMAGE_SERVER_CONNECTING, false, false},
        {"connected", connection(1, "Lab", "S1", false, false), "Lab", IMAGE_SERVER_CONNECTED, false, false},
        {"connected over TLS", connection(3, "Lab", "S1", true, false), "Lab", IMAGE_SERVER_SECURE, false, false},
        {"empty name shows the serial", connection(1, "", "S1", false, false), "S1", IMAGE_SERVER_CONNECTED, false,
         false},
        {"error keeps a red row without devices", connection(1, "Lab", "S1", true, true), "Lab", IMAGE_SERVER_DOWN,
         false, true},
        {"closed", connection(8, "Lab", "S1", false, false), "Lab", IMAGE_SERVER_DOWN, true, true},
        {"no state bits", connection(0, "Lab", "S1", false, false), "Lab", IMAGE_SERVER_DOWN, true, true},
        {"format characters stay text", connection(1, "100%s %n", "", false, false), "100%s %n",
         IMAGE_SERVER_CONNECTED, false, false},
    };
    // The trace names the row, since several rows share the same label and differ only in their
    // flags.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ConnectionRow row = connectionRow(c.snapshot);
        EXPECT_EQ(row.label, wxString::FromUTF8(c.label));
        EXPECT_EQ(row.image, c.image);
        EXPECT_EQ(row.removeRow, c.removeRow);
        EXPECT_EQ(row.removeDevices, c.removeDevices);
    }
}

TEST_F(TreeRulesTest, RootLabelKeepsATrailingBlank) {
    // The blank belongs to the fixed part of the label, so it stays when the status text is empty.
    EXPECT_EQ(rootLabel(""), "USB Hubs ");
    EXPECT_EQ(rootLabel("(searching)"), "USB Hubs (searching)");
}

// The text is cut at the first blank followed by an opening bracket, so "alice (A) (B)" gives
// "alice". It stays whole when nothing would remain before the cut, as in " (Alice Smith)", or
// when no blank precedes the bracket.
TEST_F(TreeRulesTest, UserTextIsTheLoginBeforeTheFullName) {
    const struct {
        const char* clientId;
        const char* shown;
    } cases[] = {
        {"", ""},
        {"alice", "alice"},
        {"alice (Alice Smith)", "alice"},
        {"alice (A) (B)", "alice"},
        {" (Alice Smith)", " (Alice Smith)"},
        {"alice(Alice)", "alice(Alice)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deviceUserText(c.clientId), c.shown) << c.clientId;
}

TEST_F(TreeRulesTest, DeviceStatusAndBoldByWhoUsesIt) {
    struct Case {
        const char* what;
        DeviceEvent device;
        const char* label;
        bool bold;
        bool boundHere;
    };
    // Use by this client takes two things: the in-use bit in the state, and a bound identifier
    // equal to the device's own connection identifier.
    DeviceEvent mine = freeDevice("Stick");
    mine.state = 3;
    mine.boundConnectionUUID = mine.connectionUUID;
    DeviceEvent hidden = usedElsewhere("bob", "bob-pc");
    hidden.hideClientInfo = true;
    DeviceEvent byIp4 = usedElsewhere("bob (Bob B)", "");
    byIp4.boundConnectionIp = {192, 0, 2, 7};
    // The IPv4 address is left unset here, so the label falls through to IPv6, written in its
    // short form with the run of zeros as "::".
    DeviceEvent byIp6 = usedElsewhere("bob", "");
    byIp6.boundConnectionIp6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};
    DeviceEvent nicknamed = freeDevice("Stick");
    nicknamed.nickname = "Backup";
    // Nickname, user and host all contain percent signs and must appear literally. Passing any of
    // them as a format string would change the label or read arguments that do not exist.
    DeviceEvent formatted = usedElsewhere("%s%n", "%d");
    formatted.nickname = "50%s";
    // Hiding the holder matters only for other clients: the user's own device still says "In use
    // by you".
    DeviceEvent mineHiddenInfo = mine;
    mineHiddenInfo.hideClientInfo = true;
    // The identifiers match but the state stays 1, so the device must count as free. This
    // separates the bit check from the identifier check.
    DeviceEvent presentOnlyButBoundUuid = freeDevice("Stick");
    presentOnlyButBoundUuid.boundConnectionUUID = presentOnlyButBoundUuid.connectionUUID;
    const Case cases[] = {
        {"free: trailing blank", freeDevice("Stick"), "Stick ", false, false},
        {"nickname replaces the product", nicknamed, "Backup ", false, false},
        {"in use by you", mine, "Stick (In use by you)", true, true},
        {"in use by you, holder hidden", mineHiddenInfo, "Stick (In use by you)", true, true},
        {"holder hidden", hidden, "Stick (In use elsewhere)", false, false},
        {"user and host", usedElsewhere("alice (Alice Smith)", "alice-pc"), "Stick (In use by alice at alice-pc)",
         false, false},
        {"IPv4 without host name", byIp4, "Stick (In use by bob at 192.0.2.7)", false, false},
        {"IPv6 when IPv4 is zero", byIp6, "Stick (In use by bob at 2001:db8::42)", false, false},
        {"server texts never a format", formatted, "50%s (In use by %s%n at %d)", false, false},
        {"in-use bit clear", presentOnlyButBoundUuid, "Stick ", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DeviceRow row = deviceRow(c.device);
        EXPECT_EQ(row.label, c.label);
        EXPECT_EQ(row.bold, c.bold);
        // This is checked apart from the bold flag, although the two agree in each row of the
        // table.
        EXPECT_EQ(row.boundHere, c.boundHere);
    }
}

TEST_F(TreeRulesTest, SerialPortLabelIgnoresTheState) {
    DeviceEvent mine = freeDevice("Modem");
    mine.state = 3;
    mine.boundConnectionUUID = mine.connectionUUID;
    EXPECT_EQ(comPortRowLabel("ttyUSB0", mine), "(ttyUSB0) Modem (In use by you)");
    DeviceEvent free = freeDevice("Modem"); // state bits are not looked at
    // deviceRow shows a device in this condition as free, but the port label goes by the
    // identifiers alone and reports it as in use by you.
    free.boundConnectionUUID = free.connectionUUID;
    EXPECT_EQ(comPortRowLabel("ttyUSB1", free), "(ttyUSB1) Modem (In use by you)");
    EXPECT_EQ(comPortRowLabel("ttyUSB2", usedElsewhere("carol", "c-pc")), "(ttyUSB2) Stick (In use by carol at c-pc)");
    // Without a port name there is no prefix at all, not an empty pair of brackets. Otherwise the
    // prefix brings its own trailing blank, so the label can follow directly.
    EXPECT_EQ(comPortPrefix(""), "");
    EXPECT_EQ(comPortPrefix("ttyACM0"), "(ttyACM0) ");
}

// The product name is tested first, ignoring case, so an iPad with two configurations is still a
// phone, and "Bluetooth iPhone" is a phone too. Next, anything but exactly one configuration gives
// the general image, even for class 8. Only then does the interface class decide, and class 3 also
// needs the protocol: 2 for a mouse, 1 for a keyboard, otherwise the general image.
TEST_F(TreeRulesTest, DeviceImageFirstMatchWins) {
    struct Case {
        const char* product;
        int configurations;
        int interfaceClass;
        int protocol;
        int image;
    };
    const Case cases[] = {
        {"Apple iPad", 1, 8, 0, IMAGE_PHONE},
        {"my IPAD mini", 2, 14, 0, IMAGE_PHONE},
        {"ipod", 1, 1, 0, IMAGE_PHONE},
        {"iPhone", 1, 6, 0, IMAGE_PHONE},
        {"Bluetooth Dongle", 1, 224, 0, IMAGE_BLUETOOTH},
        {"Bluetooth iPhone", 1, 224, 0, IMAGE_PHONE},
        {"Two configs", 2, 8, 0, IMAGE_DEVICE},
        {"No configs", 0, 8, 0, IMAGE_DEVICE},
        {"Speaker", 1, 1, 0, IMAGE_AUDIO},
        {"Modem", 1, 2, 0, IMAGE_COMMUNICATIONS},
        {"Mouse", 1, 3, 2, IMAGE_MOUSE},
        {"Keyboard", 1, 3, 1, IMAGE_KEYBOARD},
        {"Gamepad", 1, 3, 0, IMAGE_DEVICE},
        {"Printer", 1, 7, 0, IMAGE_PRINTER},
        {"Stick", 1, 8, 0, IMAGE_MASS_STORAGE},
        {"Card reader", 1, 11, 0, IMAGE_SMARTCARD},
        {"Camera", 1, 14, 0, IMAGE_WEBCAM},
        {"Vendor", 1, 255, 0, IMAGE_DEVICE},
    };
    for (const Case& c : cases) {
        DeviceEvent d = freeDevice(c.product);
        // The table uses plain int for readability and the fields are single bytes, so values in
        // new rows must stay within 0 to 255.
        d.numConfigurations = uint8_t(c.configurations);
        d.firstInterfaceClass = uint8_t(c.interfaceClass);
        d.firstInterfaceProtocol = uint8_t(c.protocol);
        EXPECT_EQ(chooseDeviceImage(d), c.image) << c.product;
    }
}

TEST_F(TreeRulesTest, EveryImageHasAnEmbeddedResource) {
    EXPECT_STREQ(treeImageResource(IMAGE_SERVER_DOWN), "bullet_red.png");
    EXPECT_STREQ(treeImageResource(IMAGE_ROOT), "monitor_link.png");
    EXPECT_STREQ(treeImageResource(IMAGE_SMARTCARD), "smartcard.png");
    // IMAGE_COUNT is not an image. The result must be an empty string and not a null pointer,
    // since EXPECT_STREQ treats the two as different.
    EXPECT_STREQ(treeImageResource(IMAGE_COUNT), "");
}
