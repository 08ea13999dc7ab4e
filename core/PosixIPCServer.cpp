#include "core/PosixIPCServer.h"

#include "core/IPCClient.h"
#include "core/IPCText.h"

#include "foundation/PlatformDefaults.h"

#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char DEFAULT_SOCKET_DIRECTORY[] = "/tmp/kdclient_ipc";
const mode_t CHANNEL_MODE = 0660;
const mode_t DIRECTORY_MODE = 0770;
// How long a requester may take to open the response pipe or to read the
// reply.
const int PEER_TIMEOUT_MS = 5000;
// A pipe request that has not ended (line feed, or the writer's close)
// this long after its first bytes could be read is dropped unanswered: a
// writer that holds the pipe open must not hold up the callers after it.
const int REQUEST_LINE_TIMEOUT_MS = 1000;
// After stop, a reply already made is still offered this long.
const int STOPPING_TIMEOUT_MS = 1000;
// A reply at least this long asks for a response pipe of the larger size
// (the most a user's pipe may hold without privileges, by default).
const size_t LARGE_REPLY_BYTES = 256 * 1024;
const size_t LARGE_REPLY_PIPE_BYTES = 1024 * 1024;
// How long the one-shot client waits for the first byte of its reply. It
// starts counting when it has written its request, a moment before we read
// it: a reply made later than this after the read may find it gone.
const int REQUESTER_PATIENCE_MS = IPCClient::REPLY_TIMEOUT_MS - 250;
const char TOO_LONG_REPLY[] = "ERROR: Request too long";

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Checks an opened channel file: the right type, owned by this process's
// user. Then gives it this process's group and the channel mode.
bool claimChannel(int fd, mode_t type, mode_t mode, int& err) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        err = errno;
        return false;
    }
    if ((st.st_mode & S_IFMT) != type) {
        err = EEXIST;
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        err = EPERM;
        return false;
    }
    if ((st.st_gid != ::getegid() && ::fchown(fd, uid_t(-1), ::getegid()) != 0) ||
        ::fchmod(fd, mode) != 0) {
        err = errno;
        return false;
    }
    return true;
}

