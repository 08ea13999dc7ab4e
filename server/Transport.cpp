#include "server/Transport.h"

#include "foundation/Application.h"

#include <wx/log.h>

#include <lz4.h>

#include <arpa/inet.h>
#include <climits>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

Transport::Transport(Application* application, const wxString& host, int port, bool secure,
                     const uint8_t* transportId)
    : host(host), port(port), secure(secure), application(application) {
    if (transportId)
        std::memcpy(this->transportId, transportId, sizeof this->transportId);
    if (application)
        compressionLimit = int(application->configGetLong("/Transport/CompressionLimit", 384));
}

Transport::~Transport() {
    // The connection normally calls freeBuffers when it closes; a transport
    // that never had one must not leak its buffers either.
    std::free(receiveBuffer);
    std::free(compressionBuffer);
    std::free(readAhead);
}

void Transport::freeBuffers() {
    freeSSL();
    std::free(receiveBuffer);
    std::free(compressionBuffer);
    std::free(readAhead);
    receiveBuffer = compressionBuffer = readAhead = nullptr;
    receiveCapacity = compressionCapacity = 0;
    readStart = readEnd = 0;
}

bool Transport::grow(uint8_t*& buffer, uint32_t& capacity, uint32_t needed) {
    if (buffer && capacity >= needed)
        return true;
    // Replaced, not reallocated: the old contents need not survive.
    auto* bigger = static_cast<uint8_t*>(std::malloc(needed ? needed : 1));
    if (!bigger)
        return false;
    std::free(buffer);
    buffer = bigger;
    capacity = needed;
    return true;
}

wxString Transport::getPeerAddressString() {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getPeerName(reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return wxString();
    char text[64] = {};
    const void* raw = nullptr;
    if (address.ss_family == AF_INET)
        raw = &reinterpret_cast<sockaddr_in*>(&address)->sin_addr;
    else if (address.ss_family == AF_INET6)
        raw = &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr;
    else
        return wxString();
    if (!inet_ntop(address.ss_family, raw, text, sizeof text - 1))
        return wxString();
    return wxString::FromUTF8(text);
}

int Transport::readFully(void* buffer, size_t n) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    if (n == 0)
        return 0;
    // Bytes read ahead come first: they are the stream's next bytes.
    size_t done = std::min(size_t(readAheadBytes()), n);
    if (done) {
        std::memcpy(bytes, readAhead + readStart, done);
        readStart += uint32_t(done);
    }
    while (done < n) {
        const long result = receiveSome(bytes + done, n - done, false);
        if (result <= 0)
            return int(result);
        done += size_t(result);
    }
    return 1;
}

long Transport::receiveSome(uint8_t* to, size_t n, bool whatHasArrived) {
    for (;;) {
        if (connection && connection->rxStop.load(std::memory_order_relaxed))
            return 0;
        const long result = secure ? recvSSL(to, n) : whatHasArrived ? recvAvailable(to, n) : recv(to, n);
        // A TLS read reports its own codes; only a plain read's EAGAIN is
        // worth an immediate retry.
        if (result >= 0 || secure || errno != EAGAIN)
            return result;
    }
}

int Transport::writeFully(const void* bytes, size_t n) {
    auto* data = static_cast<const uint8_t*>(bytes);
    size_t done = 0;
    while (done < n) {
        long result = secure ? sendSSL(data + done, n - done) : sendPlain(data + done, n - done);
        if (result <= 0)
            return int(result);
        done += size_t(result);
    }
    return 1;
}

