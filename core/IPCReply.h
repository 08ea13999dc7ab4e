#pragma once

#include <wx/string.h>

#include <string>
#include <utility>

// The reply of one text API command as it goes on the wire: UTF-8 bytes.
// Short replies are made as wxString and converted once here; the large
// ones (LIST, GET CLIENT STATE) are made as bytes and moved through to the
// channel, never widened to a wxString on the way.
class IPCReply {
public:
    IPCReply() = default;
    IPCReply(const wxString& text) : utf8(text.utf8_string()) {}
    IPCReply(const char* text) : utf8(wxString(text).utf8_string()) {}
    IPCReply(const wchar_t* text) : utf8(wxString(text).utf8_string()) {}
    // Bytes that are UTF-8 already, taken as they are.
    static IPCReply fromUtf8(std::string bytes) {
        IPCReply reply;
        reply.utf8 = std::move(bytes);
        return reply;
    }

    const std::string& bytes() const { return utf8; }
    std::string takeBytes() { return std::move(utf8); }

private:
    std::string utf8;
};
