// The core's connection-state records, kept from connection, device and
// serial-port events, and what is built from them: the LIST, DEVICE INFO
// and SERVER INFO texts and the client-state document.
#include "core/ClientStateXml.h"
#include "core/LocalApplication.h"
#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/ConfigKey.h"
#include "harness/EventPump.h"
#include "harness/TempTree.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <tinyxml2.h>

#include <cstdlib>
#include <string>

namespace {

// The core without a connection manager, with fixed peer texts.
class StateCore : public LocalApplication {
public:
    StateCore() : LocalApplication(wxAppConsole::GetInstance()) {}
    wxString getConnectionIpAsString(uint16_t connectionId) override {
        return wxString::Format("192.0.2.%u", 9u + connectionId);
    }
    // Shows up in SERVER INFO when the connection is marked secure; the text expected for the
    // plain connection has no such part.
    wxString getSslPeerInfoString(uint16_t) override { return "CN=hub"; }
};

// A complete connection snapshot; tests vary the id and state and then overwrite single fields. In
// the texts checked below, state 3 reads "Logged in" and state 1 "Connected".
ConnectionEvent hubConnection(uint16_t id, int32_t state) {
    ConnectionEvent c;
    c.connectionId = id;
    c.state = state;
    c.serverName = "Hub One";
    c.hostname = "hub1";
    c.host = "192.0.2.10";
    c.port = 17602;
    c.serverSerial = "SER123";
    c.interfaceName = "eth0";
    c.serverMajor = 5;
    c.serverMinor = 4;
    c.serverRevision = 1;
    // A time of -1 is written as the bare text "T", which keeps the expected document independent
    // of clock and time zone.
    c.connectedTime = -1;
    return c;
}

// Present and in use by another client, who does not hide itself.
DeviceEvent scanner(uint16_t connectionId) {
    DeviceEvent d;
    d.vendor = "Acme";
    d.product = "Scanner";
    // The document writes these ids in decimal, 0x04b8 as 1208 and 0x0142 as 322, while DEVICE
    // INFO keeps four hex digits.
    d.idVendor = 0x04b8;
    d.idProduct = 0x0142;
    d.address = 114;
    d.connectionId = connectionId;
    d.state = 3;
    d.serverSerial = "SER123";
    d.serverName = "Hub One";
    d.serverInterfaceName = "eth0";
    d.deviceSerial = "SN1";
    // Sixteen distinct bytes, 1 to 16, so a swapped or dropped byte would change the base64 text
    // expected in the document.
    for (int i = 0; i < 16; ++i)
        d.connectionUUID[i] = uint8_t(i + 1);
    // Differs from connectionUUID, so the device counts as held by another client and the list
    // names that client instead of "you".
    d.boundConnectionUUID[15] = 9;
    d.boundConnectionIp = {192, 0, 2, 20};
    d.boundClientHostname = "alicepc";
    d.clientId = "alice (Alice)";
    d.numConfigurations = 1;
    d.numInterfacesInFirstConfiguration = 2;
    d.firstInterfaceClass = 7;
    d.firstInterfaceSubClass = 1;
    d.firstInterfaceProtocol = 2;
    return d;
}

// Present and free, with a nickname.
DeviceEvent dongle(uint16_t connectionId) {
    DeviceEvent d;
    d.vendor = "Acme";
    d.product = "Dongle";
    // Vendor 0x1234 is 4660 and product 0x5678 is 22136; the auto-use keys below put the product
    // before the vendor, as in "22136.4660".
    d.idVendor = 0x1234;
    d.idProduct = 0x5678;
    d.address = 115;
    d.connectionId = connectionId;
    d.state = 1;
    d.serverSerial = "SER123";
    d.serverName = "Hub One";
    d.serverInterfaceName = "eth0";
    // Takes the place of the product name in the LIST line, which therefore reads "Key" and not
    // "Dongle".
    d.nickname = "Key";
    return d;
}

class ClientState : public ::testing::Test {
protected:
    void SetUp() override {
        dir = tree.root();
        core.openConfigFile(wxString::FromUTF8((dir + "/kdclient.ini").c_str()));
        core.qualifyByName = true;
    }
    void TearDown() override {
        // Runs after each test, including those that never bound the handlers and call the apply
        // methods directly.
        core.unbindStateEvents();
        // Members are destroyed in reverse order, so tree goes before core; the configuration is
        // detached here, while both still exist.
        core.setConfig(nullptr);
    }

