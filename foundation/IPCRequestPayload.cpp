/*
 * Bundles one request line with a share of its pending answer.
 */
#include "foundation/IPCRequestPayload.h"

#include <utility>

IPCRequestPayload::IPCRequestPayload(std::shared_ptr<Request> request, const wxString& text)
    : request(std::move(request)), text(text) {}
