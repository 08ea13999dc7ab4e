/*
 * Packs three byte strings into one block and unpacks it again, handling the lengths byte by byte
 * so that the host's byte order does not matter.
 */
#include "admin/StringTriple.h"

namespace {

// Lowest byte first: 258 becomes 02 01 00 00. Bits above the 32nd are dropped.
void putU32(std::vector<uint8_t>& out, size_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}

uint32_t getU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

std::vector<uint8_t> StringTriple::encode() const {
    std::vector<uint8_t> out;
    out.reserve(12 + first.size() + second.size() + third.size());
    putU32(out, first.size());
    putU32(out, second.size());
    putU32(out, third.size());
    out.insert(out.end(), first.begin(), first.end());
    out.insert(out.end(), second.begin(), second.end());
    out.insert(out.end(), third.begin(), third.end());
    return out;
}

bool StringTriple::decode(const uint8_t* data, size_t size, StringTriple& out) {
    if (size < 12)
        return false;
    const uint64_t a = getU32(data), b = getU32(data + 4), c = getU32(data + 8);
    // The 64-bit sum of three 32-bit lengths cannot wrap, nor can size - 12 after the check above.
    // Lengths 2, 3 and 0 need a size of at least 17.
    if (a + b + c > size - 12)
        return false;
    const char* p = reinterpret_cast<const char*>(data + 12);
    out.first.assign(p, a);
    out.second.assign(p + a, b);
    out.third.assign(p + a + b, c);
    return true;
}
