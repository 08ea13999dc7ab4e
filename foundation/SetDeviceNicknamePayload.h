/*
 * Describes one device and the nickname it is to get, in a form that can be sent as XML.
 */
#pragma once

#include "foundation/SerializablePayload.h"
#include <wx/string.h>

#include <cstdint>

// A new nickname for one device of a server.
class SetDeviceNicknamePayload : public SerializablePayload {
public:
    SetDeviceNicknamePayload() = default;
    // The vendor id comes before the product id here, the reverse of ToggleAutoUsePayload; both
    // are uint16_t, so swapped arguments still compile.
    SetDeviceNicknamePayload(uint32_t address, uint16_t connectionId, uint16_t idVendor, uint16_t idProduct, const wxString& deviceSerial, const wxString& nickname);

    wxString toXml(int eventId) const override;
    bool fromXml(const wxString& xml) override;

    uint32_t address = 0;
    uint16_t connectionId = 0;
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    wxString deviceSerial;
    wxString nickname;
};
