// The platform-independent half of the driver bridge: the local address
// table, the handler table with its retyping for older and newer servers, the
// early answers, and what the send queue receives when a connection closes.
#include "usbip/ClientDriver.h"

#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/ComPortAddedPayload.h"
#include "foundation/ConnectionEvent.h"
#include "harness/EventPump.h"
#include "harness/EventRecorder.h"
#include "harness/MemoryApplication.h"
#include "usbip/FakeServerSink.h"
#include "tests/harness/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>

using testutil::EventRecorder;
using testutil::FakeServerSink;
using testutil::LogCapture;
using testutil::MemoryApplication;

namespace {

// The platform half reduced to nothing: what is queued DOWN stays on the
// queue for the test to take.
class QueueOnlyDriver : public ClientDriver {
public:
    using ClientDriver::ClientDriver;

    // No threads are started, so the tests themselves are the only ones to put and take items.
    bool start(Application*) override { return true; }
    void stop() override { ++stops; }
    // Skip lets the event travel on to other handlers instead of ending here.
    void handleSetDebugLevel(wxThreadEvent& event) override { event.Skip(); }

    using ClientDriver::addBoundDevice;
    using ClientDriver::driverTxBlockingTake;

    // A copy of a queued message, which stays valid once the message itself has been released.
    struct Taken {
        uint8_t type;
        uint16_t connectionId;
        std::vector<uint8_t> bytes;
    };

    // Everything queued so far, in order (a stop item marks the end).
    std::vector<Taken> drain() {
        // Taking from an empty queue would block for good, so an item without a message is
        // appended first and ends the loop. An empty queue thus gives an empty result, and the
        // marker is never left behind.
        driverTxPut(nullptr, 0);
        std::vector<Taken> out;
        for (;;) {
            DriverTxItem item = driverTxBlockingTake();
            if (!item.message)
                return out;
            // The bytes must be copied before the release below, since taking an item makes this
            // loop the owner of its message.
            out.push_back(Taken{item.message->type, item.connectionId,
                                std::vector<uint8_t>(item.message->bytes(),
                                                     item.message->bytes() + item.message->totalSize())});
            MessageHeader::release(item.message);
        }
    }

    int stops = 0;
};

// Message fields follow a one-byte type and so lie at odd offsets such as 25; memcpy reads them
// without an aligned pointer. The value is in host byte order.
uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

// A request as the platform half would hand it UP.
MessageHeader* request(uint8_t type, uint32_t address = 0x11, uint32_t payload = 8) {
    // Each header field gets its own value, so that a reply with two fields swapped or one dropped
    // shows up. The caller owns the message until it hands it to handleDriverRxMsg or driverTxPut,
    // and must not touch it afterwards.
    MessageHeader* m = MessageHeader::allocate(type, payload);
    m->address = address;
    m->context[0] = 0xc0;
    m->context[1] = 0xc1;
    m->context[2] = 0xc2;
    m->requestIdLow = 0x5151;
    m->requestIdHigh = 0x7;
    for (uint32_t i = 0; i < payload; ++i)
        m->payload()[i] = static_cast<uint8_t>(i + 1);
    return m;
}

// Each test makes its own driver after setting up the application, so configuration is in place
// before construction, and the driver is gone before the application and sink it points to.
class ClientDriverTest : public ::testing::Test {
protected:
    MemoryApplication app;
    FakeServerSink sink;
};

} // namespace

