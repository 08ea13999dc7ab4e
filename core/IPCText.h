#pragma once

#include <wx/string.h>

#include <string>
#include <string_view>
#include <vector>

// Text forms shared by both ends of the local channels, and the pieces of
// request text that the commands read.
class IPCText {
public:
    // The bytes of a request or a reply as text. Bytes that are not UTF-8
    // are taken one by one, so that nothing of them is lost.
    static wxString decode(const std::string& bytes);
    // Whether the bytes are well-formed UTF-8 (decode then takes them as
    // UTF-8).
    static bool isUtf8(std::string_view bytes);
    // The system's text for an error number.
    static wxString errnoText(int err);

    // Splits at "," keeping empty fields; a comma at the very end adds no
    // field, and an empty text has no field at all.
    static std::vector<wxString> splitFields(const wxString& text);
    // Without white space at either end.
    static wxString trimmed(const wxString& text);
    // The whole text as an unsigned decimal number within max.
    static bool wholeNumber(const wxString& text, unsigned long long max, unsigned long long& value);
    // "1" or "TRUE" in any letter case.
    static bool isTrueText(const wxString& text);
    // The key resolved as the configuration resolves it ("." and empty
    // parts dropped, ".." one level up), in lower case.
    static wxString normalisedKey(const wxString& key);
    // The levels of a key as written: its parts between slashes, empty
    // ones not counted.
    static int keyDepth(const wxString& key);
    // After the n-th comma (1-based) of the text; empty when it has fewer.
    static wxString afterComma(const wxString& text, int n);
};
