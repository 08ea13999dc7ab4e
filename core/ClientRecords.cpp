#include "core/ClientRecords.h"

#include "core/ClientStateXml.h"
#include "foundation/Application.h"
#include "foundation/ConfigKey.h"

#include <wx/log.h>

#include <tinyxml2.h>

#include <algorithm>
#include <array>
#include <string>
#include <ctime>

#include <arpa/inet.h>

namespace {

// The clock of the connections' connected time: seconds since 1970 in
// local time.
long long localSeconds() {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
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
        if (name.size() > 255)
            name.resize(255);
        wxString text = wxString::FromUTF8(name.data(), name.size());
        text += '.';
        text += std::to_string(address);
        return text;
    }
    const unsigned long long number = ((unsigned long long)connection.connectionId << 32) | address;
    return wxString::FromAscii(std::to_string(number).c_str());
}

// The auto-use rules of one server's devices, read while one text or
// document is built: the rules of the server and of all devices are read
// once, those of one device (its port, its kind, the two together) by keys
// built from the server's part without formatting.
class AutoUseRules {
public:
    AutoUseRules(Application& app, const wxString& qualifiedServer)
        : app(app), serverKey(ConfigKey::autoShareServer(qualifiedServer)), all(isOn(ConfigKey::autoShareAll())),
          server(isOn(serverKey)) {}

    bool allOn() const { return all; }
    bool serverOn() const { return server; }
    bool devicePortOn(const DeviceEvent& d) const {
        return isOn(key({d.idProduct, d.idVendor, d.address}, 3));
    }
    bool deviceOn(const DeviceEvent& d) const { return isOn(key({d.idProduct, d.idVendor, 0}, 2)); }
    bool portOn(const DeviceEvent& d) const { return isOn(key({d.address, 0, 0}, 1)); }

private:
    bool isOn(const wxString& key) const { return app.configGetString(key, wxString()) == "1"; }
    // The server's key with ".<number>" for each of the first count numbers.
    wxString key(std::array<uint32_t, 3> numbers, size_t count) const {
        wxString text = serverKey;
        for (size_t i = 0; i < count; ++i) {
            text += '.';
            text += std::to_string(numbers[i]);
        }
        return text;
    }

    Application& app;
    const wxString serverKey;
    const bool all;
    const bool server;
};

// The address of the client that uses the device: IPv4 when it has one.
wxString boundClientAddressText(const DeviceEvent& device) {
    char text[INET6_ADDRSTRLEN] = {};
    const bool hasV4 = std::any_of(device.boundConnectionIp.begin(), device.boundConnectionIp.end(),
                                   [](uint8_t b) { return b != 0; });
    if (hasV4)
        inet_ntop(AF_INET, device.boundConnectionIp.data(), text, sizeof text);
    else
        inet_ntop(AF_INET6, device.boundConnectionIp6.data(), text, sizeof text);
    return wxString::FromAscii(text);
}

} // namespace

ClientRecords::ClientRecords(Application& app) : app(app) {}

bool ClientRecords::applyConnectionState(const ConnectionEvent& connection) {
    const auto previous = records.find(connection.connectionId);
    const int32_t was = previous != records.end() && previous->second->connectionEvent
                            ? previous->second->connectionEvent->state
                            : 0;
    // Connected or connecting (also the initial -2): keep the snapshot.
    if (connection.state & 5) {
        std::unique_ptr<ConnectionState>& record = records[connection.connectionId];
        if (!record)
            record = std::make_unique<ConnectionState>();
        record->connectionEvent = std::make_unique<ConnectionEvent>(connection);
        if (connection.state == 3 && was != 3)
            wxLogInfo("%s", wxString::Format("Connected to server %s at %s:%d (connection %u)", connection.serverName,
                                             connection.host, int(connection.port),
                                             unsigned(connection.connectionId)));
        return false;
    }
    if (was > 0 && (was & 1))
        wxLogInfo("%s", wxString::Format("Disconnected from server %s at %s:%d (connection %u)",
                                         connection.serverName, connection.host, int(connection.port),
                                         unsigned(connection.connectionId)));
    // The connection is gone: its record goes too.
    records.erase(connection.connectionId);
    return true;
}

void ClientRecords::applyDeviceState(const DeviceEvent& device) {
    auto found = records.find(device.connectionId);
    if (found == records.end())
        return;
    ConnectionState& record = *found->second;
    const DeviceEvent* listed = record.findDevice(device.address);
    // A use of this client's that begins or ends.
    auto usedByUs = [](const DeviceEvent& d) { return (d.state & DeviceEvent::IN_USE) && d.connectionUUID == d.boundConnectionUUID; };
    const bool wasUsed = listed && usedByUs(*listed);
    const bool isUsed = device.state != 0 && usedByUs(device);
    if (wasUsed != isUsed && record.connectionEvent) {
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
        return;
    }
    record.putDevice(device);
}

wxString ClientRecords::qualifiedServerName(const ConnectionEvent& connection) const {
    return app.getQualifiedServerName(connection.serverName, connection.serverSerial, connection.interfaceName);
}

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
    if (!device || device->connectionId != connectionId)
        return nullptr;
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

