#include "server/TCPTransport.h"

#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/Application.h"
#include "foundation/GetPasswordPayload.h"
#include "foundation/Translation.h"
#include "foundation/Utilities.h"

#include <wx/log.h>
#include <wx/thread.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include <mbedtls/error.h>
#include <mbedtls/platform_util.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>

TCPTransport::TCPTransport(int socket, Application* application, const wxString& host, int port, bool secure)
    : Transport(application, host, port, secure), socket(socket) {
    initSSLState();
    receiveFlags = systemReceiveFlags();
}

int TCPTransport::systemReceiveFlags() {
    // Asking the toolkit for the system's version starts a process; the
    // answer cannot change while the client runs, and a transport is made
    // for every server on every refresh of the lookups.
    static const int flags = [] {
        int major = 0, minor = 0;
        wxGetOsVersion(&major, &minor);
        return major == 5 && minor == 1 ? 0 : int(MSG_WAITALL);
    }();
    return flags;
}

TCPTransport::~TCPTransport() {
    // A transport dropped before any connection used it still holds its
    // descriptor and TLS state; a closed one holds at most the descriptor,
    // which is only shut down by close() so that a reader that is still
    // inside recv can never meet a reused descriptor number.
    releaseSSLState();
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
}

void TCPTransport::releaseSSLState() {
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&sslConfig);
    mbedtls_pk_free(&privateKey);
    mbedtls_x509_crt_free(&clientCertificate);
    mbedtls_x509_crt_free(&caChain);
    mbedtls_ctr_drbg_free(&ctrDrbg);
    mbedtls_entropy_free(&entropy);
    if (sslSocket.fd >= 0 && sslSocket.fd == socket)
        socket = -1;  // the accepted descriptor is shared; closed once, here
    mbedtls_net_free(&sslSocket);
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
    if (socket >= 0) {
        acceptedConnectRun = true;
        return isSecure() ? setupPassedInSecureSocket() : wxString();
    }
    return isSecure() ? connectSSL() : connectPlain();
}

bool TCPTransport::needsConnect() {
    return socket < 0 || (isSecure() && !acceptedConnectRun);
}

void TCPTransport::close() {
    closing = true;
    if (isSecure()) {
        // The close-notify alert, given a second at most: a peer that reads
        // nothing must not keep the closing thread here.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (;;) {
            int result, descriptor;
            {
                std::lock_guard<std::mutex> lock(sslMutex);
                if (!sslReady)
                    break;
                result = mbedtls_ssl_close_notify(&ssl);
                descriptor = sslSocket.fd;
            }
            if (result != MBEDTLS_ERR_SSL_WANT_READ && result != MBEDTLS_ERR_SSL_WANT_WRITE)
                break;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            waitForSocket(descriptor, result, int(left.count()));
        }
    }
    // Shut down, which wakes a blocked reader (and a handshake) at once; the
    // descriptor itself is closed when the TLS state is freed or the
    // transport deleted, after the connection's threads have ended.
    std::lock_guard<std::mutex> lock(sslMutex);
    if (socket >= 0)
        ::shutdown(socket, SHUT_RDWR);
    if (sslSocket.fd >= 0 && sslSocket.fd != socket)
        ::shutdown(sslSocket.fd, SHUT_RDWR);
}

wxString TCPTransport::getPeerCertificateInfo() {
    if (!isSecure())
        return wxString();
    char text[1024] = {};
    int result;
    {
        std::lock_guard<std::mutex> lock(sslMutex);
        const mbedtls_x509_crt* peer = sslReady ? mbedtls_ssl_get_peer_cert(&ssl) : nullptr;
        if (!peer)
            return wxString();
        result = mbedtls_x509_crt_info(text, sizeof text, "", peer);
    }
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
    std::lock_guard<std::mutex> lock(sslMutex);
    sslReady = false;
    releaseSSLState();
    // Ready to be freed again (by the destructor) without harm.
    initSSLState();
}

int TCPTransport::getLastSSLError() {
    return lastSSLError;
}

// A receive that fails for want of system buffers is tried again a few
// times after a pause.
static long receiveWithRetry(int socket, void* buffer, size_t n, int flags) {
    for (int call = 1;; ++call) {
        long result = ::recv(socket, buffer, n, flags);
        if (result != -1 || errno != ENOBUFS || call >= 16)
            return result;
        wxLogError("tcp recv unable to allocate buffer, you are running out of resources!");
        std::this_thread::sleep_for(std::chrono::milliseconds(333));
    }
}

