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
    wxString connect() override;
    void close() override;
    wxString getPeerCertificateInfo() override;
    void freeSSL() override;
    int getLastSSLError() override;
    long recv(void* buffer, size_t n) override;
    long recvSSL(void* buffer, size_t n) override;
    long sendPlain(const void* bytes, size_t n) override;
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
    wxString connectSSL();
    wxString initSSL();
    wxString selectAppropriateSSLClientCert();
    bool requestSSLPassword(wxString& password);
    void setupPassedInSecureSocket();
    int net_connect_timeout(mbedtls_net_context* context, const char* host, const char* port, int protocol);

    int getReceiveFlags() const { return receiveFlags; }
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
    // True while the TLS state is initialised and not yet freed.
    bool sslInitialised = false;
    // True once a TLS session is established; reads and writes need it.
    bool sslReady = false;

private:
    void initSSLState();
    void closeSocket();
};
