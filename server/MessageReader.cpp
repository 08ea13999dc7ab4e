#include "server/MessageReader.h"

#include <cstring>
#include <cwchar>

uint16_t MessageReader::u16(size_t offset) const {
    if (!reaches(offset, 2))
        return 0;
    return uint16_t(data[offset] | (data[offset + 1] << 8));
}

uint32_t MessageReader::u32(size_t offset) const {
    if (!reaches(offset, 4))
        return 0;
    return uint32_t(data[offset]) | uint32_t(data[offset + 1]) << 8 | uint32_t(data[offset + 2]) << 16 |
           uint32_t(data[offset + 3]) << 24;
}

bool MessageReader::copy(size_t offset, void* out, size_t count) const {
    if (!reaches(offset, count)) {
        std::memset(out, 0, count);
        return false;
    }
    if (count)
        std::memcpy(out, data + offset, count);
    return true;
}

size_t MessageReader::textLength(size_t offset, size_t width) const {
    if (offset >= size)
        return 0;
    const size_t field = width < size - offset ? width : size - offset;
    const void* zero = std::memchr(data + offset, 0, field);
    return zero ? size_t(static_cast<const uint8_t*>(zero) - (data + offset)) : field;
}

wxString MessageReader::utf8Text(size_t offset, size_t width) const {
    const size_t n = textLength(offset, width);
    if (n == 0)
        return wxString();
    // FromUTF8 answers the empty text for bytes that are not UTF-8.
    return wxString::FromUTF8(reinterpret_cast<const char*>(data + offset), n);
}

wxString MessageReader::localeText(size_t offset, size_t width) const {
    const size_t n = textLength(offset, width);
    if (n == 0)
        return wxString();
    // The process locale's multibyte conversion; bytes it rejects give the
    // empty text.
    return wxString(reinterpret_cast<const char*>(data + offset), wxConvLibc, n);
}

wxString MessageReader::localeDisplayText(size_t offset) const {
    const size_t whole = textLength(offset, remaining(offset));
    if (whole <= MAX_DISPLAY_TEXT_BYTES)
        return localeText(offset, whole);
    // The cut may fall inside a multibyte character: the bytes of the last
    // whole one end the text.
    const char* text = reinterpret_cast<const char*>(data + offset);
    size_t n = 0;
    std::mbstate_t state{};
    while (n < MAX_DISPLAY_TEXT_BYTES) {
        const size_t step = std::mbrlen(text + n, MAX_DISPLAY_TEXT_BYTES - n, &state);
        if (step == size_t(-1))
            return wxString();  // rejected, as the whole text would be
        if (step == 0 || step == size_t(-2))
            break;
        n += step;
    }
    if (n == 0)
        return wxString();
    wxString cut(text, wxConvLibc, n);
    if (!cut.empty())
        cut += wxString::FromUTF8("\xE2\x80\xA6");
    return cut;
}
