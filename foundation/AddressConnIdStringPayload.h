#pragma once

#include "foundation/SerializablePayload.h"
#include <wx/string.h>

#include <cstdint>

// One device (server device address and connection id) with a text whose
// meaning depends on the event: an event text, a nickname, a password or a
// serial port name.
class AddressConnIdStringPayload : public SerializablePayload {
public:
    AddressConnIdStringPayload() = default;
    AddressConnIdStringPayload(uint32_t address, uint16_t connectionId, const wxString& string);

    wxString toXml(int eventId) const override;
    bool fromXml(const wxString& xml) override;

    uint32_t address = 0;
    uint16_t connectionId = 0;
    wxString string;
};
