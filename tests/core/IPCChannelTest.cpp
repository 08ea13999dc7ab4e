// The local text API's channels in one process: the named pipes and the
// unix-domain socket of PosixIPCServer against the channel client, with the
// requests run on the main thread's event loop. The channels live in a
// private temporary directory per test.
#include "core/IPCClient.h"
#include "core/PosixIPCServer.h"
#include "harness/EventPump.h"
#include "harness/TempTree.h"
#include "harness/MemoryApplication.h"
#include "harness/QueuedEvents.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Reply {
    bool ok = false;
    wxString text;
    wxString error;
};

class IPCChannels : public ::testing::Test {
protected:
    void SetUp() override {
        dir = tree.root();
        requestPipe = dir + "/request";
        responsePipe = dir + "/response";
        socketDir = dir + "/sockdir";
        IPCClient::setChannelPaths(requestPipe, responsePipe, socketDir);
        IPCClient::setIpcUseSocket(false);
    }
    void TearDown() override {
        if (server) {
            server->stop();
            delete server;
        }
        IPCClient::setChannelPaths("", "", "");
        IPCClient::setIpcUseSocket(false);
    }

    PosixIPCServer* makeServer() {
        server = new PosixIPCServer(&app, true);
        server->setChannelPaths(requestPipe, responsePipe, socketDir);
        return server;
    }

    void startServer() {
        ASSERT_TRUE(makeServer()->start());
        ASSERT_TRUE(server->waitSocketReady(10000));
    }

    // Sends the request on another thread while the main loop runs the
    // command processor.
    Reply send(const wxString& request, bool socket) {
        auto future = std::async(std::launch::async, [request, socket] {
            Reply r;
            r.ok = socket ? IPCClient::sendIpcRequestSocket(request, r.text, r.error)
                          : IPCClient::sendIpcRequestPipes(request, r.text, r.error);
            return r;
        });
        testutil::pumpUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                            30000);
        return future.get();
    }

    static mode_t modeOf(const std::string& path, mode_t& type) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return 0;
        type = st.st_mode & S_IFMT;
        return st.st_mode & 07777;
    }

    testutil::MemoryApplication app;
    PosixIPCServer* server = nullptr;
    testutil::TempTree tree;
    std::string dir, requestPipe, responsePipe, socketDir;
};

TEST_F(IPCChannels, PipesAndSocketCarryRequestsAndReplies) {
    startServer();
    for (bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "pipes");
        Reply r = send("VERSION", socket);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.text, "5.4.9");
        // The command word ignores case and blanks around it; the line feed
        // that ends a pipe request is not part of the unknown-request echo,
        // one on the socket is.
        r = send("  is service \n", socket);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.text, "TRUE");
        r = send("NO SUCH THING\n", socket);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.text, socket ? "ERROR: Unknown IPC request \"NO SUCH THING\n\""
                                 : "ERROR: Unknown IPC request \"NO SUCH THING\"");
        r = send("", socket);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.text, "ERROR: Unknown IPC request \"\"");
        // Non-ASCII text survives both directions.
        r = send(wxString::FromUTF8("CONFIG_WRITE_STRING,/General/Name,Gr\xc3\xbc\xc3\x9f,e"), socket);
        ASSERT_TRUE(r.ok) << r.error;
        r = send("CONFIG_READ_STRING,/General/Name", socket);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.text, wxString::FromUTF8("Gr\xc3\xbc\xc3\x9f,e"));
    }
}

TEST_F(IPCChannels, PipeRequestEndsAtFirstLineOrWriterClose) {
    startServer();
    // Two lines in one write: only the first is a request.
    Reply r = send("VERSION\nEXIT\n", false);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.text, "5.4.9");
    r = send("IS SERVICE", false); // no line end: the writer's close ends it
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.text, "TRUE");
}

TEST_F(IPCChannels, LongRepliesArriveWhole) {
    startServer();
    // 150 KB with multi-byte characters, far beyond a pipe's buffer.
    wxString big;
    for (int i = 0; i < 15000; ++i)
        big << wxString::Format("%05d", i) << wxString::FromUTF8("\xc3\xa9\xe2\x82\xac,");
    app.configWriteString("/Big/Value", big);
    ASSERT_GT(big.utf8_string().size(), 100000u);
    for (bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "pipes");
        Reply r = send("CONFIG_READ_STRING,/Big/Value", socket);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.text == big) << "got " << r.text.length() << " characters of " << big.length();
    }
}

