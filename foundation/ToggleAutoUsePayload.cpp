/*
 * Writes an auto-use toggle as an XML element and fills the record from such an element. The
 * server is given by serial, name and interface name, the device by its ids, address and
 * connection id. The state travels along, so the receiver gets the value stored in the record, not
 * one looked up on arrival.
 */
#include "foundation/ToggleAutoUsePayload.h"

#include "foundation/PayloadXmlReader.h"
#include "foundation/PayloadXmlWriter.h"

// Three texts in a row and then two uint16_t ids: the compiler cannot notice a swap within either
// group, and the product id comes first.
ToggleAutoUsePayload::ToggleAutoUsePayload(const wxString& serverSerial, const wxString& serverName, const wxString& serverInterfaceName, uint16_t idProduct, uint16_t idVendor, uint32_t address, uint16_t connectionId, uint8_t state)
    : serverSerial(serverSerial), serverName(serverName), serverInterfaceName(serverInterfaceName), idProduct(idProduct), idVendor(idVendor), address(address), connectionId(connectionId), state(state) {}

wxString ToggleAutoUsePayload::toXml(int eventId) const {
    PayloadXmlWriter writer("ToggleAutoUsePayload");
    writer.addSigned("eventId", eventId);
    writer.addText("serverSerial", serverSerial);
    writer.addText("serverName", serverName);
    writer.addText("serverInterfaceName", serverInterfaceName);
    writer.addUnsigned("idProduct", idProduct);
    writer.addUnsigned("idVendor", idVendor);
    writer.addUnsigned("address", address);
    writer.addUnsigned("connectionId", connectionId);
    writer.addUnsigned("state", state);
    return writer.finish();
}

bool ToggleAutoUsePayload::fromXml(const wxString& xml) {
    PayloadXmlReader reader(xml);
    // Nothing has been assigned yet at this point, so a text that does not parse leaves the whole
    // record as it was.
    if (!reader.isValid())
        return false;
    serverSerial = reader.readText("serverSerial");
    serverName = reader.readText("serverName");
    serverInterfaceName = reader.readText("serverInterfaceName");
    idProduct = static_cast<uint16_t>(reader.readNumber("idProduct"));
    idVendor = static_cast<uint16_t>(reader.readNumber("idVendor"));
    address = reader.readAddress("address");
    connectionId = static_cast<uint16_t>(reader.readNumber("connectionId"));
    // The state is a single byte, so the number read is narrowed to 8 bits.
    state = static_cast<uint8_t>(reader.readNumber("state"));
    return true;
}
