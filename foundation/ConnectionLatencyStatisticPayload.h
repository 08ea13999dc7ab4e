#pragma once

#include "foundation/SerializablePayload.h"
#include <wx/string.h>

#include <cstdint>

// One measured ping latency of a server connection.
class ConnectionLatencyStatisticPayload : public SerializablePayload {
public:
    ConnectionLatencyStatisticPayload() = default;
    ConnectionLatencyStatisticPayload(uint16_t connectionId, float latency, const wxString& connectionName);

    wxString toXml(int eventId) const override;
    bool fromXml(const wxString& xml) override;

    uint16_t connectionId = 0;
    float latency = 0.0f; // milliseconds from a ping to its answer
    wxString connectionName; // the connection's server name
};
