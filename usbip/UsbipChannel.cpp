/*
 * Moves bytes over one end of a stream socket whose descriptor it owns and closes. Reading serves
 * small requests from a buffer filled by larger receives, and sends large ones straight to the
 * caller's memory. The read-ahead state has no lock, so one thread alone may read, while writers
 * rely on the caller holding writeMutex. Both directions go on after a short transfer or EINTR
 * until the size is met, the stream ends or an error is stored.
 */
#include "usbip/UsbipChannel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <sys/socket.h>
#include <unistd.h>

UsbipChannel::UsbipChannel(int descriptor) : fd(descriptor) {}

UsbipChannel::~UsbipChannel() {
    if (fd >= 0)
        ::close(fd);
}

size_t UsbipChannel::readExact(void* buffer, size_t size, int& error) {
    error = 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    // Bytes read ahead come first: they are the stream's next bytes.
    size_t done = std::min(readEnd - readStart, size);
    if (done) {
        std::memcpy(bytes, readAhead.get() + readStart, done);
        readStart += done;
    }
    if (done == size)
        return done;
    // The held bytes are used up here, so reading past the buffer keeps the stream's order. With
    // 1000 bytes held and 20000 wanted, the remaining 19000 exceed 16384 and skip the extra copy.
    if (size - done >= DIRECT_READ_SIZE)
        return readDirect(bytes, done, size, error);
    if (!readAhead) {
        readAhead.reset(new (std::nothrow) unsigned char[READ_AHEAD_SIZE]);
        // Without memory for the buffer the read still works, with a receive for each request.
        if (!readAhead)
            return readDirect(bytes, done, size, error);
    }
    // Nothing is read ahead any more here.
    while (done < size) {
        readStart = readEnd = 0;
        const ssize_t n = receiveSome(readAhead.get(), READ_AHEAD_SIZE, error);
        if (n <= 0)
            break;
        readEnd = static_cast<size_t>(n);
        const size_t take = std::min(readEnd, size - done);
        std::memcpy(bytes + done, readAhead.get(), take);
        // What is left starts here for the next call: 200 bytes received for a 48-byte header
        // leave 152.
        readStart = take;
        done += take;
    }
    return done;
}

size_t UsbipChannel::readDirect(unsigned char* bytes, size_t done, size_t size, int& error) {
    while (done < size) {
        const ssize_t n = receiveSome(bytes + done, size - done, error);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

ssize_t UsbipChannel::receiveSome(void* buffer, size_t size, int& error) {
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, size, 0);
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

size_t UsbipChannel::writeAll(const void* buffer, size_t size, int& error) {
    error = 0;
    size_t done = 0;
    auto* bytes = static_cast<const unsigned char*>(buffer);
    while (done < size) {
        ssize_t n = ::send(fd, bytes + done, size - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

size_t UsbipChannel::writeAll(iovec* parts, int count, int& error) {
    error = 0;
    size_t done = 0;
    while (count > 0 && parts->iov_len == 0) {
        ++parts;
        --count;
    }
    while (count > 0) {
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        done += static_cast<size_t>(n);
        // Past what went out: whole parts are dropped, a part cut short
        // starts where the write stopped.
        size_t left = static_cast<size_t>(n);
        // An empty part is dropped too, as 0 >= 0. With parts of 48 and 100 bytes and 60 written,
        // the first goes and the second resumes at byte 12 with 88 left.
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<unsigned char*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return done;
}

void UsbipChannel::shutdown() { ::shutdown(fd, SHUT_RDWR); }
