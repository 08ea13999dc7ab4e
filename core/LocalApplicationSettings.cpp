// The client core's smaller handlers: the lookup switches, forwarded
// requests, the user commands, the service install request and the end of
// a driver debug run.
#include "core/LocalApplication.h"

#include "core/DebugLogExtract.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/AppExitRequestPayload.h"
#include "foundation/IgnoreDevicePayload.h"
#include "foundation/LookupStateControlEvent.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/Translation.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Turns user requests that arrive as thread events into stored settings, member flags and new
// posts on AppEventBus. bindDeviceEvents connects the handlers to the event source and
// unbindDeviceEvents releases them; the handlers here first skip their event, so other handlers
// bound to the same id still get it. A lookup switch writes its new setting and then posts a
// control through postLookupControl, where command 1 goes with off and 0 with on.
void postLookupControl(const wxString& service, int32_t command) {
    AppEventBus::post(APP_EVENT_LOOKUP_STATE_CONTROL, LookupStateControlEvent(service, command));
}

} // namespace

// ---------------------------------------------------------------------------
// Lookup switches

void LocalApplication::handleToggleAutoFind(wxThreadEvent& event) {
    event.Skip();
    // autoFindAtStart stands in while no setting is stored, so the first toggle flips that value.
    const bool was = configGetBool("/General/AutoFind", autoFindAtStart);
    configWriteBool("/General/AutoFind", !was);
    // The command follows the state before the flip: with AutoFind on, false is stored and both
    // Bonjour services get 1; the next toggle stores true and sends 0.
    postLookupControl("Bonjour", was ? 1 : 0);
    postLookupControl("Bonjour SSL", was ? 1 : 0);
}

void LocalApplication::handleToggleReverseLookup(wxThreadEvent& event) {
    event.Skip();
    // Counts as off until a value is stored, so the first toggle stores true and posts command 0.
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

// Sets the switch off instead of flipping it, so a repeated request leaves it off where a second
// toggle would turn it on again. The controls are posted even if the setting was already false.
void LocalApplication::handleAutoFindOff(wxThreadEvent& event) {
    event.Skip();
    configWriteBool("/General/AutoFind", false);
    postLookupControl("Bonjour", 1);
    postLookupControl("Bonjour SSL", 1);
}

// ---------------------------------------------------------------------------
// Forwarding and settings

void LocalApplication::handleIgnoreDevice(wxThreadEvent& event) {
    event.Skip();
    // The payload goes on unchanged under a second id, which keeps the request apart from the
    // order to carry it out.
    AppEventBus::post(APP_EVENT_PERFORM_IGNORE_DEVICE, event.GetPayload<IgnoreDevicePayload>());
}

void LocalApplication::handleUserCommand(wxThreadEvent& event) {
    event.Skip();
    const wxString text = event.GetString();
    // The match is exact, case included; any other text leaves traceMsgs as it was.
    if (text == "traceMsgs=on")
        traceMsgs = true;
    else if (text == "traceMsgs=off")
        traceMsgs = false;
}

void LocalApplication::handleInstallUninstallService(wxThreadEvent& event) {
    event.Skip();
    // A bound device ends the request here: the user gets a message, and neither the flag nor the
    // exit request follows.
    if (driverBridge.hasBoundDevices()) {
        AppEventBus::post(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX,
                          MessageBoxEvent(translate("INSTALL_SERVICE_BUSY_USING_MSG"), 516));
        return;
    }
    // Set before the post, so the flag is already in place when the exit request is handled.
    suppressRestart = true;
    AppEventBus::post(APP_EVENT_EXIT_REQUEST, AppExitRequestPayload(false));
}

void LocalApplication::handleDebugModeFinished(wxThreadEvent& event) {
    event.Skip();
    // Let the system logger write the driver's last lines.
    wxMilliSleep(1000);
    ::sync();
    // Filled in by the write call and used only when that returns false.
    int error = 0;
    if (!DebugLogExtract::write(debugSyslogPath, debugMarker, debugExtractPath, error))
        std::fprintf(stderr, "Error %d at debug finished, %s\n", error, std::strerror(error));
    AppEventBus::post(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX,
                      MessageBoxEvent(wxString::Format("Debugging information can be found on this machine in %s",
                                                       debugExtractPath),
                                      2052));
}

// ---------------------------------------------------------------------------
// The device handlers' bindings

void LocalApplication::bindDeviceEvents() {
    wxEvtHandler* source = eventSource();
    // A filled deviceEvents marks the handlers as bound, so a second call changes nothing. Bound
    // twice, a toggle would run twice per event, from true to false and back, and end where it
    // began.
    if (!source || !deviceEvents.empty())
        return;
    autoUse.bind(source);
    deviceUse.bind(source);
    passwords.bind(source);
    deviceEvents.bind(source, wxEVT_THREAD, &LocalApplication::handleToggleAutoFind, this, APP_EVENT_TOGGLE_AUTO_FIND);
    deviceEvents.bind(source, wxEVT_THREAD, &LocalApplication::handleToggleReverseLookup, this,
                      APP_EVENT_TOGGLE_REVERSE_LOOKUP);
    deviceEvents.bind(source, wxEVT_THREAD, &LocalApplication::handleToggleSSLReverseLookup, this,
                      APP_EVENT_TOGGLE_SSL_REVERSE_LOOKUP);
    deviceEvents.bind(source, wxEVT_THREAD, &LocalApplication::handleAutoFindOff, this, APP_EVENT_AUTO_FIND_OFF);
    deviceEvents.bind(source, wxEVT_THREAD, &LocalApplication::handleDebugModeFinished, this,
                      APP_EVENT_DEBUG_MODE_FINISHED);
    deviceEvents.bind(source, wxEVT_THREAD, &LocalApplication::handleIgnoreDevice, this, APP_EVENT_IGNORE_DEVICE);
    deviceEvents.bind(source, wxEVT_THREAD, &LocalApplication::handleUserCommand, this, APP_EVENT_USER_COMMAND);
    deviceEvents.bind(source, wxEVT_THREAD, &LocalApplication::handleCustomDeviceEvent, this,
                      APP_EVENT_CUSTOM_DEVICE_EVENT);
    deviceEvents.bind(source, wxEVT_THREAD, &LocalApplication::handleRenameDevice, this, APP_EVENT_RENAME_DEVICE);
    deviceEvents.bind(source, wxEVT_THREAD, &LocalApplication::handlePowerCyclePort, this, APP_EVENT_POWER_CYCLE_PORT);
    deviceEvents.bind(source, wxEVT_THREAD, &LocalApplication::handleInstallUninstallService, this,
                      APP_EVENT_INSTALL_UNINSTALL_SERVICE);
}

void LocalApplication::unbindDeviceEvents() {
    // Releases in the reverse order of bindDeviceEvents. Emptying deviceEvents also lets a later
    // bindDeviceEvents pass its guard.
    deviceEvents.clear();
    passwords.unbind();
    deviceUse.unbind();
    autoUse.unbind();
}
