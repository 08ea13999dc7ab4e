#pragma once

#include <wx/treebase.h>

// The item data of every row of the hub and device tree.
class TreeItemData : public wxTreeItemData {
public:
    enum Kind { ROOT = 0, CONNECTION = 1, DEVICE = 2 };

    explicit TreeItemData(int kind) : kind(kind) {}

    int kind;
};
