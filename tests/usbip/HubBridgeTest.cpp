// The driver bridge as the client runs it: the kernel's side is played on
// the device streams, and the bridge's requests travel through the client's
// own connection (connection manager, connection, TCP) to the simulated hub,
// whose device service answers them as a hub of version 6.2 does; the
// replies come back through the connection's receive thread and the
// protocol handler, which hands them to the bridge.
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
#include "server/FrameHeader.h"
#include "server/TCPTransport.h"

#include "SimHub.h"
#include "SimIsoDevice.h"
#include "SimUsbService.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using testutil::MemoryApplication;
using testutil::StreamKernelDriver;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t ISO_DEVICE_ADDRESS = 103;
constexpr int kWaitMs = 20000;
// A transfer of tens of megabytes takes a while on a busy machine; the
// test waits as long as it moves on and fails once nothing has moved for
// this long.
constexpr std::chrono::milliseconds kStillFor(20000);
// How often a wait looks at whether the transfer moved.
constexpr int kLookEveryMs = 100;

void be32(Bytes& b, size_t at, uint32_t v) {
    v = htonl(v);
    std::memcpy(b.data() + at, &v, 4);
}
uint32_t be32(const Bytes& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return ntohl(v);
}

class HubBridgeTest : public ::testing::Test {
protected:
    HubBridgeTest() : events({APP_EVENT_DEVICE_STATE, APP_EVENT_CONNECTION_MANAGER_STOPPED}) {}

    void SetUp() override {
        app.autoFindAtStart = false;
        app.configWriteBool("/General/AutoFind", false);
        service.addStandardDevices();
        service.addDevice(ISO_DEVICE_ADDRESS, iso);
        SimHubOptions options;
        options.devices = service.deviceRecords();
        options.recordMessages = false; // some requests here are 50 MiB
        hub = std::make_unique<SimHub>(options);
        service.install(*hub);
        hub->setObserver([seen = deviceMessages](HubSession&, const HubMessage& m) {
            if (m.address() == SimUsbService::BULK_DEVICE_ADDRESS || m.address() == ISO_DEVICE_ADDRESS)
                seen->fetch_add(1);
        });
        std::string why;
        ASSERT_TRUE(hub->start(&why)) << why;

        manager = std::make_unique<ConnectionManager>(
            &app, ClientDriverRef(&driverSlot, [](ClientDriver* d, MessageHeader* m, uint16_t id) {
                d->driverTxPut(m, id);
            }));
        driver = std::make_unique<StreamKernelDriver>(&app, manager.get());
        ASSERT_TRUE(driver->start(&app));
        driverSlot = driver.get();
        AppEventBus::post(APP_EVENT_SERVER_FOUND,
                          LookupStateChangePayload(new TCPTransport(-1, &app, "127.0.0.1", hub->port(), false),
                                                   nullptr, "SimHub"));
    }

    void TearDown() override {
        if (driver)
            driver->stop();
        driverSlot = nullptr;
        if (manager) {
            AppEventBus::post(APP_EVENT_SHUTDOWN_CONNECTIONS);
            EXPECT_TRUE(testutil::pumpUntil(
                [&] { return events.count(APP_EVENT_CONNECTION_MANAGER_STOPPED) > 0; }, 30000));
            manager.reset();
        }
        driver.reset();
        if (hub)
            hub->stop();
    }

    // The hub's device listed by the client: its connection id, 0 when it
    // does not come.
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

    // Uses the device as the core does and answers its local device id once
    // the bridge has attached it (0 when it does not), configured.
    uint32_t use(uint32_t address) {
        const uint16_t id = connectionOf(address);
        if (id == 0) {
            ADD_FAILURE() << "the client does not list device " << address;
            return 0;
        }
        AppEventBus::post(APP_EVENT_PERFORM_USE_DEVICE, QualifiedAddressPayload(address, id));
        const uint32_t before = driver->lastDevid();
        uint32_t devid = 0;
        testutil::pumpUntil(
            [&] {
                devid = driver->lastDevid();
                return devid != before && driver->kernelEnd(devid) >= 0;
            },
            kWaitMs);
        if (devid == before || driver->kernelEnd(devid) < 0) {
            ADD_FAILURE() << "device " << address << " was not attached";
            return 0;
        }
        // SET_CONFIGURATION(1), as a host does before it uses the endpoints.
        const Ret r = submit(devid, 0, 0, setupPacket(0x00, 9, 1, 0, 0), 0);
        EXPECT_EQ(r.status, 0) << "SET_CONFIGURATION";
        return devid;
    }

    struct Ret {
        bool answered = false;
        int32_t status = 1;
        uint32_t actual = 0, packets = 0;
        Bytes data;
        Bytes descriptors;
    };

    static Bytes setupPacket(uint8_t rt, uint8_t req, uint16_t value, uint16_t index, uint16_t len) {
        return {rt, req, uint8_t(value), uint8_t(value >> 8), uint8_t(index), uint8_t(index >> 8), uint8_t(len),
                uint8_t(len >> 8)};
    }

