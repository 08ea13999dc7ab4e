// The controller prints a reply as it came only when the toolkit would
// read it as UTF-8 too; anything else goes through the decoding, as before.
#include "core/IPCText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(IPCText, Utf8CheckAgreesWithTheDecoding) {
    const struct {
        const char* what;
        std::string bytes;
        bool utf8;
    } cases[] = {
        {"empty", "", true},
        {"ASCII with controls", std::string("LIST\n\x01\x7f", 7), true},
        {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", true},
        {"stray continuation byte", "a\x80z", false},
        {"overlong two bytes", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"overlong four bytes", "\xF0\x80\x80\xAF", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"cut short at the end", "ok \xE2\x82", false},
        {"lead byte then ASCII", "\xC3(", false},
        {"Latin-1 text", "Gr\xFC\xDF", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IPCText::isUtf8(c.bytes), c.utf8);
        // What decode takes as UTF-8 is exactly what the check passes.
        const wxString decoded = IPCText::decode(c.bytes);
        EXPECT_EQ(decoded.utf8_string() == c.bytes, c.utf8);
    }
}

} // namespace
