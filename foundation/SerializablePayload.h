#pragma once

#include <wx/object.h>
#include <wx/string.h>

// Base of the payload records that can be written as one XML element and
// read back from it, so that an application event can cross a process
// boundary (the text API's "EVT" command).
//
// The element is named after the record's class; its attributes are the
// record's fields, led by "eventId" (the id of the event the text stands
// for) except where a record says otherwise.
class SerializablePayload : public wxObject {
public:
    SerializablePayload() = default;

    // The record as one element, written for the given event id. The record
    // is not changed.
    virtual wxString toXml(int eventId) const = 0;

    // Fills the record from the first element of the text, whatever its
    // name; "eventId" is never read. A missing attribute reads as an empty
    // text, 0 or false. Answers false, and leaves the record unchanged, when
    // the text is not well-formed XML or holds no element.
    virtual bool fromXml(const wxString& xml) = 0;
};
