#pragma once

#include "foundation/SerializablePayload.h"
#include <wx/string.h>

#include <cstdint>

// The device (or server) whose auto-use setting is to be toggled.
class ToggleAutoUsePayload : public SerializablePayload {
public:
    ToggleAutoUsePayload() = default;
    ToggleAutoUsePayload(const wxString& serverSerial, const wxString& serverName, const wxString& serverInterfaceName, uint16_t idProduct, uint16_t idVendor, uint32_t address, uint16_t connectionId, uint8_t state);

    wxString toXml(int eventId) const override;
    bool fromXml(const wxString& xml) override;

    wxString serverSerial;
    wxString serverName;
    wxString serverInterfaceName;
    uint16_t idProduct = 0;
    uint16_t idVendor = 0;
    uint32_t address = 0;
    uint16_t connectionId = 0;
    uint8_t state = 0; // the device's state when the toggle was made
};
