#pragma once

#include <wx/string.h>

#include <string>

// Text forms shared by both ends of the local channels.
class IPCText {
public:
    // The bytes of a request or a reply as text. Bytes that are not UTF-8
    // are taken one by one, so that nothing of them is lost.
    static wxString decode(const std::string& bytes);
    // The system's text for an error number.
    static wxString errnoText(int err);
};
