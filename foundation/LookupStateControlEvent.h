#pragma once

#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>

// Starts, stops or refreshes one discovery service, or every one when the
// name is empty.
class LookupStateControlEvent : public wxObject {
public:
    LookupStateControlEvent() = default;
    LookupStateControlEvent(const wxString& serviceName, int32_t command);

    wxString serviceName;
    int32_t command = 0; // 0 start, 1 stop, 2 refresh
};
