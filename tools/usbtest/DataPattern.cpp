/*
 * Turns a short spec text into the exact bytes of a transfer and computes the checksum that some
 * specs ask for. parse() tries the prefixed forms first, hex text and then a checksum of a nested
 * spec, which it gets by calling itself. Whatever is left must be a name, a star and a count. On
 * failure it returns false with a reason in error, and out may then hold a partial result.
 */
#include "DataPattern.h"

#include <cstdlib>

namespace {

// The limit of nine digits keeps strtoul from overflowing before the range check. Zero passes, so
// "inc*0" is a valid empty pattern.
bool parseCount(const std::string& text, size_t& n) {
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    n = std::strtoul(text.c_str(), nullptr, 10);
    return n <= DataPattern::MAX_BYTES;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

uint32_t DataPattern::crc32(const uint8_t* data, size_t size) {
    // Bitwise, low bit first: 0u - (crc & 1u) is all ones when the low bit is set and zero
    // otherwise, so the polynomial is applied without a branch. Empty input gives 0.
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

bool DataPattern::parse(const std::string& spec, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    if (spec.compare(0, 4, "hex=") == 0) {
        const std::string h = spec.substr(4);
        if (h.size() % 2 != 0 || h.size() / 2 > MAX_BYTES) {
            error = "odd or overlong hex text in " + spec;
            return false;
        }
        for (size_t i = 0; i < h.size(); i += 2) {
            int hi = hexDigit(h[i]), lo = hexDigit(h[i + 1]);
            if (hi < 0 || lo < 0) {
                error = "not hex: " + spec;
                return false;
            }
            out.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
        return true;
    }
    if (spec.compare(0, 6, "crc32(") == 0 && spec.back() == ')') {
        std::vector<uint8_t> inner;
        // Dropping the 6 leading characters and the closing bracket leaves the inner spec, which
        // may itself be a checksum.
        if (!parse(spec.substr(6, spec.size() - 7), inner, error))
            return false;
        uint32_t c = crc32(inner.data(), inner.size());
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(c >> (8 * i)));
        return true;
    }
    const size_t star = spec.find('*');
    size_t n = 0;
    if (star == std::string::npos || !parseCount(spec.substr(star + 1), n)) {
        error = "a pattern needs a length (NAME*N, at most 16 MiB): " + spec;
        return false;
    }
    const std::string name = spec.substr(0, star);
    out.resize(n);
    if (name == "inc") {
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>(i);
    } else if (name == "mod63") {
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>(i % 63);
    } else if (name.compare(0, 6, "mod63-") == 0) {
        char* end = nullptr;
        unsigned long p = std::strtoul(name.c_str() + 6, &end, 10);
        if (*end != '\0' || p == 0 || p > 65536) {
            error = "bad packet size in " + spec;
            return false;
        }
        // With P = 512, byte 511 is 511 % 63 = 7 and byte 512 starts again at 0, where plain mod63
        // would give 8.
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>((i % p) % 63);
    } else if (name.compare(0, 5, "fill-") == 0 && name.size() == 7 && hexDigit(name[5]) >= 0 &&
               hexDigit(name[6]) >= 0) {
        const uint8_t v = static_cast<uint8_t>(hexDigit(name[5]) * 16 + hexDigit(name[6]));
        for (size_t i = 0; i < n; ++i)
            out[i] = v;
    } else if (name.compare(0, 5, "prng-") == 0 && name.size() > 5) {
        char* end = nullptr;
        // Base 0 lets the seed be decimal, 0x hex or, with a leading 0, octal: "prng-010" starts
        // at 8.
        uint32_t x = static_cast<uint32_t>(std::strtoul(name.c_str() + 5, &end, 0));
        if (*end != '\0') {
            error = "bad seed in " + spec;
            return false;
        }
        if (x == 0)
            x = 0x9e3779b9u; // xorshift never leaves zero
        for (size_t i = 0; i < n; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            out[i] = static_cast<uint8_t>(x);
        }
    } else {
        error = "unknown pattern " + name;
        return false;
    }
    return true;
}
