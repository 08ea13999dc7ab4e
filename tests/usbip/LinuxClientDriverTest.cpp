// The Linux driver against a temporary sysfs tree in the real vhci_hcd
// format: use and unbind acknowledgements attach and detach devices over
// socket pairs, the SuperSpeed rule for old kernels, refusals that ask the
// server to release the device, closed connections, stop, the endpoint
// lookup, the receive threads' reading of the USB/IP stream, and the driver
// debug switch.
#include "usbip/LinuxClientDriver.h"

#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/ConnectionEvent.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/QualifiedAddressPayload.h"
#include "foundation/SetDebugLevelPayload.h"
#include "harness/EventPump.h"
#include "harness/EventRecorder.h"
#include "harness/MemoryApplication.h"
#include "usbip/FakeKernelDriver.h"
#include "usbip/FakeServerSink.h"
#include "usbip/PlatformRoot.h"
#include "tests/harness/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <future>
#include <poll.h>
#include <sys/socket.h>

using testutil::EventRecorder;
using testutil::FakeKernelDriver;
using testutil::FakeServerSink;
using testutil::MemoryApplication;
using testutil::TempTree;

namespace {

// Feeds a FakeKernelDriver the messages a server would send and reads back what the driver did to
// the kernel. A test queues a message with driverTxPut, the send thread acts on it, and each
// attached device gets a receive thread on its half of a socket pair, while kernelEnd gives the
// test the other half. Because that work runs on other threads, tests pump the event loop until a
// count changes before they check results. The platform root must point at the temporary tree
// before a driver starts, and an EventRecorder must exist before the action whose events it should
// catch.
const char kRelease61[] = "6.1.0-13-amd64";

// A configuration area: configuration 1 with a bulk IN endpoint 0x81 and an
// interrupt OUT endpoint 0x02; configuration 2 with an isochronous IN
// endpoint 0x83.
std::vector<uint8_t> descriptors() {
    // The device descriptor carries only its length and type, the other 16 bytes stay zero. The
    // configurations follow directly, so the first one starts at offset 18.
    std::vector<uint8_t> d(18, 0);
    d[0] = 18;
    d[1] = 1;
    // Bytes 2 and 3 hold the total length, low byte first: 9 + 9 + 7 + 7 = 32. It must be changed
    // together with the descriptors below, because it tells where configuration 2 begins. Byte 5
    // is the value that selects the configuration.
    const std::vector<uint8_t> config1 = {9, 2, 32, 0, 1, 1, 0, 0x80, 50,  // configuration 1, 32 bytes
                                          9, 4, 0, 0, 2, 0xff, 0, 0, 0,    // interface
                                          7, 5, 0x81, 2, 0, 2, 0,          // bulk IN 1
                                          7, 5, 0x02, 3, 8, 0, 10};        // interrupt OUT 2
    const std::vector<uint8_t> config2 = {9, 2, 25, 0, 1, 2, 0, 0x80, 50,  // configuration 2, 25 bytes
                                          9, 4, 0, 0, 1, 0xff, 0, 0, 0,    // interface
                                          7, 5, 0x83, 1, 0, 1, 1};         // isochronous IN 3
    d.insert(d.end(), config1.begin(), config1.end());
    d.insert(d.end(), config2.begin(), config2.end());
    return d;
}

// A successful use acknowledgement as the server sends it.
MessageHeader* bindAck(uint32_t address, uint8_t speedCode, const std::string& name = "Flash Disk",
                       const std::vector<uint8_t>& desc = descriptors()) {
    // The name is the last field, so its offset plus its length and closing zero gives the whole
    // size. The allocation takes the payload size alone, hence the 33 bytes of header are
    // subtracted.
    const size_t total = LinuxClientDriver::BIND_ACK_NAME_OFFSET + name.size() + 1;
    MessageHeader* m = MessageHeader::allocate(MSG_DEVICE_BIND_ACK, static_cast<uint32_t>(total - 33));
    m->address = address;
    m->bytes()[33] = 1;
    m->bytes()[LinuxClientDriver::BIND_ACK_SPEED_OFFSET] = speedCode;
    // The copy has no length check, and the block is sized from the name's offset. A descriptor
    // area passed in by a test therefore has to end before the name.
    std::memcpy(m->bytes() + LinuxClientDriver::BIND_ACK_DESCRIPTORS_OFFSET, desc.data(), desc.size());
    std::memcpy(m->bytes() + LinuxClientDriver::BIND_ACK_NAME_OFFSET, name.c_str(), name.size() + 1);
    return m;
}

// The four payload bytes are left as allocated, since the tests depend on the address alone. Like
// the bind message, the result goes straight to driverTxPut and is not freed by the test.
MessageHeader* unbindAck(uint32_t address) {
    MessageHeader* m = MessageHeader::allocate(MSG_DEVICE_UNBIND_ACK, 4);
    m->address = address;
    return m;
}

// Counts the entries of /proc/self/fd, which include "." and ".." and the descriptor opendir
// itself holds, so three open files give 6. The surplus is the same on each call, so only the
// difference between two results means anything. Returns 0 when the directory can't be opened.
size_t openDescriptors() {
    size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}

// Whether the stream's other end has gone (a read sees its end).
bool streamEnded(int fd, int timeoutMs = 5000) {
    pollfd p{fd, POLLIN, 0};
    // A hang-up also wakes poll, although only POLLIN is asked for. A timeout or a poll error
    // counts as "not ended".
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    // Only a read of 0 bytes proves the end. If data is still waiting, one byte is consumed and
    // the answer is false, so callers use this on streams with nothing left to read.
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// USB/IP header fields travel in network byte order, so 77 is stored as 00 00 00 4d. The memcpy
// lets the target address have any alignment.
void putBe(uint8_t* at, uint32_t v) {
    v = htonl(v);
    std::memcpy(at, &v, 4);
}

// A driver made in a test body is destroyed when the body ends, which is before TearDown and
// before the tree, application and sink it was given pointers or references to.
class LinuxClientDriverTest : public ::testing::Test {
protected:
    void SetUp() override { PlatformRoot::setForTesting(tree.root()); }
    // The root is shared by the whole process, so it must not keep the path of a tree that is
    // about to be deleted. This also covers tests that pointed it at a caseTree of their own.
    void TearDown() override { PlatformRoot::setForTesting(""); }

    std::unique_ptr<FakeKernelDriver> makeDriver(const std::string& release = kRelease61) {
        auto d = std::make_unique<FakeKernelDriver>(&app, &sink, tree, release);
        // The ASSERT macros need a function returning void, so a failed start is only recorded
        // here and the caller still gets the driver.
        EXPECT_TRUE(d->start(&app));
        return d;
    }

    // Waits until the send thread has handled everything queued so far.
    void settle(FakeKernelDriver& driver) {
        // The count is taken before the no-op is queued. Taken afterwards, it could already
        // include the reply, and the wait below would never see it grow.
        const size_t before = driver.repliesSeen().size();
        driver.driverTxPut(MessageHeader::allocate(MSG_DRIVER_NOOP, 0), 0);
        // The no-op stands behind all earlier messages in the queue, so its reply shows that they
        // were handled. A failed assertion ends only this helper, and the calling test goes on.
        ASSERT_TRUE(testutil::pumpUntil([&] { return driver.repliesSeen().size() > before; }, 20000));
    }

    TempTree tree;
    MemoryApplication app;
    FakeServerSink sink;
};

} // namespace

TEST_F(LinuxClientDriverTest, BindAckAttachesOverASocketPairAndUnbindDetaches) {
    auto driver = makeDriver();
    // Both numbers come from the release text "6.1.0-13-amd64", so the part after the version must
    // not disturb the parsing.
    EXPECT_EQ(driver->getKernelMajor(), 6);
    EXPECT_EQ(driver->getKernelMinor(), 1);

    driver->driverTxPut(bindAck(0x1234, 2), 7);
    ASSERT_TRUE(testutil::pumpUntil([&] { return driver->getNumBoundDevices() == 1; }));

    const std::vector<FakeKernelDriver::Attach> attaches = driver->attaches();
    ASSERT_EQ(attaches.size(), 1u);
    const FakeKernelDriver::Attach& a = attaches[0];
    EXPECT_EQ(a.port, 0);
    // Local addresses are handed out from 4 upward, and the first one serves as the kernel's
    // device id.
    EXPECT_EQ(a.devid, 4u);
    EXPECT_EQ(a.speed, 3u) << "high speed";
    EXPECT_TRUE(a.openUnixStream) << "the attach line names an open unix stream socket";
    EXPECT_TRUE(a.closeOnExec);
    // The fields are port, socket descriptor, device id and speed, the order vhci_hcd reads from
    // its attach file. With descriptor 12 the line would be "0 12 4 3".
    EXPECT_EQ(a.line, "0 " + std::to_string(a.sockfd) + " 4 3");
    EXPECT_TRUE(driver->isVhciDeviceAttached(0x1234, 7));
    EXPECT_EQ(driver->getNumRunningRxThreads(), 1u);

    // The kernel's end reaches the device's receive thread.
    const int kernel = driver->kernelEnd(0);
    ASSERT_GE(kernel, 0);
    // A USB/IP request header is always 48 bytes: command at 0, its own sequence number at 4,
    // device id at 8. For an unlink, offset 20 names the request to cancel, here 76, which must
    // not be confused with the unlink's own 77.
    uint8_t unlink[48] = {};
    putBe(unlink, UsbipCommand::USBIP_CMD_UNLINK);
    putBe(unlink + 4, 77);
    putBe(unlink + 8, 4);
    putBe(unlink + 20, 76);
    ASSERT_EQ(::send(kernel, unlink, sizeof unlink, MSG_NOSIGNAL), 48);
    ASSERT_TRUE(testutil::pumpUntil([&] { return driver->commands().size() == 1; }));
    EXPECT_EQ(driver->commands()[0].unlinkSeqnum, 76u);

    driver->driverTxPut(unbindAck(0x1234), 7);
    ASSERT_TRUE(testutil::pumpUntil([&] { return driver->getNumBoundDevices() == 0; }));
    EXPECT_EQ(tree.read(driver->sysfsDir() + "/detach"), "0");
    EXPECT_EQ(driver->detaches(), std::vector<int>{0});
    EXPECT_FALSE(driver->isVhciDeviceAttached(0x1234, 7));
    // The device leaves the bound count before its receive thread has necessarily finished, so the
    // thread count needs a wait of its own.
    ASSERT_TRUE(testutil::pumpUntil([&] { return driver->getNumRunningRxThreads() == 0; }));
    EXPECT_TRUE(sink.takeSent().empty());

    // The same device again keeps its local address.
    driver->driverTxPut(bindAck(0x1234, 1), 7);
    ASSERT_TRUE(testutil::pumpUntil([&] { return driver->getNumBoundDevices() == 1; }));
    // Unbinding leaves the slot with address 0x1234 on connection 7, so the id is 4 again and not
    // 5. Slots are given back when the connection closes.
    EXPECT_EQ(driver->attaches().back().devid, 4u);
    EXPECT_EQ(driver->attaches().back().speed, 2u);
}

TEST_F(LinuxClientDriverTest, SpeedsLayoutsAndTheSuperSpeedRule) {
    // The expected mapping from speed code to kernel speed is 0 to 1, 1 to 2, 2 to 3, and both 3
    // and 4 to 5. Kernel speed and port are not looked at in the refused case.
    struct Case {
        const char* release;
        uint8_t speedCode;
        bool attached;
        uint32_t kernelSpeed;
        int port;
    } cases[] = {
        {"4.12.14", 3, false, 0, -1}, // SuperSpeed before 4.13: refused
        {"4.13.0", 3, true, 5, 15},   // the first "ss" port
        {"4.12.14", 4, true, 5, 0},   // code 4 is no refusal; old layout, any port
        {"3.19.0", 0, true, 1, 0},
        {"6.1.0", 1, true, 2, 0},
        {"6.1.0", 2, true, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.release) + " speed code " + std::to_string(c.speedCode));
        TempTree caseTree;
        PlatformRoot::setForTesting(caseTree.root());
        // Each case has its own tree because the release decides the layout of the sysfs files.
        // The driver is declared after the tree and so is gone before the tree is deleted.
        FakeKernelDriver driver(&app, &sink, caseTree, c.release);
        ASSERT_TRUE(driver.start(&app));
        EventRecorder events({APP_EVENT_PERFORM_STOP_USING_DEVICE, APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX});

        driver.driverTxPut(bindAck(0x42, c.speedCode, "Fast Disk"), 3);
        settle(driver);
        // After settle the send thread is done, but events it posted may still be waiting for the
        // main loop. Without this pumping, the check for zero events could pass merely because
        // nothing had been delivered yet.
        testutil::pumpFor(20);
        if (c.attached) {
            ASSERT_EQ(driver.attaches().size(), 1u);
            EXPECT_EQ(driver.attaches()[0].speed, c.kernelSpeed);
            EXPECT_EQ(driver.attaches()[0].port, c.port);
            EXPECT_EQ(driver.getNumBoundDevices(), 1u);
            EXPECT_EQ(events.count(), 0u);
        } else {
            EXPECT_TRUE(driver.attaches().empty());
            EXPECT_EQ(driver.getNumBoundDevices(), 0u);
            ASSERT_TRUE(testutil::pumpUntil([&] { return events.count() == 2; }));
            const auto stopUsing =
                events.get(APP_EVENT_PERFORM_STOP_USING_DEVICE)->GetPayload<QualifiedAddressPayload>();
            EXPECT_EQ(stopUsing.address, 0x42u);
            EXPECT_EQ(stopUsing.connectionId, 3);
            const auto box = events.get(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX)->GetPayload<MessageBoxEvent>();
            EXPECT_EQ(box.text, "\"Fast Disk\" is a USB 3.0 device, please plug it into a USB 2.0 hub or port "
                                "before using.\nOR use Linux kernel 4.13 or later");
            EXPECT_EQ(box.style, 260);
        }
        driver.stop();
    }
}

