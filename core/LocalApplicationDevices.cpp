// The client core's device handlers: the lookup switches, use and release
// of devices with the user's hook commands, the server's bind and unbind
// answers (failed binds included), the hook store, the debug run's log
// extract and the smaller forwarding handlers.
#include "core/LocalApplication.h"

#include "core/DebugLogExtract.h"
#include "core/HookCommand.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/AppExitRequestPayload.h"
#include "foundation/ClearAutoUsePayload.h"
#include "foundation/ConfigKey.h"
#include "foundation/IgnoreDevicePayload.h"
#include "foundation/LookupStateControlEvent.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/RequestDevicePasswordPayload.h"
#include "foundation/StringPayload.h"
#include "foundation/Translation.h"
#include "foundation/UnbindAckEvent.h"
#include "foundation/Utilities.h"
#include "usbip/ClientDriver.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace {

// These names form part of the hooks' configuration keys. The two "before" hooks run ahead of the
// request being posted, the two "after" hooks when the server's answer arrives. Their common
// prefix is the one handleSetClientDeviceEvent looks for when it stores a hook.
const char* const kBeforeBind = "onClientBeforeBind";
const char* const kAfterBind = "onClientAfterBind";
const char* const kBeforeUnbind = "onClientBeforeUnbind";
const char* const kAfterUnbind = "onClientAfterUnbind";

// The message-box style of the failed-bind messages: OK and the error icon.
const int32_t kErrorBoxStyle = 0x204;

// Compares ids alone and does not look at the state bits; a caller that also needs the device to
// be present tests that itself.
bool boundToThisClient(const DeviceEvent& device) {
    return device.connectionUUID == device.boundConnectionUUID;
}

// The command is 1 when a lookup is switched off and 0 when it is switched on, the reverse of the
// stored setting.
void postLookupControl(const wxString& service, int32_t command) {
    AppEventBus::post(APP_EVENT_LOOKUP_STATE_CONTROL, LookupStateControlEvent(service, command));
}

} // namespace

// One row ties an event id to its handler, and bindDeviceEvents expands the list. A new handler
// needs a row here, with a trailing backslash on every row but the last. The handler must read the
// same payload type that the event's senders post.
#define HARLUNE_DEVICE_EVENTS(X)                                                                  \
    X(APP_EVENT_TOGGLE_AUTO_FIND, handleToggleAutoFind)                                           \
    X(APP_EVENT_TOGGLE_REVERSE_LOOKUP, handleToggleReverseLookup)                                 \
    X(APP_EVENT_TOGGLE_SSL_REVERSE_LOOKUP, handleToggleSSLReverseLookup)                          \
    X(APP_EVENT_AUTO_FIND_OFF, handleAutoFindOff)                                                 \
    X(APP_EVENT_TOGGLE_AUTO_USE_DEVICE_PORT, handleToggleAutoUseDevicePort)                       \
    X(APP_EVENT_TOGGLE_AUTO_USE_DEVICE, handleToggleAutoUseDevice)                                \
    X(APP_EVENT_TOGGLE_AUTO_USE_PORT, handleToggleAutoUsePort)                                    \
    X(APP_EVENT_TOGGLE_AUTO_USE_HUB, handleToggleAutoUseHub)                                      \
    X(APP_EVENT_TOGGLE_AUTO_USE_ALL, handleToggleAutoUseAll)                                      \
    X(APP_EVENT_USE_DEVICE, handleUseDevice)                                                      \
    X(APP_EVENT_SAVE_DEVICE_PASSWORD, handleSaveDevicePassword)                                   \
    X(APP_EVENT_DEBUG_MODE_FINISHED, handleDebugModeFinished)                                     \
    X(APP_EVENT_BIND_ACK, handleBindAck)                                                          \
    X(APP_EVENT_UNBIND_ACK, handleUnbindAck)                                                      \
    X(APP_EVENT_AUTO_USE_DEVICE_PORT_BY_ADDRESS, handleAutoUseDevicePortByAddress)                \
    X(APP_EVENT_AUTO_USE_PORT_BY_ADDRESS, handleAutoUsePortByAddress)                             \
    X(APP_EVENT_AUTO_USE_HUB_BY_NAME, handleAutoUseHubByName)                                     \
    X(APP_EVENT_AUTO_USE_DEVICE_BY_ADDRESS, handleAutoUseDeviceByAddress)                         \
    X(APP_EVENT_STOP_USING_DEVICE, handleStopUsingDevice)                                         \
    X(APP_EVENT_BIND_DEFERRED, handleBindDeferred)                                                \
    X(APP_EVENT_IGNORE_DEVICE, handleIgnoreDevice)                                                \
    X(APP_EVENT_USER_COMMAND, handleUserCommand)                                                  \
    X(APP_EVENT_GET_SSL_PASSWORD, handleGetSslPassword)                                           \
    X(APP_EVENT_SET_CLIENT_DEVICE_EVENT, handleSetClientDeviceEvent)                              \
    X(APP_EVENT_CUSTOM_DEVICE_EVENT, handleCustomDeviceEvent)                                     \
    X(APP_EVENT_RENAME_DEVICE, handleRenameDevice)                                                \
    X(APP_EVENT_CLEAR_AUTO_USE, handleClearAutoUse)                                               \
    X(APP_EVENT_STOP_USING_ALL, handleStopUsingAll)                                               \
    X(APP_EVENT_STOP_USING_ALL_LOCAL, handleStopUsingAllLocal)                                    \
    X(APP_EVENT_POWER_CYCLE_PORT, handlePowerCyclePort)                                           \
    X(APP_EVENT_INSTALL_UNINSTALL_SERVICE, handleInstallUninstallService)

