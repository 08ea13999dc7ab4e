/*
 * Reads, changes and flushes of one configuration object, each made under the store's mutex.
 * Public operations take the lock once and leave the work to the helpers ending in Locked, which
 * expect it held; since the mutex is not recursive, a public operation must not be called while it
 * is held. Text reads take the raw value and expand it unless its key is literal, while number
 * reads parse it unexpanded. A change raises the counter only after the configuration accepts it,
 * then usually flushes.
 */
#include "core/ConfigStore.h"

#include "foundation/ProductInfo.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <utility>
#include <vector>

wxString ConfigStore::open(const wxString& path) {
    wxFileName name(path);
    name.Normalize(wxPATH_NORM_TILDE | wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE | wxPATH_NORM_LONG |
                   wxPATH_NORM_SHORTCUT);
    const wxString full = name.GetFullPath();
    replace(std::make_unique<PrivateFileConfig>(wxEmptyString, wxEmptyString, full, wxEmptyString,
                                                wxCONFIG_USE_LOCAL_FILE));
    return full;
}

// A null newConfig is accepted and leaves the store closed. The expansion switch is set before the
// lock because no other thread can reach the new object through the store yet.
void ConfigStore::replace(std::unique_ptr<PrivateFileConfig> newConfig) {
    // Values are expanded here, key by key, rather than by the toolkit.
    if (newConfig)
        newConfig->SetExpandEnvVars(false);
    // Declared outside the block so that it is destroyed after the mutex is released; other
    // threads then need not wait for its last write to disk.
    std::unique_ptr<PrivateFileConfig> old;
    {
        wxMutexLocker lock(mutex);
        old = std::move(config);
        config = std::move(newConfig);
        ++changes;
    }
    // The old configuration flushes itself as it goes, outside the lock.
}

wxString ConfigStore::localFilePath() {
    wxMutexLocker lock(mutex);
    return config ? config->localFilePath() : wxString();
}

bool ConfigStore::isOpen() {
    wxMutexLocker lock(mutex);
    return config != nullptr;
}

void ConfigStore::close(bool deleteFile) {
    std::unique_ptr<PrivateFileConfig> last;
    {
        wxMutexLocker lock(mutex);
        // The entries are dropped before the move, so that the object destroyed at the end has
        // none of them left to write back. The count rises below even if nothing was open.
        if (deleteFile && config)
            config->DeleteAll();
        last = std::move(config);
        ++changes;
    }
    // Deleted outside the lock.
}

bool ConfigStore::readStringAnyCase(const wxString& key, wxString& out, wxString* storedKey) {
    if (readString(key, out)) {
        if (storedKey)
            *storedKey = key;
        return true;
    }
    wxString entry;
    // "/General/Name" splits into "/General" and "Name"; "/Name" and "Name" both give an empty
    // group, which is searched as the root. A key ending in "/" has no entry name and is refused
    // below.
    const wxString group = key.BeforeLast('/', &entry);
    wxString match;
    {
        wxMutexLocker lock(mutex);
        if (!lock.IsOk() || !config || entry.empty())
            return false;
        // Enumeration works on the configuration's current path, which relative keys also depend
        // on, so it is put back before the lock is released.
        const wxString oldPath = config->GetPath();
        config->SetPath(group.empty() ? wxString("/") : group);
        wxString name;
        long cookie = 0;
        for (bool more = config->GetFirstEntry(name, cookie); more; more = config->GetNextEntry(name, cookie)) {
            if (name.CmpNoCase(entry) == 0) {
                match = name;
                break;
            }
        }
        config->SetPath(oldPath);
    }
    // readString locks the mutex again, so the search must have released it by now. Another thread
    // may delete the entry in between; the result is then false and storedKey stays untouched.
    if (match.empty() || !readString(group + "/" + match, out))
        return false;
    if (storedKey)
        *storedKey = group + "/" + match;
    return true;
}

namespace {

// The groups of a key resolved the way the configuration resolves them
// ("." and empty parts dropped, ".." one level up; the root is the current
// path), in lower case, as the configuration compares names without regard
// to letter case; entry receives the entry name in lower case.
std::vector<wxString> resolvedGroups(const wxString& key, wxString& entry) {
    const wxString path = key.BeforeLast('/', &entry);
    entry.MakeLower();
    std::vector<wxString> groups;
    size_t start = 0;
    // The bound includes the length, so an empty path yields one empty part, which is dropped. For
    // "/General/../Events/./OnX" the parts are "", "General", "..", "Events" and ".", leaving the
    // single group "events" and the entry "onx". A ".." at the root has no effect.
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
    return groups;
}

} // namespace

bool ConfigStore::isSavedPasswordsKey(const wxString& key) {
    wxString entry;
    const std::vector<wxString> groups = resolvedGroups(key, entry);
    // Exactly one group is required: "/general/./PRESAVEDPASSWORDS" matches,
    // "/General/Sub/PresavedPasswords" does not.
    return groups.size() == 1 && groups.front() == "general" && entry == "presavedpasswords";
}

