#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The hub's side of the administration traffic, written apart from the
// client's so that each is checked against the other. Every blob (the
// package, a request, a reply, a password change) is Blowfish in CFB-64 mode
// from a fresh stream with the protocol's fixed initialisation vector, under
// a key formed from the administrator password: as many bytes as the
// password has characters (at least 8), its UTF-8 bytes cut or zero-padded
// to that length. Requests and replies hold three strings, each after its
// u32 little-endian length (all three lengths first).
class HubAdminCipher {
public:
    using Strings = std::array<std::string, 3>;

    // Whether the password gives a key the cipher takes (4 to 56 bytes).
    static bool keyFits(const std::string& password);
    // The blob under the password's key; empty when the key does not fit.
    static std::vector<uint8_t> encipher(const std::string& password, const std::vector<uint8_t>& plain);
    static std::vector<uint8_t> decipher(const std::string& password, const std::vector<uint8_t>& blob);

    static std::vector<uint8_t> joinStrings(const Strings& strings);
    // False for fewer than 12 bytes or lengths that pass the end; bytes after
    // the third string are ignored.
    static bool splitStrings(const std::vector<uint8_t>& plain, Strings& strings);
};