long TCPTransport::recv(void* buffer, size_t n) {
    return receiveWithRetry(socket, buffer, n, receiveFlags);
}

long TCPTransport::recvAvailable(void* buffer, size_t n) {
    return receiveWithRetry(socket, buffer, n, 0);
}

// Every call on the TLS context runs under sslMutex with socket callbacks
// that never block; when mbedTLS wants more of the socket the lock is
// released and the thread waits for readiness before it tries again. A read
// that waits for the server therefore never delays a send, and a close
// reaches both at once.

void TCPTransport::waitForSocket(int descriptor, int mbedtlsResult, int waitMs) {
    if (descriptor < 0)
        return;
    pollfd ready{descriptor, short(mbedtlsResult == MBEDTLS_ERR_SSL_WANT_WRITE ? POLLOUT : POLLIN), 0};
    // Interruptions and time-outs simply lead to the next try, which also
    // looks at the closing flag.
    poll(&ready, 1, waitMs);
}

// A negative TLS result keeps the errno of a failed socket call, which tells
// a reset from other ends, and otherwise the caller's errno rather than one
// left over from a socket that merely had nothing to read.
static void settleErrno(int result, int callerErrno) {
    if (result == MBEDTLS_ERR_NET_CONN_RESET)
        errno = ECONNRESET;
    else if (result != MBEDTLS_ERR_NET_RECV_FAILED && result != MBEDTLS_ERR_NET_SEND_FAILED)
        errno = callerErrno;
}

// One TLS read or write: the call runs under the context's lock, and a
// thread that must wait for the socket does so outside it, so a blocked read
// never delays a send. Without a session (a failed handshake on an accepted
// socket) nothing may pass in the clear, so the call fails at once.
template <typename Call>
long TCPTransport::runSslCall(Call call, bool retryOnTimeout) {
    const int callerErrno = errno;
    int result;
    for (;;) {
        if (closing)
            return 0;
        int descriptor;
        {
            std::lock_guard<std::mutex> lock(sslMutex);
            if (!sslReady) {
                result = MBEDTLS_ERR_SSL_BAD_INPUT_DATA;
                break;
            }
            result = call();
            descriptor = sslSocket.fd;
        }
        if (result == MBEDTLS_ERR_SSL_WANT_READ || result == MBEDTLS_ERR_SSL_WANT_WRITE) {
            waitForSocket(descriptor, result, int(SSL_READ_TIMEOUT_MS));
            continue;
        }
        if (retryOnTimeout && result == MBEDTLS_ERR_SSL_TIMEOUT)
            continue;
        break;
    }
    if (result < 0) {
        lastSSLError = result;
        settleErrno(result, callerErrno);
    }
    return closing ? 0 : result;
}

long TCPTransport::recvSSL(void* buffer, size_t n) {
    return runSslCall([&] { return mbedtls_ssl_read(&ssl, static_cast<unsigned char*>(buffer), n); }, true);
}

long TCPTransport::sendPlain(const void* bytes, size_t n) {
    return ::send(socket, bytes, n, MSG_NOSIGNAL);
}

long TCPTransport::sendPlainv(const struct iovec* parts, int count) {
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(parts);
    message.msg_iovlen = size_t(count);
    return ::sendmsg(socket, &message, MSG_NOSIGNAL);
}

long TCPTransport::sendSSL(const void* bytes, size_t n) {
    // After a WANT result mbedTLS expects the same bytes again.
    return runSslCall([&] { return mbedtls_ssl_write(&ssl, static_cast<const unsigned char*>(bytes), n); }, false);
}

int TCPTransport::getPeerName(struct sockaddr* address, socklen_t* addressLength) {
    // Under the lock: the descriptor must not be published, freed or reused
    // between reading it and asking the system.
    std::lock_guard<std::mutex> lock(sslMutex);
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
    // "[v6]" names the address inside the brackets.
    wxCharBuffer hostText = hostForLookup(host).mb_str(wxConvLocal);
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
        int descriptor = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (descriptor < 0)
            continue;
        int one = 1;
        if (setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
            !connectWithTimeout(descriptor, a->ai_addr, a->ai_addrlen)) {
            ::close(descriptor);
            continue;
        }
        freeaddrinfo(list);
        // Published under the lock, so that a close from another thread sees
        // either no descriptor or the connected one; a close that came first
        // found nothing to shut down, so it is done here.
        std::lock_guard<std::mutex> lock(sslMutex);
        socket = descriptor;
        if (closing)
            ::shutdown(socket, SHUT_RDWR);
        return wxString();
    }
    if (list)
        freeaddrinfo(list);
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

