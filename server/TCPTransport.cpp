#include "server/TCPTransport.h"

#include <wx/log.h>
#include <wx/utils.h>

#include <mbedtls/error.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

TCPTransport::TCPTransport(int socket, Application* application, const wxString& host, int port, bool secure)
    : Transport(application, host, port, secure), socket(socket) {
    initSSLState();
    receiveFlags = MSG_WAITALL;
    int major = 0, minor = 0;
    wxGetOsVersion(&major, &minor);
    if (major == 5 && minor == 1)
        receiveFlags = 0;
    if (secure && socket >= 0)
        setupPassedInSecureSocket();
}

TCPTransport::~TCPTransport() {
    // A transport dropped before any connection used it still holds its
    // descriptor and TLS state; a closed one holds at most the descriptor,
    // which is only shut down by close() so that a reader that is still
    // inside recv can never meet a reused descriptor number.
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&sslConfig);
    mbedtls_pk_free(&privateKey);
    mbedtls_x509_crt_free(&clientCertificate);
    mbedtls_x509_crt_free(&caChain);
    mbedtls_ctr_drbg_free(&ctrDrbg);
    mbedtls_entropy_free(&entropy);
    if (sslSocket.fd >= 0 && sslSocket.fd == socket)
        socket = -1;  // shared with the TLS socket context, closed once below
    mbedtls_net_free(&sslSocket);
    closeSocket();
}

void TCPTransport::initSSLState() {
    mbedtls_net_init(&sslSocket);
    mbedtls_ssl_init(&ssl);
    mbedtls_ssl_config_init(&sslConfig);
    mbedtls_pk_init(&privateKey);
    mbedtls_x509_crt_init(&clientCertificate);
    mbedtls_x509_crt_init(&caChain);
    mbedtls_ctr_drbg_init(&ctrDrbg);
    mbedtls_entropy_init(&entropy);
    sslInitialised = true;
}

void TCPTransport::closeSocket() {
    if (socket >= 0) {
        ::close(socket);
        socket = -1;
    }
}

bool TCPTransport::isClosed() {
    return socket == -1;
}

wxString TCPTransport::connect() {
    return isSecure() ? connectSSL() : connectPlain();
}

void TCPTransport::close() {
    closing = true;
    if (isSecure() && sslReady) {
        int result;
        do {
            result = mbedtls_ssl_close_notify(&ssl);
        } while (result == MBEDTLS_ERR_SSL_WANT_READ || result == MBEDTLS_ERR_SSL_WANT_WRITE);
    }
    // Shut down, which wakes a blocked reader at once; the descriptor itself
    // is closed when the transport is deleted, after the connection's
    // threads have ended.
    if (socket >= 0)
        ::shutdown(socket, SHUT_RDWR);
    if (sslSocket.fd >= 0 && sslSocket.fd != socket)
        ::shutdown(sslSocket.fd, SHUT_RDWR);
}

wxString TCPTransport::getPeerCertificateInfo() {
    if (!isSecure() || !sslReady)
        return wxString();
    const mbedtls_x509_crt* peer = mbedtls_ssl_get_peer_cert(&ssl);
    if (!peer)
        return wxString();
    char text[1024] = {};
    int result = mbedtls_x509_crt_info(text, sizeof text, "", peer);
    if (result < 0)
        return wxString::Format("Error %d getting peer certificate details", result);
    for (char* p = text; *p; ++p) {
        if (*p == '\t' || *p == '\n' || *p == '\r')
            *p = ' ';
    }
    return wxString(text, wxConvLocal);
}

void TCPTransport::freeSSL() {
    if (!isSecure())
        return;
    sslReady = false;
    mbedtls_ssl_free(&ssl);
    if (sslSocket.fd >= 0 && sslSocket.fd == socket)
        socket = -1;  // the accepted descriptor is shared; closed once, here
    mbedtls_net_free(&sslSocket);
    mbedtls_ssl_config_free(&sslConfig);
    mbedtls_pk_free(&privateKey);
    mbedtls_x509_crt_free(&clientCertificate);
    mbedtls_x509_crt_free(&caChain);
    mbedtls_ctr_drbg_free(&ctrDrbg);
    mbedtls_entropy_free(&entropy);
}

int TCPTransport::getLastSSLError() {
    return lastSSLError;
}

long TCPTransport::recv(void* buffer, size_t n) {
    for (int call = 1;; ++call) {
        long result = ::recv(socket, buffer, n, receiveFlags);
        if (result != -1 || errno != ENOBUFS || call >= 16)
            return result;
        wxLogError("tcp recv unable to allocate buffer, you are running out of resources!");
        std::this_thread::sleep_for(std::chrono::milliseconds(333));
    }
}

long TCPTransport::recvSSL(void* buffer, size_t n) {
    if (!sslReady) {
        lastSSLError = MBEDTLS_ERR_SSL_BAD_INPUT_DATA;
        return closing ? 0 : MBEDTLS_ERR_SSL_BAD_INPUT_DATA;
    }
    int result;
    do {
        result = mbedtls_ssl_read(&ssl, static_cast<unsigned char*>(buffer), n);
    } while (!closing && (result == MBEDTLS_ERR_SSL_WANT_READ || result == MBEDTLS_ERR_SSL_WANT_WRITE ||
                          result == MBEDTLS_ERR_SSL_TIMEOUT));
    if (result < 0)
        lastSSLError = result;
    return closing ? 0 : result;
}