    // Calls the apply methods directly, so no event loop has to run. The connection must come
    // first, because a device whose connection has no record is dropped.
    void addHub() {
        core.applyConnectionState(hubConnection(1, 3));
        core.applyDeviceState(scanner(1));
        core.applyDeviceState(dongle(1));
    }

    StateCore core;
    testutil::TempTree tree;
    std::string dir;
};

// Goes through the event bus: the posts are handled while pumpFor runs the loop, so expectations
// are placed after a pump. One connection, id 3, is taken from connecting to closed.
TEST_F(ClientState, RecordsFollowConnectionAndDeviceEvents) {
    core.bindStateEvents();
    // Connecting creates the record, logged in replaces its snapshot.
    ConnectionEvent c = hubConnection(3, 4);
    AppEventBus::post(APP_EVENT_CONNECTION_STATE, c);
    c.state = 3;
    c.serverName = "Renamed";
    AppEventBus::post(APP_EVENT_CONNECTION_STATE, c);
    AppEventBus::post(APP_EVENT_DEVICE_STATE, scanner(3));
    AppEventBus::post(APP_EVENT_DEVICE_STATE, dongle(3));
    // Same address and connection as the first scanner event, so it must update that entry in
    // place; the device count of 2 below shows that nothing was appended.
    DeviceEvent changed = scanner(3);
    changed.nickname = "Front desk";
    AppEventBus::post(APP_EVENT_DEVICE_STATE, changed);
    AppEventBus::post(APP_EVENT_DEVICE_COM_PORT_NAME, AddressConnIdStringPayload(115, 3, "/dev/ttyUSB0"));
    // A device of a connection without a record is not kept.
    AppEventBus::post(APP_EVENT_DEVICE_STATE, dongle(4));
    testutil::pumpFor(100);
    {
        // One record means that the dongle of connection 4 did not create one. The assertion also
        // guards the at(3) lookup that follows.
        ASSERT_EQ(core.clientRecords().all().size(), 1u);
        // The reference is confined to this block because a later pump may remove the record it
        // points to.
        ConnectionState& record = *core.clientRecords().all().at(3);
        EXPECT_EQ(record.connectionEvent->serverName, "Renamed");
        EXPECT_EQ(record.connectionEvent->state, 3);
        ASSERT_EQ(record.devices.size(), 2u);
        EXPECT_EQ(record.devices[0].address, 114u); // first arrival order kept
        EXPECT_EQ(record.devices[0].nickname, "Front desk");
        EXPECT_EQ(record.comPortNames.at(115), "/dev/ttyUSB0");
    }
    // State 0 removes the device with its serial-port name.
    DeviceEvent gone = dongle(3);
    gone.state = 0;
    AppEventBus::post(APP_EVENT_DEVICE_STATE, gone);
    testutil::pumpFor(50);
    {
        ConnectionState& record = *core.clientRecords().all().at(3);
        ASSERT_EQ(record.devices.size(), 1u);
        EXPECT_TRUE(record.comPortNames.empty());
    }
    // Closed: the record goes, and so do the connection's pending entries.
    {
        // Sets up entries tied to connection 3 in three places: deferred uses, taken-away devices
        // and pending passwords. The deferred use for connection 5 is the counterexample that has
        // to survive the close of 3.
        core.autoUseRules().useDeferred(QualifiedAddressPayload(114, 3));
        core.autoUseRules().useDeferred(QualifiedAddressPayload(114, 5));
        core.autoUseRules().deviceTakenAway(114, 3);
        core.savedPasswords().setPending(AddressConnIdStringPayload(114, 3, "pw"));
    }
    // c still carries id 3, so state 8 closes the connection that the record belongs to.
    c.state = 8;
    AppEventBus::post(APP_EVENT_CONNECTION_STATE, c);
    // A first event that reports the connection gone creates nothing.
    AppEventBus::post(APP_EVENT_CONNECTION_STATE, hubConnection(6, 8));
    testutil::pumpFor(50);
    EXPECT_TRUE(core.clientRecords().all().empty());
    // Exactly the entry of connection 5 is left, so closing clears by connection and does not
    // empty the whole list.
    ASSERT_EQ(core.autoUseRules().deferredUses().size(), 1u);
    EXPECT_EQ(core.autoUseRules().deferredUses()[0].connectionId, 5);
    EXPECT_TRUE(core.autoUseRules().takenAwayDevices().empty());
    EXPECT_TRUE(core.savedPasswords().pending().empty());
}

TEST_F(ClientState, InitialStateCreatesARecord) {
    // The counterpart of state 8 above: a first event with state -2 does create a record, even
    // though its value is negative too.
    core.applyConnectionState(hubConnection(2, -2));
    EXPECT_EQ(core.clientRecords().all().count(2), 1u);
}

TEST_F(ClientState, StatusTextsOfAHubWithTwoDevices) {
    addHub();
    // Turns on the rule for port 115 alone, so the dongle's line gets the "*" and the scanner's
    // line does not.
    core.configWriteString("/AutoShare/Hub One.115", "1");
    EXPECT_EQ(core.getDeviceListText().utf8_string(), "Hub One (hub1:17602) \n"
                                        "   --> Scanner (hub1.114) (In-use by:alice (Alice) at 192.0.2.20)\n"
                                        "  *--> Key (hub1.115) \n");
    // Lines for empty fields are left out: the scanner has a serial but no nickname, and the
    // dongle below has a nickname but no serial.
    EXPECT_EQ(core.getDeviceInfoText(114, 1).utf8_string(), "ADDRESS: hub1.114\n"
                                              "VENDOR: Acme\n"
                                              "VENDOR ID: 0x04b8\n"
                                              "PRODUCT: Scanner\n"
                                              "PRODUCT ID: 0x0142\n"
                                              "SERIAL: SN1\n"
                                              "IN USE BY: alice (Alice) AT 192.0.2.20 (alicepc)\n");
    EXPECT_EQ(core.getDeviceInfoText(115, 1).utf8_string(), "ADDRESS: hub1.115\n"
                                              "VENDOR: Acme\n"
                                              "VENDOR ID: 0x1234\n"
                                              "PRODUCT: Dongle\n"
                                              "PRODUCT ID: 0x5678\n"
                                              "NICKNAME: Key\n"
                                              "IN USE BY: NO ONE\n");
    // Not connected yet (connected time 0): no duration, no serial.
    ConnectionEvent c = hubConnection(1, 3);
    // The serial line comes out blank although the event still holds SER123; compare the next
    // test, where a nonzero time brings the serial back.
    c.connectedTime = 0;
    core.applyConnectionState(c);
    EXPECT_EQ(core.getServerInfoText("Hub One").utf8_string(), "NAME: Hub One\n"
                                                 "VERSION: 5.4.1\n"
                                                 "STATE: Logged in\n"
                                                 "ADDRESS: 192.0.2.10 (192.0.2.10)\n"
                                                 "PORT: 17602\n"
                                                 "CONNECTED FOR: \n"
                                                 "CONNECTION ID: 1\n"
                                                 "INTERFACE: eth0\n"
                                                 "SERIAL NUMBER: \n");
    // Unknown names and devices give empty texts; the name is exact.
    EXPECT_EQ(core.getServerInfoText("hub one"), "");
    // First an unknown address on a known connection, then a known address on the wrong
    // connection: both parts of the pair must match.
    EXPECT_EQ(core.getDeviceInfoText(116, 1), "");
    EXPECT_EQ(core.getDeviceInfoText(114, 2), "");
}

TEST_F(ClientState, InUseVariantsAndAddressForms) {
    ConnectionEvent c = hubConnection(3, 1);
    // The numeric form is the connection id times 2^32 plus the device address: 3 * 4294967296 +
    // 114 = 12884902002, and 12884902003 for address 115.
    c.hostname = ""; // no host name: the numeric address form
    c.secure = true;
    c.error = true;
    // A nonzero time makes the duration appear. Its value depends on when the test runs, so the
    // checks below look at the label and the " sec" ending and not at the number.
    c.connectedTime = 1000;
    core.applyConnectionState(c);
    DeviceEvent ours = scanner(3);
    // Equal UUIDs mean that the device is bound to this very client, which turns the client name
    // into "you".
    ours.boundConnectionUUID = ours.connectionUUID;
    core.applyDeviceState(ours);
    DeviceEvent hidden = dongle(3);
    hidden.state = 3;
    hidden.clientId = "bob";
    // Hides the client id, so the list says "someone" instead of "bob" and gives no address.
    hidden.hideClientInfo = true;
    // Makes the two UUIDs differ. Left alone, both would be all zero and therefore equal, which is
    // the condition that marks a device as ours.
    hidden.boundConnectionUUID[0] = 1;
    hidden.nickname = "";
    core.applyDeviceState(hidden);
    // The general rule is on while the server's own rule is "0": both devices are still marked, so
    // a "0" does not veto another rule. The server line stays unmarked.
    core.configWriteString("/AutoShare/All", "1");
    core.configWriteString("/AutoShare/Hub One", "0");
    EXPECT_EQ(core.getDeviceListText().utf8_string(), "Hub One (192.0.2.10:17602) \n"
                                        "  *--> Scanner (12884902002) (In-use by you)\n"
                                        "  *--> Dongle (12884902003) (In-use by someone)\n");
    EXPECT_TRUE(core.getDeviceInfoText(114, 3).EndsWith("IN USE BY: YOU\n"));
    EXPECT_TRUE(core.getDeviceInfoText(115, 3).EndsWith("IN USE BY: SOMEONE\n"));
    const wxString info = core.getServerInfoText("Hub One");
    EXPECT_NE(info.find("STATE: Connected (error)\n"), wxString::npos) << info;
    // Three sources in one line: the event's host, the peer text because the connection is secure,
    // and 9 + 3 = 12 from the overridden IP lookup.
    EXPECT_NE(info.find("ADDRESS: 192.0.2.10 (CN=hub) (192.0.2.12)\n"), wxString::npos) << info;
    EXPECT_NE(info.find("CONNECTED FOR: "), wxString::npos);
    EXPECT_NE(info.find(" sec\n"), wxString::npos) << info;
    EXPECT_NE(info.find("SERIAL NUMBER: SER123\n"), wxString::npos) << info;
}

TEST_F(ClientState, DocumentWithEveryAttributeInOrder) {
    // With no records the root is still written, as a single empty element.
    EXPECT_EQ(core.getClientStateXml(), "<state/>\n");
    addHub();
    // Applying id 1 again replaces the connection's snapshot but keeps its devices, since both
    // appear in the expected text. The pin bytes 20 01 0d b8 become "IAENuA==".
    core.applyConnectionState([] {
        ConnectionEvent c = hubConnection(1, 3);
        c.ondrelPin = {0x20, 1, 0xd, 0xb8};
        return c;
    }());
    // Set for the dongle alone; the scanner's element below has no comPortName attribute at all,
    // whereas other unset texts appear as empty attributes.
    core.clientRecords().setComPortName(115, 1, "/dev/ttyUSB0");
    core.configWriteString("/AutoShare/Hub One.115", "1");
    // Compared as one string, so attribute order, indentation and line ends are all part of the
    // check. Byte arrays appear as base64 and numbers in decimal.
    const std::string expected =
        "<state>\n"
        "    <server>\n"
        "        <connection connectionId=\"1\" secure=\"false\" serverMajor=\"5\" serverMinor=\"4\" "
        "serverRevision=\"1\" remoteAdmin=\"false\" serverName=\"Hub One\" interfaceName=\"eth0\" hostname=\"hub1\" "
        "serverSerial=\"SER123\" state=\"3\" connectedTime=\"T\" host=\"192.0.2.10\" port=\"17602\" error=\"false\" "
        "uuid=\"AAAAAAAAAAAAAAAAAAAAAA==\" transportId=\"AAAAAAAAAAAAAAAAAAAAAA==\" ondrelEnabled=\"false\" "
        "ondrelAvailable=\"false\" ondrelId=\"AAAAAAAAAAAAAAAAAAAAAA==\" ondrelPin=\"IAENuA==\" ondrelAuthorized=\"0\" "
        "ip=\"192.0.2.10\"/>\n"
        "        <device vendor=\"Acme\" product=\"Scanner\" idVendor=\"1208\" idProduct=\"322\" address=\"114\" "
        "connectionId=\"1\" state=\"3\" serverSerial=\"SER123\" serverName=\"Hub One\" serverInterfaceName=\"eth0\" "
        "deviceSerial=\"SN1\" connectionUUID=\"AQIDBAUGBwgJCgsMDQ4PEA==\" boundConnectionUUID=\"AAAAAAAAAAAAAAAAAAAACQ==\" "
        "boundConnectionIp=\"wAACFA==\" boundConnectionIp6=\"AAAAAAAAAAAAAAAAAAAAAA==\" boundClientHostname=\"alicepc\" "
        "nickname=\"\" clientId=\"alice (Alice)\" numConfigurations=\"1\" numInterfacesInFirstConfiguration=\"2\" "
        "firstInterfaceClass=\"7\" firstInterfaceSubClass=\"1\" firstInterfaceProtocol=\"2\" hideClientInfo=\"false\" "
        "autoUse=\"not-set\"/>\n"
        "        <device vendor=\"Acme\" product=\"Dongle\" idVendor=\"4660\" idProduct=\"22136\" address=\"115\" "
        "connectionId=\"1\" state=\"1\" serverSerial=\"SER123\" serverName=\"Hub One\" serverInterfaceName=\"eth0\" "
        "deviceSerial=\"\" connectionUUID=\"AAAAAAAAAAAAAAAAAAAAAA==\" boundConnectionUUID=\"AAAAAAAAAAAAAAAAAAAAAA==\" "
        "boundConnectionIp=\"AAAAAA==\" boundConnectionIp6=\"AAAAAAAAAAAAAAAAAAAAAA==\" boundClientHostname=\"\" "
        "nickname=\"Key\" clientId=\"\" numConfigurations=\"0\" numInterfacesInFirstConfiguration=\"0\" "
        "firstInterfaceClass=\"0\" firstInterfaceSubClass=\"0\" firstInterfaceProtocol=\"0\" hideClientInfo=\"false\" "
        "comPortName=\"/dev/ttyUSB0\" autoUse=\"port\"/>\n"
        "    </server>\n"
        "</state>\n";
    EXPECT_EQ(core.getClientStateXml().utf8_string(), expected);
}

TEST_F(ClientState, AutoUseNamesTheFirstRuleThatIsOn) {
    addHub();
    // Renders and parses the document afresh on each call, so it sees the configuration as it is
    // at that moment. The result is copied into a string because doc, which owns the attribute
    // text, ends with the call.
    auto autoUseOf115 = [this] {
        tinyxml2::XMLDocument doc;
        const std::string text = core.getClientStateXml().utf8_string();
        EXPECT_EQ(doc.Parse(text.c_str()), tinyxml2::XML_SUCCESS);
        const tinyxml2::XMLElement* device =
            doc.FirstChildElement("state")->FirstChildElement("server")->FirstChildElement("device");
        // Skips the scanner, which comes first with address 114. Running out of devices ends the
        // loop with null, reported as "missing" instead of being dereferenced.
        while (device && device->UnsignedAttribute("address") != 115)
            device = device->NextSiblingElement("device");
        return device ? std::string(device->Attribute("autoUse")) : std::string("missing");
    };
    EXPECT_EQ(autoUseOf115(), "not-set");
    // Each rule switched on in turn, from the last in precedence to the
    // first; only the exact text "1" counts.
    const struct {
        // The numbers are decimal: port alone, product.vendor, or product.vendor.port.
        const char* key;
        const char* expected;
    } steps[] = {
        {"/AutoShare/Hub One.115", "port"},
        {"/AutoShare/Hub One.22136.4660", "device"},
        {"/AutoShare/Hub One.22136.4660.115", "devicePort"},
        {"/AutoShare/Hub One", "server"},
        {"/AutoShare/All", "all"},
    };
    // This rule has the highest precedence, so if "yes" counted as on, each step before the last
    // would report "all". The last step overwrites it with "1".
    core.configWriteString("/AutoShare/All", "yes");
    // Rules switched on earlier stay on. Each step therefore shows that its rule outranks those
    // before it, and reordering the table would break the expectations.
    for (const auto& step : steps) {
        core.configWriteString(step.key, "1");
        EXPECT_EQ(autoUseOf115(), step.expected) << step.key;
    }
}

TEST_F(ClientState, ServerTextsWithControlCharactersStayWhole) {
    ConnectionEvent c = hubConnection(1, 3);
    c.serverName = wxString::FromUTF8("Bad\x01Hub\x07 & \"Co\"\ttab");
    core.applyConnectionState(c);
    DeviceEvent d = dongle(1);
    // The literal is split because "d" is a hex digit: written in one piece, the escape would run
    // on and swallow it.
    d.product = wxString::FromUTF8("Pro\x02" "duct\x1f<x>");
    d.nickname = "";
    core.applyDeviceState(d);

    const std::string list = core.getDeviceListText().utf8_string();
    EXPECT_EQ(list.find('\x01'), std::string::npos);
    // The bytes ef bf bd are U+FFFD, one for each control character replaced. The tab, quotes and
    // ampersand come through unescaped in the plain text.
    EXPECT_NE(list.find("Bad\xef\xbf\xbdHub\xef\xbf\xbd & \"Co\"\ttab (hub1:17602) \n"), std::string::npos) << list;
    EXPECT_NE(list.find("Pro\xef\xbf\xbd" "duct\xef\xbf\xbd<x> (hub1.115)"), std::string::npos) << list;

    const std::string xml = core.getClientStateXml().utf8_string();
    // The cast matters where char is signed: a UTF-8 byte such as 0xef would be negative there and
    // fail the comparison with 0x20.
    for (char ch : xml)
        EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 || ch == '\n' || ch == '\t') << int(ch);
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    const tinyxml2::XMLElement* connection =
        doc.FirstChildElement("state")->FirstChildElement("server")->FirstChildElement("connection");
    // The parser has resolved the entities again, so the quotes and the ampersand read back as
    // they were sent.
    EXPECT_STREQ(connection->Attribute("serverName"), "Bad\xef\xbf\xbdHub\xef\xbf\xbd & \"Co\"\ttab");
    // The lookup takes the raw name, control characters included, while the text it returns has
    // them replaced.
    EXPECT_TRUE(core.getServerInfoText(c.serverName).StartsWith(wxString::FromUTF8("NAME: Bad\xef\xbf\xbdHub")));
}

