#pragma once

#include "foundation/AppEventSubscription.h"

#include <wx/log.h>
#include <wx/object.h>
#include <wx/thread.h>

class wxThreadEvent;

// The base of the log targets (file, in-memory, syslog). One of them is made
// the toolkit's active target at start-up; each handles every record in
// DoLogRecord and empties itself in clear(), which runs whenever
// APP_EVENT_CLEAR_LOG reaches the application object.
class CustomLog : public wxLog, public wxObject {
public:
    CustomLog();
    ~CustomLog() override;
    CustomLog(const CustomLog&) = delete;
    CustomLog& operator=(const CustomLog&) = delete;

    virtual void clear() = 0;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override = 0;

    // Held by the in-memory target while it records or clears.
    wxMutex mutex;

private:
    void handleClearLog(wxThreadEvent& event);
    AppEventSubscription events;
};
