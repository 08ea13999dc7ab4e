/*
 * Decides when the client asks for a device by itself and keeps the stored rules behind that
 * decision. A device state passes through deviceStateChanged, which reads the rule keys and hands
 * any request to requestUse; the toggle handlers flip a key and then ask for the free devices it
 * newly covers. The by-address and by-name handlers only look up the missing details and post the
 * matching toggle event, so each flip goes through one path. The deferred and kicked lists carry
 * what the server said earlier into the next state change, and connectionEnded must clear them
 * when a connection goes. The record has to be updated before deviceStateChanged is called, since
 * it looks the connection up there.
 */
#include "core/AutoUseRules.h"

#include "core/ClientRecords.h"
#include "core/ConfigStore.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/Application.h"
#include "foundation/BindAckEvent.h"
#include "foundation/ClearAutoUsePayload.h"
#include "foundation/ConfigKey.h"
#include "foundation/DelayedPosts.h"
#include "foundation/Utilities.h"

#include <wx/log.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {

// strtol stops at the first character that is no digit, so "5 s" gives 5, "-4" gives -4 and a text
// without a leading number gives 0. A number too large for long comes back as the largest long,
// which postUse then cuts down.
long leadingDecimal(const wxString& text) {
    const std::string s(text.utf8_str());
    return std::strtol(s.c_str(), nullptr, 10);
}

// Tests and consumes in one step: true means that an entry was there and is now gone. Both the
// address and the connection must match, as two servers can use the same address. One entry goes
// per call, so a device entered twice needs two calls.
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

void AutoUseRules::postUse(uint32_t address, uint16_t connectionId, long delaySeconds) {
    if (delaySeconds <= 0) {
        AppEventBus::post(APP_EVENT_USE_DEVICE, QualifiedAddressPayload(address, connectionId));
        return;
    }
    // The delay comes from a setting: a year at most, so that it converts
    // to the post's milliseconds without overflow.
    const long longest = 365L * 24 * 3600;
    // The cap is 31,536,000 seconds, so a setting of 40,000,000 waits that long and one of 10
    // waits 10 seconds.
    DelayedPosts::postAfter(std::chrono::seconds(std::min(delaySeconds, longest)), APP_EVENT_USE_DEVICE,
                            QualifiedAddressPayload(address, connectionId));
}

// The three references are kept, not copied, so their objects must outlive this one. The requester
// is taken by value and moved in.
AutoUseRules::AutoUseRules(Application& app, ConfigStore& config, ClientRecords& records, UseRequester requestUse)
    : app(app), config(config), records(records), requestUse(std::move(requestUse)) {}

void AutoUseRules::bind(wxEvtHandler* source) {
    // A second bind is ignored until unbind has emptied events; binding twice would run each
    // toggle handler twice and so flip a rule on and straight off again.
    if (!source || !events.empty())
        return;
    // All of these arrive as wxEVT_THREAD, so the event id is what picks the handler. An event
    // bound here must carry the payload type its handler extracts.
    events.bind(source, wxEVT_THREAD, &AutoUseRules::handleToggleAutoUseDevicePort, this,
                APP_EVENT_TOGGLE_AUTO_USE_DEVICE_PORT.id);
    events.bind(source, wxEVT_THREAD, &AutoUseRules::handleToggleAutoUseDevice, this,
                APP_EVENT_TOGGLE_AUTO_USE_DEVICE.id);
    events.bind(source, wxEVT_THREAD, &AutoUseRules::handleToggleAutoUsePort, this, APP_EVENT_TOGGLE_AUTO_USE_PORT.id);
    events.bind(source, wxEVT_THREAD, &AutoUseRules::handleToggleAutoUseHub, this, APP_EVENT_TOGGLE_AUTO_USE_HUB.id);
    events.bind(source, wxEVT_THREAD, &AutoUseRules::handleToggleAutoUseAll, this, APP_EVENT_TOGGLE_AUTO_USE_ALL.id);
    events.bind(source, wxEVT_THREAD, &AutoUseRules::handleAutoUseDevicePortByAddress, this,
                APP_EVENT_AUTO_USE_DEVICE_PORT_BY_ADDRESS.id);
    events.bind(source, wxEVT_THREAD, &AutoUseRules::handleAutoUsePortByAddress, this,
                APP_EVENT_AUTO_USE_PORT_BY_ADDRESS.id);
    events.bind(source, wxEVT_THREAD, &AutoUseRules::handleAutoUseHubByName, this, APP_EVENT_AUTO_USE_HUB_BY_NAME.id);
    events.bind(source, wxEVT_THREAD, &AutoUseRules::handleAutoUseDeviceByAddress, this,
                APP_EVENT_AUTO_USE_DEVICE_BY_ADDRESS.id);
    events.bind(source, wxEVT_THREAD, &AutoUseRules::handleBindDeferred, this, APP_EVENT_BIND_DEFERRED.id);
    events.bind(source, wxEVT_THREAD, &AutoUseRules::handleClearAutoUse, this, APP_EVENT_CLEAR_AUTO_USE.id);
}

