/*
 * Compares successive XML state documents and turns the differences into wxThreadEvents. read()
 * parses an answer and walks it twice over: first the new document, where an element whose printed
 * text was not in the previous one becomes an event, then the previous document, where an element
 * whose identity was not seen in the first pass becomes a closing or departure event. The
 * attribute helpers supply a default for missing or malformed values, so the two element readers
 * have no failure path. The parsed document and the set of its element texts are kept for the next
 * call and have to be replaced together.
 */
#include "gui/ClientStateReader.h"

#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/AppEventId.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_set>

namespace {

// Gives the empty text instead of null, so the helpers below can scan or compare the result
// without a check.
const char* attribute(const tinyxml2::XMLElement* e, const char* name) {
    const char* value = e->Attribute(name);
    return value ? value : "";
}

wxString text(const tinyxml2::XMLElement* e, const char* name) {
    return wxString::FromUTF8(attribute(e, name));
}

// A decimal number: leading white space, an optional sign, the digits up to
// the first other character (none give 0). Too many digits stop growing the
// value; callers cut it to their field's width.
long long number(const tinyxml2::XMLElement* e, const char* name) {
    const char* p = attribute(e, name);
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // The cap is 922337203685477580. Ten times that plus nine is 9223372036854775809, which still
    // fits the unsigned type, so the next step cannot wrap; the capped value also fits the signed
    // type, so it can be negated.
    unsigned long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = std::min<unsigned long long>(value * 10 + unsigned(*p - '0'), ULLONG_MAX / 20);
    return negative ? -static_cast<long long>(value) : static_cast<long long>(value);
}

// Exactly "true" counts; "True", "1" and a missing attribute all read as false.
bool flag(const tinyxml2::XMLElement* e, const char* name) {
    return std::strcmp(attribute(e, name), "true") == 0;
}

// Gives -1 for a character outside the alphabet. That includes '=', so padding in the middle of a
// text is a fault.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Standard Base64 with its padding, nothing else. Any fault, or more bytes
// than the field holds, leaves the field all zeros.
template <size_t N> std::array<uint8_t, N> bytes(const tinyxml2::XMLElement* e, const char* name) {
    std::array<uint8_t, N> out{};
    const std::string s = attribute(e, name);
    if (s.empty() || s.size() % 4 != 0)
        return out;
    size_t padding = 0;
    // The text has at least four characters here, so the index cannot run below zero. A third '='
    // is left in the data and rejected there.
    while (padding < 2 && s[s.size() - 1 - padding] == '=')
        ++padding;
    // Filled apart from out, so that a fault found halfway returns zeros and not the bytes decoded
    // so far. A text shorter than the field is accepted and leaves the tail zero.
    std::array<uint8_t, N> decoded{};
    size_t length = 0;
    unsigned buffer = 0;
    int bits = 0;
    for (size_t i = 0; i < s.size() - padding; ++i) {
        const int v = base64Value(s[i]);
        if (v < 0)
            return out;
        // Only the lowest "bits" bits of buffer are still to be written; older ones drop off the
        // top or are cut by the uint8_t cast. For "AQID" the values 0, 16, 8 and 3 give the bytes
        // 1, 2 and 3.
        buffer = (buffer << 6) | unsigned(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (length == N)
                return out;
            decoded[length++] = uint8_t(buffer >> bits);
        }
    }
    // The bits left over must be zero, as an encoder writes them.
    if (buffer & ((1u << bits) - 1))
        return out;
    return decoded;
}

// The writer's local "YYYY-MM-DDTHH:MM:SS" as seconds since 1970, or -1.
int32_t date(const tinyxml2::XMLElement* e, const char* name) {
    const char* s = attribute(e, name);
    const char form[] = "dddd-dd-ddTdd:dd:dd";
    if (std::strlen(s) != sizeof form - 1)
        return -1;
    for (size_t i = 0; i < sizeof form - 1; ++i) {
        // A 'd' in the form stands for a digit and any other character for itself. Once this loop
        // has passed, std::stoi below sees nothing but digits and cannot throw.
        if (form[i] == 'd' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != form[i])
            return -1;
    }
    auto field = [s](size_t at, size_t n) { return std::stoi(std::string(s + at, n)); };
    std::tm local{};
    local.tm_year = field(0, 4) - 1900;
    local.tm_mon = field(5, 2) - 1;
    local.tm_mday = field(8, 2);
    local.tm_hour = field(11, 2);
    local.tm_min = field(14, 2);
    local.tm_sec = field(17, 2);
    // A negative value lets mktime work out whether summer time applied at that local time.
    local.tm_isdst = -1;
    if (local.tm_mon > 11 || local.tm_mday < 1 || local.tm_mday > 31 || local.tm_hour > 23 || local.tm_min > 59 ||
        local.tm_sec > 60)
        return -1;
    // mktime rewrites its argument, so the requested date is kept for comparison: 30 February 2023
    // comes back as 2 March. Month 00 passes the range test above as -1 and is caught here, since
    // it comes back as 11.
    const std::tm asked = local;
    const time_t seconds = std::mktime(&local);
    // mktime moves a day that the month lacks into the next month.
    if (local.tm_mday != asked.tm_mday || local.tm_mon != asked.tm_mon)
        return -1;
    // This also covers the -1 that mktime returns on failure. The largest time accepted is
    // 2147483646.
    if (seconds < 0 || seconds > 2147483646)
        return -1;
    return int32_t(seconds);
}

// What the printer writes for the element alone, in its default mode.
std::string ownText(const tinyxml2::XMLElement* e) {
    // The printer owns the text that CStr points to; the return copies it into the string before
    // the printer is destroyed.
    tinyxml2::XMLPrinter printer;
    e->Accept(&printer);
    return printer.CStr();
}

// The separator keeps pairs apart that would otherwise join to the same text: connection 1 with
// address 23 gives "1-23", connection 12 with address 3 gives "12-3".
wxString deviceKey(const tinyxml2::XMLElement* e) {
    return text(e, "connectionId") + "-" + text(e, "address");
}

// Visits in document order the connection and device elements directly below a server element,
// itself directly below the root. Elements with other names or at other depths are passed over.
template <typename Visit> void walk(const tinyxml2::XMLDocument& document, Visit visit) {
    const tinyxml2::XMLElement* root = document.RootElement();
    if (!root)
        return;
    for (const tinyxml2::XMLElement* server = root->FirstChildElement("server"); server;
         server = server->NextSiblingElement("server")) {
        for (const tinyxml2::XMLElement* e = server->FirstChildElement(); e; e = e->NextSiblingElement()) {
            if (std::strcmp(e->Name(), "connection") == 0 || std::strcmp(e->Name(), "device") == 0)
                visit(e);
        }
    }
}

// The payload's type goes with the event id; a handler has to read it back with GetPayload of that
// same type.
template <typename Record> std::unique_ptr<wxThreadEvent> event(int id, const Record& record) {
    auto e = std::make_unique<wxThreadEvent>(wxEVT_THREAD, id);
    e->SetPayload(record);
    return e;
}

} // namespace

