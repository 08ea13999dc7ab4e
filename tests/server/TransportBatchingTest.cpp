// The transport's read-ahead and gathered writes, against a stream in memory
// whose reads hand out the bytes in chunks of a chosen size and whose writes
// take at most a chosen number of bytes per call: the messages that come out
// and the bytes that go out must not depend on how the stream cuts them.

#include "TransportTestKit.h"

#include "server/ConnectionFlags.h"
#include "server/FrameHeader.h"
#include "server/MessageHeader.h"
#include "server/Transport.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include <algorithm>
#include <cerrno>
#include <vector>

using namespace prototest;

namespace {

class MemoryTransport : public Transport {
public:
    explicit MemoryTransport(bool secure = false) : Transport(nullptr, "memory", 1, secure) {}

    // Reads: the input in chunks of the given sizes, the last size repeated;
    // then the end of the stream.
    std::vector<uint8_t> input;
    std::vector<size_t> chunks{SIZE_MAX};
    size_t inputAt = 0, chunkAt = 0;
    int readCalls = 0;

    // Writes: at most writeLimit bytes per call; after failAfter bytes in
    // all, a reset.
    std::vector<uint8_t> output;
    size_t writeLimit = SIZE_MAX;
    size_t failAfter = SIZE_MAX;
    int writeCalls = 0;

    bool isClosed() override { return false; }
    wxString connect() override { return wxString(); }
    void close() override {}
    wxString getPeerCertificateInfo() override { return wxString(); }
    void freeSSL() override {}
    int getLastSSLError() override { return 0; }
    int getPeerName(struct sockaddr*, socklen_t*) override { return -1; }

    long recv(void* buffer, size_t n) override {
        // Waits for all n bytes, as the plain stream's exact read does.
        size_t done = 0;
        while (done < n) {
            long r = recvAvailable(static_cast<uint8_t*>(buffer) + done, n - done);
            if (r <= 0)
                return done ? long(done) : r;
            done += size_t(r);
        }
        return long(done);
    }
    long recvAvailable(void* buffer, size_t n) override {
        ++readCalls;
        size_t chunk = chunks[std::min(chunkAt++, chunks.size() - 1)];
        size_t r = std::min({n, chunk, input.size() - inputAt});
        std::copy_n(input.begin() + long(inputAt), r, static_cast<uint8_t*>(buffer));
        inputAt += r;
        return long(r);
    }
    long recvSSL(void* buffer, size_t n) override { return recvAvailable(buffer, n); }

    long take(const uint8_t* bytes, size_t n) {
        ++writeCalls;
        n = std::min(n, writeLimit);
        if (output.size() + n > failAfter) {
            n = failAfter - output.size();
            if (n == 0) {
                errno = ECONNRESET;
                return -1;
            }
        }
        output.insert(output.end(), bytes, bytes + n);
        return long(n);
    }
    long sendPlain(const void* bytes, size_t n) override { return take(static_cast<const uint8_t*>(bytes), n); }
    long sendSSL(const void* bytes, size_t n) override { return take(static_cast<const uint8_t*>(bytes), n); }
    long sendPlainv(const struct iovec* parts, int count) override {
        // One call: the parts in order, gathered, up to the limit (only
        // what the call can take is gathered, so byte-by-byte writes of a
        // large batch stay cheap).
        std::vector<uint8_t> all;
        for (int i = 0; i < count && all.size() < writeLimit; ++i) {
            auto* p = static_cast<const uint8_t*>(parts[i].iov_base);
            all.insert(all.end(), p, p + std::min(parts[i].iov_len, writeLimit - all.size()));
        }
        return take(all.data(), all.size());
    }
};

std::vector<uint8_t> messageBytes(uint8_t type, uint32_t payloadLength, uint8_t seed, bool random) {
    std::vector<uint8_t> m = rawMessage(type, payloadLength);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 33; i < m.size(); ++i) {
        x = x * 1103515245u + 12345u;
        m[i] = random ? uint8_t(x >> 16) : uint8_t(seed + i / 64);
    }
    put32(m, 21, seed);  // requestIdLow
    return m;
}

std::vector<uint8_t> plainFrame(const std::vector<uint8_t>& m) { return frame(0, uint32_t(m.size()), m); }

std::vector<uint8_t> lz4Frame(const std::vector<uint8_t>& m) {
    std::vector<uint8_t> packed(size_t(LZ4_compressBound(int(m.size()))));
    int c = LZ4_compress_default(reinterpret_cast<const char*>(m.data()), reinterpret_cast<char*>(packed.data()),
                                 int(m.size()), int(packed.size()));
    packed.resize(size_t(c));
    return frame(uint32_t(c), uint32_t(m.size()), packed);
}

