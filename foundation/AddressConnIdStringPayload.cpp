/*
 * Writes the record as XML and reads it back under the same three names. The event id is written
 * too, but fromXml() does not restore it.
 */
#include "foundation/AddressConnIdStringPayload.h"

#include "foundation/PayloadXmlReader.h"
#include "foundation/PayloadXmlWriter.h"

AddressConnIdStringPayload::AddressConnIdStringPayload(uint32_t address, uint16_t connectionId, const wxString& string)
    : address(address), connectionId(connectionId), string(string) {}

wxString AddressConnIdStringPayload::toXml(int eventId) const {
    PayloadXmlWriter writer("AddressConnIdStringPayload");
    writer.addSigned("eventId", eventId);
    writer.addUnsigned("address", address);
    writer.addUnsigned("connectionId", connectionId);
    writer.addText("string", string);
    return writer.finish();
}

bool AddressConnIdStringPayload::fromXml(const wxString& xml) {
    PayloadXmlReader reader(xml);
    // Checked before the first assignment, so text that the reader rejects leaves all three fields
    // as they were.
    if (!reader.isValid())
        return false;
    address = reader.readAddress("address");
    connectionId = static_cast<uint16_t>(reader.readNumber("connectionId"));
    string = reader.readText("string");
    return true;
}
