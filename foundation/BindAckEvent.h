#pragma once

#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>

// A server's answer to a use request: 0 used by this client, 1 refused
// with an error, 4 not authorised, 6 password needed, 7 user name and
// password needed.
class BindAckEvent : public wxObject {
public:
    // The results.
    static constexpr int32_t BOUND = 0;
    static constexpr int32_t FAILED = 1;
    static constexpr int32_t NOT_AUTHORISED = 4;
    static constexpr int32_t PASSWORD_NEEDED = 6;
    static constexpr int32_t USER_AND_PASSWORD_NEEDED = 7;

    BindAckEvent() = default;
    BindAckEvent(uint32_t address, uint16_t connectionId, int32_t result);

    uint32_t address = 0;
    uint16_t connectionId = 0;
    int32_t result = 0;
};
