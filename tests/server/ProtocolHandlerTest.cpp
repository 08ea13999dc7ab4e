// The protocol handler: dispatch in arrival order through its table, the
// hand-over of the server's replies to the driver bridge (none, then one),
// the stop marker, and the set of mass-storage devices.

#include "ConnectionTestKit.h"
#include "TransportTestKit.h"

#include "HubMessageType.h"
#include "SimHub.h"
#include "foundation/DeviceEvent.h"
#include "server/MessageType.h"
#include "server/ProtocolHandler.h"

#include <gtest/gtest.h>

using namespace conntest;
using namespace prototest;

namespace {

// The replies to the driver bridge's requests, passed on unchanged.
const uint8_t driverReplyTypes[] = {MSG_BULK_INT_TRANSFER_ACK, MSG_DRIVER_ACK_21, MSG_DRIVER_ACK_23,
                                    MSG_CLEAR_HALT_ACK,        MSG_DRIVER_ACK_29, MSG_UNLINK_ACK,
                                    MSG_DRIVER_NOTIFY_32,      MSG_DRIVER_ACK_34, MSG_ISO_ACK,
                                    MSG_DRIVER_ACK_60,         MSG_DRIVER_ACK_71, MSG_DRIVER_ACK_73};

HubMessage driverReply(uint8_t type, uint32_t address, uint32_t payloadLength) {
    HubMessage m(type, payloadLength);
    m.setAddress(address);
    m.setRequestId(0x1000 + address, 7);
    for (uint32_t i = 0; i < payloadLength; ++i)
        m.bytes[33 + i] = uint8_t(i * 3 + type);
    return m;
}

MessageHeader* message(uint8_t type, uint32_t address) {
    MessageHeader* m = MessageHeader::allocate(type, 4);
    m->address = address;
    return m;
}

TEST(ProtocolHandler, DispatchesInOrderAndHandsDriverRepliesToTheBridge) {
    testutil::MemoryApplication app;
    SimHubOptions options;
    options.devices.clear();
    SimHub hub(options);
    ASSERT_TRUE(hub.start());
    DriverDouble driver;
    ManagerDouble manager(&app, driver.ref());
    Connection* c = manager.connect("127.0.0.1", hub.port());
    ASSERT_TRUE(manager.waitForState(1, 3));
    ASSERT_TRUE(hub.waitForMessage(HUB_DEVICE_LIST_REQUEST, 20000));
    ASSERT_TRUE(c->hasProtocolHandler());

    // After the login, the handler's device list request is the first
    // message that is neither a ping nor a time answer.
    for (const HubMessage& m : hub.received()) {
        if (m.type() == HUB_CLIENT_LOGIN || m.type() == HUB_PING)
            continue;
        EXPECT_EQ(m.type(), HUB_DEVICE_LIST_REQUEST);
        break;
    }

    LogCapture log;
    auto session = hub.session(0);
    // No bridge yet: the reply is dropped. An unknown type is logged and the
    // next message is handled as usual.
    session->send(driverReply(MSG_BULK_INT_TRANSFER_ACK, 5, 10));
    session->send(HubMessage(200, 3));
    ASSERT_TRUE(testutil::pumpUntil(
        [&] { return log.has(wxLOG_Error, "(VProtocolHandler) no handler function for msg 200"); }, 20000))
        << log.all();
    EXPECT_EQ(driver.count(), 0u);

    // Once a bridge exists, every reply type reaches it unchanged with this
    // connection's id; a second login reply has no handler here.
    driver.attach();
    session->send(hub.buildLoginAck());
    std::vector<HubMessage> sent;
    for (uint8_t type : driverReplyTypes)
        sent.push_back(driverReply(type, type, type == MSG_ISO_ACK ? 1000 : 12));
    for (const HubMessage& m : sent)
        session->send(m);
    ASSERT_TRUE(testutil::pumpUntil([&] { return driver.count() >= sent.size(); }, 20000));
    const auto got = driver.messages();
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(got[i].connectionId, 1);
        EXPECT_EQ(got[i].bytes, sent[i].bytes) << "type " << int(sent[i].type());
    }
    EXPECT_TRUE(log.has(wxLOG_Error, "(VProtocolHandler) no handler function for msg 1")) << log.all();

    AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, 1);
    ASSERT_TRUE(manager.waitUntilDeleted(1));
}

