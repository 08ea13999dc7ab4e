// Server-to-client messages: every message a hub sends reaches the client as
// its application event with the right fields, or the driver bridge in the
// form it reads; messages too short for their fields, or whose sizes
// disagree, are dropped with a log line and nothing of them is applied.

#include "HubLinkKit.h"
#include "TransportTestKit.h"

#include "HubServerMessages.h"
#include "foundation/BindAckEvent.h"
#include "foundation/DeviceEvent.h"
#include "foundation/GetTimeInUseAckPayload.h"
#include "foundation/ListReverseClientsAckPayload.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/QualifiedAddressPayload.h"
#include "foundation/RemoteExecResponse.h"
#include "foundation/ServerConfigChangedEvent.h"
#include "foundation/StartServerAdminPayload.h"
#include "foundation/Translation.h"
#include "foundation/UnbindAckEvent.h"
#include "harness/EventRecorder.h"
#include "server/MessageReader.h"
#include "server/ProtocolHandler.h"
#include "server/ServerLogLimit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

using linktest::HubLink;
using prototest::LogCapture;
using testutil::EventRecorder;

namespace {

// Every event a server message can lead to.
const std::initializer_list<int> serverEventIds = {
    APP_EVENT_DEVICE_STATE,          APP_EVENT_BIND_ACK,
    APP_EVENT_BIND_DEFERRED,         APP_EVENT_UNBIND_ACK,
    APP_EVENT_SERVER_CONFIG_CHANGED, APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX,
    APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX, APP_EVENT_START_SERVER_ADMIN,
    APP_EVENT_REMOTE_EXEC_RESPONSE,  APP_EVENT_LIST_REVERSE_CLIENTS_ACK,
    APP_EVENT_USE_DEVICE,            APP_EVENT_IGNORE_LIST,
    APP_EVENT_TIME_IN_USE_ACK,
};

// The marker that ends each step: the hub asks for device 0xFEED.
constexpr uint32_t MARK = 0xFEED;

SimHubOptions hubOptions() {
    SimHubOptions o;
    o.devices.clear();
    o.serverName = "Hub Nord";
    o.serverSerial = "SER-42";
    o.interfaceName = "eth7";
    o.uaspSupported = false;
    return o;
}

// Sends messages, then the marker, and waits until the marker's event is
// in; the events and driver messages that the messages led to are then all
// there, since the client handles a connection's messages in order.
class Steps {
public:
    explicit Steps(HubLink& link) : link(link), events(serverEventIds) {}

