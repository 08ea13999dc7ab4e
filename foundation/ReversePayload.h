#pragma once

#include "foundation/SerializablePayload.h"
#include <wx/string.h>

#include <cstdint>

// A reverse client (host and port) of the server with the given serial.
class ReversePayload : public SerializablePayload {
public:
    ReversePayload() = default;
    ReversePayload(const wxString& serverSerial, const wxString& clientHost, uint32_t clientPort);

    wxString toXml(int eventId) const override;
    bool fromXml(const wxString& xml) override;

    wxString serverSerial;
    wxString clientHost;
    uint32_t clientPort = 0;
};
