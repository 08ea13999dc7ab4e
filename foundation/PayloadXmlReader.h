#pragma once

#include <wx/string.h>

#include <tinyxml2.h>

#include <cstdint>

// Reads the one-element text of a serialisable payload: parses the whole
// text (entities processed, white space preserved) and gives typed access to
// the attributes of its first element, whatever that element's name. A
// missing attribute reads as an empty text, 0 or false.
class PayloadXmlReader {
public:
    explicit PayloadXmlReader(const wxString& xml);
    PayloadXmlReader(const PayloadXmlReader&) = delete;
    PayloadXmlReader& operator=(const PayloadXmlReader&) = delete;

    // The text was well-formed XML and holds an element.
    bool isValid() const { return element != nullptr; }

    // The name of the first element; empty when not valid.
    wxString elementName() const;

    // The leading decimal number of "eventId" (0 when missing or when it
    // does not begin with a number).
    int eventId() const;

    // The value decoded as UTF-8; empty when missing or not valid UTF-8.
    wxString readText(const char* name) const;
    // A device address: the whole value must be an unsigned decimal number
    // that fits in 32 bits, otherwise 0.
    uint32_t readAddress(const char* name) const;
    // The leading decimal number of the value as strtol reads it with base
    // 10 (leading white space and a sign allowed, 0 without digits); the
    // caller cuts it to its field's width.
    long readNumber(const char* name) const;
    // The whole value as a decimal floating-point number, otherwise 0.
    float readReal(const char* name) const;
    // True exactly when the value is "true".
    bool readBool(const char* name) const;

private:
    const char* attribute(const char* name) const;

    tinyxml2::XMLDocument document;
    const tinyxml2::XMLElement* element = nullptr;
};