    void run(const std::vector<HubMessage>& messages) {
        events.clear();
        driverBefore = link.driver.count();
        for (const HubMessage& m : messages)
            link.send(m);
        link.send(HubServerMessages::serverUseDevice(MARK));
        ASSERT_TRUE(testutil::pumpUntil(
            [&] {
                const wxThreadEvent* e = events.last(APP_EVENT_USE_DEVICE);
                return e && e->GetPayload<QualifiedAddressPayload>().address == MARK;
            },
            20000));
        // Everything but the marker.
        events.events.pop_back();
    }
    // Events of the step (marker left out).
    size_t eventCount() const { return events.count(); }
    const wxThreadEvent* event(int id, size_t n = 0) const { return events.get(id, n); }
    // Driver messages that arrived during the step.
    std::vector<conntest::DriverDouble::Received> driverMessages() {
        auto all = link.driver.messages();
        return std::vector<conntest::DriverDouble::Received>(all.begin() + long(driverBefore), all.end());
    }

private:
    HubLink& link;
    EventRecorder events;
    size_t driverBefore = 0;
};

SimDevice fullDevice() {
    SimDevice d;
    d.idVendor = 0x0781;
    d.idProduct = 0x5567;
    d.vendor = "Väter GmbH";  // UTF-8
    d.product = "Stick";
    d.address = 0x01020304;
    d.state = 0xFF;
    for (int i = 0; i < 16; ++i) {
        d.boundConnectionUUID[size_t(i)] = uint8_t(0xA0 + i);
        d.boundConnectionIp6[size_t(i)] = uint8_t(0x20 + i);
    }
    d.boundConnectionIp = {192, 168, 1, 9};
    d.nickname = "backup";
    d.numConfigurations = 2;
    d.numInterfacesInFirstConfiguration = 3;
    d.firstInterfaceClass = 8;
    d.firstInterfaceSubClass = 6;
    d.firstInterfaceProtocol = 0x50;
    d.clientId = "alice";
    d.deviceSerial = "SN-000123";
    d.boundClientHostname = "desk-7";
    d.hideClientInfo = true;
    return d;
}

TEST(ServerMessages, DeviceRecordsByLengthAndState) {
    HubLink link(hubOptions());
    ASSERT_TRUE(link.ok());
    Steps steps(link);
    const SimDevice d = fullDevice();
    SimDevice stateFour = d;
    stateFour.state = 4;
    steps.run({d.deviceInfo(499), d.deviceInfo(226), d.deviceInfo(305), d.deviceInfo(498), stateFour.deviceInfo()});
    ASSERT_EQ(steps.eventCount(), 5u);

    const DeviceEvent full = steps.event(APP_EVENT_DEVICE_STATE, 0)->GetPayload<DeviceEvent>();
    EXPECT_EQ(full.idVendor, 0x0781);
    EXPECT_EQ(full.idProduct, 0x5567);
    EXPECT_EQ(full.vendor, wxString::FromUTF8("Väter GmbH"));
    EXPECT_EQ(full.product, "Stick");
    EXPECT_EQ(full.address, 0x01020304u);
    EXPECT_EQ(full.state, 3);  // 0xFF AND 3
    EXPECT_EQ(full.boundConnectionUUID, d.boundConnectionUUID);
    EXPECT_EQ(full.boundConnectionIp, d.boundConnectionIp);
    EXPECT_EQ(full.nickname, "backup");
    EXPECT_EQ(full.numConfigurations, 2);
    EXPECT_EQ(full.numInterfacesInFirstConfiguration, 3);
    EXPECT_EQ(full.firstInterfaceClass, 8);
    EXPECT_EQ(full.firstInterfaceSubClass, 6);
    EXPECT_EQ(full.firstInterfaceProtocol, 0x50);
    EXPECT_EQ(full.clientId, "alice");
    EXPECT_EQ(full.boundConnectionIp6, d.boundConnectionIp6);
    EXPECT_EQ(full.deviceSerial, "SN-000123");
    EXPECT_EQ(full.boundClientHostname, "desk-7");
    EXPECT_TRUE(full.hideClientInfo);
    // What the client knows of the connection.
    EXPECT_EQ(full.connectionId, 1);
    EXPECT_EQ(full.serverSerial, "SER-42");
    EXPECT_EQ(full.serverName, "Hub Nord");
    EXPECT_EQ(full.serverInterfaceName, "eth7");
    EXPECT_EQ(full.connectionUUID, hubOptions().uuid);

    // The oldest record: the fixed part only.
    const DeviceEvent oldest = steps.event(APP_EVENT_DEVICE_STATE, 1)->GetPayload<DeviceEvent>();
    EXPECT_EQ(oldest.nickname, "backup");
    EXPECT_EQ(oldest.firstInterfaceProtocol, 0x50);
    EXPECT_TRUE(oldest.clientId.empty());
    EXPECT_EQ(oldest.boundConnectionIp6, (std::array<uint8_t, 16>{}));
    EXPECT_TRUE(oldest.deviceSerial.empty());
    EXPECT_TRUE(oldest.boundClientHostname.empty());
    EXPECT_FALSE(oldest.hideClientInfo);

    // 305 reaches the client id but not the IPv6 address.
    const DeviceEvent mid = steps.event(APP_EVENT_DEVICE_STATE, 2)->GetPayload<DeviceEvent>();
    EXPECT_EQ(mid.clientId, "alice");
    EXPECT_EQ(mid.boundConnectionIp6, (std::array<uint8_t, 16>{}));

    // 498 reaches the host name but not the hide flag.
    const DeviceEvent almost = steps.event(APP_EVENT_DEVICE_STATE, 3)->GetPayload<DeviceEvent>();
    EXPECT_EQ(almost.boundClientHostname, "desk-7");
    EXPECT_FALSE(almost.hideClientInfo);

    EXPECT_EQ(steps.event(APP_EVENT_DEVICE_STATE, 4)->GetPayload<DeviceEvent>().state, 0);
}

TEST(ServerMessages, BindAndUnbindAnswers) {
    HubLink link(hubOptions());
    ASSERT_TRUE(link.ok());
    Steps steps(link);

    struct BindCase {
        int32_t status;
        int expectedEvent;
        int32_t result;    // of the bind event
        bool toDriver;
    };
    const BindCase binds[] = {
        {1, APP_EVENT_BIND_ACK, 0, true},       {-6, APP_EVENT_BIND_DEFERRED, 0, false},
        {-1, APP_EVENT_BIND_ACK, 1, false},     {-7, APP_EVENT_BIND_ACK, 6, false},
        {-8, APP_EVENT_BIND_ACK, 7, false},     {0, APP_EVENT_BIND_ACK, 4, false},
        {2, APP_EVENT_BIND_ACK, 4, false},      {-3, APP_EVENT_BIND_ACK, 4, false},
    };
    size_t uses = 0;
    for (const BindCase& k : binds) {
        SCOPED_TRACE(k.status);
        // Each answer answers a use request of the client's.
        AppEventBus::post(APP_EVENT_PERFORM_USE_DEVICE, QualifiedAddressPayload(77, 1));
        ++uses;
        ASSERT_TRUE(testutil::pumpUntil([&] { return link.hub().receivedOfType(HUB_USE_DEVICE).size() >= uses; },
                                        20000));
        const HubMessage ack = HubServerMessages::deviceBindAck(77, k.status, {3, 0x12, 0x01});
        steps.run({ack});
        ASSERT_EQ(steps.eventCount(), 1u);
        const wxThreadEvent* e = steps.event(k.expectedEvent);
        ASSERT_NE(e, nullptr);
        if (k.expectedEvent == APP_EVENT_BIND_ACK) {
            const BindAckEvent b = e->GetPayload<BindAckEvent>();
            EXPECT_EQ(b.address, 77u);
            EXPECT_EQ(b.connectionId, 1);
            EXPECT_EQ(b.result, k.result);
        } else {
            const QualifiedAddressPayload q = e->GetPayload<QualifiedAddressPayload>();
            EXPECT_EQ(q.address, 77u);
            EXPECT_EQ(q.connectionId, 1);
        }
        const auto toDriver = steps.driverMessages();
        ASSERT_EQ(toDriver.size(), k.toDriver ? 1u : 0u);
        if (k.toDriver) {
            EXPECT_EQ(toDriver[0].bytes, ack.bytes);
            EXPECT_EQ(toDriver[0].connectionId, 1);
        }
    }

    // An answer that no use request asked for (the deferral above was
    // answered by the request after it) is dropped with a log line; it
    // reaches neither the core nor the driver.
    {
        LogCapture log;
        steps.run({HubServerMessages::deviceBindAck(78, 1, {3, 0x12, 0x01})});
        EXPECT_EQ(steps.eventCount(), 0u);
        EXPECT_TRUE(steps.driverMessages().empty());
        EXPECT_TRUE(log.has(wxLOG_Message, "Bind answer for device 78 on connection 1 answers no use request; dropped"))
            << log.all();
    }

    // A failed unbind: one message box, nothing else, the driver keeps the
    // device.
    steps.run({HubServerMessages::deviceUnbindAck(77, -1)});
    ASSERT_EQ(steps.eventCount(), 1u);
    const MessageBoxEvent box =
        steps.event(APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX)->GetPayload<MessageBoxEvent>();
    EXPECT_EQ(box.text, "There was an error unsharing this device");
    EXPECT_EQ(box.style, 516);
    EXPECT_TRUE(steps.driverMessages().empty());

    // A successful one reaches the driver and the core.
    const HubMessage unbound = HubServerMessages::deviceUnbindAck(77, 0);
    steps.run({unbound});
    ASSERT_EQ(steps.eventCount(), 1u);
    const UnbindAckEvent u = steps.event(APP_EVENT_UNBIND_ACK)->GetPayload<UnbindAckEvent>();
    EXPECT_EQ(u.address, 77u);
    EXPECT_EQ(u.connectionId, 1);
    EXPECT_EQ(u.result, 0);
    const auto toDriver = steps.driverMessages();
    ASSERT_EQ(toDriver.size(), 1u);
    EXPECT_EQ(toDriver[0].bytes, unbound.bytes);
}

TEST(ServerMessages, ConfigurationChangesByLength) {
    HubLink link(hubOptions());
    ASSERT_TRUE(link.ok());
    Steps steps(link);
    HubServerMessages::ConfigChange c;
    c.serverName = "Hub Süd";
    c.serverSerial = "SER-43";
    c.ondrelAvailable = true;
    c.ondrelEnabled = true;
    for (int i = 0; i < 16; ++i)
        c.ondrelId[size_t(i)] = uint8_t(i + 1);
    c.ondrelPin = {9, 8, 7, 6};
    c.ondrelAuthorized = 2;
    HubServerMessages::ConfigChange unnamed = c;
    unnamed.serverName.clear();
    steps.run({HubServerMessages::serverConfigChanged(c), HubServerMessages::serverConfigChanged(c, 186),
               HubServerMessages::serverConfigChanged(c, 190), HubServerMessages::serverConfigChanged(unnamed, 165)});
    ASSERT_EQ(steps.eventCount(), 4u);

    const auto full = steps.event(APP_EVENT_SERVER_CONFIG_CHANGED, 0)->GetPayload<ServerConfigChangedEvent>();
    EXPECT_EQ(full.connectionId, 1);
    EXPECT_EQ(full.serverName, wxString::FromUTF8("Hub Süd"));
    EXPECT_EQ(full.serverSerial, "SER-43");
    EXPECT_TRUE(full.ondrelAvailable);
    EXPECT_TRUE(full.ondrelEnabled);
    EXPECT_EQ(full.ondrelId, c.ondrelId);
    EXPECT_EQ(full.ondrelPin, c.ondrelPin);
    EXPECT_EQ(full.ondrelAuthorized, 2);

    const auto old = steps.event(APP_EVENT_SERVER_CONFIG_CHANGED, 1)->GetPayload<ServerConfigChangedEvent>();
    EXPECT_EQ(old.serverSerial, "SER-43");
    EXPECT_FALSE(old.ondrelAvailable);
    EXPECT_FALSE(old.ondrelEnabled);
    EXPECT_EQ(old.ondrelId, (std::array<uint8_t, 16>{}));

    const auto mid = steps.event(APP_EVENT_SERVER_CONFIG_CHANGED, 2)->GetPayload<ServerConfigChangedEvent>();
    EXPECT_TRUE(mid.ondrelAvailable);
    EXPECT_EQ(mid.ondrelId, c.ondrelId);
    EXPECT_EQ(mid.ondrelPin, (std::array<uint8_t, 4>{}));
    EXPECT_EQ(mid.ondrelAuthorized, 0);

    const auto shortest = steps.event(APP_EVENT_SERVER_CONFIG_CHANGED, 3)->GetPayload<ServerConfigChangedEvent>();
    EXPECT_TRUE(shortest.serverName.empty());
    EXPECT_EQ(shortest.serverSerial, "SER-43");
}

TEST(ServerMessages, TextsListsAndAdministrationBytes) {
    HubLink link(hubOptions());
    ASSERT_TRUE(link.ok());
    Steps steps(link);
    const int port = link.hub().port();
    const wxString key = "QUIT_WHILE_USING_MSG";
    ASSERT_NE(translate(key), key) << "the language key must be known";
    std::vector<uint8_t> package(3000);
    for (size_t i = 0; i < package.size(); ++i)
        package[i] = uint8_t(i * 7 + 1);
    const std::vector<uint8_t> answer = {0, 1, 2, 0, 0xFF};

    steps.run({HubServerMessages::serverMessage("Firmware 2.1 ready"),
               HubServerMessages::serverMessage(key.ToStdString()),
               HubServerMessages::serverMessageBox("Maintenance at 5%s"),
               HubServerMessages::startServerAdmin(package), HubServerMessages::remoteExecResponse(answer),
               HubServerMessages::listReverseClientsAck("10.0.0.5:17600\n10.0.0.6:17600"),
               HubServerMessages::getIgnoreListAck(u8"0781:5567:SN-1\n046d:c31c:Ö"),
               HubServerMessages::getTimeInUseAck(12, 0x100000005ull), HubServerMessages::serverUseDevice(31)});
    ASSERT_EQ(steps.eventCount(), 9u);

    const auto merged0 = steps.event(APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX, 0)->GetPayload<MessageBoxEvent>();
    EXPECT_EQ(merged0.text, wxString::Format("Firmware 2.1 ready (127.0.0.1:%d)", port));
    EXPECT_EQ(merged0.style, 2052);
    const auto merged1 = steps.event(APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX, 1)->GetPayload<MessageBoxEvent>();
    EXPECT_EQ(merged1.text, wxString::Format("%s (127.0.0.1:%d)", translate(key), port));

    const auto single = steps.event(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX)->GetPayload<MessageBoxEvent>();
    EXPECT_EQ(single.text, "Maintenance at 5%s");  // a text, never a format
    EXPECT_EQ(single.style, 2052);

    const auto admin = steps.event(APP_EVENT_START_SERVER_ADMIN)->GetPayload<StartServerAdminPayload>();
    EXPECT_EQ(admin.data, package);
    EXPECT_EQ(admin.connectionId, 1);
    EXPECT_EQ(admin.serverName, "Hub Nord");

    EXPECT_EQ(steps.event(APP_EVENT_REMOTE_EXEC_RESPONSE)->GetPayload<RemoteExecResponse>().data, answer);

    const auto reverse = steps.event(APP_EVENT_LIST_REVERSE_CLIENTS_ACK)->GetPayload<ListReverseClientsAckPayload>();
    EXPECT_EQ(reverse.key, "SER-42");
    EXPECT_EQ(reverse.result, "10.0.0.5:17600\n10.0.0.6:17600");

    const wxThreadEvent* ignores = steps.event(APP_EVENT_IGNORE_LIST);
    EXPECT_EQ(ignores->GetString(), wxString::FromUTF8(u8"0781:5567:SN-1\n046d:c31c:Ö"));
    EXPECT_EQ(ignores->GetExtraLong(), 0);

    const auto time = steps.event(APP_EVENT_TIME_IN_USE_ACK)->GetPayload<GetTimeInUseAckPayload>();
    EXPECT_EQ(time.address, 12u);
    EXPECT_EQ(time.connectionId, 1);
    EXPECT_EQ(time.secondsInUse, 0x100000005ull);

    const auto use = steps.event(APP_EVENT_USE_DEVICE)->GetPayload<QualifiedAddressPayload>();
    EXPECT_EQ(use.address, 31u);
    EXPECT_EQ(use.connectionId, 1);

    // The port power answer is only logged.
    LogCapture log;
    steps.run({HubServerMessages::powerPortAck(3, -5)});
    EXPECT_EQ(steps.eventCount(), 0u);
    EXPECT_TRUE(log.has(wxLOG_Message, "Change port power returned -5")) << log.all();
}

// A reply in the compact isochronous form reaches the driver in the form it
// reads: status 0, error count, start frame, the entries, then the data of
// all packets back to back (which is also what USB/IP carries).
TEST(ServerMessages, IsochronousRepliesReachTheDriverInTheOlderForm) {
    HubLink link(hubOptions());
    ASSERT_TRUE(link.ok());
    Steps steps(link);
    std::vector<HubServerMessages::IsoPacket> packets(3);
    packets[0] = {8, {1, 2, 3, 4, 5, 6, 7, 8}, 0};
    packets[1] = {8, {9, 10, 11}, 0};
    packets[2] = {8, {12, 13, 14, 15, 16}, -18};
    const HubMessage v2 = HubServerMessages::isoAckV2(0x55, 4, 1, 0x1234, packets);
    const HubMessage none = HubServerMessages::isoAckV2(0x56, 4, 0, 0x99, {});
    steps.run({v2, none});
    EXPECT_EQ(steps.eventCount(), 0u);
    const auto got = steps.driverMessages();
    ASSERT_EQ(got.size(), 2u);

    std::vector<uint8_t> expected = v2.bytes;
    expected[0] = HUB_ISO_ACK;
    std::fill(expected.begin() + 33, expected.begin() + 37, 0);  // status 0 where D was
    EXPECT_EQ(got[0].bytes, expected);
    EXPECT_EQ(prototest::get32(got[0].bytes.data() + 29), 12u + 36u + 16u);
    EXPECT_EQ(prototest::get32(got[0].bytes.data() + 37), 1u);       // error count
    EXPECT_EQ(prototest::get32(got[0].bytes.data() + 41), 0x1234u);  // start frame
    // Packet 1's three bytes follow packet 0's eight directly.
    EXPECT_EQ(got[0].bytes[45 + 36 + 8], 9);
    EXPECT_EQ(got[0].bytes[45 + 36 + 11], 12);

    EXPECT_EQ(got[1].bytes[0], HUB_ISO_ACK);
    EXPECT_EQ(prototest::get32(got[1].bytes.data() + 29), 12u);
    EXPECT_EQ(got[1].bytes.size(), 45u);
}

// A configuration descriptor with a UAS interface, answering GET_DESCRIPTOR
// for a storage device of a server without UASP support, offers the
// bulk-only protocol instead.
TEST(ServerMessages, UasInterfacesOfferedAsBulkOnlyWhenTheServerLacksUasp) {
    HubLink link(hubOptions());
    ASSERT_TRUE(link.ok());
    Steps steps(link);
    SimDevice storage = fullDevice();
    storage.address = 5;
    storage.numConfigurations = 1;
    storage.state = 1;
    SimDevice other = storage;
    other.address = 6;
    other.firstInterfaceClass = 3;
    steps.run({storage.deviceInfo(), other.deviceInfo()});

    // Configuration, interface 0 (bulk-only), interface 0 alternate 1 (UAS),
    // an endpoint.
    const std::vector<uint8_t> descriptors = {9, 2, 39, 0, 1, 1, 0, 0x80, 50,  //
                                              9, 4, 0, 0, 2, 8, 6, 0x50, 0,    //
                                              9, 4, 0, 1, 4, 8, 6, 0x62, 0,    //
                                              7, 5, 0x81, 2, 0, 2, 0};
    const std::array<uint8_t, 8> getConfiguration = {0x80, 6, 0, 2, 0, 0, 39, 0};
    LogCapture log;
    const HubMessage reply = HubServerMessages::ctrlTransferAck(7, 5, getConfiguration, 0, descriptors);
    steps.run({reply, HubServerMessages::ctrlTransferAck(8, 6, getConfiguration, 0, descriptors),
               HubServerMessages::ctrlTransferAck(9, 5, getConfiguration, -32, descriptors)});
    const auto got = steps.driverMessages();
    ASSERT_EQ(got.size(), 3u);
    std::vector<uint8_t> rewritten = reply.bytes;
    rewritten[49 + 18 + 7] = 0x50;
    EXPECT_EQ(got[0].bytes, rewritten);
    EXPECT_TRUE(log.has(wxLOG_Message, "Skipping UASP for device 5 because server doesnt support it")) << log.all();
    // Not a storage device of this connection; a failed request.
    EXPECT_EQ(got[1].bytes[49 + 18 + 7], 0x62);
    EXPECT_EQ(got[2].bytes[49 + 18 + 7], 0x62);
}

TEST(ServerMessages, UasRewriteLeftAloneForServersWithUasp) {
    SimHubOptions options = hubOptions();
    options.uaspSupported = true;
    HubLink link(options);
    ASSERT_TRUE(link.ok());
    Steps steps(link);
    SimDevice storage = fullDevice();
    storage.address = 5;
    storage.numConfigurations = 1;
    storage.state = 1;
    steps.run({storage.deviceInfo()});
    const std::vector<uint8_t> descriptors = {9, 4, 0, 1, 4, 8, 6, 0x62, 0};
    const HubMessage reply = HubServerMessages::ctrlTransferAck(7, 5, {0x80, 6, 0, 2, 0, 0, 9, 0}, 0, descriptors);
    steps.run({reply});
    const auto got = steps.driverMessages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, reply.bytes);
}

