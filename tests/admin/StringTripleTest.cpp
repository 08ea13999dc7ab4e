// The plaintext of remote-execution requests and replies.
#include "admin/StringTriple.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each value is cut to one byte, so a list can mix length bytes and characters.
std::vector<uint8_t> raw(std::initializer_list<int> b) {
    std::vector<uint8_t> v;
    for (int x : b)
        v.push_back(static_cast<uint8_t>(x));
    return v;
}

TEST(StringTriple, Encodes) {
    // Three four-byte lengths, lowest byte first, precede the strings, which follow one another
    // without separators.
    EXPECT_EQ(StringTriple("a", "", "").encode(), raw({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a'}));
    EXPECT_EQ(StringTriple("", "", "").encode(), std::vector<uint8_t>(12, 0));
    EXPECT_EQ(StringTriple("ab", "c", std::string(300, 'x')).encode().size(), 12u + 2 + 1 + 300);
    const auto big = StringTriple("", "", std::string(300, 'x')).encode();
    // The third length starts at offset 8. 300 is 0x012C, so byte 8 holds 0x2C and byte 9 holds 1.
    EXPECT_EQ(big[8], 300 & 0xFF);
    EXPECT_EQ(big[9], 300 >> 8);
}

TEST(StringTriple, Decodes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
        std::string a, b, c;
    };
    // In the last case the lengths add up to 4294967295 + 4294967295 + 2 = 2^33, which is 0 in 32
    // bits. A sum kept that narrow would seem to fit the single byte of text, so the decoder must
    // not let it wrap.
    const std::vector<Case> cases = {
        {"empty strings", std::vector<uint8_t>(12, 0), true, "", "", ""},
        {"one string", raw({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'r'}), true, "r", "", ""},
        {"three strings", raw({1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 'r', 'f', 'n', 'x'}), true, "r", "fn", "x"},
        {"bytes after the third ignored", raw({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'r', 'z', 'z'}), true, "r", "", ""},
        {"eleven bytes", std::vector<uint8_t>(11, 0), false, "", "", ""},
        {"first length past the end", raw({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'r'}), false, "", "", ""},
        {"lengths past the end together", raw({1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'r'}), false, "", "", ""},
        {"huge lengths do not wrap", raw({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 2, 0, 0, 0, 'r'}), false,
         "", "", ""},
    };
    for (const Case& c : cases) {
        StringTriple t;
        EXPECT_EQ(StringTriple::decode(c.bytes.data(), c.bytes.size(), t), c.ok) << c.name;
        // After a failed decode the three strings are left unchecked; callers have only the return
        // value to go by.
        if (c.ok) {
            EXPECT_EQ(t.first, c.a) << c.name;
            EXPECT_EQ(t.second, c.b) << c.name;
            EXPECT_EQ(t.third, c.c) << c.name;
        }
    }
}

} // namespace
