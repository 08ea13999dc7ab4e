/*
 * Stores the prompt and a share of the request, so the event keeps it alive.
 */
#include "foundation/GetPasswordPayload.h"

#include <utility>

GetPasswordPayload::GetPasswordPayload(const wxString& prompt, std::shared_ptr<MainThreadRequest<wxString>> request)
    : prompt(prompt), request(std::move(request)) {}