TEST_F(LinuxClientDriverTest, AFailedAttachAsksTheServerToReleaseTheDevice) {
    enum Fault { NoFreePort, AddressTableFull, AttachFileMissing };
    testutil::pumpFor(1); // the event loop's own descriptors exist from here on
    for (Fault fault : {NoFreePort, AddressTableFull, AttachFileMissing}) {
        SCOPED_TRACE(fault);
        TempTree caseTree;
        PlatformRoot::setForTesting(caseTree.root());
        // Taken after the tree exists and before the driver does, so the comparison at the end
        // covers exactly what the driver and the recorder opened.
        const size_t descriptorsBefore = openDescriptors();
        {
            // The inner block destroys the driver and the recorder before descriptors are counted
            // again. Both ends of the socket pair from a failed attach must be closed by then.
            FakeKernelDriver driver(&app, &sink, caseTree, kRelease61);
            ASSERT_TRUE(driver.start(&app));
            if (fault == NoFreePort) {
                // Ports 0 to 14 are the ones a device below SuperSpeed can use in this layout. The
                // first SuperSpeed port is 15, and the full-speed device bound here must not fall
                // back to it.
                std::set<int> all;
                for (int p = 0; p < 15; ++p)
                    all.insert(p);
                driver.takePorts(all);
            } else if (fault == AddressTableFull) {
                // These 251 addresses on connection 99 use up every local slot, so the bind below
                // finds none for 0x77.
                for (uint32_t a = 0; a < 251; ++a)
                    driver.compressAddress(0x9000 + a, 99);
            } else {
                // The file is removed only after start has succeeded, so the failure comes from
                // the attach itself and not from finding the driver.
                std::remove(caseTree.path(driver.sysfsDir() + "/attach").c_str());
            }
            EventRecorder events({APP_EVENT_PERFORM_STOP_USING_DEVICE});
            driver.driverTxPut(bindAck(0x77, 1), 5);
            ASSERT_TRUE(testutil::pumpUntil([&] { return events.count() == 1; }));
            const auto p = events.get(APP_EVENT_PERFORM_STOP_USING_DEVICE)->GetPayload<QualifiedAddressPayload>();
            EXPECT_EQ(p.address, 0x77u);
            EXPECT_EQ(p.connectionId, 5);
            EXPECT_EQ(driver.getNumBoundDevices(), 0u);
            EXPECT_FALSE(driver.isVhciDeviceAttached(0x77, 5));
            EXPECT_EQ(driver.getNumRunningRxThreads(), 0u);
            if (fault == AddressTableFull) {
                EXPECT_TRUE(driver.attaches().empty()) << "no attach with device id 0";
            }
            driver.stop();
        }
        EXPECT_EQ(openDescriptors(), descriptorsBefore) << "no descriptor left open";
    }
}