TEST_F(ClientDriverTest, AddressTableGivesFourTo254AndRefusesWhenFull) {
    QueueOnlyDriver driver(&app, &sink);
    EXPECT_EQ(driver.compressAddress(0x100, 1), 4);
    EXPECT_EQ(driver.compressAddress(0x100, 1), 4) << "the same pair keeps its address";
    EXPECT_EQ(driver.compressAddress(0x100, 2), 5) << "the connection is part of the pair";

    // The two pairs above hold slots 4 and 5, so a = 1 gets 6 and a = 249 gets 254. That makes 2 +
    // 249 = 251 pairs.
    for (uint32_t a = 1; a <= 249; ++a)
        EXPECT_EQ(driver.compressAddress(0x1000 + a, 3), 5 + a);
    // 251 pairs now fill slots 4 to 254.
    {
        LogCapture log;
        // 0 is never handed out as a slot, so it can mean that the table is full. Existing pairs
        // aren't evicted to make room.
        EXPECT_EQ(driver.compressAddress(0xdead, 3), 0);
        ASSERT_EQ(log.texts(wxLOG_Error).size(), 1u);
        EXPECT_EQ(log.texts(wxLOG_Error)[0], "Internal error, out of addresses!");
    }

    // The argument is used both ways: it goes in as the local slot and comes out as the device's
    // address on the hub, while the connection is returned.
    uint32_t value = 254;
    EXPECT_EQ(driver.decompressAddress(value), 3);
    EXPECT_EQ(value, 0x1000u + 249);
    // 0x304 & 0xff is 4, so higher bits in a caller's value don't lead to another slot.
    value = 0x304; // only the low 8 bits name the slot
    EXPECT_EQ(driver.decompressAddress(value), 1);
    EXPECT_EQ(value, 0x100u);

    // The connection of slot 4 closes: the next new pair gets 4 again, and
    // every other slot keeps its pair.
    driver.releaseAddresses(1);
    value = 4;
    EXPECT_EQ(driver.decompressAddress(value), 0) << "a free slot yields connection 0";
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(driver.compressAddress(0xbeef, 9), 4);
    // Asking for a pair already stored gives its old slot back, which shows that releasing
    // connection 1 left connection 2 alone.
    EXPECT_EQ(driver.compressAddress(0x100, 2), 5);
}

TEST_F(ClientDriverTest, PairBehindAFreeSlotIsFoundNotStoredTwice) {
    QueueOnlyDriver driver(&app, &sink);
    for (uint32_t a = 0; a < 6; ++a) // slots 4..9; slot 5 on connection 2
        EXPECT_EQ(driver.compressAddress(0x20 + a, a == 1 ? 2 : 1), 4 + a);
    // Slot 5 becomes a hole in front of slots 6 to 9. A search that stopped at the first free slot
    // would miss 0x25 in slot 9 and store it again in 5, giving one device two local addresses.
    driver.releaseAddresses(2);
    EXPECT_EQ(driver.compressAddress(0x25, 1), 9);
    EXPECT_EQ(driver.compressAddress(0x77, 1), 5) << "a new pair takes the first free slot";
}

TEST_F(ClientDriverTest, RetypingFollowsTheServerVersion) {
    // CLEAR_HALT_V2 is downgraded only if major, minor and revision are each within 1, 8 and 1. So
    // 1.7.5 keeps the new type because 5 > 1, though as a version it is older than 1.8.1.
    // DRIVER_REQUEST_51 follows the same pattern with revision 7. ISO_TRANSFER is ordered as
    // usual: 4.0.0 counts as newer than 3.8.0, and 2.99.0 as older.
    struct Case {
        uint8_t type;
        FakeServerSink::Version version;
        uint8_t sentType;
    } cases[] = {
        {MSG_CLEAR_HALT_V2, {1, 8, 1}, MSG_CLEAR_HALT},
        {MSG_CLEAR_HALT_V2, {0, 0, 0}, MSG_CLEAR_HALT},
        {MSG_CLEAR_HALT_V2, {1, 8, 2}, MSG_CLEAR_HALT_V2},
        {MSG_CLEAR_HALT_V2, {1, 7, 5}, MSG_CLEAR_HALT_V2}, // fields compared one by one
        {MSG_CLEAR_HALT_V2, {0, 9, 0}, MSG_CLEAR_HALT_V2},
        {MSG_CLEAR_HALT_V2, {2, 0, 0}, MSG_CLEAR_HALT_V2},
        {MSG_DRIVER_REQUEST_51, {1, 8, 7}, MSG_DRIVER_REQUEST_22},
        {MSG_DRIVER_REQUEST_51, {1, 8, 8}, MSG_DRIVER_REQUEST_51},
        {MSG_DRIVER_REQUEST_51, {1, 5, 9}, MSG_DRIVER_REQUEST_51},
        {MSG_ISO_TRANSFER, {3, 8, 0}, MSG_ISO_TRANSFER_V2},
        {MSG_ISO_TRANSFER, {4, 0, 0}, MSG_ISO_TRANSFER_V2},
        {MSG_ISO_TRANSFER, {10, 0, 0}, MSG_ISO_TRANSFER_V2},
        {MSG_ISO_TRANSFER, {3, 7, 9}, MSG_ISO_TRANSFER},
        {MSG_ISO_TRANSFER, {2, 99, 0}, MSG_ISO_TRANSFER},
    };
    QueueOnlyDriver driver(&app, &sink);
    uint16_t id = 1;
    for (const Case& c : cases) {
        // A fresh connection id per case keeps each version apart from those registered before.
        sink.addConnection(id, c.version);
        driver.handleDriverRxMsg(request(c.type), id);
        std::vector<FakeServerSink::Sent> sent = sink.takeSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].connectionId, id);
        EXPECT_EQ(int(sent[0].type()), int(c.sentType))
            << "type " << int(c.type) << " to " << int(c.version.major) << "." << int(c.version.minor) << "."
            << int(c.version.revision);
        // Only the type byte changes.
        MessageHeader* expected = request(c.type);
        // The request was given away to the driver, so an identical one is built to compare with,
        // and only its type is changed.
        expected->type = c.sentType;
        EXPECT_EQ(sent[0].bytes, std::vector<uint8_t>(expected->bytes(), expected->bytes() + expected->totalSize()));
        MessageHeader::release(expected);
        ++id;
    }

    // No connection with that id: freed, nothing sent.
    for (uint8_t type : {MSG_CLEAR_HALT_V2, MSG_DRIVER_REQUEST_51, MSG_ISO_TRANSFER, MSG_CTRL_TRANSFER})
        driver.handleDriverRxMsg(request(type), 999);
    EXPECT_TRUE(sink.takeSent().empty());
    EXPECT_TRUE(driver.drain().empty());
}

