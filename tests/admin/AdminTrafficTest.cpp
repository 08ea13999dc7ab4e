// Requests, replies and password changes as bytes under known keys. The
// expected ciphertexts were computed once with another implementation of
// the cipher (Blowfish CFB-64, the fixed initialisation vector, the key
// formed from the password by hand), so a fault in the key, the layout or
// the stream start shows here without a screen.
#include "admin/AdminTraffic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> hex(const std::string& h) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(AdminTraffic, RequestsAndPasswordChangesUnderKnownKeys) {
    struct Case {
        const char* name;
        std::vector<uint8_t> (*make)(bool& ok);
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"one letter: 13 bytes under a padded key",
         [](bool& ok) {
             std::vector<uint8_t> out;
             ok = encipherRemoteExecRequest("letmein", StringTriple("a", "", ""), out);
             return out;
         },
         "ad74538fcfcee3feada444577c"},
        {"three strings under a 17-character key",
         [](bool& ok) {
             std::vector<uint8_t> out;
             ok = encipherRemoteExecRequest("admin-password-01", StringTriple("status", "statusReply", "x"), out);
             return out;
         },
         "84edc3dd6f4ed944654222ad0dbe0c94c874a5d6ab81d54902bf117bdeee"},
        {"a five-letter password change: 6 bytes under the old key",
         [](bool& ok) {
             std::vector<uint8_t> out;
             ok = encipherPasswordChange("letmein", "hello", out);
             return out;
         },
         "c4113fe3a0ce"},
        {"the next request under the new key",
         [](bool& ok) {
             std::vector<uint8_t> out;
             ok = encipherRemoteExecRequest("hello", StringTriple("a", "", ""), out);
             return out;
         },
         "6f30fae5a895f8592ad02efb93"},
    };
    for (const Case& c : cases) {
        bool ok = false;
        EXPECT_EQ(c.make(ok), hex(c.expected)) << c.name;
        EXPECT_TRUE(ok) << c.name;
    }
}

TEST(AdminTraffic, PasswordChangePlaintextEndsWithOneZero) {
    EXPECT_EQ(passwordChangePlaintext("hello"), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o', 0}));
    EXPECT_EQ(passwordChangePlaintext(""), std::vector<uint8_t>({0}));
    // Bytes after an inner zero byte go as zero bytes.
    EXPECT_EQ(passwordChangePlaintext(std::string("ab\0cd", 5)), std::vector<uint8_t>({'a', 'b', 0, 0, 0, 0}));
}

TEST(AdminTraffic, RepliesDecipherUnderTheCurrentKeyOnly) {
    const std::vector<uint8_t> reply = hex("ae74538fc4cee3fe0f06da3b294829b8c8fac77263284b0bb6");
    StringTriple t;
    ASSERT_TRUE(decipherRemoteExecReply("letmein", reply.data(), reply.size(), t));
    EXPECT_EQ(t.first, "ok");
    EXPECT_EQ(t.second, "statusReply");
    EXPECT_EQ(t.third, "");
    // Under another key the lengths come out as noise that passes the end.
    EXPECT_FALSE(decipherRemoteExecReply("hello", reply.data(), reply.size(), t));
    // No key for a password the cipher cannot take.
    EXPECT_FALSE(decipherRemoteExecReply(std::string(57, 'x'), reply.data(), reply.size(), t));
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_FALSE(encipherRemoteExecRequest(std::string(57, 'x'), StringTriple("a", "", ""), out));
    EXPECT_FALSE(encipherPasswordChange(std::string(57, 'x'), "new", out));
    EXPECT_EQ(out, std::vector<uint8_t>({1, 2, 3}));
}

} // namespace