// ---- TLS client set-up --------------------------------------------------------

namespace {

// A send on the session's socket with the given flags, its result in the
// TLS library's terms.
int sendWithFlags(void* context, const unsigned char* bytes, size_t n, int flags) {
    int descriptor = static_cast<mbedtls_net_context*>(context)->fd;
    if (descriptor < 0)
        return MBEDTLS_ERR_NET_INVALID_CONTEXT;
    ssize_t written = ::send(descriptor, bytes, n, MSG_NOSIGNAL | flags);
    if (written >= 0)
        return int(written);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return MBEDTLS_ERR_SSL_WANT_WRITE;
    if (errno == EPIPE || errno == ECONNRESET)
        return MBEDTLS_ERR_NET_CONN_RESET;
    return MBEDTLS_ERR_NET_SEND_FAILED;
}

// Socket callbacks of an established session: they never block, so the TLS
// lock is never held while a thread waits (see recvSSL and sendSSL).
int sendNow(void* context, const unsigned char* bytes, size_t n) {
    return sendWithFlags(context, bytes, n, MSG_DONTWAIT);
}

int recvNow(void* context, unsigned char* buffer, size_t n) {
    int descriptor = static_cast<mbedtls_net_context*>(context)->fd;
    if (descriptor < 0)
        return MBEDTLS_ERR_NET_INVALID_CONTEXT;
    ssize_t read = ::recv(descriptor, buffer, n, MSG_DONTWAIT);
    if (read >= 0)
        return int(read);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return MBEDTLS_ERR_SSL_WANT_READ;
    if (errno == EPIPE || errno == ECONNRESET)
        return MBEDTLS_ERR_NET_CONN_RESET;
    return MBEDTLS_ERR_NET_RECV_FAILED;
}

// The key-password cache: per client-certificate path, the password that
// last opened that file's key. In memory only, shared by all transports.
std::mutex& passwordCacheMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<wxString, std::string>& passwordCache() {
    static std::map<wxString, std::string> cache;
    return cache;
}

wxString mbedtlsText(int result) {
    char text[255] = {};
    mbedtls_strerror(result, text, sizeof text);
    return wxString::FromUTF8(text);
}

unsigned errorCode(int result) {
    return result < 0 ? unsigned(-result) : unsigned(result);
}

} // namespace

wxString TCPTransport::sslErrorText(const char* format, int result) {
    return wxString::Format(wxString(format), errorCode(result), getHost(), getPort(), mbedtlsText(result));
}

int TCPTransport::net_connect_timeout(mbedtls_net_context* context, const char* host, const char* port,
                                      int protocol, uint32_t timeoutMs) {
    // As mbedTLS's own socket module prepares the process.
    if (signal(SIGPIPE, SIG_IGN) == SIG_ERR)
        return MBEDTLS_ERR_NET_SOCKET_FAILED;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = protocol == MBEDTLS_NET_PROTO_UDP ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_protocol = protocol == MBEDTLS_NET_PROTO_UDP ? IPPROTO_UDP : IPPROTO_TCP;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, port, &hints, &list) != 0)
        return MBEDTLS_ERR_NET_UNKNOWN_HOST;

    auto closeContext = [context] {
        ::close(context->fd);
        context->fd = -1;
    };
    int result = MBEDTLS_ERR_NET_UNKNOWN_HOST;
    for (addrinfo* a = list; a; a = a->ai_next) {
        // Close-on-exec: the user's hook commands must not inherit server streams.
        context->fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (context->fd < 0) {
            context->fd = -1;
            result = MBEDTLS_ERR_NET_SOCKET_FAILED;
            continue;
        }
        if (!setBlocking(context->fd, false)) {
            closeContext();
            result = MBEDTLS_ERR_NET_CONNECT_FAILED;
            break;
        }
        if (::connect(context->fd, a->ai_addr, a->ai_addrlen) == 0) {
            result = 0;
            break;
        }
        if (errno != EINPROGRESS) {
            closeContext();
            result = MBEDTLS_ERR_NET_CONNECT_FAILED;
            continue;
        }
        // poll rather than select: a descriptor number above FD_SETSIZE must
        // not write past an fd_set. No further address after this one.
        pollfd writable{context->fd, POLLOUT, 0};
        int ready;
        do {
            ready = poll(&writable, 1, timeoutMs == 0 ? -1 : int(timeoutMs));
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) {
            closeContext();
            result = -1;
        } else if (ready == 0) {
            closeContext();
            result = MBEDTLS_ERR_NET_CONNECT_FAILED;
        } else {
            int pending = 0;
            socklen_t length = sizeof pending;
            if (getsockopt(context->fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0 || pending != 0) {
                closeContext();
                result = MBEDTLS_ERR_NET_CONNECT_FAILED;
            } else {
                result = 0;
            }
        }
        break;
    }
    freeaddrinfo(list);
    if (result == 0 && !setBlocking(context->fd, true)) {
        closeContext();
        result = MBEDTLS_ERR_NET_CONNECT_FAILED;
    }
    return result;
}