TEST_F(LinuxClientDriverTest, RepeatedBindAckLeavesOneAttachment) {
    auto driver = makeDriver();
    driver->driverTxPut(bindAck(0x10, 2), 1);
    driver->driverTxPut(bindAck(0x10, 2), 1);
    settle(*driver);
    EXPECT_EQ(driver->getNumBoundDevices(), 1u);
    ASSERT_EQ(driver->attaches().size(), 2u);
    // Two attaches and a single detach of port 0 leave one device, so the kernel does not keep a
    // port that the driver no longer tracks.
    EXPECT_EQ(driver->detaches(), std::vector<int>{0}) << "the first attachment is taken back";
    // The replaced attachment's thread ends in its own time, so the count may still be 2 for a
    // moment.
    ASSERT_TRUE(testutil::pumpUntil([&] { return driver->getNumRunningRxThreads() == 1; }));
}

TEST_F(LinuxClientDriverTest, ClosedConnectionDetachesItsDevicesThenFreesItsAddresses) {
    auto driver = makeDriver();
    // The three binds take ports 0, 1, 2 and local addresses 4, 5, 6 in this order, and the checks
    // below rely on that.
    driver->driverTxPut(bindAck(0xa1, 2), 5);
    driver->driverTxPut(bindAck(0xa2, 2), 5);
    driver->driverTxPut(bindAck(0xb1, 2), 6);
    ASSERT_TRUE(testutil::pumpUntil([&] { return driver->getNumBoundDevices() == 3; }));

    ConnectionEvent closed;
    closed.connectionId = 5;
    closed.state = 8;
    AppEventBus::post(APP_EVENT_CONNECTION_STATE, closed);
    ASSERT_TRUE(testutil::pumpUntil([&] { return driver->detaches().size() == 2; }));
    // Two detach writes do not yet show that the addresses are free. Waiting for the send thread
    // to work through its queue comes before the slots are checked.
    settle(*driver);
    EXPECT_EQ(driver->getNumBoundDevices(), 1u);
    EXPECT_TRUE(driver->isVhciDeviceAttached(0xb1, 6));
    EXPECT_EQ(driver->detaches(), (std::vector<int>{0, 1}));
    EXPECT_EQ(driver->kernelEnd(0), -1) << "the kernel let the stream go";

    // Slots 4 and 5 are free again; slot 6 still belongs to connection 6.
    EXPECT_EQ(driver->compressAddress(0xc1, 9), 4);
    // compressAddress both looks up and allocates: a known pair of address and connection gets its
    // existing slot. Had slot 6 been freed too, this call would return 5, the lowest free one.
    EXPECT_EQ(driver->compressAddress(0xb1, 6), 6);
    EXPECT_TRUE(sink.takeSent().empty());
}