// Does nothing without an event source or when handlers are already bound. A second binding would
// run handlers twice, and a toggle run twice ends where it began.
void LocalApplication::bindDeviceEvents() {
    wxEvtHandler* source = eventSource();
    if (!source || !deviceEvents.empty())
        return;
// The table passes bare handler names, so the macro adds the class name. It also supplies the
// semicolon, as the rows have no separator.
#define HARLUNE_BIND(id, handler) deviceEvents.bind(source, wxEVT_THREAD, &LocalApplication::handler, this, id);
    HARLUNE_DEVICE_EVENTS(HARLUNE_BIND)
#undef HARLUNE_BIND
}

// bindDeviceEvents binds only while this list is empty, so clearing it is what allows a later
// binding.
void LocalApplication::unbindDeviceEvents() {
    deviceEvents.clear();
}

#undef HARLUNE_DEVICE_EVENTS

// The rule and hook code reads its keys through here. Code that writes back presets storedKey's
// target with its own spelling, which then serves for a key that is not stored yet.
bool LocalApplication::configReadStringAnyCase(const wxString& key, wxString& out, wxString* storedKey) {
    return configStore.readStringAnyCase(key, out, storedKey);
}

// ---------------------------------------------------------------------------
// Lookup switches

void LocalApplication::handleToggleAutoFind(wxThreadEvent& event) {
    event.Skip();
    // autoFindAtStart stands in while the setting has not been stored, so the first toggle
    // reverses what the program started with.
    const bool was = configGetBool("/General/AutoFind", autoFindAtStart);
    configWriteBool("/General/AutoFind", !was);
    // The plain and the SSL lookup follow the one setting. If it was on, false is stored and both
    // get command 1.
    postLookupControl("Bonjour", was ? 1 : 0);
    postLookupControl("Bonjour SSL", was ? 1 : 0);
}

void LocalApplication::handleToggleReverseLookup(wxThreadEvent& event) {
    event.Skip();
    // Counts as off while not stored, so the first toggle stores true and sends command 0.
    const bool was = configGetBool("/General/ReverseLookup", false);
    configWriteBool("/General/ReverseLookup", !was);
    postLookupControl("Reverse", was ? 1 : 0);
}

