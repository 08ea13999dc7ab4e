#pragma once

// The lines of the system-messages window, decided without a screen.

#include <wx/log.h>
#include <wx/string.h>

#include <ctime>

namespace logviewerrules {

// One line of the window: local date and time of the stamp, a blank, the
// level's prefix as in the log file ("FATAL :", "ERROR :", "WARN  :",
// "INFO  :" above warnings) and the message, and a line end. The message is
// taken as it is.
wxString line(wxLogLevel level, const wxString& message, time_t stamp);

// Whether a record of the level brings the window to the front (fatal
// errors, errors and warnings).
bool showsViewer(wxLogLevel level);

// The note that replaces the lines when the log goes to a file or syslog.
wxString redirectedNote(const wxString& logTarget);

} // namespace logviewerrules
