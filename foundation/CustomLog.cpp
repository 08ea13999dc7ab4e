#include "foundation/CustomLog.h"

#include "foundation/AppEventId.h"

#include <wx/app.h>

CustomLog::CustomLog() : mutex(wxMUTEX_DEFAULT) {
    if (wxAppConsole* app = wxAppConsole::GetInstance()) {
        app->Bind(wxEVT_THREAD, &CustomLog::handleClearLog, this, APP_EVENT_CLEAR_LOG);
        bound = true;
    }
}

CustomLog::~CustomLog() {
    if (bound) {
        if (wxAppConsole* app = wxAppConsole::GetInstance())
            app->Unbind(wxEVT_THREAD, &CustomLog::handleClearLog, this, APP_EVENT_CLEAR_LOG);
    }
}

void CustomLog::handleClearLog(wxThreadEvent& event) {
    clear();
    event.Skip();
}
