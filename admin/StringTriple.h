#pragma once
// The plaintext of every remote-execution request and reply: three byte
// strings, each preceded by its length. Layout: three u32 little-endian
// lengths, then the three strings' bytes; no terminators or padding.
#include <cstdint>
#include <string>
#include <vector>

class StringTriple {
public:
    StringTriple() = default;
    StringTriple(std::string first, std::string second, std::string third)
        : first(std::move(first)), second(std::move(second)), third(std::move(third)) {}

    std::vector<uint8_t> encode() const;
    // False for a plaintext shorter than 12 bytes or whose lengths pass its
    // end; bytes after the third string are ignored.
    static bool decode(const uint8_t* data, size_t size, StringTriple& out);

    std::string first;
    std::string second;
    std::string third;
};
