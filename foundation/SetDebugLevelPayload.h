#pragma once

#include <wx/object.h>
#include <wx/string.h>

// Switches a debug mode on or off.
class SetDebugLevelPayload : public wxObject {
public:
    SetDebugLevelPayload() = default;
    SetDebugLevelPayload(bool on, const wxString& name);

    bool on = false;
    wxString name; // marks this switching; the driver writes it into its log markers
};
