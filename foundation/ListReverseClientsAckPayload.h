#pragma once

#include <wx/object.h>
#include <wx/string.h>

// A server's list of reverse clients.
class ListReverseClientsAckPayload : public wxObject {
public:
    ListReverseClientsAckPayload() = default;
    ListReverseClientsAckPayload(const wxString& key, const wxString& result);

    wxString key; // the server serial that the list belongs to
    wxString result; // the list
};