void LocalApplication::handleToggleSSLReverseLookup(wxThreadEvent& event) {
    event.Skip();
    // Has its own key and service name, so the SSL reverse lookup switches independently of the
    // plain one.
    const bool was = configGetBool("/General/SSLReverseLookup", false);
    configWriteBool("/General/SSLReverseLookup", !was);
    postLookupControl("SSLReverse", was ? 1 : 0);
}

void LocalApplication::handleAutoFindOff(wxThreadEvent& event) {
    event.Skip();
    // Sets the value instead of flipping it, so a repeated event leaves the lookup off.
    configWriteBool("/General/AutoFind", false);
    postLookupControl("Bonjour", 1);
    postLookupControl("Bonjour SSL", 1);
}

// ---------------------------------------------------------------------------
// Hook commands

void LocalApplication::executeClientHook(const wxString& key, const wxString& command) {
    // The result is logged and not passed on, so a failing hook does not stop the use or release
    // around it.
    const int result = HookCommand::run(command);
    // The finished text goes in as an argument of "%s", because a percent sign in the user's
    // command would otherwise be read as a format.
    wxLogInfo("%s", wxString::Format("Executed %s \"%s\" returned %d", key, command, result));
}

// Looks for a hook in three forms, from the narrowest to the widest. With allForms every stored
// form runs; without it the first one found ends the search. If a device and a server hook are
// stored, the before-bind call runs both, while the other three calls run the device hook alone.
void LocalApplication::runClientHooks(const wxString& hook, const DeviceEvent& device,
                                      const ConnectionEvent& connection, bool allForms) {
    const wxString server = getQualifiedServerName(connection.serverName, connection.serverSerial,
                                                   connection.interfaceName);
    // The order matters when allForms is false: the entry for this device at this port must come
    // before the general ones to override them.
    const wxString keys[] = {
        ConfigKey::hookDevicePort(hook, device.idVendor, device.idProduct, device.address, server),
        ConfigKey::hookDevice(hook, device.idVendor, device.idProduct),
        ConfigKey::hookServer(hook, server),
    };
    for (const wxString& key : keys) {
        wxString command;
        if (!configReadStringAnyCase(key, command))
            continue;
        executeClientHook(key, command);
        if (!allForms)
            return;
    }
}

// ---------------------------------------------------------------------------
// Use and release

void LocalApplication::handleUseDevice(wxThreadEvent& event) {
    event.Skip();
    const QualifiedAddressPayload request = event.GetPayload<QualifiedAddressPayload>();
    // The driver bridge is created at the first use. The second test catches a failed creation,
    // and since the pointer is then still null, the next use tries again.
    if (!clientDriver)
        createClientDriver();
    if (!clientDriver) {
        wxLogError("Cannot use device %u on connection %u: the USB/IP driver bridge could not be started",
                   request.address, unsigned(request.connectionId));
        return;
    }
    ConnectionState* connection = nullptr;
    const DeviceEvent* device = records.findDevice(request.address, request.connectionId, &connection);
    // Delayed and queued uses arrive here too, so the device may have left the records since the
    // request was made.
    if (!device || !connection->connectionEvent) {
        wxLogMessage("Cannot use device %u on connection %u: no such device", request.address,
                     unsigned(request.connectionId));
        return;
    }
    // The hooks work from a copy of the device rather than from a pointer into the record's device
    // list.
    const DeviceEvent copy = *device;
    runClientHooks(kBeforeBind, copy, *connection->connectionEvent, true);
    // Posted after the hooks have been run, so that the user's commands come ahead of the bind
    // request.
    AppEventBus::post(APP_EVENT_PERFORM_USE_DEVICE, QualifiedAddressPayload(request.address, request.connectionId));
}

