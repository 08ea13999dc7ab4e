// The front end's reading of the client-state document: documents written
// by the core's own writer, read back into the events the core would post.
#include "core/ClientStateXml.h"
#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/AppEventId.h"
#include "gui/ClientStateReader.h"

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

// A connection whose values differ by id: hub(2, "beta") gets the serial "SER-beta" and a uuid of
// sixteen bytes 2. What is not set here keeps the defaults of the event type.
ConnectionEvent hub(uint16_t id, const wxString& name) {
    ConnectionEvent c;
    c.connectionId = id;
    c.serverName = name;
    c.serverSerial = "SER-" + name;
    c.state = 3;
    c.serverMajor = 5;
    c.serverMinor = 2;
    c.serverRevision = 1;
    c.host = "127.0.0.1";
    c.port = 17602;
    c.connectedTime = 1700000000;
    c.uuid.fill(uint8_t(id));
    c.ondrelPin = {1, 2, 3, 4};
    return c;
}

DeviceEvent gadget(uint16_t connectionId, uint32_t address, const wxString& product) {
    DeviceEvent d;
    d.connectionId = connectionId;
    d.address = address;
    d.product = product;
    d.vendor = "Acme";
    d.idVendor = 0x0781;
    d.idProduct = 0x5567;
    d.state = 1;
    d.numConfigurations = 1;
    d.firstInterfaceClass = 8;
    // Filled the same way as the uuid in hub(), so a device and a connection made with the same id
    // match.
    d.connectionUUID.fill(uint8_t(connectionId));
    d.boundConnectionIp = {192, 168, 1, 9};
    return d;
}

struct Server {
    ConnectionEvent connection;
    std::vector<DeviceEvent> devices;
    std::vector<wxString> comPortNames; // per device; empty: none
};

// A document as the core writes it.
wxString document(const std::vector<Server>& servers) {
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    tinyxml2::XMLElement* state = doc.NewElement("state");
    doc.InsertEndChild(state);
    for (const Server& s : servers) {
        tinyxml2::XMLElement* server = doc.NewElement("server");
        state->InsertEndChild(server);
        // The element belongs to the document passed in, so it has to be created with the same one
        // it is inserted into.
        tinyxml2::XMLElement* c = ClientStateXml::writeConnectionXml(s.connection, doc);
        c->SetAttribute("ip", "127.0.0.1");
        server->InsertEndChild(c);
        for (size_t i = 0; i < s.devices.size(); ++i) {
            tinyxml2::XMLElement* d = ClientStateXml::writeDeviceXml(s.devices[i], doc);
            // The list of names may be shorter than the list of devices, even empty. The attribute
            // is then left out rather than written empty.
            if (i < s.comPortNames.size() && !s.comPortNames[i].empty())
                d->SetAttribute("comPortName", s.comPortNames[i].utf8_str().data());
            d->SetAttribute("autoUse", "not-set");
            server->InsertEndChild(d);
        }
    }
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    // CStr() points into the printer, which ends with this function; the returned string holds its
    // own copy.
    return wxString::FromUTF8(printer.CStr());
}

// The events as lines: "C <id> <state> <name>", "D <conn>-<address> <state>
// <product>", "P <conn>-<address> <name>".
std::vector<std::string> lines(const std::vector<std::unique_ptr<wxThreadEvent>>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        // The id decides which payload type may be read, so it is tested before GetPayload() is
        // called.
        if (e->GetId() == APP_EVENT_CONNECTION_STATE) {
            const auto c = e->GetPayload<ConnectionEvent>();
            out.push_back("C " + std::to_string(c.connectionId) + " " + std::to_string(c.state) + " " +
                          std::string(c.serverName.utf8_str()));
        } else if (e->GetId() == APP_EVENT_DEVICE_STATE) {
            const auto d = e->GetPayload<DeviceEvent>();
            out.push_back("D " + std::to_string(d.connectionId) + "-" + std::to_string(d.address) + " " +
                          std::to_string(d.state) + " " + std::string(d.product.utf8_str()));
        } else if (e->GetId() == APP_EVENT_DEVICE_COM_PORT_NAME) {
            const auto p = e->GetPayload<AddressConnIdStringPayload>();
            out.push_back("P " + std::to_string(p.connectionId) + "-" + std::to_string(p.address) + " " +
                          std::string(p.string.utf8_str()));
        } else {
            // An unexpected event still makes a line, so it fails the comparison instead of going
            // unnoticed.
            out.push_back("? " + std::to_string(e->GetId()));
        }
    }
    return out;
}

