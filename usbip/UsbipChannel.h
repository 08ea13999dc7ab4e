#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <sys/uio.h>

// The driver's end of one attached device's USB/IP stream: the kernel holds
// the other end of the socket pair. The receive thread reads commands from
// it; replies are written whole under the channel's write mutex, so that a
// reply never interleaves with another on the stream.
//
// The descriptor belongs to the channel and is closed when the last holder
// lets it go (the receive thread, the attached-device record and requests in
// flight share it), so a late reply can never reach another socket that was
// given the same descriptor number.
class UsbipChannel {
public:
    explicit UsbipChannel(int fd);
    ~UsbipChannel();

    UsbipChannel(const UsbipChannel&) = delete;
    UsbipChannel& operator=(const UsbipChannel&) = delete;

    int descriptor() const { return fd; }

    // Reads exactly size bytes, waiting until all have arrived. Answers the
    // number read: size, or fewer when the stream ended (error 0) or failed
    // (error holds the error number). Only the receive thread reads: one
    // read from the socket takes whatever the kernel has sent, often several
    // commands, and keeps what this call does not need for the next ones; a
    // rest of at least DIRECT_READ_SIZE bytes is read straight into buffer.
    size_t readExact(void* buffer, size_t size, int& error);

    static constexpr size_t READ_AHEAD_SIZE = 64 * 1024;
    static constexpr size_t DIRECT_READ_SIZE = 16 * 1024;

    // Writes all bytes unless the stream fails; the caller holds
    // writeMutex for a whole reply. Answers the number written; error as for
    // readExact. Never raises SIGPIPE.
    size_t writeAll(const void* buffer, size_t size, int& error);
    // The same for several buffers written in order as one, in as few calls
    // as the socket allows (a reply's header and data reach the reader
    // together). The parts may be changed while the write goes on.
    size_t writeAll(iovec* parts, int count, int& error);

    // Ends both directions: a read waiting in the receive thread returns as
    // at the end of the stream. The descriptor stays open until the channel
    // goes.
    void shutdown();

    std::mutex writeMutex;

private:
    // Reads straight from the socket into buffer from done on.
    size_t readDirect(unsigned char* buffer, size_t done, size_t size, int& error);
    // One read of at most size bytes, EINTR retried: the count read, 0 at the
    // stream's end, -1 with the error number on a failure.
    ssize_t receiveSome(void* buffer, size_t size, int& error);

    int fd;
    std::unique_ptr<unsigned char[]> readAhead;
    size_t readStart = 0;
    size_t readEnd = 0;
};
