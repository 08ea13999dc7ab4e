#pragma once

#include "foundation/ConnectionEvent.h"
#include "foundation/DeviceEvent.h"

#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <deque>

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

    // The device of that address, or null. Found through an index, never by
    // walking the list: a server may announce hundreds of thousands.
    DeviceEvent* findDevice(uint32_t address);
    // Replaces the record of the device's address, or appends it.
    void putDevice(const DeviceEvent& device);
    // Removes the device of that address; false when none is listed.
    bool removeDevice(uint32_t address);

    std::unique_ptr<ConnectionEvent> connectionEvent; // null until the first snapshot
    // Change only through putDevice and removeDevice, which keep the index.
    std::deque<DeviceEvent> devices;
    std::map<uint32_t, wxString> comPortNames;

private:
    // Position in devices by device address.
    std::unordered_map<uint32_t, size_t> deviceIndex;
};
