#pragma once

#include "gui/TreeItemData.h"

// The root row ("USB Hubs").
class RootTreeItemData : public TreeItemData {
public:
    RootTreeItemData() : TreeItemData(ROOT) {}
};
