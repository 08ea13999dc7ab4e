#pragma once

#include "core/PrivateFileConfig.h"

#include <wx/string.h>
#include <wx/thread.h>

#include <atomic>
#include <cstdint>
#include <memory>

// The client's configuration file behind the application interface.
//
// Rules: string and boolean writes are flushed at once, integer writes when
// the caller asks; reads never write anything and give the caller's default
// for an absent or unparsable value; booleans are stored as "1" and "0".
// Text reads expand environment variables in the value, except for the saved
// device passwords (/General/PresavedPasswords) and the user hook commands
// (/Events/...), which come back exactly as stored.
//
// Lock rule: every operation takes the store's own mutex, so any thread may
// call them. It is the innermost lock of the client: nothing else is taken
// while it is held and nothing outside this class holds it.
class ConfigStore {
public:
    ConfigStore() = default;
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;

    bool writeString(const wxString& key, const wxString& value);
    bool writeBool(const wxString& key, bool value);
    bool writeInt(const wxString& key, long value, bool flush);
    bool readString(const wxString& key, wxString& out);
    bool readStringDefault(const wxString& key, wxString& out, const wxString& def);
    bool readLong(const wxString& key, long& out, long def);
    bool getBool(const wxString& key, bool def);
    // readString, but an entry whose name differs from the key's only in
    // letter case is found too (the first such entry of the group);
    // storedKey, when given, receives the key as it is stored.
    bool readStringAnyCase(const wxString& key, wxString& out, wxString* storedKey = nullptr);

    // Deletes one entry (and its group when that becomes empty), or a whole
    // group, and flushes; false when there was nothing to delete.
    bool deleteEntry(const wxString& key);
    bool deleteGroup(const wxString& group);
    // Writes every unsaved value (integers written without flush) to the
    // file.
    bool flush();

    // Opens the file at path: "~", "." and ".." are resolved and the path is
    // made absolute against the current directory, without expanding
    // environment variables; the file is the per-user file, read and
    // written, with no system-wide file. Returns the full path. A missing
    // file is created, owner-only, by the first flush.
    wxString open(const wxString& path);
    // Takes over a configuration built elsewhere, replacing the one before.
    void replace(std::unique_ptr<PrivateFileConfig> newConfig);
    // The file that flushes write; empty while none is open.
    wxString localFilePath();
    bool isOpen();
    // Counts the changes: every write, deletion, replacement and close
    // adds one once it is made, so a reader that took the count before it
    // read may keep what it read while the count stays the same.
    uint64_t changeCount() const { return changes; }

    // The end of the process: the values are written (the file erased
    // instead when deleteFile) and the store is closed.
    void close(bool deleteFile);

private:
    bool readRawLocked(const wxString& key, wxString& out);
    bool readTextLocked(const wxString& key, wxString& out);
    bool readLongLocked(const wxString& key, long& out);
    bool flushLocked();
    // Keys whose values are used exactly as stored.
    static bool isLiteralKey(const wxString& key);
    // /General/PresavedPasswords, however it is spelt.
    static bool isSavedPasswordsKey(const wxString& key);

    // Guards config.
    wxMutex mutex;
    std::atomic<uint64_t> changes{0};
    // Null until the start opens a file, and again after close.
    std::unique_ptr<PrivateFileConfig> config;
};
