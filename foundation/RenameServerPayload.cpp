/*
 * Converts a rename request to an XML element and back. Fields are looked up by attribute name, so
 * both methods must use the same spelling.
 */
#include "foundation/RenameServerPayload.h"

#include "foundation/PayloadXmlReader.h"
#include "foundation/PayloadXmlWriter.h"

RenameServerPayload::RenameServerPayload(const wxString& serverSerial, const wxString& serverName)
    : serverSerial(serverSerial), serverName(serverName) {}

wxString RenameServerPayload::toXml(int eventId) const {
    PayloadXmlWriter writer("RenameServerPayload");
    writer.addSigned("eventId", eventId);
    writer.addText("serverSerial", serverSerial);
    writer.addText("serverName", serverName);
    return writer.finish();
}

bool RenameServerPayload::fromXml(const wxString& xml) {
    PayloadXmlReader reader(xml);
    // Leaving here, ahead of the assignments, prevents a half-filled record when the text cannot
    // be parsed.
    if (!reader.isValid())
        return false;
    serverSerial = reader.readText("serverSerial");
    serverName = reader.readText("serverName");
    return true;
}
