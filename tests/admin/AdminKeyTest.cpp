// The administration key and the ciphering of one blob under it.
#include "admin/AdminKey.h"

#include "foundation/BlowfishCipher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The key has as many bytes as the password has characters, but at least eight. It is filled with
// the password's first bytes and padded with zeros: three two-byte characters give length eight,
// holding all six bytes and two zeros.
TEST(AdminKey, LengthIsCharactersAtLeastEight) {
    struct Case {
        const char* name;
        std::string password;
        std::vector<uint8_t> key;
    };
    // The literal is split because "f" is a hex digit and would otherwise be read as part of the
    // \xa9 escape.
    const std::string eightWithTwoByte = "abcd\xc3\xa9" "fgh";  // 8 characters, 9 bytes
    const std::vector<Case> cases = {
        {"empty gives eight zero bytes", "", std::vector<uint8_t>(8, 0)},
        {"three ASCII padded with five zeros", "abc", {'a', 'b', 'c', 0, 0, 0, 0, 0}},
        {"twelve ASCII are their bytes", "abcdefghijkl", bytes("abcdefghijkl")},
        {"eight characters, nine bytes: the first eight", eightWithTwoByte, bytes(eightWithTwoByte.substr(0, 8))},
        {"three two-byte characters: six bytes and two zeros", "\xc3\xa9\xc3\xa9\xc3\xa9",
         {0xc3, 0xa9, 0xc3, 0xa9, 0xc3, 0xa9, 0, 0}},
        {"56 characters fit", std::string(56, 'x'), bytes(std::string(56, 'x'))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formAdminKey(c.password), c.key) << c.name;
        EXPECT_TRUE(adminPasswordFits(c.password)) << c.name;
    }
}

TEST(AdminKey, PasswordsLongerThanTheCipherTakesAreRefused) {
    const std::string tooLong(57, 'x');
    // Forming the key does not enforce the limit; adminPasswordFits and the two cipher functions
    // do.
    EXPECT_EQ(formAdminKey(tooLong).size(), 57u);
    EXPECT_FALSE(adminPasswordFits(tooLong));
    std::vector<uint8_t> data = bytes("<?xml version?>");
    const std::vector<uint8_t> before = data;
    // Input and output are the same buffer, so the comparison below shows that a refused call
    // wrote nothing.
    EXPECT_FALSE(adminEncrypt(tooLong, data.data(), data.data(), data.size()));
    EXPECT_FALSE(adminDecrypt(tooLong, data.data(), data.data(), data.size()));
    EXPECT_EQ(data, before);
}

TEST(AdminKey, CiphersEachBlobFromAFreshStreamUnderTheFormedKey) {
    const std::string password = "abc";
    const std::vector<uint8_t> plain = bytes("<?xml version=\"1.0\"?><resource/>");
    std::vector<uint8_t> ours(plain.size());
    ASSERT_TRUE(adminEncrypt(password, plain.data(), ours.data(), plain.size()));
    // The same as the cipher wrappers under the key written out by hand.
    const uint8_t key[8] = {'a', 'b', 'c', 0, 0, 0, 0, 0};
    std::vector<uint8_t> direct(plain.size());
    ASSERT_TRUE(blowfishCfb64Encrypt(key, 8, plain.data(), direct.data(), static_cast<int>(plain.size())));
    // Equal bytes show that the key is padded with zeros to eight and that the cipher starts at
    // the beginning of its stream.
    EXPECT_EQ(ours, direct);
    std::vector<uint8_t> back(plain.size());
    ASSERT_TRUE(adminDecrypt(password, ours.data(), back.data(), ours.size()));
    EXPECT_EQ(back, plain);
    // Another password does not give the text back.
    ASSERT_TRUE(adminDecrypt("abd", ours.data(), back.data(), ours.size()));
    // Deciphering with the wrong password still returns true, since the cipher has no means to
    // notice; only the content tells.
    EXPECT_NE(back, plain);
    // An empty blob is fine.
    EXPECT_TRUE(adminDecrypt(password, nullptr, nullptr, 0));
}

} // namespace
