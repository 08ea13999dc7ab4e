/*
 * Turns connection and device records into XML attributes, either as tinyxml2 elements for a
 * document or as text written directly. Both ways list the same attribute names in the same order,
 * so a change to one form has to be made in the other as well. Wide texts first have characters
 * that XML forbids replaced, then become UTF-8. Entity escaping is a separate, later step:
 * tinyxml2 does it when printing, appendAttribute does it while appending, and the raw buffer
 * writer of device elements copies its texts as they are, so they must arrive already escaped. The
 * text writers leave the start tag open for the caller to finish.
 */
#include "core/ClientStateXml.h"

#include "foundation/ConnectionEvent.h"
#include "foundation/DeviceEvent.h"

#include <tinyxml2.h>

#include <charconv>
#include <cstring>
#include <ctime>

namespace {

// Checks first so that a text with nothing to replace is converted directly, without building a
// cleaned copy. The temporary UTF-8 buffer lives until the end of the statement, which is enough
// because tinyxml2 copies the value. Entities are not escaped here, since the printer does that
// and doing it twice would show in the output.
void setText(tinyxml2::XMLElement* element, const char* name, const wxString& value) {
    if (ClientStateXml::isSafeText(value))
        element->SetAttribute(name, value.utf8_str().data());
    else
        element->SetAttribute(name, ClientStateXml::safeText(value).utf8_str().data());
}

// The characters an XML document may hold: tab, line feed, carriage
// return, and the rest of Unicode without the other C0 controls, the
// surrogates and U+FFFE/U+FFFF.
bool allowedInXml(wxUint32 value) {
    // The bounds matter at the edges: 0x1F is refused and 0x20 accepted, 0xD7FF is accepted and
    // 0xD800 refused, 0xFFFD (the replacement character itself) is accepted and 0xFFFE refused.
    return value == '\t' || value == '\n' || value == '\r' || (value >= 0x20 && value < 0xD800) ||
           (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF);
}

// Decimal numbers, written by the document itself ("%u" and "%d").
void setUnsigned(tinyxml2::XMLElement* element, const char* name, unsigned value) {
    element->SetAttribute(name, value);
}

void setSigned(tinyxml2::XMLElement* element, const char* name, int value) {
    element->SetAttribute(name, value);
}

// The words are spelled out rather than left to the library's own boolean form, so they match what
// appendBool and the raw device writer produce.
void setBool(tinyxml2::XMLElement* element, const char* name, bool value) {
    element->SetAttribute(name, value ? "true" : "false");
}

template <size_t N>
void setBytes(tinyxml2::XMLElement* element, const char* name, const std::array<uint8_t, N>& bytes) {
    // The string returned by base64Bytes is a temporary that lasts through this call, and tinyxml2
    // keeps its own copy.
    element->SetAttribute(name, ClientStateXml::base64Bytes(bytes.data(), N).c_str());
}

// The parts of a device element, written where there is room for them.
template <size_t N>
char* putName(char* out, const char (&name)[N]) {
    *out++ = ' ';
    // N counts the literal's closing zero byte, so N - 1 copies the name alone. The opening quote
    // is written here, and the matching closing one comes from putText, putNumber or putBase64, so
    // a putName must be followed by exactly one of them.
    std::memcpy(out, name, N - 1);
    out += N - 1;
    *out++ = '=';
    *out++ = '"';
    return out;
}

// Copies the text unchanged and closes the quote. The text must already be safe and escaped,
// because a quote or an ampersand inside it would break the element.
char* putText(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    out += text.size();
    *out++ = '"';
    return out;
}

char* putNumber(char* out, unsigned value) {
    // Ten places are enough for the largest 32-bit value, 4294967295. to_chars writes no closing
    // zero, so the returned pointer is where the quote goes.
    out = std::to_chars(out, out + 10, value).ptr;
    *out++ = '"';
    return out;
}

// Standard Base64 with padding, written at out; returns its end.
char* writeBase64(char* out, const unsigned char* bytes, size_t length) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Takes three bytes to four characters. The two bytes 0x4D 0x61 give indexes 19, 22 and 4 and
    // then the padding, so "TWE=". The output is (length + 2) / 3 * 4 characters with no closing
    // zero, and a length of 0 writes nothing.
    for (size_t i = 0; i < length; i += 3) {
        const unsigned b0 = bytes[i];
        // Bytes past the end count as zero, so the last real character gets zero low bits and the
        // input is never read beyond its length.
        const unsigned b1 = i + 1 < length ? bytes[i + 1] : 0;
        const unsigned b2 = i + 2 < length ? bytes[i + 2] : 0;
        *out++ = alphabet[b0 >> 2];
        *out++ = alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *out++ = i + 1 < length ? alphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
        *out++ = i + 2 < length ? alphabet[b2 & 63] : '=';
    }
    return out;
}

