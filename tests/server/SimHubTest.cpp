// The simulated hub: its layouts pinned byte for byte to the protocol's
// tables (it shares no code with the client, so both are checked against the
// same fixed vectors), and its server side spoken to by the client's own
// transport over 127.0.0.1, in-process and as a second process.

#include "TransportTestKit.h"
#include "harness/BuildPaths.h"

#include "HubMessageType.h"
#include "HubWire.h"
#include "SimHub.h"
#include "foundation/BlowfishCipher.h"
#include "harness/MemoryApplication.h"
#include "server/ConnectionFlags.h"
#include "server/MessageHeader.h"
#include "server/TCPTransport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

// Passed to posix_spawn below, so the started program inherits this process's environment
// unchanged.
extern char** environ;

using namespace prototest;

namespace {

// Builds the expected image of a fixed-width text field, with the text first and zeros to the end:
// "SN-42" in a width of 37 gives 5 characters and 32 zeros. The copy is not bounded by the width,
// so the text must fit.
std::vector<uint8_t> textField(const char* text, size_t width) {
    std::vector<uint8_t> f(width, 0);
    std::memcpy(f.data(), text, std::strlen(text));
    return f;
}

// Copies n bytes from offset at without a range check. The layout tests therefore assert the
// message size before they slice at fixed offsets.
std::vector<uint8_t> slice(const std::vector<uint8_t>& b, size_t at, size_t n) {
    return std::vector<uint8_t>(b.begin() + long(at), b.begin() + long(at + n));
}

TEST(SimHubLayout, HeaderOnlyFrameMatchesTheProtocolVector) {
    HubMessage ping(HUB_PING_ACK, 0);
    std::vector<uint8_t> out;
    HubWire::appendFrame(out, ping.bytes.data(), ping.size(), HubWire::Compression::Auto);
    // The frame prefix is two little-endian words: 0 for a plain body, then 33, the size of the
    // message. The 11 at offset 8 is the first byte of the message itself, its type.
    std::vector<uint8_t> expected = {0, 0, 0, 0, 33, 0, 0, 0, 11};
    // 8 prefix bytes and a 33-byte header make 41; the rest of a header-only message is zero here.
    expected.resize(41, 0);
    EXPECT_EQ(out, expected);

    // The forced LZ4 form of the same message announces 33 bytes and decodes back.
    out.clear();
    HubWire::appendFrame(out, ping.bytes.data(), ping.size(), HubWire::Compression::Lz4);
    // Stops the test here if the frame is too short, since the next lines read words at offsets 0
    // and 4.
    ASSERT_GT(out.size(), 8u);
    // In the compressed form the first word is no longer 0 but counts the bytes that follow the
    // prefix, while the second still gives the unpacked size.
    EXPECT_EQ(get32(out.data()), out.size() - 8);
    EXPECT_EQ(get32(out.data() + 4), 33u);
}

TEST(SimHubLayout, LoginReplyFieldsSitAtTheirOffsets) {
    SimHubOptions o;
    o.serverName = "Lab hub";
    o.serverSerial = "SN-42";
    o.major = 6;
    o.minor = 3;
    o.revision = 1;
    o.remoteAdmin = true;
    o.hostname = "hub.example";
    o.interfaceName = "eth0";
    o.ondrelAvailable = true;
    o.ondrelEnabled = false;
    o.ondrelId = {{0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf}};
    o.ondrelPin = {{1, 2, 3, 4}};
    o.ondrelAuthorized = 2;
    o.uaspSupported = true;
    SimHub hub(o);
    const auto b = hub.buildLoginAck().bytes;
    // A 33-byte header plus a 724-byte payload puts the last byte at offset 756, the highest one
    // checked below.
    ASSERT_EQ(b.size(), 33u + 724u);
    EXPECT_EQ(b[0], 1);                                // type
    // 724 is 0x02d4, stored with its low byte first.
    EXPECT_EQ(slice(b, 29, 4), (std::vector<uint8_t>{0xd4, 0x02, 0, 0}));  // L = 724
    EXPECT_EQ(b[33], 8);                               // protocol version
    EXPECT_EQ(slice(b, 34, 128), textField("Lab hub", 128));
    EXPECT_EQ(slice(b, 162, 37), textField("SN-42", 37));
    // The identifier is not set above, so the expected bytes come from the default that the
    // options object holds.
    EXPECT_EQ(slice(b, 201, 16), std::vector<uint8_t>(o.uuid.begin(), o.uuid.end()));
    EXPECT_EQ(slice(b, 217, 3), (std::vector<uint8_t>{6, 3, 1}));
    EXPECT_EQ(b[220], 1);
    EXPECT_EQ(slice(b, 221, 256), textField("hub.example", 256));
    EXPECT_EQ(slice(b, 477, 256), textField("eth0", 256));
    // The two flags differ, 1 for available and 0 for enabled, so swapping them would fail the
    // check.
    EXPECT_EQ(slice(b, 733, 2), (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(slice(b, 735, 16), std::vector<uint8_t>(o.ondrelId.begin(), o.ondrelId.end()));
    EXPECT_EQ(slice(b, 751, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(b[755], 2);
    EXPECT_EQ(b[756], 1);

    // An older hub's shorter reply is the same bytes cut at 33 + L.
    hub.options().loginAckLength = 187;
    // The changed option takes effect on the next build. A payload of 187 bytes ends the message
    // at 220, right after the three version bytes, so the remote administration flag at 220 is the
    // first one dropped.
    const auto shortReply = hub.buildLoginAck().bytes;
    ASSERT_EQ(shortReply.size(), 220u);
    // The comparison leaves out bytes 29 to 32, because the length field is the one part that must
    // differ between the two replies.
    EXPECT_EQ(slice(b, 0, 29), slice(shortReply, 0, 29));
    EXPECT_EQ(slice(shortReply, 29, 4), (std::vector<uint8_t>{187, 0, 0, 0}));
    EXPECT_EQ(slice(b, 33, 187), slice(shortReply, 33, 187));
}

TEST(SimHubLayout, DeviceRecordFieldsSitAtTheirOffsets) {
    SimDevice d;
    d.idVendor = 0x0781;
    d.idProduct = 0x5567;
    d.vendor = "SanDisk";
    d.product = "Cruzer";
    d.address = 0x01020304;
    d.state = 3;
    d.boundConnectionUUID.fill(0x77);
    d.boundConnectionIp = {{192, 168, 1, 20}};
    d.nickname = "stick";
    d.numConfigurations = 1;
    d.numInterfacesInFirstConfiguration = 2;
    d.firstInterfaceClass = 8;
    d.firstInterfaceSubClass = 6;
    d.firstInterfaceProtocol = 0x62;
    d.clientId = "client-1";
    d.boundConnectionIp6.fill(0x66);
    d.deviceSerial = "4C530001";
    d.boundClientHostname = "desk";
    d.hideClientInfo = true;
    const auto b = d.deviceInfo().bytes;
    // 33 + 499 = 532, so the flag at offset 531 is the last byte of the record.
    ASSERT_EQ(b.size(), 33u + 499u);
    EXPECT_EQ(b[0], 16);
    // Both identifiers are 16-bit values with the low byte first: 0x0781 becomes 81 07 and 0x5567
    // becomes 67 55.
    EXPECT_EQ(slice(b, 33, 4), (std::vector<uint8_t>{0x81, 0x07, 0x67, 0x55}));
    EXPECT_EQ(slice(b, 37, 64), textField("SanDisk", 64));
    EXPECT_EQ(slice(b, 101, 64), textField("Cruzer", 64));
    // The address is a little-endian number, so 0x01020304 reads 4, 3, 2, 1, whereas the IPv4
    // address at 186 keeps its written order.
    EXPECT_EQ(slice(b, 165, 4), (std::vector<uint8_t>{4, 3, 2, 1}));
    EXPECT_EQ(b[169], 3);
    EXPECT_EQ(slice(b, 170, 16), std::vector<uint8_t>(16, 0x77));
    EXPECT_EQ(slice(b, 186, 4), (std::vector<uint8_t>{192, 168, 1, 20}));
    EXPECT_EQ(slice(b, 190, 64), textField("stick", 64));
    EXPECT_EQ(slice(b, 254, 5), (std::vector<uint8_t>{1, 2, 8, 6, 0x62}));
    EXPECT_EQ(slice(b, 259, 64), textField("client-1", 64));
    EXPECT_EQ(slice(b, 323, 16), std::vector<uint8_t>(16, 0x66));
    EXPECT_EQ(slice(b, 339, 128), textField("4C530001", 128));
    EXPECT_EQ(slice(b, 467, 64), textField("desk", 64));
    EXPECT_EQ(b[531], 1);
    // The fixed part alone (L = 226) ends right after the first interface's protocol.
    const auto fixed = d.deviceInfo(226).bytes;
    // 33 + 226 = 259, which makes offset 258 the last byte present.
    ASSERT_EQ(fixed.size(), 259u);
    EXPECT_EQ(fixed[258], 0x62);
    // A text of 64 bytes or more keeps its terminating NUL inside the field.
    d.vendor = std::string(80, 'v');
    const auto cut = d.deviceInfo().bytes;
    // The field covers offsets 37 to 100. Of the 80 characters 63 are kept, and the byte at 100 is
    // the terminator.
    EXPECT_EQ(slice(cut, 37, 63), std::vector<uint8_t>(63, 'v'));
    EXPECT_EQ(cut[100], 0);
}

// A client-side helper: the login message as the client lays it out.
MessageHeader* loginMessage(const char* user, const char* host) {
    // The payload is two text fields of 64 bytes, the user at 0 and the host at 64.
    MessageHeader* m = MessageHeader::allocate(MSG_CLIENT_LOGIN, 128);
    // Copying stops at 63 characters, so a long user name cannot run into the host field; a
    // shorter one is filled up with zeros.
    std::strncpy(reinterpret_cast<char*>(m->payload()), user, 63);
    std::strncpy(reinterpret_cast<char*>(m->payload() + 64), host, 63);
    return m;
}

// Holds the client end of a conversation. Each test makes its own hub as a local variable and must
// start it before connectTo(), which needs the port. A local hub is destroyed before TearDown()
// runs, so a transport left open is closed after its hub has gone.
class SimHubSession : public ::testing::Test {
protected:
    // A failed assertion in here leaves only this helper, not the test that called it. The -1
    // means that no socket exists yet; connect() makes one.
    void connectTo(uint16_t port) {
        transport = std::make_unique<TCPTransport>(-1, &app, "127.0.0.1", port, false);
        transport->setConnection(&flags);
        ASSERT_EQ(transport->connect(), "");
    }
    void TearDown() override {
        // The pointer is null when a test never connected or has already dropped its transport.
        if (transport) {
            transport->close();
            transport->freeBuffers();
        }
        // The buffer outlives single transports and is released once, here; freeing a null pointer
        // is harmless when nothing was sent.
        std::free(frameBuffer);
    }
    // Every send passes the same buffer and capacity, which start as null and 0. The tests do not
    // touch m after handing it over.
    bool send(MessageHeader* m) { return transport->sendMsg(m, frameBuffer, frameCapacity); }
    // Takes ownership of the received message, so a test that returns early does not leak it. The
    // result is null once the connection has ended.
    MessagePtr read() { return MessagePtr(transport->readMsg()); }

    testutil::MemoryApplication app;
    ConnectionFlags flags;
    std::unique_ptr<TCPTransport> transport;
    uint8_t* frameBuffer = nullptr;
    uint32_t frameCapacity = 0;
    LogCapture log;
};

TEST_F(SimHubSession, LoginPingTimeAndDeviceListInBothFrameForms) {
    for (auto mode : {HubWire::Compression::Plain, HubWire::Compression::Lz4}) {
        SCOPED_TRACE(mode == HubWire::Compression::Plain ? "plain" : "lz4");
        SimHubOptions o;
        o.compression = mode;
        // The hub follows its login reply with a time request, so the reads below must take the
        // two in that order.
        o.timeRequestAfterLogin = true;
        SimHub hub(o);
        ASSERT_TRUE(hub.start());
        connectTo(hub.port());

        ASSERT_TRUE(send(loginMessage("alice", "desk")));
        MessagePtr ack = read();
        ASSERT_NE(ack, nullptr) << log.all();
        EXPECT_EQ(ack->type, MSG_CLIENT_LOGIN_ACK);
        EXPECT_EQ(uint32_t(ack->length), 724u);
        // Compares header and payload with a reply built afresh from the same options, which also
        // shows that both frame forms unpack to identical bytes.
        EXPECT_EQ(std::vector<uint8_t>(ack->bytes(), ack->bytes() + ack->totalSize()), hub.buildLoginAck().bytes);
        // The hub records messages on its own side, so the test waits for the record before it
        // looks into the session.
        ASSERT_TRUE(hub.waitForMessage(HUB_CLIENT_LOGIN, 10000));
        EXPECT_EQ(hub.session(0)->loginUser(), "alice");
        EXPECT_EQ(hub.session(0)->loginHost(), "desk");

        MessagePtr timeRequest = read();
        ASSERT_NE(timeRequest, nullptr);
        EXPECT_EQ(timeRequest->type, MSG_TIME_REQUEST);
        MessageHeader* timeAck = MessageHeader::allocate(MSG_TIME_ACK, 4);
        uint32_t now = uint32_t(std::time(nullptr));
        std::memcpy(timeAck->payload(), &now, 4);
        ASSERT_TRUE(send(timeAck));

        // The ping doubles as a barrier: the hub handles messages in order, so once the pong is
        // here the time answer has been processed and its fields can be checked without waiting.
        ASSERT_TRUE(send(MessageHeader::allocate(MSG_PING, 0)));
        MessagePtr pong = read();
        ASSERT_NE(pong, nullptr);
        EXPECT_EQ(pong->type, MSG_PING_ACK);
        EXPECT_TRUE(hub.session(0)->timeAnswered);
        EXPECT_EQ(hub.session(0)->lastClientTime, now);

        ASSERT_TRUE(send(MessageHeader::allocate(MSG_DEVICE_LIST_REQUEST, 0)));
        // No devices are configured above, so these three records, with addresses 1 to 3, come
        // from the hub's defaults.
        for (uint32_t address = 1; address <= 3; ++address) {
            MessagePtr record = read();
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->type, MSG_DEVICE_INFO);
            EXPECT_EQ(uint32_t(record->length), 499u);
            uint32_t recordAddress;
            // Offset 165 is where the device record layout keeps the address; copying the bytes
            // avoids an unaligned read.
            std::memcpy(&recordAddress, record->bytes() + 165, 4);
            EXPECT_EQ(recordAddress, address);
        }
        EXPECT_TRUE(hub.faults().empty());
        // The next round starts another hub on its own port, so this transport is closed while its
        // hub still lives, then dropped; the empty pointer also tells TearDown() to skip it.
        transport->close();
        transport->freeBuffers();
        transport.reset();
    }
}

TEST_F(SimHubSession, HubDecodesCompressedClientMessagesAndInjectsItsOwn) {
    SimHub hub;
    ASSERT_TRUE(hub.start());
    connectTo(hub.port());
    MessageHeader* big = MessageHeader::allocate(MSG_BULK_INT_TRANSFER, 200000);
    // A pattern that repeats every 7 bytes compresses well, and any shifted or lost byte would
    // show in the comparison.
    for (uint32_t i = 0; i < big->length; ++i)
        big->payload()[i] = uint8_t(i % 7);
    big->requestIdLow = 99;
    // Copied before sending, because the message is given away by send().
    std::vector<uint8_t> sent(big->bytes(), big->bytes() + big->totalSize());
    ASSERT_TRUE(send(big));  // above the limit: goes out as LZ4
    HubMessage got;
    ASSERT_TRUE(hub.waitForMessage(MSG_BULK_INT_TRANSFER, 10000, &got));
    // The hub stores the message as it was before compression, header included, so the request id
    // set above is covered too.
    EXPECT_EQ(got.bytes, sent);

    // A test pushes a message of its own through the hub.
    HubMessage notice(24, 6);
    // The payload starts after the 33-byte header. The six bytes include the terminating NUL,
    // which the string comparison below relies on.
    std::memcpy(notice.bytes.data() + 33, "hello", 6);
    ASSERT_TRUE(hub.waitForSession(10000)->send(notice));
    MessagePtr m = read();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, MSG_SERVER_MESSAGE);
    EXPECT_STREQ(reinterpret_cast<const char*>(m->payload()), "hello");

    // A broken frame from the client is noted as a fault and ends the session.
    uint8_t bogus[8] = {0, 0, 0, 0, 10, 0, 0, 0};
    // The prefix announces a plain message of 10 bytes, less than the 33 that a header alone
    // takes.
    ASSERT_EQ(transport->writeFully(bogus, 8), 1);
    uint8_t body[10] = {};
    // All ten announced bytes are sent, so the fault does not come from a body that is still
    // incomplete.
    ASSERT_EQ(transport->writeFully(body, 10), 1);
    ASSERT_TRUE(hub.waitFor([&] { return !hub.faults().empty(); }, 10000));
    // The client sees the ended session as a null message.
    EXPECT_EQ(transport->readMsg(), nullptr);
}

TEST_F(SimHubSession, SilentHubLeavesPingsUnanswered) {
    SimHubOptions o;
    // Pings are still received and recorded with this option off; only the reply is left out.
    o.answerPings = false;
    SimHub hub(o);
    ASSERT_TRUE(hub.start());
    connectTo(hub.port());
    ASSERT_TRUE(send(MessageHeader::allocate(MSG_PING, 0)));
    ASSERT_TRUE(send(MessageHeader::allocate(MSG_PING, 0)));
    // Handlers run in order: once the second ping is recorded, the first
    // one's handler has finished without answering.
    ASSERT_TRUE(hub.waitForMessage(HUB_PING, 10000, nullptr, 1));
    // Silence cannot be read, so the test sends a marker. A pong for the first ping would have
    // been queued ahead of it and would be the message read next.
    ASSERT_TRUE(hub.session(0)->send(HubMessage(HUB_TIME_REQUEST, 0)));
    MessagePtr m = read();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, MSG_TIME_REQUEST);
}

TEST(SimHubFraming, ReassemblesFramesSplitAcrossReadsAndCoalescedInOne) {
    SimHub hub;
    ASSERT_TRUE(hub.start());
    // A bare socket gives the test control over where each write begins and ends, which the
    // transport's own send does not.
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(hub.port());
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    int one = 1;
    // Without this option the system could gather the small writes below into larger segments, and
    // the hub would see fewer split reads.
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    // One frame dribbled out a few bytes at a time.
    auto first = rawMessage(MSG_CUSTOM_EVENT, 300, 0x61);
    auto bytes = frame(0, uint32_t(first.size()), first);
    // Seven bytes is less than the 8-byte prefix, so even the prefix arrives in two pieces. The
    // frame is 8 + 33 + 300 = 341 bytes: 48 full pieces and a last one of 5.
    for (size_t at = 0; at < bytes.size(); at += 7) {
        ASSERT_TRUE(writeAll(c, bytes.data() + at, std::min<size_t>(7, bytes.size() - at)));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Then a hundred frames in a single write, the last one larger than the
    // hub's first receive buffer.
    std::vector<uint8_t> burst;
    // Payload lengths run from 0 to 98 and then jump to 600000, so the burst includes a message
    // with no payload at all.
    for (uint32_t i = 0; i < 100; ++i) {
        auto m = rawMessage(MSG_BULK_INT_TRANSFER, i == 99 ? 600000 : i, uint8_t(i));
        // Offset 17 holds the low request id; numbering the messages lets the loop below prove
        // that none was lost, doubled or reordered.
        put32(m, 17, i);
        auto f = frame(0, uint32_t(m.size()), m);
        burst.insert(burst.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(writeAll(c, burst));

    // The last argument is an index from 0, so 99 waits for the hundredth message; by then the
    // earlier ones are recorded as well.
    ASSERT_TRUE(hub.waitForMessage(MSG_BULK_INT_TRANSFER, 20000, nullptr, 99));
    auto custom = hub.receivedOfType(MSG_CUSTOM_EVENT);
    ASSERT_EQ(custom.size(), 1u);
    EXPECT_EQ(custom[0].bytes, first);
    auto bulk = hub.receivedOfType(MSG_BULK_INT_TRANSFER);
    ASSERT_EQ(bulk.size(), 100u);
    for (uint32_t i = 0; i < 100; ++i) {
        EXPECT_EQ(bulk[i].requestIdLow(), i);
        EXPECT_EQ(bulk[i].length(), i == 99 ? 600000u : i);
    }
    EXPECT_TRUE(hub.faults().empty());
    ::close(c);
}

// The simhub program as a second process, started with a free port; stop()
// ends it with SIGTERM and answers its exit status.
class SimHubProgram {
public:
    // Connects the child's standard output to a pipe, starts it, and blocks until it has printed
    // its port. The result is false if the pipe, the start or the reading of that line fails.
    bool start(const std::vector<std::string>& options) {
        const std::string program = std::string(HARLUNE_BINARY_DIR) + "/tools/simhub/simhub";
        int out[2];
        if (pipe(out) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, the write end becomes descriptor 1, its standard output, and the read end
        // is closed.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // The first entry is the program's own name by convention. Port 0 lets the system choose a
        // free port, which the child then reports.
        std::vector<std::string> args = {program, "--port", "0"};
        args.insert(args.end(), options.begin(), options.end());
        // These pointers refer to the strings in args, so args must not change or go away before
        // the spawn. The list has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const bool spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        lines = fdopen(out[0], "r");
        // The parent has closed its write end by now, so a child that exits without printing ends
        // the stream and the read fails instead of hanging.
        return spawned && lines && std::fscanf(lines, "PORT %u", &port) == 1;
    }
    // Answers the raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS, or -1 if
    // there is no child or waiting failed.
    int stop() {
        int status = -1;
        // A pid of 0 must not reach kill(), where it would signal this whole process group.
        // Resetting it below makes a second call, such as the destructor's, do nothing.
        if (pid > 0) {
            kill(pid, SIGTERM);
            if (waitpid(pid, &status, 0) != pid)
                status = -1;
            pid = 0;
        }
        return status;
    }
    // Ends and reaps the child even when a failed assertion leaves the test early. The pipe stays
    // open until the child is gone.
    ~SimHubProgram() {
        stop();
        if (lines)
            std::fclose(lines);
    }

    unsigned port = 0;

private:
    pid_t pid = 0;
    FILE* lines = nullptr;
};

// The simhub program serves a login and a device list of the requested size.
TEST_F(SimHubSession, ProgramServesASecondProcessClient) {
    SimHubProgram program;
    ASSERT_TRUE(program.start({"--devices", "5", "--compress", "lz4", "--name", "Second"}));
    connectTo(uint16_t(program.port));
    ASSERT_TRUE(send(loginMessage("bob", "laptop")));
    MessagePtr ack = read();
    ASSERT_NE(ack, nullptr) << log.all();
    EXPECT_EQ(ack->type, MSG_CLIENT_LOGIN_ACK);
    // Offset 34 is the 33-byte header plus the protocol version byte, where the server name
    // begins.
    EXPECT_STREQ(reinterpret_cast<const char*>(ack->bytes() + 34), "Second");
    ASSERT_TRUE(send(MessageHeader::allocate(MSG_DEVICE_LIST_REQUEST, 0)));
    for (int i = 0; i < 5; ++i) {
        MessagePtr record = read();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->type, MSG_DEVICE_INFO);
    }
    const int status = program.stop();
    // The program must handle SIGTERM and exit with 0 by itself, here with a client still
    // connected; a process killed by the signal fails the first condition.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The administration side of the program: the package file as it is, remote
// execution answered with the request's own strings under the hub's
// password, and a password change that counts from the next request. The
// blobs are made here with the client's cipher wrappers and a key written
// out by hand.
std::vector<uint8_t> underKey(const std::vector<uint8_t>& key, const std::vector<uint8_t>& plain, bool encrypt) {
    // This cipher mode works as a stream, so the output is exactly as long as the input and needs
    // no padding.
    std::vector<uint8_t> out(plain.size());
    const bool ok = encrypt ? blowfishCfb64Encrypt(key.data(), int(key.size()), plain.data(), out.data(), int(out.size()))
                            : blowfishCfb64Decrypt(key.data(), int(key.size()), plain.data(), out.data(), int(out.size()));
    // An EXPECT, because the fatal assertions can only be used in functions that return void.
    EXPECT_TRUE(ok);
    return out;
}

MessageHeader* blobMessage(uint8_t type, const std::vector<uint8_t>& blob) {
    MessageHeader* m = MessageHeader::allocate(type, uint32_t(blob.size()));
    std::memcpy(m->payload(), blob.data(), blob.size());
    return m;
}

TEST_F(SimHubSession, ProgramServesAnAdministrationPackageAndEchoesRequests) {
    const std::string packagePath = testing::TempDir() + "simhub-admin-package.bin";
    const std::vector<uint8_t> package = {0x3c, 0x00, 0xff, 0x7e, 0x21};
    {
        FILE* f = std::fopen(packagePath.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(package.data(), 1, package.size(), f), package.size());
        // Closing flushes the bytes to disk; the file must be complete before the program is
        // started on it.
        std::fclose(f);
    }
    SimHubProgram program;
    ASSERT_TRUE(program.start({"--devices", "1", "--admin-package", packagePath, "--admin-password", "letmein"}));
    connectTo(uint16_t(program.port));
    ASSERT_TRUE(send(loginMessage("bob", "laptop")));
    MessagePtr ack = read();
    ASSERT_NE(ack, nullptr) << log.all();
    // Offset 220 is the remote administration flag of the login reply.
    EXPECT_EQ(ack->bytes()[220], 1) << "remote administration offered";

    ASSERT_TRUE(send(MessageHeader::allocate(MSG_SERVER_ADMIN_REQUEST, 0)));
    MessagePtr sent = read();
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->type, MSG_START_SERVER_ADMIN);
    // The package contains 0x00 and 0xff, so this also shows that it is sent by length and not as
    // text.
    EXPECT_EQ(std::vector<uint8_t>(sent->payload(), sent->payload() + sent->length), package);

    // The keys are the passwords filled with zeros to 8 bytes: one zero after "letmein", three
    // after "hello".
    const std::vector<uint8_t> oldKey = {'l', 'e', 't', 'm', 'e', 'i', 'n', 0};
    const std::vector<uint8_t> newKey = {'h', 'e', 'l', 'l', 'o', 0, 0, 0};
    // (1, 2, 0) lengths: "r", "cb", "".
    const std::vector<uint8_t> triple = {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 'r', 'c', 'b'};
    // Sends the strings encrypted under the key and decrypts the reply with the same key. A hub
    // using another password would return bytes that do not match the original.
    auto ask = [&](const std::vector<uint8_t>& key) {
        EXPECT_TRUE(send(blobMessage(MSG_REMOTE_EXEC, underKey(key, triple, true))));
        MessagePtr answer = read();
        EXPECT_NE(answer, nullptr);
        // Returns an empty result when the connection has ended, so the caller's comparison fails
        // instead of a null pointer being used.
        if (!answer)
            return std::vector<uint8_t>();
        EXPECT_EQ(answer->type, MSG_REMOTE_EXEC_RESPONSE);
        return underKey(key, std::vector<uint8_t>(answer->payload(), answer->payload() + answer->length), false);
    };
    EXPECT_EQ(ask(oldKey), triple);
    // The new password travels under the old key, as its text with one terminating zero: 6 bytes,
    // not the 8 of the filled key. No reply is read, so the next message must already answer the
    // following request.
    ASSERT_TRUE(send(blobMessage(MSG_SET_ADMIN_PASSWORD, underKey(oldKey, {'h', 'e', 'l', 'l', 'o', 0}, true))));
    EXPECT_EQ(ask(newKey), triple);

    const int status = program.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Removed only after the program has ended, so the file is there for as long as it runs.
    std::remove(packagePath.c_str());
}

} // namespace
