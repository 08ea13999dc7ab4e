#pragma once

#include "core/IPCServer.h"

#include <wx/string.h>

#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <thread>

// The local text API's channels on Linux: a request and a response named
// pipe, and a unix-domain stream socket in its own directory.
//
// Framing:
//   pipes:  the request is one line (up to and including the first line
//           feed, or up to the writer's close), at most 65534 bytes, UTF-8;
//           the reply is the UTF-8 text followed by one byte 0x01, after
//           which the server closes the response pipe.
//   socket: the request text ended by one byte 0x04 (at most 65534 bytes
//           before it); the reply is the UTF-8 text, then the server closes
//           the connection. One request per connection.
//   A pipe request that has not ended within a second of its first bytes
//   is dropped unanswered. From the read of a pipe request until its reply
//   is written or given up, the pipe thread holds an exclusive flock on the
//   request pipe; the channel client (IPCClient) writes its request under
//   that lock, and only while the pipe is empty, so that it never reads the
//   reply to a request of a caller that left. Writers that do not lock (a
//   script) keep the plain form and take their turn as before.
//
// Access: the pipes and the socket get mode 0660 and the socket directory
// 0770, owned by the process's user and group, so that only that user, root
// and members of that group may use the API (it can store commands that the
// client runs). A path that exists already must be of the right type, owned
// by the process's user and not a symbolic link; anything else makes start
// fail (pipes) or ends the socket listener (socket), and nothing there is
// followed or reused. An instance that runs as root first removes what
// another user put at a channel path (a file, or an empty directory; its
// owner is logged) and creates its own.
//
// Use (the core's startIPCServer and exit path):
//     PosixIPCServer* server = new PosixIPCServer(application, daemonMode, core);
//     if (!server->start()) { delete server; ... "%s cannot be started" }
//     ...
//     server->stop();   // main thread; answers pending requests, joins all threads
//     delete server;
// The requests are run on the main thread, so its event loop must run while
// requests are expected.
class PosixIPCServer : public IPCServer {
public:
    // Most socket clients served at once; further connections wait in the
    // listen queue until one ends.
    static constexpr int MAX_SOCKET_CLIENTS = 64;
    // Longest request, in bytes, on either channel.
    static constexpr size_t MAX_REQUEST_BYTES = 65534;

    // Paths from PlatformDefaults and "/tmp/kdclient_ipc".
    PosixIPCServer(Application* application, bool isService, IPCCore* core = nullptr);
    ~PosixIPCServer() override;

    // Other channel paths (tests); call before start.
    void setChannelPaths(const wxString& requestPipe, const wxString& responsePipe,
                         const wxString& socketDirectory);

    // Creates the pipes and starts the pipe thread and the socket listener.
    // False (with an error logged) when a pipe cannot be created or a path
    // is not ours. The socket failing only ends the listener.
    bool start() override;
    // Why start failed over a path that is not ours (for the user), else
    // empty.
    const wxString& startError() const { return startFailure; }
    // Ends both channels and waits for every channel thread. Idempotent.
    void stop() override;
    void connectionThreadRoutine() override;

    void afLocalConnectionThreadRoutine();
    void afSocketHandlerThreadRoutine(int clientSocket);

    // The socket path in use.
    wxString socketPath() const;

    // True once the listener has bound its socket, false when it gave up
    // (tests wait for this before connecting).
    bool waitSocketReady(int timeoutMs);

private:
    // Creates (or accepts an existing) FIFO of ours at path with mode 0660.
    bool createPipe(const std::string& path, const char* failFormat);
    // Run as root: removes a file (or an empty directory) of another user
    // at a channel path, logging its owner. False when nothing was removed.
    static bool removeForeignChannel(const std::string& path);
    // Waits until fd is readable/writable, the stop wake-up fires or the
    // time runs out; answers whether fd became ready.
    bool waitFd(int fd, short events, int timeoutMs);
    enum class RequestRead { complete, empty, failed };
    // Reads one request from the pipe, whose first bytes are there. Failed
    // also when it did not end in time (dropped, logged).
    RequestRead readRequestLine(int fd, std::string& line, bool& tooLong);
    // Drops what the pipe holds now.
    void dropWaitingBytes(int fd);
    // Takes the exchange lock on the request pipe (flock on fd), waiting a
    // bounded time for a caller that writes its request under it. False
    // when it was not taken (stop, or held by another too long).
    bool takeTurn(int fd);
    // The reply (UTF-8, without its end mark) to the pipe's reader. late:
    // made after the one-shot requester gave up waiting (see the channel
    // thread).
    void writePipeReply(const std::string& bytes, bool late);
    // A late reply: offered only to a reader that is there already, while
    // no one-shot client holds its exchange lock on the response pipe.
    void writeLatePipeReply(const std::string& bytes);
    // Writes the reply and its end mark 0x01. stallMs: how long a full pipe
    // may keep its reader from taking more. False when it was not all taken.
    bool writeReplyBytes(int fd, const std::string& reply, int stallMs);
    void finishClient(std::list<std::thread>::iterator self);

    std::string requestPipePath;
    std::string responsePipePath;
    wxString startFailure;
    std::string socketDirectory;

    // Written by stop to wake every poll of the channel threads.
    int wakeFd = -1;
    int listeningSocket = -1;
    bool started = false;
    bool stopped = false;
    bool pipesCreated = false;

    std::thread pipeThread;
    std::thread listenerThread;

    std::mutex clientsMutex;
    std::condition_variable clientsChanged;
    std::list<std::thread> clientThreads;      // running socket clients
    std::list<std::thread> finishedClients;    // ended, to be joined
    int activeClients = 0;
    int socketReady = 0; // 0 not yet, 1 listening, -1 gave up
};