// What a faulty or hostile server may send: every message below is too
// short for its fields or has sizes that disagree. Each is dropped with one
// log line, without an event, without a driver message, and without reading
// or writing outside the message (the sanitizer runs watch that).
TEST(ServerMessages, MalformedMessagesAreDroppedWhole) {
    HubLink link(hubOptions());
    ASSERT_TRUE(link.ok());
    Steps steps(link);

    auto cut = [](HubMessage m, uint32_t length) {
        m.setPayloadLength(length);
        return m;
    };
    auto isoWith = [](std::function<void(HubMessage&)> spoil) {
        std::vector<HubServerMessages::IsoPacket> packets(2);
        packets[0] = {8, {1, 2, 3, 4}, 0};
        packets[1] = {8, {5, 6}, 0};
        HubMessage m = HubServerMessages::isoAckV2(1, 4, 0, 0, packets);
        spoil(m);
        return m;
    };
    struct Case {
        const char* what;
        HubMessage message;
    };
    const Case cases[] = {
        {"device record 1 byte short", cut(fullDevice().deviceInfo(), 225)},
        {"bind answer without status", cut(HubServerMessages::deviceBindAck(1, 1), 3)},
        {"unbind answer without status", cut(HubServerMessages::deviceUnbindAck(1, 0), 0)},
        {"configuration change 1 byte short",
         cut(HubServerMessages::serverConfigChanged(HubServerMessages::ConfigChange()), 164)},
        {"message box without its text", cut(HubServerMessages::serverMessageBox("x"), 31)},
        {"port power answer without result", cut(HubServerMessages::powerPortAck(1, 0), 2)},
        {"time in use without its high word", cut(HubServerMessages::getTimeInUseAck(1, 5), 7)},
        {"iso reply shorter than its fixed part", cut(HubServerMessages::isoAckV2(1, 4, 0, 0, {}), 11)},
        {"iso data count beyond the message",
         isoWith([](HubMessage& m) { HubWire::put32(m.bytes, 33, 0xFFFFFFF0u); })},
        {"iso entries not whole", isoWith([](HubMessage& m) { HubWire::put32(m.bytes, 33, 5); })},
        {"iso actual lengths not adding up to D",
         isoWith([](HubMessage& m) { HubWire::put32(m.bytes, 45 + 4, 3); })},
        {"iso actual length above the packet size", isoWith([](HubMessage& m) {
             // Sizes 2 and 8 with actual lengths 4 and 2: the sum still agrees.
             HubWire::put32(m.bytes, 45, 2);
         })},
        {"iso data count wrapping the arithmetic",
         isoWith([](HubMessage& m) { HubWire::put32(m.bytes, 33, 0xFFFFFFFFu); })},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LogCapture log;
        steps.run({k.message});
        EXPECT_EQ(steps.eventCount(), 0u);
        EXPECT_TRUE(steps.driverMessages().empty());
        EXPECT_TRUE(log.hasPrefix(wxLOG_Warning, "(VProtocolHandler) dropped msg " +
                                                     std::to_string(int(k.message.type()))))
            << log.all();
    }
}

