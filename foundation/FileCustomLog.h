#pragma once

#include "foundation/CustomLog.h"

#include <wx/string.h>

class wxFile;

// Writes one timestamped line per record to a log file:
//   "2024-05-17 09:03:07 WARN  :message"
// The first line of every opened file is "... INFO  :Log Started". Each
// line is handed to the system before the record returns (a crash of the
// process loses nothing); it reaches the disk with a sync at most every
// SYNC_INTERVAL_SECONDS and when the file is closed, so that a flood of
// records does not stall the thread that logs. When the file cannot be
// opened the user is told once (a message box event) and the lines go to
// standard error until a clear manages to open it.
class FileCustomLog : public CustomLog {
public:
    explicit FileCustomLog(const wxString& path);
    ~FileCustomLog() override;

    // Closes and removes the file, then opens a fresh one.
    void clear() override;

    // "FATAL :", "ERROR :", "WARN  :" or "INFO  :" by the toolkit's level.
    static wxString levelPrefix(wxLogLevel level);
    // The local time now as "%Y-%m-%d %H:%M:%S".
    static wxString formatLogTimestamp();

    static constexpr int SYNC_INTERVAL_SECONDS = 5;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;

private:
    void openLogFile();
    void writeLine(const wxString& line);
    static void writeToStandardError(const wxString& line);

    wxString path;
    wxFile* file = nullptr;
    wxString eol;
    // Set while a line is being written: a record that the file operations
    // themselves log goes to standard error instead of back into the file.
    bool writing = false;
    // Monotonic seconds of the last sync.
    long long lastSync = 0;
};