// Before the login reply has made a protocol handler, the connection drops
// what the server sends (other than ping and time messages).
TEST(ProtocolHandler, MessagesBeforeTheLoginReplyAreDropped) {
    testutil::MemoryApplication app;
    SimHubOptions options;
    options.devices.clear();
    SimHub hub(options);
    hub.setHandler(HUB_CLIENT_LOGIN, [&hub](HubSession& s, const HubMessage&) {
        s.send(driverReply(MSG_BULK_INT_TRANSFER_ACK, 99, 4));
        s.send(hub.buildLoginAck());
    });
    ASSERT_TRUE(hub.start());
    DriverDouble driver;
    driver.attach();
    ManagerDouble manager(&app, driver.ref());
    manager.connect("127.0.0.1", hub.port());
    ASSERT_TRUE(manager.waitForState(1, 3));
    ASSERT_TRUE(hub.waitForMessage(HUB_DEVICE_LIST_REQUEST, 20000));
    hub.session(0)->send(driverReply(MSG_BULK_INT_TRANSFER_ACK, 100, 4));
    ASSERT_TRUE(testutil::pumpUntil([&] { return driver.count() >= 1; }, 20000));
    testutil::pumpFor(50);
    const auto got = driver.messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(get32(got[0].bytes.data() + 25), 100u);
    AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, 1);
    ASSERT_TRUE(manager.waitUntilDeleted(1));
}

// A handler on a connection whose server end the test holds.
class HandlerOnSocket : public ::testing::Test {
protected:
    void SetUp() override {
        auto ends = loopbackPair();
        ASSERT_GE(ends.first, 0);
        peer = ends.second;
        manager = std::make_unique<ManagerDouble>(&app, driver.ref());
        connection = manager->add(new TCPTransport(ends.first, &app, "127.0.0.1", 17602, false));
        handler = std::make_unique<ProtocolHandler>(connection, driver.ref());
    }
    void TearDown() override {
        if (handler)
            handler->unbindRequestEvents();
        handler.reset();
        AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, 1);
        EXPECT_TRUE(manager->waitUntilDeleted(1));
        manager.reset();
        ::close(peer);
    }

    testutil::MemoryApplication app;
    DriverDouble driver;
    std::unique_ptr<ManagerDouble> manager;
    Connection* connection = nullptr;
    std::unique_ptr<ProtocolHandler> handler;
    int peer = -1;
};

TEST_F(HandlerOnSocket, StopMarkerEndsTheThreadAfterWhatCameBefore) {
    driver.attach();
    handler->queueReceivedMessage(message(MSG_BULK_INT_TRANSFER_ACK, 1));
    handler->queueReceivedMessage(message(MSG_UNLINK_ACK, 2));
    handler->queueReceivedMessage(message(MSG_ISO_ACK, 3));
    handler->queueReceivedMessage(nullptr);
    handler->queueReceivedMessage(message(MSG_BULK_INT_TRANSFER_ACK, 4));  // never reached, freed
    handler->join();
    const auto got = driver.messages();
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(get32(got[i].bytes.data() + 25), i + 1);

    // The server end saw the login, then the handler's device list request
    // (pings aside).
    auto login = readExact(peer, 8 + 161);
    ASSERT_EQ(login.size(), 8u + 161u);
    EXPECT_EQ(login[8], MSG_CLIENT_LOGIN);
    for (;;) {
        auto next = readExact(peer, 8 + 33);
        ASSERT_EQ(next.size(), 8u + 33u);
        if (next[8] == MSG_PING)
            continue;
        EXPECT_EQ(next[8], MSG_DEVICE_LIST_REQUEST);
        EXPECT_EQ(get32(next.data() + 8 + 29), 0u);
        break;
    }
}

TEST_F(HandlerOnSocket, StorageDeviceSetFollowsDeviceEvents) {
    struct Case {
        uint16_t connectionId;
        uint8_t configurations;
        uint8_t interfaceClass;
        uint8_t state;
        uint32_t address;
        bool storage;  // the address is in the set afterwards
    };
    const Case cases[] = {
        {1, 1, 8, 1, 10, true},    // a storage device of this connection
        {1, 1, 8, 3, 10, true},    // reported again
        {1, 1, 8, 0, 10, false},   // gone
        {1, 2, 8, 1, 11, false},   // two configurations
        {1, 1, 3, 1, 12, false},   // a keyboard
        {2, 1, 8, 1, 13, false},   // another connection's
        {1, 1, 8, 0, 14, false},   // gone before it was known
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.address);
        DeviceEvent e;
        e.connectionId = k.connectionId;
        e.numConfigurations = k.configurations;
        e.firstInterfaceClass = k.interfaceClass;
        e.state = k.state;
        e.address = k.address;
        AppEventBus::post(APP_EVENT_DEVICE_STATE, e);
        testutil::pumpFor(10);
        EXPECT_EQ(handler->isStorageDevice(k.address), k.storage);
    }
    // Unbound, the handler no longer follows.
    handler->unbindRequestEvents();
    DeviceEvent e;
    e.connectionId = 1;
    e.numConfigurations = 1;
    e.firstInterfaceClass = 8;
    e.state = 1;
    e.address = 20;
    AppEventBus::post(APP_EVENT_DEVICE_STATE, e);
    testutil::pumpFor(10);
    EXPECT_FALSE(handler->isStorageDevice(20));
}

} // namespace