wxString TCPTransport::selectAppropriateSSLClientCert(const wxString& setting) {
    const wxString key = wxString::Format("%s:%u|", getHost(), unsigned(getPort())).Lower();
    const wxString lowered = setting.Lower();
    size_t from = 0;
    for (;;) {
        size_t hit = lowered.find(key, from);
        if (hit == wxString::npos)
            break;
        if (hit == 0 || lowered[hit - 1] == ',') {
            size_t begin = hit + key.length();
            size_t end = setting.find(',', begin);
            wxString path = setting.substr(begin, end == wxString::npos ? wxString::npos : end - begin);
            wxLogMessage("Using ClientSSLCert at %s", path);
            return path;
        }
        from = hit + 1;
    }
    // Empty entries (",," or a trailing comma) name nothing and are passed over.
    wxStringTokenizer entries(setting, ",", wxTOKEN_STRTOK);
    while (entries.HasMoreTokens()) {
        wxString entry = entries.GetNextToken();
        if (entry.find('|') == wxString::npos) {
            wxLogMessage("Using ClientSSLCert at %s", entry);
            return entry;
        }
    }
    return wxString();
}

void TCPTransport::requestSSLPassword(char* buffer, size_t size) {
    std::memset(buffer, 0, size);
    Application* application = getApplication();
    // Nobody to ask: a daemon has no one at a screen, and the main thread
    // cannot wait for itself. The attempt then runs without a password.
    if ((application && application->daemonMode) || wxThread::IsMain())
        return;

    auto request = MainThreadRequest<wxString>::create();
    // With no application object nothing is posted and nobody answers.
    if (!AppEventBus::post(APP_EVENT_GET_SSL_PASSWORD, GetPasswordPayload(translate("GET_SSL_PASSWORD"), request)))
        return;
    // The main thread's handler always answers, unless the exit has
    // cancelled the request first; the attempt then has no password.
    if (request->wait() != MainThreadWait::Outcome::ANSWERED)
        return;
    wxString reply = request->answer();
    wxCharBuffer text = reply.mb_str(wxConvLocal);
    if (text.data() && text.length() + 1 <= size)
        std::memcpy(buffer, text.data(), text.length() + 1);
    if (text.data())
        mbedtls_platform_zeroize(text.data(), text.length());
}

