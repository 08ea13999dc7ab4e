#include "core/ClientStateXml.h"

#include "foundation/ConnectionEvent.h"
#include "foundation/DeviceEvent.h"

#include <tinyxml2.h>

#include <charconv>
#include <ctime>

namespace {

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

void setBool(tinyxml2::XMLElement* element, const char* name, bool value) {
    element->SetAttribute(name, value ? "true" : "false");
}

template <size_t N>
void setBytes(tinyxml2::XMLElement* element, const char* name, const std::array<uint8_t, N>& bytes) {
    element->SetAttribute(name, ClientStateXml::base64Bytes(bytes.data(), N).c_str());
}

// The printed attribute forms of the same values.
template <typename Number>
void appendNumber(std::string& out, const char* name, Number value) {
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

void appendText(std::string& out, const char* name, const wxString& value) {
    ClientStateXml::appendAttribute(out, name, ClientStateXml::safeUtf8(value));
}

// Base64 holds nothing the printer escapes: written straight in.
template <size_t N>
void appendBytes(std::string& out, const char* name, const std::array<uint8_t, N>& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    char text[(N + 2) / 3 * 4];
    char* p = text;
    for (size_t i = 0; i < N; i += 3) {
        const unsigned b0 = bytes[i];
        const unsigned b1 = i + 1 < N ? bytes[i + 1] : 0;
        const unsigned b2 = i + 2 < N ? bytes[i + 2] : 0;
        *p++ = alphabet[b0 >> 2];
        *p++ = alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *p++ = i + 1 < N ? alphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
        *p++ = i + 2 < N ? alphabet[b2 & 63] : '=';
    }
    out += ' ';
    out += name;
    out += "=\"";
    out.append(text, sizeof text);
    out += '"';
}

} // namespace

void ClientStateXml::appendAttribute(std::string& out, const char* name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    // The five characters the printer writes as entities in attribute
    // values; everything else (UTF-8 included) goes as it is.
    size_t from = 0;
    for (size_t at = value.find_first_of("\"&'<>"); at != std::string_view::npos;
         at = value.find_first_of("\"&'<>", from)) {
        out.append(value.data() + from, at - from);
        switch (value[at]) {
        case '"':
            out += "&quot;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '<':
            out += "&lt;";
            break;
        default:
            out += "&gt;";
        }
        from = at + 1;
    }
    out.append(value.data() + from, value.size() - from);
    out += '"';
}

std::string ClientStateXml::safeUtf8(const wxString& text) {
    if (isSafeText(text))
        return text.utf8_string();
    return safeText(text).utf8_string();
}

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

void ClientStateXml::appendDeviceXml(std::string& out, const DeviceEvent& device, const DeviceTexts& texts) {
    out += "<device";
    appendAttribute(out, "vendor", texts[VENDOR]);
    appendAttribute(out, "product", texts[PRODUCT]);
    appendUnsigned(out, "idVendor", device.idVendor);
    appendUnsigned(out, "idProduct", device.idProduct);
    appendUnsigned(out, "address", device.address);
    appendUnsigned(out, "connectionId", device.connectionId);
    appendUnsigned(out, "state", device.state);
    appendAttribute(out, "serverSerial", texts[SERVER_SERIAL]);
    appendAttribute(out, "serverName", texts[SERVER_NAME]);
    appendAttribute(out, "serverInterfaceName", texts[SERVER_INTERFACE_NAME]);
    appendAttribute(out, "deviceSerial", texts[DEVICE_SERIAL]);
    appendBytes(out, "connectionUUID", device.connectionUUID);
    appendBytes(out, "boundConnectionUUID", device.boundConnectionUUID);
    appendBytes(out, "boundConnectionIp", device.boundConnectionIp);
    appendBytes(out, "boundConnectionIp6", device.boundConnectionIp6);
    appendAttribute(out, "boundClientHostname", texts[BOUND_CLIENT_HOSTNAME]);
    appendAttribute(out, "nickname", texts[NICKNAME]);
    appendAttribute(out, "clientId", texts[CLIENT_ID]);
    appendUnsigned(out, "numConfigurations", device.numConfigurations);
    appendUnsigned(out, "numInterfacesInFirstConfiguration", device.numInterfacesInFirstConfiguration);
    appendUnsigned(out, "firstInterfaceClass", device.firstInterfaceClass);
    appendUnsigned(out, "firstInterfaceSubClass", device.firstInterfaceSubClass);
    appendUnsigned(out, "firstInterfaceProtocol", device.firstInterfaceProtocol);
    appendBool(out, "hideClientInfo", device.hideClientInfo);
}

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

std::string ClientStateXml::base64Bytes(const unsigned char* bytes, size_t length) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    for (size_t i = 0; i < length; i += 3) {
        const unsigned b0 = bytes[i];
        const unsigned b1 = i + 1 < length ? bytes[i + 1] : 0;
        const unsigned b2 = i + 2 < length ? bytes[i + 2] : 0;
        const unsigned triple = (b0 << 16) | (b1 << 8) | b2;
        out.push_back(alphabet[(triple >> 18) & 63]);
        out.push_back(alphabet[(triple >> 12) & 63]);
        out.push_back(i + 1 < length ? alphabet[(triple >> 6) & 63] : '=');
        out.push_back(i + 2 < length ? alphabet[triple & 63] : '=');
    }
    return out;
}

wxString ClientStateXml::timeText(long long seconds) {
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
