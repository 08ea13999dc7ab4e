#pragma once

#include <wx/fileconf.h>

// The toolkit's INI file configuration, with the per-user file kept private
// to its owner: when a flush has to create the file, it is created with mode
// 0600 whatever the process's file-creation mask, and the toolkit's flush
// (a temporary file renamed over the old one) keeps the mode of the file it
// replaces. The file holds saved device passwords.
//
// Arguments as for wxFileConfig. Not thread-safe by itself; the application
// serialises every access.
class PrivateFileConfig : public wxFileConfig {
public:
    PrivateFileConfig(const wxString& appName, const wxString& vendorName, const wxString& localFilename,
                      const wxString& globalFilename, long style);
    ~PrivateFileConfig() override;

    bool Flush(bool currentOnly = false) override;
    bool DeleteAll() override;

    bool RenameEntry(const wxString& oldName, const wxString& newName) override;
    bool RenameGroup(const wxString& oldName, const wxString& newName) override;
    bool DeleteEntry(const wxString& key, bool deleteGroupIfEmpty = true) override;
    bool DeleteGroup(const wxString& key) override;

    // Narrows an existing per-user file to mode 0600 (a link is not
    // followed); called before a secret is written to it.
    void keepFilePrivate();

    // The full path of the per-user file that flushes write; empty when the
    // configuration has none.
    const wxString& localFilePath() const { return localFile; }

protected:
    bool DoWriteString(const wxString& key, const wxString& value) override;
    bool DoWriteLong(const wxString& key, long value) override;
#if wxUSE_BASE64
    bool DoWriteBinary(const wxString& key, const wxMemoryBuffer& buf) override;
#endif

private:
    bool noted(bool changedNow);
    void createLocalFile();

    wxString localFile;
    bool unsaved = false;
};
