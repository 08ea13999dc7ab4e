// The device stream over a real socket pair: a reply written as several
// parts arrives whole and in order even when the socket takes it in many
// pieces (signals cut the writes short), and a closed peer ends the write
// with its error; reads give the same bytes whether the kernel's commands
// arrive together (read ahead) or cut anywhere.
#include "usbip/UsbipChannel.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sys/socket.h>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void ignoreSignal(int) {}

std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 7 + (i >> 8));
    return b;
}

TEST(UsbipChannelTest, PartsWrittenAsOneArriveWholeWhenTheSocketTakesThemInPieces) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const int small = 4096;
    ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    UsbipChannel channel(ends[0]);

    const std::vector<uint8_t> header = bytes(48, 1), empty, data = bytes(300001, 2), tail = bytes(4099, 3);
    std::vector<uint8_t> expected = header;
    expected.insert(expected.end(), data.begin(), data.end());
    expected.insert(expected.end(), tail.begin(), tail.end());

    // A signal that arrives while the write waits for room ends the call
    // after what went out so far (or with EINTR before anything went).
    struct sigaction quiet {}, old {};
    quiet.sa_handler = ignoreSignal;
    sigemptyset(&quiet.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &old), 0);
    const pthread_t writer = ::pthread_self();
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        while (!done) {
            ::pthread_kill(writer, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });

    std::vector<uint8_t> received;
    std::thread reader([&] {
        uint8_t chunk[1000]; // smaller than any part, so every write is cut
        while (received.size() < expected.size()) {
            const ssize_t n = ::recv(ends[1], chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            received.insert(received.end(), chunk, chunk + n);
        }
    });
    iovec parts[4] = {{const_cast<uint8_t*>(header.data()), header.size()},
                      {nullptr, 0},
                      {const_cast<uint8_t*>(data.data()), data.size()},
                      {const_cast<uint8_t*>(tail.data()), tail.size()}};
    int error = -1;
    EXPECT_EQ(channel.writeAll(parts, 4, error), expected.size());
    EXPECT_EQ(error, 0);
    done = true;
    interrupter.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    reader.join();
    EXPECT_TRUE(received == expected) << "received " << received.size() << " of " << expected.size() << " bytes";
    ::close(ends[1]);
}

TEST(UsbipChannelTest, PartsWrittenToAClosedPeerEndWithItsError) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    UsbipChannel channel(ends[0]);
    ::close(ends[1]);
    std::vector<uint8_t> header = bytes(48, 4), data = bytes(512, 5);
    iovec parts[2] = {{header.data(), header.size()}, {data.data(), data.size()}};
    int error = 0;
    EXPECT_EQ(channel.writeAll(parts, 2, error), 0u);
    EXPECT_EQ(error, EPIPE); // and no SIGPIPE, or the test would not get here
}

TEST(UsbipChannelTest, ReadsGiveTheStreamInOrderHoweverItArrives) {
    // What the receive thread asks for: headers, OUT data below and above
    // the size read straight into the request, packet descriptors.
    const size_t reads[] = {48, 512, 48, 48, 20000, 48, 16383, 48, 16, 48, 70000, 48};
    size_t total = 0;
    for (size_t r : reads)
        total += r;
    const std::vector<uint8_t> stream = bytes(total, 9);
    for (size_t cut : {total, size_t(1), size_t(47), size_t(49), size_t(5000), size_t(65536)}) {
        SCOPED_TRACE(testing::Message() << "written in pieces of " << cut);
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        UsbipChannel channel(ends[0]);
        std::thread writer([&] {
            for (size_t at = 0; at < stream.size(); at += cut) {
                const size_t n = std::min(cut, stream.size() - at);
                if (::send(ends[1], stream.data() + at, n, MSG_NOSIGNAL) != ssize_t(n))
                    break;
            }
            // The end of the stream in the middle of a header.
            ::send(ends[1], stream.data(), 30, MSG_NOSIGNAL);
            ::close(ends[1]);
        });
        size_t at = 0;
        for (size_t r : reads) {
            std::vector<uint8_t> got(r);
            int error = -1;
            ASSERT_EQ(channel.readExact(got.data(), r, error), r);
            EXPECT_EQ(error, 0);
            ASSERT_TRUE(std::equal(got.begin(), got.end(), stream.begin() + long(at))) << "read at " << at;
            at += r;
        }
        uint8_t header[48];
        int error = -1;
        EXPECT_EQ(channel.readExact(header, sizeof header, error), 30u);
        EXPECT_EQ(error, 0);
        EXPECT_TRUE(std::equal(header, header + 30, stream.begin()));
        writer.join();
    }
}

} // namespace
