// The client core's connection-state records and what is built from them:
// the LIST, DEVICE INFO and SERVER INFO texts and the client-state document
// of the local text API.
#include "core/LocalApplication.h"

#include "core/ClientStateXml.h"
#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/AppEventId.h"
#include "foundation/ConfigKey.h"

#include <wx/app.h>

#include <tinyxml2.h>

#include <algorithm>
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
        return wxString::Format("%s.%u", wxString::FromUTF8(name.data(), name.size()), address);
    }
    const unsigned long long number = ((unsigned long long)connection.connectionId << 32) | address;
    return wxString::Format("%llu", number);
}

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

void LocalApplication::bindStateEvents() {
    wxAppConsole* app = owner ? owner : wxAppConsole::GetInstance();
    if (!app || stateEventsBound)
        return;
    app->Bind(wxEVT_THREAD, &LocalApplication::handleConnectionState, this, APP_EVENT_CONNECTION_STATE);
    app->Bind(wxEVT_THREAD, &LocalApplication::handleDeviceState, this, APP_EVENT_DEVICE_STATE);
    app->Bind(wxEVT_THREAD, &LocalApplication::handleDeviceComPortName, this, APP_EVENT_DEVICE_COM_PORT_NAME);
    stateEventsBound = true;
}

void LocalApplication::unbindStateEvents() {
    wxAppConsole* app = owner ? owner : wxAppConsole::GetInstance();
    if (!app || !stateEventsBound)
        return;
    app->Unbind(wxEVT_THREAD, &LocalApplication::handleConnectionState, this, APP_EVENT_CONNECTION_STATE);
    app->Unbind(wxEVT_THREAD, &LocalApplication::handleDeviceState, this, APP_EVENT_DEVICE_STATE);
    app->Unbind(wxEVT_THREAD, &LocalApplication::handleDeviceComPortName, this, APP_EVENT_DEVICE_COM_PORT_NAME);
    stateEventsBound = false;
}

void LocalApplication::handleConnectionState(wxThreadEvent& event) {
    event.Skip();
    applyConnectionState(event.GetPayload<ConnectionEvent>());
}

void LocalApplication::applyConnectionState(const ConnectionEvent& connection) {
    wxMutexLocker lock(stateMutex);
    const auto previous = connections.find(connection.connectionId);
    const int32_t was = previous != connections.end() && previous->second->connectionEvent
                            ? previous->second->connectionEvent->state
                            : 0;
    // Connected or connecting (also the initial -2): keep the snapshot.
    if (connection.state & 5) {
        std::unique_ptr<ConnectionState>& record = connections[connection.connectionId];
        if (!record)
            record = std::make_unique<ConnectionState>();
        record->connectionEvent = std::make_unique<ConnectionEvent>(connection);
        if (connection.state == 3 && was != 3)
            wxLogInfo("%s", wxString::Format("Connected to server %s at %s:%d (connection %u)", connection.serverName,
                                             connection.host, int(connection.port),
                                             unsigned(connection.connectionId)));
        return;
    }
    if (was > 0 && (was & 1))
        wxLogInfo("%s", wxString::Format("Disconnected from server %s at %s:%d (connection %u)",
                                         connection.serverName, connection.host, int(connection.port),
                                         unsigned(connection.connectionId)));
    // The connection is gone: its record and its pending entries go too.
    connections.erase(connection.connectionId);
    const uint16_t id = connection.connectionId;
    auto sameConnection = [id](const auto& entry) { return entry.connectionId == id; };
    deferredUses.erase(std::remove_if(deferredUses.begin(), deferredUses.end(), sameConnection), deferredUses.end());
    kickedDevices.erase(std::remove_if(kickedDevices.begin(), kickedDevices.end(), sameConnection),
                        kickedDevices.end());
    pendingPasswords.erase(std::remove_if(pendingPasswords.begin(), pendingPasswords.end(), sameConnection),
                           pendingPasswords.end());
}

void LocalApplication::handleDeviceState(wxThreadEvent& event) {
    event.Skip();
    const DeviceEvent device = event.GetPayload<DeviceEvent>();
    applyDeviceState(device);
    applyAutoUseRules(device);
}

