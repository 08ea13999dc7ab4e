/*
 * Copies bytes between two sockets with two pump threads, one per direction, which share only the
 * relayed counter and the descriptors. A pump runs until its source ends or a socket call fails.
 */
#include "ByteRelay.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

ByteRelay::ByteRelay(int sideA, int sideB) : a(sideA), b(sideB) {
    aToB = std::thread(&ByteRelay::pump, this, a, b);
    bToA = std::thread(&ByteRelay::pump, this, b, a);
}

ByteRelay::~ByteRelay() {
    // The join inside must come before the closes, so that no pump still uses a descriptor number
    // the system may hand out again.
    stop();
    ::close(a);
    ::close(b);
}

// Shutting the sockets down wakes pumps blocked in recv or send; the joinable tests let the
// destructor repeat the call.
void ByteRelay::stop() {
    ::shutdown(a, SHUT_RDWR);
    ::shutdown(b, SHUT_RDWR);
    if (aToB.joinable())
        aToB.join();
    if (bToA.joinable())
        bToA.join();
}

void ByteRelay::pump(int from, int to) {
    std::vector<uint8_t> buffer(256 * 1024);
    for (;;) {
        const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::send(to, buffer.data() + done, size_t(n - done), MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ::shutdown(from, SHUT_RD);
                return;
            }
            done += w;
        }
        relayed.fetch_add(uint64_t(n), std::memory_order_relaxed);
    }
    ::shutdown(to, SHUT_WR);
}
