/*
 * Turns an ignore request into one XML element and back. The attribute names in toXml and fromXml
 * must match, because a missing attribute reads as 0, empty or false instead of failing. The event
 * id is written but not restored into the object.
 */
#include "foundation/IgnoreDevicePayload.h"

#include "foundation/PayloadXmlReader.h"
#include "foundation/PayloadXmlWriter.h"

IgnoreDevicePayload::IgnoreDevicePayload(uint16_t idVendor, uint16_t idProduct, uint16_t connectionId, const wxString& deviceSerial, bool qualifyBySerial)
    : idVendor(idVendor), idProduct(idProduct), connectionId(connectionId), deviceSerial(deviceSerial), qualifyBySerial(qualifyBySerial) {}

wxString IgnoreDevicePayload::toXml(int eventId) const {
    PayloadXmlWriter writer("IgnoreDevicePayload");
    writer.addSigned("eventId", eventId);
    writer.addUnsigned("idVendor", idVendor);
    writer.addUnsigned("idProduct", idProduct);
    writer.addUnsigned("connectionId", connectionId);
    writer.addText("deviceSerial", deviceSerial);
    writer.addBool("qualifyBySerial", qualifyBySerial);
    return writer.finish();
}

bool IgnoreDevicePayload::fromXml(const wxString& xml) {
    PayloadXmlReader reader(xml);
    if (!reader.isValid())
        return false;
    // The three ids are cut to 16 bits without a range check: 65537 becomes 1 and -1 becomes
    // 65535.
    idVendor = static_cast<uint16_t>(reader.readNumber("idVendor"));
    idProduct = static_cast<uint16_t>(reader.readNumber("idProduct"));
    connectionId = static_cast<uint16_t>(reader.readNumber("connectionId"));
    deviceSerial = reader.readText("deviceSerial");
    qualifyBySerial = reader.readBool("qualifyBySerial");
    return true;
}