void AutoUseRules::unbind() {
    events.clear();
}

bool AutoUseRules::isRuleOn(const wxString& key, wxString* storedKey) {
    wxString value;
    // A missing key counts as off, and so does any value other than "1", for example "true" or
    // "01".
    return config.readStringAnyCase(key, value, storedKey) && value == "1";
}

wxString AutoUseRules::toggleSetting(const wxString& key) {
    wxString value;
    // Starts as the key itself, so that a missing rule is created under the given spelling. An
    // existing one is written back under the spelling it was found with, which keeps two entries
    // that differ only in letter case from arising.
    wxString stored = key;
    const bool present = config.readStringAnyCase(key, value, &stored);
    // "1" becomes "0"; "0", any other text and a missing key become "1".
    const wxString next = (present && value == "1") ? "0" : "1";
    config.writeString(stored, next);
    return next;
}

void AutoUseRules::switchOff(const wxString& key) {
    wxString value;
    wxString stored = key;
    config.readStringAnyCase(key, value, &stored);
    // Written without looking at the old value, so a rule that was never set ends up stored as
    // "0". clearForDevice, by contrast, writes only the rules that are on.
    config.writeString(stored, "0");
}

long AutoUseRules::useDelaySeconds() {
    wxString text;
    config.readStringDefault("/General/AutoUseDelaySec", text, "0");
    // May be negative, as the setting is free text; callers test for greater than zero instead of
    // non-zero.
    return leadingDecimal(text);
}

void AutoUseRules::useNowOrLater(uint32_t address, uint16_t connectionId) {
    // A negative delay counts as none.
    const long delay = useDelaySeconds();
    requestUse(address, connectionId, delay > 0 ? delay : 0);
}

void AutoUseRules::useDeferred(const QualifiedAddressPayload& device) {
    // Kept until the device is seen in use, is asked for without a rule, or loses its connection.
    deferred.push_back(device);
}

void AutoUseRules::deviceTakenAway(uint32_t address, uint16_t connectionId) {
    // Only noted here; the entry takes effect in deviceStateChanged, when the device is next
    // reported free under a rule.
    kicked.emplace_back(address, connectionId);
}

// Entries are matched by connection id, so one left behind would apply to a later connection that
// got the same id.
void AutoUseRules::connectionEnded(uint16_t connectionId) {
    auto sameConnection = [connectionId](const auto& entry) { return entry.connectionId == connectionId; };
    deferred.erase(std::remove_if(deferred.begin(), deferred.end(), sameConnection), deferred.end());
    kicked.erase(std::remove_if(kicked.begin(), kicked.end(), sameConnection), kicked.end());
}

