#pragma once
// A transport whose stream is a byte buffer: what a hub sent, read by the
// client's own frame reader. Reads come in pieces of varying size, as from
// a socket; the stream ends with the buffer.
#include "server/Transport.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace readerfuzz {

class FuzzTransport : public Transport {
public:
    explicit FuzzTransport(std::vector<uint8_t> bytes)
        : Transport(nullptr, "fuzz", 0, false), stream(std::move(bytes)) {}

    bool isClosed() override { return false; }
    wxString connect() override { return "no stream to connect"; }
    void close() override {}
    wxString getPeerCertificateInfo() override { return wxString(); }
    void freeSSL() override {}
    int getLastSSLError() override { return 0; }
    long recv(void* buffer, size_t n) override { return take(buffer, n); }
    long recvAvailable(void* buffer, size_t n) override {
        // A socket hands over what has arrived: vary the piece size.
        return take(buffer, std::min(n, size_t(1) + (position * 7919 + n) % 4096));
    }
    long recvSSL(void* buffer, size_t n) override { return take(buffer, n); }
    long sendPlain(const void*, size_t n) override { return long(n); }
    long sendPlainv(const struct iovec* parts, int count) override {
        long n = 0;
        for (int i = 0; i < count; ++i)
            n += long(parts[i].iov_len);
        return n;
    }
    long sendSSL(const void*, size_t n) override { return long(n); }
    int getPeerName(struct sockaddr*, socklen_t*) override { return -1; }

private:
    long take(void* buffer, size_t n) {
        const size_t count = std::min(n, stream.size() - position);
        if (count)
            std::memcpy(buffer, stream.data() + position, count);
        position += count;
        return long(count);
    }

    std::vector<uint8_t> stream;
    size_t position = 0;
};

} // namespace readerfuzz
