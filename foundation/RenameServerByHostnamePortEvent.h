#pragma once

#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>

// Renames the server reached at the given host and port.
class RenameServerByHostnamePortEvent : public wxObject {
public:
    RenameServerByHostnamePortEvent() = default;
    RenameServerByHostnamePortEvent(const wxString& hostname, int32_t port, const wxString& newName);

    wxString hostname;
    int32_t port = 0;
    wxString newName;
};
