#pragma once

#include "foundation/AppEventSubscription.h"
#include "foundation/QualifiedAddressPayload.h"
#include "foundation/ToggleAutoUsePayload.h"
#include "server/ConnectionState.h"

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <vector>

class Application;
class BindAckEvent;
class ClientRecords;
class ConfigStore;
class wxEvtHandler;
class wxThreadEvent;

// The auto-use rules: which free devices the client asks to use by itself
// (the rules under /AutoShare: a device at a port, a device anywhere on a
// server, a port, a whole server, every server), the toggles of the five
// rule kinds, the use requests that a server deferred or took away, and
// what a failed bind does to the rules (a retry, or the rules switched off).
//
// Lock rule: none; main thread only. The handlers run there, and so do the
// core's calls (the device-state and connection-state handlers, the bind
// answers); the configuration store locks for itself.
class AutoUseRules {
public:
    // How a use request leaves: at once (delaySeconds 0) or after that many
    // seconds. postUse, the default, posts APP_EVENT_USE_DEVICE (a delayed
    // post that the exit chain cancels); tests record the requests instead.
    using UseRequester = std::function<void(uint32_t address, uint16_t connectionId, long delaySeconds)>;
    static void postUse(uint32_t address, uint16_t connectionId, long delaySeconds);

    // app: how servers are qualified in the keys; config: where the rules
    // are; records: the devices the rules apply to.
    AutoUseRules(Application& app, ConfigStore& config, ClientRecords& records, UseRequester requestUse = postUse);
    AutoUseRules(const AutoUseRules&) = delete;
    AutoUseRules& operator=(const AutoUseRules&) = delete;

    // Binds the toggles, the by-address and by-name forms, the deferred
    // binds and "AUTO USE CLEAR ALL" on source; every handler lets the event
    // go on to the other handlers. unbind undoes it.
    void bind(wxEvtHandler* source);
    void unbind();

    // The rule part of the device-state handler, after the record changed:
    // a free device that a rule covers is asked for (after
    // /General/AutoUseDelaySec, or 3 s after it was taken away), a deferred
    // one whether or not a rule covers it.
    void deviceStateChanged(const DeviceEvent& device);
    // A use the server deferred, asked for again when the device is free.
    void useDeferred(const QualifiedAddressPayload& device);
    // A device the server took away from this client.
    void deviceTakenAway(uint32_t address, uint16_t connectionId);
    // The connection is gone: its deferred and taken-away entries go too.
    void connectionEnded(uint16_t connectionId);
    const std::vector<QualifiedAddressPayload>& deferredUses() const { return deferred; }
    const std::vector<QualifiedAddressPayload>& takenAwayDevices() const { return kicked; }

    // The user stopped using the device: every rule that covers it goes off.
    void clearForDevice(const wxString& serverSerial, const wxString& serverName, const wxString& interfaceName,
                        uint16_t idProduct, uint16_t idVendor, uint32_t address);

    // What a refused bind of a device did to its rules.
    struct FailedBind {
        // A rule covers the device and the bind failed with an error: the
        // use is asked for again after /General/RetryAutoUseDelaySec.
        bool retrying = false;
        // The all-servers or the server rule covers the device.
        bool serverOrAllRule = false;
    };
    // The rules of a device whose bind the server refused (ack.result not
    // BOUND): a retry after an error; otherwise the rules that asked for it
    // go off (the all and server rules stay after "not authorised"), unless
    // a password answer can be met with the saved password
    // (hasSavedPassword).
    FailedBind bindFailed(const BindAckEvent& ack, const DeviceEvent& device, const ConnectionEvent& connection,
                          bool hasSavedPassword);

    // True when the key holds exactly "1" (found in any letter case);
    // storedKey receives the key as it is stored.
    bool isRuleOn(const wxString& key, wxString* storedKey = nullptr);

private:
    void handleToggleAutoUseAll(wxThreadEvent& event);
    void handleToggleAutoUseHub(wxThreadEvent& event);
    void handleToggleAutoUseDevicePort(wxThreadEvent& event);
    void handleToggleAutoUseDevice(wxThreadEvent& event);
    void handleToggleAutoUsePort(wxThreadEvent& event);
    void handleAutoUseDevicePortByAddress(wxThreadEvent& event);
    void handleAutoUseDeviceByAddress(wxThreadEvent& event);
    void handleAutoUsePortByAddress(wxThreadEvent& event);
    void handleAutoUseHubByName(wxThreadEvent& event);
    void handleBindDeferred(wxThreadEvent& event);
    void handleClearAutoUse(wxThreadEvent& event);

    enum class DeviceRule { DevicePort, Device, Port };
    void toggleDeviceRule(const ToggleAutoUsePayload& toggle, DeviceRule rule);
    void postToggleAutoUse(uint32_t address, uint16_t connectionId, AppEvent<ToggleAutoUsePayload> event);
    // Flips the key between "1" and anything else; returns the new value.
    wxString toggleSetting(const wxString& key);
    // Writes "0" under the spelling the key is stored with, if any.
    void switchOff(const wxString& key);
    // A use request at once, or after /General/AutoUseDelaySec.
    void useNowOrLater(uint32_t address, uint16_t connectionId);
    long useDelaySeconds();

    Application& app;
    ConfigStore& config;
    ClientRecords& records;
    UseRequester requestUse;
    // Use requests that the server deferred.
    std::vector<QualifiedAddressPayload> deferred;
    // Devices that the server took away from this client.
    std::vector<QualifiedAddressPayload> kicked;

    // Last, so that it unbinds before the members its handlers use go.
    AppEventSubscription events;
};
