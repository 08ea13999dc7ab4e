/*
 * Runs Blowfish in 64-bit cipher feedback mode through mbedtls, with one shared routine for both
 * directions. Each call starts afresh with its own context, vector and offset, so data must be
 * decrypted in the same pieces in which it was encrypted.
 */
#include "foundation/BlowfishCipher.h"

#include <mbedtls/blowfish.h>
#include <mbedtls/platform_util.h>

namespace {

bool runCfb64(int mode, const uint8_t* key, int keyLength, const uint8_t* input, uint8_t* output,
              int length) {
    if (!key || keyLength < BLOWFISH_MIN_KEY_LENGTH || keyLength > BLOWFISH_MAX_KEY_LENGTH || length < 0)
        return false;
    // Null buffers are accepted for length 0, where success means only that the key was accepted.
    if (length > 0 && (!input || !output))
        return false;

    mbedtls_blowfish_context ctx;
    mbedtls_blowfish_init(&ctx);
    // A local copy, because the cipher call updates the vector as it goes.
    uint8_t iv[8];
    buildBlowfishIv(iv);
    size_t offset = 0;
    // The library counts key length in bits: 16 bytes are passed as 128.
    bool ok = mbedtls_blowfish_setkey(&ctx, key, static_cast<unsigned int>(keyLength) * 8) == 0;
    if (ok && length > 0)
        ok = mbedtls_blowfish_crypt_cfb64(&ctx, mode, static_cast<size_t>(length), &offset, iv,
                                          input, output) == 0;
    mbedtls_blowfish_free(&ctx);
    mbedtls_platform_zeroize(iv, sizeof iv);
    return ok;
}

} // namespace

void buildBlowfishIv(uint8_t iv[8]) {
    // Built byte by byte rather than kept as one constant.
    iv[0] = 0x4B;
    iv[1] = 0x19;
    iv[2] = 0xD2;
    iv[3] = 0x7E;
    iv[4] = 0x03;
    iv[5] = 0xA5;
    iv[6] = 0x6C;
    iv[7] = 0xF0;
}

bool blowfishCfb64Encrypt(const uint8_t* key, int keyLength, const uint8_t* input, uint8_t* output,
                          int length) {
    return runCfb64(MBEDTLS_BLOWFISH_ENCRYPT, key, keyLength, input, output, length);
}

bool blowfishCfb64Decrypt(const uint8_t* key, int keyLength, const uint8_t* input, uint8_t* output,
                          int length) {
    return runCfb64(MBEDTLS_BLOWFISH_DECRYPT, key, keyLength, input, output, length);
}
