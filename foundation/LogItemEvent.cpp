/*
 * Copies one log record so that it outlives the logging call.
 */
#include "foundation/LogItemEvent.h"

LogItemEvent::LogItemEvent(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info)
    : level(level), message(message), info(info) {}
