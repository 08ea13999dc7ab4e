// The plain TCP transport: connecting over IPv4 and IPv6 to a simulated hub,
// the connect error texts, the connect time-out and closing under a blocked
// reader. TLS has tests of its own.

#include "TransportTestKit.h"

#include "SimHub.h"
#include "harness/MemoryApplication.h"
#include "harness/TempTree.h"
#include "server/ConnectionFlags.h"
#include "server/MessageHeader.h"
#include "server/TCPTransport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

using namespace prototest;

namespace {

bool ipv6LoopbackAvailable() {
    int s = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (s < 0)
        return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

class TCPTransportTest : public ::testing::Test {
protected:
    testutil::MemoryApplication app;
    ConnectionFlags flags;
    LogCapture log;
};

TEST_F(TCPTransportTest, ConnectsOverIPv4AndIPv6AndExchangesMessages) {
    SimHubOptions options;
    options.listenAddresses = {"127.0.0.1"};
    bool v6 = ipv6LoopbackAvailable();
    if (v6)
        options.listenAddresses.push_back("::1");
    SimHub hub(options);
    std::string error;
    ASSERT_TRUE(hub.start(&error)) << error;

    struct Case {
        const char* host;
        const char* peer;
    };
    std::vector<Case> cases = {{"127.0.0.1", "127.0.0.1"}};
    if (v6)
        cases.push_back({"::1", "::1"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        TCPTransport t(-1, &app, c.host, hub.port(), false);
        t.setConnection(&flags);
        EXPECT_TRUE(t.isClosed());
        ASSERT_EQ(t.connect(), "") << log.all();
        EXPECT_FALSE(t.isClosed());
        EXPECT_EQ(t.getPeerAddressString(), c.peer);
        EXPECT_EQ(t.getPeerCertificateInfo(), "");

        uint8_t* frameBuffer = nullptr;
        uint32_t capacity = 0;
        ASSERT_TRUE(t.sendMsg(MessageHeader::allocate(MSG_PING, 0), frameBuffer, capacity));
        MessagePtr ack(t.readMsg());
        ASSERT_NE(ack, nullptr) << log.all();
        EXPECT_EQ(ack->type, MSG_PING_ACK);
        EXPECT_EQ(uint32_t(ack->length), 0u);
        std::free(frameBuffer);
        t.close();
        t.freeBuffers();
    }
}

TEST_F(TCPTransportTest, ConnectErrorsAreReturnedAsTheirTexts) {
    // A port that nobody listens on: bound once, then released.
    uint16_t port = 0;
    int l = listenLoopback(port);
    ::close(l);
    TCPTransport refused(-1, &app, "127.0.0.1", port, false);
    EXPECT_EQ(refused.connect(), wxString::Format("Could not connect to 127.0.0.1:%d", port));
    EXPECT_TRUE(refused.isClosed());

    TCPTransport mac(-1, &app, "00:11:22:33:44:55", 17600, false);
    EXPECT_EQ(mac.connect(), "Error 'MAC error' getaddrinfo failed for 00:11:22:33:44:55:17600");
    EXPECT_TRUE(log.has(wxLOG_Message, "Looking up server by MAC not yet supported on this platform"));

    // Not a MAC address (wrong separator positions): resolved normally, and
    // an address literal with a zone keeps its text in the error.
    TCPTransport zoned(-1, &app, "fe80::1%nosuchif0", port, false);
    wxString text = zoned.connect();
    EXPECT_TRUE(text.StartsWith("Error '")) << text;
    EXPECT_TRUE(text.EndsWith(wxString::Format("' getaddrinfo failed for fe80::1%%nosuchif0:%d", port))) << text;
}

TEST_F(TCPTransportTest, ConnectGivesUpOnAPeerThatNeverAnswers) {
    // A listener whose queue is full drops further connection requests, so
    // the connect stays pending until the transport's time-out.
    uint16_t port = 0;
    int l = listenLoopback(port, 0);
    ASSERT_GE(l, 0);
    std::vector<int> fillers;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    for (int i = 0; i < 4; ++i) {
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(c);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    TCPTransport t(-1, &app, "127.0.0.1", port, false);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(t.connect(), wxString::Format("Could not connect to 127.0.0.1:%d", port));
    auto waited = std::chrono::steady_clock::now() - started;
    // It waited for the time-out rather than failing at once.
    EXPECT_GE(waited, std::chrono::seconds(TCPTransport::CONNECT_TIMEOUT_SECONDS) - std::chrono::milliseconds(500));
    for (int c : fillers)
        ::close(c);
    ::close(l);
}

TEST_F(TCPTransportTest, CloseWakesABlockedReader) {
    auto ends = loopbackPair();
    TCPTransport t(ends.first, &app, "127.0.0.1", 1, false);
    flags.connectionId = 12;
    t.setConnection(&flags);
    EXPECT_FALSE(t.isClosed());
    EXPECT_EQ(t.getReceiveFlags(), MSG_WAITALL);
    auto reading = std::async(std::launch::async, [&] { return t.readMsg(); });
    ASSERT_EQ(reading.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    t.close();
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(reading.get(), nullptr);
    EXPECT_TRUE(log.has(wxLOG_Message, "Connection 12 remotely disconnected gracefully (rx)")) << log.all();
    ::close(ends.second);
}

// The receive flags depend on the system's version, which the toolkit finds
// by running "uname"; a lookup refresh makes a transport for every known
// server, so the question is asked once per process, not per transport.
TEST_F(TCPTransportTest, TransportsAskForTheSystemVersionOncePerProcess) {
    testutil::TempTree tree;
    tree.write("bin/uname", "#!/bin/sh\necho run >>'" + tree.path("runs") + "'\necho 6.1.0\n");
    ASSERT_EQ(::chmod(tree.path("bin/uname").c_str(), 0755), 0);
    const char* oldPath = std::getenv("PATH");
    const std::string saved = oldPath ? oldPath : "";
    ::setenv("PATH", (tree.path("bin") + ":" + saved).c_str(), 1);
    auto make = [this] {
        TCPTransport t(-1, &app, "127.0.0.1", 1, false);
        EXPECT_EQ(t.getReceiveFlags(), MSG_WAITALL);
    };
    // The first transport of the process asks (unless an earlier test of
    // this process made one); the later ones ask nothing.
    make();
    const std::string afterFirst = tree.read("runs");
    for (int i = 0; i < 4; ++i)
        make();
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(tree.read("runs"), afterFirst);
}

TEST_F(TCPTransportTest, DroppedTransportClosesItsDescriptor) {
    auto ends = loopbackPair();
    {
        TCPTransport t(ends.first, &app, "127.0.0.1", 1, false);
    }
    EXPECT_EQ(fcntl(ends.first, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    // The peer sees the stream end.
    EXPECT_TRUE(readExact(ends.second, 1).empty());
    ::close(ends.second);
}

} // namespace