using Lines = std::vector<std::string>;

// Each test has one reader that lives through all its read() calls, since the subject is what the
// reader remembers from one document to the next.
class ClientStateReading : public ::testing::Test {
protected:
    // Feeds one document to the reader, checks the result against "parses" and returns the new
    // events as lines. The events themselves stay in "kept" until the next call, for fields the
    // lines leave out.
    Lines read(const wxString& answer, bool parses = true) {
        std::vector<std::unique_ptr<wxThreadEvent>> events;
        EXPECT_EQ(reader.read(answer.utf8_string(), events), parses);
        // Must come before the move below, which empties the vector.
        last = lines(events);
        kept = std::move(events);
        return last;
    }
    ClientStateReader reader;
    Lines last;
    std::vector<std::unique_ptr<wxThreadEvent>> kept;
};

} // namespace

TEST_F(ClientStateReading, OnlyChangesArePostedThenClosingsAndDepartures) {
    // The first device has an empty port name, so no "P" line is expected for it.
    Server a{hub(1, "alpha"), {gadget(1, 11, "Stick"), gadget(1, 12, "Modem")}, {"", "/dev/ttyUSB0"}};
    Server b{hub(2, "beta"), {gadget(2, 21, "Cam")}, {}};

    // The first document: everything, with the serial-port name.
    EXPECT_EQ(read(document({a, b})), (Lines{"C 1 3 alpha", "D 1-11 1 Stick", "D 1-12 1 Modem",
                                             "P 1-12 /dev/ttyUSB0", "C 2 3 beta", "D 2-21 1 Cam"}));
    // The same document again: nothing.
    EXPECT_EQ(read(document({a, b})), Lines{});

    // A changed device is posted again in full (with its port name); its
    // unchanged connection is not.
    a.devices[1].nickname = "Line";
    a.devices[1].state = 3;
    EXPECT_EQ(read(document({a, b})), (Lines{"D 1-12 3 Modem", "P 1-12 /dev/ttyUSB0"}));
    // The lines do not show the nickname, so it is read from the event. The vendor id checked next
    // was not changed, which shows that the event carries the whole device.
    EXPECT_EQ(kept[0]->GetPayload<DeviceEvent>().nickname, "Line");
    EXPECT_EQ(kept[0]->GetPayload<DeviceEvent>().idVendor, 0x0781);

    // A connection gone: closed once with its last values, its devices gone
    // once each; never again afterwards.
    EXPECT_EQ(read(document({b})), (Lines{"C 1 8 alpha", "D 1-11 0 Stick", "D 1-12 0 Modem"}));
    EXPECT_EQ(kept[0]->GetPayload<ConnectionEvent>().serverSerial, "SER-alpha");
    // Index 2 is the second device, after the closing and the first device. Its nickname is the
    // changed one, so the departure repeats the latest values and not the first.
    EXPECT_EQ(kept[2]->GetPayload<DeviceEvent>().nickname, "Line");
    EXPECT_EQ(read(document({b})), Lines{});

    // A device under another connection id is new, and the old key departs.
    b.devices[0].connectionId = 3;
    // A device is known by connection id and address together: 2-21 and 3-21 are two devices to
    // the reader. The new one is reported before the old one departs with state 0.
    EXPECT_EQ(read(document({b})), (Lines{"D 3-21 1 Cam", "D 2-21 0 Cam"}));

    // An emptied root: a closing per connection, a departure per device.
    EXPECT_EQ(read("<state/>"), (Lines{"C 2 8 beta", "D 3-21 0 Cam"}));
    EXPECT_EQ(read("<state/>"), Lines{});
}