template <size_t N>
char* putBase64(char* out, const std::array<uint8_t, N>& bytes) {
    out = writeBase64(out, bytes.data(), N);
    *out++ = '"';
    return out;
}

// The printed attribute forms of the same values.
template <typename Number>
void appendNumber(std::string& out, const char* name, Number value) {
    // Sixteen places hold the longest 32-bit value with its sign, -2147483648, which takes eleven.
    // The digits have no closing zero, so they are appended as a range.
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out += ' ';
    out += name;
    out += "=\"";
    out.append(digits, end);
    out += '"';
}

void appendUnsigned(std::string& out, const char* name, unsigned value) {
    appendNumber(out, name, value);
}

void appendSigned(std::string& out, const char* name, int value) {
    appendNumber(out, name, value);
}

void appendBool(std::string& out, const char* name, bool value) {
    ClientStateXml::appendAttribute(out, name, value ? "true" : "false");
}

// The order counts: forbidden characters are replaced first, then appendAttribute escapes the
// entities in the resulting UTF-8.
void appendText(std::string& out, const char* name, const wxString& value) {
    ClientStateXml::appendAttribute(out, name, ClientStateXml::safeUtf8(value));
}

// Base64 holds nothing the printer escapes: written straight in.
template <size_t N>
void appendBytes(std::string& out, const char* name, const std::array<uint8_t, N>& bytes) {
    // Room for the padded Base64 plus the closing quote that putBase64 adds: for N = 16 that is 24
    // + 1 = 25. The opening quote goes straight to the string and needs no place here.
    char text[(N + 2) / 3 * 4 + 1];
    out += ' ';
    out += name;
    out += "=\"";
    out.append(text, putBase64(text, bytes));
}

} // namespace

namespace {

// The entity of a character the printer escapes in attribute values, or
// null for one it writes as it is.
const char* attributeEntity(char c) {
    switch (c) {
    case '"':
        return "&quot;";
    case '&':
        return "&amp;";
    case '\'':
        return "&apos;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    default:
        return nullptr;
    }
}

} // namespace

// The name is written as it stands, so it must be a plain attribute name. The value must already
// be free of forbidden control characters, since only entities are handled here.
void ClientStateXml::appendAttribute(std::string& out, const char* name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    // The five characters the printer writes as entities in attribute
    // values; everything else (UTF-8 included) goes as it is.
    size_t from = 0;
    // Unescaped stretches are copied in one piece, with from marking where the next one starts.
    // For a<b the loop appends a and the entity at index 1 and sets from to 2, and the append
    // after the loop adds b. Working by bytes is fine for UTF-8, as the bytes of its multi-byte
    // characters are never ASCII.
    for (size_t at = 0; at < value.size(); ++at) {
        if (const char* entity = attributeEntity(value[at])) {
            out.append(value.data() + from, at - from);
            out += entity;
            from = at + 1;
        }
    }
    out.append(value.data() + from, value.size() - from);
    out += '"';
}

// Gives the value part alone, without name or quotes. It must be applied once only: an already
// escaped &lt; would turn into &amp;lt;.
std::string ClientStateXml::escapedAttribute(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (const char* entity = attributeEntity(c))
            out += entity;
        else
            out += c;
    }
    return out;
}