TEST(ClientStateXmlForms, SafeTextKeepsOnlyCharactersXmlAllows) {
    const struct {
        // The rows cover allowed controls, forbidden controls next to the permitted 0x7f, the
        // noncharacters U+FFFE and U+FFFF, and characters to be kept: U+FFFD itself, a private-use
        // one, one beyond 16 bits and U+0085.
        const char* in;
        const char* out;
    } cases[] = {
        {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
        {"\x01\x1f\x7f", "\xef\xbf\xbd\xef\xbf\xbd\x7f"},
        {"a\xef\xbf\xbe" "b\xef\xbf\xbf", "a\xef\xbf\xbd" "b\xef\xbf\xbd"},
        {"\xef\xbf\xbd \xee\x80\x80 \xf0\x9f\x98\x80 \xc2\x85", "\xef\xbf\xbd \xee\x80\x80 \xf0\x9f\x98\x80 \xc2\x85"},
    };
    for (const auto& c : cases) {
        const wxString in = wxString::FromUTF8(c.in);
        // FromUTF8 gives an empty string for invalid UTF-8, so this catches a mistyped row before
        // its result is compared.
        ASSERT_FALSE(in.empty()) << c.in;
        EXPECT_EQ(ClientStateXml::safeText(in).utf8_string(), c.out) << c.in;
    }
}

TEST(ClientStateXmlForms, TimesAndBytes) {
    EXPECT_EQ(ClientStateXml::timeText(-1), "T");
    const wxString epoch = ClientStateXml::timeText(0);
    // The shape is checked and not the digits: ten characters of date, "T" at index 10, then eight
    // of time, 19 in all.
    EXPECT_EQ(epoch.length(), 19u);
    EXPECT_EQ(epoch[10], 'T');
    const unsigned char bytes[] = {'M', 'a', 'n', 'y'};
    // Lengths 1 to 4 cover both paddings and the unpadded case: one leftover byte gives "==", two
    // give "=", and three fill a group exactly.
    EXPECT_EQ(ClientStateXml::base64(bytes, 1), "TQ==");
    EXPECT_EQ(ClientStateXml::base64(bytes, 2), "TWE=");
    EXPECT_EQ(ClientStateXml::base64(bytes, 3), "TWFu");
    EXPECT_EQ(ClientStateXml::base64(bytes, 4), "TWFueQ==");
}

} // namespace

