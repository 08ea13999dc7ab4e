// Framing, compression and every size check of the transport, over a real
// TCP stream on 127.0.0.1: one end is a TCPTransport, the other a raw socket
// (or a second transport) that writes and reads bytes by hand.

#include "TransportTestKit.h"

#include "harness/MemoryApplication.h"
#include "server/ConnectionFlags.h"
#include "server/FrameHeader.h"
#include "server/MessageHeader.h"
#include "server/TCPTransport.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include <memory>
#include <random>
#include <thread>

using namespace prototest;

namespace {

// Each test gets one connected loopback pair: the first end goes to the transport, the second
// stays in peer as a bare descriptor to write and read by hand. A test that needs a fresh stream
// or another compression limit calls open() again. That replaces the pair and the frame buffer,
// while app, flags and log live on, so config keys, flag values and captured lines carry over from
// one case to the next.
class TransportFraming : public ::testing::Test {
protected:
    void SetUp() override { open(); }

    // (Re)creates the transport so that it reads the current compression limit.
    void open() {
        // On the first call there is nothing to tear down, since transport is null and peer is -1.
        // On later calls this releases the previous pair, which lets the loops below reopen once
        // per case.
        close();
        auto ends = loopbackPair();
        ASSERT_GE(ends.first, 0);
        transportDescriptor = ends.first;
        peer = ends.second;
        transport = std::make_unique<TCPTransport>(transportDescriptor, &app, "127.0.0.1", 1, false);
        // This number appears in the "Connection 5 ..." lines that the tests look for. Only the id
        // is set here; the other flags keep whatever the test gave them.
        flags.connectionId = 5;
        transport->setConnection(&flags);
    }

    // Can be called any number of times, because everything it releases is reset to its empty
    // value. A test that closes peer itself, or hands it to another owner, must set peer to -1
    // first, or the same descriptor number would be closed twice.
    void close() {
        if (transport) {
            transport->close();
            transport->freeBuffers();
            transport.reset();
        }
        if (peer >= 0)
            ::close(peer);
        peer = -1;
        // Pointer and capacity are reset together: an old capacity beside a null pointer would
        // describe a buffer that is gone.
        std::free(frameBuffer);
        frameBuffer = nullptr;
        frameCapacity = 0;
    }

    void TearDown() override { close(); }

    // A true result means the transport has taken the message, so it must not be touched
    // afterwards. After false the caller still owns it and has to release it.
    bool send(MessageHeader* m) { return transport->sendMsg(m, frameBuffer, frameCapacity); }

    // Reads one frame from the peer end: its prefix and its body.
    std::pair<FrameHeader, std::vector<uint8_t>> peerReadFrame() {
        // The prefix is two little-endian 32-bit sizes, compressed first. A compressed size of 0
        // marks a plain body, whose length is then the uncompressed size: 0/384 is followed by 384
        // bytes, 50/384 by 50. The checks are EXPECT because ASSERT cannot be used in a function
        // that returns a value.
        auto head = readExact(peer, 8);
        EXPECT_EQ(head.size(), 8u);
        FrameHeader f{get32(head.data()), get32(head.data() + 4)};
        auto body = readExact(peer, f.compressedSize ? f.compressedSize : f.uncompressedSize);
        return {f, body};
    }

