#pragma once

#include <wx/log.h>

#include <string>
#include <vector>

namespace testutil {

// Collects the log records written on the main thread while it exists, in
// place of the active log target.
class LogCapture : public wxLog {
public:
    struct Record {
        wxLogLevel level;
        std::string text;
    };

    LogCapture() { previous = wxLog::SetActiveTarget(this); }
    ~LogCapture() override { wxLog::SetActiveTarget(previous); }

    std::vector<Record> records;

    std::vector<std::string> texts(wxLogLevel level) const {
        std::vector<std::string> out;
        for (const Record& r : records)
            if (r.level == level)
                out.push_back(r.text);
        return out;
    }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
        records.push_back({level, msg.ToStdString()});
    }

private:
    wxLog* previous = nullptr;
};

} // namespace testutil
