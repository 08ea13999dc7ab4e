#pragma once

#include "foundation/Application.h"

#include <map>
#include <mutex>

namespace testutil {

// An Application whose configuration lives in memory, for tests of
// components that only need the interface. Values are kept as text, as the
// file configuration keeps them; booleans as "1"/"0".
class MemoryApplication : public Application {
public:
    bool configWriteString(const wxString& key, const wxString& value) override;
    bool configWriteBool(const wxString& key, bool value) override;
    bool configWriteInt(const wxString& key, long value, bool flush) override;
    bool configReadString(const wxString& key, wxString& out) override;
    bool configReadStringDefault(const wxString& key, wxString& out, const wxString& def) override;
    wxString configGetString(const wxString& key, const wxString& def) override;
    bool configReadLong(const wxString& key, long& out, long def) override;
    long configGetLong(const wxString& key, long def) override;
    int configGetInt(const wxString& key, int def) override;
    bool configGetBool(const wxString& key, bool def) override;
    // The answers of the two connection questions: what was set for the
    // connection id, else the empty text.
    wxString getConnectionIpAsString(uint16_t connectionId) override;
    wxString getSslPeerInfoString(uint16_t connectionId) override;
    void setConnectionIp(uint16_t connectionId, const wxString& ip);
    void setSslPeerInfo(uint16_t connectionId, const wxString& info);

    bool has(const wxString& key);
    void erase(const wxString& key);

private:
    std::mutex mutex;
    std::map<wxString, wxString> values;
    std::map<uint16_t, wxString> connectionIps;
    std::map<uint16_t, wxString> sslPeerInfos;
};

} // namespace testutil
