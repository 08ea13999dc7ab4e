// The Blowfish CFB-64 wrappers: a known answer from an independent
// implementation, round trips, in-place use, and refusal of unusable keys.
#include "foundation/BlowfishCipher.h"
#include "harness/TempTree.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Each step takes two digits, so "4b19" gives the bytes 0x4b and 0x19. The test i + 1 < hex.size()
// drops an odd last digit and makes an empty string give an empty vector. std::stoi throws when a
// pair does not begin with a hex digit, which fails the calling test.
std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string toHex(const std::vector<uint8_t>& bytes) {
    std::string out;
    // Two hex digits and the terminating null that snprintf writes.
    char buf[3];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

// Copies the characters without a terminator, so a key made from "admin-password" is 14 bytes
// long.
std::vector<uint8_t> bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// The vector below was made with OpenSSL 3.0 (Debian 12) and the legacy
// provider:
//   printf '%s' 'GET_SETTINGS,serial=KD-4411,user=admin;v=5.4.9' |
//     openssl enc -bf-cfb -provider legacy -provider default
//       -K 0123456789abcdeffedcba9876543210 -iv 4b19d27e03a56cf0 -nosalt | xxd -p
// (one command line).
const std::string kaPlain = "GET_SETTINGS,serial=KD-4411,user=admin;v=5.4.9";
// 32 digits, so a 16-byte key.
const std::string kaKeyHex = "0123456789abcdeffedcba9876543210";
// The wrappers take no initialisation vector as an argument, so the recorded answer holds only
// while buildBlowfishIv produces these same bytes.
const std::string kaIvHex = "4b19d27e03a56cf0";
// 92 digits for 46 bytes, the length of the plain text, since CFB adds no padding. That is five
// full 8-byte blocks and six bytes more, so the vector also covers a partly used last block.
const std::string kaCipherHex =
    "5a3484373e81b64cff196885869ae9f8a3832aacea3e7dd448628a463206a3f3d9ee19de19a159b42498c69d3505";

} // namespace

// Checked apart from the cipher, so that a changed vector shows up here by name and not only as a
// wrong known answer.
TEST(BlowfishCipher, InitialisationVectorIsTheRecordedOne) {
    uint8_t iv[8];
    buildBlowfishIv(iv);
    EXPECT_EQ(toHex(std::vector<uint8_t>(iv, iv + 8)), kaIvHex);
}

TEST(BlowfishCipher, KnownAnswerFromAnIndependentImplementation) {
    const auto key = fromHex(kaKeyHex);
    const auto plain = bytes(kaPlain);
    std::vector<uint8_t> out(plain.size());
    ASSERT_TRUE(blowfishCfb64Encrypt(key.data(), int(key.size()), plain.data(), out.data(), int(out.size())));
    EXPECT_EQ(toHex(out), kaCipherHex);

    // Decryption starts from the recorded bytes and not from the output above, so an error that
    // cancels out between the two directions cannot pass.
    const auto cipher = fromHex(kaCipherHex);
    std::vector<uint8_t> back(cipher.size());
    ASSERT_TRUE(blowfishCfb64Decrypt(key.data(), int(key.size()), cipher.data(), back.data(), int(back.size())));
    EXPECT_EQ(std::string(back.begin(), back.end()), kaPlain);
}

