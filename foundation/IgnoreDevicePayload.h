#pragma once

#include "foundation/SerializablePayload.h"
#include <wx/string.h>

#include <cstdint>

// A device that a server is to ignore from now on.
class IgnoreDevicePayload : public SerializablePayload {
public:
    IgnoreDevicePayload() = default;
    IgnoreDevicePayload(uint16_t idVendor, uint16_t idProduct, uint16_t connectionId, const wxString& deviceSerial, bool qualifyBySerial);

    wxString toXml(int eventId) const override;
    bool fromXml(const wxString& xml) override;

    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint16_t connectionId = 0;
    wxString deviceSerial;
    bool qualifyBySerial = false; // the request names the device serial, so it applies to that device only
};
