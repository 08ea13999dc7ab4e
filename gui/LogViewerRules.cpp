#include "gui/LogViewerRules.h"

#include "foundation/FileCustomLog.h"
#include "foundation/Translation.h"

#include <wx/datetime.h>

namespace logviewerrules {

wxString line(wxLogLevel level, const wxString& message, time_t stamp) {
    const wxString when = wxDateTime(stamp).Format("%Y-%m-%d %H:%M:%S");
    return when + " " + FileCustomLog::levelPrefix(level) + message + "\n";
}

bool showsViewer(wxLogLevel level) {
    return level <= wxLOG_Warning;
}

wxString redirectedNote(const wxString& logTarget) {
    wxString note = translate("LOG_REDIRECTED_MSG");
    // The target is a path the user chose: put in as text, never as a format.
    note.Replace("%s", logTarget, false);
    return note;
}

} // namespace logviewerrules
