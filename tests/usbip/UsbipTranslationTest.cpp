// The USB/IP translation of the Linux driver, byte for byte: the kernel's
// CMD_SUBMIT and CMD_UNLINK written on a device's real stream become server
// messages, and server replies handed to the send thread become the
// RET_SUBMIT and RET_UNLINK bytes that the kernel reads. Requests are
// matched to replies by device and seqnum together.
#include "usbip/LinuxClientDriver.h"

#include "harness/MemoryApplication.h"
#include "server/ProtocolHandler.h"
#include "usbip/FakeServerSink.h"
#include "tests/harness/LogCapture.h"
#include "usbip/StreamKernelDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testutil::FakeServerSink;
using testutil::MemoryApplication;
using testutil::StreamKernelDriver;
using Bytes = std::vector<uint8_t>;

namespace {

// ---------------------------------------------------------------------------
// Byte helpers: the tables below are written field by field.

void le32(Bytes& b, size_t at, uint32_t v) {
    // The buffer grows to hold the field, and any gap it skips is filled with zeros. A test can
    // therefore start from an empty vector and write fields at their offsets, as in le32(p, 4,
    // flags). Bytes already present outside the four written ones stay as they are.
    if (b.size() < at + 4)
        b.resize(at + 4);
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Commands from the kernel use this byte order, while server messages use le32. Mixing them up
// shows at once: 0x200 is 00 00 02 00 here and 00 02 00 00 there.
void be32(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 4)
        b.resize(at + 4);
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Overwrites from the given offset and grows the buffer when needed, but does not shrink it. Bytes
// behind the copied range survive.
void put(Bytes& b, size_t at, const Bytes& v) {
    if (b.size() < at + v.size())
        b.resize(at + v.size());
    std::copy(v.begin(), v.end(), b.begin() + at);
}

// The first argument is taken by value, so the caller's buffer is unchanged and the same table
// entry can go into several expected messages.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A step of 7 makes neighbouring bytes differ and repeats only after 256 bytes, since 7 and 256
// share no factor. Seed 3 gives 3, 10, 17, so a lost, doubled or shifted byte breaks the
// comparison. Different seeds keep the data of different requests apart.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

std::string hex(const Bytes& b) {
    std::string s;
    char x[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(x, sizeof x, "%02x", b[i]);
        s += x;
        // A space after every fourth byte sets off the 32-bit words of a USB/IP header in a
        // failure message. Both sides of a comparison go through this function, so the spaces do
        // not affect the result.
        if (i % 4 == 3)
            s += ' ';
    }
    return s;
}

// A USB/IP command header (48 bytes, big-endian).
struct Cmd {
    // The defaults describe a submit command for the first attached device, in the IN direction.
    // Each test changes what it needs.
    uint32_t command = 1, seqnum = 1, devid = 4, direction = 1, ep = 0;
    // The word at offset 20 depends on the command: a submit carries its transfer flags there, and
    // an unlink carries the seqnum of the request to cancel.
    uint32_t word20 = 0, length = 0, startFrame = 0, packets = 0, interval = 0;
    Bytes setup = Bytes(8, 0);
    Bytes out;  // OUT data
    Bytes iso;  // packet descriptors

    // The order on the wire is header, OUT data, then packet descriptors. With the lengths in the
    // header, the reader knows where each part ends, so the data vectors must agree with length
    // and packets.
    Bytes bytes() const {
        Bytes b(48, 0);
        be32(b, 0, command);
        be32(b, 4, seqnum);
        be32(b, 8, devid);
        be32(b, 12, direction);
        be32(b, 16, ep);
        be32(b, 20, word20);
        be32(b, 24, length);
        be32(b, 28, startFrame);
        be32(b, 32, packets);
        be32(b, 36, interval);
        // The eight setup bytes fill offsets 40 to 47 and complete the header. A longer setup
        // would push the data that follows out of place.
        put(b, 40, setup);
        return cat(cat(b, out), iso);
    }
};

// The three 16-bit fields go low byte first, as USB defines them, although the header around them
// is big-endian: value 0x1234 becomes 34 12.
Bytes setupPacket(uint8_t rt, uint8_t req, uint16_t value, uint16_t index, uint16_t len) {
    return {rt, req, uint8_t(value), uint8_t(value >> 8), uint8_t(index), uint8_t(index >> 8), uint8_t(len),
            uint8_t(len >> 8)};
}

// The direction is a separate argument and is not read from the setup packet, so the caller must
// keep it in step with the top bit of rt: 0x80 goes with direction 1, 0x40 with direction 0.
Cmd control(uint32_t seqnum, uint32_t devid, const Bytes& setup, uint32_t length, uint32_t direction,
            Bytes out = {}) {
    Cmd c;
    c.seqnum = seqnum;
    c.devid = devid;
    c.direction = direction;
    c.ep = 0;
    c.word20 = direction ? 0x200 : 0;
    c.length = length;
    c.setup = setup;
    c.out = std::move(out);
    return c;
}

// The endpoint is the bare number and the direction travels beside it. The server's form joins
// them, so endpoint 2 with direction 1 is expected there as 130, which is 0x82.
Cmd transfer(uint32_t seqnum, uint32_t devid, uint32_t direction, uint32_t ep, uint32_t length, uint32_t flags,
             Bytes out = {}) {
    Cmd c;
    c.seqnum = seqnum;
    c.devid = devid;
    c.direction = direction;
    c.ep = ep;
    c.word20 = flags;
    c.length = length;
    c.out = std::move(out);
    return c;
}

// Isochronous packets of the given lengths, back to back in the buffer.
Cmd iso(uint32_t seqnum, uint32_t devid, uint32_t direction, uint32_t ep, const std::vector<uint32_t>& lengths,
        uint32_t startFrame = 0) {
    Cmd c;
    c.seqnum = seqnum;
    c.devid = devid;
    c.direction = direction;
    c.ep = ep;
    c.word20 = direction ? 0x202 : 2; // URB_ISO_ASAP
    c.startFrame = startFrame;
    c.packets = static_cast<uint32_t>(lengths.size());
    uint32_t offset = 0;
    // Each packet starts where the one before it ended, and the sum becomes the transfer length.
    // Lengths 16 and 7 give offsets 0 and 16 and a length of 23.
    for (size_t i = 0; i < lengths.size(); ++i) {
        Bytes d(16, 0);
        be32(d, 0, offset);
        be32(d, 4, lengths[i]);
        c.iso = cat(c.iso, d);
        offset += lengths[i];
    }
    c.length = offset;
    // The OUT data depend only on the total length and this fixed seed, so a test can build the
    // same bytes again for its expected message.
    if (direction == 0)
        c.out = pattern(offset, 0x11);
    return c;
}

// A server message: 33-byte header (little-endian) and payload.
Bytes message(uint8_t type, uint32_t param, uint32_t requestId, uint32_t address, const Bytes& payload) {
    // The size at offset 29 counts the payload without the 33 header bytes. A payload field at
    // offset n is therefore found at 33 + n in the whole message, which is where the checks on
    // single bytes get their positions.
    Bytes b(33, 0);
    b[0] = type;
    le32(b, 1, param);
    le32(b, 17, requestId);
    le32(b, 21, 0);
    le32(b, 25, address);
    le32(b, 29, static_cast<uint32_t>(payload.size()));
    return cat(b, payload);
}

// The bytes are copied into a message that the tests hand on to the driver and do not release
// themselves.
MessageHeader* toMessage(const Bytes& b) { return MessageHeader::copyOf(b.data(), b.size()); }

// A RET_SUBMIT header as the kernel reads it.
Bytes retSubmit(uint32_t seqnum, uint32_t devid, uint32_t direction, uint32_t ep, int32_t status, uint32_t actual,
                uint32_t startFrame = 0, uint32_t packets = 0, uint32_t errorCount = 0) {
    // Offsets 40 to 47 stay zero. A negative status is stored in two's complement, so -32 reads as
    // ff ff ff e0. IN data or packet descriptors are appended by the caller.
    Bytes b(48, 0);
    be32(b, 0, 3);
    be32(b, 4, seqnum);
    be32(b, 8, devid);
    be32(b, 12, direction);
    be32(b, 16, ep);
    be32(b, 20, static_cast<uint32_t>(status));
    be32(b, 24, actual);
    be32(b, 28, startFrame);
    be32(b, 32, packets);
    be32(b, 36, errorCount);
    return b;
}

// ---------------------------------------------------------------------------
// The device: configuration 1 with interrupt IN 0x81, bulk OUT 0x02, bulk
// IN 0x82, isochronous IN 0x83 and OUT 0x03; configuration 2 where 0x81 is a
// bulk endpoint.

Bytes descriptors() {
    // The last byte announces two configurations, and both follow directly behind these 18 bytes.
    // The whole block is 18 + 53 + 25 = 96 bytes long.
    Bytes d = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x09, 0x12, 0x61, 0x48, 0, 1, 1, 2, 3, 2};
    // The total length in bytes 2 and 3 must cover everything up to the next configuration: 9 + 9
    // + 5 * 7 = 53. Adding an endpoint means changing this length and the endpoint count in the
    // interface descriptor too.
    const Bytes config1 = {9, 2, 53, 0, 1, 1, 0, 0x80, 50,   // configuration 1, 53 bytes
                           9, 4, 0, 0, 5, 0xff, 0, 0, 0,     // interface
                           7, 5, 0x81, 3, 8, 0, 10,          // interrupt IN 1
                           7, 5, 0x02, 2, 0, 2, 0,           // bulk OUT 2
                           7, 5, 0x82, 2, 0, 2, 0,           // bulk IN 2
                           7, 5, 0x83, 1, 0, 4, 1,           // isochronous IN 3
                           7, 5, 0x03, 1, 0, 4, 1};          // isochronous OUT 3
    // Endpoint 0x81 appears again with another type, so the type in a forwarded request reveals
    // which configuration the driver goes by.
    const Bytes config2 = {9, 2, 25, 0, 1, 2, 0, 0x80, 50,   // configuration 2, 25 bytes
                           9, 4, 0, 0, 1, 0xff, 0, 0, 0,     // interface
                           7, 5, 0x81, 2, 0, 2, 0};          // bulk IN 1
    return cat(cat(d, config1), config2);
}

MessageHeader* bindAck(uint32_t address) {
    const Bytes desc = descriptors();
    const size_t total = LinuxClientDriver::BIND_ACK_NAME_OFFSET + 5;
    // The size passed here is the payload alone, so the 33 header bytes are taken off. The 5 in
    // the total is the four letters of the name and their terminating zero.
    MessageHeader* m = MessageHeader::allocate(MSG_DEVICE_BIND_ACK, static_cast<uint32_t>(total - 33));
    m->address = address;
    m->bytes()[33] = 1;
    m->bytes()[LinuxClientDriver::BIND_ACK_SPEED_OFFSET] = 2; // high speed
    std::memcpy(m->bytes() + LinuxClientDriver::BIND_ACK_DESCRIPTORS_OFFSET, desc.data(), desc.size());
    std::memcpy(m->bytes() + LinuxClientDriver::BIND_ACK_NAME_OFFSET, "Test", 5);
    return m;
}

MessageHeader* unbindAck(uint32_t address) {
    MessageHeader* m = MessageHeader::allocate(MSG_DEVICE_UNBIND_ACK, 4);
    m->address = address;
    return m;
}

// The driver works on its own threads, so the tests poll for an effect and do not assume it. The
// condition is tested before the clock, so one that already holds costs no sleep. It may run many
// times and must tolerate that.
bool waitUntil(const std::function<bool()>& condition, int ms = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Each test plays both neighbours of the driver. As the kernel it writes and reads the stream of a
// local device id; as the server it takes messages from the sink and puts replies on the driver's
// send queue. What enters on one side is checked where it leaves on the other.
class UsbipTranslationTest : public ::testing::Test {
protected:
    // Device A: server address 0x101 on connection 1 (local id 4);
    // device B: the same server address on connection 2 (local id 5).
    static constexpr uint32_t kAddress = 0x101;
    // The ids follow the order of attachment, starting at 4, so the tests must attach in this
    // order. An id is not used again after its device has gone: the next device then gets 5.
    static constexpr uint32_t kDevA = 4, kDevB = 5;

    // The connections are registered and the driver started before the first attach. Every test
    // then begins with device A ready and no request pending.
    void SetUp() override {
        sink.addConnection(1);
        sink.addConnection(2);
        driver = std::make_unique<StreamKernelDriver>(&app, &sink);
        ASSERT_TRUE(driver->start(&app));
        attach(kAddress, 1, kDevA);
    }

    void attach(uint32_t address, uint16_t connectionId, uint32_t devid) {
        driver->driverTxPut(bindAck(address), connectionId);
        // The acknowledgement is handled on another thread. The kernel's end appears once
        // attachToVhci has stored it, and before that there is no descriptor to write to.
        ASSERT_TRUE(waitUntil([&] { return driver->kernelEnd(devid) >= 0; })) << "device " << devid;
    }

    void kernelWrite(uint32_t devid, const Bytes& b) {
        // MSG_NOSIGNAL turns a closed stream into a failed expectation; without it, SIGPIPE would
        // end the whole test program.
        ASSERT_EQ(::send(driver->kernelEnd(devid), b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
    }

    // Reads exactly n bytes from the kernel's end (empty on time-out).
    Bytes kernelRead(uint32_t devid, size_t n, int timeoutMs = 20000) {
        Bytes b(n);
        size_t got = 0;
        const int fd = driver->kernelEnd(devid);
        // A stream socket may deliver a reply in pieces, so the loop goes on until n bytes are
        // there. The time-out applies to each wait and not to the whole read. An end of stream
        // also gives an empty result, which then fails the caller's comparison.
        while (got < n) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                return Bytes();
            const ssize_t r = ::recv(fd, b.data() + got, n - got, 0);
            if (r <= 0)
                return Bytes();
            got += static_cast<size_t>(r);
        }
        return b;
    }

    // Whether anything is waiting to be read on the kernel's end.
    bool kernelHasData(uint32_t devid) {
        // With a time-out of 0 this shows just the present moment, and a closed stream counts as
        // readable too. To prove that something was not answered, the tests first read a later
        // reply and ask afterwards.
        pollfd p{driver->kernelEnd(devid), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    // The next server message the driver sent.
    FakeServerSink::Sent nextSent() {
        // Connection 0 with no bytes is the result when nothing arrives in time.
        FakeServerSink::Sent out{0, {}};
        waitUntil([&] {
            std::lock_guard<std::mutex> lock(sentMutex);
            // One call may take several messages from the sink. They are kept in order in the
            // queue, and the ones not returned now are there for the next call.
            for (auto& s : sink.takeSent())
                queue.push_back(std::move(s));
            return !queue.empty();
        });
        std::lock_guard<std::mutex> lock(sentMutex);
        if (!queue.empty()) {
            out = queue.front();
            queue.erase(queue.begin());
        }
        return out;
    }

    // Submits the command and returns what went to the server.
    FakeServerSink::Sent submit(const Cmd& c) {
        // Waiting for the server message ensures that a reply put afterwards comes after the
        // driver has forwarded the request. Commands that should send nothing to the server use
        // kernelWrite directly, since waiting here would last until the time-out.
        kernelWrite(c.devid, c.bytes());
        return nextSent();
    }

    void reply(const Bytes& b, uint16_t connectionId) { driver->driverTxPut(toMessage(b), connectionId); }

    MemoryApplication app;
    FakeServerSink sink;
    // Declared after the application and the sink, so it is destroyed before them. Its destructor
    // stops the driver while the objects it points to still exist.
    std::unique_ptr<StreamKernelDriver> driver;
    std::mutex sentMutex;
    std::vector<FakeServerSink::Sent> queue;
};

// ---------------------------------------------------------------------------
// UP: the kernel's requests

TEST_F(UsbipTranslationTest, SubmittedRequestsBecomeServerRequestsByteForByte) {
    const Bytes getDescriptor = setupPacket(0x80, 6, 0x0100, 0, 64);
    const Bytes vendorOut = setupPacket(0x40, 0x33, 0x1234, 0x0002, 8);
    const Bytes eightBytes = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes clearHalt81 = setupPacket(0x02, 1, 0, 0x81, 0);
    const Bytes clearFeature1 = setupPacket(0x02, 1, 1, 0x81, 0);

    // The fixed part is 16 bytes: two words, then the setup packet at offset 8. Without data the
    // message has 33 + 16 = 49 bytes, and with eight OUT bytes 57. The request id is the kernel's
    // seqnum.
    auto ctrl = [&](uint32_t seq, const Bytes& setup, uint32_t flags, const Bytes& out) {
        Bytes p;
        le32(p, 0, 0);
        le32(p, 4, flags);
        put(p, 8, setup);
        return message(MSG_CTRL_TRANSFER, 3000, seq, kAddress, cat(p, out));
    };
    // The fields are packed: the flags take one byte at offset 4, so type and length sit at 5 and
    // 9 and data begin at 13. An IN request thus has 33 + 13 = 46 bytes. The kernel's flags arrive
    // as (flags & 3) * 2: 0x201 gives 2, 0x2 gives 4 and 0x3 gives 6.
    auto bulk = [&](uint32_t seq, uint32_t ep, uint8_t flags, uint32_t type, uint32_t length, const Bytes& out) {
        Bytes p;
        le32(p, 0, ep);
        p.push_back(flags);
        le32(p, 5, type);
        le32(p, 9, length);
        return message(MSG_BULK_INT_TRANSFER, 3000, seq, kAddress, cat(p, out));
    };
    // This one control request has its own message type. The endpoint address comes from the
    // setup's index field, the setup packet itself is not sent, and the seqnum is still the
    // request id.
    Bytes clearHaltMsg;
    le32(clearHaltMsg, 0, 0x81);
    clearHaltMsg = message(MSG_CLEAR_HALT, 0, 12, kAddress, clearHaltMsg);

    Cmd isoIn = iso(40, kDevA, 1, 3, {192, 192, 192, 192, 192, 192, 192, 192}, 0x55);
    Bytes isoInMsg;
    le32(isoInMsg, 0, 0x83);
    isoInMsg.push_back(4); // transfer flags 0x202: (0x202 & 3) * 2
    le32(isoInMsg, 5, 8 * 192);
    le32(isoInMsg, 9, 0x55);
    le32(isoInMsg, 13, 8);
    // Each packet takes 12 bytes, its length and two zero words, starting at offset 17. The
    // kernel's offsets are not passed on. Eight packets make 33 + 17 + 96 = 146 bytes.
    for (int i = 0; i < 8; ++i)
        le32(isoInMsg, 17 + 12 * i, 192), le32(isoInMsg, 21 + 12 * i, 0), le32(isoInMsg, 25 + 12 * i, 0);
    isoInMsg = message(MSG_ISO_TRANSFER_V2, 0, 40, kAddress, isoInMsg);

    Cmd isoOut = iso(41, kDevA, 0, 3, {16, 7});
    Bytes isoOutMsg;
    le32(isoOutMsg, 0, 0x03);
    isoOutMsg.push_back(4);
    le32(isoOutMsg, 5, 23);
    le32(isoOutMsg, 9, 0);
    le32(isoOutMsg, 13, 2);
    le32(isoOutMsg, 17, 16), le32(isoOutMsg, 21, 0), le32(isoOutMsg, 25, 0);
    le32(isoOutMsg, 29, 7), le32(isoOutMsg, 33, 0), le32(isoOutMsg, 37, 0);
    isoOutMsg = message(MSG_ISO_TRANSFER_V2, 0, 41, kAddress, cat(isoOutMsg, pattern(23, 0x11)));

    // The sizes are written as plain numbers and not taken from the expected bytes, so a mistake
    // in the helpers that build those bytes does not go unnoticed.
    struct Case {
        const char* name;
        Cmd command;
        Bytes expected;
        size_t expectedSize;
    } cases[] = {
        {"control IN, wLength 64", control(10, kDevA, getDescriptor, 64, 1), ctrl(10, getDescriptor, 0, {}), 49},
        {"control OUT with 8 bytes", control(11, kDevA, vendorOut, 8, 0, eightBytes),
         ctrl(11, vendorOut, 0, eightBytes), 57},
        {"CLEAR_FEATURE(ENDPOINT_HALT) of 0x81", control(12, kDevA, clearHalt81, 0, 0), clearHaltMsg, 37},
        {"CLEAR_FEATURE with wValue 1 is a plain control request", control(13, kDevA, clearFeature1, 0, 0),
         ctrl(13, clearFeature1, 0, {}), 49},
        {"bulk IN 512 on endpoint 2, flags 0x201", transfer(20, kDevA, 1, 2, 512, 0x201),
         bulk(20, 130, 2, 3, 512, {}), 46},
        {"bulk OUT, flags 0x2", transfer(21, kDevA, 0, 2, 5, 0x2, {9, 8, 7, 6, 5}),
         bulk(21, 2, 4, 3, 5, {9, 8, 7, 6, 5}), 51},
        {"interrupt IN, flags 0x3", transfer(22, kDevA, 1, 1, 8, 0x3), bulk(22, 129, 6, 1, 8, {}), 46},
        // This server is newer than 3.7: it takes the second form of the
        // isochronous request, with the same layout.
        {"isochronous IN with 8 packets", isoIn, isoInMsg, 50 + 96},
        {"isochronous OUT with 2 packets", isoOut, isoOutMsg, 50 + 24 + 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FakeServerSink::Sent sent = submit(c.command);
        EXPECT_EQ(sent.connectionId, 1);
        EXPECT_EQ(sent.bytes.size(), c.expectedSize);
        EXPECT_EQ(hex(sent.bytes), hex(c.expected));
    }
    // No reply was given to any of the nine requests, so all stay pending, the clear-halt and
    // isochronous ones included.
    EXPECT_EQ(driver->getNumPendingUrbs(), std::size(cases));
}

TEST_F(UsbipTranslationTest, SetAddressIsAnsweredLocallyAndUnknownEndpointsGetNothing) {
    const Cmd setAddress = control(30, kDevA, setupPacket(0x00, 5, 6, 0, 0), 0, 0);
    kernelWrite(kDevA, setAddress.bytes());
    // The answer repeats the command's own header, setup bytes included, with just the command and
    // status words replaced. retSubmit would not match here, because it leaves the last eight
    // bytes zero.
    Bytes expected = setAddress.bytes();
    be32(expected, 0, 3);
    be32(expected, 20, 0);
    EXPECT_EQ(hex(kernelRead(kDevA, 48)), hex(expected));

    // Endpoint 5 is not in the device's configuration: the request is
    // dropped. The control request after it is the first thing the server
    // sees.
    kernelWrite(kDevA, transfer(31, kDevA, 1, 5, 64, 0x200).bytes());
    const FakeServerSink::Sent sent = submit(control(32, kDevA, setupPacket(0x80, 0, 0, 0, 2), 2, 1));
    EXPECT_EQ(sent.bytes.at(0), MSG_CTRL_TRANSFER);
    // Offset 17 is the low byte of the request id, so this is the control request 32 and not the
    // dropped 31.
    EXPECT_EQ(sent.bytes.at(17), 32);
    EXPECT_TRUE(sink.takeSent().empty());
    // The request answered locally and the dropped one leave no pending entry; the one counted is
    // 32.
    EXPECT_EQ(driver->getNumPendingUrbs(), 1u);
    EXPECT_FALSE(kernelHasData(kDevA));
}

// ---------------------------------------------------------------------------
// DOWN: the server's replies

TEST_F(UsbipTranslationTest, RepliesBecomeRetSubmitByteForByte) {
    const Bytes in512 = pattern(512, 3);
    const Bytes in600 = pattern(600, 5);
    const Bytes descriptor18 = pattern(18, 9);
    const Bytes getDescriptor = setupPacket(0x80, 6, 0x0100, 0, 64);

    // One word serves as both outcome and count: a negative result becomes the status with an
    // actual length of 0, and a result of 0 or more is the number of bytes.
    auto bulkAck = [&](uint32_t seq, int32_t result, const Bytes& data) {
        Bytes p;
        le32(p, 0, static_cast<uint32_t>(result));
        return message(MSG_BULK_INT_TRANSFER_ACK, 0, seq, kAddress, cat(p, data));
    };
    // The reply begins with the setup packet again, and le32 extends that copy with status and
    // actual length. Data begin at offset 16, so a payload of 10 bytes ends inside the fixed
    // fields.
    auto ctrlAck = [&](uint32_t seq, const Bytes& setup, int32_t status, uint32_t actual, const Bytes& data) {
        Bytes p = setup;
        le32(p, 8, static_cast<uint32_t>(status));
        le32(p, 12, actual);
        return message(MSG_CTRL_TRANSFER_ACK, 0, seq, kAddress, cat(p, data));
    };
    Bytes clearHaltAck;
    le32(clearHaltAck, 0, static_cast<uint32_t>(-32));
    clearHaltAck = message(MSG_CLEAR_HALT_ACK, 0, 57, kAddress, clearHaltAck);

    // For IN, the kernel reads as many data bytes as the header announces, so that count must
    // match what follows or the stream loses step. 600 bytes for a 512-byte buffer give 512 bytes
    // and -75 (EOVERFLOW). 512 announced with 100 carried give no data and -71 (EPROTO).
    struct Case {
        const char* name;
        Cmd request;
        Bytes reply;
        Bytes expected;
    } cases[] = {
        {"bulk IN, result 512", transfer(50, kDevA, 1, 2, 512, 0x200), bulkAck(50, 512, in512),
         cat(retSubmit(50, kDevA, 1, 2, 0, 512), in512)},
        {"bulk IN, result -32", transfer(51, kDevA, 1, 2, 512, 0x200), bulkAck(51, -32, {}),
         retSubmit(51, kDevA, 1, 2, -32, 0)},
        {"bulk IN, result 0", transfer(52, kDevA, 1, 2, 512, 0x200), bulkAck(52, 0, {}),
         retSubmit(52, kDevA, 1, 2, 0, 0)},
        {"bulk IN, 600 bytes for a 512-byte buffer: cut to the buffer", transfer(53, kDevA, 1, 2, 512, 0x200),
         bulkAck(53, 600, in600), cat(retSubmit(53, kDevA, 1, 2, -75, 512), Bytes(in600.begin(), in600.begin() + 512))},
        {"bulk IN, 512 announced but 100 carried", transfer(54, kDevA, 1, 2, 512, 0x200),
         bulkAck(54, 512, pattern(100, 1)), retSubmit(54, kDevA, 1, 2, -71, 0)},
        {"bulk OUT: never data back", transfer(55, kDevA, 0, 2, 4, 0, {1, 2, 3, 4}), bulkAck(55, 4, {1, 2, 3, 4}),
         retSubmit(55, kDevA, 0, 2, 0, 4)},
        {"control IN, 18 bytes", control(56, kDevA, getDescriptor, 64, 1),
         ctrlAck(56, getDescriptor, 0, 18, descriptor18), cat(retSubmit(56, kDevA, 1, 0, 0, 18), descriptor18)},
        {"control OUT with an actual length: no data", control(58, kDevA, setupPacket(0x40, 1, 0, 0, 3), 3, 0, {7, 7, 7}),
         ctrlAck(58, setupPacket(0x40, 1, 0, 0, 3), 0, 3, {}), retSubmit(58, kDevA, 0, 0, 0, 3)},
        {"control reply shorter than its fixed fields", control(59, kDevA, getDescriptor, 64, 1),
         message(MSG_CTRL_TRANSFER_ACK, 0, 59, kAddress, Bytes(10, 0)), retSubmit(59, kDevA, 1, 0, -71, 0)},
        {"clear-halt reply", control(57, kDevA, setupPacket(0x02, 1, 0, 0x81, 0), 0, 0), clearHaltAck,
         retSubmit(57, kDevA, 0, 0, -32, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        submit(c.request);
        reply(c.reply, 1);
        // The read takes exactly the expected size. Surplus bytes from one case would appear at
        // the start of the next read, or in the check after the loop.
        EXPECT_EQ(hex(kernelRead(kDevA, c.expected.size())), hex(c.expected));
    }
    EXPECT_EQ(driver->getNumPendingUrbs(), 0u);
    EXPECT_FALSE(kernelHasData(kDevA));
}

// The isochronous reply entries: 4 bytes not read, actual length, status.
Bytes isoAck(uint32_t seq, int32_t status, uint32_t errorCount, uint32_t startFrame,
             const std::vector<std::pair<uint32_t, int32_t>>& packets, const Bytes& data) {
    Bytes p;
    le32(p, 0, static_cast<uint32_t>(status));
    le32(p, 4, errorCount);
    le32(p, 8, startFrame);
    for (size_t i = 0; i < packets.size(); ++i) {
        // A value unlike any packet length, so a driver that took its lengths from this word would
        // produce visibly different descriptors.
        le32(p, 12 + 12 * i, 0xdeadbeef);
        le32(p, 16 + 12 * i, packets[i].first);
        le32(p, 20 + 12 * i, static_cast<uint32_t>(packets[i].second));
    }
    return message(MSG_ISO_ACK, 0, seq, 0x101, cat(p, data));
}

// The RET_SUBMIT descriptors: offset and length of the request, actual
// length and status of the reply.
Bytes isoDescriptors(const std::vector<uint32_t>& lengths, const std::vector<std::pair<uint32_t, int32_t>>& got) {
    Bytes d;
    uint32_t offset = 0;
    // Offsets advance by the requested lengths, not the received ones. Three packets of 100 keep
    // offsets 0, 100 and 200 even when they return 100, 0 and 50 bytes. The second list needs an
    // entry for each requested packet.
    for (size_t i = 0; i < lengths.size(); ++i) {
        Bytes e(16, 0);
        be32(e, 0, offset);
        be32(e, 4, lengths[i]);
        be32(e, 8, got[i].first);
        be32(e, 12, static_cast<uint32_t>(got[i].second));
        d = cat(d, e);
        offset += lengths[i];
    }
    return d;
}

TEST_F(UsbipTranslationTest, IsochronousRepliesCarryPackedDataAndTheRequestsDescriptors) {
    // A short packet among full ones: the data arrive packed, the kernel
    // places each packet by the offsets of its own descriptors.
    const std::vector<uint32_t> eight(8, 192);
    std::vector<std::pair<uint32_t, int32_t>> got(8, {192, 0});
    got[3] = {100, 0};
    const Bytes packed = pattern(192 * 7 + 100, 0x21);
    submit(iso(70, kDevA, 1, 3, eight, 0x100));
    reply(isoAck(70, 0, 0, 0x104, got, packed), 1);
    // The actual length is the sum over the packets, 7 * 192 + 100 = 1444, and the descriptors add
    // 8 * 16 = 128 bytes behind the data.
    EXPECT_EQ(hex(kernelRead(kDevA, 48 + packed.size() + 128)),
              hex(cat(cat(retSubmit(70, kDevA, 1, 3, 0, 1444, 0x104, 8, 0), packed), isoDescriptors(eight, got))));

    // Three packets with 100, 0 and 50 bytes.
    const std::vector<uint32_t> three = {100, 100, 100};
    // A single failed packet leaves the status of the whole transfer at 0. Its own status and the
    // error count of 1 carry the failure, and the empty packet takes no room in the data: 100 + 0
    // + 50 = 150.
    const std::vector<std::pair<uint32_t, int32_t>> got3 = {{100, 0}, {0, -18}, {50, 0}};
    const Bytes data150 = pattern(150, 0x33);
    submit(iso(71, kDevA, 1, 3, three));
    reply(isoAck(71, 0, 1, 7, got3, data150), 1);
    EXPECT_EQ(hex(kernelRead(kDevA, 48 + 150 + 48)),
              hex(cat(cat(retSubmit(71, kDevA, 1, 3, 0, 150, 7, 3, 1), data150), isoDescriptors(three, got3))));

    // Status -18 with 8 packets: no data, and packets that add up to the
    // actual length of 0, as the kernel checks.
    std::vector<std::pair<uint32_t, int32_t>> failed(8, {192, -18});
    std::vector<std::pair<uint32_t, int32_t>> failedSeen(8, {0, -18});
    submit(iso(72, kDevA, 1, 3, eight));
    reply(isoAck(72, -18, 8, 0, failed, pattern(192 * 8, 1)), 1);
    EXPECT_EQ(hex(kernelRead(kDevA, 48 + 128)),
              hex(cat(retSubmit(72, kDevA, 1, 3, -18, 0, 0, 8, 8), isoDescriptors(eight, failedSeen))));

    // A packet longer than asked for, or data that the message does not
    // hold: the whole reply is refused as a protocol error.
    const std::vector<std::pair<uint32_t, int32_t>> tooLong = {{101, 0}, {0, 0}, {0, 0}};
    // A refused reply still gets all its descriptors, because the header announces three packets
    // and the kernel reads 16 bytes for each. Every packet shows -71 and no bytes, while the error
    // count stays 0.
    const std::vector<std::pair<uint32_t, int32_t>> refused(3, {0, -71});
    submit(iso(73, kDevA, 1, 3, three));
    reply(isoAck(73, 0, 0, 0, tooLong, pattern(101, 0)), 1);
    EXPECT_EQ(hex(kernelRead(kDevA, 48 + 48)),
              hex(cat(retSubmit(73, kDevA, 1, 3, -71, 0, 0, 3, 0), isoDescriptors(three, refused))));
    submit(iso(74, kDevA, 1, 3, three));
    // One byte less than the 100 + 0 + 50 that the packets announce is enough for a refusal.
    reply(isoAck(74, 0, 0, 0, got3, pattern(149, 0)), 1);
    EXPECT_EQ(hex(kernelRead(kDevA, 48 + 48)),
              hex(cat(retSubmit(74, kDevA, 1, 3, -71, 0, 0, 3, 0), isoDescriptors(three, refused))));

    // An OUT request: the actual lengths without data.
    const std::vector<uint32_t> two = {16, 7};
    const std::vector<std::pair<uint32_t, int32_t>> sent2 = {{16, 0}, {7, 0}};
    submit(iso(75, kDevA, 0, 3, two));
    reply(isoAck(75, 0, 0, 9, sent2, {}), 1);
    // The header reports 16 + 7 = 23 bytes as sent, yet the descriptors follow it directly. Data
    // bytes in an OUT reply would be taken for descriptors.
    EXPECT_EQ(hex(kernelRead(kDevA, 48 + 32)),
              hex(cat(retSubmit(75, kDevA, 0, 3, 0, 23, 9, 2, 0), isoDescriptors(two, sent2))));
    EXPECT_FALSE(kernelHasData(kDevA));
}

TEST_F(UsbipTranslationTest, ShortIsochronousPacketFromTheServersCompactReplyToRetSubmit) {
    // Eight packets of 192 bytes asked for, the fourth one short (100 bytes):
    // the server's compact reply, rewritten by the protocol layer as it
    // passes, reaches the kernel with the data back to back and each
    // packet's actual length beside the kernel's own offsets.
    const std::vector<uint32_t> eight(8, 192);
    std::vector<std::pair<uint32_t, int32_t>> got(8, {192, 0});
    got[3] = {100, 0};
    const Bytes packed = pattern(192 * 7 + 100, 0x5a);
    submit(iso(80, kDevA, 1, 3, eight, 0x200));

    Bytes p;
    // The first word of this form is the number of data bytes, 1444, where the form built by
    // isoAck has the status.
    le32(p, 0, static_cast<uint32_t>(packed.size())); // D
    le32(p, 4, 0);                                     // error count
    le32(p, 8, 0x208);                                 // start frame
    for (size_t i = 0; i < got.size(); ++i) {
        le32(p, 12 + 12 * i, 192);
        le32(p, 16 + 12 * i, got[i].first);
        le32(p, 20 + 12 * i, static_cast<uint32_t>(got[i].second));
    }
    MessageHeader* reply = toMessage(message(MSG_ISO_ACK_V2, 0, 80, kAddress, cat(p, packed)));
    // The rewrite must come before the message is queued, since the driver is meant to receive the
    // rewritten form. It may replace or alter the message behind this pointer, and the result is
    // what goes on.
    ASSERT_TRUE(ProtocolHandler::rewriteIsoAckV2(reply));
    driver->driverTxPut(reply, 1);
    EXPECT_EQ(hex(kernelRead(kDevA, 48 + packed.size() + 128)),
              hex(cat(cat(retSubmit(80, kDevA, 1, 3, 0, 1444, 0x208, 8, 0), packed), isoDescriptors(eight, got))));
    EXPECT_EQ(driver->getNumPendingUrbs(), 0u);
}

TEST_F(UsbipTranslationTest, SameSeqnumOnTwoDevicesReachesEachItsOwnRequest) {
    attach(kAddress, 2, kDevB); // the same server address on another connection
    const FakeServerSink::Sent a = submit(transfer(7, kDevA, 1, 2, 16, 0x200));
    const FakeServerSink::Sent b = submit(transfer(7, kDevB, 1, 1, 8, 0x200));
    EXPECT_EQ(a.connectionId, 1);
    EXPECT_EQ(b.connectionId, 2);
    EXPECT_EQ(driver->getNumPendingUrbs(), 2u);

    // B's reply first, then A's: each device reads its own answer.
    Bytes ackB, ackA;
    le32(ackB, 0, 8);
    le32(ackA, 0, 16);
    // Both replies have the same type, request id and address, so the connection is what tells
    // them apart. The differing lengths and patterns would expose a swap.
    reply(message(MSG_BULK_INT_TRANSFER_ACK, 0, 7, kAddress, cat(ackB, pattern(8, 0xb0))), 2);
    reply(message(MSG_BULK_INT_TRANSFER_ACK, 0, 7, kAddress, cat(ackA, pattern(16, 0xa0))), 1);
    EXPECT_EQ(hex(kernelRead(kDevB, 56)), hex(cat(retSubmit(7, kDevB, 1, 1, 0, 8), pattern(8, 0xb0))));
    EXPECT_EQ(hex(kernelRead(kDevA, 64)), hex(cat(retSubmit(7, kDevA, 1, 2, 0, 16), pattern(16, 0xa0))));

    // A second reply with the same request id finds nothing; the reply after
    // it shows the send thread went past it.
    reply(message(MSG_BULK_INT_TRANSFER_ACK, 0, 7, kAddress, cat(ackA, pattern(16, 0xa0))), 1);
    submit(transfer(8, kDevA, 1, 2, 16, 0x200));
    Bytes zero;
    le32(zero, 0, 0);
    reply(message(MSG_BULK_INT_TRANSFER_ACK, 0, 8, kAddress, zero), 1);
    // The zero-length answer to request 8 is the next thing on the stream, so the repeated reply
    // for 7 wrote nothing before it.
    EXPECT_EQ(hex(kernelRead(kDevA, 48)), hex(retSubmit(8, kDevA, 1, 2, 0, 0)));
    EXPECT_FALSE(kernelHasData(kDevA));
    EXPECT_FALSE(kernelHasData(kDevB));
}

TEST_F(UsbipTranslationTest, UnlinkOfAPendingRequestAnswersAtOnceAndItsLateReplyIsDropped) {
    submit(transfer(90, kDevA, 1, 1, 8, 0x200));
    Cmd unlink;
    unlink.command = 2;
    unlink.seqnum = 91;
    unlink.devid = kDevA;
    unlink.direction = 0;
    unlink.ep = 0;
    // The unlink has a seqnum of its own, 91, and names its target, 90, here. Its direction and
    // endpoint are zero, so the driver has to find both from the pending request.
    unlink.word20 = 90;
    kernelWrite(kDevA, unlink.bytes());

    Bytes unlinkMsg;
    le32(unlinkMsg, 0, 0x81);
    const FakeServerSink::Sent sent = nextSent();
    // The server is told the endpoint address, 0x81, and the request id is 0: the message names
    // neither 90 nor 91.
    EXPECT_EQ(hex(sent.bytes), hex(message(MSG_UNLINK, 0, 0, kAddress, unlinkMsg)));
    Bytes retUnlink(48, 0);
    be32(retUnlink, 0, 4);
    be32(retUnlink, 4, 91);
    be32(retUnlink, 8, kDevA);
    // Direction and endpoint come from the cancelled transfer and not from the unlink command,
    // which had zeros there. The status -104 is ECONNRESET, which tells the kernel that the
    // request was cancelled while pending.
    be32(retUnlink, 12, 1);
    be32(retUnlink, 16, 1);
    be32(retUnlink, 20, static_cast<uint32_t>(-104));
    EXPECT_EQ(hex(kernelRead(kDevA, 48)), hex(retUnlink));

    // The server's late reply and its unlink answer go nowhere; a second
    // unlink of the same request gets no answer and sends nothing.
    Bytes late;
    le32(late, 0, 8);
    reply(message(MSG_BULK_INT_TRANSFER_ACK, 0, 90, kAddress, cat(late, pattern(8, 0))), 1);
    Bytes unlinkAck;
    le32(unlinkAck, 0, 0);
    reply(message(MSG_UNLINK_ACK, 0, 0, kAddress, unlinkAck), 1);
    unlink.seqnum = 92;
    kernelWrite(kDevA, unlink.bytes());
    // This request serves as a marker in both directions. If its message is the next one the
    // server sees, the second unlink sent nothing; if its reply is the next one the kernel reads,
    // the late replies and the second unlink wrote nothing.
    const Cmd after = control(93, kDevA, setupPacket(0x80, 0, 0, 0, 2), 2, 1);
    EXPECT_EQ(submit(after).bytes.at(0), MSG_CTRL_TRANSFER);
    Bytes ack = setupPacket(0x80, 0, 0, 0, 2);
    le32(ack, 8, 0);
    le32(ack, 12, 2);
    reply(message(MSG_CTRL_TRANSFER_ACK, 0, 93, kAddress, cat(ack, {1, 0})), 1);
    EXPECT_EQ(hex(kernelRead(kDevA, 50)), hex(cat(retSubmit(93, kDevA, 1, 0, 0, 2), {1, 0})));
    EXPECT_FALSE(kernelHasData(kDevA));
    EXPECT_TRUE(sink.takeSent().empty());
}

TEST_F(UsbipTranslationTest, SuccessfulSetConfigurationChangesTheEndpointTypes) {
    auto setConfiguration = [&](uint32_t seq, uint16_t value, int32_t status) {
        const Bytes setup = setupPacket(0x00, 9, value, 0, 0);
        submit(control(seq, kDevA, setup, 0, 0));
        Bytes ack = setup;
        le32(ack, 8, static_cast<uint32_t>(status));
        le32(ack, 12, 0);
        reply(message(MSG_CTRL_TRANSFER_ACK, 0, seq, kAddress, ack), 1);
        // The kernel gets the server's status unchanged. Reading it here also ensures that the
        // reply has been handled as far as its answer before the next transfer is submitted.
        EXPECT_EQ(hex(kernelRead(kDevA, 48)), hex(retSubmit(seq, kDevA, 0, 0, status, 0)));
    };
    // Endpoint 0x81 is interrupt in configuration 1 (type 1 at offset 38).
    EXPECT_EQ(submit(transfer(100, kDevA, 1, 1, 8, 0x200)).bytes.at(38), EP_TYPE_INTERRUPT);
    // A stalled request leaves the device in its old configuration, so the endpoint types must
    // stay as they were.
    setConfiguration(101, 2, -32);
    EXPECT_EQ(submit(transfer(102, kDevA, 1, 1, 8, 0x200)).bytes.at(38), EP_TYPE_INTERRUPT);
    setConfiguration(103, 2, 0);
    EXPECT_EQ(submit(transfer(104, kDevA, 1, 1, 8, 0x200)).bytes.at(38), EP_TYPE_BULK);
}

TEST_F(UsbipTranslationTest, AReplyOfTheWrongKindIsRefusedAndTheKernelGetsNothing) {
    testutil::LogCapture log;
    submit(transfer(110, kDevA, 1, 2, 8, 0x200));
    // The request id matches a pending request, so the lookup succeeds and just the kind is wrong.
    // The request is then retired without an answer, as the count of 0 further down shows.
    reply(isoAck(110, 0, 0, 0, {}, {}), 1); // an isochronous reply for a bulk request
    submit(control(111, kDevA, setupPacket(0x80, 0, 0, 0, 2), 2, 1));
    Bytes ack = setupPacket(0x80, 0, 0, 0, 2);
    le32(ack, 8, 0);
    le32(ack, 12, 2);
    reply(message(MSG_CTRL_TRANSFER_ACK, 0, 111, kAddress, cat(ack, {3, 4})), 1);
    EXPECT_EQ(hex(kernelRead(kDevA, 50)), hex(cat(retSubmit(111, kDevA, 1, 0, 0, 2), {3, 4})));
    EXPECT_EQ(driver->getNumPendingUrbs(), 0u);
    // The message is logged on one of the driver's threads, and wxWidgets holds such messages back
    // until the main thread flushes them. Without this call the capture could still be empty.
    wxLog::FlushActive();
    bool logged = false;
    for (const std::string& t : log.texts(wxLOG_Error))
        logged |= t == "Unexpected msg->type 37 response to usbip request";
    EXPECT_TRUE(logged);
}

TEST_F(UsbipTranslationTest, RequestsOfAClosedStreamAreRetiredAndTheirRepliesReachNoOtherSocket) {
    submit(transfer(120, kDevA, 1, 2, 8, 0x200));
    submit(transfer(121, kDevA, 1, 2, 8, 0x200));
    EXPECT_EQ(driver->getNumPendingUrbs(), 2u);

    // The device goes: its stream ends and its requests with it.
    driver->driverTxPut(unbindAck(kAddress), 1);
    // Both conditions matter: the requests must be retired, and the receive thread must have left
    // the old stream before new sockets are opened.
    ASSERT_TRUE(waitUntil([&] { return driver->getNumPendingUrbs() == 0 && driver->getNumRunningRxThreads() == 0; }));

    // New sockets now take the freed descriptor numbers; a late reply must
    // not reach any of them.
    int pairs[4][2];
    for (auto& p : pairs)
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
    Bytes late;
    le32(late, 0, 8);
    reply(message(MSG_BULK_INT_TRANSFER_ACK, 0, 120, kAddress, cat(late, pattern(8, 0))), 1);
    reply(message(MSG_BULK_INT_TRANSFER_ACK, 0, 121, kAddress, cat(late, pattern(8, 0))), 1);

    // A device attached after it gets its own replies only.
    attach(0x202, 1, 5);
    submit(transfer(122, 5, 1, 2, 8, 0x200));
    Bytes ack;
    le32(ack, 0, 8);
    Bytes m = message(MSG_BULK_INT_TRANSFER_ACK, 0, 122, 0x202, cat(ack, pattern(8, 0x44)));
    reply(m, 1);
    EXPECT_EQ(hex(kernelRead(5, 56)), hex(cat(retSubmit(122, 5, 1, 2, 0, 8), pattern(8, 0x44))));
    for (auto& p : pairs) {
        // Both ends of each pair are polled, because bytes written to one end become readable at
        // the other.
        for (int fd : p) {
            pollfd q{fd, POLLIN, 0};
            EXPECT_EQ(::poll(&q, 1, 0), 0) << "descriptor " << fd;
        }
    }
    for (auto& p : pairs) {
        ::close(p[0]);
        ::close(p[1]);
    }
}

} // namespace