// Releases one device. For a device of this client the rules are cleared first, then the
// before-unbind hook runs and the request goes out. For others the reason is logged, and the
// request goes on just in admin or daemon mode.
void LocalApplication::handleStopUsingDevice(wxThreadEvent& event) {
    event.Skip();
    const QualifiedAddressPayload request = event.GetPayload<QualifiedAddressPayload>();
    ConnectionState* connection = nullptr;
    const DeviceEvent* found = records.findDevice(request.address, request.connectionId, &connection);
    const bool known = found && connection->connectionEvent;
    if (known && boundToThisClient(*found)) {
        const ConnectionEvent& c = *connection->connectionEvent;
        // Must come before the release request: a rule still on when the device is reported free
        // would make applyAutoUseRules use it again.
        clearAutoUseForDevice(found->serverSerial, c.serverName, c.interfaceName, found->idProduct,
                              found->idVendor, found->address);
    } else {
        // Why the release will not end a use of this client's.
        const char* reason = !known                 ? "no such device"
                             : !(found->state & DeviceEvent::IN_USE)  ? "it is not in use"
                                                    : "another client uses it";
        // In these two modes the request is passed on even for another client's device or one that
        // is not in the records.
        const bool sent = adminMode || daemonMode;
        wxLogMessage("%s", wxString::Format("Stop using device %u on connection %u: %s%s", request.address,
                                            unsigned(request.connectionId), reason,
                                            sent ? ", the request goes to the server all the same" : ""));
        if (!sent)
            return;
    }
    // The hook needs the device and its connection event, so a request for an unknown device goes
    // out without one.
    if (known) {
        const DeviceEvent copy = *found;
        runClientHooks(kBeforeUnbind, copy, *connection->connectionEvent, false);
    }
    AppEventBus::post(APP_EVENT_PERFORM_STOP_USING_DEVICE,
                      QualifiedAddressPayload(request.address, request.connectionId));
}

// An empty filter matches every server, "hub" matches the host on whatever port, and "hub:80"
// matches that host on port 80 alone. A filter for which isOndrelAddress holds matches none. Host
// names are compared with case.
bool LocalApplication::serverMatches(const wxString& filter, const ConnectionEvent& connection) {
    if (filter.empty())
        return true;
    if (isOndrelAddress(filter))
        return false;
    // Searches from the end, so the last colon separates host and port.
    const int colon = filter.Find(':', true);
    if (colon != wxNOT_FOUND) {
        const wxString host = filter.Left(size_t(colon));
        const wxString portText = filter.Mid(size_t(colon) + 1);
        unsigned long port = 0;
        // ToULong needs the whole text to be a number, which rejects "80x". It would accept a sign
        // or leading blanks, so the first character must also be a digit.
        if (portText.empty() || !portText.ToULong(&port, 10) || !wxIsdigit(portText[0]))
            return false;
        return long(port) == long(connection.port) && host == connection.host;
    }
    return filter == connection.host;
}

void LocalApplication::handleStopUsingAll(wxThreadEvent& event) {
    event.Skip();
    const wxString filter = event.GetPayload<StringPayload>().string;
    for (const auto& entry : records.all()) {
        const ConnectionState& record = *entry.second;
        // A record without its connection event has no host to compare, so it is left out even
        // when the filter is empty.
        if (!record.connectionEvent || !serverMatches(filter, *record.connectionEvent))
            continue;
        for (const DeviceEvent& device : record.devices) {
            // Either of the bits 1 and 4 is enough: state 4 passes, state 2 does not. The request
            // skips handleStopUsingDevice, so no rules are cleared and no before-unbind hooks run
            // here.
            if (device.state & 5)
                AppEventBus::post(APP_EVENT_PERFORM_STOP_USING_DEVICE,
                                  QualifiedAddressPayload(device.address, entry.first));
        }
    }
}

void LocalApplication::handleStopUsingAllLocal(wxThreadEvent& event) {
    event.Skip();
    for (const auto& entry : records.all()) {
        for (const DeviceEvent& device : entry.second->devices) {
            // Limits the release to devices held through this client's own connections. Like the
            // handler above, it posts the request directly, without clearing rules or running the
            // before-unbind hook.
            if ((device.state & DeviceEvent::PRESENT) && boundToThisClient(device))
                AppEventBus::post(APP_EVENT_PERFORM_STOP_USING_DEVICE,
                                  QualifiedAddressPayload(device.address, entry.first));
        }
    }
}

// ---------------------------------------------------------------------------
// The server's answers

