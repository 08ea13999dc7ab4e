/*
 * Wraps a single text in an XML element and unwraps it again. The element does not say what kind
 * of text it holds; that depends on the event.
 */
#include "foundation/StringPayload.h"

#include "foundation/PayloadXmlReader.h"
#include "foundation/PayloadXmlWriter.h"

StringPayload::StringPayload(const wxString& string)
    : string(string) {}

wxString StringPayload::toXml(int eventId) const {
    PayloadXmlWriter writer("StringPayload");
    writer.addSigned("eventId", eventId);
    writer.addText("string", string);
    return writer.finish();
}

bool StringPayload::fromXml(const wxString& xml) {
    PayloadXmlReader reader(xml);
    // Returning early keeps the previous text when parsing fails.
    if (!reader.isValid())
        return false;
    string = reader.readText("string");
    return true;
}
