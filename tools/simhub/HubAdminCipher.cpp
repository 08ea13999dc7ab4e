/*
 * Turns a password into a Blowfish key, runs blobs through CFB-64 under it, and packs three
 * strings into one blob or unpacks them. Both directions go through run, which starts each call
 * from the same state, so no blob depends on an earlier one. A sender joins before enciphering and
 * a receiver splits after deciphering.
 */
#include "HubAdminCipher.h"

#include "HubWire.h"

#include <mbedtls/blowfish.h>

namespace {

std::vector<uint8_t> keyOf(const std::string& password) {
    size_t characters = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so only first bytes count. Ten
    // two-byte characters fill 20 bytes but give a 10-byte key, cut after the fifth character.
    for (unsigned char c : password)
        if ((c & 0xC0) != 0x80)
            ++characters;
    std::vector<uint8_t> key(characters < 8 ? 8 : characters, 0);
    for (size_t i = 0; i < key.size() && i < password.size(); ++i)
        key[i] = uint8_t(password[i]);
    return key;
}

std::vector<uint8_t> run(int mode, const std::string& password, const std::vector<uint8_t>& in) {
    if (!HubAdminCipher::keyFits(password))
        return {};
    const std::vector<uint8_t> key = keyOf(password);
    // The initialisation vector both sides of the protocol use.
    unsigned char iv[8] = {0x4B, 0x19, 0xD2, 0x7E, 0x03, 0xA5, 0x6C, 0xF0};
    // The cipher call advances both offset and iv, so they must be locals set anew for each blob.
    size_t offset = 0;
    std::vector<uint8_t> out(in.size());
    mbedtls_blowfish_context ctx;
    mbedtls_blowfish_init(&ctx);
    bool ok = mbedtls_blowfish_setkey(&ctx, key.data(), unsigned(key.size() * 8)) == 0;
    // Empty input skips the cipher and returns empty, which a caller cannot tell from a failure.
    if (ok && !in.empty())
        ok = mbedtls_blowfish_crypt_cfb64(&ctx, mode, in.size(), &offset, iv, in.data(), out.data()) == 0;
    mbedtls_blowfish_free(&ctx);
    return ok ? out : std::vector<uint8_t>();
}

} // namespace

bool HubAdminCipher::keyFits(const std::string& password) {
    const size_t n = keyOf(password).size();
    return n >= 4 && n <= 56;
}

std::vector<uint8_t> HubAdminCipher::encipher(const std::string& password, const std::vector<uint8_t>& plain) {
    return run(MBEDTLS_BLOWFISH_ENCRYPT, password, plain);
}

std::vector<uint8_t> HubAdminCipher::decipher(const std::string& password, const std::vector<uint8_t>& blob) {
    return run(MBEDTLS_BLOWFISH_DECRYPT, password, blob);
}

std::vector<uint8_t> HubAdminCipher::joinStrings(const Strings& strings) {
    std::vector<uint8_t> out(12);
    for (size_t i = 0; i < 3; ++i) {
        HubWire::put32(out, 4 * i, uint32_t(strings[i].size()));
        out.insert(out.end(), strings[i].begin(), strings[i].end());
    }
    return out;
}

bool HubAdminCipher::splitStrings(const std::vector<uint8_t>& plain, Strings& strings) {
    if (plain.size() < 12)
        return false;
    size_t at = 12;
    for (size_t i = 0; i < 3; ++i) {
        const uint32_t length = HubWire::get32(plain.data(), 4 * i);
        // Since at never passes the end, the subtraction cannot wrap, whereas adding a huge length
        // to at could.
        if (length > plain.size() - at)
            return false;
        strings[i].assign(reinterpret_cast<const char*>(plain.data()) + at, length);
        at += length;
    }
    return true;
}