// A stream of frames: small plain ones, compressed ones of every size class
// (one larger than the read-ahead buffer), plain bodies on both sides of the
// size that is read straight into the message.
struct Stream {
    std::vector<std::vector<uint8_t>> messages;
    std::vector<uint8_t> bytes;

    void add(const std::vector<uint8_t>& m, bool compressed) {
        messages.push_back(m);
        auto f = compressed ? lz4Frame(m) : plainFrame(m);
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
};

Stream mixedStream() {
    Stream s;
    s.add(messageBytes(MSG_PING_ACK, 0, 1, false), false);
    s.add(messageBytes(MSG_BULK_INT_TRANSFER, 512, 2, false), true);
    s.add(messageBytes(MSG_BULK_INT_TRANSFER, 16384 - 33 - 1, 3, true), false);  // rest just below the direct size
    s.add(messageBytes(MSG_BULK_INT_TRANSFER, 65536, 4, true), false);
    s.add(messageBytes(MSG_BULK_INT_TRANSFER, 7, 5, false), false);
    s.add(messageBytes(MSG_BULK_INT_TRANSFER, 300000, 6, true), true);  // LZ4 cannot shrink it: bigger than read-ahead
    s.add(messageBytes(MSG_BULK_INT_TRANSFER, 65536, 7, false), true);
    s.add(messageBytes(MSG_DEVICE_INFO, 100, 8, false), false);
    return s;
}

void expectMessages(MemoryTransport& t, const Stream& s) {
    for (size_t i = 0; i < s.messages.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "message " << i);
        MessagePtr m(t.readMsg());
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(m->bytes(), m->bytes() + m->totalSize()), s.messages[i]);
    }
}

TEST(TransportReadAhead, MessagesDoNotDependOnHowTheStreamIsCut) {
    const Stream s = mixedStream();
    const std::vector<std::vector<size_t>> cuts = {
        {SIZE_MAX},          // everything in one read
        {1},                 // byte by byte
        {3},                 {8}, {41}, {4095}, {65536},
        {5, 1, 16383, 2, 131072},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(testing::Message() << "first chunk " << cut[0] << " of " << cut.size());
        MemoryTransport t;
        ConnectionFlags flags;
        t.setConnection(&flags);
        t.input = s.bytes;
        t.chunks = cut;
        expectMessages(t, s);
        // Then the end of the stream, logged as the peer's close.
        LogCapture log;
        EXPECT_EQ(t.readMsg(), nullptr);
        EXPECT_TRUE(log.has(wxLOG_Message, "Connection 0 remotely disconnected gracefully (rx)")) << log.all();
    }
}

TEST(TransportReadAhead, SmallFramesSplitAtEveryByteAndReadTogether) {
    Stream s;
    s.add(messageBytes(MSG_PING_ACK, 0, 1, false), false);
    s.add(messageBytes(MSG_BULK_INT_TRANSFER, 400, 2, false), true);
    s.add(messageBytes(MSG_BULK_INT_TRANSFER, 20, 3, true), false);
    for (size_t split = 0; split <= s.bytes.size(); ++split) {
        SCOPED_TRACE(testing::Message() << "split at " << split);
        MemoryTransport t;
        t.input = s.bytes;
        t.chunks = {split ? split : SIZE_MAX, SIZE_MAX};
        expectMessages(t, s);
        // Never more than the two reads the cut forces, and one when whole.
        EXPECT_LE(t.readCalls, split == 0 || split == s.bytes.size() ? 1 : 2);
    }
}

TEST(TransportReadAhead, CorruptFrameBehindGoodOnesInOneRead) {
    Stream s;
    s.add(messageBytes(MSG_PING_ACK, 0, 1, false), false);
    std::vector<uint8_t> bytes = s.bytes;
    auto bad = frame(0, 52428801);
    bytes.insert(bytes.end(), bad.begin(), bad.end());
    MemoryTransport t;
    t.input = bytes;
    LogCapture log;
    MessagePtr first(t.readMsg());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->type, MSG_PING_ACK);
    EXPECT_EQ(t.readMsg(), nullptr);
    EXPECT_TRUE(log.has(wxLOG_Error, "Data stream corruption, compressedSize=0, uncompressedSize=52428801"))
        << log.all();
    EXPECT_EQ(t.readCalls, 1);
}

// What sendMsg writes for each message on its own, one after the other.
std::vector<uint8_t> oneByOne(const std::vector<std::vector<uint8_t>>& messages) {
    MemoryTransport t;
    uint8_t* buffer = nullptr;
    uint32_t capacity = 0;
    for (const auto& m : messages) {
        MessageHeader* copy = MessageHeader::copyOf(m.data(), m.size());
        EXPECT_TRUE(t.sendMsg(copy, buffer, capacity));
    }
    std::free(buffer);
    return t.output;
}

