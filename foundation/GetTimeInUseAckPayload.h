#pragma once

#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>

// A server's answer to how long a device has been in use.
class GetTimeInUseAckPayload : public wxObject {
public:
    GetTimeInUseAckPayload() = default;
    GetTimeInUseAckPayload(uint32_t address, uint16_t connectionId, uint64_t secondsInUse);

    uint32_t address = 0;
    uint16_t connectionId = 0;
    uint64_t secondsInUse = 0; // the full 64-bit count of seconds
};