TEST_F(ClientStateReading, UnreadableAnswersForgetTheEarlierState) {
    Server a{hub(1, "alpha"), {gadget(1, 11, "Stick")}, {}};
    read(document({a}));
    // An empty answer, plain texts and a document that breaks off: read() must return false for
    // each.
    for (const char* answer : {"", "FAILED", "<state><server>", "ERROR: unknown command"}) {
        SCOPED_TRACE(answer);
        // No closings or departures are posted either, although a connection and a device were
        // known.
        EXPECT_EQ(read(answer, false), Lines{});
        // Nothing of the earlier state is remembered: all is new again.
        EXPECT_EQ(read(document({a})), (Lines{"C 1 3 alpha", "D 1-11 1 Stick"}));
    }
    // A document without a root element changes nothing.
    EXPECT_EQ(read("<?xml version=\"1.0\"?><!-- nothing -->"), Lines{});
    // Unlike the answers above, the document without a root counts as read and leaves the memory
    // alone, so the same state again brings no events.
    EXPECT_EQ(read(document({a})), Lines{});
}

TEST_F(ClientStateReading, WhatTheWriterWritesReadsBack) {
    // The percent signs must come back as plain characters, and the umlaut tests the UTF-8
    // conversion both ways.
    ConnectionEvent c = hub(7, wxString::FromUTF8(u8"Werkbank %s %n Ö"));
    c.secure = true;
    c.remoteAdmin = true;
    c.error = true;
    c.interfaceName = "eth0";
    c.hostname = "bench";
    c.transportId.fill(0xAB);
    c.ondrelAvailable = true;
    c.ondrelEnabled = true;
    c.ondrelId.fill(0x5A);
    c.ondrelAuthorized = 2;
    // The address is above 2147483647, so it would not survive being read as a signed 32-bit
    // number.
    DeviceEvent d = gadget(7, 4000000000u, "Stick");
    d.serverSerial = "S";
    d.serverName = "N";
    d.serverInterfaceName = "I";
    d.deviceSerial = "D";
    d.boundConnectionUUID.fill(9);
    d.boundConnectionIp6.fill(0xFE);
    d.boundClientHostname = "there";
    d.nickname = "nick";
    d.clientId = "joe (Joe)";
    d.numInterfacesInFirstConfiguration = 2;
    d.firstInterfaceSubClass = 6;
    d.firstInterfaceProtocol = 80;
    d.hideClientInfo = true;
    read(document({{c, {d}, {}}}));
    // Fatal, because the two events are accessed by index below: the connection first, then its
    // device.
    ASSERT_EQ(kept.size(), 2u);
    const auto rc = kept[0]->GetPayload<ConnectionEvent>();
    EXPECT_EQ(rc.serverName, c.serverName);
    EXPECT_EQ(rc.connectionId, 7);
    EXPECT_TRUE(rc.secure && rc.remoteAdmin && rc.error && rc.ondrelAvailable && rc.ondrelEnabled);
    EXPECT_EQ(rc.serverMajor, 5);
    EXPECT_EQ(rc.serverMinor, 2);
    EXPECT_EQ(rc.serverRevision, 1);
    EXPECT_EQ(rc.interfaceName, "eth0");
    EXPECT_EQ(rc.hostname, "bench");
    EXPECT_EQ(rc.serverSerial, c.serverSerial);
    EXPECT_EQ(rc.state, 3);
    EXPECT_EQ(rc.connectedTime, 1700000000);
    EXPECT_EQ(rc.host, "127.0.0.1");
    EXPECT_EQ(rc.port, 17602);
    EXPECT_EQ(rc.uuid, c.uuid);
    EXPECT_EQ(rc.transportId, c.transportId);
    EXPECT_EQ(rc.ondrelId, c.ondrelId);
    EXPECT_EQ(rc.ondrelPin, c.ondrelPin);
    EXPECT_EQ(rc.ondrelAuthorized, 2);
    const auto rd = kept[1]->GetPayload<DeviceEvent>();
    EXPECT_EQ(rd.vendor, "Acme");
    EXPECT_EQ(rd.product, "Stick");
    EXPECT_EQ(rd.idVendor, 0x0781);
    EXPECT_EQ(rd.idProduct, 0x5567);
    EXPECT_EQ(rd.address, 4000000000u);
    EXPECT_EQ(rd.connectionId, 7);
    EXPECT_EQ(rd.state, 1);
    EXPECT_EQ(rd.serverSerial, "S");
    EXPECT_EQ(rd.serverName, "N");
    EXPECT_EQ(rd.serverInterfaceName, "I");
    EXPECT_EQ(rd.deviceSerial, "D");
    EXPECT_EQ(rd.connectionUUID, d.connectionUUID);
    EXPECT_EQ(rd.boundConnectionUUID, d.boundConnectionUUID);
    EXPECT_EQ(rd.boundConnectionIp, d.boundConnectionIp);
    EXPECT_EQ(rd.boundConnectionIp6, d.boundConnectionIp6);
    EXPECT_EQ(rd.boundClientHostname, "there");
    EXPECT_EQ(rd.nickname, "nick");
    EXPECT_EQ(rd.clientId, "joe (Joe)");
    EXPECT_EQ(rd.numConfigurations, 1);
    EXPECT_EQ(rd.numInterfacesInFirstConfiguration, 2);
    EXPECT_EQ(rd.firstInterfaceClass, 8);
    EXPECT_EQ(rd.firstInterfaceSubClass, 6);
    EXPECT_EQ(rd.firstInterfaceProtocol, 80);
    EXPECT_TRUE(rd.hideClientInfo);

    // The writer's unknown time and its second 0.
    for (int32_t t : {-1, 0}) {
        c.connectedTime = t;
        c.connectionId = uint16_t(100 + t);
        // A reader without memory, so the connection is sure to be reported and to be the first
        // event. The ids become 99 and 100.
        ClientStateReader fresh;
        std::vector<std::unique_ptr<wxThreadEvent>> events;
        ASSERT_TRUE(fresh.read(document({{c, {}, {}}}).utf8_string(), events));
        EXPECT_EQ(events.at(0)->GetPayload<ConnectionEvent>().connectedTime, t);
    }
}