    // One CMD_SUBMIT on the device's stream and the RET_SUBMIT it gets
    // (answered false when none comes). Isochronous when packet lengths are
    // given: the descriptors follow the OUT data.
    Ret submit(uint32_t devid, uint32_t direction, uint32_t ep, const Bytes& setup, uint32_t length,
               const Bytes& out = {}, const std::vector<uint32_t>& packets = {}) {
        Bytes h(48, 0);
        be32(h, 0, 1);
        be32(h, 4, ++seqnum);
        be32(h, 8, devid);
        be32(h, 12, direction);
        be32(h, 16, ep);
        be32(h, 20, direction ? 0x200 : 0);
        be32(h, 24, length);
        be32(h, 32, uint32_t(packets.size()));
        std::copy(setup.begin(), setup.end(), h.begin() + 40);
        Bytes descriptors;
        uint32_t offset = 0;
        for (uint32_t p : packets) {
            Bytes d(16, 0);
            be32(d, 0, offset);
            be32(d, 4, p);
            descriptors.insert(descriptors.end(), d.begin(), d.end());
            offset += p;
        }
        const int fd = driver->kernelEnd(devid);
        // The OUT data goes from its own buffer: no copy of tens of megabytes.
        if (!sendAll(fd, h) || !sendAll(fd, out) || !sendAll(fd, descriptors)) {
            ADD_FAILURE() << "the request " << seqnum << " could not be written (nothing read it for "
                          << kStillFor.count() << " ms)";
            return Ret();
        }
        Ret r;
        const Bytes header = read(fd, 48);
        if (header.size() != 48 || be32(header, 0) != 3 || be32(header, 4) != seqnum) {
            ADD_FAILURE() << "no RET_SUBMIT for request " << seqnum << " (" << header.size()
                          << " bytes of a reply; a wait ends once nothing has moved for " << kStillFor.count()
                          << " ms)";
            return r;
        }
        r.answered = true;
        r.status = static_cast<int32_t>(be32(header, 20));
        r.actual = be32(header, 24);
        r.packets = be32(header, 32);
        if (direction == 1)
            r.data = read(fd, r.actual);
        if (!packets.empty())
            r.descriptors = read(fd, 16 * size_t(r.packets));
        return r;
    }

    // What can be seen of a request on its way: the bytes of it that the
    // bridge has yet to read from the kernel's stream, and the messages for
    // the test's devices that the hub has taken in (not the connection's
    // own pings). Bytes of the reply are seen by the reads.
    struct Progress {
        int unread = 0;
        uint64_t deviceMessages = 0;
        bool operator!=(const Progress& o) const {
            return unread != o.unread || deviceMessages != o.deviceMessages;
        }
    };
    Progress progress(int fd) const {
        Progress p;
        if (::ioctl(fd, SIOCOUTQ, &p.unread) != 0)
            p.unread = -1;
        p.deviceMessages = deviceMessages->load();
        return p;
    }

    // Waits until the stream is ready for the events, as long as the
    // request moves on; false once nothing has moved for kStillFor.
    bool ready(int fd, short events) const {
        using clock = std::chrono::steady_clock;
        Progress last = progress(fd);
        auto stillSince = clock::now();
        for (;;) {
            pollfd p{fd, events, 0};
            const int n = ::poll(&p, 1, kLookEveryMs);
            if (n > 0)
                return true; // ready, or an error or hang-up that the next call reports
            if (n < 0 && errno != EINTR)
                return false;
            const Progress now = progress(fd);
            if (now != last) {
                last = now;
                stillSince = clock::now();
            } else if (clock::now() - stillSince >= kStillFor) {
                return false;
            }
        }
    }

