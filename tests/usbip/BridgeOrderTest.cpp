// Many transfers in flight at once through the client's whole bridge: two
// devices of one simulated hub and one of a second hub, each device's stream
// played by a writer and a reader thread as the kernel does. Every reply must
// reach its device stream whole and in the order its hub sent it, and the OUT
// data must reach each device whole and in the order it was written. A hub
// that goes away in the middle of the traffic takes its device with it,
// cleanly, while the other hub's devices go on.
#include "harness/EventPump.h"
#include "harness/EventRecorder.h"
#include "harness/MemoryApplication.h"
#include "usbip/StreamKernelDriver.h"

#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/DeviceEvent.h"
#include "foundation/LookupStateChangePayload.h"
#include "foundation/QualifiedAddressPayload.h"
#include "server/ClientDriverRef.h"
#include "server/ConnectionManager.h"
#include "server/MessageType.h"
#include "server/TCPTransport.h"

#include "SimBulkCheckDevice.h"
#include "SimHub.h"
#include "SimUsbService.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using testutil::MemoryApplication;
using testutil::StreamKernelDriver;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr int kWaitMs = 30000;
constexpr uint32_t FIRST_OF_A = 301, SECOND_OF_A = 302, ONLY_OF_B = 401;

void be32(Bytes& b, size_t at, uint32_t v) {
    v = htonl(v);
    std::memcpy(b.data() + at, &v, 4);
}
uint32_t be32(const uint8_t* at) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return ntohl(v);
}

bool sendAll(int fd, const uint8_t* data, size_t size) {
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

// Reads exactly size bytes: the count read (fewer at the stream's end,
// then ended is set, or when nothing comes for kWaitMs).
size_t readAll(int fd, uint8_t* data, size_t size, bool* ended = nullptr) {
    size_t got = 0;
    while (got < size) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) <= 0)
            break;
        const ssize_t n = ::recv(fd, data + got, size - got, 0);
        if (n <= 0) {
            if (ended)
                *ended = true;
            break;
        }
        got += size_t(n);
    }
    return got;
}

// One simulated hub with its devices; it notes, per device, the request ids
// of the transfer replies in the order it sends them.
struct TestHub {
    SimUsbService service;
    std::unique_ptr<SimHub> hub;
    std::map<uint32_t, std::shared_ptr<SimBulkCheckDevice>> devices;
    std::mutex mutex;
    std::map<uint32_t, std::vector<uint32_t>> sent;

    bool start(const std::vector<uint32_t>& addresses, uint8_t number, std::string& why) {
        for (uint32_t address : addresses) {
            devices[address] = std::make_shared<SimBulkCheckDevice>();
            service.addDevice(address, devices[address]);
        }
        SimHubOptions options;
        options.devices = service.deviceRecords();
        options.recordMessages = false;
        // Two hubs, two identities: the client keeps one connection per hub.
        options.serverSerial = "SIM-0000-000" + std::to_string(number);
        options.serverName = "SimHub " + std::to_string(number);
        options.uuid[15] = number;
        hub = std::make_unique<SimHub>(options);
        service.install(*hub);
        // Transfers are answered as the service answers them; the reply is
        // noted and sent on the session's one reader thread, so the notes
        // are in the order of the stream.
        hub->setHandler(MSG_BULK_INT_TRANSFER, [this](HubSession& session, const HubMessage& request) {
            HubMessage reply;
            if (!service.answer(request, reply))
                return;
            {
                std::lock_guard<std::mutex> lock(mutex);
                sent[request.address()].push_back(request.requestIdLow());
            }
            session.send(reply);
        });
        return hub->start(&why);
    }

    std::vector<uint32_t> sentTo(uint32_t address) {
        std::lock_guard<std::mutex> lock(mutex);
        return sent[address];
    }
};

// The traffic of one device: request k is bulk OUT (endpoint 2) when k % 3
// is 2, else bulk IN (endpoint 1), of sizes that vary with k. The writer
// keeps up to WINDOW requests in flight; the reader checks each reply whole.
struct DeviceTraffic {
    uint32_t devid = 0;
    int fd = -1;
    uint32_t firstSeqnum = 0;
    int count = 0;

    // Filled by the threads.
    std::vector<uint32_t> replySeqnums;
    std::vector<std::string> faults;
    bool streamEnded = false;
    std::atomic<int> replies{0};
    std::atomic<bool> done{false};
    std::thread writer, reader;
    std::mutex windowMutex;
    std::condition_variable windowCondition;