void LocalApplication::applyDeviceState(const DeviceEvent& device) {
    wxMutexLocker lock(stateMutex);
    auto found = connections.find(device.connectionId);
    if (found == connections.end())
        return;
    ConnectionState& record = *found->second;
    auto listed = std::find_if(record.devices.begin(), record.devices.end(), [&device](const DeviceEvent& d) {
        return d.address == device.address && d.connectionId == device.connectionId;
    });
    // A use of this client's that begins or ends.
    auto usedByUs = [](const DeviceEvent& d) { return (d.state & 2) && d.connectionUUID == d.boundConnectionUUID; };
    const bool wasUsed = listed != record.devices.end() && usedByUs(*listed);
    const bool isUsed = device.state != 0 && usedByUs(device);
    if (wasUsed != isUsed && record.connectionEvent) {
        const DeviceEvent& named = isUsed ? device : *listed;
        wxLogInfo("%s", wxString::Format("Device '%s' (%s) on server %s %s", named.product,
                                         deviceAddressText(*record.connectionEvent, device.address,
                                                           hostnameSharedLocked(*record.connectionEvent)),
                                         record.connectionEvent->serverName,
                                         isUsed ? "is in use by this client" : "released"));
    }
    if (device.state == 0) {
        // Gone: the device and its serial-port name.
        if (listed != record.devices.end()) {
            record.devices.erase(listed);
            record.comPortNames.erase(device.address);
        }
        return;
    }
    if (listed != record.devices.end())
        *listed = device;
    else
        record.devices.push_back(device);
}

void LocalApplication::handleDeviceComPortName(wxThreadEvent& event) {
    event.Skip();
    const AddressConnIdStringPayload name = event.GetPayload<AddressConnIdStringPayload>();
    wxMutexLocker lock(stateMutex);
    auto found = connections.find(name.connectionId);
    if (found != connections.end())
        found->second->comPortNames[name.address] = name.string;
}

wxString LocalApplication::getQualifiedServerName(const wxString& serverName, const wxString& serverSerial,
                                                  const wxString& interfaceName) {
    wxString name = qualifyByName ? serverName : serverSerial;
    if (qualifyByInterface && !interfaceName.empty())
        name << "|" << interfaceName;
    return name;
}

