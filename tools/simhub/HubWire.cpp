/*
 * Reads and writes the little-endian fields of hub messages and wraps finished messages into
 * frames. The put functions check the range and throw std::out_of_range instead of growing the
 * buffer; the get functions work on bare pointers and leave the range to the caller. appendFrame
 * puts two size words before the body, and HubSession::parse reads them back.
 */
#include "HubWire.h"

#include <lz4.h>

#include <cstring>

void HubWire::put8(std::vector<uint8_t>& b, size_t at, uint8_t v) {
    b.at(at) = v;
}

void HubWire::put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    // Checks the highest index first, so a field that does not fit throws before any byte changes.
    b.at(at + 1);
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void HubWire::put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b.at(at + 3);
    // 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

void HubWire::putBytes(std::vector<uint8_t>& b, size_t at, const void* bytes, size_t n) {
    // An empty block may sit right at the buffer's end, where the range check below would have no
    // meaning.
    if (n == 0)
        return;
    b.at(at + n - 1);
    std::memcpy(b.data() + at, bytes, n);
}

void HubWire::putText(std::vector<uint8_t>& b, size_t at, size_t width, const std::string& text) {
    if (width == 0)
        return;
    // Writes no terminator and relies on a zeroed field. With width 5, "abcd" fits whole and
    // "abcde" is cut to "abcd".
    putBytes(b, at, text.data(), text.size() < width ? text.size() : width - 1);
}

uint16_t HubWire::get16(const uint8_t* p, size_t at) {
    return uint16_t(p[at] | (p[at + 1] << 8));
}

uint32_t HubWire::get32(const uint8_t* p, size_t at) {
    // Each byte is widened to unsigned first, since shifting a promoted int by 24 could overflow
    // into the sign.
    return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24;
}

std::string HubWire::getText(const uint8_t* p, size_t at, size_t width) {
    const char* s = reinterpret_cast<const char*>(p + at);
    size_t n = 0;
    // The width ends the scan when the field holds no zero byte.
    while (n < width && s[n])
        ++n;
    return std::string(s, n);
}

void HubWire::appendFrame(std::vector<uint8_t>& out, const uint8_t* message, size_t size, Compression mode,
                          uint32_t limit) {
    size_t start = out.size();
    bool tryLz4 = mode == Compression::Lz4 || (mode == Compression::Auto && size > limit);
    if (tryLz4) {
        int bound = LZ4_compressBound(int(size));
        out.resize(start + FRAME_SIZE + size_t(bound));
        int c = LZ4_compress_default(reinterpret_cast<const char*>(message),
                                     reinterpret_cast<char*>(out.data() + start + FRAME_SIZE), int(size), bound);
        // Auto keeps the block only if it is smaller: 1000 bytes packed to 990 go compressed,
        // packed to 1000 they go plain. Lz4 mode keeps it even if it grew.
        if (c > 0 && (mode == Compression::Lz4 || size_t(c) < size)) {
            out.resize(start + FRAME_SIZE + size_t(c));
            put32(out, start, uint32_t(c));
            put32(out, start + 4, uint32_t(size));
            return;
        }
    }
    // Also cuts off the space reserved for a compression that was not used.
    out.resize(start + FRAME_SIZE + size);
    put32(out, start, 0);
    put32(out, start + 4, uint32_t(size));
    if (size)
        std::memcpy(out.data() + start + FRAME_SIZE, message, size);
}