    testutil::MemoryApplication app;
    ConnectionFlags flags;
    std::unique_ptr<TCPTransport> transport;
    // Handed to the transport; close() here closes only peer and leaves this end to
    // transport->close().
    int transportDescriptor = -1;
    int peer = -1;
    // Passed by reference to sendMsg and sendMsgs and kept between sends, so the fixture has to
    // free it.
    uint8_t* frameBuffer = nullptr;
    uint32_t frameCapacity = 0;
    LogCapture log;
};

TEST_F(TransportFraming, HeaderOnlyMessageGoesOutAsFortyOneExactBytes) {
    MessageHeader* ping = MessageHeader::allocate(MSG_PING, 0);
    ASSERT_TRUE(send(ping));  // freed by the transport
    // Eight prefix bytes (compressed 0, uncompressed 33), then the type byte 10. The resize adds
    // the other 32 header bytes as zeros, which makes 8 + 33 = 41.
    std::vector<uint8_t> expected = {0, 0, 0, 0, 33, 0, 0, 0, 10};
    expected.resize(41, 0);
    EXPECT_EQ(readExact(peer, 41), expected);
    EXPECT_TRUE(nothingPending(peer));
}

TEST_F(TransportFraming, CompressionBoundaryAndIncompressibleData) {
    // The fixed seed gives the same payload on every run, so whether LZ4 can shrink it does not
    // vary.
    std::mt19937 random(42);
    struct Case {
        const char* limit;  // null: the key is not set (default 384)
        // Size of the whole message including its 33-byte header, so 33 means an empty payload.
        uint32_t total;
        bool randomPayload;
        bool compressed;
    } cases[] = {
        {nullptr, 384, false, false},  // exactly the limit: plain
        {nullptr, 385, false, true},   // one more: offered to LZ4, which shrinks it
        {nullptr, 65536, true, false},  // offered, but LZ4 cannot shrink it
        {"-1", 100000, false, false},  // a negative limit switches compression off
        {"0", 33, false, true},        // 0 offers every message
        {"1000", 1000, false, false},
        {"1000", 1001, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << (c.limit ? c.limit : "default") << ", " << c.total << " bytes");
        if (c.limit)
            app.configWriteString("/Transport/CompressionLimit", c.limit);
        else
            app.erase("/Transport/CompressionLimit");
        // Has to come after the key is written or erased, because the transport picks up the limit
        // when it is created.
        open();
        MessageHeader* m = MessageHeader::allocate(MSG_BULK_INT_TRANSFER, c.total - 33);
        m->address = 9;
        for (uint32_t i = 0; i < m->length; ++i)
            m->payload()[i] = c.randomPayload ? uint8_t(random()) : uint8_t(i / 64);
        // Copied before sending, since a successful send gives the message away.
        std::vector<uint8_t> sent(m->bytes(), m->bytes() + c.total);
        // Nobody reads until this returns, so the frame must fit into the socket buffers. Much
        // larger totals would need a second thread, as in the 50 MiB test.
        ASSERT_TRUE(send(m));

        auto [f, body] = peerReadFrame();
        EXPECT_EQ(f.uncompressedSize, c.total);
        if (!c.compressed) {
            EXPECT_EQ(f.compressedSize, 0u);
            EXPECT_EQ(body, sent);
            continue;
        }
        ASSERT_GT(f.compressedSize, 0u);
        EXPECT_LT(f.compressedSize, c.total);
        std::vector<uint8_t> plain(c.total);
        // The output buffer is exactly the announced size. A result equal to it shows that the
        // body decodes completely; an error would come back negative.
        int d = LZ4_decompress_safe(reinterpret_cast<const char*>(body.data()), reinterpret_cast<char*>(plain.data()),
                                    int(body.size()), int(plain.size()));
        EXPECT_EQ(d, int(c.total));
        EXPECT_EQ(plain, sent);
    }
}

TEST_F(TransportFraming, PlainAndCompressedFormsGiveTheSameMessage) {
    auto message = rawMessage(MSG_DEVICE_INFO, 466, 0x41);
    // A nonzero header field just before the length at offset 29, so that the comparison covers
    // more of the header than type and length.
    put32(message, 25, 3);
    std::vector<uint8_t> packed(LZ4_compressBound(int(message.size())));
    int c = LZ4_compress_default(reinterpret_cast<const char*>(message.data()), reinterpret_cast<char*>(packed.data()),
                                 int(message.size()), int(packed.size()));
    ASSERT_GT(c, 0);
    packed.resize(size_t(c));
    // Both frames are written before the first read, so the second message only comes out right if
    // reading the first consumed exactly its own bytes.
    ASSERT_TRUE(writeAll(peer, frame(0, uint32_t(message.size()), message)));
    ASSERT_TRUE(writeAll(peer, frame(uint32_t(c), uint32_t(message.size()), packed)));
    for (int i = 0; i < 2; ++i) {
        MessagePtr m(transport->readMsg());
        ASSERT_NE(m, nullptr) << log.all();
        EXPECT_EQ(std::vector<uint8_t>(m->bytes(), m->bytes() + m->totalSize()), message);
    }
}

TEST_F(TransportFraming, LargestMessageIsCarriedAndOneByteMoreRefused) {
    // Plain, so that the full 50 MiB cross the stream; a second transport on
    // the peer end reads it with the receiving side's own checks.
    app.configWriteString("/Transport/CompressionLimit", "-1");
    // The transport from SetUp was created before the key was written and would still use the
    // default limit.
    open();
    ConnectionFlags peerFlags;
    TCPTransport receiver(peer, &app, "127.0.0.1", 1, false);
    receiver.setConnection(&peerFlags);
    peer = -1;  // owned by the receiver now

    MessageHeader* largest = MessageHeader::allocate(MSG_BULK_INT_TRANSFER, FrameHeader::MAX_SIZE - 33);
    ASSERT_NE(largest, nullptr);
    largest->requestIdLow = 77;
    // Marks the very last byte, so that a message cut short at its end is noticed.
    largest->payload()[largest->length - 1] = 0x5a;
    bool sent = false;
    // The message is far larger than the socket buffers, so the send can only finish while the
    // receiver is reading.
    std::thread sender([&] { sent = send(largest); });
    MessagePtr got(receiver.readMsg());
    // sent and flags are written on the sender thread and may only be read after the join.
    sender.join();
    EXPECT_TRUE(sent);
    ASSERT_NE(got, nullptr) << log.all();
    EXPECT_EQ(got->totalSize(), FrameHeader::MAX_SIZE);
    EXPECT_EQ(uint32_t(got->requestIdLow), 77u);
    EXPECT_EQ(got->payload()[got->length - 1], 0x5a);
    EXPECT_FALSE(flags.error);

    // One payload byte more than before: 52428768 + 33 = 52428801, just over the limit of
    // 52428800.
    MessageHeader* tooBig = MessageHeader::allocate(MSG_BULK_INT_TRANSFER, FrameHeader::MAX_SIZE - 32);
    ASSERT_NE(tooBig, nullptr);
    EXPECT_FALSE(send(tooBig));
    EXPECT_TRUE(flags.error);
    EXPECT_TRUE(log.has(wxLOG_Error, "Msg too big (52428801 bytes) to send!")) << log.all();
    // Not freed by the transport: the caller still owns it.
    EXPECT_EQ(uint32_t(tooBig->length), FrameHeader::MAX_SIZE - 32);
    MessageHeader::release(tooBig);

    // A length near 4 GiB is refused too, not wrapped into a small frame.
    MessageHeader huge{};
    huge.type = MSG_BULK_INT_TRANSFER;
    // In 32 bits, 0xffffffff + 33 wraps to 32, which would pass a simple size check. The message
    // is a bare header on the stack with no payload behind it, so the refusal has to come from the
    // length alone.
    huge.length = 0xffffffffu;
    EXPECT_FALSE(send(&huge));
    receiver.close();
}

TEST_F(TransportFraming, OversizedFramesAreRefusedBeforeAnyBodyByte) {
    // One size over the limit is enough, whichever it is and whether the body is plain or
    // compressed. The last pair would be -1 if taken as signed, so it also checks that the
    // comparison is unsigned.
    const struct {
        uint32_t compressed, uncompressed;
    } cases[] = {
        {52428801, 100},
        {0, 52428801},
        {100, 52428801},
        {0xffffffff, 0xffffffff},
    };
    const std::vector<uint8_t> marker = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.compressed << "/" << c.uncompressed);
        open();
        ASSERT_TRUE(writeAll(peer, frame(c.compressed, c.uncompressed, marker)));
        EXPECT_EQ(transport->readMsg(), nullptr);
        std::string text = "Data stream corruption, compressedSize=" + std::to_string(c.compressed) +
                           ", uncompressedSize=" + std::to_string(c.uncompressed);
        EXPECT_TRUE(log.has(wxLOG_Error, text)) << log.all();
        // The body bytes are still in the stream, unread.
        std::vector<uint8_t> rest(marker.size());
        // Read through the transport rather than from the socket, because the transport reads
        // ahead and may already hold these bytes.
        ASSERT_GT(transport->readFully(rest.data(), rest.size()), 0);
        EXPECT_EQ(rest, marker);
    }
}

