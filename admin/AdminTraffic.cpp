/*
 * Turns remote-execution requests and password changes into enciphered blobs, and replies back
 * into strings, with the ciphers of AdminKey. The work is done in a local buffer, and out is
 * assigned only once the cipher has succeeded.
 */
#include "admin/AdminTraffic.h"

#include "admin/AdminKey.h"

#include <mbedtls/platform_util.h>

#include <algorithm>

bool encipherRemoteExecRequest(const std::string& utf8Password, const StringTriple& request,
                               std::vector<uint8_t>& out) {
    std::vector<uint8_t> blob = request.encode();
    if (!adminEncrypt(utf8Password, blob.data(), blob.data(), blob.size())) {
        // On failure the buffer may still hold the plaintext; on success the cipher has
        // overwritten it.
        mbedtls_platform_zeroize(blob.data(), blob.size());
        return false;
    }
    out = std::move(blob);
    return true;
}

bool decipherRemoteExecReply(const std::string& utf8Password, const uint8_t* data, size_t size,
                             StringTriple& reply) {
    std::vector<uint8_t> plain(size);
    // Decoding runs only after deciphering succeeds, and the plaintext is wiped either way.
    const bool ok = adminDecrypt(utf8Password, data, plain.data(), size) &&
                    StringTriple::decode(plain.data(), plain.size(), reply);
    mbedtls_platform_zeroize(plain.data(), plain.size());
    return ok;
}

std::vector<uint8_t> passwordChangePlaintext(const std::string& newPassword) {
    std::vector<uint8_t> plain(newPassword.size() + 1, 0);
    // The five bytes "ab", zero, "cd" give a, b and four zero bytes: the copy stops at the zero,
    // but the length stays 5 + 1.
    std::copy(newPassword.begin(), std::find(newPassword.begin(), newPassword.end(), '\0'), plain.begin());
    return plain;
}

bool encipherPasswordChange(const std::string& oldUtf8Password, const std::string& newPassword,
                            std::vector<uint8_t>& out) {
    std::vector<uint8_t> blob = passwordChangePlaintext(newPassword);
    if (!adminEncrypt(oldUtf8Password, blob.data(), blob.data(), blob.size())) {
        mbedtls_platform_zeroize(blob.data(), blob.size());
        return false;
    }
    out = std::move(blob);
    return true;
}
