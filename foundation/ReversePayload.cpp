/*
 * Writes a reverse client and its server's serial as an XML element, and restores them from one.
 * The event id goes into the text but has no field here, so reading the element back drops it.
 */
#include "foundation/ReversePayload.h"

#include "foundation/PayloadXmlReader.h"
#include "foundation/PayloadXmlWriter.h"

ReversePayload::ReversePayload(const wxString& serverSerial, const wxString& clientHost, uint32_t clientPort)
    : serverSerial(serverSerial), clientHost(clientHost), clientPort(clientPort) {}

wxString ReversePayload::toXml(int eventId) const {
    PayloadXmlWriter writer("ReversePayload");
    writer.addSigned("eventId", eventId);
    writer.addText("serverSerial", serverSerial);
    writer.addText("clientHost", clientHost);
    writer.addUnsigned("clientPort", clientPort);
    return writer.finish();
}

bool ReversePayload::fromXml(const wxString& xml) {
    PayloadXmlReader reader(xml);
    if (!reader.isValid())
        return false;
    serverSerial = reader.readText("serverSerial");
    clientHost = reader.readText("clientHost");
    // The port is kept as a 32-bit number; nothing here limits it to 65535.
    clientPort = static_cast<uint32_t>(reader.readNumber("clientPort"));
    return true;
}
