// The client core's auto-use rules: the rule part of the device-state
// handler, the toggles of the five rule kinds and the clearing of a
// device's rules when the user stops using it.
#include "core/LocalApplication.h"

#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/ConfigKey.h"
#include "foundation/DelayedPosts.h"
#include "foundation/QualifiedAddressPayload.h"
#include "foundation/ToggleAutoUsePayload.h"

#include <wx/app.h>

#include <algorithm>
#include <cstdlib>

namespace {

// strtol reads the leading number and stops at the first character that does not fit: "5 sec"
// gives 5, "-2" gives -2, and text without a leading number gives 0. A number too large for a long
// comes back as the largest long, which startDelayedUse then cuts to its own limit.
long leadingDecimal(const wxString& text) {
    const std::string s(text.utf8_str());
    return std::strtol(s.c_str(), nullptr, 10);
}

// Entries are one-shot: a match is erased as it is reported, so one note leads to one use. If a
// device was noted twice, a call removes the first entry and leaves the second. Address and
// connection id must both match, because the records are looked up by that pair.
template <typename List>
bool takeEntry(List& list, uint32_t address, uint16_t connectionId) {
    auto found = std::find_if(list.begin(), list.end(), [&](const QualifiedAddressPayload& p) {
        return p.address == address && p.connectionId == connectionId;
    });
    if (found == list.end())
        return false;
    list.erase(found);
    return true;
}

} // namespace

// A rule is on when its stored text is exactly "1"; a missing key or another value such as "true"
// counts as off. Callers that write the rule back pass storedKey to learn the spelling under which
// it was found.
bool LocalApplication::isAutoUseRuleOn(const wxString& key, wxString* storedKey) {
    wxString value;
    return configReadStringAnyCase(key, value, storedKey) && value == "1";
}

// Flips one rule and returns the new value, so callers compare the result with "1" to see whether
// they just turned it on. A missing key counts as off: missing or "0" becomes "1", and "1" becomes
// "0".
wxString LocalApplication::toggleAutoUseSetting(const wxString& key) {
    wxString value;
    // Preset to the caller's spelling, so that a missing key is created under it. An existing key
    // is written back under its stored spelling; otherwise a second entry differing in case could
    // appear beside it.
    wxString stored = key;
    const bool present = configReadStringAnyCase(key, value, &stored);
    const wxString next = (present && value == "1") ? "0" : "1";
    configWriteString(stored, next);
    return next;
}

// Posts the same event as an immediate use. handleUseDevice therefore looks the device up when the
// delay is over, and a device gone by then ends in a log line.
void LocalApplication::startDelayedUse(uint32_t address, uint16_t connectionId, long seconds) {
    // The delay comes from a setting: a year at most, so that it converts
    // to the post's milliseconds without overflow.
    const long longest = 365L * 24 * 3600;
    DelayedPosts::postAfter(std::chrono::seconds(std::min(std::max(seconds, 0L), longest)), APP_EVENT_USE_DEVICE,
                            QualifiedAddressPayload(address, connectionId));
}

// The toggle handlers come through here. applyAutoUseRules makes the same choice itself, because
// it has the kicked-device case to place between the two branches.
void LocalApplication::useNowOrLater(uint32_t address, uint16_t connectionId) {
    // A negative delay counts as none.
    const long delay = leadingDecimal(configGetString("/General/AutoUseDelaySec", "0"));
    if (delay > 0)
        startDelayedUse(address, connectionId, delay);
    else
        AppEventBus::post(APP_EVENT_USE_DEVICE, QualifiedAddressPayload(address, connectionId));
}