// The socket's mode, never through a symbolic link. Without /proc the
// C library cannot do that; the name was checked to be our socket a moment
// before, in a directory only our user and group may change.
bool chmodSocketNoFollow(int dirFd, const char* name, mode_t mode) {
    if (::fchmodat(dirFd, name, mode, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    if (errno == EOPNOTSUPP)
        return false; // a symbolic link took its place
    return ::fchmodat(dirFd, name, mode, 0) == 0;
}

} // namespace

PosixIPCServer::PosixIPCServer(Application* application, bool isService, IPCCore* core)
    : IPCServer(application, isService, core),
      requestPipePath(PlatformDefaults::requestPipePath),
      responsePipePath(PlatformDefaults::responsePipePath),
      socketDirectory(DEFAULT_SOCKET_DIRECTORY) {
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

PosixIPCServer::~PosixIPCServer() {
    stop();
    if (wakeFd >= 0)
        ::close(wakeFd);
}

void PosixIPCServer::setChannelPaths(const wxString& requestPipe, const wxString& responsePipe,
                                     const wxString& socketDir) {
    requestPipePath = requestPipe.utf8_string();
    responsePipePath = responsePipe.utf8_string();
    socketDirectory = socketDir.utf8_string();
}

wxString PosixIPCServer::socketPath() const {
    return wxString::FromUTF8(socketDirectory + "/socket");
}

bool PosixIPCServer::createPipe(const std::string& path, const char* failFormat) {
    // Created owner-only; the mode is widened for the group on the opened
    // descriptor, never through the path.
    bool made = ::mkfifo(path.c_str(), 0600) == 0;
    if (!made && errno == EEXIST && removeForeignChannel(path))
        made = ::mkfifo(path.c_str(), 0600) == 0;
    if (!made && errno != EEXIST) {
        const int err = errno;
        wxLogError(failFormat, wxString::FromUTF8(path), (unsigned long)err, IPCText::errnoText(err));
        return false;
    }
    // Opening the reading end without blocking does not wait for a writer;
    // a symbolic link fails here (ELOOP).
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    int err = 0;
    bool ok = false;
    if (fd < 0)
        err = errno;
    else
        ok = claimChannel(fd, S_IFIFO, CHANNEL_MODE, err);
    if (fd >= 0)
        ::close(fd);
    if (!ok) {
        wxLogError(failFormat, wxString::FromUTF8(path), (unsigned long)err, IPCText::errnoText(err));
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid())
            startFailure = wxString::Format("IPC Server: %s belongs to user %lu, not to this user (%lu); it is left "
                                            "alone, and the local API cannot start until its owner or root removes it",
                                            wxString::FromUTF8(path), (unsigned long)st.st_uid,
                                            (unsigned long)::geteuid());
        else
            startFailure = wxString::Format("IPC Server: %s is not a named pipe of this user; it is left alone",
                                            wxString::FromUTF8(path));
        wxLogError("%s", startFailure);
    }
    return ok;
}

bool PosixIPCServer::removeForeignChannel(const std::string& path) {
    // Only root may take a channel path from another user: anyone may put
    // files in /tmp, and one put there before the start would keep the
    // instance from serving its API. The file goes, never what a link at
    // the path points to; a directory only when it is empty.
    struct stat st {};
    if (::geteuid() != 0 || ::lstat(path.c_str(), &st) != 0 || st.st_uid == 0)
        return false;
    const int rc = S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
    if (rc != 0) {
        const int err = errno;
        wxLogError("IPC Server cannot remove %s of user %lu, error %lu (%s)", wxString::FromUTF8(path),
                   (unsigned long)st.st_uid, (unsigned long)err, IPCText::errnoText(err));
        return false;
    }
    wxLogWarning("IPC Server removed %s of user %lu from its channel path", wxString::FromUTF8(path),
                 (unsigned long)st.st_uid);
    return true;
}

bool PosixIPCServer::start() {
    if (started)
        return true;
    if (wakeFd < 0) {
        wxLogError("IPC Server cannot create its stop event, error %lu (%s)", (unsigned long)errno,
                   IPCText::errnoText(errno));
        return false;
    }
    if (!createPipe(requestPipePath, "IPC Server (mknod server pipe %s) failed, error %lu (%s)"))
        return false;
    if (!createPipe(responsePipePath, "IPC Server (mknod server response pipe %s) failed, error %lu (%s)")) {
        ::unlink(requestPipePath.c_str());
        return false;
    }
    started = true;
    pipeThread = std::thread(&PosixIPCServer::connectionThreadRoutine, this);
    listenerThread = std::thread(&PosixIPCServer::afLocalConnectionThreadRoutine, this);
    return true;
}

void PosixIPCServer::stop() {
    if (stopped)
        return;
    stopped = true;
    // Unbinds the events and answers every waiting request.
    IPCServer::stop();
    if (!started)
        return;
    // Wakes every wait of the channel threads (the eventfd stays readable).
    const uint64_t one = 1;
    if (::write(wakeFd, &one, sizeof one) < 0)
        wxLogError("IPC Server cannot signal its stop, error %lu (%s)", (unsigned long)errno, IPCText::errnoText(errno));
    {
        std::lock_guard<std::mutex> lock(clientsMutex);
        clientsChanged.notify_all();
    }
    if (listenerThread.joinable())
        listenerThread.join();
    std::list<std::thread> ended;
    {
        std::unique_lock<std::mutex> lock(clientsMutex);
        clientsChanged.wait(lock, [this] { return clientThreads.empty(); });
        ended.swap(finishedClients);
    }
    for (std::thread& thread : ended)
        thread.join();
    if (pipeThread.joinable())
        pipeThread.join();
}

bool PosixIPCServer::waitFd(int fd, short events, int timeoutMs) {
    const long long deadline = timeoutMs < 0 ? 0 : nowMs() + timeoutMs;
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            const long long left = deadline - nowMs();
            if (left <= 0)
                return false;
            wait = int(left);
        }
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const int rc = ::poll(fds, 2, wait);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (rc == 0)
            return false;
        if (fds[0].revents)
            return true;
        if (fds[1].revents)
            return false;
    }
}

PosixIPCServer::RequestRead PosixIPCServer::readRequestLine(int fd, std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    const long long deadline = nowMs() + REQUEST_LINE_TIMEOUT_MS;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                if (line.size() < MAX_REQUEST_BYTES)
                    line.push_back(chunk[i]);
                else if (chunk[i] != '\n')
                    tooLong = true;
                if (chunk[i] == '\n') {
                    // The line feed ends the request; it is not part of it.
                    if (!line.empty() && line.back() == '\n')
                        line.pop_back();
                    dropWaitingBytes(fd);
                    return RequestRead::complete;
                }
            }
            continue;
        }
        if (n == 0) // every writer closed: the request ends here
            return line.empty() && !tooLong ? RequestRead::empty : RequestRead::complete;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN) {
            const int err = errno;
            wxLogMessage("IPC Server fgets failed, error %lu (%s)", (unsigned long)err, IPCText::errnoText(err));
            return RequestRead::failed;
        }
        const long long left = deadline - nowMs();
        if (left <= 0 || !waitFd(fd, POLLIN, int(left))) {
            if (!stopRequested)
                wxLogMessage("IPC Server dropped a request that did not end within %d ms (%lu bytes came)",
                             REQUEST_LINE_TIMEOUT_MS, (unsigned long)line.size());
            return RequestRead::failed;
        }
    }
}

