#pragma once

#include <wx/string.h>

#include <array>
#include <string>
#include <string_view>

class ConnectionEvent;
class DeviceEvent;

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
} // namespace tinyxml2

// The building blocks of the client-state document ("GET CLIENT STATE"):
// one "connection" element per connection snapshot and one "device"
// element per device, every attribute written in a fixed order that
// readers rely on. Numbers are decimal, flags "true"/"false", 16- and
// 4-byte values Base64 of their raw bytes, the connected time the local
// "%Y-%m-%dT%H:%M:%S" ("T" for -1).
//
// Texts that come from a server are passed through safeText first: a C0
// control character (other than tab, line feed and carriage return) or a
// U+FFFE/U+FFFF would make the document ill-formed, and a 0x01 would end a
// pipe reply early.
class ClientStateXml {
public:
    // A new element of the document with the connection's 22 attributes;
    // not inserted anywhere.
    static tinyxml2::XMLElement* writeConnectionXml(const ConnectionEvent& connection, tinyxml2::XMLDocument& document);
    // The same for a device's 24 attributes.
    static tinyxml2::XMLElement* writeDeviceXml(const DeviceEvent& device, tinyxml2::XMLDocument& document);

    // The same elements as printed text, appended to out exactly as the XML
    // library's printer writes them: "<connection" or "<device" and the
    // attributes, each as ' name="value"' with &, <, >, " and ' escaped.
    // The element is left open (no "/>"), so that the caller can add the
    // attributes that are not the snapshot's own.
    static void appendConnectionXml(std::string& out, const ConnectionEvent& connection);
    // The device's texts, in the order of its attributes: what
    // writeDeviceXml takes ready (made safe, as UTF-8, escaped as attribute
    // values: escapedAttribute), the rest of the device coming from its
    // record.
    enum DeviceText {
        VENDOR,
        PRODUCT,
        SERVER_SERIAL,
        SERVER_NAME,
        SERVER_INTERFACE_NAME,
        DEVICE_SERIAL,
        BOUND_CLIENT_HOSTNAME,
        NICKNAME,
        CLIENT_ID,
        DEVICE_TEXT_COUNT
    };
    using DeviceTexts = std::array<std::string_view, DEVICE_TEXT_COUNT>;
    // The record's member holding each of those texts.
    static const wxString& deviceText(const DeviceEvent& device, DeviceText which);
    // The most that writeDeviceXml writes besides the texts.
    static constexpr size_t DEVICE_XML_BYTES_BESIDES_TEXTS = 640;
    // The device element from "<device" to its last attribute, written at
    // out (room for DEVICE_XML_BYTES_BESIDES_TEXTS and the texts); returns
    // the end of what was written.
    static char* writeDeviceXml(char* out, const DeviceEvent& device, const DeviceTexts& escapedTexts);
    // A value as the printer writes it in an attribute (&, <, >, " and '
    // as entities), and back.
    static std::string escapedAttribute(std::string_view value);
    static std::string unescapedAttribute(std::string_view escaped);
    // One attribute as the printer writes it; value is UTF-8.
    static void appendAttribute(std::string& out, const char* name, std::string_view value);
    // safeText, as UTF-8.
    static std::string safeUtf8(const wxString& text);

    // The text with every character that XML does not allow (the C0
    // controls except tab, line feed and carriage return, surrogates,
    // U+FFFE and U+FFFF) replaced by U+FFFD.
    static wxString safeText(const wxString& text);
    // Whether safeText would leave the text as it is.
    static bool isSafeText(const wxString& text);
    // Standard Base64 with padding.
    static wxString base64(const unsigned char* bytes, size_t length);
    static std::string base64Bytes(const unsigned char* bytes, size_t length);
    // The local date and time of seconds since 1970; "T" for -1.
    static wxString timeText(long long seconds);
};