int Transport::writeGathered(struct iovec* parts, int count, uint8_t*& coalesceBuffer, uint32_t& coalesceCapacity) {
    while (count > 0 && parts->iov_len == 0) {
        ++parts;
        --count;
    }
    if (!secure) {
        while (count > 0) {
            long result = sendPlainv(parts, std::min(count, int(IOV_MAX)));
            if (result <= 0)
                return int(result);
            // Past what went out: whole parts are dropped, a part cut short
            // goes on where the write stopped.
            size_t left = size_t(result);
            while (count > 0 && left >= parts->iov_len) {
                left -= parts->iov_len;
                ++parts;
                --count;
            }
            if (count > 0) {
                parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + left;
                parts->iov_len -= left;
            }
        }
        return 1;
    }
    // TLS: small parts are gathered into one buffer, so that they travel in
    // as few records and socket writes as possible.
    while (count > 0) {
        // A large part goes on its own, and so does every part when the
        // buffer cannot be had.
        if (parts->iov_len >= TLS_COALESCE_SIZE || !grow(coalesceBuffer, coalesceCapacity, TLS_COALESCE_SIZE)) {
            int result = writeFully(parts->iov_base, parts->iov_len);
            if (result <= 0)
                return result;
            ++parts;
            --count;
            continue;
        }
        uint32_t used = 0;
        while (count > 0 && parts->iov_len < TLS_COALESCE_SIZE && used + parts->iov_len <= TLS_COALESCE_SIZE) {
            std::memcpy(coalesceBuffer + used, parts->iov_base, parts->iov_len);
            used += uint32_t(parts->iov_len);
            ++parts;
            --count;
        }
        int result = writeFully(coalesceBuffer, used);
        if (result <= 0)
            return result;
    }
    return 1;
}

int Transport::lastErrorNumber(int savedErrno) {
    return secure ? getLastSSLError() : savedErrno;
}

bool Transport::sendMsg(MessageHeader* message, uint8_t*& frameBuffer, uint32_t& frameCapacity) {
    if (!sendMsgs(&message, 1, frameBuffer, frameCapacity))
        return false;
    MessageHeader::release(message);
    return true;
}

bool Transport::sendMsgs(MessageHeader* const* messages, size_t count, uint8_t*& frameBuffer,
                         uint32_t& frameCapacity) {
    count = std::min(count, MAX_BATCH);
    FrameHeader frames[MAX_BATCH];
    iovec parts[2 * MAX_BATCH];

    // Every size first: the batch ends before a message that is too big.
    // Computed wide: a length near 4 GiB must not wrap into a small size.
    size_t framed = 0;
    uint64_t compressible = 0;
    uint64_t tooBig = 0;
    for (; framed < count; ++framed) {
        uint64_t n = uint64_t(MessageHeader::SIZE) + messages[framed]->length;
        if (n > FrameHeader::MAX_SIZE) {
            tooBig = n;
            break;
        }
        if (uint32_t(n) > uint32_t(compressionLimit))
            compressible += n;
    }
    // The compressed bodies go one after the other into one buffer, which
    // therefore does not move while they are written. Without it the
    // messages go out plain.
    const bool compress = compressible > 0 && compressible <= FrameHeader::MAX_SIZE &&
                          grow(compressionBuffer, compressionCapacity, uint32_t(compressible));
    uint32_t packed = 0;
    int used = 0;
    for (size_t i = 0; i < framed; ++i) {
        const uint8_t* body = messages[i]->bytes();
        const uint32_t n = MessageHeader::SIZE + messages[i]->length;
        uint32_t bodySize = n;
        frames[i] = FrameHeader{0, n};
        if (compress && n > uint32_t(compressionLimit)) {
            int c = LZ4_compress_fast(reinterpret_cast<const char*>(body),
                                      reinterpret_cast<char*>(compressionBuffer + packed), int(n), int(n), 1);
            if (c > 0) {
                frames[i].compressedSize = uint32_t(c);
                body = compressionBuffer + packed;
                bodySize = uint32_t(c);
                packed += uint32_t(c);
            }
        }
        parts[used++] = iovec{&frames[i], sizeof frames[i]};
        parts[used++] = iovec{const_cast<uint8_t*>(body), bodySize};
    }

    if (used > 0) {
        errno = 0;
        int result = writeGathered(parts, used, frameBuffer, frameCapacity);
        if (result <= 0) {
            logSendFailure(result, errno);
            return false;
        }
    }
    if (tooBig) {
        if (connection)
            connection->error = true;
        wxLogError("Msg too big (%llu bytes) to send!", (unsigned long long)tooBig);
        return false;
    }
    return true;
}

