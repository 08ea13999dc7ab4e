#include "foundation/ComPortAddedPayload.h"

ComPortAddedPayload::ComPortAddedPayload(const wxString& portName, uint32_t portDeviceNumber)
    : portName(portName), portDeviceNumber(portDeviceNumber) {}