// Decides what a device's new state means for automatic use: a busy device cancels a waiting use,
// a free one is taken if a rule is on or if a use was waiting for it. The record must already
// exist and hold its connection event, since the rule keys are built from the server's names.
void LocalApplication::applyAutoUseRules(const DeviceEvent& device) {
    ConnectionState* found = records.find(device.connectionId);
    if (!found)
        return;
    ConnectionState& record = *found;
    if (!(device.state & DeviceEvent::PRESENT))
        return;
    if (device.state & DeviceEvent::IN_USE) {
        // A use that waited for the device to become free has no purpose once the device is in
        // use; left in the list, it would fire at the next release.
        takeEntry(deferredUses, device.address, device.connectionId);
        return;
    }
    // Free: a serial-port name of an earlier use no longer holds.
    records.forgetComPortName(device.address, device.connectionId);
    if (!record.connectionEvent)
        return;
    const ConnectionEvent& c = *record.connectionEvent;
    const wxString server = getQualifiedServerName(c.serverName, c.serverSerial, c.interfaceName);
    // The five keys run from the narrowest rule to the widest, and the first one that is on ends
    // the search. The order saves reads but does not change the result.
    const bool ruleOn =
        isAutoUseRuleOn(ConfigKey::autoShareDevicePort(server, device.idProduct, device.idVendor, device.address)) ||
        isAutoUseRuleOn(ConfigKey::autoShareDevice(server, device.idProduct, device.idVendor)) ||
        isAutoUseRuleOn(ConfigKey::autoSharePort(server, device.address)) ||
        isAutoUseRuleOn(ConfigKey::autoShareServer(server)) || isAutoUseRuleOn(ConfigKey::autoShareAll());
    if (ruleOn) {
        const long delay = leadingDecimal(configGetString("/General/AutoUseDelaySec", "0"));
        // A configured delay wins over the kick pause. With AutoUseDelaySec at 10 the use comes
        // after 10 seconds, kicked or not; with 0 it comes after 3 seconds for a device noted by
        // handleUnbindAck, and at once otherwise.
        if (delay > 0)
            startDelayedUse(device.address, device.connectionId, delay);
        else if (takeEntry(kickedDevices, device.address, device.connectionId))
            // Taken away a moment ago: give the other client a little time.
            startDelayedUse(device.address, device.connectionId, 3);
        else
            AppEventBus::post(APP_EVENT_USE_DEVICE, QualifiedAddressPayload(device.address, device.connectionId));
    } else if (takeEntry(deferredUses, device.address, device.connectionId)) {
        // No rule is on, but handleBindDeferred noted a use for this device. The entry is gone by
        // now, so the device is requested once and not at each later release.
        AppEventBus::post(APP_EVENT_USE_DEVICE, QualifiedAddressPayload(device.address, device.connectionId));
    }
}

void LocalApplication::handleToggleAutoUseAll(wxThreadEvent& event) {
    event.Skip();
    // Turning the rule off stops here: devices already in use stay in use.
    if (toggleAutoUseSetting(ConfigKey::autoShareAll()) != "1")
        return;
    // Without this pass the rule would take effect only at the next state event of a device. The
    // map's key is the connection id, which the use request needs beside the address.
    for (const auto& entry : records.all())
        for (const DeviceEvent& device : entry.second->devices)
            if (!(device.state & DeviceEvent::IN_USE))
                useNowOrLater(device.address, entry.first);
}

void LocalApplication::handleToggleAutoUseHub(wxThreadEvent& event) {
    event.Skip();
    const ToggleAutoUsePayload toggle = event.GetPayload<ToggleAutoUsePayload>();
    const wxString server =
        getQualifiedServerName(toggle.serverName, toggle.serverSerial, toggle.serverInterfaceName);
    if (toggleAutoUseSetting(ConfigKey::autoShareServer(server)) != "1")
        return;
    for (const auto& entry : records.all()) {
        if (!entry.second->connectionEvent)
            continue;
        const ConnectionEvent& c = *entry.second->connectionEvent;
        // Compares servers by name or by serial, as qualifyByName says, and by interface too if
        // qualifyByInterface is set. Several connections can match, so one toggle may request
        // devices on more than one of them.
        const bool sameServer = qualifyByName ? c.serverName == toggle.serverName : c.serverSerial == toggle.serverSerial;
        if (!sameServer || (qualifyByInterface && c.interfaceName != toggle.serverInterfaceName))
            continue;
        for (const DeviceEvent& device : entry.second->devices)
            if (!(device.state & DeviceEvent::IN_USE))
                useNowOrLater(device.address, entry.first);
    }
}

namespace {
// Names the one of the three device-level keys that a toggle flips; toggleDeviceRule sets the
// other two to "0".
enum class DeviceRule { DevicePort, Device, Port };
}

// Keeps at most one of the three device-level rules on. If the device rule is on and the port rule
// is toggled from "0", the port rule becomes "1" and the device rule "0". The server and
// all-devices rules are not touched.
static void toggleDeviceRule(LocalApplication& app, const ToggleAutoUsePayload& toggle, DeviceRule rule) {
    const wxString server =
        app.getQualifiedServerName(toggle.serverName, toggle.serverSerial, toggle.serverInterfaceName);
    const wxString devicePort =
        ConfigKey::autoShareDevicePort(server, toggle.idProduct, toggle.idVendor, toggle.address);
    const wxString device = ConfigKey::autoShareDevice(server, toggle.idProduct, toggle.idVendor);
    const wxString port = ConfigKey::autoSharePort(server, toggle.address);
    const wxString& own = rule == DeviceRule::DevicePort ? devicePort : rule == DeviceRule::Device ? device : port;
    // The state bits come from the payload, so they show the device as it was when the toggle was
    // posted.
    if (app.toggleAutoUseSetting(own) == "1" && !(toggle.state & DeviceEvent::IN_USE))
        app.useNowOrLater(toggle.address, toggle.connectionId);
    // Written under the spelling the key is stored with, if any.
    auto off = [&app](const wxString& key) {
        wxString value;
        wxString stored = key;
        app.configReadStringAnyCase(key, value, &stored);
        app.configWriteString(stored, "0");
    };
    // Runs even if the toggle just turned its own rule off, which leaves all three at "0". Keys
    // that were missing are created with "0".
    switch (rule) {
    case DeviceRule::DevicePort:
        off(device);
        off(port);
        break;
    case DeviceRule::Device:
        off(devicePort);
        off(port);
        break;
    case DeviceRule::Port:
        off(devicePort);
        off(device);
        break;
    }
}