TEST_F(TransportFraming, BodiesShorterThanTheirMessageAreRefused) {
    auto lz4 = [](const std::vector<uint8_t>& plain) {
        std::vector<uint8_t> packed(LZ4_compressBound(int(plain.size())));
        int c = LZ4_compress_default(reinterpret_cast<const char*>(plain.data()),
                                     reinterpret_cast<char*>(packed.data()), int(plain.size()), int(packed.size()));
        packed.resize(size_t(c));
        return packed;
    };
    auto claims100 = rawMessage(MSG_DEVICE_INFO, 7, 0x33);  // 40 bytes whose header says 133
    put32(claims100, 29, 100);
    // Shorter than the 33-byte header, so there is not even a complete length field to check.
    std::vector<uint8_t> short20(20, 0x20);
    // The sizes disagree in different places. In the fourth case prefix and header agree on 133
    // and only the decoded count of 40 gives it away; in the fifth, prefix and decoded count agree
    // on 40 and only the header's length contradicts them.
    const struct {
        const char* what;
        std::vector<uint8_t> frameBytes;
    } cases[] = {
        {"plain body of 20 bytes", frame(0, 20, short20)},
        {"plain body of 40 bytes announcing 133", frame(0, 40, claims100)},
        {"LZ4 body giving 20 bytes", frame(uint32_t(lz4(short20).size()), 20, lz4(short20))},
        {"LZ4 body giving 40 of 133 announced bytes", frame(uint32_t(lz4(claims100).size()), 133, lz4(claims100))},
        {"LZ4 body giving 40 bytes announcing 133", frame(uint32_t(lz4(claims100).size()), 40, lz4(claims100))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open();
        ASSERT_TRUE(writeAll(peer, c.frameBytes));
        EXPECT_EQ(transport->readMsg(), nullptr);
        EXPECT_TRUE(log.hasPrefix(wxLOG_Error, "Data stream corruption, message of ")) << log.all();
    }
}

TEST_F(TransportFraming, UndecodableLz4BodyIsLoggedWithItsSizes) {
    std::vector<uint8_t> garbage = {0xf0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    ASSERT_TRUE(writeAll(peer, frame(10, 133, garbage)));
    EXPECT_EQ(transport->readMsg(), nullptr);
    // The sizes are uncompressed 133, then compressed 10. The match stops at the minus sign, which
    // leaves the decoder's exact negative result open.
    EXPECT_TRUE(log.hasPrefix(wxLOG_Error, "Message decompression error (133:10:-")) << log.all();
}

TEST_F(TransportFraming, PeerClosingMidFrameEndsTheRead) {
    auto message = rawMessage(MSG_DEVICE_INFO, 100, 0x11);
    auto whole = frame(0, 133, message);
    const struct {
        const char* what;
        // Bytes of the 141-byte frame that are written before the end: 4 stops halfway through the
        // prefix, 58 leaves 83 body bytes missing.
        size_t sent;
        bool reset;
        const char* line;
    } cases[] = {
        {"inside the prefix", 4, false, "Connection 5 remotely disconnected gracefully (rx)"},
        {"inside the body", 8 + 50, false, "Connection 5 remotely disconnected gracefully (rx)"},
        {"reset inside the body", 8 + 50, true, "Connection 5 remotely disconnected abruptly (rx)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open();
        ASSERT_TRUE(writeAll(peer, whole.data(), c.sent));
        if (c.reset) {
            // Let the bytes arrive first, so that the reset ends a read
            // that is waiting for the rest of the body.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            closeWithReset(peer);
        } else {
            ::close(peer);
        }
        // Keeps close() from closing a descriptor number that is already closed and may have been
        // reused.
        peer = -1;
        EXPECT_EQ(transport->readMsg(), nullptr);
        EXPECT_TRUE(log.has(wxLOG_Message, c.line)) << log.all();
    }
}

TEST_F(TransportFraming, BothSizesZeroIsAGracefulClose) {
    // The peer keeps the stream open: the empty frame alone ends the read.
    ASSERT_TRUE(writeAll(peer, frame(0, 0)));
    EXPECT_EQ(transport->readMsg(), nullptr);
    EXPECT_TRUE(log.has(wxLOG_Message, "Connection 5 remotely disconnected gracefully (rx)")) << log.all();
}

TEST_F(TransportFraming, EndedSideSilencesTheOthersFailureLog) {
    // Each direction is silenced by the other one's flag: txEnded covers the failing read, and
    // rxEnded, set below, the failing write.
    flags.txEnded = true;
    ::close(peer);
    peer = -1;
    EXPECT_EQ(transport->readMsg(), nullptr);
    flags.rxEnded = true;
    bool failed = false;
    // The first writes after the peer has closed can still succeed, because the kernel accepts the
    // bytes before the peer's reset comes back. Hence the repeated tries, with a bound so that the
    // test ends.
    for (int i = 0; i < 50 && !failed; ++i) {
        MessageHeader* ping = MessageHeader::allocate(MSG_PING, 0);
        failed = !send(ping);
        if (failed)
            MessageHeader::release(ping);  // a failed send leaves it with its caller
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(log.count(), 0u) << log.all();
}

TEST_F(TransportFraming, WriteFailureAfterPeerResetIsLoggedForTx) {
    closeWithReset(peer);
    peer = -1;
    // Gives the reset time to arrive before the first write.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    MessageHeader* m = nullptr;
    bool failed = false;
    for (int i = 0; i < 50 && !failed; ++i) {
        // Messages that were sent belong to the transport, so after the loop m is the one that
        // failed and the only one left to release.
        m = MessageHeader::allocate(MSG_PING, 0);
        failed = !send(m);
    }
    ASSERT_TRUE(failed);
    MessageHeader::release(m);  // a failed send leaves the message with its caller
    // Either line is accepted, since it depends on timing which error the failing write reports.
    bool logged = log.has(wxLOG_Message, "Connection 5 remotely disconnected abruptly (tx)") ||
                  log.hasPrefix(wxLOG_Message, "Connection 5 sending msg didnt complete due to error 32, ");
    EXPECT_TRUE(logged) << log.all();
}

TEST_F(TransportFraming, StopFlagEndsReadsWithoutConsumingTheStream) {
    auto message = rawMessage(MSG_PING_ACK, 0);
    ASSERT_TRUE(writeAll(peer, frame(0, 33, message)));
    // A complete frame is already waiting, so the null result comes from the flag and not from
    // missing data. Reading the same frame once the flag is cleared shows that no byte of it was
    // lost.
    flags.rxStop = true;
    EXPECT_EQ(transport->readMsg(), nullptr);
    flags.rxStop = false;
    MessagePtr m(transport->readMsg());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, MSG_PING_ACK);
}

// A batch of many messages, large and small, compressible and not: every
// frame must carry exactly the bytes of the plain LZ4 call, in order.
TEST_F(TransportFraming, ABatchGoesOutFrameByFrameAsThePlainCallCompressesIt) {
    std::mt19937 random(7);
    std::vector<MessageHeader*> batch;
    std::vector<std::vector<uint8_t>> expected;  // each frame's whole bytes
    for (size_t k = 0; k < Transport::MAX_BATCH; ++k) {
        // Every fifth message is small: k = 4 gives 104 + 33 = 137 bytes, below the default limit
        // and so plain. The others spread from 8 KiB to just under 72 KiB; k = 1 gives 8192 + 7919
        // = 16111.
        const uint32_t payload = k % 5 == 4 ? uint32_t(100 + k) : uint32_t(8 * 1024 + (k * 7919) % (64 * 1024));
        MessageHeader* m = MessageHeader::allocate(MSG_BULK_INT_TRANSFER, payload);
        m->requestIdLow = uint32_t(k);
        const bool noise = k % 7 == 3;  // LZ4 cannot shrink these
        for (uint32_t i = 0; i < payload; ++i)
            m->payload()[i] = noise ? uint8_t(random()) : uint8_t((i / 32) * (k + 1) + i % 5);
        const uint32_t n = m->totalSize();
        std::vector<uint8_t> packed(n);
        // Follows the sender's choice of form: only messages over the default limit of 384 are
        // offered. With an output capacity of n, LZ4 returns 0 when the result does not fit, and 0
        // selects the plain frame below.
        int c = n > 384 ? LZ4_compress_fast(reinterpret_cast<const char*>(m->bytes()),
                                            reinterpret_cast<char*>(packed.data()), int(n), int(n), 1)
                        : 0;
        std::vector<uint8_t> f = c > 0 ? frame(uint32_t(c), n) : frame(0, n);
        if (c > 0)
            f.insert(f.end(), packed.begin(), packed.begin() + c);
        else
            f.insert(f.end(), m->bytes(), m->bytes() + n);
        expected.push_back(std::move(f));
        batch.push_back(m);
    }
    // The peer reads while the batch is written: it is larger than what
    // the socket buffers hold.
    std::vector<std::vector<uint8_t>> received;
    std::thread reader([&] {
        for (const auto& f : expected)
            received.push_back(readExact(peer, f.size()));
    });
    const bool sent = transport->sendMsgs(batch.data(), batch.size(), frameBuffer, frameCapacity);
    // Joined before any ASSERT, because returning with the thread still joinable would end the
    // whole process; received is also complete only from here on.
    reader.join();
    // Unlike sendMsg, sendMsgs leaves the messages with the caller even when it succeeds.
    for (MessageHeader* m : batch)
        MessageHeader::release(m);
    ASSERT_TRUE(sent);
    ASSERT_EQ(received.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_EQ(received[k], expected[k]) << "frame " << k;
    EXPECT_TRUE(nothingPending(peer));
}

} // namespace
