// The reverse listeners on their own: what they announce for a connection
// that a server opens over loopback, their settings, their log lines, and
// their survival of transient accept errors.
#include "FoundServers.h"
#include "LocalPorts.h"
#include "TransportTestKit.h"
#include "harness/EventPump.h"
#include "harness/MemoryApplication.h"

#include "server/ReverseLookupService.h"
#include "server/SSLReverseLookupService.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>

using prototest::LogCapture;
using testutil::FoundServer;
using testutil::FoundServers;

namespace {

using testutil::freePort;
using testutil::portIsFree;

// A TCP connection from the loopback address to the port; -1 on failure.
int connectLoopback(int port, int family = AF_INET) {
    int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage a{};
    // connect gets the size of the address structure really filled in, not that of
    // sockaddr_storage, so each branch sets its own.
    socklen_t n;
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(port));
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        n = sizeof *v4;
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(port));
        v6->sin6_addr = in6addr_loopback;
        n = sizeof *v6;
    }
    // The test of s comes first, so connect never runs on a failed socket, and only a socket that
    // was opened is closed again. On success the caller owns the descriptor and has to close it.
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&a), n) != 0) {
        if (s >= 0)
            ::close(s);
        return -1;
    }
    return s;
}

// Gives the port of this end of the connection in host order. The listener sees that same number
// as the peer's port, which is what the announcement is compared with.
int localPort(int s) {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&a)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
}

// An IPv6 socket can often be created even where ::1 is not configured, so only a bind to that
// address gives the answer. Port 0 leaves the choice of port to the kernel.
bool ipv6LoopbackUsable() {
    int s = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (s >= 0)
        ::close(s);
    return ok;
}

class ReverseLookupServiceTest : public ::testing::Test {
protected:
    // Starts the service on a free port; another program may take the
    // chosen port between the choice and the bind, so a few ports are tried.
    bool startOnFreePort(ReverseLookupService& service, const char* portKey) {
        // Each attempt picks a new port and writes it to the configuration before the start. It
        // waits up to 3 seconds, so five failures take about 15 seconds before the result is
        // false.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const int port = freePort();
            app.configWriteInt(portKey, port, true);
            service.start();
            if (testutil::pumpUntil([&] { return service.getListeningPort() == port; }, 3000))
                return true;
            // A start on a service that failed to set up does nothing until it has been stopped,
            // so the next attempt needs this call.
            service.stop();
        }
        return false;
    }

    // A member of the fixture, so it outlives the services that the test bodies create with a
    // pointer to it.
    testutil::MemoryApplication app;
};

} // namespace

TEST_F(ReverseLookupServiceTest, AnnouncesAnAcceptedConnectionUnderThePeerAddress) {
    // The log capture and the collector of found servers are created before the service, so they
    // miss nothing it reports, and they are destroyed after it.
    LogCapture log;
    FoundServers found;
    ReverseLookupService service(&app);
    EXPECT_EQ("Reverse", service.getName());
    EXPECT_EQ("Reverse Lookup", service.getDescription());
    ASSERT_TRUE(startOnFreePort(service, "/General/ReverseLookupPort"));
    const int port = service.getListeningPort();

    const int peer = connectLoopback(port);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(found.waitFor(1));
    const auto servers = found.take();
    ASSERT_EQ(1u, servers.size());
    EXPECT_EQ("127.0.0.1", servers[0].host);
    EXPECT_EQ("127.0.0.1", servers[0].name);
    // The announced port is the one the peer connected from, not the port the service listens on.
    EXPECT_EQ(localPort(peer), servers[0].port);
    EXPECT_FALSE(servers[0].secure);
    EXPECT_FALSE(servers[0].closed);  // the transport has the accepted socket
    EXPECT_EQ(&service, servers[0].source);
    ::close(peer);

    // Stopping ends the listener, logs its line and frees the port.
    const auto before = std::chrono::steady_clock::now();
    service.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));  // bounds a hang only
    // 0 stands for "not listening"; the other tests use it the same way, both before a start and
    // after a failure.
    EXPECT_EQ(0, service.getListeningPort());
    EXPECT_TRUE(portIsFree(port));
    EXPECT_TRUE(log.has(wxLOG_Info, "ReverseLookupService stopped")) << log.all();
    // Only the beginning of the line is compared, because it can go on after the port number, as
    // with the dual-stack note checked in the last test.
    EXPECT_TRUE(log.hasPrefix(wxLOG_Info, "ReverseLookupService listening on port " + std::to_string(port)))
        << log.all();

    // A start after the stop listens again.
    ASSERT_TRUE(startOnFreePort(service, "/General/ReverseLookupPort"));
}

