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

const char* const kBeforeBind = "onClientBeforeBind";
const char* const kAfterBind = "onClientAfterBind";
const char* const kBeforeUnbind = "onClientBeforeUnbind";
const char* const kAfterUnbind = "onClientAfterUnbind";

// The message-box style of the failed-bind messages: OK and the error icon.
const int32_t kErrorBoxStyle = 0x204;

bool boundToThisClient(const DeviceEvent& device) {
    return device.connectionUUID == device.boundConnectionUUID;
}

// The leading decimal number of a text; 0 for anything else.
long leadingNumber(const wxString& text) {
    const std::string s(text.utf8_str());
    return std::strtol(s.c_str(), nullptr, 10);
}

void postLookupControl(const wxString& service, int32_t command) {
    AppEventBus::post(APP_EVENT_LOOKUP_STATE_CONTROL, LookupStateControlEvent(service, command));
}

} // namespace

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

void LocalApplication::bindDeviceEvents() {
    wxAppConsole* app = owner ? owner : wxAppConsole::GetInstance();
    if (!app || deviceEventsBound)
        return;
#define HARLUNE_BIND(id, handler) app->Bind(wxEVT_THREAD, &LocalApplication::handler, this, id);
    HARLUNE_DEVICE_EVENTS(HARLUNE_BIND)
#undef HARLUNE_BIND
    deviceEventsBound = true;
}

void LocalApplication::unbindDeviceEvents() {
    wxAppConsole* app = owner ? owner : wxAppConsole::GetInstance();
    if (!app || !deviceEventsBound)
        return;
#define HARLUNE_UNBIND(id, handler) app->Unbind(wxEVT_THREAD, &LocalApplication::handler, this, id);
    HARLUNE_DEVICE_EVENTS(HARLUNE_UNBIND)
#undef HARLUNE_UNBIND
    deviceEventsBound = false;
}

#undef HARLUNE_DEVICE_EVENTS

DeviceEvent* LocalApplication::findDeviceLocked(uint32_t address, uint16_t connectionId,
                                                ConnectionState** connection) {
    auto found = connections.find(connectionId);
    if (found == connections.end() || !found->second)
        return nullptr;
    ConnectionState& record = *found->second;
    auto device = std::find_if(record.devices.begin(), record.devices.end(), [&](const DeviceEvent& d) {
        return d.address == address && d.connectionId == connectionId;
    });
    if (device == record.devices.end())
        return nullptr;
    if (connection)
        *connection = &record;
    return &*device;
}