void PosixIPCServer::dropWaitingBytes(int fd) {
    // What came with the line, after it, is no request of its own.
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        return;
    }
}

bool PosixIPCServer::takeTurn(int fd) {
    // Callers of ours write their request only while they hold this lock
    // and the pipe is empty. Holding it from the read of a request until
    // its reply is written or given up keeps the next caller's request,
    // and its read of the response pipe, out of an exchange that another
    // caller began and left.
    const long long deadline = nowMs() + PEER_TIMEOUT_MS;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        const long long left = deadline - nowMs();
        if (left <= 0)
            break;
        // A caller holds it while it writes one request.
        pollfd wake{wakeFd, POLLIN, 0};
        if (::poll(&wake, 1, int(std::min<long long>(left, 2))) > 0)
            return false;
    }
    wxLogMessage("IPC Server: the request pipe's lock stays taken; the request is read without it");
    return false;
}

void PosixIPCServer::writePipeReply(const std::string& bytes, bool late) {
    if (late) {
        writeLatePipeReply(bytes);
        return;
    }
    // The requester opens the response pipe after it has sent the request;
    // wait for it, but never longer than it waits for the reply.
    const long long openDeadline = nowMs() + (stopRequested ? STOPPING_TIMEOUT_MS : PEER_TIMEOUT_MS);
    int fd = -1;
    for (;;) {
        fd = ::open(responsePipePath.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            break;
        const int err = errno;
        if (err == EINTR)
            continue;
        if (err != ENXIO || nowMs() >= openDeadline) {
            wxLogMessage("IPC Server failed to open client pipe, error %lu (%s)", (unsigned long)err, IPCText::errnoText(err));
            return;
        }
        ::usleep(2000);
    }
    writeReplyBytes(fd, bytes, PEER_TIMEOUT_MS);
    ::close(fd);
}

void PosixIPCServer::writeLatePipeReply(const std::string& bytes) {
    // The pipes carry no request id, and the requester of this reply gave
    // up waiting for it. A one-shot client that comes next would take it
    // for the answer to its own request, so it is written only while no
    // client holds the exchange lock, and under that lock ourselves: the
    // next client gets the lock once the reply is in the pipe, and drops
    // what it finds there before it sends its request. A script that reads
    // the pipe without the lock still gets it. No writer is opened while a
    // client holds the lock: one that comes and goes reads as a hang-up in
    // that client's exchange.
    const int lockFd = ::open(responsePipePath.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (lockFd < 0)
        return;
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        wxLogMessage("IPC Server: a reply came after its requester stopped waiting; another waits, dropped");
    } else {
        const int fd = ::open(responsePipePath.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            // Our own reader keeps the pipe open: with nobody else reading,
            // a reply longer than the pipe holds waits only briefly.
            writeReplyBytes(fd, bytes, STOPPING_TIMEOUT_MS);
            ::close(fd);
        }
    }
    ::close(lockFd); // ends the lock
}

bool PosixIPCServer::writeReplyBytes(int fd, const std::string& reply, int stallMs) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        wxLogMessage("IPC Server failed to open client pipe, error %lu (%s)", (unsigned long)ENXIO, IPCText::errnoText(ENXIO));
        return false;
    }
    // A long reply goes through in fewer and larger steps when the pipe
    // holds more than its default 64 KiB; without the room (the system's
    // limit for a user) it goes as it always did.
    if (reply.size() >= LARGE_REPLY_BYTES)
        ::fcntl(fd, F_SETPIPE_SZ, int(LARGE_REPLY_PIPE_BYTES));
    // The reply, then its end mark; written from where they are, so that a
    // reply of many megabytes is never copied to add the mark.
    static const char endMark = '\x01';
    const struct {
        const char* data;
        size_t size;
    } parts[2] = {{reply.data(), reply.size()}, {&endMark, 1}};
    const size_t total = reply.size() + 1;
    size_t written = 0;
    for (const auto& part : parts) {
        size_t done = 0;
        while (done < part.size) {
            const ssize_t n = ::write(fd, part.data + done, part.size - done);
            if (n > 0) {
                done += size_t(n);
                written += size_t(n);
                continue;
            }
            int err = errno;
            if (n < 0 && err == EINTR)
                continue;
            if (n < 0 && err == EAGAIN) {
                // The reply may exceed the pipe's buffer: wait for the reader.
                pollfd p{fd, POLLOUT, 0};
                const int rc = ::poll(&p, 1, stopRequested ? std::min(stallMs, STOPPING_TIMEOUT_MS) : stallMs);
                if (rc > 0 && (p.revents & POLLOUT))
                    continue;
                err = rc == 0 ? ETIMEDOUT : EPIPE;
            }
            wxLogMessage("IPC Server fwrite failed (%d bytes written, %d expected), error %lu (%s)",
                         int(written), int(total), (unsigned long)err, IPCText::errnoText(err));
            return false;
        }
    }
    return true;
}