// Fields that are not terminated inside their width, texts that run to the
// end of the message, a record longer than any known layout, and a
// descriptor walk that would loop or run past its data: read within bounds.
TEST(ServerMessages, UnterminatedAndOversizedFieldsStayInBounds) {
    HubLink link(hubOptions());
    ASSERT_TRUE(link.ok());
    Steps steps(link);

    HubMessage record = fullDevice().deviceInfo();
    std::fill(record.bytes.begin() + 37, record.bytes.begin() + 37 + 64, 'V');  // vendor, no zero
    std::fill(record.bytes.begin() + 467, record.bytes.begin() + 467 + 64, 'H');  // host name, no zero
    record.setPayloadLength(4000);  // longer than any record
    HubMessage list = HubServerMessages::getIgnoreListAck("abc");
    list.bytes.back() = 'd';  // no zero at the end of the message
    HubMessage notUtf8 = HubServerMessages::listReverseClientsAck("ok");
    notUtf8.bytes[33] = 0xC3;  // a lead byte without its follower
    steps.run({record, list, notUtf8});
    ASSERT_EQ(steps.eventCount(), 3u);
    const DeviceEvent d = steps.event(APP_EVENT_DEVICE_STATE)->GetPayload<DeviceEvent>();
    EXPECT_EQ(d.vendor, wxString('V', 64));
    EXPECT_EQ(d.product, "Stick");
    EXPECT_EQ(d.boundClientHostname, wxString('H', 64));
    EXPECT_TRUE(d.hideClientInfo);
    EXPECT_EQ(steps.event(APP_EVENT_IGNORE_LIST)->GetString(), "abcd");
    EXPECT_TRUE(
        steps.event(APP_EVENT_LIST_REVERSE_CLIENTS_ACK)->GetPayload<ListReverseClientsAckPayload>().result.empty());

    // A storage device, then configuration replies whose walk must end: a
    // descriptor of length 0, an actual length far beyond the data, and an
    // interface descriptor cut by the end of the data.
    SimDevice storage = fullDevice();
    storage.address = 5;
    storage.numConfigurations = 1;
    storage.state = 1;
    steps.run({storage.deviceInfo()});
    const std::array<uint8_t, 8> getConfiguration = {0x80, 6, 0, 2, 0, 0, 0xFF, 0};
    // Without the stop at length 0 this walk would never end; the UAS
    // interface behind it is not reached.
    HubMessage zeroLength = HubServerMessages::ctrlTransferAck(
        1, 5, getConfiguration, 0, {9, 2, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 9, 4, 0, 1, 4, 8, 6, 0x62, 0});
    HubMessage beyond = HubServerMessages::ctrlTransferAck(2, 5, getConfiguration, 0, {9, 4, 0, 1, 4, 8, 6, 0x62, 0});
    HubWire::put32(beyond.bytes, 45, 0x7FFFFFFF);
    HubMessage cutShort = HubServerMessages::ctrlTransferAck(3, 5, getConfiguration, 0, {9, 4, 0, 1, 4, 8, 6});
    HubMessage headless = HubServerMessages::ctrlTransferAck(4, 5, getConfiguration, 0, {});
    headless.setPayloadLength(10);
    steps.run({zeroLength, beyond, cutShort, headless});
    const auto got = steps.driverMessages();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].bytes, zeroLength.bytes);  // the walk stopped at the zero length
    EXPECT_EQ(got[1].bytes[49 + 7], 0x50);      // inside the data that is there
    EXPECT_EQ(got[2].bytes, cutShort.bytes);
    EXPECT_EQ(got[3].bytes, headless.bytes);
}