TEST_F(LinuxClientDriverTest, StopDetachesEverythingAndEndsEveryThread) {
    // When the kernel closes its ends, the receive threads see the end of their streams. When it
    // keeps them, the threads wake only if the driver shuts its own side, so both ways are run.
    for (bool kernelKeepsSockets : {false, true}) {
        SCOPED_TRACE(kernelKeepsSockets ? "the kernel keeps its ends" : "the kernel closes its ends");
        TempTree caseTree;
        PlatformRoot::setForTesting(caseTree.root());
        FakeKernelDriver driver(&app, &sink, caseTree, kRelease61);
        if (kernelKeepsSockets)
            driver.keepReferencesOnDetach();
        ASSERT_TRUE(driver.start(&app));
        driver.driverTxPut(bindAck(0x1, 0), 1);
        driver.driverTxPut(bindAck(0x2, 1), 1);
        driver.driverTxPut(bindAck(0x3, 2), 2);
        ASSERT_TRUE(testutil::pumpUntil([&] { return driver.getNumBoundDevices() == 3; }));
        ASSERT_TRUE(testutil::pumpUntil([&] { return driver.getNumRunningRxThreads() == 3; }));
        // Collected before the stop, because a detached port may no longer report its kernel end.
        std::vector<int> kernelEnds;
        for (int port = 0; port < 3; ++port)
            kernelEnds.push_back(driver.kernelEnd(port));

        // A generous bound that only catches a hang.
        auto stopped = std::async(std::launch::async, [&] { driver.stop(); });
        // The future comes from std::async and its destructor waits for the task. The driver the
        // lambda refers to therefore outlives the call to stop, even if this assertion fails.
        ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready);

        EXPECT_EQ(driver.getNumBoundDevices(), 0u);
        EXPECT_EQ(driver.getNumRunningRxThreads(), 0u);
        std::vector<int> detached = driver.detaches();
        // Sorted because the order in which stop detaches the ports is not part of what is tested.
        std::sort(detached.begin(), detached.end());
        EXPECT_EQ(detached, (std::vector<int>{0, 1, 2}));
        EXPECT_TRUE(sink.takeSent().empty()) << "nothing goes to the servers";
        if (kernelKeepsSockets) {
            for (int fd : kernelEnds)
                EXPECT_TRUE(streamEnded(fd)) << "the driver's end is shut even when the kernel keeps its own";
        }
        driver.stop(); // a second stop is harmless
    }
}

