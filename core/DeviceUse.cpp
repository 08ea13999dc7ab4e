/*
 * Turns requests to use or release a device into perform events, runs the user's hook commands
 * around them, and deals with the server's answers. A use makes sure the driver bridge runs, finds
 * the device in the client records, runs the before-bind hooks and only then posts the perform
 * event. The answer comes back as an ack: success runs the after-bind hook and settles the
 * password state, while failure goes to the auto-use rules first and then to a message or a
 * password step. Hooks block the caller until their command ends, so whatever is posted after them
 * waits too.
 */
#include "core/DeviceUse.h"

#include "core/AutoUseRules.h"
#include "core/ClientRecords.h"
#include "core/ConfigStore.h"
#include "core/DriverBridge.h"
#include "core/HookCommand.h"
#include "core/SavedPasswords.h"
#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/Application.h"
#include "foundation/BindAckEvent.h"
#include "foundation/ConfigKey.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/QualifiedAddressPayload.h"
#include "foundation/RequestDevicePasswordPayload.h"
#include "foundation/StringPayload.h"
#include "foundation/Translation.h"
#include "foundation/UnbindAckEvent.h"
#include "foundation/Utilities.h"
#include "usbip/ClientDriver.h"

#include <wx/log.h>

namespace {

// The keys of stored commands are built from these names. They share the prefix that
// handleSetClientDeviceEvent looks for, so a renamed one must keep it or its commands would no
// longer be stored under /Events/.
const char* const BEFORE_BIND = "onClientBeforeBind";
const char* const AFTER_BIND = "onClientAfterBind";
const char* const BEFORE_UNBIND = "onClientBeforeUnbind";
const char* const AFTER_UNBIND = "onClientAfterUnbind";

// The message-box style of the failed-bind messages: OK and the error icon.
const int32_t ERROR_BOX_STYLE = 0x204;

// Compares the connection the device is seen through with the one that holds it; when they are
// equal, the use is this client's own.
bool boundToThisClient(const DeviceEvent& device) {
    return device.connectionUUID == device.boundConnectionUUID;
}

} // namespace

// Only references are kept, so the objects passed in must outlive this one. No event arrives until
// bind is called.
DeviceUse::DeviceUse(Application& app, ConfigStore& config, ClientRecords& records, SavedPasswords& passwords,
                     AutoUseRules& autoUse, DriverBridge& bridge)
    : app(app), config(config), records(records), passwords(passwords), autoUse(autoUse), bridge(bridge) {}

void DeviceUse::bind(wxEvtHandler* source) {
    // A second call while the handlers are bound does nothing; otherwise one request would run its
    // hooks and post its perform event twice.
    if (!source || !events.empty())
        return;
    events.bind(source, wxEVT_THREAD, &DeviceUse::handleUseDevice, this, APP_EVENT_USE_DEVICE.id);
    events.bind(source, wxEVT_THREAD, &DeviceUse::handleBindAck, this, APP_EVENT_BIND_ACK.id);
    events.bind(source, wxEVT_THREAD, &DeviceUse::handleUnbindAck, this, APP_EVENT_UNBIND_ACK.id);
    events.bind(source, wxEVT_THREAD, &DeviceUse::handleStopUsingDevice, this, APP_EVENT_STOP_USING_DEVICE.id);
    events.bind(source, wxEVT_THREAD, &DeviceUse::handleSetClientDeviceEvent, this,
                APP_EVENT_SET_CLIENT_DEVICE_EVENT.id);
    events.bind(source, wxEVT_THREAD, &DeviceUse::handleStopUsingAll, this, APP_EVENT_STOP_USING_ALL.id);
    events.bind(source, wxEVT_THREAD, &DeviceUse::handleStopUsingAllLocal, this, APP_EVENT_STOP_USING_ALL_LOCAL.id);
}

void DeviceUse::unbind() {
    events.clear();
}

// ---------------------------------------------------------------------------
// Hook commands

void DeviceUse::executeClientHook(const wxString& key, const wxString& command) {
    // The result is the raw wait status, not the exit code: a command that ends with exit 1 is
    // logged as 256. It is -1 when the command could not be spawned or waited for.
    const int result = HookCommand::run(command);
    wxLogInfo("%s", wxString::Format("Executed %s \"%s\" returned %d", key, command, result));
}