// LIST marks a device when any of its rules is on, each rule alone, under a
// server name whose key part is escaped; a host name that two servers share
// gives both servers' devices the numeric address form.
TEST_F(ClientState, ListMarksEachRuleAloneAndSharedHostNamesGiveNumbers) {
    ConnectionEvent c = hubConnection(1, 3);
    // The leading blank and the slash are characters that a configuration path cannot take as they
    // are, so the keys below come from the ConfigKey helpers. The list shows the name unchanged.
    c.serverName = " Hub/One";
    core.applyConnectionState(c);
    DeviceEvent d = dongle(1);
    d.serverName = c.serverName;
    core.applyDeviceState(d);
    const wxString server = ConfigKey::autoShareServer(" Hub/One");
    const struct {
        // Empty for the baseline row in which no rule is on; the loops below skip writing it.
        wxString key;
        // The server rule is the one that also puts a "*" on the server's own line; the general
        // rule marks the device line alone.
        const char* expected;
    } cases[] = {
        {wxString(), " Hub/One (hub1:17602) \n   --> Key (hub1.115) \n"},
        {ConfigKey::autoSharePort(" Hub/One", 115), " Hub/One (hub1:17602) \n  *--> Key (hub1.115) \n"},
        {ConfigKey::autoShareDevice(" Hub/One", 0x5678, 0x1234), " Hub/One (hub1:17602) \n  *--> Key (hub1.115) \n"},
        {ConfigKey::autoShareDevicePort(" Hub/One", 0x5678, 0x1234, 115),
         " Hub/One (hub1:17602) \n  *--> Key (hub1.115) \n"},
        {server, " Hub/One (hub1:17602) *\n  *--> Key (hub1.115) \n"},
        {ConfigKey::autoShareAll(), " Hub/One (hub1:17602) \n  *--> Key (hub1.115) \n"},
    };
    for (const auto& each : cases) {
        // Sets all the rules to "0" before the row's own is switched on; otherwise the rule of the
        // previous row would still be on and could produce the mark by itself.
        for (const auto& other : cases)
            if (!other.key.empty())
                core.configWriteString(other.key, "0");
        if (!each.key.empty())
            core.configWriteString(each.key, "1");
        EXPECT_EQ(core.getDeviceListText().utf8_string(), each.expected) << each.key;
    }
    // The last row left this rule on, and it would mark the devices of both servers in the list
    // below.
    core.configWriteString(ConfigKey::autoShareAll(), "0");

    ConnectionEvent second = hubConnection(2, 3);
    // Differs from "hub1" in case alone, so the match between host names has to ignore case.
    second.hostname = "HUB1";
    core.applyConnectionState(second);
    core.applyDeviceState(scanner(2));
    // The first server's device changes form as well: 1 * 2^32 + 115 = 4294967411, and 2 * 2^32 +
    // 114 = 8589934706 for the second. The server lines keep their host names as given.
    EXPECT_EQ(core.getDeviceListText().utf8_string(),
              " Hub/One (hub1:17602) \n"
              "   --> Key (4294967411) \n"
              "Hub One (HUB1:17602) \n"
              "   --> Scanner (8589934706) (In-use by:alice (Alice) at 192.0.2.20)\n");
}