TEST_F(LinuxClientDriverTest, ShutdownEventDetachesAndPassesTheChainOn) {
    auto driver = makeDriver();
    driver->driverTxPut(bindAck(0x5, 2), 2);
    ASSERT_TRUE(testutil::pumpUntil([&] { return driver->getNumBoundDevices() == 1; }));
    // The recorder has to exist before the shutdown event is posted, or the follow-up event could
    // pass unseen.
    EventRecorder chain({APP_EVENT_SHUTDOWN_CONNECTIONS});
    AppEventBus::post(APP_EVENT_SHUTDOWN_DRIVER);
    ASSERT_TRUE(testutil::pumpUntil([&] { return chain.count() == 1; }));
    // There is no further wait after the chain event, so the driver has to finish detaching and
    // end its threads before it passes the shutdown on.
    EXPECT_EQ(driver->detaches(), std::vector<int>{0});
    EXPECT_EQ(driver->getNumRunningRxThreads(), 0u);
}

TEST_F(LinuxClientDriverTest, EndpointTypesComeFromTheActiveConfiguration) {
    auto driver = makeDriver();
    driver->driverTxPut(bindAck(0x60, 2), 4);
    ASSERT_TRUE(testutil::pumpUntil([&] { return driver->getNumBoundDevices() == 1; }));
    const uint32_t devid = driver->attaches()[0].devid;

    // The arguments are local device id, direction (1 for IN, 0 for OUT) and endpoint number, so
    // direction 1 with number 1 means address 0x81. Endpoint 0 is control without having a
    // descriptor.
    EXPECT_EQ(driver->getEndpointType(devid, 1, 0), EP_TYPE_CONTROL);
    EXPECT_EQ(driver->getEndpointType(devid, 1, 1), EP_TYPE_BULK);
    EXPECT_EQ(driver->getEndpointType(devid, 0, 2), EP_TYPE_INTERRUPT);
    EXPECT_EQ(driver->getEndpointType(devid, 0, 1), EP_TYPE_UNKNOWN) << "OUT 1 is no endpoint";
    EXPECT_EQ(driver->getEndpointType(devid, 1, 3), EP_TYPE_UNKNOWN) << "only in configuration 2";

    // This call names the device by the server's address and connection, while the lookups use the
    // local id. Configuration 1 was active from the attach on, without such a call.
    driver->setActiveConfiguration(0x60, 4, 2);
    EXPECT_EQ(driver->getEndpointType(devid, 1, 3), EP_TYPE_ISOCHRONOUS);
    EXPECT_EQ(driver->getEndpointType(devid, 1, 1), EP_TYPE_UNKNOWN) << "types of the old configuration are forgotten";
    driver->setActiveConfiguration(0x999, 4, 1); // not attached: no change, no fault

    // A device id whose slot is free.
    EXPECT_EQ(driver->getEndpointType(9, 1, 1), EP_TYPE_UNKNOWN);
    // Endpoint 0 is answered before any device is needed, so even an unused id gives control.
    EXPECT_EQ(driver->getEndpointType(9, 1, 0), EP_TYPE_CONTROL);
}

