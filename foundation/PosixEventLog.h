#pragma once

#include "foundation/CustomLog.h"

// Sends every record to syslog under the display name "Harlune", always at
// LOG_ALERT and with the message text alone; on Android it prints
// "<local time>: <message>" to standard output instead. Clearing does
// nothing: the system log cannot be cleared from here.
class PosixEventLog : public CustomLog {
public:
    PosixEventLog();

    void clear() override {}

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;

    // The one place that calls syslog; tests replace it to see what is sent.
    virtual void writeSystemLog(int priority, const char* text);
};