    static constexpr int WINDOW = 128;

    static bool isOut(int k) { return k % 3 == 2; }
    // Every fourth OUT transfer is large enough to be compressed side by
    // side with others.
    static uint32_t lengthOf(int k) {
        if (!isOut(k))
            return uint32_t(k * 131 % 16384 + 1);
        return k % 12 == 2 ? uint32_t(8192 + k * 977 % 57344) : uint32_t(k * 37 % 5000 + 1);
    }

    // The OUT data of request k, appended to into.
    void appendOutData(int k, Bytes& into) const {
        for (uint32_t i = 0; i < lengthOf(k); ++i)
            into.push_back(uint8_t((firstSeqnum + k) * 7 + i));
    }

    // The CRC-32 and the length of every OUT byte of the whole traffic, in
    // the order written: made request by request, as a device leaving
    // early is given far more traffic than it takes.
    uint32_t outCrc(uint64_t& bytes) const {
        uint32_t crc = 0;
        bytes = 0;
        Bytes data;
        for (int k = 0; k < count; ++k) {
            if (!isOut(k))
                continue;
            data.clear();
            appendOutData(k, data);
            crc = SimBulkCheckDevice::crc32(crc, data.data(), data.size());
            bytes += data.size();
        }
        return crc;
    }

    void start() {
        writer = std::thread([this] { write(); });
        reader = std::thread([this] { read(); });
    }

    ~DeviceTraffic() { join(); }

    void join() {
        if (writer.joinable())
            writer.join();
        if (reader.joinable())
            reader.join();
    }

    void write() {
        for (int k = 0; k < count; ++k) {
            {
                std::unique_lock<std::mutex> lock(windowMutex);
                windowCondition.wait(lock, [&] { return k - replies.load() < WINDOW || done.load(); });
                if (done.load())
                    return;
            }
            const uint32_t length = lengthOf(k);
            Bytes h(48, 0);
            be32(h, 0, 1);  // CMD_SUBMIT
            be32(h, 4, firstSeqnum + k);
            be32(h, 8, devid);
            be32(h, 12, isOut(k) ? 0 : 1);
            be32(h, 16, isOut(k) ? 2 : 1);
            be32(h, 24, length);
            if (isOut(k))
                appendOutData(k, h);
            if (!sendAll(fd, h.data(), h.size()))
                return;  // the stream has gone; the reader tells
        }
    }

    void read() {
        Bytes header(48), data;
        while (replies.load() < count) {
            bool ended = false;
            const size_t n = readAll(fd, header.data(), header.size(), &ended);
            if (n == 0 && ended) {
                streamEnded = true;
                break;
            }
            if (n < header.size()) {
                faults.push_back("a reply header cut short after " + std::to_string(n) + " bytes");
                break;
            }
            const uint32_t seqnum = be32(&header[4]);
            const int k = int(seqnum - firstSeqnum);
            if (be32(&header[0]) != 3 || k < 0 || k >= count) {
                faults.push_back("not a RET_SUBMIT of this device: seqnum " + std::to_string(seqnum));
                break;
            }
            const int32_t status = int32_t(be32(&header[20]));
            const uint32_t actual = be32(&header[24]);
            if (status != 0 || actual != lengthOf(k))
                faults.push_back("request " + std::to_string(seqnum) + ": status " + std::to_string(status) +
                                 ", " + std::to_string(actual) + " of " + std::to_string(lengthOf(k)) + " bytes");
            if (!isOut(k)) {
                data.resize(actual);
                if (readAll(fd, data.data(), actual) != actual) {
                    faults.push_back("the IN data of request " + std::to_string(seqnum) + " cut short");
                    break;
                }
                for (uint32_t i = 0; i < actual; ++i)
                    if (data[i] != uint8_t(i % 63)) {
                        faults.push_back("request " + std::to_string(seqnum) + ": wrong byte at " +
                                         std::to_string(i));
                        break;
                    }
            }
            replySeqnums.push_back(seqnum);
            {
                std::lock_guard<std::mutex> lock(windowMutex);
                ++replies;
            }
            windowCondition.notify_all();
        }
        {
            std::lock_guard<std::mutex> lock(windowMutex);
            done = true;
        }
        windowCondition.notify_all();
    }
};