ConnectionEvent readConnectionElement(const tinyxml2::XMLElement* e) {
    ConnectionEvent c;
    // The casts here and below keep the low bits of a number too large for its field: 65537
    // becomes 1.
    c.connectionId = uint16_t(number(e, "connectionId"));
    c.secure = flag(e, "secure");
    c.serverMajor = uint8_t(number(e, "serverMajor"));
    c.serverMinor = uint8_t(number(e, "serverMinor"));
    c.serverRevision = uint8_t(number(e, "serverRevision"));
    c.remoteAdmin = flag(e, "remoteAdmin");
    c.serverName = text(e, "serverName");
    c.interfaceName = text(e, "interfaceName");
    c.hostname = text(e, "hostname");
    c.serverSerial = text(e, "serverSerial");
    c.state = int32_t(number(e, "state"));
    // -1 when the attribute is missing or is not a valid date.
    c.connectedTime = date(e, "connectedTime");
    c.host = text(e, "host");
    c.port = int32_t(number(e, "port"));
    c.error = flag(e, "error");
    c.uuid = bytes<16>(e, "uuid");
    c.transportId = bytes<16>(e, "transportId");
    c.ondrelAvailable = flag(e, "ondrelAvailable");
    c.ondrelEnabled = flag(e, "ondrelEnabled");
    c.ondrelId = bytes<16>(e, "ondrelId");
    c.ondrelPin = bytes<4>(e, "ondrelPin");
    c.ondrelAuthorized = uint8_t(number(e, "ondrelAuthorized"));
    return c;
}