    bool sendAll(int fd, const Bytes& b) const {
        size_t sent = 0;
        while (sent < b.size()) {
            const ssize_t n = ::send(fd, b.data() + sent, b.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += size_t(n);
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return false;
            if (!ready(fd, POLLOUT))
                return false;
        }
        return true;
    }

    Bytes read(int fd, size_t n) const {
        Bytes b(n);
        size_t got = 0;
        while (got < n) {
            if (!ready(fd, POLLIN))
                break;
            const ssize_t r = ::recv(fd, b.data() + got, n - got, MSG_DONTWAIT);
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            if (r <= 0)
                break;
            got += size_t(r);
        }
        b.resize(got);
        return b;
    }

    MemoryApplication app;
    testutil::EventRecorder events;
    SimUsbService service;
    std::shared_ptr<SimIsoDevice> iso = std::make_shared<SimIsoDevice>();
    std::unique_ptr<SimHub> hub;
    // Counted by the hub's observer, which may run after the test returns.
    std::shared_ptr<std::atomic<uint64_t>> deviceMessages = std::make_shared<std::atomic<uint64_t>>(0);
    std::atomic<ClientDriver*> driverSlot{nullptr};
    std::unique_ptr<ConnectionManager> manager;
    std::unique_ptr<StreamKernelDriver> driver;
    uint32_t seqnum = 0;
};

TEST_F(HubBridgeTest, IsochronousInAndOutCompleteWithTheHubsCompactReplies) {
    const uint32_t dev = use(ISO_DEVICE_ADDRESS);
    ASSERT_NE(dev, 0u);

    // IN, eight packets of 192 bytes: the hub sends back only what the
    // packets carry (full, half, none in turn), the kernel gets the bytes
    // back to back and each packet's actual length.
    const std::vector<uint32_t> eight(8, SimIsoDevice::PACKET_SIZE);
    Ret in = submit(dev, 1, 1, {}, 8 * SimIsoDevice::PACKET_SIZE, {}, eight);
    ASSERT_TRUE(in.answered);
    EXPECT_EQ(in.status, 0);
    EXPECT_EQ(in.packets, 8u);
    Bytes expected;
    uint32_t total = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t actual = SimIsoDevice::inPacketLength(SimIsoDevice::PACKET_SIZE, i);
        for (uint32_t j = 0; j < actual; ++j)
            expected.push_back(SimIsoDevice::inByte(i, j));
        total += actual;
        ASSERT_EQ(in.descriptors.size(), 128u);
        EXPECT_EQ(be32(in.descriptors, 16 * i + 0), i * SimIsoDevice::PACKET_SIZE) << "offset of packet " << i;
        EXPECT_EQ(be32(in.descriptors, 16 * i + 4), SimIsoDevice::PACKET_SIZE) << "length of packet " << i;
        EXPECT_EQ(be32(in.descriptors, 16 * i + 8), actual) << "actual length of packet " << i;
        EXPECT_EQ(be32(in.descriptors, 16 * i + 12), 0u) << "status of packet " << i;
    }
    EXPECT_EQ(in.actual, total);
    EXPECT_EQ(in.data, expected);

    // OUT, five packets: the hub's reply carries the actual lengths and no
    // data; the kernel gets no data either.
    const std::vector<uint32_t> five(5, SimIsoDevice::PACKET_SIZE);
    Bytes samples(5 * SimIsoDevice::PACKET_SIZE);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint8_t(i * 7 + 3);
    Ret out = submit(dev, 0, 2, {}, uint32_t(samples.size()), samples, five);
    ASSERT_TRUE(out.answered) << "the OUT transfer never completes";
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.actual, uint32_t(samples.size()));
    EXPECT_EQ(out.packets, 5u);
    ASSERT_EQ(out.descriptors.size(), 80u);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(be32(out.descriptors, 16 * i + 8), SimIsoDevice::PACKET_SIZE) << "actual length of packet " << i;
        EXPECT_EQ(be32(out.descriptors, 16 * i + 12), 0u) << "status of packet " << i;
    }
    EXPECT_EQ(iso->lastOut(), samples);

    // The stream stays in step: the next IN transfer is answered too.
    in = submit(dev, 1, 1, {}, 3 * SimIsoDevice::PACKET_SIZE, {}, std::vector<uint32_t>(3, SimIsoDevice::PACKET_SIZE));
    EXPECT_TRUE(in.answered);
    EXPECT_EQ(in.actual, SimIsoDevice::PACKET_SIZE + SimIsoDevice::PACKET_SIZE / 2);
    EXPECT_EQ(driver->getNumPendingUrbs(), 0u);
}

TEST_F(HubBridgeTest, AnOutTransferTooLargeForOneMessageFailsAndTheConnectionGoesOn) {
    const uint32_t dev = use(SimUsbService::BULK_DEVICE_ADDRESS);
    ASSERT_NE(dev, 0u);
    // The bulk OUT request is 46 bytes of message and the data; a frame
    // holds at most FrameHeader::MAX_SIZE bytes of message.
    const uint32_t fits = FrameHeader::MAX_SIZE - 46;
    EXPECT_EQ(submit(dev, 0, 0, setupPacket(0x40, 3, 0, 0, 0), 0).status, 0); // reset the device's count

    // One byte more than fits: the kernel hears at once that it failed, and
    // nothing of it reaches the device.
    Bytes big(fits + 1);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i % 251);
    Ret r = submit(dev, 0, 2, {}, uint32_t(big.size()), big);
    ASSERT_TRUE(r.answered) << "the oversized transfer never completes";
    EXPECT_LT(r.status, 0);
    EXPECT_EQ(r.actual, 0u);

    // The connection goes on: a small transfer and the device's count.
    const Bytes digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    r = submit(dev, 0, 2, {}, 9, digits);
    ASSERT_TRUE(r.answered) << "the connection stopped serving requests";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(submit(dev, 1, 0, setupPacket(0xc0, 2, 0, 0, 4), 4).data, Bytes({9, 0, 0, 0}));

    // The largest transfer that fits goes through whole.
    big.resize(fits);
    r = submit(dev, 0, 2, {}, uint32_t(big.size()), big);
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.status, 0);
    const uint32_t count = 9 + fits;
    EXPECT_EQ(submit(dev, 1, 0, setupPacket(0xc0, 2, 0, 0, 4), 4).data,
              Bytes({uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24)}));
    EXPECT_EQ(driver->getNumPendingUrbs(), 0u);
}

} // namespace
