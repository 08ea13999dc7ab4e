#include "foundation/CustomLog.h"

#include "foundation/AppEventId.h"

#include <wx/app.h>

CustomLog::CustomLog() : mutex(wxMUTEX_DEFAULT) {
    events.on(APP_EVENT_CLEAR_LOG, &CustomLog::handleClearLog, this);
}

CustomLog::~CustomLog() = default;

void CustomLog::handleClearLog(wxThreadEvent& event) {
    clear();
    event.Skip();
}
