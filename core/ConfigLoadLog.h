#pragma once

#include <wx/log.h>

#include <vector>

// Keeps what the toolkit says while the configuration file is read (for
// example "file '/home/u/.kdcl', line 3: '=' expected."), so that the start
// can tell the user, who does not watch the log. While it lives it is the
// active log target; every record also goes on to the target that was
// active before, which is active again once it is gone.
//
// Use (main thread):
//     std::vector<wxString> complaints;
//     {
//         ConfigLoadLog loadLog;
//         ... build the file configuration ...
//         complaints = loadLog.messages();
//     }
class ConfigLoadLog : public wxLog {
public:
    ConfigLoadLog();
    ~ConfigLoadLog() override;
    ConfigLoadLog(const ConfigLoadLog&) = delete;
    ConfigLoadLog& operator=(const ConfigLoadLog&) = delete;

    // The texts of the warnings and errors so far.
    const std::vector<wxString>& messages() const { return kept; }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    wxLog* previous;
    std::vector<wxString> kept;
};
