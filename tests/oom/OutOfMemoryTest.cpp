// A failed allocation on a thread of a server connection: the connection is
// closed with a log line and the process runs on. This test program
// replaces the global operator new so that the next allocation made on any
// thread but the test's own fails; the hub is played by the test thread
// itself over a socket pair, so no other thread of the test allocates.

#include "ConnectionTestKit.h"

#include "HubMessage.h"
#include "HubMessageType.h"
#include "HubWire.h"
#include "SimDevice.h"
#include "harness/LogCapture.h"
#include "server/TCPTransport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {
std::atomic<int> failingAllocations{0};
thread_local bool testThread = false;

void* allocate(std::size_t n) {
    if (!testThread && failingAllocations.load() > 0 && failingAllocations.fetch_sub(1) > 0)
        throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t n) {
    return allocate(n);
}
void* operator new[](std::size_t n) {
    return allocate(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using conntest::ManagerDouble;
using testutil::LogCapture;

// The hub's end of a socket pair whose other end the client takes as a
// connection that a hub opened towards it.
class PairedHub {
public:
    PairedHub() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            clientEnd = fds[0];
            hubEnd = fds[1];
        }
    }
    ~PairedHub() {
        if (hubEnd >= 0)
            ::close(hubEnd);
    }
    bool ok() const { return hubEnd >= 0; }

    // Reads what the client has sent (its login) once something arrived.
    bool drain() {
        pollfd p{hubEnd, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1)
            return false;
        char buffer[4096];
        while (::recv(hubEnd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
        return true;
    }
    bool send(const HubMessage& message) {
        std::vector<uint8_t> out;
        HubWire::appendFrame(out, message.bytes.data(), message.bytes.size(), HubWire::Compression::Plain);
        return ::send(hubEnd, out.data(), out.size(), MSG_NOSIGNAL) == ssize_t(out.size());
    }

    int clientEnd = -1;
    int hubEnd = -1;
};

HubMessage loginReply() {
    HubMessage m(HUB_CLIENT_LOGIN_ACK, 724);
    HubWire::put8(m.bytes, 33, 8);
    HubWire::putText(m.bytes, 34, 128, "Paired Hub");
    HubWire::putText(m.bytes, 162, 37, "PAIRED-1");
    HubWire::put8(m.bytes, 217, 6);
    return m;
}

HubMessage deviceRecord() {
    SimDevice d;
    d.idVendor = 0x1234;
    d.idProduct = 0x5678;
    d.vendor = "Paired";
    d.product = "Device";
    d.address = 7;
    d.state = 1;
    return d.deviceInfo();
}

class OutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        testThread = true;
        // No ping allocates on the send thread while an allocation is made
        // to fail.
        app.configWriteInt("/Transport/PingInterval", 600, false);
        app.configWriteInt("/Transport/PingTimeout", 1200, false);
    }
    void TearDown() override { failingAllocations = 0; }

    testutil::MemoryApplication app;
};

// Where the failed allocation falls, and which threads may report it: the
// login reply is handled on the receive thread; a device record after the
// login is queued there and handled by the protocol handler's thread.
TEST_F(OutOfMemory, FailedAllocationClosesOnlyItsConnection) {
    struct Case {
        const char* what;
        bool loginFirst;
    };
    const Case cases[] = {
        {"login reply on the receive thread", false},
        {"device record after the login", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ManagerDouble manager(&app);
        PairedHub hub;
        ASSERT_TRUE(hub.ok());
        LogCapture log;
        Connection* c = manager.add(new TCPTransport(hub.clientEnd, &app, "127.0.0.9", 17600, false), "paired");
        const uint16_t id = c->getConnectionId();
        ASSERT_TRUE(hub.drain());  // the login
        if (k.loginFirst) {
            ASSERT_TRUE(hub.send(loginReply()));
            ASSERT_TRUE(manager.waitForState(id, Connection::CONNECTION_CONNECTED | Connection::CONNECTION_LOGGED_IN));
            ASSERT_TRUE(hub.drain());  // the device list request
        }
        failingAllocations = 1;
        ASSERT_TRUE(hub.send(k.loginFirst ? deviceRecord() : loginReply()));
        ASSERT_TRUE(manager.waitUntilDeleted(id)) << log.all();
        EXPECT_EQ(failingAllocations.load(), 0);
        EXPECT_TRUE(manager.latest(id).error);
        EXPECT_TRUE(log.contains("Server connection " + std::to_string(id) + " ran out of memory in its"))
            << log.all();
    }
    // The process runs on: another connection logs in as usual.
    ManagerDouble manager(&app);
    PairedHub hub;
    ASSERT_TRUE(hub.ok());
    Connection* c = manager.add(new TCPTransport(hub.clientEnd, &app, "127.0.0.9", 17600, false), "paired");
    ASSERT_TRUE(hub.drain());
    ASSERT_TRUE(hub.send(loginReply()));
    EXPECT_TRUE(manager.waitForState(c->getConnectionId(),
                                     Connection::CONNECTION_CONNECTED | Connection::CONNECTION_LOGGED_IN));
}

} // namespace
