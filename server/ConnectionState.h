#pragma once

#include "foundation/ConnectionEvent.h"
#include "foundation/DeviceEvent.h"

#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// What the client core keeps of one server connection: the connection's
// latest snapshot, its server's devices in the order they first appeared
// (at most one per device address) and the serial-port names reported for
// devices, by device address. Owned by the core and guarded by its state
// mutex; nothing else touches it.
class ConnectionState : public wxObject {
public:
    ConnectionState() = default;
    ConnectionState(const ConnectionState&) = delete;
    ConnectionState& operator=(const ConnectionState&) = delete;

    // The device of that address, or null.
    DeviceEvent* findDevice(uint32_t address);

    std::unique_ptr<ConnectionEvent> connectionEvent; // null until the first snapshot
    std::vector<DeviceEvent> devices;
    std::map<uint32_t, wxString> comPortNames;
};