void AutoUseRules::deviceStateChanged(const DeviceEvent& device) {
    ConnectionState* found = records.find(device.connectionId);
    if (!found)
        return;
    ConnectionState& record = *found;
    if (!(device.state & DeviceEvent::PRESENT))
        return;
    // Whoever uses the device now, the deferred request is settled and its entry goes. A kicked
    // entry stays, because a device that was taken away is normally in use by the other client
    // before it becomes free again.
    if (device.state & DeviceEvent::IN_USE) {
        takeEntry(deferred, device.address, device.connectionId);
        return;
    }
    // Free: a serial-port name of an earlier use no longer holds.
    records.forgetComPortName(device.address, device.connectionId);
    // The rule keys are built from the server's names, which only the connection snapshot holds;
    // without it no rule can be looked up.
    if (!record.connectionEvent)
        return;
    const ConnectionEvent& c = *record.connectionEvent;
    const wxString server = app.getQualifiedServerName(c.serverName, c.serverSerial, c.interfaceName);
    // The checks go from the narrowest rule to the widest and stop at the first that is on. Which
    // one it was makes no difference to the request.
    const bool ruleOn =
        isRuleOn(ConfigKey::autoShareDevicePort(server, device.idProduct, device.idVendor, device.address)) ||
        isRuleOn(ConfigKey::autoShareDevice(server, device.idProduct, device.idVendor)) ||
        isRuleOn(ConfigKey::autoSharePort(server, device.address)) || isRuleOn(ConfigKey::autoShareServer(server)) ||
        isRuleOn(ConfigKey::autoShareAll());
    if (ruleOn) {
        // With a delay of 10 the request goes out after 10 seconds and kicked is not consulted.
        // With a delay of 0 it goes out after 3 seconds for a device in kicked and at once for
        // another. A deferred entry is left alone in all three cases and goes when the device is
        // reported in use.
        const long delay = useDelaySeconds();
        if (delay > 0)
            requestUse(device.address, device.connectionId, delay);
        else if (takeEntry(kicked, device.address, device.connectionId))
            // Taken away a moment ago: give the other client a little time.
            requestUse(device.address, device.connectionId, 3);
        else
            requestUse(device.address, device.connectionId, 0);
    } else if (takeEntry(deferred, device.address, device.connectionId)) {
        // No rule is on, so only the earlier request counts. It is taken out first, so it is
        // repeated once and not at every later state change, and it ignores the configured delay.
        requestUse(device.address, device.connectionId, 0);
    }
}

void AutoUseRules::handleToggleAutoUseAll(wxThreadEvent& event) {
    event.Skip();
    // Switching the rule off ends here: devices already in use are not released.
    if (toggleSetting(ConfigKey::autoShareAll()) != "1")
        return;
    // requestUse is called while the records are being walked, so a requester must not add or
    // remove records itself. The default one only posts events.
    for (const auto& entry : records.all())
        for (const DeviceEvent& device : entry.second->devices)
            if (!(device.state & DeviceEvent::IN_USE))
                useNowOrLater(device.address, entry.first);
}

void AutoUseRules::handleToggleAutoUseHub(wxThreadEvent& event) {
    event.Skip();
    const ToggleAutoUsePayload toggle = event.GetPayload<ToggleAutoUsePayload>();
    const wxString server =
        app.getQualifiedServerName(toggle.serverName, toggle.serverSerial, toggle.serverInterfaceName);
    // The key is flipped once, before the loop, however many connections turn out to belong to the
    // server.
    if (toggleSetting(ConfigKey::autoShareServer(server)) != "1")
        return;
    for (const auto& entry : records.all()) {
        if (!entry.second->connectionEvent)
            continue;
        const ConnectionEvent& c = *entry.second->connectionEvent;
        // The same rule key: the same server (by name, or by serial where
        // it goes by its serial), on the same interface when that counts.
        if (app.getQualifiedServerName(c.serverName, c.serverSerial, c.interfaceName) != server)
            continue;
        for (const DeviceEvent& device : entry.second->devices)
            if (!(device.state & DeviceEvent::IN_USE))
                useNowOrLater(device.address, entry.first);
    }
}