bool LocalApplication::findConnectionIdByName(const wxString& hostname, uint16_t& connectionId, bool* ambiguous) {
    if (ambiguous)
        *ambiguous = false;
    wxMutexLocker lock(stateMutex);
    bool found = false;
    for (const auto& entry : connections) {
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

bool LocalApplication::hostnameSharedLocked(const ConnectionEvent& connection) const {
    if (connection.hostname.empty())
        return false;
    for (const auto& entry : connections) {
        const ConnectionEvent* other = entry.second->connectionEvent.get();
        if (other && entry.first != connection.connectionId && other->hostname.CmpNoCase(connection.hostname) == 0)
            return true;
    }
    return false;
}

wxString LocalApplication::getDeviceListText() {
    wxString text;
    wxMutexLocker lock(stateMutex);
    for (const auto& entry : connections) {
        const ConnectionState& record = *entry.second;
        if (!record.connectionEvent)
            continue;
        const ConnectionEvent& c = *record.connectionEvent;
        const wxString server = getQualifiedServerName(c.serverName, c.serverSerial, c.interfaceName);
        const bool serverRule = configGetString(ConfigKey::autoShareServer(server), wxString()) == "1";
        text << wxString::Format("%s (%s:%d) %s\n", c.serverName, c.hostname.empty() ? c.host : c.hostname, c.port,
                                 serverRule ? "*" : "");
        for (const DeviceEvent& d : record.devices) {
            const wxString keys[] = {
                ConfigKey::autoShareDevicePort(server, d.idProduct, d.idVendor, d.address),
                ConfigKey::autoShareDevice(server, d.idProduct, d.idVendor),
                ConfigKey::autoSharePort(server, d.address),
                ConfigKey::autoShareServer(server),
                ConfigKey::autoShareAll(),
            };
            bool rule = false;
            for (const wxString& key : keys)
                rule = rule || configGetString(key, wxString()) == "1";
            wxString inUse;
            if (!d.clientId.empty()) {
                if (d.connectionUUID == d.boundConnectionUUID)
                    inUse = "(In-use by you)";
                else if (d.hideClientInfo)
                    inUse = "(In-use by someone)";
                else
                    inUse << "(In-use by:" << d.clientId << " at " << boundClientAddressText(d) << ")";
            }
            wxString port;
            auto name = record.comPortNames.find(d.address);
            if (name != record.comPortNames.end())
                port << "(" << name->second << ") ";
            text << wxString::Format("  %s--> %s%s (%s) %s\n", rule ? "*" : " ", port,
                                     d.nickname.empty() ? d.product : d.nickname,
                                     deviceAddressText(c, d.address, hostnameSharedLocked(c)),
                                     inUse);
        }
    }
    return ClientStateXml::safeText(text);
}

wxString LocalApplication::getDeviceInfoText(uint32_t address, uint16_t connectionId) {
    wxMutexLocker lock(stateMutex);
    auto found = connections.find(connectionId);
    if (found == connections.end() || !found->second->connectionEvent)
        return wxString();
    const DeviceEvent* device = found->second->findDevice(address);
    if (!device)
        return wxString();
    const DeviceEvent& d = *device;
    wxString text;
    const ConnectionEvent& connection = *found->second->connectionEvent;
    text << "ADDRESS: " << deviceAddressText(connection, address, hostnameSharedLocked(connection)) << "\n";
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

wxString LocalApplication::getServerInfoText(const wxString& serverName) {
    wxMutexLocker lock(stateMutex);
    for (const auto& entry : connections) {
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
            text << " (" << getSslPeerInfoString(c.connectionId) << ")";
        text << " (" << getConnectionIpAsString(c.connectionId) << ")\n";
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

wxString LocalApplication::getClientStateXml() {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    tinyxml2::XMLElement* state = document.NewElement("state");
    document.InsertEndChild(state);
    {
        wxMutexLocker lock(stateMutex);
        for (const auto& entry : connections) {
            const ConnectionState& record = *entry.second;
            if (!record.connectionEvent)
                continue;
            const ConnectionEvent& c = *record.connectionEvent;
            tinyxml2::XMLElement* server = document.NewElement("server");
            state->InsertEndChild(server);
            tinyxml2::XMLElement* connection = ClientStateXml::writeConnectionXml(c, document);
            connection->SetAttribute(
                "ip", ClientStateXml::safeText(getConnectionIpAsString(c.connectionId)).utf8_str().data());
            server->InsertEndChild(connection);

            const wxString qualified = getQualifiedServerName(c.serverName, c.serverSerial, c.interfaceName);
            for (const DeviceEvent& d : record.devices) {
                tinyxml2::XMLElement* device = ClientStateXml::writeDeviceXml(d, document);
                auto name = record.comPortNames.find(d.address);
                if (name != record.comPortNames.end())
                    device->SetAttribute("comPortName", ClientStateXml::safeText(name->second).utf8_str().data());
                // The first rule that is on names the kind of auto-use.
                const std::pair<wxString, const char*> rules[] = {
                    {ConfigKey::autoShareAll(), "all"},
                    {ConfigKey::autoShareServer(qualified), "server"},
                    {ConfigKey::autoShareDevicePort(qualified, d.idProduct, d.idVendor, d.address), "devicePort"},
                    {ConfigKey::autoShareDevice(qualified, d.idProduct, d.idVendor), "device"},
                    {ConfigKey::autoSharePort(qualified, d.address), "port"},
                };
                const char* autoUse = "not-set";
                for (const auto& rule : rules) {
                    if (configGetString(rule.first, wxString()) == "1") {
                        autoUse = rule.second;
                        break;
                    }
                }
                device->SetAttribute("autoUse", autoUse);
                server->InsertEndChild(device);
            }
        }
    }
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return wxString::FromUTF8(printer.CStr());
}