bool ConfigStore::isLiteralKey(const wxString& key) {
    wxString entry;
    const std::vector<wxString> groups = resolvedGroups(key, entry);
    // Any depth below the group counts, so "/Events/A/B" is literal too. Expansion would alter a
    // command or password that contains something like "$HOME".
    if (!groups.empty() && groups.front() == "events")
        return true;
    return isSavedPasswordsKey(key);
}

bool ConfigStore::readRawLocked(const wxString& key, wxString& out) {
    if (!config)
        return false;
    // The toolkit's own expansion was turned off in replace, so this is the stored text.
    return config->Read(key, &out);
}

bool ConfigStore::readTextLocked(const wxString& key, wxString& out) {
    wxString value;
    if (!readRawLocked(key, value))
        return false;
    out = isLiteralKey(key) ? value : wxExpandEnvVars(value);
    return true;
}

bool ConfigStore::readLongLocked(const wxString& key, long& out) {
    wxString value;
    long parsed = 0;
    // The whole text must be a decimal number once the blanks around it are trimmed: " 42 " gives
    // 42, while "42x", an empty text or a number too large for long fails and leaves out
    // unchanged.
    if (!readRawLocked(key, value) || !value.Trim(true).Trim(false).ToLong(&parsed))
        return false;
    out = parsed;
    return true;
}

bool ConfigStore::flushLocked() {
    if (!config)
        return false;
    if (config->Flush())
        return true;
    wxLogError("The configuration could not be saved to %s: the change is lost when %s ends", config->localFilePath(),
               wxString::FromUTF8(PRODUCT_NAME));
    return false;
}

bool ConfigStore::writeString(const wxString& key, const wxString& value) {
    wxMutexLocker lock(mutex);
    if (!lock.IsOk() || !config)
        return false;
    // The saved device passwords reach only a file that its owner alone can
    // read: narrowed before the flush, whose new file keeps the old mode,
    // and again after it in case the flush made the file.
    const bool secret = isSavedPasswordsKey(key);
    if (secret)
        config->keepFilePrivate();
    if (!config->Write(key, value))
        return false;
    ++changes;
    // A failed flush is logged but does not change the result: true means that the value is in
    // effect in memory, not that it reached the file.
    flushLocked();
    if (secret)
        config->keepFilePrivate();
    return true;
}

bool ConfigStore::writeBool(const wxString& key, bool value) {
    wxMutexLocker lock(mutex);
    if (!lock.IsOk() || !config || !config->Write(key, wxString(value ? "1" : "0")))
        return false;
    ++changes;
    flushLocked();
    return true;
}

// Without flush the new value is visible to reads at once and reaches the file with the next
// flush, whichever operation causes it.
bool ConfigStore::writeInt(const wxString& key, long value, bool flush) {
    wxMutexLocker lock(mutex);
    if (!lock.IsOk() || !config || !config->Write(key, value))
        return false;
    ++changes;
    if (flush)
        flushLocked();
    return true;
}

bool ConfigStore::readString(const wxString& key, wxString& out) {
    wxMutexLocker lock(mutex);
    return lock.IsOk() && readTextLocked(key, out);
}

bool ConfigStore::readStringDefault(const wxString& key, wxString& out, const wxString& def) {
    wxMutexLocker lock(mutex);
    if (lock.IsOk() && readTextLocked(key, out))
        return true;
    // The default is handed over as it is, without expansion, also when no configuration is open.
    out = def;
    return false;
}


bool ConfigStore::readLong(const wxString& key, long& out, long def) {
    wxMutexLocker lock(mutex);
    if (lock.IsOk() && readLongLocked(key, out))
        return true;
    out = def;
    return false;
}



bool ConfigStore::getBool(const wxString& key, bool def) {
    // As the toolkit reads booleans: any whole number, non-zero for true.
    long value = 0;
    wxMutexLocker lock(mutex);
    if (!lock.IsOk() || !readLongLocked(key, value))
        return def;
    // "2" and "-1" are true and "0" is false; a word such as "yes" does not parse and gives def.
    return value != 0;
}

bool ConfigStore::deleteEntry(const wxString& key) {
    wxMutexLocker lock(mutex);
    if (!lock.IsOk() || !config || !config->DeleteEntry(key, true))
        return false;
    ++changes;
    flushLocked();
    return true;
}

bool ConfigStore::deleteGroup(const wxString& group) {
    wxMutexLocker lock(mutex);
    if (!lock.IsOk() || !config || !config->DeleteGroup(group))
        return false;
    ++changes;
    flushLocked();
    return true;
}

bool ConfigStore::flush() {
    wxMutexLocker lock(mutex);
    // Unlike the writes, this reports whether the save itself succeeded; false also when nothing
    // is open.
    return lock.IsOk() && flushLocked();
}
