// The simulated hub's USB devices behind the driver bridge, without a real
// kernel: the kernel's side is played on the device streams, the server side
// is the hub's own device service (its own layouts, never the client's), so
// the bridge's requests must be read right by the hub and the hub's replies
// by the bridge. The real kernel does the same in the real-kernel test.
#include "usbip/LinuxClientDriver.h"

#include "harness/MemoryApplication.h"
#include "server/ServerMessageSink.h"
#include "usbip/StreamKernelDriver.h"
#include "usbip/VhciSysfs.h"

#include "SimBulkCheckDevice.h"
#include "SimInterruptDevice.h"
#include "SimUsbService.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

using testutil::MemoryApplication;
using testutil::StreamKernelDriver;
using Bytes = std::vector<uint8_t>;

namespace {

// The server connection as the hub's device service: every request the
// bridge sends is answered in place and the reply goes down the bridge's
// send queue, as the protocol layer would hand it on.
class HubServiceSink : public ServerMessageSink {
public:
    explicit HubServiceSink(SimUsbService& service) : service(service) {}

    void setDriver(ClientDriver* d) { driver = d; }

    bool sendMessage(uint16_t connectionId, MessageHeader* message) override {
        HubMessage request(Bytes(message->bytes(), message->bytes() + message->totalSize()));
        MessageHeader::release(message);
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(request);
        }
        HubMessage reply;
        if (service.answer(request, reply))
            driver.load()->driverTxPut(MessageHeader::copyOf(reply.bytes.data(), reply.bytes.size()), connectionId);
        return true;
    }
    bool getServerVersion(uint16_t, uint8_t& major, uint8_t& minor, uint8_t& revision) override {
        major = 6, minor = 2, revision = 0;
        return true;
    }

    std::vector<HubMessage> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }

private:
    SimUsbService& service;
    std::atomic<ClientDriver*> driver{nullptr};
    std::mutex mutex;
    std::vector<HubMessage> requests;
};

void be32(Bytes& b, size_t at, uint32_t v) {
    v = htonl(v);
    std::memcpy(b.data() + at, &v, 4);
}
uint32_t be32(const Bytes& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return ntohl(v);
}

std::string hex(const Bytes& b) {
    std::string s;
    char x[3];
    for (uint8_t c : b) {
        std::snprintf(x, sizeof x, "%02x", c);
        s += x;
    }
    return s;
}

class SimulatedDeviceBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        service.addStandardDevices();
        driver = std::make_unique<StreamKernelDriver>(&app, &sink);
        sink.setDriver(driver.get());
        ASSERT_TRUE(driver->start(&app));
    }

    // Uses the hub's device: its use acknowledgement, as the hub builds it,
    // attaches it. Answers the local device id.
    uint32_t use(uint32_t address) {
        const HubMessage ack = SimUsbService::bindAck(address, service.device(address).get());
        driver->driverTxPut(MessageHeader::copyOf(ack.bytes.data(), ack.bytes.size()), 1);
        const uint32_t devid = nextDevid++;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (driver->kernelEnd(devid) < 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_GE(driver->kernelEnd(devid), 0);
        return devid;
    }

    struct Ret {
        int32_t status = 1;
        Bytes data;
    };

    // One CMD_SUBMIT on the device's stream and the RET_SUBMIT it gets.
    Ret submit(uint32_t devid, uint32_t direction, uint32_t ep, const Bytes& setup, uint32_t length,
               const Bytes& out = {}) {
        Bytes h(48, 0);
        be32(h, 0, 1);
        be32(h, 4, ++seqnum);
        be32(h, 8, devid);
        be32(h, 12, direction);
        be32(h, 16, ep);
        be32(h, 20, direction ? 0x200 : 0);
        be32(h, 24, length);
        std::copy(setup.begin(), setup.end(), h.begin() + 40);
        h.insert(h.end(), out.begin(), out.end());
        const int fd = driver->kernelEnd(devid);
        EXPECT_EQ(::send(fd, h.data(), h.size(), MSG_NOSIGNAL), ssize_t(h.size()));

        Ret r;
        Bytes header = read(fd, 48);
        if (header.size() != 48 || be32(header, 0) != 3 || be32(header, 4) != seqnum) {
            ADD_FAILURE() << "no RET_SUBMIT for seqnum " << seqnum << ": " << hex(header);
            return r;
        }
        r.status = static_cast<int32_t>(be32(header, 20));
        const uint32_t actual = be32(header, 24);
        if (direction == 1)
            r.data = read(fd, actual);
        return r;
    }

    Bytes read(int fd, size_t n) {
        Bytes b(n);
        size_t got = 0;
        while (got < n) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0)
                break;
            const ssize_t r = ::recv(fd, b.data() + got, n - got, 0);
            if (r <= 0)
                break;
            got += size_t(r);
        }
        b.resize(got);
        return b;
    }

    static Bytes setupPacket(uint8_t rt, uint8_t req, uint16_t value, uint16_t index, uint16_t len) {
        return {rt, req, uint8_t(value), uint8_t(value >> 8), uint8_t(index), uint8_t(index >> 8), uint8_t(len),
                uint8_t(len >> 8)};
    }

    MemoryApplication app;
    SimUsbService service;
    HubServiceSink sink{service};
    std::unique_ptr<StreamKernelDriver> driver;
    uint32_t nextDevid = 4;
    uint32_t seqnum = 0;
};