// Reverses escapedAttribute in a single pass and never looks again at what it has produced, so
// &amp;lt; becomes &lt; and not a bare less-than sign.
std::string ClientStateXml::unescapedAttribute(std::string_view escaped) {
    if (escaped.find('&') == std::string_view::npos)
        return std::string(escaped);
    static const struct {
        std::string_view entity;
        char c;
    } ENTITIES[] = {{"&quot;", '"'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
    std::string out;
    for (size_t at = 0; at < escaped.size();) {
        bool replaced = false;
        if (escaped[at] == '&') {
            for (const auto& e : ENTITIES) {
                // Near the end of the text compare takes only the characters left, so a cut-off
                // entity such as &am simply does not match.
                if (escaped.compare(at, e.entity.size(), e.entity) == 0) {
                    out += e.c;
                    at += e.entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        // An ampersand that begins none of the five entities is kept as an ordinary character, and
        // the scan moves on by one byte.
        if (!replaced)
            out += escaped[at++];
    }
    return out;
}

// The result is still unescaped; it has to pass through appendAttribute or escapedAttribute before
// it stands in an attribute.
std::string ClientStateXml::safeUtf8(const wxString& text) {
    if (isSafeText(text))
        return text.utf8_string();
    return safeText(text).utf8_string();
}

// Appends the element name and its attributes but neither "/>" nor ">", so the caller can put
// device elements inside before closing it. The attributes and their order match
// writeConnectionXml.
void ClientStateXml::appendConnectionXml(std::string& out, const ConnectionEvent& connection) {
    out += "<connection";
    appendUnsigned(out, "connectionId", connection.connectionId);
    appendBool(out, "secure", connection.secure);
    appendUnsigned(out, "serverMajor", connection.serverMajor);
    appendUnsigned(out, "serverMinor", connection.serverMinor);
    appendUnsigned(out, "serverRevision", connection.serverRevision);
    appendBool(out, "remoteAdmin", connection.remoteAdmin);
    appendText(out, "serverName", connection.serverName);
    appendText(out, "interfaceName", connection.interfaceName);
    appendText(out, "hostname", connection.hostname);
    appendText(out, "serverSerial", connection.serverSerial);
    appendSigned(out, "state", connection.state);
    // Skips the replacement step because timeText yields only digits, hyphens, colons and the
    // letter T.
    appendAttribute(out, "connectedTime", timeText(connection.connectedTime).utf8_string());
    appendText(out, "host", connection.host);
    appendSigned(out, "port", connection.port);
    appendBool(out, "error", connection.error);
    appendBytes(out, "uuid", connection.uuid);
    appendBytes(out, "transportId", connection.transportId);
    appendBool(out, "ondrelEnabled", connection.ondrelEnabled);
    appendBool(out, "ondrelAvailable", connection.ondrelAvailable);
    appendBytes(out, "ondrelId", connection.ondrelId);
    appendBytes(out, "ondrelPin", connection.ondrelPin);
    appendUnsigned(out, "ondrelAuthorized", connection.ondrelAuthorized);
}

// Returns a reference into the device record, so it is valid only as long as that record is
// unchanged and alive. A value without its own case falls to the client id, so a new kind of text
// needs a case here.
const wxString& ClientStateXml::deviceText(const DeviceEvent& device, DeviceText which) {
    switch (which) {
    case VENDOR:
        return device.vendor;
    case PRODUCT:
        return device.product;
    case SERVER_SERIAL:
        return device.serverSerial;
    case SERVER_NAME:
        return device.serverName;
    case SERVER_INTERFACE_NAME:
        return device.serverInterfaceName;
    case DEVICE_SERIAL:
        return device.deviceSerial;
    case BOUND_CLIENT_HOSTNAME:
        return device.boundClientHostname;
    case NICKNAME:
        return device.nickname;
    default:
        return device.clientId;
    }
}

// What it writes besides the texts: "<device", 24 attributes' names with
// their blank, equals sign and quotes (433 bytes), five numbers of at most
// 10 digits and six of at most 3, 80 bytes of Base64 and "false": 596.
char* ClientStateXml::writeDeviceXml(char* out, const DeviceEvent& device, const DeviceTexts& texts) {
    // Copies the seven characters without the literal's zero byte. Nothing written here is
    // zero-terminated, and the returned end is the only sign of the length. The caller provides
    // room for the fixed part plus the lengths of the nine texts.
    std::memcpy(out, "<device", 7);
    out += 7;
    // The name is written first and returns the position for the value, so the nested calls keep
    // the pointer moving forward. Texts come from the prepared set, numbers and bytes directly
    // from the record.
    out = putText(putName(out, "vendor"), texts[VENDOR]);
    out = putText(putName(out, "product"), texts[PRODUCT]);
    out = putNumber(putName(out, "idVendor"), device.idVendor);
    out = putNumber(putName(out, "idProduct"), device.idProduct);
    out = putNumber(putName(out, "address"), device.address);
    out = putNumber(putName(out, "connectionId"), device.connectionId);
    out = putNumber(putName(out, "state"), device.state);
    out = putText(putName(out, "serverSerial"), texts[SERVER_SERIAL]);
    out = putText(putName(out, "serverName"), texts[SERVER_NAME]);
    out = putText(putName(out, "serverInterfaceName"), texts[SERVER_INTERFACE_NAME]);
    out = putText(putName(out, "deviceSerial"), texts[DEVICE_SERIAL]);
    out = putBase64(putName(out, "connectionUUID"), device.connectionUUID);
    out = putBase64(putName(out, "boundConnectionUUID"), device.boundConnectionUUID);
    out = putBase64(putName(out, "boundConnectionIp"), device.boundConnectionIp);
    out = putBase64(putName(out, "boundConnectionIp6"), device.boundConnectionIp6);
    out = putText(putName(out, "boundClientHostname"), texts[BOUND_CLIENT_HOSTNAME]);
    out = putText(putName(out, "nickname"), texts[NICKNAME]);
    out = putText(putName(out, "clientId"), texts[CLIENT_ID]);
    out = putNumber(putName(out, "numConfigurations"), device.numConfigurations);
    out = putNumber(putName(out, "numInterfacesInFirstConfiguration"), device.numInterfacesInFirstConfiguration);
    out = putNumber(putName(out, "firstInterfaceClass"), device.firstInterfaceClass);
    out = putNumber(putName(out, "firstInterfaceSubClass"), device.firstInterfaceSubClass);
    out = putNumber(putName(out, "firstInterfaceProtocol"), device.firstInterfaceProtocol);
    out = putText(putName(out, "hideClientInfo"), device.hideClientInfo ? "true" : "false");
    return out;
}

// Looks only at whether XML may hold the characters: quotes, ampersands and angle brackets pass,
// and an empty text is safe.
bool ClientStateXml::isSafeText(const wxString& text) {
    for (wxUniChar c : text)
        if (!allowedInXml(c.GetValue()))
            return false;
    return true;
}

wxString ClientStateXml::safeText(const wxString& text) {
    if (isSafeText(text))
        return text;
    const auto allowed = allowedInXml;
    wxString clean;
    clean.reserve(text.length());
    // One replacement is written for each forbidden character, so the text keeps its number of
    // characters: a, 0x01, b becomes a, U+FFFD, b.
    for (wxUniChar c : text) {
        if (allowed(c.GetValue()))
            clean << c;
        else
            clean << wxUniChar(0xFFFD);
    }
    return clean;
}

wxString ClientStateXml::base64(const unsigned char* bytes, size_t length) {
    return wxString::FromAscii(base64Bytes(bytes, length).c_str());
}

// Sizes the string for the padded result beforehand, as writeBase64 does not grow it: 4 bytes give
// (4 + 2) / 3 * 4 = 8 characters. With a length of 0 the string is empty and nothing is written.
std::string ClientStateXml::base64Bytes(const unsigned char* bytes, size_t length) {
    std::string out((length + 2) / 3 * 4, '=');
    writeBase64(&out[0], bytes, length);
    return out;
}

// Gives local time as date, T and clock, without a zone, so the same seconds read differently on
// machines in different time zones. With the zone at UTC, 0 gives 1970-01-01T00:00:00.
wxString ClientStateXml::timeText(long long seconds) {
    // The value -1 gives the bare separator, as does a time that localtime_r cannot convert, so
    // the attribute keeps its T even without a time.
    if (seconds == -1)
        return "T";
    const time_t when = time_t(seconds);
    tm local{};
    if (!localtime_r(&when, &local))
        return "T";
    char date[32] = {};
    char clock[32] = {};
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    return wxString::FromAscii(date) + "T" + wxString::FromAscii(clock);
}

// The element belongs to the document's memory but is not yet linked into its tree; the caller
// inserts it where it should appear, and it must not be used after the document is gone.
tinyxml2::XMLElement* ClientStateXml::writeConnectionXml(const ConnectionEvent& connection,
                                                         tinyxml2::XMLDocument& document) {
    tinyxml2::XMLElement* e = document.NewElement("connection");
    setUnsigned(e, "connectionId", connection.connectionId);
    setBool(e, "secure", connection.secure);
    setUnsigned(e, "serverMajor", connection.serverMajor);
    setUnsigned(e, "serverMinor", connection.serverMinor);
    setUnsigned(e, "serverRevision", connection.serverRevision);
    setBool(e, "remoteAdmin", connection.remoteAdmin);
    setText(e, "serverName", connection.serverName);
    setText(e, "interfaceName", connection.interfaceName);
    setText(e, "hostname", connection.hostname);
    setText(e, "serverSerial", connection.serverSerial);
    setSigned(e, "state", connection.state);
    e->SetAttribute("connectedTime", timeText(connection.connectedTime).utf8_str().data());
    setText(e, "host", connection.host);
    setSigned(e, "port", connection.port);
    setBool(e, "error", connection.error);
    setBytes(e, "uuid", connection.uuid);
    setBytes(e, "transportId", connection.transportId);
    setBool(e, "ondrelEnabled", connection.ondrelEnabled);
    setBool(e, "ondrelAvailable", connection.ondrelAvailable);
    setBytes(e, "ondrelId", connection.ondrelId);
    setBytes(e, "ondrelPin", connection.ondrelPin);
    setUnsigned(e, "ondrelAuthorized", connection.ondrelAuthorized);
    return e;
}

// The tinyxml2 counterpart of the buffer writer. It takes the raw texts from the record, since
// setText replaces forbidden characters and the printer escapes entities; passing texts already
// escaped would escape them twice. As with the connection element, the caller links the result
// into the document.
tinyxml2::XMLElement* ClientStateXml::writeDeviceXml(const DeviceEvent& device, tinyxml2::XMLDocument& document) {
    tinyxml2::XMLElement* e = document.NewElement("device");
    setText(e, "vendor", device.vendor);
    setText(e, "product", device.product);
    setUnsigned(e, "idVendor", device.idVendor);
    setUnsigned(e, "idProduct", device.idProduct);
    setUnsigned(e, "address", device.address);
    setUnsigned(e, "connectionId", device.connectionId);
    setUnsigned(e, "state", device.state);
    setText(e, "serverSerial", device.serverSerial);
    setText(e, "serverName", device.serverName);
    setText(e, "serverInterfaceName", device.serverInterfaceName);
    setText(e, "deviceSerial", device.deviceSerial);
    setBytes(e, "connectionUUID", device.connectionUUID);
    setBytes(e, "boundConnectionUUID", device.boundConnectionUUID);
    setBytes(e, "boundConnectionIp", device.boundConnectionIp);
    setBytes(e, "boundConnectionIp6", device.boundConnectionIp6);
    setText(e, "boundClientHostname", device.boundClientHostname);
    setText(e, "nickname", device.nickname);
    setText(e, "clientId", device.clientId);
    setUnsigned(e, "numConfigurations", device.numConfigurations);
    setUnsigned(e, "numInterfacesInFirstConfiguration", device.numInterfacesInFirstConfiguration);
    setUnsigned(e, "firstInterfaceClass", device.firstInterfaceClass);
    setUnsigned(e, "firstInterfaceSubClass", device.firstInterfaceSubClass);
    setUnsigned(e, "firstInterfaceProtocol", device.firstInterfaceProtocol);
    setBool(e, "hideClientInfo", device.hideClientInfo);
    return e;
}