void DeviceUse::runClientHooks(const wxString& hook, const DeviceEvent& device,
                                      const ConnectionEvent& connection, bool allForms) {
    const wxString server = app.getQualifiedServerName(connection.serverName, connection.serverSerial,
                                                   connection.interfaceName);
    // From the narrowest form to the widest: this model at this port of this server, this model
    // anywhere, anything on this server. The order matters when allForms is false, because the
    // first key found then wins: with a port hook and a server hook both stored, a before-bind
    // runs both, an after-bind only the port hook.
    const wxString keys[] = {
        ConfigKey::hookDevicePort(hook, device.idVendor, device.idProduct, device.address, server),
        ConfigKey::hookDevice(hook, device.idVendor, device.idProduct),
        ConfigKey::hookServer(hook, server),
    };
    for (const wxString& key : keys) {
        wxString command;
        if (!config.readStringAnyCase(key, command))
            continue;
        executeClientHook(key, command);
        if (!allForms)
            return;
    }
}

// ---------------------------------------------------------------------------
// Use and release

void DeviceUse::handleUseDevice(wxThreadEvent& event) {
    // Skipped first, so that the early returns below cannot keep the event from the other
    // handlers.
    event.Skip();
    const QualifiedAddressPayload request = event.GetPayload<QualifiedAddressPayload>();
    // The bridge comes before the hooks: when it cannot start, no before-bind command runs for a
    // use that will not happen.
    if (!bridge.driver())
        bridge.start();
    if (!bridge.driver()) {
        wxLogError("Cannot use device %u on connection %u: the USB/IP driver bridge could not be started",
                   request.address, unsigned(request.connectionId));
        return;
    }
    ConnectionState* connection = nullptr;
    const DeviceEvent* device = records.findDevice(request.address, request.connectionId, &connection);
    if (!device || !connection->connectionEvent) {
        wxLogMessage("Cannot use device %u on connection %u: no such device", request.address,
                     unsigned(request.connectionId));
        return;
    }
    const DeviceEvent copy = *device;
    // Before-bind is the one kind that runs every stored form. The commands have ended by the time
    // the perform event is posted, so they can prepare the machine for the device.
    runClientHooks(BEFORE_BIND, copy, *connection->connectionEvent, true);
    AppEventBus::post(APP_EVENT_PERFORM_USE_DEVICE, QualifiedAddressPayload(request.address, request.connectionId));
}

void DeviceUse::handleStopUsingDevice(wxThreadEvent& event) {
    event.Skip();
    const QualifiedAddressPayload request = event.GetPayload<QualifiedAddressPayload>();
    ConnectionState* connection = nullptr;
    const DeviceEvent* found = records.findDevice(request.address, request.connectionId, &connection);
    // The order of the test matters: connection may still be null when no device was found.
    const bool known = found && connection->connectionEvent;
    if (known && boundToThisClient(*found)) {
        const ConnectionEvent& c = *connection->connectionEvent;
        // The rules are cleared before the release is posted, since a rule left standing could
        // claim the device again as soon as it is free.
        autoUse.clearForDevice(found->serverSerial, c.serverName, c.interfaceName, found->idProduct,
                              found->idVendor, found->address);
    } else {
        // Why the release will not end a use of this client's.
        const char* reason = !known                 ? "no such device"
                             : !(found->state & DeviceEvent::IN_USE)  ? "it is not in use"
                                                    : "another client uses it";
        // In admin or daemon mode the request goes on even for an unknown device or another
        // client's use; elsewhere it ends here with the log line, and no hook runs.
        const bool sent = app.adminMode || app.daemonMode;
        wxLogMessage("%s", wxString::Format("Stop using device %u on connection %u: %s%s", request.address,
                                            unsigned(request.connectionId), reason,
                                            sent ? ", the request goes to the server all the same" : ""));
        if (!sent)
            return;
    }
    // An unknown device has no ids or server name to build hook keys from, so its request goes out
    // without a hook.
    if (known) {
        const DeviceEvent copy = *found;
        runClientHooks(BEFORE_UNBIND, copy, *connection->connectionEvent, false);
    }
    AppEventBus::post(APP_EVENT_PERFORM_STOP_USING_DEVICE,
                      QualifiedAddressPayload(request.address, request.connectionId));
}

