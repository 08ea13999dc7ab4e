#pragma once

#include <cstdint>

// The symmetric cipher of the server administration traffic: Blowfish in
// 64-bit cipher feedback mode (CFB-64), as mbedTLS provides it. Every call
// enciphers or deciphers one whole message from the start of a fresh stream
// (fixed initialisation vector, stream position 0); no state survives a call.
//
// The key is 4 to 56 bytes. The output has room for `length` bytes and may be
// the input buffer itself. A key of any other length, a negative length or a
// missing buffer is refused: the call answers false and leaves the output
// untouched. Decrypting what encrypt produced with the same key gives the
// input back.
[[nodiscard]] bool blowfishCfb64Encrypt(const uint8_t* key, int keyLength, const uint8_t* input,
                                        uint8_t* output, int length);
[[nodiscard]] bool blowfishCfb64Decrypt(const uint8_t* key, int keyLength, const uint8_t* input,
                                        uint8_t* output, int length);

// Key lengths in bytes that the cipher accepts.
constexpr int BLOWFISH_MIN_KEY_LENGTH = 4;
constexpr int BLOWFISH_MAX_KEY_LENGTH = 56;

// Writes the 8-byte initialisation vector that both wrappers use. This is the
// one place that defines it; a server that exchanges administration traffic
// with this client must use the same value.
void buildBlowfishIv(uint8_t iv[8]);
