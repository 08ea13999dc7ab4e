#pragma once

#include <wx/object.h>
#include <wx/string.h>

class SyncClass;

// One text API request to be run on the main thread. The rendezvous belongs
// to the waiting request thread.
class IPCRequestPayload : public wxObject {
public:
    IPCRequestPayload() = default;
    IPCRequestPayload(SyncClass* sync, const wxString& request);

    SyncClass* sync = nullptr;
    wxString request; // the request line
};
