/*
 * Turns the raw bytes of requests and replies into text, and takes text apart into fields, numbers
 * and configuration keys. The functions share no state and need no order of calls. A caller can
 * decode bytes, or check them first and pass them on unchanged. Unusable input shows as false or
 * as empty text.
 */
#include "core/IPCText.h"

#include <wx/arrstr.h>

#include <cstring>

wxString IPCText::decode(const std::string& bytes) {
    if (bytes.empty())
        return wxString();
    wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    // Empty input has returned already, so empty text here means malformed UTF-8. The fallback
    // maps one byte to one character: a lone 0xE9 becomes U+00E9.
    if (text.empty())
        text = wxString(bytes.data(), wxConvISO8859_1, bytes.size());
    return text;
}

bool IPCText::isUtf8(std::string_view bytes) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = p + bytes.size();
    while (p < end) {
        const unsigned c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        size_t length;
        unsigned low = 0x80, high = 0xBF; // the allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0; // no overlong forms (encoded surrogates pass, as the toolkit takes them)
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F; // nothing above U+10FFFF
        } else
            return false;
        // The length test comes first and keeps p[1] and the loop below from reading past the end.
        if (size_t(end - p) < length || p[1] < low || p[1] > high)
            return false;
        for (size_t i = 2; i < length; ++i)
            if ((p[i] & 0xC0) != 0x80)
                return false;
        p += length;
    }
    return true;
}

wxString IPCText::errnoText(int err) {
    return wxString::FromUTF8(std::strerror(err));
}

// "a,,b," gives "a", "" and "b"; "," alone gives one empty field.
std::vector<wxString> IPCText::splitFields(const wxString& text) {
    std::vector<wxString> fields;
    if (text.empty())
        return fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        if (comma == wxString::npos) {
            if (start < text.length())
                fields.push_back(text.substr(start));
            break;
        }
        fields.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return fields;
}

wxString IPCText::trimmed(const wxString& text) {
    wxString copy(text);
    copy.Trim(true).Trim(false);
    return copy;
}

bool IPCText::wholeNumber(const wxString& text, unsigned long long max, unsigned long long& value) {
    if (text.empty() || text.length() > 20)
        return false;
    unsigned long long v = 0;
    for (wxUniChar c : text) {
        if (c < '0' || c > '9')
            return false;
        const unsigned digit = unsigned(c.GetValue() - '0');
        // Tested before multiplying, so v cannot pass max. With max 65535 and v at 6553, a final 5
        // passes (65530 / 10 = 6553) and a 6 fails (65529 / 10 = 6552).
        if (v > (max - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

bool IPCText::isTrueText(const wxString& text) {
    return text == "1" || text.CmpNoCase("TRUE") == 0;
}

// "/General/../Settings/./X" becomes "settings/x"; a ".." at the top level is dropped. The '\0'
// turns off escaping, so a backslash stays an ordinary character.
wxString IPCText::normalisedKey(const wxString& key) {
    wxArrayString parts;
    for (const wxString& part : wxSplit(key, '/', '\0')) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.RemoveAt(parts.size() - 1);
            continue;
        }
        parts.Add(part.Lower());
    }
    return wxJoin(parts, '/', '\0');
}

// Unlike in normalisedKey, "." and ".." count as parts: "a/../b" has depth 3.
int IPCText::keyDepth(const wxString& key) {
    int depth = 0;
    bool inPart = false;
    for (const wxUniChar c : key) {
        if (c == '/') {
            inPart = false;
        } else if (!inPart) {
            inPart = true;
            ++depth;
        }
    }
    return depth;
}

// Later commas are kept: "CMD,a,b,c" with n = 2 gives "b,c". With n = 0 the whole text comes back.
wxString IPCText::afterComma(const wxString& text, int n) {
    size_t pos = 0;
    for (int i = 0; i < n; ++i) {
        pos = text.find(',', pos);
        if (pos == wxString::npos)
            return wxString();
        ++pos;
    }
    return text.substr(pos);
}
