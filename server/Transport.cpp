#include "server/Transport.h"

#include "foundation/Application.h"

#include <wx/log.h>

#include <lz4.h>

#include <arpa/inet.h>
#include <netinet/in.h>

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
    std::free(decompressionBuffer);
    std::free(compressionBuffer);
}

void Transport::freeBuffers() {
    freeSSL();
    std::free(receiveBuffer);
    std::free(compressionBuffer);
    std::free(decompressionBuffer);
    receiveBuffer = compressionBuffer = decompressionBuffer = nullptr;
    receiveCapacity = compressionCapacity = decompressionCapacity = 0;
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
    size_t done = 0;
    if (n == 0)
        return 0;
    while (done < n) {
        if (connection && connection->rxStop.load(std::memory_order_relaxed))
            return 0;
        long result = secure ? recvSSL(bytes + done, n - done) : recv(bytes + done, n - done);
        if (result < 0) {
            // A TLS read reports its own codes; only a plain read's EAGAIN
            // is worth an immediate retry.
            if (!secure && errno == EAGAIN)
                continue;
            return int(result);
        }
        if (result == 0)
            return 0;
        done += size_t(result);
    }
    return 1;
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

int Transport::lastErrorNumber(int savedErrno) {
    return secure ? getLastSSLError() : savedErrno;
}

bool Transport::sendMsg(MessageHeader* message, uint8_t*& frameBuffer, uint32_t& frameCapacity) {
    // Computed wide: a length near 4 GiB must not wrap into a small size.
    uint64_t n = uint64_t(MessageHeader::SIZE) + message->length;
    if (n > FrameHeader::MAX_SIZE) {
        if (connection)
            connection->error = true;
        wxLogError("Msg too big (%llu bytes) to send!", (unsigned long long)n);
        return false;
    }

    FrameHeader frame{0, uint32_t(n)};
    const uint8_t* body = message->bytes();
    uint32_t bodySize = uint32_t(n);
    if (uint32_t(n) > uint32_t(compressionLimit) && grow(compressionBuffer, compressionCapacity, uint32_t(n))) {
        int c = LZ4_compress_fast(reinterpret_cast<const char*>(body), reinterpret_cast<char*>(compressionBuffer),
                                  int(n), int(n), 1);
        if (c > 0) {
            frame.compressedSize = uint32_t(c);
            body = compressionBuffer;
            bodySize = uint32_t(c);
        }
    }

    uint32_t frameSize = uint32_t(sizeof frame) + bodySize;
    if (!frameBuffer || frameCapacity < frameSize) {
        auto* bigger = static_cast<uint8_t*>(std::malloc(frameSize));
        if (!bigger) {
            wxLogError("Connection %d cannot allocate %u bytes for a frame", int(logId()), frameSize);
            return false;
        }
        std::free(frameBuffer);
        frameBuffer = bigger;
        frameCapacity = frameSize;
    }
    std::memcpy(frameBuffer, &frame, sizeof frame);
    std::memcpy(frameBuffer + sizeof frame, body, bodySize);

    errno = 0;
    int result = writeFully(frameBuffer, frameSize);
    if (result > 0) {
        MessageHeader::release(message);
        return true;
    }
    int savedErrno = errno;
    if (connection && connection->rxEnded.load(std::memory_order_relaxed))
        return false;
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
    return false;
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

MessageHeader* Transport::readMsg() {
    FrameHeader frame;
    errno = 0;
    int result = readFully(&frame, sizeof frame);
    if (result <= 0) {
        logReadFailure(result, errno, "size");
        return nullptr;
    }

    // Both sizes are checked before a single body byte is read.
    if (frame.compressedSize > FrameHeader::MAX_SIZE || frame.uncompressedSize > FrameHeader::MAX_SIZE) {
        wxLogError("Data stream corruption, compressedSize=%u, uncompressedSize=%u", frame.compressedSize,
                   frame.uncompressedSize);
        return nullptr;
    }

    const uint8_t* message = nullptr;
    uint32_t available = 0;  // bytes of message the frame really delivered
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
        result = readFully(block, b);
        if (result <= 0) {
            logReadFailure(result, errno, "data");
            std::free(block);
            return nullptr;
        }
        message = block;
        available = b;
    } else {
        uint32_t b = frame.compressedSize;
        if (!grow(receiveBuffer, receiveCapacity, b)) {
            wxLogError("Connection %d cannot allocate %u bytes for a message", int(logId()), b);
            return nullptr;
        }
        errno = 0;
        result = readFully(receiveBuffer, b);
        if (result <= 0) {
            logReadFailure(result, errno, "data");
            return nullptr;
        }
        if (!grow(decompressionBuffer, decompressionCapacity, frame.uncompressedSize)) {
            wxLogError("Connection %d cannot allocate %u bytes for a message", int(logId()), frame.uncompressedSize);
            return nullptr;
        }
        int d = LZ4_decompress_safe(reinterpret_cast<const char*>(receiveBuffer),
                                    reinterpret_cast<char*>(decompressionBuffer), int(b),
                                    int(frame.uncompressedSize));
        if (d < 0) {
            wxLogError("Message decompression error (%d:%d:%d)", int(frame.uncompressedSize),
                       int(frame.compressedSize), d);
            return nullptr;
        }
        message = decompressionBuffer;
        available = uint32_t(d);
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

    uint32_t total = MessageHeader::SIZE + length;
    if (block) {
        // Trailing bytes behind the message are not part of it; the block
        // keeps them unseen. Give them back when they are many.
        if (total < available && available - total > 4096) {
            if (auto* shrunk = static_cast<uint8_t*>(std::realloc(block, total)))
                block = shrunk;
        }
        return reinterpret_cast<MessageHeader*>(block);
    }
    MessageHeader* copy = MessageHeader::copyOf(message, total);
    if (!copy)
        wxLogError("Connection %d cannot allocate %u bytes for a message", int(logId()), total);
    return copy;
}