// Flips one of the three device-level rules and switches the other two off, even when the flip
// turned its own rule off. With the port rule on, toggling the device rule leaves device at "1"
// and port at "0". The server and all rules are not touched.
void AutoUseRules::toggleDeviceRule(const ToggleAutoUsePayload& toggle, DeviceRule rule) {
    const wxString server =
        app.getQualifiedServerName(toggle.serverName, toggle.serverSerial, toggle.serverInterfaceName);
    const wxString devicePort =
        ConfigKey::autoShareDevicePort(server, toggle.idProduct, toggle.idVendor, toggle.address);
    const wxString device = ConfigKey::autoShareDevice(server, toggle.idProduct, toggle.idVendor);
    const wxString port = ConfigKey::autoSharePort(server, toggle.address);
    // Refers to one of the three strings above and makes no copy, so those must stay alive as long
    // as it is used.
    const wxString& own = rule == DeviceRule::DevicePort ? devicePort : rule == DeviceRule::Device ? device : port;
    // The toggle must stay the first operand: it does the flip, and behind the state test it would
    // be skipped for a device in use.
    if (toggleSetting(own) == "1" && !(toggle.state & DeviceEvent::IN_USE))
        useNowOrLater(toggle.address, toggle.connectionId);
    switch (rule) {
    case DeviceRule::DevicePort:
        switchOff(device);
        switchOff(port);
        break;
    case DeviceRule::Device:
        switchOff(devicePort);
        switchOff(port);
        break;
    case DeviceRule::Port:
        switchOff(devicePort);
        switchOff(device);
        break;
    }
}

void AutoUseRules::handleToggleAutoUseDevicePort(wxThreadEvent& event) {
    event.Skip();
    toggleDeviceRule(event.GetPayload<ToggleAutoUsePayload>(), DeviceRule::DevicePort);
}

void AutoUseRules::handleToggleAutoUseDevice(wxThreadEvent& event) {
    event.Skip();
    toggleDeviceRule(event.GetPayload<ToggleAutoUsePayload>(), DeviceRule::Device);
}

void AutoUseRules::handleToggleAutoUsePort(wxThreadEvent& event) {
    event.Skip();
    toggleDeviceRule(event.GetPayload<ToggleAutoUsePayload>(), DeviceRule::Port);
}

// Fills in what a toggle needs from the records, then posts it instead of calling the handler, so
// other handlers of the toggle event see it too. An unknown device or a connection without a
// snapshot is dropped silently.
void AutoUseRules::postToggleAutoUse(uint32_t address, uint16_t connectionId, AppEvent<ToggleAutoUsePayload> event) {
    ConnectionState* connection = nullptr;
    const DeviceEvent* device = records.findDevice(address, connectionId, &connection);
    // connection is set only when the device was found, so the device test must come first.
    if (!device || !connection->connectionEvent)
        return;
    const ConnectionEvent& c = *connection->connectionEvent;
    AppEventBus::post(event, ToggleAutoUsePayload(device->serverSerial, c.serverName, c.interfaceName,
                                                    device->idProduct, device->idVendor, device->address,
                                                    connectionId, device->state));
}

void AutoUseRules::handleAutoUseDevicePortByAddress(wxThreadEvent& event) {
    event.Skip();
    const QualifiedAddressPayload p = event.GetPayload<QualifiedAddressPayload>();
    postToggleAutoUse(p.address, p.connectionId, APP_EVENT_TOGGLE_AUTO_USE_DEVICE_PORT);
}

void AutoUseRules::handleAutoUseDeviceByAddress(wxThreadEvent& event) {
    event.Skip();
    const QualifiedAddressPayload p = event.GetPayload<QualifiedAddressPayload>();
    postToggleAutoUse(p.address, p.connectionId, APP_EVENT_TOGGLE_AUTO_USE_DEVICE);
}

void AutoUseRules::handleAutoUsePortByAddress(wxThreadEvent& event) {
    event.Skip();
    const QualifiedAddressPayload p = event.GetPayload<QualifiedAddressPayload>();
    postToggleAutoUse(p.address, p.connectionId, APP_EVENT_TOGGLE_AUTO_USE_PORT);
}

void AutoUseRules::handleAutoUseHubByName(wxThreadEvent& event) {
    event.Skip();
    const wxString name = event.GetString();
    for (const auto& entry : records.all()) {
        if (!entry.second->connectionEvent)
            continue;
        const ConnectionEvent& c = *entry.second->connectionEvent;
        if (c.serverName != name)
            continue;
        // The hub handler reads only the server fields, hence the zeros for the device ones. It is
        // posted once and the search ends, because a second post for another connection with the
        // same key would flip the rule back.
        AppEventBus::post(APP_EVENT_TOGGLE_AUTO_USE_HUB,
                          ToggleAutoUsePayload(c.serverSerial, c.serverName, c.interfaceName, 0, 0, 0, 0, 0));
        return;
    }
}