bool DeviceUse::serverMatches(const wxString& filter, const ConnectionEvent& connection) {
    if (filter.empty())
        return true;
    if (isOndrelAddress(filter))
        return false;
    // Split at the last colon: "pi:7575" gives the host "pi" and the port 7575. The host must
    // match exactly, case included.
    const int colon = filter.Find(':', true);
    if (colon != wxNOT_FOUND) {
        const wxString host = filter.Left(size_t(colon));
        const wxString portText = filter.Mid(size_t(colon) + 1);
        unsigned long port = 0;
        // ToULong alone would accept a leading sign or blank, so the first character must be a
        // digit. "pi:" and "pi:+75" therefore match no server.
        if (portText.empty() || !portText.ToULong(&port, 10) || !wxIsdigit(portText[0]))
            return false;
        return long(port) == long(connection.port) && host == connection.host;
    }
    return filter == connection.host;
}

void DeviceUse::handleStopUsingAll(wxThreadEvent& event) {
    event.Skip();
    const wxString filter = event.GetPayload<StringPayload>().string;
    for (const auto& entry : records.all()) {
        const ConnectionState& record = *entry.second;
        if (!record.connectionEvent || !serverMatches(filter, *record.connectionEvent))
            continue;
        for (const DeviceEvent& device : record.devices) {
            // Passes when bit 1 or bit 4 is set: states 1, 4 and 6 are released, state 2 is not.
            // Whose use it is does not matter here. The perform event is posted directly, so
            // neither the auto-use rules nor the before-unbind hook come into play.
            if (device.state & 5)
                AppEventBus::post(APP_EVENT_PERFORM_STOP_USING_DEVICE,
                                  QualifiedAddressPayload(device.address, entry.first));
        }
    }
}

void DeviceUse::handleStopUsingAllLocal(wxThreadEvent& event) {
    event.Skip();
    for (const auto& entry : records.all()) {
        for (const DeviceEvent& device : entry.second->devices) {
            if ((device.state & DeviceEvent::PRESENT) && boundToThisClient(device))
                AppEventBus::post(APP_EVENT_PERFORM_STOP_USING_DEVICE,
                                  QualifiedAddressPayload(device.address, entry.first));
        }
    }
}

// ---------------------------------------------------------------------------
// The server's answers

void DeviceUse::handleBindAck(wxThreadEvent& event) {
    event.Skip();
    const BindAckEvent ack = event.GetPayload<BindAckEvent>();
    if (ack.result == BindAckEvent::BOUND)
        bindSucceeded(ack);
    else
        bindFailed(ack);
}

void DeviceUse::bindSucceeded(const BindAckEvent& ack) {
    // Address 0 names no device, so there is no hook to run and no password to settle.
    if (ack.address == 0)
        return;
    ConnectionState* connection = nullptr;
    const DeviceEvent* device = records.findDevice(ack.address, ack.connectionId, &connection);
    if (device && connection->connectionEvent) {
        const DeviceEvent copy = *device;
        runClientHooks(AFTER_BIND, copy, *connection->connectionEvent, false);
    }
    // The saved password worked (or none was needed): a later refusal asks
    // again before sending it, and a typed one is kept.
    passwords.bindSucceeded(ack.address, ack.connectionId);
}