void LocalApplication::handleBindAck(wxThreadEvent& event) {
    event.Skip();
    const BindAckEvent ack = event.GetPayload<BindAckEvent>();
    // Every result other than BOUND takes the failure path, including codes that have no case of
    // their own there.
    if (ack.result == BindAckEvent::BOUND)
        handleBindAckSucceeded(ack);
    else
        handleBindAckFailed(ack);
}

void LocalApplication::handleBindAckSucceeded(const BindAckEvent& ack) {
    // Address 0 names no device, so there is neither a hook to run nor a password to confirm.
    if (ack.address == 0)
        return;
    ConnectionState* connection = nullptr;
    const DeviceEvent* device = records.findDevice(ack.address, ack.connectionId, &connection);
    if (device && connection->connectionEvent) {
        const DeviceEvent copy = *device;
        runClientHooks(kAfterBind, copy, *connection->connectionEvent, false);
    }
    // The saved password worked (or none was needed): a later refusal asks
    // again before sending it, and a typed one is kept.
    passwords.bindSucceeded(ack.address, ack.connectionId);
}

// Works in two steps. First the auto-use rules of the device are considered: they may cause a
// silent retry, stay on or be switched off. Then the switch on the result decides what the user
// sees or which password is sent.
void LocalApplication::handleBindAckFailed(const BindAckEvent& ack) {
    // Without a device there are no rules to adjust, so the general message is shown whatever the
    // result was.
    if (ack.address == 0) {
        AppEventBus::post(APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX,
                          MessageBoxEvent(wxString::Format(translate("ERROR_USING_DEVICE"), wxString()),
                                          kErrorBoxStyle));
        return;
    }
    // Filled in the block below and read in the switch after it. They keep these values if the
    // device is no longer in the records, and then a refusal is shown as a message box.
    bool serverOrAllRule = false;
    wxString host;
    wxString product;
    {
        ConnectionState* connection = nullptr;
        const DeviceEvent* device = records.findDevice(ack.address, ack.connectionId, &connection);
        if (device && connection->connectionEvent) {
            const ConnectionEvent& c = *connection->connectionEvent;
            host = c.host;
            product = device->product;
            const wxString server = getQualifiedServerName(c.serverName, c.serverSerial, c.interfaceName);
            const wxString allKey = ConfigKey::autoShareAll();
            const wxString serverKey = ConfigKey::autoShareServer(server);
            const wxString devicePortKey =
                ConfigKey::autoShareDevicePort(server, device->idProduct, device->idVendor, device->address);
            const wxString deviceKey = ConfigKey::autoShareDevice(server, device->idProduct, device->idVendor);
            const wxString portKey = ConfigKey::autoSharePort(server, device->address);
            // These two are read on their own because serverOrAllRule needs them; the other three
            // matter just for anyRule and are skipped once one is on.
            const bool allOn = isAutoUseRuleOn(allKey);
            const bool serverOn = isAutoUseRuleOn(serverKey);
            const bool anyRule =
                allOn || serverOn || isAutoUseRuleOn(devicePortKey) || isAutoUseRuleOn(deviceKey) ||
                isAutoUseRuleOn(portKey);
            serverOrAllRule = allOn || serverOn;
            if (anyRule) {
                // A failed bind under a rule is tried again later instead of being reported. The
                // return skips the message box, and the rules stay on, so another failure comes
                // back here.
                if (ack.result == BindAckEvent::FAILED) {
                    long delay = leadingNumber(configGetString("/General/RetryAutoUseDelaySec", "2"));
                    // Zero, a negative number or unreadable text falls back to 2 seconds, so that
                    // a bind that keeps failing is not repeated without a pause.
                    if (delay <= 0)
                        delay = 2;
                    startDelayedUse(ack.address, ack.connectionId, delay);
                    wxLogInfo("%s", wxString::Format("Retrying to use device at address %u on server %s (%s:%u), "
                                                     "the previous bind failed with an error (see server log)",
                                                     ack.address, c.serverName, c.host, unsigned(c.port)));
                    return;
                }
                const bool passwordAnswer = ack.result == BindAckEvent::PASSWORD_NEEDED || ack.result == BindAckEvent::USER_AND_PASSWORD_NEEDED;
                if (passwordAnswer && !passwords.saved(ack.address, ack.connectionId).empty()) {
                    // The rules stay; the saved password goes out below.
                } else {
                    // Writes "0" under the stored spelling, or under the given one if the key did
                    // not exist.
                    auto off = [this](const wxString& key) {
                        wxString value;
                        wxString stored = key;
                        configReadStringAnyCase(key, value, &stored);
                        configWriteString(stored, "0");
                    };
                    // A refusal concerns one device, so the wide rules stay on for the others
                    // while the three device-level rules go off. For the remaining results that
                    // reach this point, all five go off.
                    if (ack.result != BindAckEvent::NOT_AUTHORISED) {
                        off(allKey);
                        off(serverKey);
                    }
                    off(devicePortKey);
                    off(deviceKey);
                    off(portKey);
                }
            }
        }
    }

    switch (ack.result) {
    // Reached when no rule is on or the device is unknown, since a failure under a rule has
    // already returned above.
    case BindAckEvent::FAILED:
        AppEventBus::post(APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX,
                          MessageBoxEvent(wxString::Format(translate("ERROR_USING_DEVICE"), wxString()),
                                          kErrorBoxStyle));
        break;
    case BindAckEvent::NOT_AUTHORISED:
        // A server or all-devices rule tries devices the user did not pick, so a refusal there is
        // logged instead of shown in a box.
        if (serverOrAllRule)
            wxLogInfo("%s", wxString::Format(translate("UNAUTHORIZED_AUTO_USE_HUB_DEVICE"), host, product));
        else
            AppEventBus::post(APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX,
                              MessageBoxEvent(translate("NOT_AUTHORIZED"), kErrorBoxStyle));
        break;
    case BindAckEvent::PASSWORD_NEEDED:
    case BindAckEvent::USER_AND_PASSWORD_NEEDED: {
        const bool askUserName = ack.result == BindAckEvent::USER_AND_PASSWORD_NEEDED;
        // Asked before noteSent below, so it tells about an earlier round. On the first request
        // nothing was sent yet and the saved password goes out; if the server asks again, refused
        // is true and the user is asked.
        const bool refused = passwords.takeSent(ack.address, ack.connectionId);
        const wxString saved = passwords.saved(ack.address, ack.connectionId);
        if (saved.empty() || refused) {
            // No saved password, or the server just refused it: the user
            // types one.
            AppEventBus::post(APP_EVENT_REQUEST_DEVICE_PASSWORD,
                              RequestDevicePasswordPayload(ack.address, ack.connectionId, askUserName));
        } else {
            // Noted before the event is posted, so the mark is already there when the server
            // answers.
            passwords.noteSent(ack.address, ack.connectionId);
            AppEventBus::post(APP_EVENT_USE_DEVICE_WITH_PASSWORD,
                              AddressConnIdStringPayload(ack.address, ack.connectionId, saved));
            wxLogInfo("Sending presaved password for device %u on connection %u", ack.address,
                      unsigned(ack.connectionId));
        }
        break;
    }
    // Other results show nothing to the user; their effect is limited to the rules switched off
    // above.
    default:
        break;
    }
}