bool LocalApplication::configReadStringAnyCase(const wxString& key, wxString& out, wxString* storedKey) {
    if (configReadString(key, out)) {
        if (storedKey)
            *storedKey = key;
        return true;
    }
    wxString entry;
    const wxString group = key.BeforeLast('/', &entry);
    wxString match;
    {
        wxMutexLocker lock(configMutex);
        if (!lock.IsOk() || !config || entry.empty())
            return false;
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
    if (match.empty() || !configReadString(group + "/" + match, out))
        return false;
    if (storedKey)
        *storedKey = group + "/" + match;
    return true;
}

// ---------------------------------------------------------------------------
// Lookup switches

void LocalApplication::handleToggleAutoFind(wxThreadEvent& event) {
    event.Skip();
    const bool was = configGetBool("/General/AutoFind", autoFindAtStart);
    configWriteBool("/General/AutoFind", !was);
    postLookupControl("Bonjour", was ? 1 : 0);
    postLookupControl("Bonjour SSL", was ? 1 : 0);
}

void LocalApplication::handleToggleReverseLookup(wxThreadEvent& event) {
    event.Skip();
    const bool was = configGetBool("/General/ReverseLookup", false);
    configWriteBool("/General/ReverseLookup", !was);
    postLookupControl("Reverse", was ? 1 : 0);
}

void LocalApplication::handleToggleSSLReverseLookup(wxThreadEvent& event) {
    event.Skip();
    const bool was = configGetBool("/General/SSLReverseLookup", false);
    configWriteBool("/General/SSLReverseLookup", !was);
    postLookupControl("SSLReverse", was ? 1 : 0);
}

void LocalApplication::handleAutoFindOff(wxThreadEvent& event) {
    event.Skip();
    configWriteBool("/General/AutoFind", false);
    postLookupControl("Bonjour", 1);
    postLookupControl("Bonjour SSL", 1);
}

// ---------------------------------------------------------------------------
// Hook commands

void LocalApplication::executeClientHook(const wxString& key, const wxString& command) {
    const int result = HookCommand::run(command);
    wxLogInfo("%s", wxString::Format("Executed %s \"%s\" returned %d", key, command, result));
}

void LocalApplication::runClientHooks(const wxString& hook, const DeviceEvent& device,
                                      const ConnectionEvent& connection, bool allForms) {
    const wxString server = getQualifiedServerName(connection.serverName, connection.serverSerial,
                                                   connection.interfaceName);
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
    if (!clientDriver)
        createClientDriver();
    if (!clientDriver) {
        wxLogError("Cannot use device %u on connection %u: the USB/IP driver bridge could not be started",
                   request.address, unsigned(request.connectionId));
        return;
    }
    wxMutexLocker lock(stateMutex);
    ConnectionState* connection = nullptr;
    const DeviceEvent* device = findDeviceLocked(request.address, request.connectionId, &connection);
    if (!device || !connection->connectionEvent) {
        wxLogMessage("Cannot use device %u on connection %u: no such device", request.address,
                     unsigned(request.connectionId));
        return;
    }
    const DeviceEvent copy = *device;
    runClientHooks(kBeforeBind, copy, *connection->connectionEvent, true);
    AppEventBus::post(APP_EVENT_PERFORM_USE_DEVICE, QualifiedAddressPayload(request.address, request.connectionId));
}

void LocalApplication::handleStopUsingDevice(wxThreadEvent& event) {
    event.Skip();
    const QualifiedAddressPayload request = event.GetPayload<QualifiedAddressPayload>();
    wxMutexLocker lock(stateMutex);
    ConnectionState* connection = nullptr;
    const DeviceEvent* found = findDeviceLocked(request.address, request.connectionId, &connection);
    const bool known = found && connection->connectionEvent;
    if (known && boundToThisClient(*found)) {
        const ConnectionEvent& c = *connection->connectionEvent;
        clearAutoUseForDevice(found->serverSerial, c.serverName, c.interfaceName, found->idProduct,
                              found->idVendor, found->address);
    } else {
        // Why the release will not end a use of this client's.
        const char* reason = !known                 ? "no such device"
                             : !(found->state & 2)  ? "it is not in use"
                                                    : "another client uses it";
        const bool sent = adminMode || daemonMode;
        wxLogMessage("%s", wxString::Format("Stop using device %u on connection %u: %s%s", request.address,
                                            unsigned(request.connectionId), reason,
                                            sent ? ", the request goes to the server all the same" : ""));
        if (!sent)
            return;
    }
    if (known) {
        const DeviceEvent copy = *found;
        runClientHooks(kBeforeUnbind, copy, *connection->connectionEvent, false);
    }
    AppEventBus::post(APP_EVENT_PERFORM_STOP_USING_DEVICE,
                      QualifiedAddressPayload(request.address, request.connectionId));
}

bool LocalApplication::serverMatches(const wxString& filter, const ConnectionEvent& connection) {
    if (filter.empty())
        return true;
    if (isOndrelAddress(filter))
        return false;
    const int colon = filter.Find(':', true);
    if (colon != wxNOT_FOUND) {
        const wxString host = filter.Left(size_t(colon));
        const wxString portText = filter.Mid(size_t(colon) + 1);
        unsigned long port = 0;
        if (portText.empty() || !portText.ToULong(&port, 10) || !wxIsdigit(portText[0]))
            return false;
        return long(port) == long(connection.port) && host == connection.host;
    }
    return filter == connection.host;
}

void LocalApplication::handleStopUsingAll(wxThreadEvent& event) {
    event.Skip();
    const wxString filter = event.GetPayload<StringPayload>().string;
    wxMutexLocker lock(stateMutex);
    for (const auto& entry : connections) {
        const ConnectionState& record = *entry.second;
        if (!record.connectionEvent || !serverMatches(filter, *record.connectionEvent))
            continue;
        for (const DeviceEvent& device : record.devices) {
            if (device.state & 5)
                AppEventBus::post(APP_EVENT_PERFORM_STOP_USING_DEVICE,
                                  QualifiedAddressPayload(device.address, entry.first));
        }
    }
}

void LocalApplication::handleStopUsingAllLocal(wxThreadEvent& event) {
    event.Skip();
    wxMutexLocker lock(stateMutex);
    for (const auto& entry : connections) {
        for (const DeviceEvent& device : entry.second->devices) {
            if ((device.state & 1) && boundToThisClient(device))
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
    if (ack.result == 0)
        handleBindAckSucceeded(ack);
    else
        handleBindAckFailed(ack);
}

void LocalApplication::handleBindAckSucceeded(const BindAckEvent& ack) {
    if (ack.address == 0)
        return;
    wxMutexLocker lock(stateMutex);
    // The saved password worked (or none was needed): a later refusal asks
    // again before sending it.
    presavedPasswordSent.erase(std::remove_if(presavedPasswordSent.begin(), presavedPasswordSent.end(),
                                              [&ack](const QualifiedAddressPayload& p) {
                                                  return p.address == ack.address &&
                                                         p.connectionId == ack.connectionId;
                                              }),
                               presavedPasswordSent.end());
    ConnectionState* connection = nullptr;
    const DeviceEvent* device = findDeviceLocked(ack.address, ack.connectionId, &connection);
    if (device && connection->connectionEvent) {
        const DeviceEvent copy = *device;
        runClientHooks(kAfterBind, copy, *connection->connectionEvent, false);
    }
    savePendingPasswordLocked(ack.address, ack.connectionId);
}

void LocalApplication::handleBindAckFailed(const BindAckEvent& ack) {
    if (ack.address == 0) {
        AppEventBus::post(APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX,
                          MessageBoxEvent(wxString::Format(translate("ERROR_USING_DEVICE"), wxString()),
                                          kErrorBoxStyle));
        return;
    }
    bool serverOrAllRule = false;
    wxString host;
    wxString product;
    {
        wxMutexLocker lock(stateMutex);
        ConnectionState* connection = nullptr;
        const DeviceEvent* device = findDeviceLocked(ack.address, ack.connectionId, &connection);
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
            const bool allOn = isAutoUseRuleOn(allKey);
            const bool serverOn = isAutoUseRuleOn(serverKey);
            const bool anyRule =
                allOn || serverOn || isAutoUseRuleOn(devicePortKey) || isAutoUseRuleOn(deviceKey) ||
                isAutoUseRuleOn(portKey);
            serverOrAllRule = allOn || serverOn;
            if (anyRule) {
                if (ack.result == 1) {
                    long delay = leadingNumber(configGetString("/General/RetryAutoUseDelaySec", "2"));
                    if (delay <= 0)
                        delay = 2;
                    startDelayedUse(ack.address, ack.connectionId, delay);
                    wxLogInfo("%s", wxString::Format("Retrying to use device at address %u on server %s (%s:%u), "
                                                     "the previous bind failed with an error (see server log)",
                                                     ack.address, c.serverName, c.host, unsigned(c.port)));
                    return;
                }
                const bool passwordAnswer = ack.result == 6 || ack.result == 7;
                if (passwordAnswer && !getPresavedPasswordLocked(ack.address, ack.connectionId).empty()) {
                    // The rules stay; the saved password goes out below.
                } else {
                    auto off = [this](const wxString& key) {
                        wxString value;
                        wxString stored = key;
                        configReadStringAnyCase(key, value, &stored);
                        configWriteString(stored, "0");
                    };
                    if (ack.result != 4) {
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
    case 1:
        AppEventBus::post(APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX,
                          MessageBoxEvent(wxString::Format(translate("ERROR_USING_DEVICE"), wxString()),
                                          kErrorBoxStyle));
        break;
    case 4:
        if (serverOrAllRule)
            wxLogInfo("%s", wxString::Format(translate("UNAUTHORIZED_AUTO_USE_HUB_DEVICE"), host, product));
        else
            AppEventBus::post(APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX,
                              MessageBoxEvent(translate("NOT_AUTHORIZED"), kErrorBoxStyle));
        break;
    case 6:
    case 7: {
        const bool askUserName = ack.result == 7;
        wxMutexLocker lock(stateMutex);
        auto sent = std::find_if(presavedPasswordSent.begin(), presavedPasswordSent.end(),
                                 [&ack](const QualifiedAddressPayload& p) {
                                     return p.address == ack.address && p.connectionId == ack.connectionId;
                                 });
        const wxString saved = getPresavedPasswordLocked(ack.address, ack.connectionId);
        if (saved.empty() || sent != presavedPasswordSent.end()) {
            // No saved password, or the server just refused it: the user
            // types one.
            if (sent != presavedPasswordSent.end())
                presavedPasswordSent.erase(sent);
            AppEventBus::post(APP_EVENT_REQUEST_DEVICE_PASSWORD,
                              RequestDevicePasswordPayload(ack.address, ack.connectionId, askUserName));
        } else {
            presavedPasswordSent.emplace_back(ack.address, ack.connectionId);
            AppEventBus::post(APP_EVENT_USE_DEVICE_WITH_PASSWORD,
                              AddressConnIdStringPayload(ack.address, ack.connectionId, saved));
            wxLogInfo("Sending presaved password for device %u on connection %u", ack.address,
                      unsigned(ack.connectionId));
        }
        break;
    }
    default:
        break;
    }
}

void LocalApplication::handleUnbindAck(wxThreadEvent& event) {
    event.Skip();
    const UnbindAckEvent ack = event.GetPayload<UnbindAckEvent>();
    wxMutexLocker lock(stateMutex);
    ConnectionState* connection = nullptr;
    const DeviceEvent* device = findDeviceLocked(ack.address, ack.connectionId, &connection);
    if (!device || !connection->connectionEvent)
        return;
    const DeviceEvent copy = *device;
    if (ack.result == 2 && boundToThisClient(copy)) {
        wxLogInfo("%s", wxString::Format("You were just kicked off '%s'", copy.product));
        kickedDevices.emplace_back(ack.address, ack.connectionId);
    }
    runClientHooks(kAfterUnbind, copy, *connection->connectionEvent, false);
}

void LocalApplication::handleBindDeferred(wxThreadEvent& event) {
    event.Skip();
    const QualifiedAddressPayload deferred = event.GetPayload<QualifiedAddressPayload>();
    wxMutexLocker lock(stateMutex);
    deferredUses.push_back(deferred);
}

// ---------------------------------------------------------------------------
// Forwarding and settings

void LocalApplication::handleIgnoreDevice(wxThreadEvent& event) {
    event.Skip();
    AppEventBus::post(APP_EVENT_PERFORM_IGNORE_DEVICE, event.GetPayload<IgnoreDevicePayload>());
}

void LocalApplication::handleUserCommand(wxThreadEvent& event) {
    event.Skip();
    const wxString text = event.GetString();
    if (text == "traceMsgs=on")
        traceMsgs = true;
    else if (text == "traceMsgs=off")
        traceMsgs = false;
}

void LocalApplication::handleSetClientDeviceEvent(wxThreadEvent& event) {
    event.Skip();
    const wxString text = event.GetPayload<AddressConnIdStringPayload>().string;
    const int equals = text.Find('=');
    if (equals == wxNOT_FOUND)
        return;
    wxString key = text.Left(size_t(equals));
    const wxString command = text.Mid(size_t(equals) + 1);
    if (key.Upper().StartsWith("ONCLIENT"))
        key = "/Events/" + key;
    if (command == "REMOVE")
        configDeleteEntry(key);
    else
        configWriteString(key, command);
}

void LocalApplication::handleClearAutoUse(wxThreadEvent& event) {
    event.Skip();
    if (event.GetPayload<ClearAutoUsePayload>().pattern == "*")
        configDeleteGroup("/AutoShare");
}

void LocalApplication::handleInstallUninstallService(wxThreadEvent& event) {
    event.Skip();
    if (clientDriver && clientDriver->getNumBoundDevices() > 0) {
        AppEventBus::post(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX,
                          MessageBoxEvent(translate("INSTALL_SERVICE_BUSY_USING_MSG"), 516));
        return;
    }
    suppressRestart = true;
    AppEventBus::post(APP_EVENT_EXIT_REQUEST, AppExitRequestPayload(false));
}

void LocalApplication::handleDebugModeFinished(wxThreadEvent& event) {
    event.Skip();
    // Let the system logger write the driver's last lines.
    wxMilliSleep(1000);
    ::sync();
    int error = 0;
    if (!DebugLogExtract::write(debugSyslogPath, debugMarker, debugExtractPath, error))
        std::fprintf(stderr, "Error %d at debug finished, %s\n", error, std::strerror(error));
    AppEventBus::post(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX,
                      MessageBoxEvent(wxString::Format("Debugging information can be found on this machine in %s",
                                                       debugExtractPath),
                                      2052));
}
