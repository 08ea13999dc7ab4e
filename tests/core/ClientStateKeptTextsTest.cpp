// LIST and the client-state document are put together from the texts
// each device keeps since its event. Whatever events came in between,
// the result must be the bytes of a fresh build: the document exactly as
// the XML library prints a document built element by element, and LIST as
// a core that was given only the final state makes it.
#include "core/ClientStateXml.h"
#include "core/IPCClient.h"
#include "core/LocalApplication.h"
#include "core/PosixIPCServer.h"
#include "foundation/ConfigKey.h"
#include "harness/EventPump.h"
#include "harness/TempTree.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <tinyxml2.h>

#include <future>
#include <memory>
#include <string>

namespace {

class KeptTextsCore : public LocalApplication {
public:
    KeptTextsCore() : LocalApplication(wxAppConsole::GetInstance()) {}
    wxString getConnectionIpAsString(uint16_t connectionId) override {
        return wxString::Format("192.0.2.%u", 9u + connectionId);
    }
    wxString getSslPeerInfoString(uint16_t) override { return "CN=hub"; }
};

ConnectionEvent hub(uint16_t id, const wxString& hostname, const wxString& serial) {
    ConnectionEvent c;
    c.connectionId = id;
    c.state = 3;
    c.serverName = "Hub & \"Co\" <" + serial + ">";
    c.hostname = hostname;
    c.host = "192.0.2.10";
    c.port = 17602 + id;
    c.serverSerial = serial;
    c.interfaceName = "eth0";
    c.serverMajor = 5;
    c.connectedTime = 1700000000;
    c.uuid[3] = 0xfe;
    c.ondrelPin = {1, 2, 3, 4};
    return c;
}

DeviceEvent device(uint16_t connectionId, uint32_t address, const wxString& product) {
    DeviceEvent d;
    d.vendor = "Acme 'Tools' & Sons";
    d.product = product;
    d.idVendor = uint16_t(0x1000 + address);
    d.idProduct = 0x5678;
    d.address = address;
    d.connectionId = connectionId;
    d.state = DeviceEvent::PRESENT;
    d.serverSerial = "SER";
    d.serverName = "Hub";
    d.serverInterfaceName = "eth0";
    d.deviceSerial = wxString::FromUTF8("N\xC2\xB0 7 > 6");
    for (int i = 0; i < 16; ++i)
        d.connectionUUID[i] = uint8_t(i + 1);
    d.numConfigurations = 1;
    d.firstInterfaceClass = 255;
    return d;
}

// The document built as one tree of the XML library and printed by it,
// from the core's records and configuration: the form the kept texts must give.
std::string printedDocument(KeptTextsCore& core) {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    tinyxml2::XMLElement* state = document.NewElement("state");
    document.InsertEndChild(state);
    auto on = [&core](const wxString& key) { return core.configGetString(key, wxString()) == "1"; };
    for (const auto& entry : core.clientRecords().all()) {
        const ConnectionState& record = *entry.second;
        const ConnectionEvent& c = *record.connectionEvent;
        tinyxml2::XMLElement* server = document.NewElement("server");
        state->InsertEndChild(server);
        tinyxml2::XMLElement* connection = ClientStateXml::writeConnectionXml(c, document);
        connection->SetAttribute("ip", core.getConnectionIpAsString(c.connectionId).utf8_str().data());
        server->InsertEndChild(connection);
        const wxString name = core.getQualifiedServerName(c.serverName, c.serverSerial, c.interfaceName);
        for (const DeviceEvent& d : record.devices) {
            tinyxml2::XMLElement* e = ClientStateXml::writeDeviceXml(d, document);
            auto port = record.comPortNames.find(d.address);
            if (port != record.comPortNames.end())
                e->SetAttribute("comPortName", ClientStateXml::safeText(port->second).utf8_str().data());
            const char* autoUse =
                on(ConfigKey::autoShareAll())                                               ? "all"
                : on(ConfigKey::autoShareServer(name))                                      ? "server"
                : on(ConfigKey::autoShareDevicePort(name, d.idProduct, d.idVendor, d.address)) ? "devicePort"
                : on(ConfigKey::autoShareDevice(name, d.idProduct, d.idVendor))             ? "device"
                : on(ConfigKey::autoSharePort(name, d.address))                             ? "port"
                                                                                            : "not-set";
            e->SetAttribute("autoUse", autoUse);
            server->InsertEndChild(e);
        }
    }
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return printer.CStr();
}

class ClientStateKeptTexts : public ::testing::Test {
protected:
    void SetUp() override {
        configPath = wxString::FromUTF8((tree.root() + "/kdclient.ini").c_str());
        core.openConfigFile(configPath);
        core.qualifyByName = true;
    }
    void TearDown() override { core.setConfig(nullptr); }

