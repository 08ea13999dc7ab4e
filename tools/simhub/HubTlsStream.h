#pragma once

#include "HubTls.h"

#include <mbedtls/ssl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

// One session's TLS stream on the hub side. The session's reader and any
// thread that sends share it: every call on the TLS context runs under one
// lock with socket calls that never block, and a thread that must wait for
// the socket waits without the lock.
class HubTlsStream {
public:
    HubTlsStream(const HubTls& tls, int descriptor);
    ~HubTlsStream();
    HubTlsStream(const HubTlsStream&) = delete;
    HubTlsStream& operator=(const HubTlsStream&) = delete;

    // Runs the server handshake, giving up after timeoutMs; false with a
    // reason (mbedTLS's code and text) when it fails.
    bool handshake(int timeoutMs, std::string* error);
    // As recv: > 0 bytes read, 0 at the end of the stream, < 0 on failure.
    long read(void* buffer, size_t n);
    // Writes all bytes; false when the stream failed.
    bool write(const uint8_t* bytes, size_t n);
    // Forgets the descriptor (the session closed it); later calls fail.
    void detach();

    // The subject of the client's certificate, empty without one.
    std::string peerSubject() const;

private:
    static int sendNow(void* context, const unsigned char* bytes, size_t n);
    static int recvNow(void* context, unsigned char* buffer, size_t n);
    void waitFor(int result, int waitMs);

    mbedtls_ssl_context ssl;
    std::atomic<int> descriptor;
    mutable std::mutex mutex;
    std::string subject;
};
