#pragma once

#include "foundation/CustomLog.h"

// Hands every record to the desktop's system-messages window as
// APP_EVENT_LOG_ITEM (level, message and the whole record information);
// keeps nothing itself. Clearing posts APP_EVENT_LOG_CLEARED.
class MemoryCustomLog : public CustomLog {
public:
    MemoryCustomLog() = default;

    void clear() override;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;
};