    // A core given only the final state of this one: its connections, its
    // devices in list order and its serial-port names, nothing before.
    std::unique_ptr<KeptTextsCore> freshCopy() {
        core.configStore().flush();
        auto fresh = std::make_unique<KeptTextsCore>();
        fresh->openConfigFile(configPath);
        fresh->qualifyByName = true;
        for (const auto& entry : core.clientRecords().all()) {
            fresh->applyConnectionState(*entry.second->connectionEvent);
            for (const DeviceEvent& d : entry.second->devices)
                fresh->applyDeviceState(d);
            for (const auto& port : entry.second->comPortNames)
                fresh->clientRecords().setComPortName(port.first, entry.first, port.second);
        }
        return fresh;
    }

    // After each step: the document as the library prints it, and both
    // texts as a fresh core makes them.
    void expectFreshBytes(const char* step) {
        SCOPED_TRACE(step);
        const std::string document = core.getClientStateUtf8();
        EXPECT_EQ(document, printedDocument(core));
        std::unique_ptr<KeptTextsCore> fresh = freshCopy();
        EXPECT_EQ(document, fresh->getClientStateUtf8());
        EXPECT_EQ(core.getDeviceListUtf8(), fresh->getDeviceListUtf8());
        fresh->setConfig(nullptr);
    }

    wxString serverKey(const ConnectionEvent& c) {
        return core.getQualifiedServerName(c.serverName, c.serverSerial, c.interfaceName);
    }