// The same check against the openssl program of this machine, with other
// data, when it is installed with its legacy provider.
TEST(BlowfishCipher, AgreesWithOpensslWhenPresent) {
    // A trial run on empty input. A missing program and a missing legacy provider both give a
    // non-zero status, and the test is then skipped and not failed.
    if (std::system("openssl enc -bf-cfb -provider legacy -provider default -K 00112233445566778899aabbccddeeff "
                    "-iv 0001020304050607 -nosalt </dev/null >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "openssl with the legacy provider is not available";
    const testutil::TempTree dir;
    const std::string in = dir.path("in"), out = dir.path("out");
    std::vector<uint8_t> plain(1000);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<uint8_t>(i * 7 + 3);
    FILE* f = std::fopen(in.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(plain.data(), 1, plain.size(), f);
    std::fclose(f);
    const std::string keyHex = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
    const std::string cmd = "openssl enc -bf-cfb -provider legacy -provider default -K " + keyHex + " -iv " +
                            kaIvHex + " -nosalt -in " + in + " -out " + out + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The 16 spare bytes let an output longer than the input be read too, so it appears as a size
    // difference in the final comparison. The resize below then cuts the buffer to the count that
    // fread returned.
    std::vector<uint8_t> expected(plain.size() + 16);
    f = std::fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    expected.resize(std::fread(expected.data(), 1, expected.size(), f));
    std::fclose(f);

    const auto key = fromHex(keyHex);
    std::vector<uint8_t> got(plain.size());
    ASSERT_TRUE(blowfishCfb64Encrypt(key.data(), int(key.size()), plain.data(), got.data(), int(got.size())));
    EXPECT_EQ(got, expected);
}

TEST(BlowfishCipher, RoundTripsInPlaceAndAtEveryLength) {
    const auto key = bytes("admin-password");
    // Zero, one, and lengths on both sides of the 8-byte block and of 64 bytes, then a long run.
    for (int len : {0, 1, 7, 8, 9, 63, 64, 65, 4096}) {
        SCOPED_TRACE(len);
        std::vector<uint8_t> plain(static_cast<size_t>(len));
        for (int i = 0; i < len; ++i)
            plain[i] = static_cast<uint8_t>(i * 31 + 1);
        // One guard byte beyond the length. The fill value shows whether a call wrote there.
        std::vector<uint8_t> a(plain.size() + 1, 0xEE), b(plain.size() + 1, 0xEE);
        ASSERT_TRUE(blowfishCfb64Encrypt(key.data(), int(key.size()), plain.data(), a.data(), len));
        ASSERT_TRUE(blowfishCfb64Encrypt(key.data(), int(key.size()), plain.data(), b.data(), len));
        EXPECT_EQ(a, b) << "every call starts a fresh stream";
        EXPECT_EQ(a.back(), 0xEE) << "nothing written past the length";
        // At length 0 both sides are empty and therefore equal, so the inequality can be asked
        // only of real data.
        if (len > 0) {
            EXPECT_NE(std::vector<uint8_t>(a.begin(), a.end() - 1), plain);
        }

        std::vector<uint8_t> inPlace = plain;
        // Source and destination are the same buffer. The result must equal the one made with
        // separate buffers, less the guard byte.
        ASSERT_TRUE(blowfishCfb64Encrypt(key.data(), int(key.size()), inPlace.data(), inPlace.data(), len));
        EXPECT_EQ(inPlace, std::vector<uint8_t>(a.begin(), a.end() - 1));
        ASSERT_TRUE(blowfishCfb64Decrypt(key.data(), int(key.size()), inPlace.data(), inPlace.data(), len));
        EXPECT_EQ(inPlace, plain);
    }
}

TEST(BlowfishCipher, KeyLengthsFourToFiftySixOnly) {
    // Longer than the longest length tried below, so that a refusal of 57 or 64 concerns the
    // length itself and not a short buffer.
    const std::vector<uint8_t> longKey(64, 0x5A);
    const std::vector<uint8_t> plain = bytes("administration request");
    // Both limits and their inner neighbours. The refused lengths further down include 3 and 57,
    // the outer neighbours.
    for (int keyLen : {4, 5, 16, 55, 56}) {
        SCOPED_TRACE(keyLen);
        std::vector<uint8_t> enc(plain.size()), dec(plain.size());
        ASSERT_TRUE(blowfishCfb64Encrypt(longKey.data(), keyLen, plain.data(), enc.data(), int(plain.size())));
        ASSERT_TRUE(blowfishCfb64Decrypt(longKey.data(), keyLen, enc.data(), dec.data(), int(enc.size())));
        EXPECT_EQ(dec, plain);
    }
    // Unusable keys are refused and the output is left alone, so that no
    // caller can take unenciphered or garbage bytes for a result.
    for (int keyLen : {0, 1, 3, 57, 64, -1}) {
        SCOPED_TRACE(keyLen);
        std::vector<uint8_t> out(plain.size(), 0xEE);
        EXPECT_FALSE(blowfishCfb64Encrypt(longKey.data(), keyLen, plain.data(), out.data(), int(plain.size())));
        EXPECT_FALSE(blowfishCfb64Decrypt(longKey.data(), keyLen, plain.data(), out.data(), int(plain.size())));
        EXPECT_EQ(out, std::vector<uint8_t>(plain.size(), 0xEE));
    }
    std::vector<uint8_t> out(4);
    // A null key fails even with an acceptable key length, and a negative data length fails even
    // with a good key.
    EXPECT_FALSE(blowfishCfb64Encrypt(nullptr, 8, plain.data(), out.data(), 4));
    EXPECT_FALSE(blowfishCfb64Encrypt(longKey.data(), 8, plain.data(), out.data(), -1));
}