wxString ClientRecords::deviceListText() const {
    wxString text;
    for (const auto& entry : records) {
        const ConnectionState& record = *entry.second;
        if (!record.connectionEvent)
            continue;
        const ConnectionEvent& c = *record.connectionEvent;
        const AutoUseRules rules(app, qualifiedServerName(c));
        const bool shared = hostnameShared(c);
        text << (c.serverName) << " (" << (c.hostname.empty() ? c.host : c.hostname) << ':' << int(c.port) << ") "
             << (rules.serverOn() ? "*" : "") << '\n';
        for (const DeviceEvent& d : record.devices) {
            const bool rule = rules.devicePortOn(d) || rules.deviceOn(d) || rules.portOn(d) || rules.serverOn() ||
                              rules.allOn();
            text << "  " << (rule ? "*" : " ") << "--> ";
            auto name = record.comPortNames.find(d.address);
            if (name != record.comPortNames.end())
                text << "(" << name->second << ") ";
            text << (d.nickname.empty() ? d.product : d.nickname) << " (" << deviceAddressText(c, d.address, shared)
                 << ") ";
            if (!d.clientId.empty()) {
                if (d.connectionUUID == d.boundConnectionUUID)
                    text << "(In-use by you)";
                else if (d.hideClientInfo)
                    text << "(In-use by someone)";
                else
                    text << "(In-use by:" << d.clientId << " at " << boundClientAddressText(d) << ")";
            }
            text << '\n';
        }
    }
    return ClientStateXml::safeText(text);
}

wxString ClientRecords::deviceInfoText(uint32_t address, uint16_t connectionId) const {
    auto found = records.find(connectionId);
    if (found == records.end() || !found->second->connectionEvent)
        return wxString();
    const DeviceEvent* device = found->second->findDevice(address);
    if (!device)
        return wxString();
    const DeviceEvent& d = *device;
    wxString text;
    const ConnectionEvent& connection = *found->second->connectionEvent;
    text << "ADDRESS: " << deviceAddressText(connection, address, hostnameShared(connection)) << "\n";
    text << "VENDOR: " << d.vendor << "\n";
    text << wxString::Format("VENDOR ID: 0x%04x\n", unsigned(d.idVendor));
    text << "PRODUCT: " << d.product << "\n";
    text << wxString::Format("PRODUCT ID: 0x%04x\n", unsigned(d.idProduct));
    if (!d.deviceSerial.empty())
        text << "SERIAL: " << d.deviceSerial << "\n";
    if (!d.nickname.empty())
        text << "NICKNAME: " << d.nickname << "\n";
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
        if (!connection || connection->serverName != serverName)
            continue;
        const ConnectionEvent& c = *connection;
        wxString text;
        text << "NAME: " << c.serverName << "\n";
        text << wxString::Format("VERSION: %d.%d.%d\n", int(c.serverMajor), int(c.serverMinor),
                                 int(c.serverRevision));
        const char* state = c.state == 1 ? "Connected" : c.state == 4 ? "Connecting" : "Logged in";
        text << "STATE: " << state << (c.error ? " (error)" : "") << "\n";
        text << "ADDRESS: " << c.host;
        if (c.secure)
            text << " (" << app.getSslPeerInfoString(c.connectionId) << ")";
        text << " (" << app.getConnectionIpAsString(c.connectionId) << ")\n";
        text << wxString::Format("PORT: %d\n", int(c.port));
        text << "CONNECTED FOR: ";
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

wxString ClientRecords::clientStateXml() const {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    tinyxml2::XMLElement* state = document.NewElement("state");
    document.InsertEndChild(state);
    {
            for (const auto& entry : records) {
            const ConnectionState& record = *entry.second;
            if (!record.connectionEvent)
                continue;
            const ConnectionEvent& c = *record.connectionEvent;
            tinyxml2::XMLElement* server = document.NewElement("server");
            state->InsertEndChild(server);
            tinyxml2::XMLElement* connection = ClientStateXml::writeConnectionXml(c, document);
            connection->SetAttribute(
                "ip", ClientStateXml::safeText(app.getConnectionIpAsString(c.connectionId)).utf8_str().data());
            server->InsertEndChild(connection);

            const AutoUseRules rules(app, qualifiedServerName(c));
            for (const DeviceEvent& d : record.devices) {
                tinyxml2::XMLElement* device = ClientStateXml::writeDeviceXml(d, document);
                auto name = record.comPortNames.find(d.address);
                if (name != record.comPortNames.end())
                    device->SetAttribute("comPortName", ClientStateXml::safeText(name->second).utf8_str().data());
                // The first rule that is on names the kind of auto-use.
                const char* autoUse = rules.allOn()             ? "all"
                                      : rules.serverOn()        ? "server"
                                      : rules.devicePortOn(d)   ? "devicePort"
                                      : rules.deviceOn(d)       ? "device"
                                      : rules.portOn(d)         ? "port"
                                                                : "not-set";
                device->SetAttribute("autoUse", autoUse);
                server->InsertEndChild(device);
            }
        }
    }
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return wxString::FromUTF8(printer.CStr());
}