DeviceEvent readDeviceElement(const tinyxml2::XMLElement* e) {
    DeviceEvent d;
    d.vendor = text(e, "vendor");
    d.product = text(e, "product");
    d.idVendor = uint16_t(number(e, "idVendor"));
    d.idProduct = uint16_t(number(e, "idProduct"));
    d.address = uint32_t(number(e, "address"));
    d.connectionId = uint16_t(number(e, "connectionId"));
    d.state = uint8_t(number(e, "state"));
    d.serverSerial = text(e, "serverSerial");
    d.serverName = text(e, "serverName");
    d.serverInterfaceName = text(e, "serverInterfaceName");
    d.deviceSerial = text(e, "deviceSerial");
    d.connectionUUID = bytes<16>(e, "connectionUUID");
    d.boundConnectionUUID = bytes<16>(e, "boundConnectionUUID");
    d.boundConnectionIp = bytes<4>(e, "boundConnectionIp");
    d.boundConnectionIp6 = bytes<16>(e, "boundConnectionIp6");
    d.boundClientHostname = text(e, "boundClientHostname");
    d.nickname = text(e, "nickname");
    d.clientId = text(e, "clientId");
    d.numConfigurations = uint8_t(number(e, "numConfigurations"));
    d.numInterfacesInFirstConfiguration = uint8_t(number(e, "numInterfacesInFirstConfiguration"));
    d.firstInterfaceClass = uint8_t(number(e, "firstInterfaceClass"));
    d.firstInterfaceSubClass = uint8_t(number(e, "firstInterfaceSubClass"));
    d.firstInterfaceProtocol = uint8_t(number(e, "firstInterfaceProtocol"));
    d.hideClientInfo = flag(e, "hideClientInfo");
    return d;
}

// Both are defined here because the header only declares XMLDocument, and the unique_ptr member
// needs the complete type to delete it.
ClientStateReader::ClientStateReader() = default;
ClientStateReader::~ClientStateReader() = default;

bool ClientStateReader::read(std::string_view answer, std::vector<std::unique_ptr<wxThreadEvent>>& events) {
    auto document = std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document->Parse(answer.data(), answer.size()) != tinyxml2::XML_SUCCESS) {
        // Both parts are dropped together. The next readable answer is then treated like a first
        // one: each of its elements gives an event and nothing is reported as gone.
        previousState.reset();
        previousElements.clear();
        return false;
    }
    // Nothing to compare: the previous state stays as it was.
    if (!document->RootElement())
        return true;
    // The writer prints every element of a document alike, so an unchanged
    // element has the text of one of the previous document's elements;
    // looked up, not searched for, so that a large document costs no more
    // than its own length.
    std::unordered_set<std::string> elements;
    // Has a side effect: it also records the element's text for the next call, so it must run for
    // every element visited. It looks in the previous document's texts only, so position does not
    // matter, and two equal new elements in one document both give events.
    auto unchanged = [&](const tinyxml2::XMLElement* e) {
        std::string own = ownText(e);
        const bool found = previousElements.count(own) != 0;
        elements.insert(std::move(own));
        return found;
    };

    std::unordered_set<wxString, wxStringHash, wxStringEqual> seenIds, seenKeys;
    walk(*document, [&](const tinyxml2::XMLElement* e) {
        if (std::strcmp(e->Name(), "connection") == 0) {
            // Recorded before the test for change; otherwise an unchanged connection would be
            // missing from the set and be reported as closed below.
            seenIds.insert(text(e, "connectionId"));
            if (!unchanged(e))
                events.push_back(event(APP_EVENT_CONNECTION_STATE, readConnectionElement(e)));
            return;
        }
        seenKeys.insert(deviceKey(e));
        if (unchanged(e))
            return;
        const DeviceEvent device = readDeviceElement(e);
        events.push_back(event(APP_EVENT_DEVICE_STATE, device));
        // Follows the device event, so the name arrives after the device it belongs to. An
        // attribute that is present but empty still gives this event; one that has disappeared
        // gives none.
        if (e->Attribute("comPortName"))
            events.push_back(event(APP_EVENT_DEVICE_COM_PORT_NAME,
                                   AddressConnIdStringPayload(device.address, device.connectionId,
                                                              text(e, "comPortName"))));
    });

    // Runs after the first walk because it needs the complete sets. A device whose address changes
    // from 17 to 18 on connection 3 first appears as new under "3-18", then departs here as
    // "3-17".
    if (previousState) {
        walk(*previousState, [&](const tinyxml2::XMLElement* e) {
            if (std::strcmp(e->Name(), "connection") == 0) {
                if (seenIds.count(text(e, "connectionId")))
                    return;
                // The new document has no such element, so the event carries the last known values
                // with the state replaced.
                ConnectionEvent closed = readConnectionElement(e);
                closed.state = 8;
                events.push_back(event(APP_EVENT_CONNECTION_STATE, closed));
                return;
            }
            if (seenKeys.count(deviceKey(e)))
                return;
            DeviceEvent gone = readDeviceElement(e);
            gone.state = 0;
            events.push_back(event(APP_EVENT_DEVICE_STATE, gone));
        });
    }
    // Replaced last, as the walk above still reads the old document.
    previousState = std::move(document);
    previousElements = std::move(elements);
    return true;
}
