#include "foundation/FileCustomLog.h"

#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/Translation.h"

#include <wx/datetime.h>
#include <wx/defs.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/textbuf.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

FileCustomLog::FileCustomLog(const wxString& path) : path(path), eol(wxTextBuffer::GetEOL(wxTextFileType_Unix)) {
    openLogFile();
}

FileCustomLog::~FileCustomLog() {
    if (file && file->IsOpened())
        file->Flush();
    delete file;
}

wxString FileCustomLog::levelPrefix(wxLogLevel level) {
    switch (level) {
    case wxLOG_FatalError:
        return "FATAL :";
    case wxLOG_Error:
        return "ERROR :";
    case wxLOG_Warning:
        return "WARN  :";
    default:
        return "INFO  :";
    }
}

wxString FileCustomLog::formatLogTimestamp() {
    return wxDateTime::Now().Format("%Y-%m-%d %H:%M:%S");
}

void FileCustomLog::openLogFile() {
    // Append mode, created with the default permissions when missing. The
    // descriptor is opened here rather than by wxFile::Open so that the
    // error number is exactly the open's, and no toolkit error record is
    // written on top of the message box.
    const int fd = ::open(path.fn_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                          S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
    const int error = errno;
    file = fd >= 0 ? new wxFile(fd) : new wxFile();
    if (fd < 0) {
        const wxString text = wxString::Format(translate("LOGFILE_OPEN_ERROR_MSG"), path,
                                               wxString::Format("%i", error));
        AppEventBus::post(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent(text, wxOK | wxICON_ERROR));
        return;
    }
    writeLine(formatLogTimestamp() + " " + levelPrefix(wxLOG_Info) + "Log Started");
}

void FileCustomLog::DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&) {
    const wxString line = formatLogTimestamp() + " " + levelPrefix(level) + message;
    if (!file || !file->IsOpened() || writing) {
        writeToStandardError(line);
        return;
    }
    writeLine(line);
}

void FileCustomLog::writeLine(const wxString& line) {
    writing = true;
    file->Write(line, wxConvUTF8);
    file->Write(eol);
    // The line is with the system now; syncing every line made a flood of
    // records wait for the disk each time.
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    if (now - lastSync >= SYNC_INTERVAL_SECONDS) {
        lastSync = now;
        file->Flush();
    }
    writing = false;
}

void FileCustomLog::writeToStandardError(const wxString& line) {
    std::fprintf(stderr, "%s\n", static_cast<const char*>(line.utf8_str()));
    std::fflush(stderr);
}

void FileCustomLog::clear() {
    delete file;
    file = nullptr;
    if (wxFileExists(path) && !wxRemoveFile(path)) {
        const int error = errno;
        wxLogError("Cannot remove log file %s, error %lu (%s)", path, static_cast<unsigned long>(error),
                   wxString::FromUTF8(std::strerror(error)));
    }
    openLogFile();
}
