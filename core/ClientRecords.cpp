/*
 * Keeps one record per connection, fed by connection and device events, and turns the records into
 * the texts and the XML state that clients of the text API read. Since those outputs can be large,
 * each device's texts are escaped once, when its event arrives, and kept in texts beside the
 * records; texts equal to the server's are stored once per server. deviceTexts then joins the kept
 * texts with the auto-use rules, which are read again only when the configuration's change count
 * or the server's key differs. deviceListText and clientStateXml rely on its list having the order
 * of record.devices. The kept texts change even in const methods, so calls must not overlap.
 */
#include "core/ClientRecords.h"

#include "core/ClientStateXml.h"
#include "core/ConfigStore.h"
#include "foundation/Application.h"
#include "foundation/ConfigKey.h"

#include <wx/log.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <charconv>
#include <ctime>

#include <arpa/inet.h>
#include <sys/mman.h>

namespace {

// The clock of the connections' connected time: seconds since 1970 in
// local time.
long long localSeconds() {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // tm_gmtoff is the offset east of UTC in seconds, so a zone one hour ahead adds 3600. A
    // connection's time must be on the same clock for the difference in serverInfoText to be
    // right.
    return (long long)now + local.tm_gmtoff;
}

// "<host name>.<address>" when the server told its host name, otherwise
// the connection id times 2^32 plus the address; both are accepted back as
// device addresses by the text API.
// The name form while the server's host name names it alone; the numeric
// form otherwise (no host name, or one that another server has too).
wxString deviceAddressText(const ConnectionEvent& connection, uint32_t address, bool hostnameShared) {
    if (!connection.hostname.empty() && !hostnameShared) {
        std::string name = connection.hostname.utf8_string();
        // The cut is in bytes, not characters, and has to be the same as in deviceAddressPrefix,
        // or the list and the device info would show different addresses for one device.
        if (name.size() > 255)
            name.resize(255);
        wxString text = wxString::FromUTF8(name.data(), name.size());
        text += '.';
        text += std::to_string(address);
        return text;
    }
    // The id is widened before the shift, as shifting a 16-bit id by 32 would not fit in int.
    // Connection 3 with address 17 gives 3 * 4294967296 + 17 = 12884901905.
    const unsigned long long number = ((unsigned long long)connection.connectionId << 32) | address;
    return wxString::FromAscii(std::to_string(number).c_str());
}

// The part of the name form before the address ("<host name>."), or empty
// for the numeric form; made as deviceAddressText makes it.
std::string deviceAddressPrefix(const ConnectionEvent& connection, bool hostnameShared) {
    if (connection.hostname.empty() || hostnameShared)
        return std::string();
    std::string name = connection.hostname.utf8_string();
    if (name.size() > 255)
        name.resize(255);
    // Made UTF-8 here because the list appends it once per device; the prefix is the same for all
    // devices of a connection.
    return ClientStateXml::safeUtf8(wxString::FromUTF8(name.data(), name.size()) + '.');
}

// A text of tens of megabytes is written into fresh memory, and faulting
// it in page by page costs more than writing it: asks for huge pages for
// the part of its buffer that can have them.
void adviseHugePages(std::string& text) {
    const uintptr_t huge = uintptr_t(2) << 20;
    // The start is rounded up and the end down to 2 MiB, so only memory inside the buffer is
    // named. A 5 MiB buffer at 0x300000 gives 0x400000 to 0x800000, which is 4 MiB. A small buffer
    // gives an end at or before the start and no call. The capacity counts, not the size, so the
    // text must be reserved first and filled afterwards. The result is not checked, since the text
    // is right without huge pages too.
    const uintptr_t begin = (uintptr_t(text.data()) + huge - 1) & ~(huge - 1);
    const uintptr_t end = (uintptr_t(text.data()) + text.capacity()) & ~(huge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void appendDecimal(std::string& out, unsigned long long value) {
    char digits[24];
    // The largest 64-bit value has 20 digits, so 24 characters suffice and to_chars cannot fail.
    // It writes no terminating zero; the end it returns bounds the append.
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// The auto-use rules of one server's devices, read while one text or
// document is built: the rules of the server and of all devices are read
// once, those of one device (its port, its kind, the two together) by keys
// built from the server's part without formatting.
class AutoUseRules {
public:
    // Meant to be short-lived: the two wide rules are read here and do not follow later changes.
    // core/AutoUseRules.h declares a class with the same name, so including that header here would
    // make the name ambiguous.
    AutoUseRules(Application& app, const wxString& qualifiedServer)
        : app(app), serverKey(ConfigKey::autoShareServer(qualifiedServer)), all(isOn(ConfigKey::autoShareAll())),
          server(isOn(serverKey)) {}

    bool allOn() const { return all; }
    bool serverOn() const { return server; }
    // The device's own rules as bits: DEVICE_PORT, DEVICE, PORT.
    static constexpr uint8_t DEVICE_PORT = 1, DEVICE = 2, PORT = 4;
    // Reads all three rules without stopping at the first, because the result is kept per device
    // and the XML picks the narrowest from it. Device-port and port both on give 1 + 4 = 5.
    uint8_t deviceRules(const DeviceEvent& d) const {
        return uint8_t((devicePortOn(d) ? DEVICE_PORT : 0) | (deviceOn(d) ? DEVICE : 0) | (portOn(d) ? PORT : 0));
    }
    bool devicePortOn(const DeviceEvent& d) const {
        return isOn(key({d.idProduct, d.idVendor, d.address}, 3));
    }
    // The unused places of the array are zero and are left out of the key by the count.
    bool deviceOn(const DeviceEvent& d) const { return isOn(key({d.idProduct, d.idVendor, 0}, 2)); }
    bool portOn(const DeviceEvent& d) const { return isOn(key({d.address, 0, 0}, 1)); }

private:
    bool isOn(const wxString& key) const { return app.configGetString(key, wxString()) == "1"; }
    // The server's key with ".<number>" for each of the first count numbers.
    wxString key(std::array<uint32_t, 3> numbers, size_t count) const {
        // Product 10, vendor 20 and address 30 append ".10.20.30" for the device at its port,
        // ".10.20" for the device and ".30" for the port. The order must match the keys under
        // which the rules are stored, or the marks would not follow the rules.
        wxString text = serverKey;
        for (size_t i = 0; i < count; ++i) {
            text += '.';
            text += std::to_string(numbers[i]);
        }
        return text;
    }

    // The order of these members matters: isOn uses app, and server is read through serverKey, so
    // both must be initialised before the flags.
    Application& app;
    const wxString serverKey;
    const bool all;
    const bool server;
};

// The address of the client that uses the device: IPv4 when it has one.
wxString boundClientAddressText(const DeviceEvent& device) {
    // Sized for the longer of the two forms and zeroed, so a failed conversion yields an empty
    // text.
    char text[INET6_ADDRSTRLEN] = {};
    // An IPv4 address of all zero bytes means that there is none.
    const bool hasV4 = std::any_of(device.boundConnectionIp.begin(), device.boundConnectionIp.end(),
                                   [](uint8_t b) { return b != 0; });
    if (hasV4)
        inet_ntop(AF_INET, device.boundConnectionIp.data(), text, sizeof text);
    else
        inet_ntop(AF_INET6, device.boundConnectionIp6.data(), text, sizeof text);
    return wxString::FromAscii(text);
}

} // namespace

ClientRecords::ClientRecords(Application& app, ConfigStore* config) : app(app), config(config) {}

uint64_t ClientRecords::configChangeCount() const {
    // Any change to the store changes this number, which is how deviceTexts knows that rules it
    // kept are out of date.
    if (config)
        return config->changeCount();
    // Without the store nothing read may be kept.
    static std::atomic<uint64_t> calls{0};
    // A new number on each call never equals a kept stamp, so the rules are read afresh every
    // time.
    return ++calls;
}

// Returns true when the connection has ended and its record is gone, false when the snapshot was
// stored. After true, pointers obtained from find or findDevice for this connection are dangling.
bool ClientRecords::applyConnectionState(const ConnectionEvent& connection) {
    const auto previous = records.find(connection.connectionId);
    // Copied out before the record is replaced or erased below; a connection not seen before
    // counts as state 0.
    const int32_t was = previous != records.end() && previous->second->connectionEvent
                            ? previous->second->connectionEvent->state
                            : 0;
    // Connected or connecting (also the initial -2): keep the snapshot.
    if (connection.state & 5) {
        // States 1, 3 and 4 pass the test, and so does -2, whose lowest three bits are 110. States
        // 0 and 2 do not and count as ended.
        std::unique_ptr<ConnectionState>& record = records[connection.connectionId];
        if (!record)
            record = std::make_unique<ConnectionState>();
        // Only the snapshot is replaced; the devices and serial-port names of the record stay.
        // References to the earlier snapshot end here.
        record->connectionEvent = std::make_unique<ConnectionEvent>(connection);
        // Logged on the step into state 3 only, so repeated events in that state add no lines.
        if (connection.state == 3 && was != 3)
            wxLogInfo("%s", wxString::Format("Connected to server %s at %s:%d (connection %u)", connection.serverName,
                                             connection.host, int(connection.port),
                                             unsigned(connection.connectionId)));
        return false;
    }
    // The test for a positive value keeps the initial negative states out, and the low bit limits
    // the message to connections that had got through. A failed attempt to connect leaves no
    // disconnect message.
    if (was > 0 && (was & 1))
        wxLogInfo("%s", wxString::Format("Disconnected from server %s at %s:%d (connection %u)",
                                         connection.serverName, connection.host, int(connection.port),
                                         unsigned(connection.connectionId)));
    // The connection is gone: its record goes too.
    records.erase(connection.connectionId);
    // Without this a later connection with the same id would show the old server's texts and
    // devices.
    texts.erase(connection.connectionId);
    return true;
}

// The order matters: the old entry is compared and logged first, then replaced or removed, because
// listed points into the record. Devices of an unknown connection are ignored.
void ClientRecords::applyDeviceState(const DeviceEvent& device) {
    auto found = records.find(device.connectionId);
    if (found == records.end())
        return;
    ConnectionState& record = *found->second;
    const DeviceEvent* listed = record.findDevice(device.address);
    // A use of this client's that begins or ends.
    auto usedByUs = [](const DeviceEvent& d) { return (d.state & DeviceEvent::IN_USE) && d.connectionUUID == d.boundConnectionUUID; };
    // Both sides are needed to see a change. A device that is gone, state 0, counts as not used,
    // so unplugging one in use is logged as released.
    const bool wasUsed = listed && usedByUs(*listed);
    const bool isUsed = device.state != 0 && usedByUs(device);
    if (wasUsed != isUsed && record.connectionEvent) {
        // When the use ended, the listed entry exists, since wasUsed was true. It supplies the
        // product name, as the event of a vanished device need not carry one.
        const DeviceEvent& named = isUsed ? device : *listed;
        wxLogInfo("%s", wxString::Format("Device '%s' (%s) on server %s %s", named.product,
                                         deviceAddressText(*record.connectionEvent, device.address,
                                                           hostnameShared(*record.connectionEvent)),
                                         record.connectionEvent->serverName,
                                         isUsed ? "is in use by this client" : "released"));
    }
    if (device.state == 0) {
        // Gone: the device and its serial-port name.
        if (record.removeDevice(device.address))
            record.comPortNames.erase(device.address);
        // Looked up with find so that the removal of a device does not create an empty entry for
        // its connection.
        auto server = texts.find(device.connectionId);
        if (server != texts.end())
            server->second.devices.erase(device.address);
        return;
    }
    record.putDevice(device);
    // Creates the connection's entry on its first device. The texts are made now, at the event, so
    // that later listings need only copy them.
    ServerTexts& server = texts[device.connectionId];
    makeDeviceText(server.devices[device.address], server, device);
}

namespace {

// Which of the device texts are the server's, and their place in the kept
// server texts.
int serverTextIndex(int which) {
    // The index serves twice: as the place in the server's arrays and as the bit number in a
    // device's serverTexts. -1 marks a text that belongs to the device alone.
    switch (which) {
    case ClientStateXml::SERVER_SERIAL:
        return 0;
    case ClientStateXml::SERVER_NAME:
        return 1;
    case ClientStateXml::SERVER_INTERFACE_NAME:
        return 2;
    default:
        return -1;
    }
}

// What LIST says of a device in use: empty when nobody uses it.
std::string inUseText(const DeviceEvent& d) {
    if (d.clientId.empty())
        return std::string();
    // Tested before hideClientInfo, so our own use is shown as ours even where the client's
    // details are hidden.
    if (d.connectionUUID == d.boundConnectionUUID)
        return "(In-use by you)";
    if (d.hideClientInfo)
        return "(In-use by someone)";
    return ClientStateXml::safeUtf8("(In-use by:" + d.clientId + " at " + boundClientAddressText(d) + ")");
}

} // namespace

void ClientRecords::makeDeviceText(DeviceText& text, ServerTexts& server, const DeviceEvent& d) {
    // The first device to arrive supplies the server's texts for all. The raw form is kept for
    // comparing and the escaped one for output, so the comparison below costs no escaping.
    if (!server.serverTextsKept) {
        for (int which = 0; which < ClientStateXml::DEVICE_TEXT_COUNT; ++which) {
            const int kept = serverTextIndex(which);
            if (kept < 0)
                continue;
            server.serverTextsSent[kept] = ClientStateXml::deviceText(d, ClientStateXml::DeviceText(which));
            server.serverTexts[kept] =
                ClientStateXml::escapedAttribute(ClientStateXml::safeUtf8(server.serverTextsSent[kept]));
        }
        server.serverTextsKept = true;
    }
    // Made in a scratch buffer and copied once, so that each device's
    // texts take only the memory they need.
    static std::string scratch;
    scratch.clear();
    // makeDeviceText also runs on an entry that already has texts, so the bits of the earlier run
    // must go first.
    text.serverTexts = 0;
    for (int which = 0; which < ClientStateXml::DEVICE_TEXT_COUNT; ++which) {
        const wxString& value = ClientStateXml::deviceText(d, ClientStateXml::DeviceText(which));
        const int kept = serverTextIndex(which);
        // An equal text is only marked by its bit: a device that matches the server in all three
        // gets 1 + 2 + 4 = 7 and stores none of them. A differing one is stored with the device,
        // so it still shows its own value.
        if (kept >= 0 && value == server.serverTextsSent[kept]) {
            text.serverTexts |= uint8_t(1u << kept);
            continue;
        }
        if (!value.empty())
            scratch += ClientStateXml::escapedAttribute(ClientStateXml::safeUtf8(value));
        // The zero is written for an empty text too; textsOf counts on one per stored text to keep
        // its place.
        scratch += '\0';
    }
    // The copy is made at about the needed size and the old buffer leaves with the temporary.
    // scratch keeps its large capacity for the next call; being static, it is shared by all
    // instances.
    std::string(scratch).swap(text.texts);
    // The rules are read again: the same address may now be another device.
    text.rulesRead = false;
}

// Splits the stored string back into its fields, walking in the same order as makeDeviceText wrote
// them; a change to one needs the same change to the other. The views point into text and server,
// so they are valid only until either is changed.
ClientStateXml::DeviceTexts ClientRecords::textsOf(const DeviceText& text, const ServerTexts& server) {
    ClientStateXml::DeviceTexts parts;
    const char* p = text.texts.data();
    const char* const end = p + text.texts.size();
    for (int which = 0; which < ClientStateXml::DEVICE_TEXT_COUNT; ++which) {
        const int kept = serverTextIndex(which);
        if (kept >= 0 && (text.serverTexts & (1u << kept))) {
            // A shared text takes no room in the device's string, so p must not move here.
            parts[which] = server.serverTexts[kept];
            continue;
        }
        // Texts are short: a plain scan costs less than a call.
        const char* zero = p;
        while (zero < end && *zero)
            ++zero;
        parts[which] = std::string_view(p, size_t(zero - p));
        // Steps over the zero, but not past the end, after which any remaining fields come out
        // empty.
        p = zero < end ? zero + 1 : end;
    }
    return parts;
}

// Returns one entry per device in the order of record.devices, so callers can use one index for
// both. The caller must have checked that the record has a connectionEvent. The pointers lead into
// the kept texts and last until the next device or connection event.
std::vector<const ClientRecords::DeviceText*> ClientRecords::deviceTexts(const ConnectionState& record, bool& serverOn,
                                                                         bool& allOn, const ServerTexts** server) const {
    const ConnectionEvent& c = *record.connectionEvent;
    // Taken before the rules are read: a change made while they are read
    // counts after it, and they are read again next time.
    const uint64_t stamp = configChangeCount();
    const wxString serverKey = qualifiedServerName(c);
    const AutoUseRules rules(app, serverKey);
    serverOn = rules.serverOn();
    allOn = rules.allOn();
    ServerTexts& kept = texts[c.connectionId];
    // The server's key is compared besides the stamp, as it forms part of each rule key: under
    // another name the same device has other rules. If either differs, the rules of all listed
    // devices are read again.
    const bool rulesCurrent = kept.rulesServer == serverKey && kept.rulesStamp == stamp;
    kept.rulesServer = serverKey;
    kept.rulesStamp = stamp;
    if (server)
        *server = &kept;
    std::vector<const DeviceText*> list;
    list.reserve(record.devices.size());
    for (const DeviceEvent& d : record.devices) {
        // Entries are added while list already holds pointers to others, so the container must not
        // move its elements.
        auto found = kept.devices.find(d.address);
        if (found == kept.devices.end()) {
            found = kept.devices.emplace(d.address, DeviceText()).first;
            makeDeviceText(found->second, kept, d);
        }
        DeviceText& text = found->second;
        // A device whose texts were just made has rulesRead off and is read even when the others
        // are current.
        if (!text.rulesRead || !rulesCurrent) {
            text.rules = rules.deviceRules(d);
            text.rulesRead = true;
        }
        list.push_back(&text);
    }
    return list;
}

wxString ClientRecords::qualifiedServerName(const ConnectionEvent& connection) const {
    return app.getQualifiedServerName(connection.serverName, connection.serverSerial, connection.interfaceName);
}

// Names are kept beside the devices by address, without checking that such a device is listed. A
// name for an unknown connection is dropped.
void ClientRecords::setComPortName(uint32_t address, uint16_t connectionId, const wxString& name) {
    auto found = records.find(connectionId);
    if (found != records.end())
        found->second->comPortNames[address] = name;
}

void ClientRecords::forgetComPortName(uint32_t address, uint16_t connectionId) {
    auto found = records.find(connectionId);
    if (found != records.end() && found->second)
        found->second->comPortNames.erase(address);
}

ConnectionState* ClientRecords::find(uint16_t connectionId) {
    auto found = records.find(connectionId);
    return found == records.end() ? nullptr : found->second.get();
}

DeviceEvent* ClientRecords::findDevice(uint32_t address, uint16_t connectionId, ConnectionState** connection) {
    ConnectionState* record = find(connectionId);
    if (!record)
        return nullptr;
    DeviceEvent* device = record->findDevice(address);
    // The address alone is not trusted: an entry that carries another connection's id counts as
    // not found.
    if (!device || device->connectionId != connectionId)
        return nullptr;
    // Written only on success, so a caller must test the returned device before it uses the
    // connection.
    if (connection)
        *connection = record;
    return device;
}

bool ClientRecords::findConnectionIdByName(const wxString& hostname, uint16_t& connectionId,
                                           bool* ambiguous) const {
    if (ambiguous)
        *ambiguous = false;
    bool found = false;
    for (const auto& entry : records) {
        const ConnectionEvent* connection = entry.second->connectionEvent.get();
        if (!connection || connection->hostname.CmpNoCase(hostname) != 0)
            continue;
        // On a second match the result is false although connectionId already holds the first, so
        // callers must go by the return value. ambiguous tells this case from an unknown name.
        if (found) {
            // Two servers answer to this name: neither is meant for sure.
            if (ambiguous)
                *ambiguous = true;
            return false;
        }
        connectionId = entry.first;
        found = true;
    }
    return found;
}

// Compares without regard to case, as findConnectionIdByName does. If the two differed, a device
// could be shown with a name that the lookup then refuses as ambiguous. It walks all records, so
// the list asks once per connection and not per device.
bool ClientRecords::hostnameShared(const ConnectionEvent& connection) const {
    if (connection.hostname.empty())
        return false;
    for (const auto& entry : records) {
        const ConnectionEvent* other = entry.second->connectionEvent.get();
        if (other && entry.first != connection.connectionId && other->hostname.CmpNoCase(connection.hostname) == 0)
            return true;
    }
    return false;
}

std::string ClientRecords::deviceListText() const {
    std::string text;
    for (const auto& entry : records) {
        const ConnectionState& record = *entry.second;
        if (!record.connectionEvent)
            continue;
        const ConnectionEvent& c = *record.connectionEvent;
        bool serverOn = false;
        bool allOn = false;
        const ServerTexts* server = nullptr;
        const std::vector<const DeviceText*> devices = deviceTexts(record, serverOn, allOn, &server);
        const bool shared = hostnameShared(c);
        wxString line;
        line << (c.serverName) << " (" << (c.hostname.empty() ? c.host : c.hostname) << ':' << int(c.port) << ") "
             << (serverOn ? "*" : "") << '\n';
        text += ClientStateXml::safeUtf8(line);
        // The device address: "<host name>.<address>", or the connection id
        // times 2^32 plus the address.
        const std::string prefix = deviceAddressPrefix(c, shared);
        // An estimate that spares repeated growth: the kept texts, the prefix and 40 bytes for the
        // fixed parts and the number. A longer line is still right and merely makes the string
        // grow.
        size_t bytes = 0;
        for (const DeviceText* d : devices)
            bytes += d->texts.size() + prefix.size() + 40;
        text.reserve(text.size() + bytes);
        for (size_t i = 0; i < devices.size(); ++i) {
            const ClientStateXml::DeviceTexts parts = textsOf(*devices[i], *server);
            const DeviceEvent& device = record.devices[i];
            const uint32_t address = device.address;
            text += "  ";
            // The star shows that some rule covers the device, whichever it is; a device under the
            // all rule has it even with rules at 0.
            text += (devices[i]->rules || serverOn || allOn) ? '*' : ' ';
            text += "--> ";
            if (!record.comPortNames.empty()) {
                auto name = record.comPortNames.find(address);
                if (name != record.comPortNames.end()) {
                    text += '(';
                    text += ClientStateXml::safeUtf8(name->second);
                    text += ") ";
                }
            }
            // The nickname takes the product's place when there is one. Both are views of escaped
            // text.
            const std::string_view name =
                parts[ClientStateXml::NICKNAME].empty() ? parts[ClientStateXml::PRODUCT] : parts[ClientStateXml::NICKNAME];
            // Kept as the document shows it: entities only where the name
            // holds one of the five characters.
            if (name.find('&') == std::string_view::npos)
                text += name;
            else
                text += ClientStateXml::unescapedAttribute(name);
            text += " (";
            if (!prefix.empty()) {
                text += prefix;
                // With host name "lab" and address 17 this gives "lab.17"; without a prefix the
                // number holds the connection id as well.
                appendDecimal(text, address);
            } else {
                appendDecimal(text, ((unsigned long long)c.connectionId << 32) | address);
            }
            text += ") ";
            if (!device.clientId.empty())
                text += inUseText(device);
            text += '\n';
        }
    }
    return text;
}

wxString ClientRecords::deviceInfoText(uint32_t address, uint16_t connectionId) const {
    auto found = records.find(connectionId);
    if (found == records.end() || !found->second->connectionEvent)
        return wxString();
    // Looked up in the record directly, where ClientRecords::findDevice would need a non-const
    // object. An unknown address gives an empty text, just as an unknown connection does.
    const DeviceEvent* device = found->second->findDevice(address);
    if (!device)
        return wxString();
    const DeviceEvent& d = *device;
    wxString text;
    const ConnectionEvent& connection = *found->second->connectionEvent;
    text << "ADDRESS: " << deviceAddressText(connection, address, hostnameShared(connection)) << "\n";
    text << "VENDOR: " << d.vendor << "\n";
    // Four digits, filled with zeros: 26 prints as 0x001a.
    text << wxString::Format("VENDOR ID: 0x%04x\n", unsigned(d.idVendor));
    text << "PRODUCT: " << d.product << "\n";
    text << wxString::Format("PRODUCT ID: 0x%04x\n", unsigned(d.idProduct));
    if (!d.deviceSerial.empty())
        text << "SERIAL: " << d.deviceSerial << "\n";
    if (!d.nickname.empty())
        text << "NICKNAME: " << d.nickname << "\n";
    // The same order of cases as in inUseText, so both outputs agree on who uses a device; only
    // this one adds the client's host name.
    text << "IN USE BY: ";
    if (d.clientId.empty())
        text << "NO ONE\n";
    else if (d.connectionUUID == d.boundConnectionUUID)
        text << "YOU\n";
    else if (d.hideClientInfo)
        text << "SOMEONE\n";
    else {
        text << d.clientId << " AT " << boundClientAddressText(d);
        if (!d.boundClientHostname.empty())
            text << " (" << d.boundClientHostname << ")";
        text << "\n";
    }
    return ClientStateXml::safeText(text);
}

wxString ClientRecords::serverInfoText(const wxString& serverName) const {
    for (const auto& entry : records) {
        const ConnectionEvent* connection = entry.second->connectionEvent.get();
        // The name must match exactly, case included, and the first connection that has it is the
        // one described.
        if (!connection || connection->serverName != serverName)
            continue;
        const ConnectionEvent& c = *connection;
        wxString text;
        text << "NAME: " << c.serverName << "\n";
        text << wxString::Format("VERSION: %d.%d.%d\n", int(c.serverMajor), int(c.serverMinor),
                                 int(c.serverRevision));
        // State 3 prints as "Logged in", and so does any other value besides 1 and 4.
        const char* state = c.state == 1 ? "Connected" : c.state == 4 ? "Connecting" : "Logged in";
        text << "STATE: " << state << (c.error ? " (error)" : "") << "\n";
        text << "ADDRESS: " << c.host;
        if (c.secure)
            text << " (" << app.getSslPeerInfoString(c.connectionId) << ")";
        text << " (" << app.getConnectionIpAsString(c.connectionId) << ")\n";
        text << wxString::Format("PORT: %d\n", int(c.port));
        text << "CONNECTED FOR: ";
        // A time of 0 means not connected yet: the duration stays blank, and the serial number
        // below is left out on the same condition.
        if (c.connectedTime != 0)
            text << wxString::Format("%lld sec", localSeconds() - (long long)c.connectedTime);
        text << "\n";
        text << wxString::Format("CONNECTION ID: %u\n", unsigned(c.connectionId));
        text << "INTERFACE: " << c.interfaceName << "\n";
        text << "SERIAL NUMBER: " << (c.connectedTime != 0 ? c.serverSerial : wxString()) << "\n";
        return ClientStateXml::safeText(text);
    }
    return wxString();
}

// Works in two passes. The first collects each server's connection element and device texts and
// adds up their sizes; the second writes into a buffer reserved once from that sum.
std::string ClientRecords::clientStateXml() const {
    // Printed as the XML library prints the document ("state" holding a
    // "server" per connection, which holds its "connection" and "device"
    // elements), four blanks of indentation per level and no declaration.
    struct Server {
        std::string connection;
        const ConnectionState* record;
        std::vector<const DeviceText*> devices;
        const ServerTexts* texts;
        bool serverOn;
        bool allOn;
    };
    std::vector<Server> servers;
    size_t bytes = 0;
    for (const auto& entry : records) {
        const ConnectionState& record = *entry.second;
        if (!record.connectionEvent)
            continue;
        const ConnectionEvent& c = *record.connectionEvent;
        Server server{std::string(), &record, {}, nullptr, false, false};
        ClientStateXml::appendConnectionXml(server.connection, c);
        // Added to the element that appendConnectionXml leaves open; the second pass closes it
        // with "/>".
        ClientStateXml::appendAttribute(server.connection, "ip",
                                        ClientStateXml::safeUtf8(app.getConnectionIpAsString(c.connectionId)));
        // Each Server keeps pointers into the kept texts while further calls add entries for other
        // connections, so those must stay where they are. Nothing may change the records or texts
        // until the document is written.
        server.devices = deviceTexts(record, server.serverOn, server.allOn, &server.texts);
        bytes += server.connection.size() + 64;
        // A device element is about 560 bytes besides its texts.
        size_t shared = 0;
        for (const std::string& text : server.texts->serverTexts)
            shared += text.size();
        // The shared texts are counted for each device, because the document repeats them in every
        // element although they are stored once.
        for (const DeviceText* d : server.devices)
            bytes += d->texts.size() + shared + 600;
        servers.push_back(std::move(server));
    }
    // An empty element is written in its short form and ends without the indentation lines.
    if (servers.empty())
        return "<state/>\n";

    std::string out;
    out.reserve(bytes + 32);
    // Must come after the reserve, which fixes the buffer, and before the first write, which would
    // fault its pages in.
    adviseHugePages(out);
    out += "<state>";
    for (const Server& server : servers) {
        out += "\n    <server>\n        ";
        out += server.connection;
        out += "/>";
        const ConnectionState& record = *server.record;
        for (size_t i = 0; i < server.devices.size(); ++i) {
            const DeviceText& d = *server.devices[i];
            out += "\n        ";
            const ClientStateXml::DeviceTexts texts = textsOf(d, *server.texts);
            size_t room = ClientStateXml::DEVICE_XML_BYTES_BESIDES_TEXTS;
            for (std::string_view text : texts)
                room += text.size();
            const size_t at = out.size();
            // Only needed when the estimate was too low, for instance through long serial-port
            // names. Doubling keeps the number of copies small for many devices.
            if (out.capacity() - at < room)
                out.reserve(std::max(out.capacity() * 2, at + room));
            // The writer works on raw memory, so the string is first made as long as the element
            // could get and then cut to where the writing ended. At 1000 with room for 700, an
            // element of 650 bytes leaves a size of 1650. The constant must therefore be no less
            // than the bytes written besides the texts, or the writer would run past the end.
            out.resize(at + room);
            char* const begin = &out[at];
            out.resize(at + size_t(ClientStateXml::writeDeviceXml(begin, record.devices[i], texts) - begin));
            // writeDeviceXml leaves its element open, so this attribute and autoUse can follow;
            // "/>" after them closes it.
            if (!record.comPortNames.empty()) {
                auto name = record.comPortNames.find(record.devices[i].address);
                if (name != record.comPortNames.end())
                    ClientStateXml::appendAttribute(out, "comPortName", ClientStateXml::safeUtf8(name->second));
            }
            // The first rule that is on names the kind of auto-use.
            const char* autoUse = server.allOn                            ? "all"
                                  : server.serverOn                       ? "server"
                                  : d.rules & AutoUseRules::DEVICE_PORT   ? "devicePort"
                                  : d.rules & AutoUseRules::DEVICE        ? "device"
                                  : d.rules & AutoUseRules::PORT          ? "port"
                                                                          : "not-set";
            // Only one kind is named even when several rules are on: with the wide rules off,
            // rules at 6, DEVICE and PORT, print "device".
            out += " autoUse=\"";
            out += autoUse;
            out += "\"/>";
        }
        out += "\n    </server>";
    }
    out += "\n</state>\n";
    return out;
}