void DeviceUse::bindFailed(const BindAckEvent& ack) {
    if (ack.address == 0) {
        AppEventBus::post(APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX,
                          MessageBoxEvent(wxString::Format(translate("ERROR_USING_DEVICE"), wxString()),
                                          ERROR_BOX_STYLE));
        return;
    }
    bool serverOrAllRule = false;
    wxString host;
    wxString product;
    ConnectionState* connection = nullptr;
    const DeviceEvent* device = records.findDevice(ack.address, ack.connectionId, &connection);
    if (device && connection->connectionEvent) {
        const ConnectionEvent& c = *connection->connectionEvent;
        host = c.host;
        product = device->product;
        // The rules hear of every failure of a known device before the user does, and are told
        // whether a saved password could still answer it.
        const AutoUseRules::FailedBind rules =
            autoUse.bindFailed(ack, *device, c, !passwords.saved(ack.address, ack.connectionId).empty());
        // A retry is under way, so the user sees no message and no password is sent for this
        // attempt.
        if (rules.retrying)
            return;
        serverOrAllRule = rules.serverOrAllRule;
    }

    switch (ack.result) {
    case BindAckEvent::FAILED:
        AppEventBus::post(APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX,
                          MessageBoxEvent(wxString::Format(translate("ERROR_USING_DEVICE"), wxString()),
                                          ERROR_BOX_STYLE));
        break;
    case BindAckEvent::NOT_AUTHORISED:
        if (serverOrAllRule)
            wxLogInfo("%s", wxString::Format(translate("UNAUTHORIZED_AUTO_USE_HUB_DEVICE"), host, product));
        else
            AppEventBus::post(APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX,
                              MessageBoxEvent(translate("NOT_AUTHORIZED"), ERROR_BOX_STYLE));
        break;
    case BindAckEvent::PASSWORD_NEEDED:
    case BindAckEvent::USER_AND_PASSWORD_NEEDED: {
        const bool askUserName = ack.result == BindAckEvent::USER_AND_PASSWORD_NEEDED;
        // Tells a first request from a refusal. With a saved password, the first ack sends it and
        // notes that; if the server asks again, refused is true and the user is asked instead of
        // the same password going round in a loop.
        const bool refused = passwords.takeSent(ack.address, ack.connectionId);
        const wxString saved = passwords.saved(ack.address, ack.connectionId);
        if (saved.empty() || refused) {
            // No saved password, or the server just refused it: the user
            // types one.
            AppEventBus::post(APP_EVENT_REQUEST_DEVICE_PASSWORD,
                              RequestDevicePasswordPayload(ack.address, ack.connectionId, askUserName));
        } else {
            passwords.noteSent(ack.address, ack.connectionId);
            AppEventBus::post(APP_EVENT_USE_DEVICE_WITH_PASSWORD,
                              AddressConnIdStringPayload(ack.address, ack.connectionId, saved));
            wxLogInfo("Sending presaved password for device %u on connection %u", ack.address,
                      unsigned(ack.connectionId));
        }
        break;
    }
    // Other results show nothing, though the auto-use rules have already seen them.
    default:
        break;
    }
}

void DeviceUse::handleUnbindAck(wxThreadEvent& event) {
    event.Skip();
    const UnbindAckEvent ack = event.GetPayload<UnbindAckEvent>();
    ConnectionState* connection = nullptr;
    const DeviceEvent* device = records.findDevice(ack.address, ack.connectionId, &connection);
    if (!device || !connection->connectionEvent)
        return;
    const DeviceEvent copy = *device;
    // Only result 2 on a device the records still show as this client's counts as taken away; the
    // auto-use rules are told just then.
    if (ack.result == 2 && boundToThisClient(copy)) {
        wxLogInfo("%s", wxString::Format("You were just kicked off '%s'", copy.product));
        autoUse.deviceTakenAway(ack.address, ack.connectionId);
    }
    // Runs for every known device, whatever the result and whoever held it.
    runClientHooks(AFTER_UNBIND, copy, *connection->connectionEvent, false);
}

// ---------------------------------------------------------------------------
// The hook store

void DeviceUse::handleSetClientDeviceEvent(wxThreadEvent& event) {
    event.Skip();
    const wxString text = event.GetPayload<AddressConnIdStringPayload>().string;
    // The first equals sign splits the text, so a command may hold more of them:
    // "onClientAfterBind=A=1 run" gives the command "A=1 run". Text without one is ignored.
    const int equals = text.Find('=');
    if (equals == wxNOT_FOUND)
        return;
    wxString key = text.Left(size_t(equals));
    const wxString command = text.Mid(size_t(equals) + 1);
    if (key.Upper().StartsWith("ONCLIENT"))
        key = "/Events/" + key;
    // The word must match exactly, in capitals; "remove" would be stored as a command.
    if (command == "REMOVE")
        config.deleteEntry(key);
    else
        config.writeString(key, command);
}