TEST_F(ReverseLookupServiceTest, EnableKeysStartOnlyTheirOwnListener) {
    const int plainPort = freePort();
    // With equal ports the check on the SSL listener could not show that it took its own key, so
    // the choice is repeated until they differ.
    int sslPort = freePort();
    while (sslPort == plainPort)
        sslPort = freePort();
    app.configWriteInt("/General/ReverseLookupPort", plainPort, true);
    app.configWriteInt("/General/SSLReverseLookupPort", sslPort, true);
    {
        // Both off by default: nothing listens.
        ReverseLookupService plain(&app);
        SSLReverseLookupService ssl(&app);
        // That nothing happens can only be shown by waiting a while. No start is called in this
        // test: whether a service listens depends on its enable key alone.
        testutil::pumpFor(300);
        EXPECT_EQ(0, plain.getListeningPort());
        EXPECT_EQ(0, ssl.getListeningPort());
    }
    // Set after the first pair of services has gone with its scope and before the second pair is
    // built, so only the second pair meets the enabled key.
    app.configWriteBool("/General/SSLReverseLookup", true);
    ReverseLookupService plain(&app);
    SSLReverseLookupService ssl(&app);
    EXPECT_EQ("SSLReverse", ssl.getName());
    EXPECT_EQ("SSL Reverse Lookup", ssl.getDescription());
    ASSERT_TRUE(testutil::pumpUntil([&] { return ssl.getListeningPort() != 0; }, 5000));
    EXPECT_EQ(sslPort, ssl.getListeningPort());
    // Checked after the SSL listener has come up, so the plain one had the same time to start by
    // mistake.
    EXPECT_EQ(0, plain.getListeningPort());
}

TEST_F(ReverseLookupServiceTest, NoListenerForPortZeroOrAPortInUse) {
    struct Case {
        const char* what;
        bool occupy;
    };
    for (const Case& c : {Case{"port 0", false}, Case{"port in use", true}}) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        int other = -1;
        int port = 0;
        if (c.occupy) {
            // Another program's listener on the wildcard address.
            other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // The zeroed structure means the wildcard address and port 0. The kernel picks the
            // port at bind, and getsockname below reads which one it was.
            sockaddr_in a{};
            a.sin_family = AF_INET;
            socklen_t n = sizeof a;
            ASSERT_EQ(0, ::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a));
            ASSERT_EQ(0, ::listen(other, 4));
            getsockname(other, reinterpret_cast<sockaddr*>(&a), &n);
            port = ntohs(a.sin_port);
        }
        app.configWriteInt("/General/ReverseLookupPort", port, true);
        ReverseLookupService service(&app);
        service.start();
        // The test waits for the log line because the port cannot tell when the attempt is over:
        // it is 0 before the start and after the failure alike.
        ASSERT_TRUE(testutil::pumpUntil(
            [&] { return log.has(wxLOG_Error, "Failed to initialize the ReverseLookupService due to an error"); },
            5000))
            << log.all();
        EXPECT_EQ(0, service.getListeningPort());
        // A further start does nothing; stop and start set it up again.
        service.start();
        service.stop();
        if (other >= 0) {
            // The other listener still takes connections.
            const int peer = connectLoopback(port);
            // Nobody calls accept on the other socket; the kernel completes the connection from
            // the backlog of that listener, so success shows it is still intact.
            EXPECT_GE(peer, 0);
            if (peer >= 0)
                ::close(peer);
            ::close(other);
        }
    }
}

