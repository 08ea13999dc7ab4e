#include "core/IPCClient.h"

#include "core/IPCText.h"

#include "foundation/PlatformDefaults.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::atomic<bool> useSocketFlag{false};

std::mutex pathsMutex;
std::string requestPipeOverride;
std::string responsePipeOverride;
std::string socketDirectoryOverride;

const char DEFAULT_SOCKET_DIRECTORY[] = "/tmp/kdclient_ipc";
// A socket client that gets no byte for this long gives up; it only bounds
// a server that hangs ("USE" answers within seconds).
const int SOCKET_TIMEOUT_SEC = 60;

struct Paths {
    std::string requestPipe;
    std::string responsePipe;
    std::string socketPath;
};

Paths currentPaths() {
    std::lock_guard<std::mutex> lock(pathsMutex);
    Paths paths;
    paths.requestPipe = requestPipeOverride.empty() ? std::string(PlatformDefaults::requestPipePath)
                                                    : requestPipeOverride;
    paths.responsePipe = responsePipeOverride.empty() ? std::string(PlatformDefaults::responsePipePath)
                                                      : responsePipeOverride;
    paths.socketPath =
        (socketDirectoryOverride.empty() ? std::string(DEFAULT_SOCKET_DIRECTORY) : socketDirectoryOverride) +
        "/socket";
    return paths;
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

// A channel that this user may not open: the instance may well run, so
// "no response" would mislead.
wxString accessDeniedText(const std::string& path) {
    return wxString::Format("IPC channel %s: permission denied; this user may not use the running client's local API "
                            "(see \"Access to the local API\" in README.md)",
                            wxString::FromUTF8(path));
}

// How long a caller waits for the callers before it to finish their
// exchanges over the pipes ("USE" may take several seconds each).
const int PIPE_LOCK_TIMEOUT_MS = 60000;

// A channel is trusted only when root or the calling user owns it and other
// users may not write to it: anyone may create files in /tmp, and a channel
// of another user would read the requests (passwords included) and answer
// them in the instance's place. Sets the error text naming the path.
bool trustedChannel(const struct stat& st, const std::string& path, wxString& error) {
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        error = wxString::Format("IPC channel %s is not trusted: it belongs to user %lu, not to root or to this user",
                                 wxString::FromUTF8(path), (unsigned long)st.st_uid);
        return false;
    }
    if (st.st_mode & S_IWOTH) {
        error = wxString::Format("IPC channel %s is not trusted: other users may write to it", wxString::FromUTF8(path));
        return false;
    }
    return true;
}

// Takes an exclusive lock on fd, waiting for other holders until the
// deadline. With emptyPipe only at a moment when the pipe of fd holds no
// bytes: those are a request that the instance is about to read, under
// the lock, so it is let go again meanwhile.
bool lockExclusive(int fd, std::chrono::steady_clock::time_point deadline, bool emptyPipe) {
    int pauseMs = 1;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            int waiting = 0;
            if (!emptyPipe || (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0))
                return true;
            ::flock(fd, LOCK_UN);
        } else if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        ::usleep(useconds_t(pauseMs) * 1000);
        pauseMs = std::min(pauseMs * 2, 20);
    }
}

// Waits for the events on fd; 1 ready, 0 time-out, -1 error (errno set).
int waitFor(int fd, short events, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, left > 0 ? int(left) : 0);
        if (rc > 0)
            return 1;
        if (rc == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

} // namespace

void IPCClient::setIpcUseSocket(bool useSocket) {
    useSocketFlag = useSocket;
}

bool IPCClient::ipcUseSocket() {
    return useSocketFlag;
}

void IPCClient::setChannelPaths(const wxString& requestPipe, const wxString& responsePipe,
                                const wxString& socketDirectory) {
    std::lock_guard<std::mutex> lock(pathsMutex);
    requestPipeOverride = requestPipe.utf8_string();
    responsePipeOverride = responsePipe.utf8_string();
    socketDirectoryOverride = socketDirectory.utf8_string();
}

