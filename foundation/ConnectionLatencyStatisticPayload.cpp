#include "foundation/ConnectionLatencyStatisticPayload.h"

#include "foundation/PayloadXmlReader.h"
#include "foundation/PayloadXmlWriter.h"

ConnectionLatencyStatisticPayload::ConnectionLatencyStatisticPayload(uint16_t connectionId, float latency, const wxString& connectionName)
    : connectionId(connectionId), latency(latency), connectionName(connectionName) {}

wxString ConnectionLatencyStatisticPayload::toXml(int eventId) const {
    PayloadXmlWriter writer("ConnectionLatencyStatisticPayload");
    // This element carries no event id.
    (void)eventId;
    writer.addUnsigned("connectionId", connectionId);
    writer.addReal("latency", latency);
    writer.addText("connectionName", connectionName);
    return writer.finish();
}

bool ConnectionLatencyStatisticPayload::fromXml(const wxString& xml) {
    PayloadXmlReader reader(xml);
    if (!reader.isValid())
        return false;
    connectionId = static_cast<uint16_t>(reader.readNumber("connectionId"));
    latency = reader.readReal("latency");
    connectionName = reader.readText("connectionName");
    return true;
}
