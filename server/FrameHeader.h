#pragma once

#include <cstddef>
#include <cstdint>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the server protocol is little-endian; this build maps it onto memory directly"
#endif

// The 8-byte prefix of every message on a server stream, in both directions.
// compressedSize 0: the body is the message as it is (uncompressedSize
// bytes). Otherwise the body is compressedSize bytes of one LZ4 block that
// decompresses to uncompressedSize bytes. uncompressedSize is always 33 plus
// the message's payload length.
#pragma pack(push, 1)
struct FrameHeader {
    uint32_t compressedSize;
    uint32_t uncompressedSize;

    // Neither size may exceed this (50 MiB).
    static constexpr uint32_t MAX_SIZE = 52428800u;
};
#pragma pack(pop)

static_assert(sizeof(FrameHeader) == 8, "FrameHeader is 8 bytes on the wire");
static_assert(offsetof(FrameHeader, uncompressedSize) == 4, "FrameHeader layout");
