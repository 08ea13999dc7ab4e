#pragma once

#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>

// A device needs a password before it can be used.
class RequestDevicePasswordPayload : public wxObject {
public:
    RequestDevicePasswordPayload() = default;
    RequestDevicePasswordPayload(uint32_t address, uint16_t connectionId, bool askUserName);

    uint32_t address = 0;
    uint16_t connectionId = 0;
    bool askUserName = false; // the server asked for a user name as well
};
