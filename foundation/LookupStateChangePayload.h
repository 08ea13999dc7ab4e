#pragma once

#include <wx/object.h>
#include <wx/string.h>

class Transport;
class LookupService;

// A server found by a discovery service. The receiver of the event owns
// the transport: it hands it to a new connection or deletes it. The source
// is not owned.
class LookupStateChangePayload : public wxObject {
public:
    LookupStateChangePayload() = default;
    LookupStateChangePayload(Transport* transport, LookupService* source, const wxString& name);

    Transport* transport = nullptr;
    LookupService* source = nullptr;
    wxString name; // the server's display name
};