void LocalApplication::handleUnbindAck(wxThreadEvent& event) {
    event.Skip();
    const UnbindAckEvent ack = event.GetPayload<UnbindAckEvent>();
    ConnectionState* connection = nullptr;
    const DeviceEvent* device = records.findDevice(ack.address, ack.connectionId, &connection);
    if (!device || !connection->connectionEvent)
        return;
    const DeviceEvent copy = *device;
    // Result 2 is treated as being kicked off. The test relies on the record still showing this
    // client's binding when the answer arrives. The note makes applyAutoUseRules wait 3 seconds
    // before it takes the device back, if no other delay is set.
    if (ack.result == 2 && boundToThisClient(copy)) {
        wxLogInfo("%s", wxString::Format("You were just kicked off '%s'", copy.product));
        kickedDevices.emplace_back(ack.address, ack.connectionId);
    }
    // Runs for every result, kicked or not, as long as the device is still in the records.
    runClientHooks(kAfterUnbind, copy, *connection->connectionEvent, false);
}

void LocalApplication::handleBindDeferred(wxThreadEvent& event) {
    event.Skip();
    const QualifiedAddressPayload deferred = event.GetPayload<QualifiedAddressPayload>();
    // The entry waits until applyAutoUseRules sees the device: free without a rule on, it is used
    // and the entry removed; in use, the entry is just removed. Repeats are not filtered out here.
    deferredUses.push_back(deferred);
}