bool IPCClient::decodedExchange(Exchange exchange, const wxString& request, wxString& reply, wxString& error) {
    IPCReplyBuffer bytes;
    if (!exchange(request, bytes, error))
        return false;
    reply = IPCText::decode(bytes.str());
    return true;
}

bool IPCClient::sendIpcRequest(const wxString& request, wxString& reply, wxString& error) {
    return decodedExchange(&sendIpcRequestUtf8, request, reply, error);
}

bool IPCClient::sendIpcRequestUtf8(const wxString& request, IPCReplyBuffer& reply, wxString& error) {
    if (useSocketFlag)
        return socketExchange(request, reply, error);
    return pipesExchange(request, reply, error);
}

bool IPCClient::sendIpcRequestPipes(const wxString& request, wxString& reply, wxString& error) {
    return decodedExchange(&pipesExchange, request, reply, error);
}

bool IPCClient::sendIpcRequestSocket(const wxString& request, wxString& reply, wxString& error) {
    return decodedExchange(&socketExchange, request, reply, error);
}

bool IPCClient::pipesExchange(const wxString& request, IPCReplyBuffer& reply, wxString& error) {
    const Paths paths = currentPaths();

    struct stat st {};
    if (::stat(paths.requestPipe.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT)
            error = "An existing client is not running. Start the client first so it can be connected to";
        else
            error = wxString::Format("IPC stat failed, error %lu (%s)", (unsigned long)err, IPCText::errnoText(err));
        return false;
    }
    if (!trustedChannel(st, paths.requestPipe, error))
        return false;

    // The pipes carry no request id: each caller holds an exclusive lock on
    // the response pipe for its whole exchange, request and reply, so that
    // no two callers read each other's replies.
    Descriptor lock(::open(paths.responsePipe.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (lock.fd < 0 && errno == ENOENT) {
        // A running instance keeps both pipes: a request pipe alone was
        // left behind.
        error = "No response from IPC server";
        return false;
    }
    struct stat locked {};
    if (lock.fd < 0 || ::fstat(lock.fd, &locked) != 0 || !S_ISFIFO(locked.st_mode)) {
        const int err = lock.fd < 0 ? errno : ENXIO;
        if (err == EACCES) {
            error = accessDeniedText(paths.responsePipe);
            return false;
        }
        error = wxString::Format("IPC client, server response open failed, error %lu (%s)", (unsigned long)err,
                                 IPCText::errnoText(err));
        return false;
    }
    if (!trustedChannel(locked, paths.responsePipe, error))
        return false;
    const auto lockDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PIPE_LOCK_TIMEOUT_MS);
    if (!lockExclusive(lock.fd, lockDeadline, false)) {
        error = "IPC client timeout waiting for server...";
        return false;
    }
    // The reply is read through a descriptor opened now: one opened before
    // would report the earlier callers' replies as a hang-up.
    Descriptor responsePipe(::open(paths.responsePipe.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (responsePipe.fd < 0 || ::fstat(responsePipe.fd, &opened) != 0 || !S_ISFIFO(opened.st_mode) ||
        opened.st_ino != locked.st_ino || opened.st_dev != locked.st_dev) {
        const int err = responsePipe.fd < 0 ? errno : ENXIO;
        error = wxString::Format("IPC client, server response open failed, error %lu (%s)", (unsigned long)err,
                                 IPCText::errnoText(err));
        return false;
    }
    // Without a reader the open fails at once (ENXIO): no instance serves
    // the pipe. Anything but a pipe there is not an instance either.
    {
        // The server reopens the pipe between two requests; a request that
        // falls into that moment tries again.
        Descriptor requestPipe(-1);
        for (int attempt = 0; attempt < 50; ++attempt) {
            requestPipe.fd = ::open(paths.requestPipe.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
            if (requestPipe.fd >= 0 || errno != ENXIO)
                break;
            ::usleep(2000);
        }
        struct stat requestStat {};
        if (requestPipe.fd < 0 && errno == EACCES) {
            error = accessDeniedText(paths.requestPipe);
            return false;
        }
        if (requestPipe.fd < 0 || ::fstat(requestPipe.fd, &requestStat) != 0 || !S_ISFIFO(requestStat.st_mode)) {
            error = "No response from IPC server";
            return false;
        }
        // The name may have changed hands since it was looked at.
        if (!trustedChannel(requestStat, paths.requestPipe, error))
            return false;
        // The instance holds the request pipe's lock from the read of a
        // request until its reply is written or given up. A caller before
        // us may have left its exchange (killed, or no longer reading): we
        // write only once that exchange is over, and the pipe holds no
        // other request, else its reply would come to us.
        if (!lockExclusive(requestPipe.fd, lockDeadline, true)) {
            error = "IPC client timeout waiting for server...";
            return false;
        }
        // Whatever the response pipe holds now answers an earlier caller:
        // it is not ours.
        char stale[4096];
        for (;;) {
            const ssize_t n = ::read(responsePipe.fd, stale, sizeof stale);
            if (n > 0 || (n < 0 && errno == EINTR))
                continue;
            break;
        }
        // The line feed ends the request at once, also while some other
        // writer holds the pipe open (the instance reads up to the first).
        const std::string bytes = request.utf8_string() + '\n';
        size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(requestPipe.fd, bytes.data() + written, bytes.size() - written);
            if (n > 0) {
                written += size_t(n);
                continue;
            }
            const int err = errno;
            if (n < 0 && err == EINTR)
                continue;
            if (n < 0 && err == EAGAIN) {
                // A request longer than the pipe holds: the instance reads
                // on only once it has the lock. The pipe is ours meanwhile:
                // no caller of ours writes while we hold the response pipe.
                ::flock(requestPipe.fd, LOCK_UN);
                if (waitFor(requestPipe.fd, POLLOUT, REPLY_TIMEOUT_MS) == 1)
                    continue;
            }
            error = wxString::Format("IPC client write request failed (%d bytes written, %d expected), error %lu (%s)",
                                     int(written), int(bytes.size()), (unsigned long)err, IPCText::errnoText(err));
            return false;
        }
        // Closing ends our hold of the lock; the instance takes it to read.
    }

    // The reply may be far longer than the pipe holds: read until its final
    // byte 0x01, giving up only when no byte comes for REPLY_TIMEOUT_MS.
    const size_t READ_BYTES = 1024 * 1024;
    bool first = true;
    const auto firstByteDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(REPLY_TIMEOUT_MS);
    for (;;) {
        int waitMs = REPLY_TIMEOUT_MS;
        if (first) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  firstByteDeadline - std::chrono::steady_clock::now())
                                  .count();
            waitMs = left > 0 ? int(left) : 0;
        }
        const int ready = waitFor(responsePipe.fd, POLLIN, waitMs);
        if (ready == 0) {
            error = first ? wxString("IPC client timeout waiting for server...")
                          : wxString("Error, IPC pipe was broken before finishing read");
            return false;
        }
        if (ready < 0) {
            error = "IPC client unknown error";
            return false;
        }
        if (!reply.reserve(READ_BYTES)) {
            error = wxString::Format("IPC read failed, error %lu (%s)", (unsigned long)ENOMEM, IPCText::errnoText(ENOMEM));
            return false;
        }
        const ssize_t n = ::read(responsePipe.fd, reply.free(), READ_BYTES);
        if (n > 0) {
            first = false;
            reply.added(size_t(n));
            if (reply.back() == '\x01') {
                reply.dropLast();
                return true;
            }
            continue;
        }
        if (n == 0 && first) {
            // The writer of the reply before ours may still have been open
            // when we opened the pipe; its close reads as an end of file.
            // Ours has not begun: a reader opened now waits for its writer.
            Descriptor again(::open(paths.responsePipe.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
            struct stat reopened {};
            if (again.fd < 0 || ::fstat(again.fd, &reopened) != 0 || reopened.st_ino != locked.st_ino ||
                reopened.st_dev != locked.st_dev) {
                error = "Error, IPC pipe was broken before finishing read";
                return false;
            }
            std::swap(responsePipe.fd, again.fd);
            continue;
        }
        if (n == 0) {
            error = "Error, IPC pipe was broken before finishing read";
            return false;
        }
        const int err = errno;
        if (err == EINTR || err == EAGAIN)
            continue;
        error = wxString::Format("IPC read failed, error %lu (%s)", (unsigned long)err, IPCText::errnoText(err));
        return false;
    }
}

bool IPCClient::socketExchange(const wxString& request, IPCReplyBuffer& reply, wxString& error) {
    const Paths paths = currentPaths();

    Descriptor sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.fd < 0) {
        const int err = errno;
        error = wxString::Format("IPC client AF_UNIX socket error %lu (%s)", (unsigned long)err, IPCText::errnoText(err));
        return false;
    }
    timeval timeout{SOCKET_TIMEOUT_SEC, 0};
    ::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(sock.fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (paths.socketPath.size() >= sizeof address.sun_path) {
        error = wxString::Format("IPC client AF_UNIX connect error %lu (%s)", (unsigned long)ENAMETOOLONG,
                                 IPCText::errnoText(ENAMETOOLONG));
        return false;
    }
    std::memcpy(address.sun_path, paths.socketPath.c_str(), paths.socketPath.size() + 1);
    // The directory decides what the socket's name means; it and the socket
    // must be the instance's own, and the listener must run as root or as
    // this user.
    const std::string directory = paths.socketPath.substr(0, paths.socketPath.rfind('/'));
    struct stat st {};
    if (!directory.empty() && ::lstat(directory.c_str(), &st) == 0 && !trustedChannel(st, directory, error))
        return false;
    if (::lstat(paths.socketPath.c_str(), &st) == 0 && !trustedChannel(st, paths.socketPath, error))
        return false;
    int rc;
    do {
        rc = ::connect(sock.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        error = err == EACCES ? accessDeniedText(paths.socketPath)
                              : wxString::Format("IPC client AF_UNIX connect error %lu (%s)", (unsigned long)err,
                                                 IPCText::errnoText(err));
        return false;
    }
    ucred peer{};
    socklen_t peerSize = sizeof peer;
    if (::getsockopt(sock.fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 ||
        (peer.uid != 0 && peer.uid != ::geteuid())) {
        error = wxString::Format("IPC channel %s is not trusted: it belongs to user %lu, not to root or to this user",
                                 wxString::FromUTF8(paths.socketPath), (unsigned long)peer.uid);
        return false;
    }

    const std::string bytes = request.utf8_string();
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(sock.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        const int err = errno;
        if (n < 0 && err == EINTR)
            continue;
        error = wxString::Format("IPC AF_UNIX client write error %lu (%s)", (unsigned long)err, IPCText::errnoText(err));
        return false;
    }
    const char delimiter = '\x04';
    ssize_t n;
    do {
        n = ::send(sock.fd, &delimiter, 1, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n != 1) {
        const int err = errno;
        error = wxString::Format("IPC AF_UNIX client writing delim error %lu (%s)", (unsigned long)err,
                                 IPCText::errnoText(err));
        return false;
    }

    // The reply runs up to the server's close.
    const size_t READ_BYTES = 1024 * 1024;
    for (;;) {
        if (!reply.reserve(READ_BYTES)) {
            error = wxString::Format("IPC AF_UNIX client read error %lu (%s)", (unsigned long)ENOMEM,
                                     IPCText::errnoText(ENOMEM));
            return false;
        }
        const ssize_t got = ::recv(sock.fd, reply.free(), READ_BYTES, 0);
        if (got > 0) {
            reply.added(size_t(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            error = "IPC AF_UNIX client timeout waiting for server...";
            return false;
        }
        break;
    }
    return true;
}
