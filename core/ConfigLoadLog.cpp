/*
 * Every record is handed on to the earlier target, if any; warnings and the lower-numbered, more
 * severe levels are also copied.
 */
#include "core/ConfigLoadLog.h"

ConfigLoadLog::ConfigLoadLog() : previous(wxLog::SetActiveTarget(this)) {}

ConfigLoadLog::~ConfigLoadLog() {
    wxLog::SetActiveTarget(previous);
}

void ConfigLoadLog::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) {
    if (level <= wxLOG_Warning)
        kept.push_back(msg);
    if (previous)
        previous->LogRecord(level, msg, info);
}