// Texts for a person to read are cut as they are read: a server that sends
// megabytes gets its first 64 KiB shown, marked as cut, and a text of just
// that length whole.
TEST(ServerMessages, TextsForDisplayAreCutToAReadableLength) {
    HubLink link(hubOptions());
    ASSERT_TRUE(link.ok());
    Steps steps(link);
    const int port = link.hub().port();
    const size_t limit = MessageReader::MAX_DISPLAY_TEXT_BYTES;
    const std::string huge(4 * 1024 * 1024, 'h');
    const std::string exact(limit, 'e');
    const wxString cutMark = wxString::FromUTF8("\xE2\x80\xA6");

    steps.run({HubServerMessages::serverMessageBox(huge), HubServerMessages::serverMessage(huge)});
    ASSERT_EQ(steps.eventCount(), 2u);
    const auto box = steps.event(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX, 0)->GetPayload<MessageBoxEvent>();
    EXPECT_EQ(box.text, wxString(huge.substr(0, limit)) + cutMark);
    const auto message = steps.event(APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX)->GetPayload<MessageBoxEvent>();
    EXPECT_EQ(message.text, wxString::Format("%s (127.0.0.1:%d)", wxString(huge.substr(0, limit)) + cutMark, port));

    // A new connection: its own allowance of what it may show.
    HubLink second(hubOptions());
    ASSERT_TRUE(second.ok());
    Steps secondSteps(second);
    secondSteps.run({HubServerMessages::serverMessageBox(exact)});
    ASSERT_EQ(secondSteps.eventCount(), 1u);
    EXPECT_EQ(secondSteps.event(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX)->GetPayload<MessageBoxEvent>().text,
              wxString(exact));
}

