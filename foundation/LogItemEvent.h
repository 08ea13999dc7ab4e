#pragma once

#include <wx/object.h>
#include <wx/string.h>
#include <wx/log.h>

// One log record for the system-messages window; the record information is
// copied whole, its extra values included.
class LogItemEvent : public wxObject {
public:
    LogItemEvent() = default;
    LogItemEvent(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info);

    wxLogLevel level = 0; // 0 fatal, 1 error, 2 warning, higher informational and debug
    wxString message;
    wxLogRecordInfo info;
};
