#include "foundation/IPCRequestPayload.h"

IPCRequestPayload::IPCRequestPayload(SyncClass* sync, const wxString& request)
    : sync(sync), request(request) {}
