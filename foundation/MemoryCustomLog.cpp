/*
 * Posts each record, and each clear, as an event while holding the same mutex, so calls from
 * several threads post one at a time.
 */
#include "foundation/MemoryCustomLog.h"

#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/LogItemEvent.h"

void MemoryCustomLog::DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) {
    wxMutexLocker lock(mutex);
    AppEventBus::post(APP_EVENT_LOG_ITEM, LogItemEvent(level, message, info));
}

void MemoryCustomLog::clear() {
    wxMutexLocker lock(mutex);
    AppEventBus::post(APP_EVENT_LOG_CLEARED);
}
