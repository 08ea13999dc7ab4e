#pragma once

#include "foundation/MainThreadRequest.h"

#include <wx/object.h>
#include <wx/string.h>

#include <memory>

// Asks the user for a password on behalf of a waiting thread. The handler
// answers the request with the password (empty when none was given); the
// asker owns the request together with the event, so the handler may
// answer after the asker gave up.
class GetPasswordPayload : public wxObject {
public:
    GetPasswordPayload() = default;
    GetPasswordPayload(const wxString& prompt, std::shared_ptr<MainThreadRequest<wxString>> request);

    wxString prompt;
    std::shared_ptr<MainThreadRequest<wxString>> request;
};
