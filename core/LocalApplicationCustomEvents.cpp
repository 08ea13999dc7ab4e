// The client core's custom device events (port words, stored hook commands,
// texts for the server), the port power cycle and device renames.
#include "core/LocalApplication.h"

#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/DelayedPosts.h"
#include "foundation/PortPowerControlPayload.h"
#include "foundation/SetDeviceNicknamePayload.h"

#include <wx/app.h>


namespace {

// The server serial may go into a hook key only when it cannot change the
// key's structure or the command around it.
bool isPlainSerial(const wxString& serial) {
    // Compares code points with ASCII ranges, so "AB-12.3" passes while "a=b", "a b" and accented
    // letters fail.
    for (wxUniChar c : serial) {
        const auto v = c.GetValue();
        const bool ok = (v >= 'a' && v <= 'z') || (v >= 'A' && v <= 'Z') || (v >= '0' && v <= '9') || v == '-' ||
                        v == '_' || v == '.';
        if (!ok)
            return false;
    }
    // An empty serial also ends here, as there is no character to reject.
    return true;
}

} // namespace

// Sorts one text into three routes: fixed port words become their own events, texts starting with
// "onClient" become stored hooks, and the rest goes to the server. The words are compared whole
// and without regard to case.
void LocalApplication::handleCustomDeviceEvent(wxThreadEvent& event) {
    event.Skip();
    const AddressConnIdStringPayload request = event.GetPayload<AddressConnIdStringPayload>();
    // The lookup comes first, so even the port words have no effect for a device that is not in
    // the records.
    const DeviceEvent* device = records.findDevice(request.address, request.connectionId);
    if (!device)
        return;
    const wxString& text = request.string;
    const QualifiedAddressPayload where(request.address, request.connectionId);
    if (text.CmpNoCase("power_cycle_port") == 0) {
        AppEventBus::post(APP_EVENT_POWER_CYCLE_PORT, where);
        return;
    }
    if (text.CmpNoCase("claim_port") == 0) {
        AppEventBus::post(APP_EVENT_CLAIM_PORT, where);
        return;
    }
    if (text.CmpNoCase("release_port") == 0) {
        AppEventBus::post(APP_EVENT_RELEASE_PORT, where);
        return;
    }
    if (text.CmpNoCase("port=on") == 0 || text.CmpNoCase("port=off") == 0) {
        AppEventBus::post(APP_EVENT_SET_PORT_POWER, PortPowerControlPayload(request.address, request.connectionId,
                                                                            text.CmpNoCase("port=on") == 0));
        return;
    }
    wxString replaced = text;
    // The ids go in as four lower-case hex digits with leading zeros: 0x5ac becomes "05ac".
    replaced.Replace("$VENDOR_ID$", wxString::Format("%04x", device->idVendor));
    replaced.Replace("$PRODUCT_ID$", wxString::Format("%04x", device->idProduct));
    if (text.Upper().StartsWith("ONCLIENT")) {
        // Checked before the serial is inserted, and just when the text asks for it.
        // handleSetClientDeviceEvent splits at the first "=", so a serial holding one would move
        // the border between key and command. A refused text is dropped whole and stores nothing.
        if (replaced.Find("$SERVER_SERIAL$") != wxNOT_FOUND && !isPlainSerial(device->serverSerial))
            return;
        // The address goes in as a decimal number, unlike the hex ids above.
        replaced.Replace("$ADDRESS$", wxString::Format("%u", device->address));
        replaced.Replace("$SERVER_SERIAL$", device->serverSerial);
        AppEventBus::post(APP_EVENT_SET_CLIENT_DEVICE_EVENT,
                          AddressConnIdStringPayload(request.address, request.connectionId, replaced));
        return;
    }
    // Texts for the server have just the two ids filled in; $ADDRESS$ and $SERVER_SERIAL$ go out
    // as they stand.
    AppEventBus::post(APP_EVENT_SEND_CUSTOM_DEVICE_EVENT,
                      AddressConnIdStringPayload(request.address, request.connectionId, replaced));
}

// Both halves use the event that "port=on" and "port=off" use. The power-on is queued right away
// with a delay of one second and does not wait for an answer to the power-off.
void LocalApplication::handlePowerCyclePort(wxThreadEvent& event) {
    event.Skip();
    const QualifiedAddressPayload where = event.GetPayload<QualifiedAddressPayload>();
    AppEventBus::post(APP_EVENT_SET_PORT_POWER, PortPowerControlPayload(where.address, where.connectionId, false));
    DelayedPosts::postAfter(std::chrono::seconds(1), APP_EVENT_SET_PORT_POWER,
                            PortPowerControlPayload(where.address, where.connectionId, true));
}

void LocalApplication::handleRenameDevice(wxThreadEvent& event) {
    event.Skip();
    const AddressConnIdStringPayload request = event.GetPayload<AddressConnIdStringPayload>();
    const ConnectionState* found = records.find(request.connectionId);
    if (!found)
        return;
    // Ends at the first device with the address; if there is none, no nickname is sent.
    for (const DeviceEvent& device : found->devices) {
        if (device.address != request.address)
            continue;
        // The serial stays empty unless the setting is on, so by default the nickname goes out
        // with just the vendor and product ids to describe the device.
        const wxString serial =
            configGetBool("/General/QualifyNicknameBySerial", false) ? device.deviceSerial : wxString();
        AppEventBus::post(APP_EVENT_SET_DEVICE_NICKNAME,
                          SetDeviceNicknamePayload(request.address, request.connectionId, device.idVendor,
                                                   device.idProduct, serial, request.string));
        return;
    }
}
