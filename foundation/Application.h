#pragma once

#include <wx/object.h>
#include <wx/string.h>
#include <cstdint>

class Controller;

// The one interface through which components reach the configuration file,
// the start-up flags and the two questions about server connections.
// Every configuration operation is safe from any thread.
class Application : public wxObject {
public:
    Application() = default;
    ~Application() override = default;

    virtual bool configWriteString(const wxString& key, const wxString& value) = 0;
    virtual bool configWriteBool(const wxString& key, bool value) = 0;
    virtual bool configWriteInt(const wxString& key, long value, bool flush) = 0;
    virtual bool configReadString(const wxString& key, wxString& out) = 0;
    virtual bool configReadStringDefault(const wxString& key, wxString& out, const wxString& def) = 0;
    virtual wxString configGetString(const wxString& key, const wxString& def) = 0;
    virtual bool configReadLong(const wxString& key, long& out, long def) = 0;
    virtual long configGetLong(const wxString& key, long def) = 0;
    virtual int configGetInt(const wxString& key, int def) = 0;
    virtual bool configGetBool(const wxString& key, bool def) = 0;
    virtual wxString getConnectionIpAsString(uint16_t connectionId) = 0;
    virtual wxString getSslPeerInfoString(uint16_t connectionId) = 0;

    // The server part of the auto-use, hook and saved-password keys: the
    // name (or the serial without qualifyByName), then "|" and the
    // interface with qualifyByInterface. A server without a name goes by its
    // serial, as the tree shows it: an empty name would make a key of the
    // bare group. The core and the desktop menus use this one rule.
    wxString getQualifiedServerName(const wxString& serverName, const wxString& serverSerial,
                                    const wxString& interfaceName) const {
        wxString name = qualifyByName && !serverName.empty() ? serverName : serverSerial;
        if (qualifyByInterface && !interfaceName.empty())
            name << "|" << interfaceName;
        return name;
    }

    // Start-up flags; all false after construction except autoFindAtStart.
    bool qualifyByName = false;
    bool qualifyByInterface = false;
    bool debugMode = false;
    bool autoFindAtStart = true;
    bool startMinimized = false;
    bool isServiceFrontEnd = false;
    bool restartOnExit = false;
    bool suppressRestart = false;
    bool deleteConfigOnExit = false;
    bool daemonMode = false;
    bool adminMode = false;
    bool preferIPv6 = false;
    bool traceMsgs = false;
    Controller* controller = nullptr;
};