TEST(VhciDeviceWalk, StaysInsideTheDescriptorArea) {
    // The walk reads only the descriptor bytes, so a channel without a socket (-1) is enough for
    // all devices here.
    auto channel = std::make_shared<UsbipChannel>(-1);
    // Two rows would loop forever if the walk stepped by the stated length: a descriptor of length
    // 0 and a configuration of total length 0 whose value is not the wanted one. In the last row
    // the endpoint starts at 9 and needs 7 bytes, which ends at 16, beyond the stated 12, so it
    // must not count.
    struct Case {
        const char* what;
        std::vector<uint8_t> configArea;
        int activeConfiguration;
        uint8_t endpoint;
        EndpointType type;
    } cases[] = {
        {"interrupt by attributes 3", {9, 2, 16, 0, 1, 1, 0, 0, 0, 7, 5, 0x84, 3, 8, 0, 1}, 1, 0x84, EP_TYPE_INTERRUPT},
        {"attributes 0 count as interrupt", {9, 2, 16, 0, 1, 1, 0, 0, 0, 7, 5, 0x84, 0, 8, 0, 1}, 1, 0x84,
         EP_TYPE_INTERRUPT},
        {"zero-length descriptor stops the walk", {9, 2, 23, 0, 1, 1, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 7, 5, 0x81, 2},
         1, 0x81, EP_TYPE_UNKNOWN},
        {"no configuration with that value", {9, 2, 16, 0, 1, 1, 0, 0, 0, 7, 5, 0x81, 2, 0, 2, 0}, 3, 0x81,
         EP_TYPE_UNKNOWN},
        {"zero total length", {9, 2, 0, 0, 1, 2, 0, 0, 0}, 1, 0x81, EP_TYPE_UNKNOWN},
        {"descriptor running past its configuration", {9, 2, 12, 0, 1, 1, 0, 0, 0, 7, 5, 0x81, 2, 0, 2, 0}, 1,
         0x81, EP_TYPE_UNKNOWN},
    };
    for (const Case& c : cases) {
        // Eighteen zero bytes stand in for the device descriptor, so the result depends on the
        // configuration area alone.
        std::vector<uint8_t> area(18, 0);
        area.insert(area.end(), c.configArea.begin(), c.configArea.end());
        VhciDevice device(0, area.data(), area.size(), channel);
        device.activeConfiguration = c.activeConfiguration;
        EXPECT_EQ(device.findEndpointType(c.endpoint), c.type) << c.what;
    }

    // A configuration whose total length runs to the end of the area.
    std::vector<uint8_t> area(VhciDevice::DESCRIPTOR_AREA_SIZE, 0);
    const size_t last = area.size() - 9;
    // Builds a chain of configurations: f0 ff is the length 0xfff0, low byte first, so a step of
    // 65520 from 18 lands on the next header at 65538, and so on while a whole header fits.
    for (size_t at = 18; at < last; at += 0xfff0) {
        area[at] = 9;
        area[at + 1] = 2;
        area[at + 2] = 0xf0;
        area[at + 3] = 0xff;
        area[at + 5] = 7;
    }
    VhciDevice big(0, area.data(), area.size(), channel);
    // From the last header, one more step lands at area.size() - 9 or later, where no header was
    // written. The walk has to stop there without reading behind the buffer.
    EXPECT_EQ(big.findEndpointType(0x81), EP_TYPE_UNKNOWN);
}

