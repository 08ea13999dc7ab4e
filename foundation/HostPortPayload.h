#pragma once

#include "foundation/SerializablePayload.h"
#include <wx/string.h>

#include <cstdint>

// A host and TCP port, as in the manual hub list.
class HostPortPayload : public SerializablePayload {
public:
    HostPortPayload() = default;
    HostPortPayload(const wxString& host, int32_t port);

    wxString toXml(int eventId) const override;
    bool fromXml(const wxString& xml) override;

    wxString host;
    int32_t port = 0;
};
