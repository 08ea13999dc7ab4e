#pragma once

#include <wx/string.h>

// The file of one driver debug run: the system-log lines from the driver's
// start marker of the run ("<mark>, 1") to its end marker ("<mark>, 0"),
// both included; a start marker without an end takes the rest of the log.
// The log is filtered here rather than by a shell command, and the file is
// made afresh, owner-only: a stale file of this user at that path is
// removed first, and the new one is created exclusively without following a
// link, so nobody else's file or link in a shared directory is written.
class DebugLogExtract {
public:
    // False with error set to the error number when the log cannot be read
    // or the file cannot be made or written.
    static bool write(const wxString& syslogPath, const wxString& mark, const wxString& outputPath, int& error);
};