TEST_F(ClientStateReading, AttributeKinds) {
    // Parses a single element and hands it straight to the reading function, without a reader and
    // its comparison with earlier states.
    auto connection = [](const std::string& attributes) {
        tinyxml2::XMLDocument doc;
        EXPECT_EQ(doc.Parse(("<connection " + attributes + "/>").c_str()), tinyxml2::XML_SUCCESS);
        return readConnectionElement(doc.RootElement());
    };
    auto device = [](const std::string& attributes) {
        tinyxml2::XMLDocument doc;
        EXPECT_EQ(doc.Parse(("<device " + attributes + "/>").c_str()), tinyxml2::XML_SUCCESS);
        return readDeviceElement(doc.RootElement());
    };
    // Missing attributes: empty, 0, false, zeros, -1.
    const ConnectionEvent none = connection("");
    EXPECT_EQ(none.connectionId, 0);
    EXPECT_EQ(none.serverName, "");
    EXPECT_FALSE(none.secure);
    EXPECT_EQ(none.connectedTime, -1);
    EXPECT_EQ(none.uuid, (std::array<uint8_t, 16>{}));

    // Numbers: white space, sign, leading digits, cut to the field.
    EXPECT_EQ(connection("connectionId=\"70000\"").connectionId, 4464);
    // Leading white space is skipped and reading stops at the first character that is not a digit.
    // Without any leading digit, as in "x1" below, the value is 0.
    EXPECT_EQ(connection("connectionId=\" 12abc\"").connectionId, 12);
    EXPECT_EQ(connection("state=\"-2\"").state, -2);
    EXPECT_EQ(connection("state=\"x1\"").state, 0);
    // Too large a number loses its upper bits: 300 - 256 = 44 for this one-byte field, just as
    // 70000 - 65536 = 4464 for the two-byte id above.
    EXPECT_EQ(connection("serverMajor=\"300\"").serverMajor, 44);
    EXPECT_EQ(connection("port=\"+17602\"").port, 17602);
    // The device's state is an unsigned byte, so -1 wraps to 255, while the connection's state
    // above keeps its sign.
    EXPECT_EQ(device("state=\"-1\"").state, 255);
    // One more than 2^32, which leaves 1 in the 32-bit field.
    EXPECT_EQ(device("address=\"4294967297\"").address, 1u);
    // Flags: only "true".
    for (const char* v : {"TRUE", "1", "yes", "true "})
        EXPECT_FALSE(connection(std::string("secure=\"") + v + "\"").secure) << v;
    EXPECT_TRUE(connection("secure=\"true\"").secure);
    // Bytes: strict Base64 of at most the field's bytes; any fault zeros.
    EXPECT_EQ(connection("ondrelPin=\"AQIDBA==\"").ondrelPin, (std::array<uint8_t, 4>{1, 2, 3, 4}));
    // Fewer bytes than the field holds are accepted: they fill it from the front and the rest
    // stays 0.
    EXPECT_EQ(connection("ondrelPin=\"AQI=\"").ondrelPin, (std::array<uint8_t, 4>{1, 2, 0, 0}));
    // Among the faults are a length that is no multiple of four, five bytes for a field of four,
    // padding in the middle, a blank, and leftover bits that are not zero. One fault clears the
    // whole field, without keeping the bytes before it.
    for (const char* v : {"AQIDBA=", "AQIDBAU=", "AQ=DBA==", "AQID BA=", "AQIDBA%3D", "AQIDBB==", "====", "!!!!"})
        EXPECT_EQ(connection(std::string("ondrelPin=\"") + v + "\"").ondrelPin, (std::array<uint8_t, 4>{})) << v;
    // Dates: the writer's local form only.
    std::tm local{};
    // Years count from 1900 and months from 0, so 124 and 4 mean May 2024.
    local.tm_year = 124;
    local.tm_mon = 4;
    local.tm_mday = 1;
    local.tm_hour = 13;
    local.tm_min = 7;
    local.tm_sec = 45;
    // Lets mktime() find out whether daylight saving time applies. The expected value is computed
    // in the local zone, so the test holds wherever it runs.
    local.tm_isdst = -1;
    const time_t expected = std::mktime(&local);
    EXPECT_EQ(connection("connectedTime=\"2024-05-01T13:07:45\"").connectedTime, int32_t(expected));
    // Besides wrong shapes, the list has a day and a month that do not exist, a zone suffix, and
    // the year 2100, whose seconds do not fit into 32 signed bits. Each gives -1, the value for an
    // unknown time.
    for (const char* v : {"T", "", "2024-05-01 13:07:45", "2024-5-01T13:07:45", "2024-02-30T00:00:00",
                          "2024-05-01T13:07:45Z", "2024-13-01T00:00:00", "2100-01-01T00:00:00"})
        EXPECT_EQ(connection(std::string("connectedTime=\"") + v + "\"").connectedTime, -1) << v;
    // Texts stay texts.
    EXPECT_EQ(device("nickname=\"%s%n &amp; &lt;x&gt;\"").nickname, "%s%n & <x>");
}