    KeptTextsCore core;
    testutil::TempTree tree;
    wxString configPath;
};

TEST_F(ClientStateKeptTexts, EmptyStateIsOneEmptyElement) {
    EXPECT_EQ(core.getClientStateUtf8(), "<state/>\n");
    EXPECT_EQ(core.getClientStateUtf8(), printedDocument(core));
    EXPECT_EQ(core.getDeviceListUtf8(), "");
}

TEST_F(ClientStateKeptTexts, EventsAndRuleChangesGiveTheBytesOfAFreshBuild) {
    const ConnectionEvent one = hub(1, "hub1", "SER1");
    const ConnectionEvent two = hub(2, wxString::FromUTF8("h\xC3\xBC" "b2"), "SER2");
    core.applyConnectionState(one);
    core.applyConnectionState(two);
    core.applyConnectionState(hub(3, "", "SER3")); // no host name: numeric addresses
    // A connection without devices still has its server element.
    expectFreshBytes("connections only");

    core.applyDeviceState(device(1, 1, "Scanner"));
    core.applyDeviceState(device(1, 2, wxString::FromUTF8("Caf\xC3\xA9 <\"Pad\">")));
    core.applyDeviceState(device(1, 3, wxString("Bad") + wxUniChar(0x01) + "Byte" + wxUniChar(0xFFFE)));
    core.applyDeviceState(device(2, 1, "Dongle"));
    core.applyDeviceState(device(3, 9, "Meter"));
    expectFreshBytes("devices added");
    // The server texts a device shares with the others of its connection
    // are kept once: one that differs keeps its own.
    DeviceEvent renamed = device(1, 4, "Probe");
    renamed.serverName = wxString("Hub ") + wxUniChar(0x02) + " & renamed";
    renamed.serverInterfaceName = wxString();
    core.applyDeviceState(renamed);
    expectFreshBytes("a device with its own server texts");

    // The rules change after the texts were made and read once.
    core.configWriteString(ConfigKey::autoSharePort(serverKey(one), 2), "1");
    expectFreshBytes("port rule on");
    const DeviceEvent scanner = device(1, 1, "Scanner");
    core.configWriteString(ConfigKey::autoShareDevice(serverKey(one), scanner.idProduct, scanner.idVendor), "1");
    core.configWriteString(
        ConfigKey::autoShareDevicePort(serverKey(two), scanner.idProduct, uint16_t(0x1000 + 1), 1), "1");
    expectFreshBytes("device and device-port rules on");
    core.configWriteString(ConfigKey::autoShareServer(serverKey(two)), "1");
    expectFreshBytes("server rule on");
    core.configWriteString(ConfigKey::autoShareAll(), "1");
    expectFreshBytes("all rule on");
    core.configWriteString(ConfigKey::autoShareAll(), "0");
    core.configWriteString(ConfigKey::autoSharePort(serverKey(one), 2), "0");
    expectFreshBytes("rules off again");

    // A device changes: used by this client, then by someone who hides,
    // then by someone who does not; another gets a nickname.
    DeviceEvent used = device(1, 2, "Pad");
    used.state = DeviceEvent::PRESENT | DeviceEvent::IN_USE;
    used.clientId = "me";
    used.boundConnectionUUID = used.connectionUUID;
    core.applyDeviceState(used);
    expectFreshBytes("in use by this client");
    used.clientId = "alice & bob";
    used.boundConnectionUUID[0] = 0x77;
    used.boundConnectionIp = {192, 0, 2, 44};
    core.applyDeviceState(used);
    expectFreshBytes("in use by another client");
    used.hideClientInfo = true;
    core.applyDeviceState(used);
    DeviceEvent named = device(2, 1, "Dongle");
    named.nickname = "Key <1>";
    core.applyDeviceState(named);
    expectFreshBytes("hidden user and nickname");

    // A serial-port name, a removal, and a new device where one was.
    core.clientRecords().setComPortName(1, 1, "/dev/ttyUSB0 \"a\"");
    DeviceEvent gone = device(1, 3, "Bad");
    gone.state = 0;
    core.applyDeviceState(gone);
    expectFreshBytes("serial-port name and removal");
    core.applyDeviceState(device(1, 3, "Other"));
    core.applyDeviceState(device(1, 4, "Fourth"));
    expectFreshBytes("address used again");

    // A second server with the first one's host name: both list numeric
    // addresses while they share it.
    core.applyConnectionState(hub(4, "HUB1", "SER4"));
    core.applyDeviceState(device(4, 1, "Twin"));
    expectFreshBytes("host name shared");
    ConnectionEvent closed = hub(4, "HUB1", "SER4");
    closed.state = 8;
    core.applyConnectionState(closed);
    expectFreshBytes("sharing server gone");

    // A connection that goes and comes back starts without devices.
    ConnectionEvent down = one;
    down.state = 8;
    core.applyConnectionState(down);
    core.applyConnectionState(one);
    core.applyDeviceState(device(1, 7, "Back"));
    expectFreshBytes("connection back");
}

// Replies of many megabytes leave the core as bytes and reach both
// channels' clients whole and unchanged.
TEST_F(ClientStateKeptTexts, LargeRepliesReachPipeAndSocketUnchanged) {
    core.applyConnectionState(hub(1, "hub1", "SER1"));
    core.applyConnectionState(hub(2, "", "SER2"));
    for (uint32_t address = 1; address <= 8000; ++address)
        core.applyDeviceState(device(uint16_t(1 + address % 2), address,
                                     wxString::FromUTF8("Ger\xC3\xA4t \xE2\x82\xAC ") << address));
    const std::string document = core.getClientStateUtf8();
    ASSERT_GT(document.size(), 4u * 1024 * 1024);
    const std::string list = core.getDeviceListUtf8();

    const std::string dir = tree.root();
    IPCClient::setChannelPaths(dir + "/request", dir + "/response", dir + "/sockdir");
    PosixIPCServer server(&core, true, &core);
    server.setChannelPaths(dir + "/request", dir + "/response", dir + "/sockdir");
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitSocketReady(10000));
    for (bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "pipes");
        for (const char* request : {"GET CLIENT STATE", "LIST"}) {
            auto asked = std::async(std::launch::async, [socket, request] {
                wxString reply, error;
                const bool ok = socket ? IPCClient::sendIpcRequestSocket(request, reply, error)
                                       : IPCClient::sendIpcRequestPipes(request, reply, error);
                return ok ? reply.utf8_string() : "failed: " + error.utf8_string();
            });
            ASSERT_TRUE(testutil::pumpUntil(
                [&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000));
            const std::string reply = asked.get();
            if (std::string(request) == "LIST") {
                // The device lines between the header and the trailer.
                EXPECT_NE(reply.find("\n\n" + list + "\nAuto-Find currently "), std::string::npos)
                    << reply.substr(0, 200);
            } else {
                EXPECT_TRUE(reply == document) << reply.size() << " bytes of " << document.size() << ": "
                                               << reply.substr(0, 200);
            }
        }
    }
    server.stop();
    IPCClient::setChannelPaths("", "", "");
}

} // namespace