void PosixIPCServer::connectionThreadRoutine() {
    // A reader of our own stays open for as long as we serve: while the
    // pipe is opened again between two requests, a requester's open still
    // finds a reader (with none it fails at once, as for a pipe that no
    // instance serves) and its request waits in the pipe for the next open.
    const int keeper = ::open(requestPipePath.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    while (!stopRequested) {
        const int fd = ::open(requestPipePath.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            wxLogError("IPC Server failed to open server pipe, error %lu (%s)", (unsigned long)err, IPCText::errnoText(err));
            break;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid()) {
            wxLogError("IPC Server failed to open server pipe, error %lu (%s)", (unsigned long)EEXIST,
                       IPCText::errnoText(EEXIST));
            ::close(fd);
            break;
        }
        // Until a writer sends something there is no limit; only stop ends
        // the wait.
        if (!waitFd(fd, POLLIN, -1) || stopRequested) {
            ::close(fd);
            continue;
        }
        // The turn ends with the close of fd.
        takeTurn(fd);
        // The requester starts waiting once it has written the request,
        // about when it can be read here.
        const long long requesterGone = nowMs() + REQUESTER_PATIENCE_MS;
        std::string line;
        bool tooLong = false;
        const RequestRead read = readRequestLine(fd, line, tooLong);
        if (stopRequested || read != RequestRead::complete) {
            // A writer that came and went without a byte asked nothing.
            ::close(fd);
            continue;
        }
        const std::string reply = tooLong ? std::string(TOO_LONG_REPLY) : processRequestBytes(IPCText::decode(line));
        writePipeReply(reply, nowMs() >= requesterGone);
        ::close(fd);
    }
    if (keeper >= 0)
        ::close(keeper);
    ::unlink(requestPipePath.c_str());
    ::unlink(responsePipePath.c_str());
}

bool PosixIPCServer::waitSocketReady(int timeoutMs) {
    std::unique_lock<std::mutex> lock(clientsMutex);
    clientsChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return socketReady != 0; });
    return socketReady > 0;
}