TEST_F(IPCChannels, ManySocketClientsAtOnceEachGetTheirOwnReply) {
    startServer();
    const int clients = 50;
    std::vector<std::future<Reply>> futures;
    for (int i = 0; i < clients; ++i) {
        futures.push_back(std::async(std::launch::async, [i] {
            Reply r;
            const wxString key = wxString::Format("/Clients/c%d", i);
            r.ok = IPCClient::sendIpcRequestSocket(wxString::Format("CONFIG_WRITE_STRING,%s,value %d", key, i), r.text,
                                                   r.error) &&
                   IPCClient::sendIpcRequestSocket("CONFIG_READ_STRING," + key, r.text, r.error);
            return r;
        }));
    }
    auto allReady = [&] {
        for (auto& f : futures)
            if (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                return false;
        return true;
    };
    ASSERT_TRUE(testutil::pumpUntil(allReady, 60000));
    for (int i = 0; i < clients; ++i) {
        Reply r = futures[i].get();
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.text, wxString::Format("value %d", i));
    }
}

TEST_F(IPCChannels, StopAnswersPendingRequestsAndEndsCleanly) {
    startServer();
    // A socket client that never finishes its request. It connects first:
    // the listener takes connections in order, so it has been taken once
    // the socket request below has been.
    const int idle = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketDir + "/socket";
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(idle, "VERS", 4, MSG_NOSIGNAL), 4);
    // Nobody runs the event loop: the requests stay queued until stop.
    const int queued = testutil::QueuedEvents::count(APP_EVENT_IPC_REQUEST.id);
    auto pipeRequest = std::async(std::launch::async, [] {
        Reply r;
        r.ok = IPCClient::sendIpcRequestPipes("VERSION", r.text, r.error);
        return r;
    });
    auto socketRequest = std::async(std::launch::async, [] {
        Reply r;
        r.ok = IPCClient::sendIpcRequestSocket("VERSION", r.text, r.error);
        return r;
    });
    ASSERT_TRUE(testutil::QueuedEvents::waitForCount(APP_EVENT_IPC_REQUEST.id, queued + 2));

    server->stop();
    const Reply p = pipeRequest.get();
    const Reply s = socketRequest.get();
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.text, IPCServer::STOPPED_REPLY);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.text, IPCServer::STOPPED_REPLY);
    char byte;
    EXPECT_EQ(::recv(idle, &byte, 1, 0), 0); // closed without a reply
    ::close(idle);
    delete server;
    server = nullptr;
    // Every channel file is gone.
    mode_t type = 0;
    EXPECT_EQ(modeOf(requestPipe, type), 0u);
    EXPECT_EQ(modeOf(responsePipe, type), 0u);
    EXPECT_EQ(modeOf(socketDir, type), 0u);
    // A request after the end finds no instance.
    Reply after;
    EXPECT_FALSE(IPCClient::sendIpcRequestPipes("VERSION", after.text, after.error));
    EXPECT_EQ(after.error, "An existing client is not running. Start the client first so it can be connected to");
}

TEST_F(IPCChannels, ChannelsAreOpenOnlyToUserAndGroup) {
    const mode_t old = ::umask(0);
    startServer();
    ::umask(old);
    mode_t type = 0;
    EXPECT_EQ(modeOf(requestPipe, type), 0660u);
    EXPECT_EQ(type, mode_t(S_IFIFO));
    EXPECT_EQ(modeOf(responsePipe, type), 0660u);
    EXPECT_EQ(type, mode_t(S_IFIFO));
    EXPECT_EQ(modeOf(socketDir, type), 0770u);
    EXPECT_EQ(type, mode_t(S_IFDIR));
    EXPECT_EQ(modeOf(socketDir + "/socket", type), 0660u);
    EXPECT_EQ(type, mode_t(S_IFSOCK));
}

TEST_F(IPCChannels, ExistingPipeOfOursIsReusedAndWidenedNoFurther) {
    ASSERT_EQ(::mkfifo(requestPipe.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(requestPipe.c_str(), 0666), 0);
    startServer();
    mode_t type = 0;
    EXPECT_EQ(modeOf(requestPipe, type), 0660u);
    Reply r = send("VERSION", false);
    ASSERT_TRUE(r.ok) << r.error;
}

TEST_F(IPCChannels, PreparedLinksAndForeignFilesAreRefused) {
    const std::string target = dir + "/target";
    {
        FILE* f = std::fopen(target.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    // A link in place of the request pipe: start fails, the target is
    // neither followed nor changed.
    ASSERT_EQ(::symlink(target.c_str(), requestPipe.c_str()), 0);
    EXPECT_FALSE(makeServer()->start());
    mode_t type = 0;
    EXPECT_EQ(modeOf(target, type), 0600u);
    EXPECT_EQ(type, mode_t(S_IFREG));
    EXPECT_EQ(modeOf(requestPipe, type), 0777u);
    EXPECT_EQ(type, mode_t(S_IFLNK));
    delete server;
    server = nullptr;
    ::unlink(requestPipe.c_str());

    // A regular file in place of the response pipe.
    ASSERT_EQ(::link(target.c_str(), responsePipe.c_str()), 0);
    EXPECT_FALSE(makeServer()->start());
    delete server;
    server = nullptr;
    ::unlink(responsePipe.c_str());

    // A link in place of the socket directory: the pipes work, the socket
    // listener gives up without touching the link's target.
    const std::string elsewhere = dir + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), socketDir.c_str()), 0);
    ASSERT_TRUE(makeServer()->start());
    EXPECT_FALSE(server->waitSocketReady(10000));
    EXPECT_EQ(modeOf(elsewhere, type), 0755u);
    EXPECT_EQ(modeOf(elsewhere + "/socket", type), 0u);
    Reply r = send("VERSION", false);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.text, "5.4.9");
}

