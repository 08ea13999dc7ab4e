/*
 * Converts text between script byte strings and toolkit strings, and supplies the byte and
 * hexadecimal helpers behind script functions. Text bound for the toolkit passes the strict UTF-8
 * check before it is decoded, while the locale functions use the toolkit's current converter.
 * Input that cannot be converted comes back empty, without an exception.
 */
#include "admin/ScriptText.h"

#include <wx/strconv.h>

#include <cstring>
#include <stdexcept>

bool isStrictUtf8(const char* data, size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    size_t i = 0;
    while (i < size) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;  // a continuation byte, an overlong lead (C0, C1) or F5 and above
        }
        // The lead byte is included in size - i, so E2 82 at the end (2 left, 2 more needed) is
        // refused before the loop could read past the data.
        if (size - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char t = p[i + k];
            if ((t & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        // E0 80 80 decodes to 0 and fails as overlong; ED A0 80 decodes to D800, a surrogate.
        // Two-byte forms need no such test, since leads C0 and C1 are refused above.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

wxString decodeStrictUtf8(const char* data, size_t size) {
    if (size == 0 || !isStrictUtf8(data, size))
        return wxString();
    return wxString::FromUTF8(data, size);
}

wxString fromScriptText(const std::string& s) {
    return decodeStrictUtf8(s.data(), strnlen(s.c_str(), s.size()));
}

std::string toLocaleText(const wxString& s) {
    if (s.empty())
        return std::string();
    const wxScopedCharBuffer b = s.mb_str(*wxConvCurrent);
    if (b.length() == 0)
        return std::string();
    return std::string(b.data(), b.length());
}

wxString fromLocaleText(const std::string& s) {
    if (s.empty())
        return wxString();
    return wxString(s.c_str(), *wxConvCurrent);
}

std::string subStr(const std::string& s, int start, int length) {
    // Widened through unsigned int, a length of -1 becomes 4294967295, which substr clips to what
    // is left.
    return s.substr(static_cast<size_t>(static_cast<unsigned int>(start)),
                    static_cast<size_t>(static_cast<unsigned int>(length)));
}

std::string removeCRLFAndTrim(const std::string& s) {
    wxString t = fromLocaleText(s);
    // " a\r\n b " becomes "a b": the outer blanks go first, then the line break, and the inner
    // blank stays.
    t.Trim(true);
    t.Trim(false);
    t.Replace("\r", "");
    t.Replace("\n", "");
    return toLocaleText(t);
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

bool decodeHexText(const std::string& hex, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(hex.size() / 2);
    // "4a7" yields the single byte 4a; the 7 has no partner and is not looked at.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = hexValue(hex[i]);
        const int lo = hexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            out.clear();
            return false;
        }
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

std::string escapeBytes(const char* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 5);
    for (size_t i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        // Two backslashes and the x, then two digits: five characters a byte, which the reserve
        // above and the read bound in getFileData both count on.
        out += "\\\\x";
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The added one is for the terminator, and 4 is the longest UTF-8 form of a character. With a
// four-byte wchar_t, ten characters count as 88 bytes plus the object.
size_t wxStringBytes(const wxString& s) { return (s.length() + 1) * (sizeof(wchar_t) + 4) + sizeof(wxString); }
