// The simulated hub's use bookkeeping, spoken to over loopback sockets with
// hand-made frames: a bind marks the device in use by that session and tells
// every client, another session is refused, stop-using and the end of the
// session free it, a password-protected device binds only with the right
// digest, and refusals on purpose answer with their status.
#include "HubMessageType.h"
#include "HubWire.h"
#include "SimHub.h"
#include "SimUsbService.h"

#include <gtest/gtest.h>
#include <mbedtls/md5.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

namespace {

// Plays several clients against a simulated hub to check who may use a device and what the others
// are told. The fixture lets the service supply the hub's device records and handle its requests,
// and each RawClient then logs in over its own socket. Requests go out as messages with a device
// address, and answers are picked from the stream by type. Reading throws away messages of other
// types, so a test has to ask for answers in the order the hub sends them.
constexpr int32_t kBound = 1;
// Offsets count from the start of the message, so they include the 33 bytes in front of the
// payload.
constexpr size_t kRecordAddress = 165, kRecordState = 169, kRecordUuid = 170, kRecordClient = 259, kRecordHost = 467;

// Gives 32 lower-case digits. Each snprintf writes two digits and a zero that the next one
// overwrites; the last zero lands at index 32, which is why the buffer has 33 bytes.
std::string md5Hex(const std::string& text) {
    unsigned char digest[16];
    mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 32);
}

// One client of the hub: plain frames only (the hub is set to plain).
class RawClient {
public:
    // A constructor can't use the ASSERT macros, so the outcome of connect is kept in connected
    // for the test to check. The user name fills 64 bytes from 33, which puts the host name at 97.
    // Without a login answer the uuid stays all zero.
    RawClient(uint16_t port, const std::string& user) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        HubMessage login(HUB_CLIENT_LOGIN, 200);
        HubWire::putText(login.bytes, 33, 64, user);
        HubWire::putText(login.bytes, 97, 64, user + "-host");
        send(login);
        HubMessage ack;
        if (next(HUB_CLIENT_LOGIN_ACK, &ack))
            std::memcpy(uuid.data(), ack.bytes.data() + 201, 16);
    }
    ~RawClient() { close(); }
    void close() {
        if (fd >= 0)
            ::close(fd);
        // Resetting the descriptor lets a test close early without the destructor closing the same
        // number again.
        fd = -1;
    }

    void send(const HubMessage& m) {
        std::vector<uint8_t> out;
        HubWire::appendFrame(out, m.bytes.data(), m.size(), HubWire::Compression::Plain, 384);
        ASSERT_EQ(::write(fd, out.data(), out.size()), ssize_t(out.size()));
    }
    void request(uint8_t type, uint32_t address, const std::string& payload = std::string()) {
        HubMessage m(type, uint32_t(payload.size()));
        m.setAddress(address);
        HubWire::putBytes(m.bytes, 33, payload.data(), payload.size());
        send(m);
    }

    // The next message of the type (others are skipped); false after 5 s.
    bool next(uint8_t type, HubMessage* out) {
        for (;;) {
            uint8_t frame[8];
            if (!readAll(frame, 8))
                return false;
            std::vector<uint8_t> body(HubWire::get32(frame, 4));
            // The eight frame bytes hold two numbers, and the second is the body length. A first
            // number other than 0 means a body this client doesn't unpack, so it gives up.
            if (HubWire::get32(frame, 0) != 0 || !readAll(body.data(), body.size()))
                return false;
            HubMessage m(std::move(body));
            if (m.type() == type) {
                *out = std::move(m);
                return true;
            }
        }
    }
    // Only the first bind answer is looked at. If none comes or it belongs to another device, the
    // result is 0x7fffffff, which matches no expected status.
    int32_t bindStatus(uint32_t address) {
        HubMessage ack;
        if (!next(HUB_DEVICE_BIND_ACK, &ack) || ack.address() != address)
            return 0x7fffffff;
        return int32_t(ack.u32(33));
    }
    // The next record of the device.
    HubMessage record(uint32_t address) {
        HubMessage m;
        while (next(HUB_DEVICE_INFO, &m))
            if (m.u32(kRecordAddress) == address)
                return m;
        // An empty message stands for "no record came", which callers can tell by its empty bytes.
        return HubMessage();
    }

    std::array<uint8_t, 16> uuid{};
    bool connected = false;

private:
    bool readAll(uint8_t* p, size_t n) {
        while (n > 0) {
            pollfd pfd{fd, POLLIN, 0};
            // The five seconds apply to each wait, so they start again with every piece received.
            // TCP may split a frame anywhere, hence the loop until n is used up.
            if (::poll(&pfd, 1, 5000) != 1)
                return false;
            const ssize_t got = ::read(fd, p, n);
            if (got <= 0)
                return false;
            p += got;
            n -= size_t(got);
        }
        return true;
    }
    int fd = -1;
};

class SimUsbServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: the devices must exist before their records are copied into the
        // options, and the service must be installed before the hub starts taking clients.
        usb.addStandardDevices();
        SimHubOptions options;
        options.compression = HubWire::Compression::Plain;
        options.devices = usb.deviceRecords();
        hub = std::make_unique<SimHub>(options);
        usb.install(*hub);
        ASSERT_TRUE(hub->start());
    }
    // Declared before the hub, so the hub is destroyed first and the service it was connected to
    // is still there.
    SimUsbService usb;
    std::unique_ptr<SimHub> hub;
};

TEST_F(SimUsbServiceTest, UseMarksTheDeviceForItsSessionUntilStopOrDisconnect) {
    const uint32_t dev = SimUsbService::BULK_DEVICE_ADDRESS;
    RawClient a(hub->port(), "alice"), b(hub->port(), "bob");
    ASSERT_TRUE(a.connected && b.connected);
    EXPECT_NE(a.uuid, b.uuid) << "every session has a connection id of its own";

    a.request(HUB_USE_DEVICE, dev);
    // The answer must reach the user ahead of the record, because bindStatus would discard a
    // record it met on the way.
    EXPECT_EQ(a.bindStatus(dev), kBound);
    for (RawClient* c : {&a, &b}) {
        const HubMessage r = c->record(dev);
        ASSERT_FALSE(r.bytes.empty());
        EXPECT_EQ(r.u8(kRecordState), 3);
        EXPECT_EQ(0, std::memcmp(r.bytes.data() + kRecordUuid, a.uuid.data(), 16));
        EXPECT_EQ(r.text(kRecordClient, 64), "alice");
        EXPECT_EQ(r.text(kRecordHost, 64), "alice-host");
    }

    b.request(HUB_USE_DEVICE, dev);
    EXPECT_EQ(b.bindStatus(dev), SimUsbService::BIND_FAILED) << "in use by another session";

    a.request(HUB_STOP_USING_DEVICE, dev);
    // State 1 is free and 3 is in use. This wait also shows that the stop was handled, and the
    // owner read next must be cleared by then.
    EXPECT_EQ(b.record(dev).u8(kRecordState), 1);
    EXPECT_EQ(usb.owner(dev), -1);

    b.request(HUB_USE_DEVICE, dev);
    EXPECT_EQ(b.bindStatus(dev), kBound);
    b.close();
    const HubMessage freed = a.record(dev);
    EXPECT_EQ(freed.u8(kRecordState), 1) << "the end of the session frees its devices";
    EXPECT_EQ(freed.text(kRecordClient, 64), "");
}

TEST_F(SimUsbServiceTest, PasswordsAndRefusals) {
    const uint32_t dev = SimUsbService::INTERRUPT_DEVICE_ADDRESS;
    usb.setPassword(dev, "s3cret");
    RawClient c(hub->port(), "carol");
    c.request(HUB_USE_DEVICE, dev);
    EXPECT_EQ(c.bindStatus(dev), SimUsbService::BIND_NEEDS_PASSWORD);
    // The password message is itself a new attempt: a wrong digest brings the same request for a
    // password, and the right one binds without another use request.
    c.request(HUB_DEVICE_PASSWORD, dev, md5Hex("wrong"));
    EXPECT_EQ(c.bindStatus(dev), SimUsbService::BIND_NEEDS_PASSWORD);
    c.request(HUB_DEVICE_PASSWORD, dev, md5Hex("s3cret"));
    EXPECT_EQ(c.bindStatus(dev), kBound);

    // The new password is set while the device is still bound, so it has to be given back before a
    // use request can meet the changed rule.
    usb.setPassword(dev, "other", true);
    c.request(HUB_STOP_USING_DEVICE, dev);
    c.request(HUB_USE_DEVICE, dev);
    EXPECT_EQ(c.bindStatus(dev), SimUsbService::BIND_NEEDS_PASSWORD_AND_USER);

    const uint32_t bulk = SimUsbService::BULK_DEVICE_ADDRESS;
    usb.refuseUse(bulk, SimUsbService::BIND_FAILED, 2);
    // The refusal is limited to two requests, so the third succeeds. Refused requests are counted
    // as well, which makes the total below 3.
    for (int32_t expected : {SimUsbService::BIND_FAILED, SimUsbService::BIND_FAILED, kBound}) {
        c.request(HUB_USE_DEVICE, bulk);
        EXPECT_EQ(c.bindStatus(bulk), expected);
    }
    EXPECT_EQ(usb.useRequests(bulk), 3);
}

} // namespace