void Transport::logSendFailure(int result, int savedErrno) {
    if (connection && connection->rxEnded.load(std::memory_order_relaxed))
        return;
    int id = logId();
    if (result == 0)
        wxLogMessage("Connection %d remotely disconnected gracefully (tx)", id);
    else if (savedErrno == ECONNRESET)
        wxLogMessage("Connection %d remotely disconnected abruptly (tx)", id);
    else if (savedErrno == EINTR)
        wxLogMessage("Connection %d socket closed (tx)", id);
    else if (savedErrno == 0)
        wxLogMessage("Connection %d closed (tx)", id);
    else
        wxLogMessage("Connection %d sending msg didnt complete due to error %d, %s", id,
                     lastErrorNumber(savedErrno), wxSysErrorMsgStr(savedErrno));
}

void Transport::logReadFailure(int result, int savedErrno, const char* whatFailed) {
    if (connection && connection->txEnded.load(std::memory_order_relaxed))
        return;
    int id = logId();
    if (result == 0)
        wxLogMessage("Connection %d remotely disconnected gracefully (rx)", id);
    else if (savedErrno == ECONNRESET)
        wxLogMessage("Connection %d remotely disconnected abruptly (rx)", id);
    else if (savedErrno == EINTR)
        wxLogMessage("Connection %d socket closed (rx)", id);
    else if (savedErrno == 0)
        wxLogMessage("Connection %d closed (rx)", id);
    else
        wxLogMessage("Connection %d receiving msg %s didnt complete due to error %d, %s", id, whatFailed,
                     lastErrorNumber(savedErrno), wxSysErrorMsgStr(savedErrno));
}

int Transport::fillReadAhead(uint32_t needed) {
    if (!readAhead) {
        readAhead = static_cast<uint8_t*>(std::malloc(READ_AHEAD_SIZE));
        if (!readAhead) {
            errno = ENOMEM;
            return -1;
        }
        readStart = readEnd = 0;
    }
    if (readStart == readEnd)
        readStart = readEnd = 0;
    if (readStart + needed > READ_AHEAD_SIZE) {
        // Too little room behind the bytes read ahead: they move to the front.
        std::memmove(readAhead, readAhead + readStart, readAheadBytes());
        readEnd -= readStart;
        readStart = 0;
    }
    while (readAheadBytes() < needed) {
        const long result = receiveSome(readAhead + readEnd, READ_AHEAD_SIZE - readEnd, true);
        if (result <= 0)
            return int(result);
        readEnd += uint32_t(result);
    }
    return 1;
}

int Transport::readBody(uint8_t* destination, uint32_t n) {
    uint32_t done = std::min(readAheadBytes(), n);
    if (done) {
        std::memcpy(destination, readAhead + readStart, done);
        readStart += done;
    }
    uint32_t left = n - done;
    if (left == 0)
        return 1;
    if (left >= DIRECT_READ_SIZE)
        return readFully(destination + done, left);  // nothing is read ahead now
    int result = fillReadAhead(left);
    if (result <= 0)
        return result;
    std::memcpy(destination + done, readAhead + readStart, left);
    readStart += left;
    return 1;
}

