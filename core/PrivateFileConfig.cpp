#include "core/PrivateFileConfig.h"

#include <wx/filename.h>
#include <wx/utils.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

PrivateFileConfig::PrivateFileConfig(const wxString& appName, const wxString& vendorName,
                                     const wxString& localFilename, const wxString& globalFilename, long style)
    : wxFileConfig(appName, vendorName, localFilename, globalFilename, style) {
    // Where the toolkit puts the per-user file: the name given, made absolute
    // against the home directory unless relative paths were asked for, or
    // the application's dot-file in the home directory.
    if (!localFilename.empty()) {
        wxFileName name(localFilename);
        if (!(style & wxCONFIG_USE_RELATIVE_PATH))
            name.MakeAbsolute(wxGetHomeDir());
        localFile = name.GetFullPath();
    } else if (style & wxCONFIG_USE_LOCAL_FILE) {
        localFile = GetLocalFile(GetAppName(), style).GetFullPath();
    }
}

PrivateFileConfig::~PrivateFileConfig() {
    // The toolkit's destructor flushes too, but by then only its own flush
    // would run, creating a missing file with the default mode.
    Flush();
}

bool PrivateFileConfig::noted(bool changedNow) {
    if (changedNow)
        unsaved = true;
    return changedNow;
}

void PrivateFileConfig::createLocalFile() {
    if (localFile.empty())
        return;
    const int fd = ::open(localFile.fn_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return; // it exists already, or the flush will report why it cannot be written
    // The creation mask may have taken bits away; set the mode exactly. On
    // failure the file keeps the narrower mode that the mask gave it.
    (void)::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
}

void PrivateFileConfig::keepFilePrivate() {
    if (localFile.empty())
        return;
    const int fd = ::open(localFile.fn_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return; // missing: the flush creates it owner-only
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != (S_IRUSR | S_IWUSR))
        (void)::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
}

bool PrivateFileConfig::Flush(bool currentOnly) {
    if (unsaved)
        createLocalFile();
    const bool ok = wxFileConfig::Flush(currentOnly);
    if (ok)
        unsaved = false;
    return ok;
}

bool PrivateFileConfig::DeleteAll() {
    const bool ok = wxFileConfig::DeleteAll();
    if (ok)
        unsaved = false;
    return ok;
}

bool PrivateFileConfig::RenameEntry(const wxString& oldName, const wxString& newName) {
    return noted(wxFileConfig::RenameEntry(oldName, newName));
}

bool PrivateFileConfig::RenameGroup(const wxString& oldName, const wxString& newName) {
    return noted(wxFileConfig::RenameGroup(oldName, newName));
}

bool PrivateFileConfig::DeleteEntry(const wxString& key, bool deleteGroupIfEmpty) {
    return noted(wxFileConfig::DeleteEntry(key, deleteGroupIfEmpty));
}

bool PrivateFileConfig::DeleteGroup(const wxString& key) {
    return noted(wxFileConfig::DeleteGroup(key));
}

bool PrivateFileConfig::DoWriteString(const wxString& key, const wxString& value) {
    return noted(wxFileConfig::DoWriteString(key, value));
}

bool PrivateFileConfig::DoWriteLong(const wxString& key, long value) {
    return noted(wxFileConfig::DoWriteLong(key, value));
}

#if wxUSE_BASE64
bool PrivateFileConfig::DoWriteBinary(const wxString& key, const wxMemoryBuffer& buf) {
    return noted(wxFileConfig::DoWriteBinary(key, buf));
}
#endif