TEST_F(ClientDriverTest, HandlerTableForwardsDropsAndWarns) {
    QueueOnlyDriver driver(&app, &sink);
    sink.addConnection(3);
    const uint8_t passThrough[] = {MSG_CTRL_TRANSFER,     MSG_BULK_INT_TRANSFER, MSG_DRIVER_REQUEST_20,
                                   MSG_DRIVER_REQUEST_22, MSG_CLEAR_HALT,        MSG_DRIVER_REQUEST_33,
                                   MSG_STOP_USING_DEVICE, MSG_DRIVER_REQUEST_59, MSG_DRIVER_REQUEST_70,
                                   MSG_DRIVER_REQUEST_72, MSG_DRIVER_REQUEST_74, MSG_DRIVER_REQUEST_28,
                                   MSG_UNLINK};
    for (uint8_t type : passThrough)
        driver.handleDriverRxMsg(request(type), 3);
    std::vector<FakeServerSink::Sent> sent = sink.takeSent();
    // The elements are single bytes, so sizeof is also their number. Equal counts come first, as
    // the loop below indexes both lists together.
    ASSERT_EQ(sent.size(), sizeof passThrough);
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].type(), passThrough[i]);

    LogCapture log;
    // None of these four may reach the server. Two are dropped without a word and two have no
    // handler, which is worth a warning with the type in decimal.
    driver.handleDriverRxMsg(request(MSG_DRIVER_NOOP), 3);
    driver.handleDriverRxMsg(request(MSG_DRIVER_LOCAL_53), 3);
    driver.handleDriverRxMsg(request(MSG_DEVICE_BIND_ACK), 3);
    driver.handleDriverRxMsg(request(255), 3);
    EXPECT_TRUE(sink.takeSent().empty());
    const std::vector<std::string> warnings = log.texts(wxLOG_Warning);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "ClientDriver no handler function for msg 39");
    EXPECT_EQ(warnings[1], "ClientDriver no handler function for msg 255");

    // The login answer of a driver side gives the driver version.
    EXPECT_EQ(driver.getDriverVersion(), 255);
    MessageHeader* login = request(MSG_HUB_LOGIN_ACK, 0, 2);
    // The version is the second payload byte. The helper has filled it with 2, so it is
    // overwritten with 7 to tell the two apart.
    login->payload()[1] = 7;
    driver.handleDriverRxMsg(login, 3);
    EXPECT_EQ(driver.getDriverVersion(), 7);
    EXPECT_TRUE(driver.drain().empty());
}

