#pragma once

#include "foundation/ConnectionEvent.h"
#include "gui/TreeItemData.h"

// A server row: a copy of the connection's last snapshot. Menus, commands
// and dialogs read these copies and never ask the core.
class ConnectionTreeItemData : public TreeItemData, public ConnectionEvent {
public:
    explicit ConnectionTreeItemData(const ConnectionEvent& snapshot)
        : TreeItemData(CONNECTION), ConnectionEvent(snapshot) {}
    ConnectionTreeItemData(const ConnectionTreeItemData&) = default;
};
