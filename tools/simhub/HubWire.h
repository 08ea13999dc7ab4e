#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Byte-level helpers of the simulated hub. The hub writes every layout by
// explicit offset with these, independently of the client's own structures,
// so that a layout misread by one side is caught by the other.
class HubWire {
public:
    static constexpr size_t HEADER_SIZE = 33;    // message header
    static constexpr size_t FRAME_SIZE = 8;      // frame prefix
    static constexpr uint32_t MAX_SIZE = 52428800u;  // either frame size

    // Header field offsets.
    static constexpr size_t OFF_TYPE = 0;
    static constexpr size_t OFF_PARAM = 1;
    static constexpr size_t OFF_CONTEXT = 5;
    static constexpr size_t OFF_REQUEST_LOW = 17;
    static constexpr size_t OFF_REQUEST_HIGH = 21;
    static constexpr size_t OFF_ADDRESS = 25;
    static constexpr size_t OFF_LENGTH = 29;

    static void put8(std::vector<uint8_t>& b, size_t at, uint8_t v);
    static void put16(std::vector<uint8_t>& b, size_t at, uint16_t v);
    static void put32(std::vector<uint8_t>& b, size_t at, uint32_t v);
    static void putBytes(std::vector<uint8_t>& b, size_t at, const void* bytes, size_t n);
    // Copies at most width - 1 bytes of the text so that a NUL always ends it
    // inside the field; the rest of the field is left as it is (zero).
    static void putText(std::vector<uint8_t>& b, size_t at, size_t width, const std::string& text);

    static uint8_t get8(const uint8_t* p, size_t at) { return p[at]; }
    static uint16_t get16(const uint8_t* p, size_t at);
    static uint32_t get32(const uint8_t* p, size_t at);
    // The text in a field of the given width, up to its first NUL.
    static std::string getText(const uint8_t* p, size_t at, size_t width);

    // Frame forms a sender can choose.
    enum class Compression { Plain, Lz4, Auto };

    // Appends one frame carrying the message bytes to out. Lz4 always uses
    // the compressed form; Auto compresses a message longer than limit when
    // LZ4 shrinks it, as the client does.
    static void appendFrame(std::vector<uint8_t>& out, const uint8_t* message, size_t size, Compression mode,
                            uint32_t limit = 384);
};