TEST_F(ClientDriverTest, EarlyAnswersWithOptimizeIso) {
    // Set before the driver is constructed, so that it holds from the first request on.
    app.configWriteBool("/General/OptimizeIso", true);
    QueueOnlyDriver driver(&app, &sink);
    sink.addConnection(4);

    struct Case {
        uint8_t type;
        uint16_t connectionId;
        uint8_t replyType;
        int32_t status;
        size_t sent;
    } cases[] = {
        {MSG_UNLINK, 4, MSG_UNLINK_ACK, 0, 1},
        {MSG_DRIVER_REQUEST_28, 4, MSG_DRIVER_ACK_29, 0, 1},
        {MSG_UNLINK, 5, MSG_UNLINK_ACK, -19, 0}, // the connection is gone
    };
    for (const Case& c : cases) {
        // An early answer doesn't replace the request: on a live connection it is forwarded as
        // well. On connection 5 nothing can be sent, and the answer carries a failure status so
        // that the requester isn't left waiting.
        driver.handleDriverRxMsg(request(c.type, 0xabcd), c.connectionId);
        EXPECT_EQ(sink.takeSent().size(), c.sent);
        std::vector<QueueOnlyDriver::Taken> queued = driver.drain();
        ASSERT_EQ(queued.size(), 1u);
        const std::vector<uint8_t>& r = queued[0].bytes;
        // A header of 33 bytes (the type and eight words) and a payload of one word, the status.
        ASSERT_EQ(r.size(), 37u);
        EXPECT_EQ(queued[0].type, c.replyType);
        EXPECT_EQ(queued[0].connectionId, c.connectionId);
        EXPECT_EQ(wordAt(r, 1), 0u);
        // The context words, both halves of the request id and the address come back unchanged,
        // which lets the receiver match the answer to its request.
        EXPECT_EQ(wordAt(r, 5), 0xc0u);
        EXPECT_EQ(wordAt(r, 9), 0xc1u);
        EXPECT_EQ(wordAt(r, 13), 0xc2u);
        EXPECT_EQ(wordAt(r, 17), 0x5151u);
        EXPECT_EQ(wordAt(r, 21), 0x7u);
        EXPECT_EQ(wordAt(r, 25), 0xabcdu);
        // The payload length in the header, matching the single status word that follows it.
        EXPECT_EQ(wordAt(r, 29), 4u);
        EXPECT_EQ(static_cast<int32_t>(wordAt(r, 33)), c.status);
    }
}

TEST_F(ClientDriverTest, WithoutOptimizeIsoNothingIsAnsweredEarly) {
    QueueOnlyDriver driver(&app, &sink);
    sink.addConnection(4);
    driver.handleDriverRxMsg(request(MSG_UNLINK), 4);
    // Connection 5 doesn't exist. Without the option its request is neither sent nor answered,
    // hence one message sent for two requests.
    driver.handleDriverRxMsg(request(MSG_UNLINK), 5);
    EXPECT_EQ(sink.takeSent().size(), 1u);
    EXPECT_TRUE(driver.drain().empty());
}

TEST_F(ClientDriverTest, ClosedConnectionDetachesItsDevicesBeforeFreeingAddresses) {
    QueueOnlyDriver driver(&app, &sink);
    driver.addBoundDevice(0x31, 3);
    driver.addBoundDevice(0x41, 4);
    driver.addBoundDevice(0x32, 3);
    // Adding a pair twice must not produce two detach messages for one device later.
    driver.addBoundDevice(0x31, 3); // one entry per pair
    EXPECT_EQ(driver.getNumBoundDevices(), 3u);

    for (int32_t state : {-2, 1, 3, 4, 9, 0}) {
        ConnectionEvent e;
        e.connectionId = 3;
        e.state = state;
        AppEventBus::post(APP_EVENT_CONNECTION_STATE, e);
    }
    // There is no event to wait for when nothing should happen, so the loop simply runs for a
    // while before the queue is checked.
    testutil::pumpFor(50);
    EXPECT_TRUE(driver.drain().empty()) << "only the closed state acts";

    ConnectionEvent closed;
    closed.connectionId = 3;
    closed.state = 8;
    // The recorder listens to the same event, which tells the test when the closing has been
    // delivered; draining earlier could find the queue still empty.
    EventRecorder heard({APP_EVENT_CONNECTION_STATE});
    AppEventBus::post(APP_EVENT_CONNECTION_STATE, closed);
    ASSERT_TRUE(testutil::pumpUntil([&] { return heard.count() == 1; }));

    std::vector<QueueOnlyDriver::Taken> queued = driver.drain();
    // The two devices of connection 3 come in the order they were bound, and the closing notice
    // last, so whoever takes the queue has seen each device go before the connection does. The
    // device of connection 4 isn't mentioned.
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued[0].type, MSG_DEVICE_UNBIND_ACK);
    EXPECT_EQ(wordAt(queued[0].bytes, 25), 0x31u);
    EXPECT_EQ(queued[1].type, MSG_DEVICE_UNBIND_ACK);
    EXPECT_EQ(wordAt(queued[1].bytes, 25), 0x32u);
    EXPECT_EQ(queued[2].type, MSG_DRIVER_CONNECTION_CLOSED);
    // The closing notice concerns no single device, so its address field carries the connection
    // id.
    EXPECT_EQ(wordAt(queued[2].bytes, 25), 3u);
    for (const auto& q : queued) {
        EXPECT_EQ(q.connectionId, 3);
        EXPECT_EQ(q.bytes.size(), 33u);
    }
    EXPECT_EQ(driver.getNumBoundDevices(), 1u);
}

