#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The byte patterns of the USB test tool, named by a short spec text:
//   hex=0102ff         these bytes
//   inc*N              N bytes 0, 1, 2, ... (modulo 256)
//   mod63*N            N bytes i % 63
//   mod63-P*N          N bytes (i % P) % 63: the pattern of the kernel's gadget
//                      source/sink function, restarting every P-byte packet
//   fill-AA*N          N bytes 0xAA
//   prng-SEED*N        N bytes of a xorshift32 stream started at SEED
//   crc32(SPEC)        the 4 bytes, little-endian, of the CRC-32 (IEEE) of SPEC
class DataPattern {
public:
    // Parses a spec; false with a reason when it is not one.
    static bool parse(const std::string& spec, std::vector<uint8_t>& out, std::string& error);

    // CRC-32 with the IEEE polynomial, as zlib and Ethernet compute it.
    static uint32_t crc32(const uint8_t* data, size_t size);

    // The largest pattern the tool makes (and so the largest transfer).
    static constexpr size_t MAX_BYTES = 16 * 1024 * 1024;
};
