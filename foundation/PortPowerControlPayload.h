#pragma once

#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>

// Switches the power of the server hub port that holds a device.
class PortPowerControlPayload : public wxObject {
public:
    PortPowerControlPayload() = default;
    PortPowerControlPayload(uint32_t address, uint16_t connectionId, bool on);

    uint32_t address = 0;
    uint16_t connectionId = 0;
    bool on = false;
};