TEST_F(ClientDriverTest, SerialPortNoticeNamesTheFirstMatchingDevice) {
    QueueOnlyDriver driver(&app, &sink);
    driver.addBoundDevice(0x51, 6);
    driver.addBoundDevice(0x52, 6);
    EventRecorder names({APP_EVENT_DEVICE_COM_PORT_NAME});

    // The first notice matches no bound device and is passed over. The second gives its name to
    // 0x51 alone, although 0x52 is bound to the same connection.
    AppEventBus::post(APP_EVENT_COM_PORT_ADDED, ComPortAddedPayload("ttyUSB3", 5));
    AppEventBus::post(APP_EVENT_COM_PORT_ADDED, ComPortAddedPayload("ttyUSB4", 0x10000));
    ASSERT_TRUE(testutil::pumpUntil([&] { return names.count() == 1; }));
    // Extra time for a second name event that would otherwise arrive after the check.
    testutil::pumpFor(30);
    ASSERT_EQ(names.count(), 1u);
    const auto p = names.get(APP_EVENT_DEVICE_COM_PORT_NAME)->GetPayload<AddressConnIdStringPayload>();
    EXPECT_EQ(p.address, 0x51u);
    EXPECT_EQ(p.connectionId, 6);
    EXPECT_EQ(p.string, "ttyUSB4");
}

TEST_F(ClientDriverTest, ShutdownStopsOnceAndPassesTheChainOn) {
    QueueOnlyDriver driver(&app, &sink);
    EventRecorder chain({APP_EVENT_SHUTDOWN_CONNECTIONS});
    AppEventBus::post(APP_EVENT_SHUTDOWN_DRIVER);
    // The connections' shutdown event is posted by the driver in answer to its own, so its arrival
    // shows that the chain moved on.
    ASSERT_TRUE(testutil::pumpUntil([&] { return chain.count() == 1; }));
    EXPECT_EQ(driver.stops, 1);

    // Its events are unbound now.
    AppEventBus::post(APP_EVENT_SHUTDOWN_DRIVER);
    // With a bound device, a handler still listening would queue a detach message for the closing
    // below. The empty queue at the end therefore proves that the handler is gone.
    driver.addBoundDevice(1, 1);
    ConnectionEvent closed;
    closed.connectionId = 1;
    closed.state = 8;
    AppEventBus::post(APP_EVENT_CONNECTION_STATE, closed);
    testutil::pumpFor(50);
    EXPECT_EQ(driver.stops, 1);
    EXPECT_EQ(chain.count(), 1u);
    EXPECT_TRUE(driver.drain().empty());
}

TEST_F(ClientDriverTest, TraceLinesOnlyForItemsWithAMessage) {
    app.traceMsgs = true;
    QueueOnlyDriver driver(&app, &sink);
    sink.addConnection(2);
    LogCapture log;
    driver.handleDriverRxMsg(request(MSG_CTRL_TRANSFER, 9), 2);
    // The control transfer above goes to the sink, not onto this queue, so this is the first item
    // taken below and the stop item the second.
    driver.driverTxPut(request(MSG_DEVICE_UNBIND_ACK, 12), 2);
    driver.driverTxPut(nullptr, 0);
    {
        ClientDriver::DriverTxItem item = driver.driverTxBlockingTake();
        MessageHeader::release(item.message);
        // The stop item has no message to release and nothing to trace, which is why three calls
        // leave only two lines.
        item = driver.driverTxBlockingTake();
        EXPECT_EQ(item.message, nullptr);
    }
    const std::vector<std::string> lines = log.texts(wxLOG_Message);
    ASSERT_EQ(lines.size(), 2u);
    // The second number is the address in decimal, padded to two digits: 9 gives 09, and 12 stays
    // 12 where hex would print 0c.
    EXPECT_EQ(lines[0], "d->u:13 09");
    EXPECT_EQ(lines[1], "u->d:07 12");
}
