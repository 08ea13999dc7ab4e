// The client core's part of the connection-state records: the three events
// that change them, and what goes with a connection that ends.
#include "core/LocalApplication.h"

#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/AppEventId.h"

#include <wx/app.h>


// Feeds connection, device and port name events into records and answers queries from there. The
// handlers skip their event, unpack the payload and update records first; autoUse and passwords
// are told afterwards, where a change concerns them. The query methods only forward to records, so
// they reflect the events applied so far. Once bound, bindStateEvents does nothing more until
// unbindStateEvents has emptied stateEvents.
void LocalApplication::bindStateEvents() {
    wxEvtHandler* source = eventSource();
    if (!source || !stateEvents.empty())
        return;
    stateEvents.bind(source, wxEVT_THREAD, &LocalApplication::handleConnectionState, this, APP_EVENT_CONNECTION_STATE);
    stateEvents.bind(source, wxEVT_THREAD, &LocalApplication::handleDeviceState, this, APP_EVENT_DEVICE_STATE);
    stateEvents.bind(source, wxEVT_THREAD, &LocalApplication::handleDeviceComPortName, this, APP_EVENT_DEVICE_COM_PORT_NAME);
}

void LocalApplication::unbindStateEvents() {
    stateEvents.clear();
}

void LocalApplication::handleConnectionState(wxThreadEvent& event) {
    event.Skip();
    applyConnectionState(event.GetPayload<ConnectionEvent>());
}

void LocalApplication::applyConnectionState(const ConnectionEvent& connection) {
    // A true result means that this event ended the connection. On any other change the pending
    // entries must stay, hence the early return.
    if (!records.applyConnectionState(connection))
        return;
    // The connection is gone: its pending entries go too.
    autoUse.connectionEnded(connection.connectionId);
    passwords.forgetConnection(connection.connectionId);
}

void LocalApplication::handleDeviceState(wxThreadEvent& event) {
    event.Skip();
    const DeviceEvent device = event.GetPayload<DeviceEvent>();
    applyDeviceState(device);
    // Told last, so records already hold the new device state when autoUse reacts to it.
    autoUse.deviceStateChanged(device);
}

void LocalApplication::applyDeviceState(const DeviceEvent& device) {
    records.applyDeviceState(device);
}

void LocalApplication::handleDeviceComPortName(wxThreadEvent& event) {
    event.Skip();
    const AddressConnIdStringPayload name = event.GetPayload<AddressConnIdStringPayload>();
    records.setComPortName(name.address, name.connectionId, name.string);
}

bool LocalApplication::findConnectionIdByName(const wxString& hostname, uint16_t& connectionId, bool* ambiguous) {
    return records.findConnectionIdByName(hostname, connectionId, ambiguous);
}

wxString LocalApplication::getDeviceListText() {
    // The list is built as UTF-8, and FromUTF8 yields an empty string if the bytes are not valid
    // UTF-8. getDeviceListUtf8 hands on the same bytes without this conversion.
    return wxString::FromUTF8(records.deviceListText());
}

std::string LocalApplication::getDeviceListUtf8() {
    return records.deviceListText();
}

wxString LocalApplication::getDeviceInfoText(uint32_t address, uint16_t connectionId) {
    return records.deviceInfoText(address, connectionId);
}

wxString LocalApplication::getServerInfoText(const wxString& serverName) {
    return records.serverInfoText(serverName);
}

wxString LocalApplication::getClientStateXml() {
    return wxString::FromUTF8(records.clientStateXml());
}

std::string LocalApplication::getClientStateUtf8() {
    return records.clientStateXml();
}