class BridgeOrderTest : public ::testing::Test {
protected:
    BridgeOrderTest() : events({APP_EVENT_DEVICE_STATE, APP_EVENT_CONNECTION_MANAGER_STOPPED}) {}

    void SetUp() override {
        app.autoFindAtStart = false;
        app.configWriteBool("/General/AutoFind", false);
        std::string why;
        ASSERT_TRUE(hubA.start({FIRST_OF_A, SECOND_OF_A}, 1, why)) << why;
        ASSERT_TRUE(hubB.start({ONLY_OF_B}, 2, why)) << why;
        manager = std::make_unique<ConnectionManager>(
            &app, ClientDriverRef(&driverSlot, [](ClientDriver* d, MessageHeader* m, uint16_t id) {
                d->driverTxPut(m, id);
            }));
        driver = std::make_unique<StreamKernelDriver>(&app, manager.get());
        ASSERT_TRUE(driver->start(&app));
        driverSlot = driver.get();
        for (TestHub* h : {&hubA, &hubB})
            AppEventBus::post(APP_EVENT_SERVER_FOUND,
                              LookupStateChangePayload(new TCPTransport(-1, &app, "127.0.0.1", h->hub->port(), false),
                                                       nullptr, h->hub->options().serverSerial));
    }

    void TearDown() override {
        if (driver)
            driver->stop();
        driverSlot = nullptr;
        if (manager) {
            AppEventBus::post(APP_EVENT_SHUTDOWN_CONNECTIONS);
            EXPECT_TRUE(testutil::pumpUntil(
                [&] { return events.count(APP_EVENT_CONNECTION_MANAGER_STOPPED) > 0; }, kWaitMs));
            manager.reset();
        }
        driver.reset();
        for (TestHub* h : {&hubA, &hubB})
            if (h->hub)
                h->hub->stop();
    }

    uint16_t connectionOf(uint32_t address) {
        uint16_t id = 0;
        testutil::pumpUntil(
            [&] {
                for (const auto& e : events.events)
                    if (e->GetId() == APP_EVENT_DEVICE_STATE && e->GetPayload<DeviceEvent>().address == address)
                        id = e->GetPayload<DeviceEvent>().connectionId;
                return id != 0;
            },
            kWaitMs);
        return id;
    }

    // Uses the device as the core does, waits for the bridge to attach it
    // and configures it: its local device id, 0 when that fails.
    uint32_t use(uint32_t address) {
        const uint16_t id = connectionOf(address);
        if (id == 0) {
            ADD_FAILURE() << "the client does not list device " << address;
            return 0;
        }
        AppEventBus::post(APP_EVENT_PERFORM_USE_DEVICE, QualifiedAddressPayload(address, id));
        uint32_t devid = 0;
        testutil::pumpUntil(
            [&] {
                if (!driver->isVhciDeviceAttached(address, id))
                    return false;
                devid = driver->lastDevid();
                return driver->kernelEnd(devid) >= 0;
            },
            kWaitMs);
        if (devid == 0 || !driver->isVhciDeviceAttached(address, id)) {
            ADD_FAILURE() << "device " << address << " was not attached";
            return 0;
        }
        // SET_CONFIGURATION(1), as a host does before it uses the endpoints.
        Bytes h(48, 0);
        be32(h, 0, 1);
        be32(h, 4, 1);
        be32(h, 8, devid);
        const uint8_t setup[8] = {0x00, 9, 1, 0, 0, 0, 0, 0};
        std::memcpy(&h[40], setup, 8);
        const int fd = driver->kernelEnd(devid);
        Bytes reply(48);
        if (!sendAll(fd, h.data(), h.size()) || readAll(fd, reply.data(), 48) != 48 || be32(&reply[0]) != 3 ||
            be32(&reply[20]) != 0) {
            ADD_FAILURE() << "device " << address << " could not be configured";
            return 0;
        }
        return devid;
    }

    bool startTraffic(DeviceTraffic& traffic, uint32_t address, int count) {
        traffic.devid = use(address);
        if (traffic.devid == 0)
            return false;
        traffic.fd = driver->kernelEnd(traffic.devid);
        traffic.firstSeqnum = 1000;
        traffic.count = count;
        traffic.start();
        return true;
    }

