/*
 * Sends an Ondrel on/off request for one server as an XML element and reads it back. The element
 * lists the serial before the switch, unlike the constructor, which is harmless because attributes
 * are found by name.
 */
#include "foundation/ToggleOndrelPayload.h"

#include "foundation/PayloadXmlReader.h"
#include "foundation/PayloadXmlWriter.h"

ToggleOndrelPayload::ToggleOndrelPayload(bool on, const wxString& serverSerial)
    : on(on), serverSerial(serverSerial) {}

wxString ToggleOndrelPayload::toXml(int eventId) const {
    PayloadXmlWriter writer("ToggleOndrelPayload");
    writer.addSigned("eventId", eventId);
    writer.addText("serverSerial", serverSerial);
    writer.addBool("on", on);
    return writer.finish();
}

bool ToggleOndrelPayload::fromXml(const wxString& xml) {
    PayloadXmlReader reader(xml);
    if (!reader.isValid())
        return false;
    serverSerial = reader.readText("serverSerial");
    // A missing attribute reads as false, which means switching off.
    on = reader.readBool("on");
    return true;
}