void AutoUseRules::handleBindDeferred(wxThreadEvent& event) {
    event.Skip();
    useDeferred(event.GetPayload<QualifiedAddressPayload>());
}

void AutoUseRules::handleClearAutoUse(wxThreadEvent& event) {
    event.Skip();
    // Any pattern other than "*" is ignored. The whole group goes, which removes the rules of all
    // servers; deferred and kicked keep their entries.
    if (event.GetPayload<ClearAutoUsePayload>().pattern == "*")
        config.deleteGroup("/AutoShare");
}

void AutoUseRules::clearForDevice(const wxString& serverSerial, const wxString& serverName,
                                  const wxString& interfaceName, uint16_t idProduct, uint16_t idVendor,
                                  uint32_t address) {
    const wxString server = app.getQualifiedServerName(serverName, serverSerial, interfaceName);
    // The list includes the server and all rules, so stopping one device also ends automatic use
    // of the others those two cover. Left on, they would ask for this device again as soon as it
    // is reported free.
    const wxString keys[] = {
        ConfigKey::autoShareDevicePort(server, idProduct, idVendor, address),
        ConfigKey::autoShareDevice(server, idProduct, idVendor),
        ConfigKey::autoSharePort(server, address),
        ConfigKey::autoShareServer(server),
        ConfigKey::autoShareAll(),
    };
    for (const wxString& key : keys) {
        wxString stored;
        if (isRuleOn(key, &stored))
            config.writeString(stored, "0");
    }
}

// Must not be called with BOUND, which would fall through to the end and switch the rules off. The
// rules are all read before any is written, so the outcome tells how they stood when the bind
// failed.
AutoUseRules::FailedBind AutoUseRules::bindFailed(const BindAckEvent& ack, const DeviceEvent& device,
                                                  const ConnectionEvent& c, bool hasSavedPassword) {
    FailedBind outcome;
    const wxString server = app.getQualifiedServerName(c.serverName, c.serverSerial, c.interfaceName);
    const wxString allKey = ConfigKey::autoShareAll();
    const wxString serverKey = ConfigKey::autoShareServer(server);
    const wxString devicePortKey =
        ConfigKey::autoShareDevicePort(server, device.idProduct, device.idVendor, device.address);
    const wxString deviceKey = ConfigKey::autoShareDevice(server, device.idProduct, device.idVendor);
    const wxString portKey = ConfigKey::autoSharePort(server, device.address);
    const bool allOn = isRuleOn(allKey);
    const bool serverOn = isRuleOn(serverKey);
    const bool anyRule =
        allOn || serverOn || isRuleOn(devicePortKey) || isRuleOn(deviceKey) || isRuleOn(portKey);
    // Set before the first return, so the caller gets it on each path.
    outcome.serverOrAllRule = allOn || serverOn;
    if (!anyRule)
        return outcome;
    // An error leaves the rules as they are and only repeats the request.
    if (ack.result == BindAckEvent::FAILED) {
        wxString text;
        config.readStringDefault("/General/RetryAutoUseDelaySec", text, "2");
        long delay = leadingNumber(text);
        if (delay <= 0)
            delay = 2;
        requestUse(ack.address, ack.connectionId, delay);
        wxLogInfo("%s", wxString::Format("Retrying to use device at address %u on server %s (%s:%u), "
                                         "the previous bind failed with an error (see server log)",
                                         ack.address, c.serverName, c.host, unsigned(c.port)));
        outcome.retrying = true;
        return outcome;
    }
    const bool passwordAnswer =
        ack.result == BindAckEvent::PASSWORD_NEEDED || ack.result == BindAckEvent::USER_AND_PASSWORD_NEEDED;
    // With a saved password the rules stay; the password goes out.
    if (passwordAnswer && hasSavedPassword)
        return outcome;
    // After "not authorised" the two wide rules stay on, so their other devices are still asked
    // for. This device remains covered by them too, and its next free state asks for it again.
    if (ack.result != BindAckEvent::NOT_AUTHORISED) {
        switchOff(allKey);
        switchOff(serverKey);
    }
    switchOff(devicePortKey);
    switchOff(deviceKey);
    switchOff(portKey);
    return outcome;
}