std::vector<MessageHeader*> copies(const std::vector<std::vector<uint8_t>>& messages) {
    std::vector<MessageHeader*> list;
    for (const auto& m : messages)
        list.push_back(MessageHeader::copyOf(m.data(), m.size()));
    return list;
}

void releaseAll(std::vector<MessageHeader*>& list) {
    for (MessageHeader* m : list)
        MessageHeader::release(m);
    list.clear();
}

TEST(TransportGatheredWrite, BatchGivesTheSameBytesHoweverTheStreamTakesThem) {
    const Stream s = mixedStream();
    const std::vector<uint8_t> expected = oneByOne(s.messages);
    // The one-by-one form itself is what a peer reads back.
    {
        MemoryTransport reader;
        reader.input = expected;
        expectMessages(reader, s);
    }
    const size_t limits[] = {SIZE_MAX, 1, 7, 8, 41, 1000, 65536};
    for (bool secure : {false, true}) {
        for (size_t limit : limits) {
            SCOPED_TRACE(testing::Message() << (secure ? "TLS" : "plain") << ", at most " << limit << " per write");
            MemoryTransport t(secure);
            t.writeLimit = limit;
            std::vector<MessageHeader*> batch = copies(s.messages);
            uint8_t* buffer = nullptr;
            uint32_t capacity = 0;
            EXPECT_TRUE(t.sendMsgs(batch.data(), batch.size(), buffer, capacity));
            std::free(buffer);
            releaseAll(batch);
            EXPECT_EQ(t.output, expected);
            if (limit == SIZE_MAX && !secure) {
                EXPECT_EQ(t.writeCalls, 1);
            }
        }
    }
}

TEST(TransportGatheredWrite, SmallTlsFramesAreGatheredIntoOneWrite) {
    std::vector<std::vector<uint8_t>> messages;
    for (uint8_t i = 0; i < 20; ++i)
        messages.push_back(messageBytes(MSG_BULK_INT_TRANSFER, 100u * i, i, false));
    MemoryTransport t(true);
    std::vector<MessageHeader*> batch = copies(messages);
    uint8_t* buffer = nullptr;
    uint32_t capacity = 0;
    EXPECT_TRUE(t.sendMsgs(batch.data(), batch.size(), buffer, capacity));
    std::free(buffer);
    releaseAll(batch);
    EXPECT_EQ(t.output, oneByOne(messages));
    EXPECT_EQ(t.writeCalls, 1);
}

TEST(TransportGatheredWrite, TooBigMessageEndsTheBatchAfterThoseBeforeIt) {
    std::vector<std::vector<uint8_t>> before = {messageBytes(MSG_PING, 0, 1, false),
                                                messageBytes(MSG_BULK_INT_TRANSFER, 1000, 2, false)};
    MemoryTransport t;
    ConnectionFlags flags;
    t.setConnection(&flags);
    std::vector<MessageHeader*> batch = copies(before);
    MessageHeader huge{};
    huge.type = MSG_BULK_INT_TRANSFER;
    huge.length = FrameHeader::MAX_SIZE - 32;  // the length alone says too big
    batch.push_back(&huge);
    batch.push_back(MessageHeader::copyOf(before[0].data(), before[0].size()));
    LogCapture log;
    uint8_t* buffer = nullptr;
    uint32_t capacity = 0;
    EXPECT_FALSE(t.sendMsgs(batch.data(), batch.size(), buffer, capacity));
    std::free(buffer);
    EXPECT_EQ(t.output, oneByOne(before));
    EXPECT_TRUE(flags.error);
    EXPECT_TRUE(log.has(wxLOG_Error, "Msg too big (52428801 bytes) to send!")) << log.all();
    MessageHeader::release(batch[0]);
    MessageHeader::release(batch[1]);
    MessageHeader::release(batch[3]);
}

TEST(TransportGatheredWrite, ResetPartWayIsLoggedOnce) {
    const Stream s = mixedStream();
    for (size_t failAfter : {size_t(0), size_t(5), size_t(50), size_t(20000)}) {
        SCOPED_TRACE(testing::Message() << "reset after " << failAfter << " bytes");
        MemoryTransport t;
        ConnectionFlags flags;
        flags.connectionId = 3;
        t.setConnection(&flags);
        t.failAfter = failAfter;
        t.writeLimit = 4096;
        std::vector<MessageHeader*> batch = copies(s.messages);
        LogCapture log;
        uint8_t* buffer = nullptr;
        uint32_t capacity = 0;
        EXPECT_FALSE(t.sendMsgs(batch.data(), batch.size(), buffer, capacity));
        std::free(buffer);
        releaseAll(batch);
        EXPECT_EQ(t.output.size(), failAfter);
        EXPECT_EQ(log.count(), 1u) << log.all();
        EXPECT_TRUE(log.has(wxLOG_Message, "Connection 3 remotely disconnected abruptly (tx)")) << log.all();
    }
}

} // namespace
