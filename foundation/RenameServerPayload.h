#pragma once

#include "foundation/SerializablePayload.h"
#include <wx/string.h>

// A new display name for the server with the given serial.
class RenameServerPayload : public SerializablePayload {
public:
    RenameServerPayload() = default;
    RenameServerPayload(const wxString& serverSerial, const wxString& serverName);

    wxString toXml(int eventId) const override;
    bool fromXml(const wxString& xml) override;

    wxString serverSerial;
    wxString serverName; // the new name
};