TEST_F(ReverseLookupServiceTest, SurvivesTransientAcceptErrors) {
    struct Case {
        int error;
        bool survives;
    };
    // The first seven errors concern one connection, a signal or a passing shortage, so the
    // listener has to go on. EBADF and EINVAL concern the listening socket itself, where trying
    // again cannot help, so it has to end.
    const Case cases[] = {
        {EINTR, true},  {ECONNABORTED, true}, {EPROTO, true},   {EMFILE, true},
        {ENFILE, true}, {ENOBUFS, true},      {ENOMEM, true},   {EBADF, false},
        {EINVAL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("errno " + std::to_string(c.error));
        LogCapture log;
        FoundServers found;
        ReverseLookupService service(&app);
        std::atomic<int> failures{0};
        // The first three accepts fail with the error, as the kernel would
        // report it; the connection stays pending meanwhile.
        service.setAcceptFunction([&](int listener, sockaddr* peer, socklen_t* length) {
            // fetch_add returns the value before the addition, so calls 0, 1 and 2 fail and the
            // fourth is the first to reach accept4.
            if (failures.fetch_add(1) < 3) {
                errno = c.error;
                return -1;
            }
            return ::accept4(listener, peer, length, SOCK_CLOEXEC);
        });
        // The replacement accept function is in place before the listener exists, so no accept can
        // bypass it.
        ASSERT_TRUE(startOnFreePort(service, "/General/ReverseLookupPort"));
        const int port = service.getListeningPort();
        const int peer = connectLoopback(port);
        ASSERT_GE(peer, 0);
        if (c.survives) {
            ASSERT_TRUE(found.waitFor(1, 20000));
            EXPECT_EQ(port, service.getListeningPort());
            // A second server is taken too.
            const int second = connectLoopback(port);
            ASSERT_GE(second, 0);
            EXPECT_TRUE(found.waitFor(2, 20000));
            ::close(second);
        } else {
            // For the other errors the port falls back to 0, and the waiting connection must not
            // have been announced.
            ASSERT_TRUE(testutil::pumpUntil([&] { return service.getListeningPort() == 0; }, 5000));
            EXPECT_EQ(0u, found.pending());
        }
        // One accept line per run of the same error, none for a signal.
        size_t lines = 0;
        const std::string line = "Error " + std::to_string(c.error) + " for reverse socket accept";
        for (const auto& r : log.records())
            lines += r.level == wxLOG_Error && r.text == line;
        // Three equal failures in a row must give a single line, so the log is not flooded while
        // an error lasts; three EINTR give none.
        EXPECT_EQ(c.error == EINTR ? 0u : 1u, lines) << log.all();
        ::close(peer);
        // The accept function refers to the local failures, which is destroyed before service, so
        // the listener has to end here first.
        service.stop();
        found.take();
    }
}

TEST_F(ReverseLookupServiceTest, DualStackListenerNamesIPv4PeersByTheirDottedAddress) {
    if (!ipv6LoopbackUsable())
        GTEST_SKIP() << "no IPv6 loopback here";
    LogCapture log;
    FoundServers found;
    // Has to be set before the start, when the listener is set up.
    app.preferIPv6 = true;
    ReverseLookupService service(&app);
    ASSERT_TRUE(startOnFreePort(service, "/General/ReverseLookupPort"));
    const int port = service.getListeningPort();
    EXPECT_TRUE(log.has(wxLOG_Info, "ReverseLookupService listening on port " + std::to_string(port) +
                                        " (IPv6 dual-stack)"))
        << log.all();

    const int v4 = connectLoopback(port, AF_INET);
    ASSERT_GE(v4, 0);
    // Waiting for the first announcement before opening the second connection fixes their order,
    // on which the indexes 0 and 1 below rely.
    ASSERT_TRUE(found.waitFor(1));
    const int v6 = connectLoopback(port, AF_INET6);
    ASSERT_GE(v6, 0);
    ASSERT_TRUE(found.waitFor(2));
    const auto servers = found.take();
    ASSERT_EQ(2u, servers.size());
    EXPECT_EQ("127.0.0.1", servers[0].name);
    EXPECT_EQ("127.0.0.1", servers[0].host);
    EXPECT_EQ("::1", servers[1].name);
    ::close(v4);
    ::close(v6);
}
