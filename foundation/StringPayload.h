#pragma once

#include "foundation/SerializablePayload.h"
#include <wx/string.h>

// One text: an Ondrel address, a custom command, a server serial or a
// server filter, depending on the event.
class StringPayload : public SerializablePayload {
public:
    StringPayload() = default;
    explicit StringPayload(const wxString& string);

    wxString toXml(int eventId) const override;
    bool fromXml(const wxString& xml) override;

    wxString string;
};
