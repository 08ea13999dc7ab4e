#pragma once

#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>

// A serial port that appeared for a bound device.
class ComPortAddedPayload : public wxObject {
public:
    ComPortAddedPayload() = default;
    ComPortAddedPayload(const wxString& portName, uint32_t portDeviceNumber);

    wxString portName;
    uint32_t portDeviceNumber = 0; // the low 16 bits name the port device of a bound device
};