bool TCPTransport::initSSL(wxString& text) {
    text.clear();
    // A fresh start for everything but the socket (which a reverse
    // transport already holds), also when an earlier attempt left state.
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&sslConfig);
    mbedtls_pk_free(&privateKey);
    mbedtls_x509_crt_free(&clientCertificate);
    mbedtls_x509_crt_free(&caChain);
    mbedtls_ctr_drbg_free(&ctrDrbg);
    mbedtls_entropy_free(&entropy);
    mbedtls_ssl_init(&ssl);
    mbedtls_ssl_config_init(&sslConfig);
    mbedtls_pk_init(&privateKey);
    mbedtls_x509_crt_init(&clientCertificate);
    mbedtls_x509_crt_init(&caChain);
    mbedtls_ctr_drbg_init(&ctrDrbg);
    mbedtls_entropy_init(&entropy);

    Application* application = getApplication();
    const wxString setting =
        application ? application->configGetString("/General/SSLClientCert", wxString()) : wxString();
    if (!setting.empty()) {
        const wxString path = selectAppropriateSSLClientCert(setting);
        if (path.empty()) {
            text = wxString::Format("Invalid SSLClientCert path %s", setting);
            return false;
        }
        const wxScopedCharBuffer pathText = path.utf8_str();
        int result = mbedtls_x509_crt_parse_file(&clientCertificate, pathText.data());
        if (result < 0) {
            text = sslErrorText("Error -0x%04x loading client certificate when connecting to %s:%d, %s", result);
            return false;
        }

        // The file holds the key beside the certificate chain.
        char password[64] = {};
        {
            std::lock_guard<std::mutex> lock(passwordCacheMutex());
            auto cached = passwordCache().find(path);
            if (cached != passwordCache().end())
                std::strncpy(password, cached->second.c_str(), sizeof password - 1);
        }
        int promptsLeft = 3;
        for (;;) {
            mbedtls_pk_free(&privateKey);
            mbedtls_pk_init(&privateKey);
            result = mbedtls_pk_parse_keyfile(&privateKey, pathText.data(), password[0] ? password : nullptr);
            if (result == 0) {
                if (password[0]) {
                    std::lock_guard<std::mutex> lock(passwordCacheMutex());
                    passwordCache()[path] = password;
                }
                mbedtls_platform_zeroize(password, sizeof password);
                result = mbedtls_ssl_conf_own_cert(&sslConfig, &clientCertificate, &privateKey);
                if (result != 0) {
                    text = wxString::Format(
                        "Error -0x%04x loading client certificate privatekey (%s) connecting to %s:%d, %s",
                        errorCode(result), path, getHost(), getPort(), mbedtlsText(result));
                    return false;
                }
                break;
            }
            if (result == MBEDTLS_ERR_PK_PASSWORD_MISMATCH || result == MBEDTLS_ERR_PK_PASSWORD_REQUIRED) {
                const bool mismatch = result == MBEDTLS_ERR_PK_PASSWORD_MISMATCH;
                if (mismatch)
                    wxLogMessage("Invalid password for Client Certificate %s", path);
                else
                    wxLogMessage("Password is required for Client Certificate %s", path);
                if (promptsLeft > 0) {
                    --promptsLeft;
                    requestSSLPassword(password, sizeof password);
                    continue;
                }
                mbedtls_platform_zeroize(password, sizeof password);
                text = mismatch
                           ? wxString::Format("Error: Password incorrect for client certificate %s", path)
                           : wxString::Format("Error, password required for certificate %s, but none provided", path);
                return false;
            }
            mbedtls_platform_zeroize(password, sizeof password);
            text = wxString::Format("Error -0x%04x loading client certificate privatekey (%s) connecting to %s:%d, %s",
                                    errorCode(result), path, getHost(), getPort(), mbedtlsText(result));
            return false;
        }
    }

    const wxString caFile =
        application ? application->configGetString("/General/SSLCAFile", wxString()) : wxString();
    if (caFile.empty()) {
        text = wxString::Format("You must specify the SSLCAFile in the settings when connecting to %s:%d. In the "
                                "client right click USB Hubs->Advanced Settings->Certificate Authority File",
                                getHost(), getPort());
        return false;
    }
    int result = mbedtls_x509_crt_parse_file(&caChain, caFile.utf8_str().data());
    if (result < 0) {
        text = sslErrorText("Error -0x%04x loading CA certificate when connecting to %s:%d, %s. Double-check the "
                            "setting USB Hubs->Advanced Settings->Certificate Authority File",
                            result);
        return false;
    }
    mbedtls_ssl_conf_ca_chain(&sslConfig, &caChain, nullptr);
    return true;
}

int TCPTransport::seedGenerator() {
    return mbedtls_ctr_drbg_seed(&ctrDrbg, mbedtls_entropy_func, &entropy, nullptr, 0);
}

