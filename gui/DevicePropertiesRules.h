#pragma once

// The texts and decisions of the device properties dialog, made from a
// device snapshot without a screen.

#include "foundation/DeviceEvent.h"
#include "foundation/SetDeviceNicknamePayload.h"

#include <wx/datetime.h>
#include <wx/string.h>

#include <cstdint>

namespace devicepropertiesrules {

// Who uses the device: "You are using this device", "In use elsewhere"
// when the server hides its user, the user, host and address lines, or
// "No one is using this device". Server texts are put in as they are.
wxString inUseText(const DeviceEvent& device);

// Whether the device is in use by some client.
bool inUse(const DeviceEvent& device);

// Servers newer than 4.3.7 answer how long a device has been in use.
bool asksTimeInUse(uint8_t major, uint8_t minor, uint8_t revision);

// The elapsed time as hours (not wrapped at a day), minutes and seconds.
wxString elapsedText(uint64_t seconds);

// "Since <local date and time> (<elapsed> ago)".
wxString timeInUseLine(const wxDateTime& since, uint64_t seconds);

// The label with everything after its last line end replaced by the line
// (a label without a line end becomes a line end and the line).
wxString replaceLastLine(const wxString& label, const wxString& line);

// The name box: the nickname, else the product text.
wxString displayName(const DeviceEvent& device);

// "0x%04X" of a 16-bit id.
wxString idText(uint16_t id);

// What a rename prompt's answer asks for.
struct NicknameRequest {
    enum Kind { NOTHING, COMMA_REFUSED, SEND } kind = NOTHING;
    SetDeviceNicknamePayload payload; // for SEND
};
// value: the prompt's value (the old nickname when cancelled);
// qualifyByAddress: /General/QualifyNicknameByAddress.
NicknameRequest nicknameRequest(const DeviceEvent& device, const wxString& value, bool qualifyByAddress);

} // namespace devicepropertiesrules