MessageHeader* Transport::readMsg() {
    FrameHeader frame;
    errno = 0;
    // A stop request ends the read before the next message, as it ends any
    // read from the stream.
    int result = connection && connection->rxStop.load(std::memory_order_relaxed) ? 0 : fillReadAhead(sizeof frame);
    if (result <= 0) {
        logReadFailure(result, errno, "size");
        return nullptr;
    }
    std::memcpy(&frame, readAhead + readStart, sizeof frame);
    readStart += sizeof frame;

    // Both sizes are checked before a single body byte is read.
    if (frame.compressedSize > FrameHeader::MAX_SIZE || frame.uncompressedSize > FrameHeader::MAX_SIZE) {
        wxLogError("Data stream corruption, compressedSize=%u, uncompressedSize=%u", frame.compressedSize,
                   frame.uncompressedSize);
        return nullptr;
    }

    const uint8_t* message = nullptr;
    uint32_t available = 0;  // bytes of message the frame really delivered
    uint32_t allocated = 0;  // the block's size
    uint8_t* block = nullptr;

    if (frame.compressedSize == 0) {
        // A plain body is read straight into the block that is handed out,
        // which saves a copy of every large transfer.
        uint32_t b = frame.uncompressedSize;
        if (b == 0) {
            // Both sizes 0: nothing follows; this is how a peer closes.
            logReadFailure(0, 0, "data");
            return nullptr;
        }
        block = static_cast<uint8_t*>(std::malloc(b));
        if (!block) {
            wxLogError("Connection %d cannot allocate %u bytes for a message", int(logId()), b);
            return nullptr;
        }
        errno = 0;
        result = readBody(block, b);
        if (result <= 0) {
            logReadFailure(result, errno, "data");
            std::free(block);
            return nullptr;
        }
        message = block;
        available = allocated = b;
    } else {
        uint32_t b = frame.compressedSize;
        const uint8_t* packed;
        errno = 0;
        if (b <= READ_AHEAD_SIZE) {
            // Decompressed where it was read.
            result = fillReadAhead(b);
            packed = readAhead + readStart;
        } else if (!grow(receiveBuffer, receiveCapacity, b)) {
            wxLogError("Connection %d cannot allocate %u bytes for a message", int(logId()), b);
            return nullptr;
        } else {
            result = readBody(receiveBuffer, b);
            packed = receiveBuffer;
        }
        if (result <= 0) {
            logReadFailure(result, errno, "data");
            return nullptr;
        }
        if (b <= READ_AHEAD_SIZE)
            readStart += b;
        // Decompressed straight into the block that is handed out.
        block = static_cast<uint8_t*>(std::malloc(frame.uncompressedSize ? frame.uncompressedSize : 1));
        if (!block) {
            wxLogError("Connection %d cannot allocate %u bytes for a message", int(logId()), frame.uncompressedSize);
            return nullptr;
        }
        int d = LZ4_decompress_safe(reinterpret_cast<const char*>(packed), reinterpret_cast<char*>(block), int(b),
                                    int(frame.uncompressedSize));
        if (d < 0) {
            wxLogError("Message decompression error (%d:%d:%d)", int(frame.uncompressedSize),
                       int(frame.compressedSize), d);
            std::free(block);
            return nullptr;
        }
        message = block;
        available = uint32_t(d);
        allocated = frame.uncompressedSize;
    }

    // The body must hold the whole message it announces; a copy sized by a
    // peer's length field alone would read past the body.
    uint32_t length = 0;
    if (available >= MessageHeader::SIZE)
        std::memcpy(&length, message + offsetof(MessageHeader, length), sizeof length);
    if (available < MessageHeader::SIZE || uint64_t(MessageHeader::SIZE) + length > available) {
        wxLogError("Data stream corruption, message of %llu bytes in a frame body of %u bytes",
                   available < MessageHeader::SIZE ? (unsigned long long)MessageHeader::SIZE
                                                   : (unsigned long long)MessageHeader::SIZE + length,
                   available);
        std::free(block);
        return nullptr;
    }

    // Trailing bytes behind the message are not part of it (nor is room a
    // frame announced and did not fill); the block keeps them unseen. Give
    // them back when they are many.
    const uint32_t total = MessageHeader::SIZE + length;
    if (total < allocated && allocated - total > 4096) {
        if (auto* shrunk = static_cast<uint8_t*>(std::realloc(block, total)))
            block = shrunk;
    }
    return reinterpret_cast<MessageHeader*>(block);
}
