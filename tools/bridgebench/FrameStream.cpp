/*
 * Plays a hub client by sending one prepared frame over and over and checking each reply against
 * the size a full transfer must have. The constructor sizes the inherited buffer, and readReply
 * reads into it the two frame sizes, then the body. Only a checked, compressed reply is unpacked,
 * into a second buffer.
 */
#include "FrameStream.h"

#include "HubWire.h"

#include <lz4.h>

#include <cstring>

namespace {
// A transfer answer: header, the 4-byte result, the IN data.
constexpr size_t ANSWER_DATA_OFFSET = HubWire::HEADER_SIZE + 4;
} // namespace

FrameStream::FrameStream(int descriptor, bool in, uint32_t size, std::vector<uint8_t> frameBytes,
                         const std::vector<uint8_t>& payload)
    : TransferStream(descriptor, in, size), frame(std::move(frameBytes)), payload(payload) {
    buffer.resize(HubWire::FRAME_SIZE + ANSWER_DATA_OFFSET + size + 64);
}

// The bytes are the same for each transfer, so the index is not sent; readReply uses its own only
// in error texts.
bool FrameStream::sendRequest(uint32_t) { return writeAll(frame.data(), frame.size()); }

bool FrameStream::readReply(uint32_t index, bool checkData) {
    uint8_t* p = buffer.data();
    if (!readExact(p, HubWire::FRAME_SIZE))
        return false;
    const uint32_t compressed = HubWire::get32(p, 0), uncompressed = HubWire::get32(p, 4);
    const size_t expected = ANSWER_DATA_OFFSET + (in ? size : 0);
    // A compressed size of 0 means that the body follows as it is, with the uncompressed length.
    const size_t body = compressed ? compressed : uncompressed;
    // Checked before the body is read, because body comes from the peer and must fit behind the
    // frame sizes in buffer.
    if (uncompressed != expected || body > buffer.size() - HubWire::FRAME_SIZE)
        return fail("transfer " + std::to_string(index) + ": a reply of " + std::to_string(uncompressed) +
                    " bytes (" + std::to_string(compressed) + " compressed), expected " + std::to_string(expected));
    uint8_t* b = p + HubWire::FRAME_SIZE;
    if (!readExact(b, body))
        return false;
    // Returning only after the body has been read leaves the stream at the next reply's frame.
    if (!checkData)
        return true;
    const uint8_t* message = b;
    if (compressed) {
        plain.resize(uncompressed);
        if (LZ4_decompress_safe(reinterpret_cast<const char*>(b), reinterpret_cast<char*>(plain.data()),
                                int(compressed), int(uncompressed)) != int(uncompressed))
            return fail("transfer " + std::to_string(index) + ": the reply does not decompress");
        message = plain.data();
    }
    if (HubWire::get32(message, HubWire::HEADER_SIZE) != size)
        return fail("transfer " + std::to_string(index) + ": the hub moved " +
                    std::to_string(HubWire::get32(message, HubWire::HEADER_SIZE)) + " bytes");
    if (in && std::memcmp(message + ANSWER_DATA_OFFSET, payload.data(), size) != 0)
        return fail("transfer " + std::to_string(index) + ": the IN data differs from the device's");
    return true;
}
