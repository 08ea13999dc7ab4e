#pragma once

#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>

// The end of this client's use of a device; result 2 means that this
// client was kicked off the device.
class UnbindAckEvent : public wxObject {
public:
    UnbindAckEvent() = default;
    UnbindAckEvent(uint32_t address, uint16_t connectionId, int32_t result);

    uint32_t address = 0;
    uint16_t connectionId = 0;
    int32_t result = 0;
};
