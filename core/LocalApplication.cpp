#include "core/LocalApplication.h"

#include <wx/filename.h>
#include <wx/utils.h>

#include <csignal>

LocalApplication::LocalApplication(wxAppConsole* owner) : owner(owner) {
    // A peer that goes away mid-write must give an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
}

LocalApplication::~LocalApplication() = default;

void LocalApplication::openConfigFile(const wxString& path) {
    wxFileName name(path);
    name.Normalize(wxPATH_NORM_TILDE | wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE | wxPATH_NORM_LONG |
                   wxPATH_NORM_SHORTCUT);
    const wxString full = name.GetFullPath();
    auto opened = std::make_unique<PrivateFileConfig>(wxEmptyString, wxEmptyString, full, wxEmptyString,
                                                      wxCONFIG_USE_LOCAL_FILE);
    setConfig(std::move(opened));
    configPath = full;
}

void LocalApplication::setConfig(std::unique_ptr<PrivateFileConfig> newConfig) {
    // Values are expanded here, key by key, rather than by the toolkit.
    if (newConfig)
        newConfig->SetExpandEnvVars(false);
    std::unique_ptr<PrivateFileConfig> old;
    {
        wxMutexLocker lock(configMutex);
        old = std::move(config);
        config = std::move(newConfig);
    }
    // The old configuration flushes itself as it goes, outside the lock.
}

bool LocalApplication::isLiteralKey(const wxString& key) {
    // Resolve the key's group the way the configuration does ("." and empty
    // parts dropped, ".." one level up; the root is the current path) and
    // compare without regard to letter case, as the configuration compares
    // names.
    wxString entry;
    const wxString path = key.BeforeLast('/', &entry);
    std::vector<wxString> groups;
    size_t start = 0;
    while (start <= path.length()) {
        size_t end = path.find('/', start);
        if (end == wxString::npos)
            end = path.length();
        const wxString part = path.substr(start, end - start);
        if (part == "..") {
            if (!groups.empty())
                groups.pop_back();
        } else if (!part.empty() && part != ".") {
            groups.push_back(part.Lower());
        }
        start = end + 1;
    }
    if (!groups.empty() && groups.front() == "events")
        return true;
    return groups.size() == 1 && groups.front() == "general" && entry.Lower() == "presavedpasswords";
}

bool LocalApplication::readRawLocked(const wxString& key, wxString& out) {
    if (!config)
        return false;
    return config->Read(key, &out);
}

bool LocalApplication::readTextLocked(const wxString& key, wxString& out) {
    wxString value;
    if (!readRawLocked(key, value))
        return false;
    out = isLiteralKey(key) ? value : wxExpandEnvVars(value);
    return true;
}

bool LocalApplication::readLongLocked(const wxString& key, long& out) {
    wxString value;
    long parsed = 0;
    if (!readRawLocked(key, value) || !value.Trim(true).Trim(false).ToLong(&parsed))
        return false;
    out = parsed;
    return true;
}

bool LocalApplication::flushLocked() {
    return config && config->Flush();
}

bool LocalApplication::configWriteString(const wxString& key, const wxString& value) {
    wxMutexLocker lock(configMutex);
    if (!lock.IsOk() || !config || !config->Write(key, value))
        return false;
    flushLocked();
    return true;
}

bool LocalApplication::configWriteBool(const wxString& key, bool value) {
    wxMutexLocker lock(configMutex);
    if (!lock.IsOk() || !config || !config->Write(key, wxString(value ? "1" : "0")))
        return false;
    flushLocked();
    return true;
}

bool LocalApplication::configWriteInt(const wxString& key, long value, bool flush) {
    wxMutexLocker lock(configMutex);
    if (!lock.IsOk() || !config || !config->Write(key, value))
        return false;
    if (flush)
        flushLocked();
    return true;
}

bool LocalApplication::configReadString(const wxString& key, wxString& out) {
    wxMutexLocker lock(configMutex);
    return lock.IsOk() && readTextLocked(key, out);
}

bool LocalApplication::configReadStringDefault(const wxString& key, wxString& out, const wxString& def) {
    wxMutexLocker lock(configMutex);
    if (lock.IsOk() && readTextLocked(key, out))
        return true;
    out = def;
    return false;
}

wxString LocalApplication::configGetString(const wxString& key, const wxString& def) {
    wxString value;
    configReadStringDefault(key, value, def);
    return value;
}

bool LocalApplication::configReadLong(const wxString& key, long& out, long def) {
    wxMutexLocker lock(configMutex);
    if (lock.IsOk() && readLongLocked(key, out))
        return true;
    out = def;
    return false;
}

long LocalApplication::configGetLong(const wxString& key, long def) {
    long value = def;
    configReadLong(key, value, def);
    return value;
}

int LocalApplication::configGetInt(const wxString& key, int def) {
    return static_cast<int>(configGetLong(key, def));
}

bool LocalApplication::configGetBool(const wxString& key, bool def) {
    // As the toolkit reads booleans: any whole number, non-zero for true.
    long value = 0;
    wxMutexLocker lock(configMutex);
    if (!lock.IsOk() || !readLongLocked(key, value))
        return def;
    return value != 0;
}

bool LocalApplication::configDeleteEntry(const wxString& key) {
    wxMutexLocker lock(configMutex);
    if (!lock.IsOk() || !config || !config->DeleteEntry(key, true))
        return false;
    flushLocked();
    return true;
}

bool LocalApplication::configDeleteGroup(const wxString& group) {
    wxMutexLocker lock(configMutex);
    if (!lock.IsOk() || !config || !config->DeleteGroup(group))
        return false;
    flushLocked();
    return true;
}

bool LocalApplication::configFlush() {
    wxMutexLocker lock(configMutex);
    return lock.IsOk() && flushLocked();
}
