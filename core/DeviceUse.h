#pragma once

#include "foundation/AppEventSubscription.h"
#include "server/ConnectionState.h"

#include <wx/string.h>

class Application;
class AutoUseRules;
class BindAckEvent;
class ClientRecords;
class ConfigStore;
class DriverBridge;
class SavedPasswords;
class wxEvtHandler;
class wxThreadEvent;

// Use and release of devices: a use request starts the driver bridge and
// runs the user's before-bind hooks, then goes to the server; a release
// clears the device's auto-use rules (when the use is this client's) and
// runs the before-unbind hook; the server's bind and unbind answers run the
// after-hooks, meet a password request with the saved password or ask the
// user, and let the auto-use rules answer a failed bind. The hook commands
// are stored here too (/Events/...).
//
// Lock rule: none; main thread only (every handler runs there). Nothing is
// locked while a hook command runs: a hook is a spawned process that the
// main thread waits for, and the configuration store locks only for each
// read or write.
class DeviceUse {
public:
    DeviceUse(Application& app, ConfigStore& config, ClientRecords& records, SavedPasswords& passwords,
              AutoUseRules& autoUse, DriverBridge& bridge);
    DeviceUse(const DeviceUse&) = delete;
    DeviceUse& operator=(const DeviceUse&) = delete;

    // Binds the use, release and answer events and the hook store on
    // source; every handler lets the event go on to the other handlers.
    void bind(wxEvtHandler* source);
    void unbind();

    // The "STOP USING ALL" filter: empty, a host, or a host and a port.
    static bool serverMatches(const wxString& filter, const ConnectionEvent& connection);

private:
    void handleUseDevice(wxThreadEvent& event);
    void handleStopUsingDevice(wxThreadEvent& event);
    void handleStopUsingAll(wxThreadEvent& event);
    void handleStopUsingAllLocal(wxThreadEvent& event);
    void handleBindAck(wxThreadEvent& event);
    void handleUnbindAck(wxThreadEvent& event);
    void handleSetClientDeviceEvent(wxThreadEvent& event);
    void bindSucceeded(const BindAckEvent& ack);
    void bindFailed(const BindAckEvent& ack);

    // Runs one hook command through "/bin/sh -c" and logs the outcome.
    void executeClientHook(const wxString& key, const wxString& command);
    // Runs the hooks of one kind ("onClientBeforeBind", ...) for a device:
    // every existing key form when allForms, else only the first existing.
    void runClientHooks(const wxString& hook, const DeviceEvent& device, const ConnectionEvent& connection,
                        bool allForms);

    Application& app;
    ConfigStore& config;
    ClientRecords& records;
    SavedPasswords& passwords;
    AutoUseRules& autoUse;
    DriverBridge& bridge;

    // Last, so that it unbinds before the members its handlers use go.
    AppEventSubscription events;
};
