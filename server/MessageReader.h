#pragma once

#include "server/MessageHeader.h"

#include <wx/string.h>

#include <cstddef>
#include <cstdint>

// Bounds-checked reads from a received message, by absolute offset (the
// header takes bytes 0 to 32, the payload starts at 33). A message from a
// server is as long as its length field says (the transport made sure of
// that), and nothing here reads past its end: a field that the message does
// not reach reads as 0 or as the empty text, and reaches() tells a handler
// beforehand whether its fixed part is there at all.
class MessageReader {
public:
    explicit MessageReader(const MessageHeader* message)
        : data(message->bytes()), size(size_t(MessageHeader::SIZE) + message->length) {}

    // Whether the message holds the bytes [offset, offset + count).
    bool reaches(size_t offset, size_t count) const { return offset <= size && count <= size - offset; }
    // Whether the payload is at least this long.
    bool payloadAtLeast(uint32_t length) const { return size - MessageHeader::SIZE >= length; }

    uint8_t u8(size_t offset) const { return reaches(offset, 1) ? data[offset] : 0; }
    uint16_t u16(size_t offset) const;
    uint32_t u32(size_t offset) const;
    int32_t i32(size_t offset) const { return int32_t(u32(offset)); }
    // Copies count bytes to out when the message holds them; otherwise
    // fills out with zeros and answers false.
    bool copy(size_t offset, void* out, size_t count) const;

    // A text field of the given width: the bytes up to the first zero inside
    // the field, the field clipped to the end of the message. A decoding
    // that rejects the bytes gives the empty text.
    wxString utf8Text(size_t offset, size_t width) const;
    wxString localeText(size_t offset, size_t width) const;
    // The same, with the field running to the end of the message.
    wxString utf8TextToEnd(size_t offset) const { return utf8Text(offset, remaining(offset)); }
    wxString localeTextToEnd(size_t offset) const { return localeText(offset, remaining(offset)); }

    // What a server sends for a person to read (a message, a message box)
    // is cut to this many bytes before it is decoded: a text of megabytes
    // would cost its size several times over on every thread that copies
    // it, and nobody reads it.
    static constexpr size_t MAX_DISPLAY_TEXT_BYTES = 64 * 1024;
    // The locale text from offset to the end of the message, cut to
    // MAX_DISPLAY_TEXT_BYTES at a whole character; a cut text ends in "…".
    wxString localeDisplayText(size_t offset) const;

    size_t totalSize() const { return size; }

private:
    size_t remaining(size_t offset) const { return offset < size ? size - offset : 0; }
    // Length of the text at offset inside the clipped field.
    size_t textLength(size_t offset, size_t width) const;

    const uint8_t* data;
    size_t size;
};
