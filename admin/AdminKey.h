#pragma once
// The administration key and the ciphering of the administration traffic
// (the package, requests, replies and the password change): each blob on
// its own, Blowfish CFB-64 under a key formed afresh from the administrator
// password and wiped after use.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The key for a password given in UTF-8: L = the number of characters (code
// points), at least 8; the password's UTF-8 bytes cut to L bytes, or padded
// with zero bytes up to L.
std::vector<uint8_t> formAdminKey(const std::string& utf8Password);

// Whether the password gives a key that the cipher accepts (at most 56
// characters; shorter ones are padded to 8 bytes).
bool adminPasswordFits(const std::string& utf8Password);

// Enciphers or deciphers `size` bytes under the password's key into out
// (which may be in). False, with out untouched, when the key does not fit.
bool adminEncrypt(const std::string& utf8Password, const uint8_t* in, uint8_t* out, size_t size);
bool adminDecrypt(const std::string& utf8Password, const uint8_t* in, uint8_t* out, size_t size);
