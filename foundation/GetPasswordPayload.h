#pragma once

#include <wx/object.h>
#include <wx/string.h>

class wxMutex;
class wxCondition;

// Asks the user for a password on behalf of a waiting thread. The four
// pointers belong to the requester and stay valid until it is signalled:
// the handler writes the answer into the text, sets the flag under the
// mutex and signals the condition.
class GetPasswordPayload : public wxObject {
public:
    GetPasswordPayload() = default;
    GetPasswordPayload(const wxString& prompt, wxMutex* mutex, wxCondition* condition, bool* done, wxString* password);

    wxString prompt;
    wxMutex* mutex = nullptr;
    wxCondition* condition = nullptr;
    bool* done = nullptr;
    wxString* password = nullptr;
};