TEST_F(SimulatedDeviceBridgeTest, BulkDeviceEnumeratesAndMovesCheckedData) {
    const uint32_t dev = use(SimUsbService::BULK_DEVICE_ADDRESS);
    EXPECT_EQ(driver->speedOf(dev), uint32_t(VhciSysfs::SPEED_HIGH));

    // What a host reads while it enumerates.
    Ret r = submit(dev, 1, 0, setupPacket(0x80, 6, 0x0100, 0, 64), 64);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(hex(r.data), "120100020000004009126248000101020301");
    r = submit(dev, 1, 0, setupPacket(0x80, 6, 0x0600, 0, 10), 10);
    EXPECT_EQ(r.status, -32) << "the device qualifier stalls";
    r = submit(dev, 1, 0, setupPacket(0x80, 6, 0x0200, 0, 9), 9);
    EXPECT_EQ(hex(r.data), "090220000101008032");
    r = submit(dev, 1, 0, setupPacket(0x80, 6, 0x0200, 0, 255), 255);
    EXPECT_EQ(hex(r.data), "090220000101008032"   // configuration 1, 32 bytes
                           "0904000002ff000000"   // one vendor interface, two endpoints
                           "07058102000200"       // bulk IN 0x81, 512
                           "07050202000200");     // bulk OUT 0x02, 512
    r = submit(dev, 1, 0, setupPacket(0x80, 6, 0x0302, 0x409, 255), 255);
    EXPECT_EQ(hex(r.data), "1a03420075006c006b00200043006800650063006b0065007200");
    EXPECT_EQ(submit(dev, 0, 0, setupPacket(0x00, 9, 1, 0, 0), 0).status, 0);
    EXPECT_EQ(service.device(SimUsbService::BULK_DEVICE_ADDRESS)->configuration(), 1);

    // Bulk OUT with the CRC-32 check value's input, then the device's CRC
    // and count; bulk IN gives its pattern.
    EXPECT_EQ(submit(dev, 0, 0, setupPacket(0x40, 3, 0, 0, 0), 0).status, 0);
    const Bytes digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(submit(dev, 0, 2, {}, 9, digits).status, 0);
    EXPECT_EQ(hex(submit(dev, 1, 0, setupPacket(0xc0, 1, 0, 0, 4), 4).data), "2639f4cb");
    EXPECT_EQ(hex(submit(dev, 1, 0, setupPacket(0xc0, 2, 0, 0, 4), 4).data), "09000000");
    r = submit(dev, 1, 1, {}, 1000);
    ASSERT_EQ(r.data.size(), 1000u);
    for (size_t i = 0; i < r.data.size(); ++i)
        ASSERT_EQ(r.data[i], i % 63) << "byte " << i;

    // The bridge found the endpoint types in the hub's use acknowledgement:
    // both bulk requests say type 3.
    int bulkRequests = 0;
    for (const HubMessage& m : sink.seen()) {
        if (m.type() == MSG_BULK_INT_TRANSFER) {
            EXPECT_EQ(m.u32(38), uint32_t(EP_TYPE_BULK));
            ++bulkRequests;
        }
    }
    EXPECT_EQ(bulkRequests, 2);
    EXPECT_EQ(driver->getNumPendingUrbs(), 0u);
}

TEST_F(SimulatedDeviceBridgeTest, InterruptDeviceAnswersItsEndpointAndAHeldTransferIsUnlinked) {
    const uint32_t dev = use(SimUsbService::INTERRUPT_DEVICE_ADDRESS);
    EXPECT_EQ(driver->speedOf(dev), uint32_t(VhciSysfs::SPEED_FULL));
    EXPECT_EQ(hex(submit(dev, 1, 0, setupPacket(0x80, 6, 0x0100, 0, 18), 18).data),
              "120100020000004009126148000101020301");
    EXPECT_EQ(submit(dev, 0, 0, setupPacket(0x00, 9, 1, 0, 0), 0).status, 0);
    EXPECT_EQ(hex(submit(dev, 1, 1, {}, 8).data), "4861726c756e6521");

    // The device holds the next transfer; the kernel unlinks it and gets
    // RET_UNLINK at once, the hub gets the unlink.
    EXPECT_EQ(submit(dev, 0, 0, setupPacket(0x40, 3, 0, 0, 1), 1, {1}).status, 0);
    Bytes h(48, 0);
    be32(h, 0, 1);
    be32(h, 4, 500);
    be32(h, 8, dev);
    be32(h, 12, 1);
    be32(h, 16, 1);
    be32(h, 24, 8);
    const int fd = driver->kernelEnd(dev);
    ASSERT_EQ(::send(fd, h.data(), h.size(), MSG_NOSIGNAL), 48);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (service.held.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(service.held.load(), 1);
    Bytes unlink(48, 0);
    be32(unlink, 0, 2);
    be32(unlink, 4, 501);
    be32(unlink, 8, dev);
    be32(unlink, 20, 500);
    ASSERT_EQ(::send(fd, unlink.data(), unlink.size(), MSG_NOSIGNAL), 48);
    const Bytes ret = read(fd, 48);
    ASSERT_EQ(ret.size(), 48u);
    EXPECT_EQ(be32(ret, 0), 4u);
    EXPECT_EQ(be32(ret, 4), 501u);
    EXPECT_EQ(static_cast<int32_t>(be32(ret, 20)), -104);
    EXPECT_EQ(service.unlinks.load(), 1u);
    EXPECT_EQ(service.held.load(), 0);

    // The stream stays in step: the next transfer is answered.
    EXPECT_EQ(hex(submit(dev, 1, 1, {}, 8).data), "4861726c756e6521");
    EXPECT_EQ(driver->getNumPendingUrbs(), 0u);
}

} // namespace
