#pragma once

#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>

// A message for the user, already translated, with the toolkit's
// message-box style bits (for example wxOK | wxICON_ERROR).
class MessageBoxEvent : public wxObject {
public:
    MessageBoxEvent() = default;
    MessageBoxEvent(const wxString& text, int32_t style);

    wxString text;
    int32_t style = 0;
};
