#pragma once

// Helpers of the transport and simulated-hub tests: the harness's log
// capture, and real TCP stream pairs on 127.0.0.1.

#include "tests/harness/LogCapture.h"

#include <wx/log.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace prototest {

using testutil::LogCapture;

// A listening socket on 127.0.0.1 with an ephemeral port.
inline int listenLoopback(uint16_t& port, int backlog = 16) {
    int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (l < 0 || ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, backlog) != 0)
        return -1;
    socklen_t n = sizeof a;
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    return l;
}

// Whether a thread of this process (by its thread id) waits in poll, as a
// reader blocked on its socket does.
inline bool waitsInPoll(pid_t thread) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    return (in >> number) && (number == SYS_poll || number == SYS_ppoll);
}

// Two connected ends of one TCP stream over 127.0.0.1: first the end that
// connected, then the accepted one.
inline std::pair<int, int> loopbackPair() {
    uint16_t port = 0;
    int l = listenLoopback(port);
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (l < 0 || c < 0 || ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return {-1, -1};
    int s = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(l);
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return {c, s};
}

inline bool writeAll(int fd, const void* bytes, size_t n) {
    auto* p = static_cast<const uint8_t*>(bytes);
    while (n) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

inline bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
    return writeAll(fd, bytes.data(), bytes.size());
}

// Reads exactly n bytes, giving up after timeoutMs without progress.
inline std::vector<uint8_t> readExact(int fd, size_t n, int timeoutMs = 20000) {
    std::vector<uint8_t> b(n);
    size_t done = 0;
    while (done < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1)
            break;
        ssize_t r = ::recv(fd, b.data() + done, n - done, 0);
        if (r <= 0)
            break;
        done += size_t(r);
    }
    b.resize(done);
    return b;
}

// True when nothing is waiting to be read on fd right now.
inline bool nothingPending(int fd, int waitMs = 100) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, waitMs) == 0;
}

// Closes the socket with a reset instead of a FIN.
inline void closeWithReset(int fd) {
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

inline uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A frame prefix followed by the body bytes.
inline std::vector<uint8_t> frame(uint32_t compressedSize, uint32_t uncompressedSize,
                                  const std::vector<uint8_t>& body = {}) {
    std::vector<uint8_t> f(8 + body.size());
    put32(f, 0, compressedSize);
    put32(f, 4, uncompressedSize);
    if (!body.empty())
        std::memcpy(f.data() + 8, body.data(), body.size());
    return f;
}

// A message of the given type whose payload is payloadLength bytes of fill.
inline std::vector<uint8_t> rawMessage(uint8_t type, uint32_t payloadLength, uint8_t fill = 0) {
    std::vector<uint8_t> m(33 + size_t(payloadLength), fill);
    std::fill(m.begin(), m.begin() + 33, 0);
    m[0] = type;
    put32(m, 29, payloadLength);
    return m;
}

} // namespace prototest
