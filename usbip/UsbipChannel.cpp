#include "usbip/UsbipChannel.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

UsbipChannel::UsbipChannel(int descriptor) : fd(descriptor) {}

UsbipChannel::~UsbipChannel() {
    if (fd >= 0)
        ::close(fd);
}

size_t UsbipChannel::readExact(void* buffer, size_t size, int& error) {
    error = 0;
    size_t done = 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (done < size) {
        ssize_t n = ::recv(fd, bytes + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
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

void UsbipChannel::shutdown() { ::shutdown(fd, SHUT_RDWR); }