// ---------------------------------------------------------------------------
// Forwarding and settings

void LocalApplication::handleIgnoreDevice(wxThreadEvent& event) {
    event.Skip();
    // Passes the payload on unchanged under the event that performs the work.
    AppEventBus::post(APP_EVENT_PERFORM_IGNORE_DEVICE, event.GetPayload<IgnoreDevicePayload>());
}

void LocalApplication::handleUserCommand(wxThreadEvent& event) {
    event.Skip();
    const wxString text = event.GetString();
    // The two texts must match exactly, case included; other commands leave the flag as it is.
    if (text == "traceMsgs=on")
        traceMsgs = true;
    else if (text == "traceMsgs=off")
        traceMsgs = false;
}

void LocalApplication::handleSetClientDeviceEvent(wxThreadEvent& event) {
    event.Skip();
    const wxString text = event.GetPayload<AddressConnIdStringPayload>().string;
    // Finds the first "=", so the command may contain more of them: "onClientAfterBind=run a=b"
    // gives the command "run a=b". Text without one is ignored.
    const int equals = text.Find('=');
    if (equals == wxNOT_FOUND)
        return;
    wxString key = text.Left(size_t(equals));
    const wxString command = text.Mid(size_t(equals) + 1);
    // The prefix is recognised in any case, but the key keeps the spelling it came with. Reading
    // works all the same, because runClientHooks looks keys up without regard to case.
    if (key.Upper().StartsWith("ONCLIENT"))
        key = "/Events/" + key;
    // The word must be in capitals; "remove" would be stored as a command.
    if (command == "REMOVE")
        configDeleteEntry(key);
    else
        configWriteString(key, command);
}

void LocalApplication::handleClearAutoUse(wxThreadEvent& event) {
    event.Skip();
    // A pattern other than "*" has no effect. Deleting the group takes its entries away at once
    // instead of setting them to "0".
    if (event.GetPayload<ClearAutoUsePayload>().pattern == "*")
        configDeleteGroup("/AutoShare");
}

void LocalApplication::handleInstallUninstallService(wxThreadEvent& event) {
    event.Skip();
    // Leaving now would cut off devices in use, so the user gets a message instead and nothing
    // else changes. Without a driver no device can be bound, and the exit goes ahead.
    if (clientDriver && clientDriver->getNumBoundDevices() > 0) {
        AppEventBus::post(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX,
                          MessageBoxEvent(translate("INSTALL_SERVICE_BUSY_USING_MSG"), 516));
        return;
    }
    // Set before the exit request is posted, so that it already holds when the exit is handled.
    suppressRestart = true;
    AppEventBus::post(APP_EVENT_EXIT_REQUEST, AppExitRequestPayload(false));
}

void LocalApplication::handleDebugModeFinished(wxThreadEvent& event) {
    event.Skip();
    // Let the system logger write the driver's last lines.
    wxMilliSleep(1000);
    ::sync();
    // Filled by the extract on failure and printed as an errno value, with its text, on the error
    // output.
    int error = 0;
    if (!DebugLogExtract::write(debugSyslogPath, debugMarker, debugExtractPath, error))
        std::fprintf(stderr, "Error %d at debug finished, %s\n", error, std::strerror(error));
    AppEventBus::post(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX,
                      MessageBoxEvent(wxString::Format("Debugging information can be found on this machine in %s",
                                                       debugExtractPath),
                                      2052));
}
