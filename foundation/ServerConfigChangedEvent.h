/*
 * Holds a snapshot of one server's names and Ondrel settings in plain public fields, filled by the
 * constructor or left at their defaults.
 */
#pragma once

#include <wx/object.h>
#include <wx/string.h>

#include <array>
#include <cstdint>

// A server's settings changed (names and meanings as in ConnectionEvent).
class ServerConfigChangedEvent : public wxObject {
public:
    ServerConfigChangedEvent() = default;
    ServerConfigChangedEvent(uint16_t connectionId, const wxString& serverName, const wxString& serverSerial, bool ondrelAvailable, bool ondrelEnabled, const std::array<uint8_t, 16>& ondrelId, const std::array<uint8_t, 4>& ondrelPin, uint8_t ondrelAuthorized);

    uint16_t connectionId = 0;
    wxString serverName;
    wxString serverSerial;
    bool ondrelAvailable = false;
    bool ondrelEnabled = false;
    // The braces zero all 16 bytes; std::array does not clear itself, so without them a
    // default-made event could hold indeterminate bytes.
    std::array<uint8_t, 16> ondrelId{};
    std::array<uint8_t, 4> ondrelPin{};
    uint8_t ondrelAuthorized = 0;
};