    // The reader's findings against what the hub sent and the device took.
    void expectInOrderAndWhole(DeviceTraffic& traffic, TestHub& hub, uint32_t address) {
        SCOPED_TRACE("device " + std::to_string(address));
        EXPECT_TRUE(traffic.faults.empty()) << traffic.faults.front();
        EXPECT_EQ(traffic.replies.load(), traffic.count);
        EXPECT_EQ(traffic.replySeqnums, hub.sentTo(address)) << "the replies are not in the order the hub sent them";
        uint64_t outBytes = 0;
        const uint32_t outCrc = traffic.outCrc(outBytes);
        EXPECT_EQ(hub.devices[address]->outBytes(), outBytes);
        EXPECT_EQ(hub.devices[address]->outCrc(), outCrc) << "the OUT data did not reach the device whole and in order";
    }

    MemoryApplication app;
    testutil::EventRecorder events;
    TestHub hubA, hubB;
    std::atomic<ClientDriver*> driverSlot{nullptr};
    std::unique_ptr<ConnectionManager> manager;
    std::unique_ptr<StreamKernelDriver> driver;
};

TEST_F(BridgeOrderTest, RepliesReachEachDeviceWholeAndInTheHubsOrder) {
    DeviceTraffic first, second, other;
    ASSERT_TRUE(startTraffic(first, FIRST_OF_A, 600));
    ASSERT_TRUE(startTraffic(second, SECOND_OF_A, 600));
    ASSERT_TRUE(startTraffic(other, ONLY_OF_B, 600));
    const bool finished = testutil::pumpUntil(
        [&] { return first.done.load() && second.done.load() && other.done.load(); }, 4 * kWaitMs);
    first.join();
    second.join();
    other.join();
    ASSERT_TRUE(finished);
    expectInOrderAndWhole(first, hubA, FIRST_OF_A);
    expectInOrderAndWhole(second, hubA, SECOND_OF_A);
    expectInOrderAndWhole(other, hubB, ONLY_OF_B);
    EXPECT_TRUE(testutil::pumpUntil([&] { return driver->getNumPendingUrbs() == 0; }, kWaitMs));
}

TEST_F(BridgeOrderTest, AHubThatGoesAwayMidTransferTakesOnlyItsDeviceAndCleanly) {
    const uint16_t connectionB = connectionOf(ONLY_OF_B);
    DeviceTraffic staying, leaving;
    ASSERT_TRUE(startTraffic(staying, FIRST_OF_A, 600));
    ASSERT_TRUE(startTraffic(leaving, ONLY_OF_B, 100000));
    // Well inside its traffic, the second hub goes away.
    ASSERT_TRUE(testutil::pumpUntil([&] { return leaving.replies.load() >= 50 || leaving.done.load(); }, kWaitMs));
    hubB.hub->stop();

    const bool ended = testutil::pumpUntil([&] { return leaving.done.load() && staying.done.load(); }, 4 * kWaitMs);
    staying.join();
    leaving.join();
    ASSERT_TRUE(ended);
    // What reached the leaving device before its stream ended was whole; its
    // stream ended rather than stalling.
    EXPECT_TRUE(leaving.faults.empty()) << leaving.faults.front();
    EXPECT_TRUE(leaving.streamEnded);
    EXPECT_LT(leaving.replies.load(), leaving.count);
    std::vector<uint32_t> sent = hubB.sentTo(ONLY_OF_B);
    ASSERT_GE(sent.size(), leaving.replySeqnums.size());
    sent.resize(leaving.replySeqnums.size());
    EXPECT_EQ(leaving.replySeqnums, sent) << "the replies are not in the order the hub sent them";
    EXPECT_TRUE(testutil::pumpUntil([&] { return !driver->isVhciDeviceAttached(ONLY_OF_B, connectionB); }, kWaitMs));
    EXPECT_TRUE(testutil::pumpUntil([&] { return driver->getNumRunningRxThreads() == 1; }, kWaitMs))
        << "the leaving device's receive thread goes";

    // The other hub's device went on undisturbed.
    expectInOrderAndWhole(staying, hubA, FIRST_OF_A);
    EXPECT_TRUE(driver->isVhciDeviceAttached(FIRST_OF_A, connectionOf(FIRST_OF_A)));
    EXPECT_TRUE(testutil::pumpUntil([&] { return driver->getNumPendingUrbs() == 0; }, kWaitMs));
}

} // namespace
