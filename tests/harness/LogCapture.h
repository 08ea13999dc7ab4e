#pragma once

#include <wx/log.h>
#include <wx/thread.h>

#include <mutex>
#include <string>
#include <vector>

namespace testutil {

// Becomes the active log target while it lives and keeps every record, in
// place of the previous target. Records that other threads logged reach
// it when the main thread flushes them: records() does so first when it
// runs on the main thread. With verbose, wxLogVerbose records are kept too.
class LogCapture : public wxLog {
public:
    struct Record {
        wxLogLevel level;
        std::string text;
    };

    explicit LogCapture(bool verbose = false) : previousVerbose(wxLog::GetVerbose()) {
        if (verbose)
            wxLog::SetVerbose(true);
        previous = wxLog::SetActiveTarget(this);
    }
    ~LogCapture() override {
        wxLog::SetActiveTarget(previous);
        wxLog::SetVerbose(previousVerbose);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every record so far, in order.
    std::vector<Record> records() const {
        if (wxThread::IsMain())
            wxLog::FlushActive();
        std::lock_guard<std::mutex> lock(mutex);
        return kept;
    }
    // Forgets the records so far.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        kept.clear();
    }
    size_t count() const { return records().size(); }

    // The texts of one level.
    std::vector<std::string> texts(wxLogLevel level) const {
        std::vector<std::string> out;
        for (const Record& r : records())
            if (r.level == level)
                out.push_back(r.text);
        return out;
    }
    // A record of the level with exactly this text.
    bool has(wxLogLevel level, const std::string& text) const {
        for (const Record& r : records())
            if (r.level == level && r.text == text)
                return true;
        return false;
    }
    // A record of any level with exactly this text.
    bool has(const std::string& text) const {
        for (const Record& r : records())
            if (r.text == text)
                return true;
        return false;
    }
    // A record of the level whose text starts with prefix.
    bool hasPrefix(wxLogLevel level, const std::string& prefix) const {
        for (const Record& r : records())
            if (r.level == level && r.text.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
    // A record of any level whose text contains part.
    bool contains(const std::string& part) const {
        for (const Record& r : records())
            if (r.text.find(part) != std::string::npos)
                return true;
        return false;
    }
    // Every record as "level: text" lines, for failure messages.
    std::string all() const {
        std::string s;
        for (const Record& r : records())
            s += std::to_string(r.level) + ": " + r.text + "\n";
        return s;
    }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&) override {
        std::lock_guard<std::mutex> lock(mutex);
        kept.push_back({level, message.ToStdString()});
    }

private:
    wxLog* previous = nullptr;
    bool previousVerbose = false;
    mutable std::mutex mutex;
    std::vector<Record> kept;
};

} // namespace testutil
