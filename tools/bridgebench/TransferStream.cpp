/*
 * Moves whole blocks over a socket for the derived streams, turning partial transfers, interrupts
 * and timeouts into a plain true or false. On false, the reason is kept for error().
 */
#include "TransferStream.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>

TransferStream::TransferStream(int descriptor, bool in, uint32_t size) : fd(descriptor), in(in), size(size) {
    // The limit applies to each socket call, so any progress starts it anew.
    timeval t{IO_TIMEOUT_MS / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

bool TransferStream::fail(const std::string& text) {
    why = text;
    return false;
}

bool TransferStream::writeAll(const void* bytes, size_t n) {
    auto* p = static_cast<const uint8_t*>(bytes);
    size_t done = 0;
    while (done < n) {
        // MSG_NOSIGNAL makes a closed peer an error return here instead of a SIGPIPE that would
        // end the process.
        const ssize_t w = ::send(fd, p + done, n - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return fail(w < 0 && errno == EAGAIN ? "write timed out" : std::string("write: ") + std::strerror(errno));
        done += size_t(w);
    }
    return true;
}

bool TransferStream::readExact(void* bytes, size_t n) {
    auto* p = static_cast<uint8_t*>(bytes);
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::recv(fd, p + done, n - done, 0);
        if (r < 0 && errno == EINTR)
            continue;
        // A return of 0 is the peer's end of stream, a failure even in the middle of a block.
        if (r == 0)
            return fail("the stream ended");
        // An expired SO_RCVTIMEO shows up as EAGAIN.
        if (r < 0)
            return fail(errno == EAGAIN ? "no reply within " + std::to_string(IO_TIMEOUT_MS / 1000) + " s"
                                        : std::string("read: ") + std::strerror(errno));
        done += size_t(r);
    }
    return true;
}
