#pragma once

#include "server/Transport.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <netdb.h>

#include <atomic>
#include <mutex>

// The one concrete transport: plain TCP (IPv4 or IPv6) or TLS to a server,
// or a socket that a reverse listener accepted. The client always takes the
// TLS client role.
class TCPTransport : public Transport {
public:
    // socket: an accepted descriptor, or -1 for a transport that connects later.
    TCPTransport(int socket, Application* application, const wxString& host, int port, bool secure);
    ~TCPTransport() override;

    // Process-wide socket set-up and clean-up; nothing to do on this platform.
    static void initSocketLibrary() {}
    static void cleanupSocketLibrary() {}

    bool isClosed() override;
    // Connects an outgoing transport; over a socket that a server opened
    // towards us, runs the TLS handshake of a secure transport (never on the
    // thread that accepted the socket) and does nothing for a plain one.
    wxString connect() override;
    bool needsConnect() override;
    void close() override;
    wxString getPeerCertificateInfo() override;
    void freeSSL() override;
    int getLastSSLError() override;
    long recv(void* buffer, size_t n) override;
    long recvAvailable(void* buffer, size_t n) override;
    long recvSSL(void* buffer, size_t n) override;
    long sendPlain(const void* bytes, size_t n) override;
    long sendPlainv(const struct iovec* parts, int count) override;
    long sendSSL(const void* bytes, size_t n) override;
    int getPeerName(struct sockaddr* address, socklen_t* addressLength) override;

    wxString connectPlain();
    // Connects the descriptor to the address, giving up after 7 seconds.
    bool connectWithTimeout(int descriptor, const struct sockaddr* address, socklen_t addressLength);
    static bool setBlocking(int descriptor, bool blocking);
    // getaddrinfo, except that a MAC address text is refused (macFlag set).
    int macgetaddrinfo(const wxString& host, const wxString& service, const struct addrinfo* hints,
                       struct addrinfo** result, bool& macFlag);

    // TLS client set-up over mbedTLS.
    // The connect of a secure transport: certificates, TCP connect with
    // time-out, handshake. Empty text on success, else the error text.
    wxString connectSSL();
    // Loads the client certificate and key (asking for the key password when
    // needed) and the certificate authorities; shared first step of both TLS
    // paths. False with the reason in text when the transport cannot go on.
    bool initSSL(wxString& text);
    // The client certificate path that the setting names for this server:
    // the first "host:port|path" entry for our host and port, else the first
    // entry without "|"; empty when neither exists.
    wxString selectAppropriateSSLClientCert(const wxString& setting);
    // Asks the user for the key password through the main thread and waits
    // for the answer; the buffer holds it (NUL-terminated) or stays empty.
    void requestSSLPassword(char* buffer, size_t size);
    // The TLS handshake over a socket that a server opened towards us, run
    // by connect(); empty text on success, else the error text.
    wxString setupPassedInSecureSocket();
    // A connect with time-out beside mbedTLS's own socket functions, with
    // their error codes (0 on success). A time-out of 0 waits without limit.
    static int net_connect_timeout(mbedtls_net_context* context, const char* host, const char* port, int protocol,
                                   uint32_t timeoutMs);

    // The milliseconds a TLS connect waits for the connection to open, and
    // the longest the peer may stay silent during the handshake.
    static constexpr uint32_t SSL_CONNECT_TIMEOUT_MS = 7000;
    static constexpr uint32_t SSL_READ_TIMEOUT_MS = 5000;
    // The longest a whole handshake may take, however the peer paces its
    // bytes: a peer that sends a byte now and then must not hold a
    // connection in its handshake for hours.
    static constexpr uint32_t SSL_HANDSHAKE_DEADLINE_MS = 10000;

    int getReceiveFlags() const { return receiveFlags; }
    // The flags every transport receives with on this system, worked out
    // once per process.
    static int systemReceiveFlags();
    // The seconds connectWithTimeout waits for a connection to open.
    static constexpr int CONNECT_TIMEOUT_SECONDS = 7;

protected:
    int socket = -1;
    mbedtls_net_context sslSocket;
    mbedtls_ssl_context ssl;
    mbedtls_ssl_config sslConfig;
    mbedtls_pk_context privateKey;
    mbedtls_x509_crt clientCertificate;
    mbedtls_x509_crt caChain;
    mbedtls_ctr_drbg_context ctrDrbg;
    mbedtls_entropy_context entropy;
    std::atomic<int> lastSSLError{0};
    int receiveFlags = 0;
    std::atomic<bool> closing{false};
    // Set once connect() has run on an accepted socket.
    bool acceptedConnectRun = false;
    // True once a TLS session is established; reads and writes need it.
    // Guarded by sslMutex.
    bool sslReady = false;
    // Serialises every call on the TLS context, which is not thread-safe
    // while the connection reads, writes and closes from three threads, and
    // guards the publication of a connected descriptor against a close from
    // another thread. It is never held while a thread waits for the socket.
    std::mutex sslMutex;

private:
    void initSSLState();
    void releaseSSLState();
    void closeSocket();
    // Seeds the random generator from the entropy source.
    int seedGenerator();
    // Configures the client role on the connected TLS socket context and
    // runs the handshake; the mbedTLS result and, on failure, the error text
    // of the step that failed (without host, port and reason filled in).
    int startClientSession(const char*& failedStep);
    // Waits, without the TLS lock, until the socket is ready for the
    // direction mbedTLS asked for, at most waitMs.
    void waitForSocket(int descriptor, int mbedtlsResult, int waitMs);
    template <typename Call> long runSslCall(Call call, bool retryOnTimeout);
    wxString sslErrorText(const char* format, int result);
};
