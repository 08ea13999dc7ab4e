#pragma once

#include <wx/frame.h>

// The main window, filled from the XRC object "mainFrame": one tree of hubs
// and devices, no menu bar.
class GUIFrame : public wxFrame {
public:
    GUIFrame() = default;
    ~GUIFrame() override;
};