TEST_F(IPCChannels, AReplyItsRequesterGaveUpOnIsNeverReadByTheNext) {
    startServer();
    // Nobody runs the event loop: the first request waits until its client
    // gives up.
    Reply first;
    first.ok = IPCClient::sendIpcRequestPipes("CONFIG_READ_STRING,/Missing/A,reply A", first.text, first.error);
    ASSERT_FALSE(first.ok);
    EXPECT_EQ(first.error, "IPC client timeout waiting for server...");
    // The next client asks while that reply is still to be made: it sends
    // its request once that exchange is over, and gets its own reply.
    const Reply next = send("VERSION", false);
    ASSERT_TRUE(next.ok) << next.error;
    EXPECT_EQ(next.text, "5.4.9");
    // The channel serves the one after as usual.
    const Reply after = send("VERSION", false);
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_EQ(after.text, "5.4.9");
    // A reply left in the pipe before the request is sent is never taken
    // for its answer (a reader of ours keeps it there).
    const int keep = ::open(responsePipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(keep, 0);
    const int stale = ::open(responsePipe.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(stale, 0);
    ASSERT_EQ(::write(stale, "reply A\x01", 8), 8);
    ::close(stale);
    const Reply fresh = send("VERSION", false);
    ::close(keep);
    ASSERT_TRUE(fresh.ok) << fresh.error;
    EXPECT_EQ(fresh.text, "5.4.9");
}

TEST_F(IPCChannels, TheCloseOfTheReplyBeforeIsNotTakenForTheEndOfOurs) {
    // The server still holds the writer of the previous caller's reply when
    // this caller takes its turn; that writer closes after the request is
    // sent and before the server begins the reply.
    ASSERT_EQ(::mkfifo(requestPipe.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(responsePipe.c_str(), 0600), 0);
    const int requests = ::open(requestPipe.c_str(), O_RDONLY | O_NONBLOCK);
    const int keep = ::open(responsePipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(requests, 0);
    ASSERT_GE(keep, 0);
    int previous = ::open(responsePipe.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(previous, 0);

    auto future = std::async(std::launch::async, [] {
        Reply r;
        r.ok = IPCClient::sendIpcRequestPipes("VERSION", r.text, r.error);
        return r;
    });
    std::string request;
    for (;;) {
        pollfd p{requests, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 30000), 1);
        char chunk[256];
        const ssize_t n = ::read(requests, chunk, sizeof chunk);
        if (n > 0)
            request.append(chunk, size_t(n));
        else if (n == 0)
            break;
    }
    EXPECT_EQ(request, "VERSION\n"); // a line feed ends it
    ::close(previous);
    // A client that took that close for its reply's end gives up now.
    EXPECT_NE(future.wait_for(std::chrono::milliseconds(300)), std::future_status::ready);
    const int writer = ::open(responsePipe.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "5.4.9\x01", 6), 6);
    ::close(writer);
    const Reply r = future.get();
    ::close(keep);
    ::close(requests);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.text, "5.4.9");
}

TEST_F(IPCChannels, ClientExplainsWhyNoReplyCame) {
    Reply r;
    EXPECT_FALSE(IPCClient::sendIpcRequestPipes("VERSION", r.text, r.error));
    EXPECT_EQ(r.error, "An existing client is not running. Start the client first so it can be connected to");
    // A pipe left behind with nobody reading it.
    ASSERT_EQ(::mkfifo(requestPipe.c_str(), 0600), 0);
    EXPECT_FALSE(IPCClient::sendIpcRequestPipes("VERSION", r.text, r.error));
    EXPECT_EQ(r.error, "No response from IPC server");
    // No socket.
    EXPECT_FALSE(IPCClient::sendIpcRequestSocket("VERSION", r.text, r.error));
    EXPECT_TRUE(r.error.StartsWith("IPC client AF_UNIX connect error ")) << r.error;
    // sendIpcRequest follows the switch.
    IPCClient::setIpcUseSocket(true);
    EXPECT_FALSE(IPCClient::sendIpcRequest("VERSION", r.text, r.error));
    EXPECT_TRUE(r.error.StartsWith("IPC client AF_UNIX connect error ")) << r.error;
}

TEST_F(IPCChannels, OverlongSocketRequestIsRefused) {
    startServer();
    std::string request(PosixIPCServer::MAX_REQUEST_BYTES + 10, 'A');
    Reply r = send(wxString::FromAscii(request.c_str()), true);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.text, "ERROR: Request too long");
    r = send(wxString::FromAscii(request.c_str()), false);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.text, "ERROR: Request too long");
}

} // namespace
