/*
 * Turns a device snapshot into the texts and decisions of the properties dialog. The functions
 * keep no state and open no window; the dialog calls them on each refresh and posts what they
 * decide. A device's holder is described by the first case that fits: nobody, this client, a
 * hidden user, then the details.
 */
#include "gui/DevicePropertiesRules.h"

#include "foundation/Translation.h"

#include <wx/datetime.h>

#include <arpa/inet.h>

namespace devicepropertiesrules {

namespace {

constexpr uint8_t IN_USE = 2;

// Meaningful only for a device in use, so inUseText asks inUse first.
bool usedHere(const DeviceEvent& device) {
    return device.connectionUUID == device.boundConnectionUUID;
}

wxString holderAddress(const DeviceEvent& device) {
    const auto& v4 = device.boundConnectionIp;
    // One non-zero byte is enough to choose IPv4; with four zeros the IPv6 field is written out
    // instead.
    if (v4[0] || v4[1] || v4[2] || v4[3])
        return wxString::Format("%u.%u.%u.%u", v4[0], v4[1], v4[2], v4[3]);
    char text[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET6, device.boundConnectionIp6.data(), text, sizeof text))
        return wxString();
    return wxString::FromAscii(text);
}

} // namespace

bool inUse(const DeviceEvent& device) {
    // Tests one bit, so other bits may be set too: state 3 is in use, state 1 is not.
    return (device.state & IN_USE) != 0;
}

wxString inUseText(const DeviceEvent& device) {
    if (!inUse(device))
        return translate("NO_ONE_IS_USING_THIS_DEVICE");
    if (usedHere(device))
        return translate("YOU_ARE_USING_THIS_DEVICE");
    if (device.hideClientInfo)
        return translate("DEVICE_INUSE_ELSEWHERE");
    wxString text = "This device is being used by:\n\n";
    if (!device.clientId.empty())
        text += "USER: " + device.clientId + "\n";
    if (!device.boundClientHostname.empty())
        text += "HOST: " + device.boundClientHostname + "\n";
    text += "IP: " + holderAddress(device) + "\n";
    return text;
}

bool asksTimeInUse(uint8_t major, uint8_t minor, uint8_t revision) {
    if (major != 4)
        return major > 4;
    if (minor != 3)
        return minor > 3;
    // Reached only for 4.3.x: 4.3.7 gives false and 4.3.8 true, while 4.4.0 and 5.0.0 were
    // accepted above.
    return revision > 7;
}

wxString elapsedText(uint64_t seconds) {
    // Without a day field in the format, %H takes all hours: 90061 seconds become 25:01:01.
    return wxTimeSpan::Milliseconds(wxLongLong(int64_t(seconds)) * 1000).Format("%H:%M:%S");
}

wxString timeInUseLine(const wxDateTime& since, uint64_t seconds) {
    return "Since " + since.Format("%Y-%m-%d %H:%M:%S") + " (" + elapsedText(seconds) + " ago)";
}

wxString replaceLastLine(const wxString& label, const wxString& line) {
    return label.BeforeLast('\n') + "\n" + line;
}

wxString displayName(const DeviceEvent& device) {
    return device.nickname.empty() ? device.product : device.nickname;
}

wxString idText(uint16_t id) {
    return wxString::Format("0x%04X", unsigned(id));
}

NicknameRequest nicknameRequest(const DeviceEvent& device, const wxString& value, bool qualifyByAddress) {
    NicknameRequest request;
    // Tested before the comma, so an unchanged nickname sends nothing whatever it contains. An
    // emptied box differs from an existing nickname and is sent.
    if (value == device.nickname)
        return request;
    if (value.Find(',') != wxNOT_FOUND) {
        request.kind = NicknameRequest::COMMA_REFUSED;
        return request;
    }
    request.kind = NicknameRequest::SEND;
    // Qualified by address, the request carries 0xFFFF for both ids and no device serial;
    // otherwise it carries the device's own.
    if (qualifyByAddress)
        request.payload = SetDeviceNicknamePayload(device.address, device.connectionId, 0xFFFF, 0xFFFF, "", value);
    else
        request.payload = SetDeviceNicknamePayload(device.address, device.connectionId, device.idVendor,
                                                   device.idProduct, device.deviceSerial, value);
    return request;
}

} // namespace devicepropertiesrules
