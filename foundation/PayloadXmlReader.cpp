/*
 * Parses the text once in the constructor and serves typed attribute reads from the first element.
 * If parsing fails, the element stays null and every read falls back to its default, so callers
 * check isValid to tell bad input from missing values.
 */
#include "foundation/PayloadXmlReader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

PayloadXmlReader::PayloadXmlReader(const wxString& xml)
    : document(true, tinyxml2::PRESERVE_WHITESPACE) {
    const wxScopedCharBuffer utf8 = xml.utf8_str();
    if (utf8.length() == 0)
        return;
    if (document.Parse(utf8.data(), utf8.length()) != tinyxml2::XML_SUCCESS)
        return;
    // Points into the document member, so it is valid only as long as this reader.
    element = document.FirstChildElement();
}

const char* PayloadXmlReader::attribute(const char* name) const {
    if (!element)
        return nullptr;
    return element->Attribute(name);
}

wxString PayloadXmlReader::elementName() const {
    return element ? wxString::FromUTF8(element->Name()) : wxString();
}

int PayloadXmlReader::eventId() const {
    return static_cast<int>(readNumber("eventId"));
}

wxString PayloadXmlReader::readText(const char* name) const {
    const char* value = attribute(name);
    return value ? wxString::FromUTF8(value) : wxString();
}

// Stricter than readNumber: a sign, a space or a trailing letter gives 0.
uint32_t PayloadXmlReader::readAddress(const char* name) const {
    const char* value = attribute(name);
    if (!value || !*value)
        return 0;
    uint64_t result = 0;
    for (const char* p = value; *p; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
        result = result * 10 + static_cast<unsigned>(*p - '0');
        // Tested after each digit, so the 64-bit sum cannot overflow: 4294967295 passes,
        // 4294967296 gives 0.
        if (result > std::numeric_limits<uint32_t>::max())
            return 0;
    }
    return static_cast<uint32_t>(result);
}

long PayloadXmlReader::readNumber(const char* name) const {
    const char* value = attribute(name);
    if (!value)
        return 0;
    // Trailing text is ignored, so "12ab" reads as 12.
    return std::strtol(value, nullptr, 10);
}

float PayloadXmlReader::readReal(const char* name) const {
    const char* value = attribute(name);
    if (!value || !*value)
        return 0.0f;
    double result = 0.0;
    // Parses with a full stop whatever the locale; trailing text fails the conversion, so "1.5x"
    // gives 0.
    if (!wxString::FromUTF8(value).ToCDouble(&result))
        return 0.0f;
    return static_cast<float>(result);
}

bool PayloadXmlReader::readBool(const char* name) const {
    const char* value = attribute(name);
    return value && std::strcmp(value, "true") == 0;
}