int TCPTransport::startClientSession(const char*& failedStep) {
    int result = mbedtls_net_set_block(&sslSocket);
    if (result != 0) {
        failedStep = "Error -0x%04x setting ssl blocking when connect to %s:%d, %s";
        return result;
    }
    result = mbedtls_ssl_config_defaults(&sslConfig, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                         MBEDTLS_SSL_PRESET_DEFAULT);
    if (result != 0) {
        failedStep = "Error -0x%04x setting ssl config defaults when connecting to %s:%d, %s";
        return result;
    }
    // The server's chain must lead to the configured authorities; no server
    // name is set, so its subject is not compared with the host.
    mbedtls_ssl_conf_authmode(&sslConfig, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_rng(&sslConfig, mbedtls_ctr_drbg_random, &ctrDrbg);
    result = mbedtls_ssl_setup(&ssl, &sslConfig);
    if (result != 0) {
        failedStep = "Error -0x%04x calling ssl setup when connecting to %s:%d, %s";
        return result;
    }
    // The handshake runs on callbacks that never block; this loop waits for
    // the socket itself, so that it ends at a close, when the peer stays
    // silent for a read time-out, and at the overall deadline, whichever
    // comes first.
    mbedtls_ssl_set_bio(&ssl, &sslSocket, sendNow, recvNow, nullptr);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(SSL_HANDSHAKE_DEADLINE_MS);
    auto quietSince = Clock::now();
    for (;;) {
        result = mbedtls_ssl_handshake(&ssl);
        if (result != MBEDTLS_ERR_SSL_WANT_READ && result != MBEDTLS_ERR_SSL_WANT_WRITE)
            break;
        if (closing)
            break;
        const auto now = Clock::now();
        const auto quietLimit = quietSince + std::chrono::milliseconds(SSL_READ_TIMEOUT_MS);
        const auto until = std::min(deadline, quietLimit);
        if (now >= until) {
            result = MBEDTLS_ERR_SSL_TIMEOUT;
            break;
        }
        pollfd ready{sslSocket.fd, short(result == MBEDTLS_ERR_SSL_WANT_WRITE ? POLLOUT : POLLIN), 0};
        const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
        if (poll(&ready, 1, int(waitMs)) > 0)
            quietSince = Clock::now();
    }
    if (result != 0 || closing) {
        if (result == 0)
            result = MBEDTLS_ERR_NET_CONN_RESET;  // closed while the handshake ran
        failedStep = "Error -0x%04x during SSL handshake when connecting to %s:%d, %s";
        return result;
    }
    // From now on three threads share the session: switch to the callbacks
    // that never block and open it for reads and writes.
    std::lock_guard<std::mutex> lock(sslMutex);
    mbedtls_ssl_set_bio(&ssl, &sslSocket, sendNow, recvNow, nullptr);
    sslReady = true;
    return 0;
}

wxString TCPTransport::connectSSL() {
    wxString text;
    if (!initSSL(text))
        return text;
    int result = seedGenerator();
    if (result != 0)
        return sslErrorText("Error -0x%04x calling ssl entropy seed when connect to %s:%d, %s", result);

    // Connected on a context of its own and then published under the lock,
    // so that a close from another thread always sees a whole descriptor.
    mbedtls_net_context connected;
    mbedtls_net_init(&connected);
    result = net_connect_timeout(&connected, hostForLookup(getHost()).utf8_str().data(),
                                 wxString::Format("%d", getPort()).utf8_str().data(), MBEDTLS_NET_PROTO_TCP,
                                 SSL_CONNECT_TIMEOUT_MS);
    if (result != 0)
        return sslErrorText("Error -0x%04x calling ssl net connect to %s:%d, %s", result);
    {
        std::lock_guard<std::mutex> lock(sslMutex);
        mbedtls_net_free(&sslSocket);
        sslSocket.fd = connected.fd;
        // A close that came first found no descriptor to shut down.
        if (closing)
            ::shutdown(sslSocket.fd, SHUT_RDWR);
    }

    const char* failedStep = nullptr;
    result = startClientSession(failedStep);
    if (result != 0)
        return sslErrorText(failedStep, result);
    return wxString();
}

wxString TCPTransport::setupPassedInSecureSocket() {
    // The accepted descriptor is shared with the TLS socket context; until a
    // session is established every TLS read and write fails at once.
    {
        std::lock_guard<std::mutex> lock(sslMutex);
        sslSocket.fd = socket;
    }
    wxString text;
    if (!initSSL(text))
        return text;
    int result = seedGenerator();
    if (result != 0)
        return sslErrorText("Reverse SSL Error -0x%04x calling ssl entropy seed when connect to %s:%d, %s", result);
    const char* failedStep = nullptr;
    result = startClientSession(failedStep);
    if (result != 0)
        return sslErrorText((std::string("Reverse SSL ") + failedStep).c_str(), result);
    return wxString();
}
