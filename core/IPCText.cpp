#include "core/IPCText.h"

#include <cstring>

wxString IPCText::decode(const std::string& bytes) {
    if (bytes.empty())
        return wxString();
    wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    if (text.empty())
        text = wxString(bytes.data(), wxConvISO8859_1, bytes.size());
    return text;
}

wxString IPCText::errnoText(int err) {
    return wxString::FromUTF8(std::strerror(err));
}