void PosixIPCServer::afLocalConnectionThreadRoutine() {
    auto giveUp = [this] {
        std::lock_guard<std::mutex> lock(clientsMutex);
        socketReady = -1;
        clientsChanged.notify_all();
    };

    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        const int err = errno;
        wxLogError("IPC Server AF_UNIX socket create failed, error %lu (%s)", (unsigned long)err, IPCText::errnoText(err));
        giveUp();
        return;
    }
    listeningSocket = sock;

    // The directory: created owner-only, then checked and given the group
    // through its descriptor. One that is not ours is never used.
    int err = 0;
    bool made = ::mkdir(socketDirectory.c_str(), 0700) == 0;
    if (!made && errno == EEXIST && removeForeignChannel(socketDirectory))
        made = ::mkdir(socketDirectory.c_str(), 0700) == 0;
    if (!made && errno != EEXIST)
        err = errno;
    int dirFd = -1;
    if (err == 0) {
        dirFd = ::open(socketDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dirFd < 0)
            err = errno == ENOTDIR ? ELOOP : errno;
        else if (!claimChannel(dirFd, S_IFDIR, DIRECTORY_MODE, err)) {
            ::close(dirFd);
            dirFd = -1;
        }
    }
    const std::string path = socketDirectory + "/socket";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (err == 0 && path.size() >= sizeof address.sun_path)
        err = ENAMETOOLONG;
    if (err == 0) {
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::unlinkat(dirFd, "socket", 0) != 0 && errno != ENOENT)
            err = errno;
        else if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            err = errno;
        else {
            // The directory is ours and closed to others, so the name
            // still is the socket just bound.
            struct stat st {};
            if (::fstatat(dirFd, "socket", &st, AT_SYMLINK_NOFOLLOW) != 0)
                err = errno;
            else if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
                err = EEXIST;
            else if ((st.st_gid != ::getegid() &&
                      ::fchownat(dirFd, "socket", uid_t(-1), ::getegid(), AT_SYMLINK_NOFOLLOW) != 0) ||
                     !chmodSocketNoFollow(dirFd, "socket", CHANNEL_MODE))
                err = errno;
        }
    }
    bool listening = false;
    if (err != 0) {
        wxLogError("IPC Server bind AF_LOCAL socket failed, error %lu (%s)", (unsigned long)err, IPCText::errnoText(err));
    } else if (::listen(sock, 5) != 0) {
        err = errno;
        wxLogError("IPC Server listen AF_LOCAL socket failed, error %lu (%s)", (unsigned long)err, IPCText::errnoText(err));
    } else {
        listening = true;
        std::lock_guard<std::mutex> lock(clientsMutex);
        socketReady = 1;
        clientsChanged.notify_all();
    }

    while (listening && !stopRequested) {
        // At most MAX_SOCKET_CLIENTS at once; the others wait in the queue.
        std::list<std::thread> ended;
        {
            std::unique_lock<std::mutex> lock(clientsMutex);
            clientsChanged.wait(lock, [this] { return activeClients < MAX_SOCKET_CLIENTS || stopRequested; });
            ended.swap(finishedClients);
        }
        for (std::thread& thread : ended)
            thread.join();
        if (stopRequested || !waitFd(sock, POLLIN, -1))
            break;
        const int client = ::accept4(sock, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            const int acceptErr = errno;
            if (acceptErr != EINTR && acceptErr != EAGAIN && acceptErr != ECONNABORTED)
                wxLogMessage("IPC Server accept AF_LOCAL socket failed, error %lu (%s)", (unsigned long)acceptErr,
                             IPCText::errnoText(acceptErr));
            continue;
        }
        std::lock_guard<std::mutex> lock(clientsMutex);
        ++activeClients;
        auto self = clientThreads.emplace(clientThreads.end());
        // The thread finds its own entry under clientsMutex, which is held
        // until the entry holds it.
        *self = std::thread([this, client, self] {
            afSocketHandlerThreadRoutine(client);
            finishClient(self);
        });
    }

    ::close(sock);
    listeningSocket = -1;
    if (dirFd >= 0) {
        if (listening || err != 0)
            ::unlinkat(dirFd, "socket", 0);
        ::close(dirFd);
        ::rmdir(socketDirectory.c_str());
    }
    if (!listening)
        giveUp();
}

void PosixIPCServer::finishClient(std::list<std::thread>::iterator self) {
    std::lock_guard<std::mutex> lock(clientsMutex);
    finishedClients.splice(finishedClients.end(), clientThreads, self);
    --activeClients;
    clientsChanged.notify_all();
}

void PosixIPCServer::afSocketHandlerThreadRoutine(int clientSocket) {
    timeval sendTimeout{PEER_TIMEOUT_MS / 1000, 0};
    ::setsockopt(clientSocket, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);

    // The request runs up to the byte 0x04; a client that closes before it,
    // or sends nothing for PEER_TIMEOUT_MS, gets no reply.
    std::string request;
    bool complete = false;
    bool tooLong = false;
    char chunk[4096];
    while (!complete) {
        if (!waitFd(clientSocket, POLLIN, PEER_TIMEOUT_MS))
            break;
        const ssize_t n = ::recv(clientSocket, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        const char* end = static_cast<const char*>(std::memchr(chunk, '\x04', size_t(n)));
        const size_t take = end ? size_t(end - chunk) : size_t(n);
        if (request.size() + take > MAX_REQUEST_BYTES) {
            tooLong = true;
            // Read the rest (for a bounded time) so that the client can
            // finish sending and then read the refusal.
            const long long deadline = nowMs() + PEER_TIMEOUT_MS;
            bool ended = end != nullptr;
            while (!ended) {
                const long long left = deadline - nowMs();
                if (left <= 0 || !waitFd(clientSocket, POLLIN, int(left)))
                    break;
                const ssize_t more = ::recv(clientSocket, chunk, sizeof chunk, 0);
                if (more < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                ended = more <= 0 || std::memchr(chunk, '\x04', size_t(more)) != nullptr;
            }
            break;
        }
        request.append(chunk, take);
        complete = end != nullptr;
    }

    if (complete || tooLong) {
        const std::string bytes = tooLong ? std::string(TOO_LONG_REPLY) : processRequestBytes(IPCText::decode(request));
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(clientSocket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            const int err = n < 0 ? errno : EPIPE;
            wxLogMessage("Failed to write ipc local response, %lu (%s)", (unsigned long)err, IPCText::errnoText(err));
            break;
        }
    }
    ::close(clientSocket);
}
