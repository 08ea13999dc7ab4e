#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One end of a stream of bulk transfers as the benchmark plays it: it writes
// the request of each transfer and reads the replies, which come in request
// order. Derived classes speak USB/IP (the kernel's side of the bridge) or
// the server's framed messages (the client's side of the hub).
//
// Reads and writes give up after ten seconds without progress, so that a
// stalled stream ends the benchmark with an error instead of hanging it.
class TransferStream {
public:
    // The descriptor stays the caller's.
    TransferStream(int descriptor, bool in, uint32_t size);
    virtual ~TransferStream() = default;
    TransferStream(const TransferStream&) = delete;
    TransferStream& operator=(const TransferStream&) = delete;

    // Writes the request of transfer number index.
    virtual bool sendRequest(uint32_t index) = 0;
    // Reads the reply of transfer number index; with checkData, IN data is
    // compared with the payload.
    virtual bool readReply(uint32_t index, bool checkData) = 0;

    bool isIn() const { return in; }
    uint32_t transferSize() const { return size; }
    // Why the last call failed.
    const std::string& error() const { return why; }

    static constexpr int IO_TIMEOUT_MS = 10000;

protected:
    bool writeAll(const void* bytes, size_t n);
    bool readExact(void* bytes, size_t n);
    bool fail(const std::string& text);

    int fd;
    bool in;
    uint32_t size;
    std::vector<uint8_t> buffer; // replies are read into it
    std::string why;
};
