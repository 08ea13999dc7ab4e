/*
 * Moves a nickname change between the record and its XML element. The device is described by
 * address, connection id, vendor and product ids and serial, and all of them travel with the new
 * name. Every attribute written, apart from the event id, is read back under the same name.
 */
#include "foundation/SetDeviceNicknamePayload.h"

#include "foundation/PayloadXmlReader.h"
#include "foundation/PayloadXmlWriter.h"

SetDeviceNicknamePayload::SetDeviceNicknamePayload(uint32_t address, uint16_t connectionId, uint16_t idVendor, uint16_t idProduct, const wxString& deviceSerial, const wxString& nickname)
    : address(address), connectionId(connectionId), idVendor(idVendor), idProduct(idProduct), deviceSerial(deviceSerial), nickname(nickname) {}

wxString SetDeviceNicknamePayload::toXml(int eventId) const {
    PayloadXmlWriter writer("SetDeviceNicknamePayload");
    writer.addSigned("eventId", eventId);
    writer.addUnsigned("address", address);
    writer.addUnsigned("connectionId", connectionId);
    writer.addUnsigned("idVendor", idVendor);
    writer.addUnsigned("idProduct", idProduct);
    writer.addText("deviceSerial", deviceSerial);
    writer.addText("nickname", nickname);
    return writer.finish();
}

bool SetDeviceNicknamePayload::fromXml(const wxString& xml) {
    PayloadXmlReader reader(xml);
    // The only failure exit: once past it, each field is overwritten, and a missing attribute
    // resets its field instead of keeping the old value.
    if (!reader.isValid())
        return false;
    address = reader.readAddress("address");
    // This id and the two below are 16-bit fields, hence the narrowing casts.
    connectionId = static_cast<uint16_t>(reader.readNumber("connectionId"));
    idVendor = static_cast<uint16_t>(reader.readNumber("idVendor"));
    idProduct = static_cast<uint16_t>(reader.readNumber("idProduct"));
    deviceSerial = reader.readText("deviceSerial");
    nickname = reader.readText("nickname");
    return true;
}
