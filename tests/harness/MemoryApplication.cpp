/*
 * Serves configuration reads and writes from a map of texts, with typed accessors layered on the
 * string ones. Writers turn the value into text; readers with a default fall back to it when the
 * key is missing or the text does not parse. Connection answers come from two further maps that
 * tests fill. One mutex guards all three maps and is not recursive, so the typed methods call the
 * string methods without holding it.
 */
#include "harness/MemoryApplication.h"

namespace testutil {

bool MemoryApplication::configWriteString(const wxString& key, const wxString& value) {
    std::lock_guard<std::mutex> lock(mutex);
    values[key] = value;
    return true;
}

bool MemoryApplication::configWriteBool(const wxString& key, bool value) {
    return configWriteString(key, value ? "1" : "0");
}

// The unnamed last argument has no effect here, since values go no further than the map.
bool MemoryApplication::configWriteInt(const wxString& key, long value, bool) {
    return configWriteString(key, wxString::Format("%ld", value));
}

bool MemoryApplication::configReadString(const wxString& key, wxString& out) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = values.find(key);
    // A miss leaves out untouched; configReadStringDefault fills in the default on the false
    // result.
    if (it == values.end())
        return false;
    out = it->second;
    return true;
}

bool MemoryApplication::configReadStringDefault(const wxString& key, wxString& out, const wxString& def) {
    if (configReadString(key, out))
        return true;
    out = def;
    return false;
}

wxString MemoryApplication::configGetString(const wxString& key, const wxString& def) {
    wxString out;
    configReadStringDefault(key, out, def);
    return out;
}

bool MemoryApplication::configReadLong(const wxString& key, long& out, long def) {
    wxString text;
    long v = 0;
    // ToLong needs the whole text to be a number: "42" gives 42, while "42x" or an empty text
    // gives def and false.
    if (configReadString(key, text) && text.ToLong(&v)) {
        out = v;
        return true;
    }
    out = def;
    return false;
}

long MemoryApplication::configGetLong(const wxString& key, long def) {
    long v = def;
    configReadLong(key, v, def);
    return v;
}

int MemoryApplication::configGetInt(const wxString& key, int def) {
    return static_cast<int>(configGetLong(key, def));
}

bool MemoryApplication::configGetBool(const wxString& key, bool def) {
    wxString text;
    if (!configReadString(key, text))
        return def;
    // Just the exact texts count: a stored "1", even from configWriteInt, is true, but "2" or
    // "true" yields def.
    if (text == "1")
        return true;
    if (text == "0")
        return false;
    return def;
}

bool MemoryApplication::has(const wxString& key) {
    std::lock_guard<std::mutex> lock(mutex);
    return values.count(key) != 0;
}

void MemoryApplication::erase(const wxString& key) {
    std::lock_guard<std::mutex> lock(mutex);
    values.erase(key);
}

wxString MemoryApplication::getConnectionIpAsString(uint16_t connectionId) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = connectionIps.find(connectionId);
    return it == connectionIps.end() ? wxString() : it->second;
}

wxString MemoryApplication::getSslPeerInfoString(uint16_t connectionId) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = sslPeerInfos.find(connectionId);
    return it == sslPeerInfos.end() ? wxString() : it->second;
}

void MemoryApplication::setConnectionIp(uint16_t connectionId, const wxString& ip) {
    std::lock_guard<std::mutex> lock(mutex);
    connectionIps[connectionId] = ip;
}

void MemoryApplication::setSslPeerInfo(uint16_t connectionId, const wxString& info) {
    std::lock_guard<std::mutex> lock(mutex);
    sslPeerInfos[connectionId] = info;
}

} // namespace testutil
