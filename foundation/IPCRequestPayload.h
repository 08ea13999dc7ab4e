#pragma once

#include "foundation/MainThreadRequest.h"

#include <wx/object.h>
#include <wx/string.h>

#include <memory>
#include <string>

class ListenFor;

// One text API request to be run on the main thread. The waiting channel
// thread and the event share the request, so the command processor may
// answer after the channel thread gave up.
class IPCRequestPayload : public wxObject {
public:
    // What the command processor answers: the command's reply and, for a
    // command that waits for an outcome, what it waits for. The reply is
    // UTF-8, as the channels send it.
    struct Answer {
        std::string reply;
        std::shared_ptr<ListenFor> listener;
    };
    using Request = MainThreadRequest<Answer>;

    IPCRequestPayload() = default;
    IPCRequestPayload(std::shared_ptr<Request> request, const wxString& text);

    std::shared_ptr<Request> request;
    wxString text; // the request line
};