// What one connection can make the client log: a burst of malformed
// messages is logged up to the connection's records of a second, the rest
// counted and summed up in one line once the connection ends.
TEST(ServerMessages, LogRecordsOfOneConnectionAreBoundedWithASummary) {
    constexpr int burst = 500;
    std::unique_ptr<LogCapture> log;
    {
        HubLink link(hubOptions());
        ASSERT_TRUE(link.ok());
        Steps steps(link);
        log = std::make_unique<LogCapture>();
        std::vector<HubMessage> malformed;
        for (int i = 0; i < burst; ++i) {
            HubMessage m = HubServerMessages::powerPortAck(1, 0);
            m.setPayloadLength(2);
            malformed.push_back(m);
        }
        const auto started = std::chrono::steady_clock::now();
        steps.run(malformed);
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
        size_t written = 0;
        for (const std::string& text : log->texts(wxLOG_Warning))
            written += text.rfind("(VProtocolHandler) dropped msg 49", 0) == 0;
        // A new allowance each second that the burst took.
        EXPECT_LE(written, size_t(seconds + 2) * ServerLogLimit::RECORDS_PER_SECOND);
        EXPECT_LT(written, size_t(burst));
    }
    // The connection has ended: the rest is summed up.
    size_t written = 0;
    unsigned long suppressed = 0;
    for (const LogCapture::Record& r : log->records()) {
        written += r.text.rfind("(VProtocolHandler) dropped msg 49", 0) == 0;
        unsigned long n = 0;
        unsigned connection = 0;
        if (std::sscanf(r.text.c_str(), "... %lu log records of server connection %u suppressed", &n,
                        &connection) == 2) {
            EXPECT_EQ(connection, 1u);
            suppressed += n;
        }
    }
    EXPECT_EQ(written + suppressed, size_t(burst)) << log->all();
}

} // namespace
