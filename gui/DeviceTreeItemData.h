#pragma once

#include "foundation/DeviceEvent.h"
#include "gui/TreeItemData.h"

#include <wx/string.h>

// A device row: a copy of the device's last snapshot and the serial-port
// name known for it (empty unless known and the device is bound here).
class DeviceTreeItemData : public TreeItemData, public DeviceEvent {
public:
    DeviceTreeItemData(const DeviceEvent& snapshot, const wxString& comPortName)
        : TreeItemData(DEVICE), DeviceEvent(snapshot), comPortName(comPortName) {}
    DeviceTreeItemData(const DeviceTreeItemData&) = default;

    wxString comPortName;
};
