#pragma once

// A stand-in for a running instance on the local socket: a real unix-domain
// socket in a private temporary directory, served by one thread that reads
// each request up to its end byte 0x04, records it and answers it with the
// text the test chooses, then closes the connection. Point the client at
// directory() (IPCClient::setChannelPaths). Header only, so that any test
// program can use it without the core.

#include "tests/harness/TempTree.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace testutil {

class FakeServicePeer {
public:
    // The answer to one request. An answer made with thenStop(text) is
    // sent as text, and then the peer stops: later connections fail as with
    // no instance running.
    using Answerer = std::function<std::string(const std::string& request)>;
    static std::string thenStop(const std::string& text) { return stopMarker() + text; }

    explicit FakeServicePeer(Answerer answerer = [](const std::string&) { return std::string("OK"); })
        : answerer(std::move(answerer)) {
        dir = tree.root();
        socketPath = dir + "/socket";
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::chmod(socketPath.c_str(), 0600) != 0 || ::listen(listener, 16) != 0) {
            closeListener();
            return;
        }
        server = std::thread([this] { serve(); });
    }

    ~FakeServicePeer() {
        stop();
        {
            std::lock_guard<std::mutex> lock(mutex);
            ending = true;
        }
        if (server.joinable())
            server.join();
    }

    FakeServicePeer(const FakeServicePeer&) = delete;
    FakeServicePeer& operator=(const FakeServicePeer&) = delete;

    bool ready() const { return !dir.empty(); }
    const std::string& directory() const { return dir; }

    void setAnswerer(Answerer a) {
        std::lock_guard<std::mutex> lock(mutex);
        answerer = std::move(a);
    }

    // Answers leave in pieces of at most this many bytes, each sent on its
    // own through a send buffer that holds little more, so that the client
    // reads a long answer as many short reads. 0: whole, as the instance
    // sends them.
    void sendInPieces(size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        pieceBytes = bytes;
    }

    // No more connections: the socket's name goes, as when the instance
    // ends. Connections made before are still served.
    void stop() { ::unlink(socketPath.c_str()); }

    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    void clearRequests() {
        std::lock_guard<std::mutex> lock(mutex);
        received.clear();
    }
    // How many requests equal text.
    size_t count(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex);
        return size_t(std::count(received.begin(), received.end(), text));
    }

    // Waits until the recorded requests satisfy the condition (generous
    // bound: the machine may be loaded).
    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& condition, int timeoutMs = 30000) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return condition(received); });
    }

private:
    static const std::string& stopMarker() {
        static const std::string marker("\x01\x02stop\x02\x01");
        return marker;
    }

    void closeListener() {
        if (listener >= 0)
            ::close(listener);
        listener = -1;
    }

    void serve() {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (ending)
                    break;
            }
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            std::string request;
            bool complete = false;
            char chunk[4096];
            for (;;) {
                pollfd c{client, POLLIN, 0};
                if (::poll(&c, 1, 10000) <= 0)
                    break;
                const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                const char* end = static_cast<const char*>(std::memchr(chunk, '\x04', size_t(n)));
                request.append(chunk, end ? size_t(end - chunk) : size_t(n));
                if (end) {
                    complete = true;
                    break;
                }
            }
            if (!complete) {
                ::close(client);
                continue;
            }
            Answerer current;
            size_t piece = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                current = answerer;
                piece = pieceBytes;
            }
            if (piece > 0) {
                const int buffer = int(piece);
                ::setsockopt(client, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
            }
            std::string reply = current(request);
            // Recorded before the answer leaves, so that a client holding the
            // answer finds its request recorded; a peer told to stop is gone
            // by then too.
            {
                std::lock_guard<std::mutex> lock(mutex);
                received.push_back(request);
                changed.notify_all();
            }
            if (reply.compare(0, stopMarker().size(), stopMarker()) == 0) {
                reply.erase(0, stopMarker().size());
                stop();
            }
            size_t sent = 0;
            while (sent < reply.size()) {
                const size_t left = reply.size() - sent;
                const ssize_t n = ::send(client, reply.data() + sent, piece > 0 ? std::min(piece, left) : left,
                                         MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += size_t(n);
            }
            ::close(client);
        }
        closeListener();
    }

    Answerer answerer;
    TempTree tree;  // the socket's directory, removed with the peer
    std::string dir;
    std::string socketPath;
    int listener = -1;
    bool ending = false;
    size_t pieceBytes = 0;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> received;
    std::thread server;
};

} // namespace testutil
