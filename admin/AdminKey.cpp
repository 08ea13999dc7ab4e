/*
 * Forms a Blowfish key from a password and runs the CFB-64 cipher under it. Both public ciphering
 * functions go through run, which checks the password and the size before it touches out, then
 * forms, uses and wipes the key.
 */
#include "admin/AdminKey.h"

#include "foundation/BlowfishCipher.h"

#include <mbedtls/platform_util.h>

#include <climits>

namespace {

size_t codePoints(const std::string& s) {
    size_t n = 0;
    // Counts the bytes that do not continue a character, so "é" (0xC3 0xA9) counts once.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

size_t keyLength(const std::string& utf8Password) {
    const size_t n = codePoints(utf8Password);
    return n < 8 ? 8 : n;
}

template <typename Cipher>
bool run(Cipher cipher, const std::string& password, const uint8_t* in, uint8_t* out, size_t size) {
    // The cipher takes int lengths, hence the INT_MAX limit.
    if (!adminPasswordFits(password) || size > static_cast<size_t>(INT_MAX))
        return false;
    std::vector<uint8_t> key = formAdminKey(password);
    const bool ok = cipher(key.data(), static_cast<int>(key.size()), in, out, static_cast<int>(size));
    mbedtls_platform_zeroize(key.data(), key.size());
    return ok;
}

} // namespace

std::vector<uint8_t> formAdminKey(const std::string& utf8Password) {
    std::vector<uint8_t> key(keyLength(utf8Password), 0);
    // A character count used as a byte count cuts non-ASCII passwords: six two-byte letters give 8
    // of their 12 bytes, while "abc" gets five zero bytes.
    for (size_t i = 0; i < key.size() && i < utf8Password.size(); ++i)
        key[i] = static_cast<uint8_t>(utf8Password[i]);
    return key;
}

bool adminPasswordFits(const std::string& utf8Password) {
    const size_t n = keyLength(utf8Password);
    return n >= static_cast<size_t>(BLOWFISH_MIN_KEY_LENGTH) && n <= static_cast<size_t>(BLOWFISH_MAX_KEY_LENGTH);
}

bool adminEncrypt(const std::string& utf8Password, const uint8_t* in, uint8_t* out, size_t size) {
    return run(blowfishCfb64Encrypt, utf8Password, in, out, size);
}

bool adminDecrypt(const std::string& utf8Password, const uint8_t* in, uint8_t* out, size_t size) {
    return run(blowfishCfb64Decrypt, utf8Password, in, out, size);
}
