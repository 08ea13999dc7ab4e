#pragma once

#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>

// A server's answer to a use request: 0 used by this client, 1 refused
// with an error, 4 not authorised, 6 password needed, 7 user name and
// password needed.
class BindAckEvent : public wxObject {
public:
    BindAckEvent() = default;
    BindAckEvent(uint32_t address, uint16_t connectionId, int32_t result);

    uint32_t address = 0;
    uint16_t connectionId = 0;
    int32_t result = 0;
};
