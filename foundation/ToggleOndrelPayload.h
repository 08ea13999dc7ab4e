#pragma once

#include "foundation/SerializablePayload.h"
#include <wx/string.h>

// Switches the Ondrel registration of the server with the given serial.
class ToggleOndrelPayload : public SerializablePayload {
public:
    ToggleOndrelPayload() = default;
    ToggleOndrelPayload(bool on, const wxString& serverSerial);

    wxString toXml(int eventId) const override;
    bool fromXml(const wxString& xml) override;

    bool on = false;
    wxString serverSerial;
};
