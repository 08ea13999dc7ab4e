/*
 * Carries one session's TLS traffic over a socket it does not own. mbedTLS reaches the socket
 * through two callbacks that never block; when one reports that it would have to wait, the public
 * methods release the lock, poll the socket and repeat the call. So a reader waiting for data does
 * not stop another thread from writing. The handshake has to finish before read and write are
 * used.
 */
#include "HubTlsStream.h"

#include <mbedtls/net_sockets.h>
#include <mbedtls/x509_crt.h>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

HubTlsStream::HubTlsStream(const HubTls& tls, int descriptor) : descriptor(descriptor) {
    mbedtls_ssl_init(&ssl);
    // When setup fails, the descriptor of -1 makes both callbacks report an invalid context
    // instead of touching the socket.
    if (mbedtls_ssl_setup(&ssl, tls.config()) != 0)
        this->descriptor = -1;
    // The context keeps this pointer for the callbacks, so the object must stay at its address.
    mbedtls_ssl_set_bio(&ssl, this, sendNow, recvNow, nullptr);
}

HubTlsStream::~HubTlsStream() {
    mbedtls_ssl_free(&ssl);
}

int HubTlsStream::sendNow(void* context, const unsigned char* bytes, size_t n) {
    int fd = static_cast<HubTlsStream*>(context)->descriptor;
    if (fd < 0)
        return MBEDTLS_ERR_NET_INVALID_CONTEXT;
    // Runs under the lock, so blocking here would stall the other threads that use the stream.
    ssize_t w = ::send(fd, bytes, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w >= 0)
        return int(w);
    // An interrupted call counts as "try again", like a full socket buffer; the caller's loop
    // repeats it.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return MBEDTLS_ERR_SSL_WANT_WRITE;
    return errno == EPIPE || errno == ECONNRESET ? MBEDTLS_ERR_NET_CONN_RESET : MBEDTLS_ERR_NET_SEND_FAILED;
}

int HubTlsStream::recvNow(void* context, unsigned char* buffer, size_t n) {
    int fd = static_cast<HubTlsStream*>(context)->descriptor;
    if (fd < 0)
        return MBEDTLS_ERR_NET_INVALID_CONTEXT;
    ssize_t r = ::recv(fd, buffer, n, MSG_DONTWAIT);
    // Zero is passed on as the end of the connection, which read later reports as 0.
    if (r >= 0)
        return int(r);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return MBEDTLS_ERR_SSL_WANT_READ;
    return errno == ECONNRESET ? MBEDTLS_ERR_NET_CONN_RESET : MBEDTLS_ERR_NET_RECV_FAILED;
}

void HubTlsStream::waitFor(int result, int waitMs) {
    int fd = descriptor;
    if (fd < 0)
        return;
    pollfd p{fd, short(result == MBEDTLS_ERR_SSL_WANT_WRITE ? POLLOUT : POLLIN), 0};
    // The outcome does not matter: after readiness, timeout or a signal, the caller repeats its
    // TLS call and learns the state from that.
    poll(&p, 1, waitMs);
}

bool HubTlsStream::handshake(int timeoutMs, std::string* error) {
    // A fixed deadline bounds the whole handshake, not each wait: with 5000 ms allowed and 1200
    // used, the next wait is at most 3800. The steady clock is immune to changes of the system
    // time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int r;
        {
            std::lock_guard<std::mutex> lock(mutex);
            r = mbedtls_ssl_handshake(&ssl);
            if (r == 0) {
                if (const mbedtls_x509_crt* peer = mbedtls_ssl_get_peer_cert(&ssl)) {
                    char text[512] = {};
                    // A name too long for the buffer gives a negative result and leaves subject
                    // empty; the handshake still succeeds.
                    if (mbedtls_x509_dn_gets(text, sizeof text, &peer->subject) > 0)
                        subject = text;
                }
                return true;
            }
        }
        if (r != MBEDTLS_ERR_SSL_WANT_READ && r != MBEDTLS_ERR_SSL_WANT_WRITE) {
            if (error)
                *error = HubTls::describe(r);
            return false;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (error)
                *error = "handshake timed out";
            return false;
        }
        waitFor(r, int(left.count()));
    }
}

long HubTlsStream::read(void* buffer, size_t n) {
    for (;;) {
        int r;
        {
            std::lock_guard<std::mutex> lock(mutex);
            r = mbedtls_ssl_read(&ssl, static_cast<unsigned char*>(buffer), n);
        }
        if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) {
            if (descriptor < 0)
                return -1;
            // The wait is limited to 200 ms so that the loop comes back to notice a detach.
            waitFor(r, 200);
            continue;
        }
        // Both an announced and a bare end of the stream become 0, matching recv, so
        // HubSession::run treats them alike.
        if (r == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY || r == MBEDTLS_ERR_SSL_CONN_EOF)
            return 0;
        return r;
    }
}

bool HubTlsStream::write(const uint8_t* bytes, size_t n) {
    size_t done = 0;
    while (done < n) {
        int r;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // May take only part of the data. After a "want" result done has not moved, so the
            // retry passes the same bytes, as mbedTLS demands. The lock is free between attempts;
            // HubSession's writeMutex keeps a second writer from cutting in.
            r = mbedtls_ssl_write(&ssl, bytes + done, n - done);
        }
        if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) {
            if (descriptor < 0)
                return false;
            waitFor(r, 200);
            continue;
        }
        if (r <= 0)
            return false;
        done += size_t(r);
    }
    return true;
}

void HubTlsStream::detach() {
    // Waits for a TLS call in progress, so none is using the socket when the session closes it.
    std::lock_guard<std::mutex> lock(mutex);
    descriptor = -1;
}

std::string HubTlsStream::peerSubject() const {
    std::lock_guard<std::mutex> lock(mutex);
    return subject;
}
