/*
 * Turns a host and port into one XML element and back; both directions must use the same attribute
 * names.
 */
#include "foundation/HostPortPayload.h"

#include "foundation/PayloadXmlReader.h"
#include "foundation/PayloadXmlWriter.h"

HostPortPayload::HostPortPayload(const wxString& host, int32_t port)
    : host(host), port(port) {}

wxString HostPortPayload::toXml(int eventId) const {
    PayloadXmlWriter writer("HostPortPayload");
    writer.addSigned("eventId", eventId);
    writer.addText("host", host);
    writer.addSigned("port", port);
    return writer.finish();
}

bool HostPortPayload::fromXml(const wxString& xml) {
    PayloadXmlReader reader(xml);
    if (!reader.isValid())
        return false;
    // Reached only after a successful parse, so invalid text leaves both fields as they were.
    host = reader.readText("host");
    port = static_cast<int32_t>(reader.readNumber("port"));
    return true;
}
