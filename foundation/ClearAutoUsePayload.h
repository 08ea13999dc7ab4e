#pragma once

#include <wx/object.h>
#include <wx/string.h>

// Clears the auto-use settings: the pattern "*" clears every one, any
// other pattern nothing.
class ClearAutoUsePayload : public wxObject {
public:
    ClearAutoUsePayload() = default;
    explicit ClearAutoUsePayload(const wxString& pattern);

    wxString pattern;
};
