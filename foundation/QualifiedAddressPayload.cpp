/*
 * Carries a device's address and connection id across a process boundary as one XML element. toXml
 * and fromXml share the attribute names, so a name has to change in both.
 */
#include "foundation/QualifiedAddressPayload.h"

#include "foundation/PayloadXmlReader.h"
#include "foundation/PayloadXmlWriter.h"

QualifiedAddressPayload::QualifiedAddressPayload(uint32_t address, uint16_t connectionId)
    : address(address), connectionId(connectionId) {}

wxString QualifiedAddressPayload::toXml(int eventId) const {
    PayloadXmlWriter writer("QualifiedAddressPayload");
    writer.addSigned("eventId", eventId);
    writer.addUnsigned("address", address);
    writer.addUnsigned("connectionId", connectionId);
    return writer.finish();
}

bool QualifiedAddressPayload::fromXml(const wxString& xml) {
    PayloadXmlReader reader(xml);
    // Tested before any field is assigned, so a failed parse keeps the old values.
    if (!reader.isValid())
        return false;
    address = reader.readAddress("address");
    connectionId = static_cast<uint16_t>(reader.readNumber("connectionId"));
    return true;
}