void LocalApplication::handleToggleAutoUseDevicePort(wxThreadEvent& event) {
    event.Skip();
    toggleDeviceRule(*this, event.GetPayload<ToggleAutoUsePayload>(), DeviceRule::DevicePort);
}

void LocalApplication::handleToggleAutoUseDevice(wxThreadEvent& event) {
    event.Skip();
    toggleDeviceRule(*this, event.GetPayload<ToggleAutoUsePayload>(), DeviceRule::Device);
}

void LocalApplication::handleToggleAutoUsePort(wxThreadEvent& event) {
    event.Skip();
    toggleDeviceRule(*this, event.GetPayload<ToggleAutoUsePayload>(), DeviceRule::Port);
}

// Turns an address into a full toggle event by filling the payload from the records; the toggle
// handler bound to that event then does the work. Nothing is posted for an unknown device or
// before the connection event has arrived.
void LocalApplication::postToggleAutoUse(uint32_t address, uint16_t connectionId,
                                         AppEvent<ToggleAutoUsePayload> event) {
    ConnectionState* connection = nullptr;
    const DeviceEvent* device = records.findDevice(address, connectionId, &connection);
    if (!device || !connection->connectionEvent)
        return;
    const ConnectionEvent& c = *connection->connectionEvent;
    AppEventBus::post(event, ToggleAutoUsePayload(device->serverSerial, c.serverName, c.interfaceName,
                                                    device->idProduct, device->idVendor, device->address,
                                                    connectionId, device->state));
}

void LocalApplication::handleAutoUseDevicePortByAddress(wxThreadEvent& event) {
    event.Skip();
    const QualifiedAddressPayload p = event.GetPayload<QualifiedAddressPayload>();
    postToggleAutoUse(p.address, p.connectionId, APP_EVENT_TOGGLE_AUTO_USE_DEVICE_PORT);
}

void LocalApplication::handleAutoUseDeviceByAddress(wxThreadEvent& event) {
    event.Skip();
    const QualifiedAddressPayload p = event.GetPayload<QualifiedAddressPayload>();
    postToggleAutoUse(p.address, p.connectionId, APP_EVENT_TOGGLE_AUTO_USE_DEVICE);
}

void LocalApplication::handleAutoUsePortByAddress(wxThreadEvent& event) {
    event.Skip();
    const QualifiedAddressPayload p = event.GetPayload<QualifiedAddressPayload>();
    postToggleAutoUse(p.address, p.connectionId, APP_EVENT_TOGGLE_AUTO_USE_PORT);
}

void LocalApplication::handleAutoUseHubByName(wxThreadEvent& event) {
    event.Skip();
    const wxString name = event.GetString();
    for (const auto& entry : records.all()) {
        if (!entry.second->connectionEvent)
            continue;
        const ConnectionEvent& c = *entry.second->connectionEvent;
        if (c.serverName != name)
            continue;
        // The zeros fill the device fields, which handleToggleAutoUseHub does not read.
        AppEventBus::post(APP_EVENT_TOGGLE_AUTO_USE_HUB,
                          ToggleAutoUsePayload(c.serverSerial, c.serverName, c.interfaceName, 0, 0, 0, 0, 0));
        // Stops at the first match, because posting for a second connection of the same name could
        // flip the same server key back again.
        return;
    }
}

// Covers the server and all-devices rules too, not just the three of the device. If one of them
// stayed on, applyAutoUseRules would take the device back as soon as it was reported free.
void LocalApplication::clearAutoUseForDevice(const wxString& serverSerial, const wxString& serverName,
                                             const wxString& interfaceName, uint16_t idProduct, uint16_t idVendor,
                                             uint32_t address) {
    const wxString server = getQualifiedServerName(serverName, serverSerial, interfaceName);
    const wxString keys[] = {
        ConfigKey::autoShareDevicePort(server, idProduct, idVendor, address),
        ConfigKey::autoShareDevice(server, idProduct, idVendor),
        ConfigKey::autoSharePort(server, address),
        ConfigKey::autoShareServer(server),
        ConfigKey::autoShareAll(),
    };
    for (const wxString& key : keys) {
        wxString stored;
        // Writes just the rules that are on, so that no "0" entries are created for keys that were
        // missing.
        if (isAutoUseRuleOn(key, &stored))
            configWriteString(stored, "0");
    }
}