TEST_F(LinuxClientDriverTest, ReceiveThreadReadsWholeCommandsFromTheStream) {
    auto driver = makeDriver();
    driver->driverTxPut(bindAck(0x70, 2), 8);
    ASSERT_TRUE(testutil::pumpUntil([&] { return driver->getNumRunningRxThreads() == 1; }));
    const int kernel = driver->kernelEnd(0);
    ASSERT_GE(kernel, 0);

    std::vector<uint8_t> stream;
    // Appends one 48-byte submit header: command, sequence number, device id 4, direction,
    // endpoint, transfer flags 0x200, length at 24, packet count at 32 and the setup bytes from
    // 40. Data that belongs to the request is appended separately.
    auto header = [&](uint32_t command, uint32_t seqnum, uint32_t direction, uint32_t ep, uint32_t length,
                      uint32_t packets) {
        uint8_t h[48] = {};
        putBe(h, command);
        putBe(h + 4, seqnum);
        putBe(h + 8, 4);
        putBe(h + 12, direction);
        putBe(h + 16, ep);
        putBe(h + 20, 0x200);
        putBe(h + 24, length);
        putBe(h + 32, packets);
        h[40] = 0x80;
        h[41] = 6;
        stream.insert(stream.end(), h, h + 48);
    };
    header(UsbipCommand::USBIP_CMD_SUBMIT, 1, 0, 2, 5, 0); // bulk OUT with 5 bytes
    stream.insert(stream.end(), {1, 2, 3, 4, 5});
    // The reader has to consume all 48 bytes of this header and nothing more, or every later
    // header would be read from the wrong place.
    header(9, 2, 0, 0, 0, 0);                               // no such command: skipped
    // The length 64 is only the size of the wanted answer. A reader waiting for 64 bytes here
    // would swallow the next header.
    header(UsbipCommand::USBIP_CMD_SUBMIT, 3, 1, 1, 64, 0); // IN: no data follow
    header(UsbipCommand::USBIP_CMD_SUBMIT, 4, 0, 3, 6, 2);  // iso OUT: data, then two descriptors
    stream.insert(stream.end(), {9, 9, 9, 8, 8, 8});
    // Each isochronous packet descriptor takes 16 bytes, so two packets give 32.
    stream.insert(stream.end(), 32, 0xd5);
    // Sent in small pieces: the thread waits for whole parts.
    for (size_t at = 0; at < stream.size(); at += 7) {
        // The stream has 235 bytes and goes out in 34 pieces, the last with 4. The seventh piece
        // already mixes 6 header bytes with the first data byte, so part boundaries and piece
        // boundaries do not match.
        const size_t n = std::min<size_t>(7, stream.size() - at);
        ASSERT_EQ(::send(kernel, stream.data() + at, n, MSG_NOSIGNAL), static_cast<ssize_t>(n));
    }
    ASSERT_TRUE(testutil::pumpUntil([&] { return driver->commands().size() == 3; }));
    const std::vector<UsbipCommand> c = driver->commands();
    EXPECT_EQ(c[0].seqnum, 1u);
    EXPECT_EQ(c[0].transferFlags, 0x200u);
    EXPECT_EQ(c[0].outData, (UsbipCommand::Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(c[0].setup[0], 0x80);
    EXPECT_EQ(c[1].seqnum, 3u);
    EXPECT_TRUE(c[1].outData.empty());
    EXPECT_EQ(c[2].seqnum, 4u);
    EXPECT_EQ(c[2].outData, (UsbipCommand::Bytes{9, 9, 9, 8, 8, 8}));
    EXPECT_EQ(c[2].isoDescriptors, std::vector<uint8_t>(32, 0xd5));

    // An absurd packet count ends the thread, and the kernel sees the end.
    stream.clear();
    // At 16 bytes each, this many descriptors would need about 32 GiB, and the product does not
    // fit into 32 bits. The count must be refused before memory is reserved for it.
    header(UsbipCommand::USBIP_CMD_SUBMIT, 5, 1, 3, 0, 0x7fffffff);
    ASSERT_EQ(::send(kernel, stream.data(), stream.size(), MSG_NOSIGNAL), 48);
    EXPECT_TRUE(streamEnded(kernel));
    ASSERT_TRUE(testutil::pumpUntil([&] { return driver->getNumRunningRxThreads() == 0; }));
    EXPECT_EQ(driver->commands().size(), 3u);
}

TEST_F(LinuxClientDriverTest, DebugSwitchWritesMarkersAndTheSnoopParameter) {
    // The parameter file is given its off value first, so the later "Y" must come from the driver.
    tree.write("sys/module/usbcore/parameters/usbfs_snoop", "N\n");
    auto driver = makeDriver();
    AppEventBus::post(APP_EVENT_SET_DRIVER_DEBUG, SetDebugLevelPayload(true, "1734567890123456"));
    ASSERT_TRUE(testutil::pumpUntil([&] { return driver->markers().size() == 1; }));
    EXPECT_EQ(driver->markers()[0], "kdcl debug on 1734567890123456, 1");
    // Read without a wait of its own, so the parameter must already be switched by the time the
    // marker has been seen.
    EXPECT_EQ(tree.read("sys/module/usbcore/parameters/usbfs_snoop"), "Y\n");

    AppEventBus::post(APP_EVENT_SET_DRIVER_DEBUG, SetDebugLevelPayload(false, "1734567890123456"));
    ASSERT_TRUE(testutil::pumpUntil([&] { return driver->markers().size() == 2; }));
    EXPECT_EQ(driver->markers()[1], "kdcl debug off 1734567890123456, 0");
    EXPECT_EQ(tree.read("sys/module/usbcore/parameters/usbfs_snoop"), "N\n");
}