long TCPTransport::sendPlain(const void* bytes, size_t n) {
    return ::send(socket, bytes, n, MSG_NOSIGNAL);
}

long TCPTransport::sendSSL(const void* bytes, size_t n) {
    if (!sslReady) {
        lastSSLError = MBEDTLS_ERR_SSL_BAD_INPUT_DATA;
        return closing ? 0 : MBEDTLS_ERR_SSL_BAD_INPUT_DATA;
    }
    int result;
    do {
        result = mbedtls_ssl_write(&ssl, static_cast<const unsigned char*>(bytes), n);
    } while (!closing && (result == MBEDTLS_ERR_SSL_WANT_READ || result == MBEDTLS_ERR_SSL_WANT_WRITE));
    if (result < 0)
        lastSSLError = result;
    return closing ? 0 : result;
}

int TCPTransport::getPeerName(struct sockaddr* address, socklen_t* addressLength) {
    int descriptor = isSecure() ? sslSocket.fd : socket;
    return ::getpeername(descriptor, address, addressLength) == 0 ? 0 : -1;
}

int TCPTransport::macgetaddrinfo(const wxString& host, const wxString& service, const struct addrinfo* hints,
                                 struct addrinfo** result, bool& macFlag) {
    *result = nullptr;
    macFlag = false;
    if (host.length() == 17 && host[2] == ':' && host[5] == ':' && host[8] == ':' && host[11] == ':' &&
        host[14] == ':') {
        wxLogMessage("Looking up server by MAC not yet supported on this platform");
        macFlag = true;
        return -1;
    }
    wxCharBuffer hostText = host.mb_str(wxConvLocal);
    wxCharBuffer serviceText = service.mb_str(wxConvLocal);
    return getaddrinfo(hostText.data(), serviceText.data(), hints, result);
}

wxString TCPTransport::connectPlain() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    wxString portText = wxString::Format("%d", getPort());

    addrinfo* list = nullptr;
    bool macFlag = false;
    int rc = macgetaddrinfo(getHost(), portText, &hints, &list, macFlag);
    if (rc != 0) {
        wxString reason = macFlag ? wxString("MAC error") : wxString(gai_strerror(rc), wxConvLocal);
        return wxString::Format("Error '%s' getaddrinfo failed for %s:%s", reason, getHost(), portText);
    }

    for (addrinfo* a = list; a; a = a->ai_next) {
        // Close-on-exec: the user's hook commands must not inherit server streams.
        socket = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (socket < 0) {
            socket = -1;
            continue;
        }
        int one = 1;
        if (setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
            !connectWithTimeout(socket, a->ai_addr, a->ai_addrlen)) {
            closeSocket();
            continue;
        }
        freeaddrinfo(list);
        return wxString();
    }
    if (list)
        freeaddrinfo(list);
    socket = -1;
    return wxString::Format("Could not connect to %s:%d", getHost(), getPort());
}

bool TCPTransport::setBlocking(int descriptor, bool blocking) {
    int flags = fcntl(descriptor, F_GETFL, 0);
    if (flags < 0)
        return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(descriptor, F_SETFL, flags) == 0;
}

bool TCPTransport::connectWithTimeout(int descriptor, const struct sockaddr* address, socklen_t addressLength) {
    if (!setBlocking(descriptor, false))
        return false;
    if (::connect(descriptor, address, addressLength) == 0)
        return setBlocking(descriptor, true);
    if (errno != EINPROGRESS)
        return false;
    // poll rather than select: a descriptor number above FD_SETSIZE must not
    // write past an fd_set.
    pollfd waitFor{descriptor, POLLOUT, 0};
    int ready;
    do {
        ready = poll(&waitFor, 1, CONNECT_TIMEOUT_SECONDS * 1000);
    } while (ready < 0 && errno == EINTR);
    if (ready != 1)
        return false;
    int pending = 0;
    socklen_t length = sizeof pending;
    if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &pending, &length) != 0 || pending != 0)
        return false;
    return setBlocking(descriptor, true);
}

// TLS client set-up. The secure transport is completed separately; until
// then a secure connect fails with a clear text and a secure accepted socket
// is left in the failed state whose reads and writes fail.

wxString TCPTransport::connectSSL() {
    return wxString::Format("TLS connection to %s:%d failed: TLS is not available in this build", getHost(),
                            getPort());
}

wxString TCPTransport::initSSL() {
    return "TLS is not available in this build";
}

wxString TCPTransport::selectAppropriateSSLClientCert() {
    return wxString();
}

bool TCPTransport::requestSSLPassword(wxString& password) {
    password.clear();
    return false;
}

void TCPTransport::setupPassedInSecureSocket() {
    // The accepted descriptor is shared with the TLS socket context.
    sslSocket.fd = socket;
    wxLogError("TLS set-up of the connection from %s:%d failed: TLS is not available in this build", getHost(),
               getPort());
}

int TCPTransport::net_connect_timeout(mbedtls_net_context*, const char*, const char*, int) {
    return MBEDTLS_ERR_NET_CONNECT_FAILED;
}
