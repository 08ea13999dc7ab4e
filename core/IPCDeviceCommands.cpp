// The text API's commands about devices: the list and the state document,
// use and stop-using, device information and names, auto-use rules and
// custom device events.
#include "core/IPCServer.h"

#include "core/IPCText.h"
#include "core/ListenFor.h"
#include "core/IPCCore.h"
#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/Application.h"
#include "foundation/ClearAutoUsePayload.h"
#include "foundation/ProductInfo.h"
#include "foundation/QualifiedAddressPayload.h"
#include "foundation/StringPayload.h"

wxString IPCServer::cmdList(const Request&, ListenFor**) {
    IPCCore* localApp = core();
    wxString text;
    text << wxString::Format("%s IPC, below are the available devices:\n", PRODUCT_NAME);
    text << "(Value in brackets = address, * = Auto-Use)\n\n";
    if (localApp)
        text << localApp->getDeviceListText();
    text << wxString::Format("\nAuto-Find currently %s\n", onOff("/General/AutoFind", application->autoFindAtStart));
    text << wxString::Format("Auto-Use All currently %s\n", onOff("/AutoShare/All", false));
    text << wxString::Format("Reverse Lookup currently %s\n", onOff("/General/ReverseLookup", false));
    text << wxString::Format("Reverse SSL Lookup currently %s\n", onOff("/General/SSLReverseLookup", false));
    text << wxString::Format("%s %s running as a service", PRODUCT_NAME, isService ? "is" : "not");
    return text;
}

wxString IPCServer::cmdGetClientState(const Request&, ListenFor**) {
    IPCCore* localApp = core();
    return localApp ? localApp->getClientStateXml() : wxString("<state/>\n");
}

wxString IPCServer::cmdUse(const Request& request, ListenFor** listener) {
    uint32_t address = 0;
    uint16_t connectionId = 0;
    bool ambiguous = false;
    if (!parseAddress(request.arg(1), address, connectionId, &ambiguous))
        return refusedAddressReply(request.arg(1), ambiguous, "ERROR: Invalid address");
    // Registered before the event goes out, so the outcome cannot be missed.
    if (listener)
        *listener = addDeviceListener(address, connectionId, ListenFor::IN_USE_BY_US);
    const wxString password = request.arg(2);
    if (password.empty()) {
        AppEventBus::post(APP_EVENT_USE_DEVICE, QualifiedAddressPayload(address, connectionId));
        return "OK";
    }
    // The password goes straight to the server, whose bind answer only a
    // running driver bridge can attach: the bridge is started first, as for
    // a plain use. Without one nothing is sent and the request ends FAILED.
    IPCCore* localApp = core();
    if (localApp && !localApp->createClientDriver())
        return "OK";
    AppEventBus::post(APP_EVENT_USE_DEVICE_WITH_PASSWORD, AddressConnIdStringPayload(address, connectionId, password));
    return "OK";
}

wxString IPCServer::cmdStopUsing(const Request& request, ListenFor** listener) {
    uint32_t address = 0;
    uint16_t connectionId = 0;
    bool ambiguous = false;
    if (!parseAddress(request.arg(1), address, connectionId, &ambiguous))
        return refusedAddressReply(request.arg(1), ambiguous, "ERROR: invalid address");
    if (listener)
        *listener = addDeviceListener(address, connectionId, ListenFor::NOT_IN_USE);
    AppEventBus::post(APP_EVENT_STOP_USING_DEVICE, QualifiedAddressPayload(address, connectionId));
    return "OK";
}

wxString IPCServer::cmdStopUsingAll(const Request& request, ListenFor**) {
    AppEventBus::post(APP_EVENT_STOP_USING_ALL, StringPayload(request.arg(1)));
    return "OK";
}

wxString IPCServer::cmdStopUsingAllLocal(const Request&, ListenFor**) {
    AppEventBus::post(APP_EVENT_STOP_USING_ALL_LOCAL);
    return "OK";
}

wxString IPCServer::cmdDeviceInfo(const Request& request, ListenFor**) {
    uint32_t address = 0;
    uint16_t connectionId = 0;
    bool ambiguous = false;
    if (!parseAddress(request.arg(1), address, connectionId, &ambiguous))
        return refusedAddressReply(request.arg(1), ambiguous, "ERROR: invalid address");
    IPCCore* localApp = core();
    const wxString text = localApp ? localApp->getDeviceInfoText(address, connectionId) : wxString();
    // A well-formed address of a device that no server reports.
    if (text.empty())
        return "ERROR: invalid address";
    return text;
}

wxString IPCServer::cmdDeviceRename(const Request& request, ListenFor**) {
    uint32_t address = 0;
    uint16_t connectionId = 0;
    bool ambiguous = false;
    if (!parseAddress(request.arg(1), address, connectionId, &ambiguous))
        return refusedAddressReply(request.arg(1), ambiguous, "ERROR: Invalid address");
    AppEventBus::post(APP_EVENT_RENAME_DEVICE, AddressConnIdStringPayload(address, connectionId, request.arg(2)));
    return "OK";
}

wxString IPCServer::cmdAutoUseAll(const Request&, ListenFor**) {
    AppEventBus::post(APP_EVENT_TOGGLE_AUTO_USE_ALL);
    return "OK";
}

wxString IPCServer::cmdAutoUseHub(const Request& request, ListenFor**) {
    AppEventBus::postString(APP_EVENT_AUTO_USE_HUB_BY_NAME, IPCText::trimmed(request.arg(1)));
    return "OK";
}

wxString IPCServer::cmdAutoUsePort(const Request& request, ListenFor**) {
    return autoUseByAddress(request.arg(1), APP_EVENT_AUTO_USE_PORT_BY_ADDRESS);
}

wxString IPCServer::cmdAutoUseDevice(const Request& request, ListenFor**) {
    return autoUseByAddress(request.arg(1), APP_EVENT_AUTO_USE_DEVICE_BY_ADDRESS);
}

wxString IPCServer::cmdAutoUseDevicePort(const Request& request, ListenFor**) {
    return autoUseByAddress(request.arg(1), APP_EVENT_AUTO_USE_DEVICE_PORT_BY_ADDRESS);
}

wxString IPCServer::autoUseByAddress(const wxString& addressText, AppEvent<QualifiedAddressPayload> event) {
    uint32_t address = 0;
    uint16_t connectionId = 0;
    bool ambiguous = false;
    if (!parseAddress(addressText, address, connectionId, &ambiguous))
        return refusedAddressReply(addressText, ambiguous, "ERROR: Invalid address");
    AppEventBus::post(event, QualifiedAddressPayload(address, connectionId));
    return "OK";
}

wxString IPCServer::cmdAutoUseClearAll(const Request&, ListenFor**) {
    AppEventBus::post(APP_EVENT_CLEAR_AUTO_USE, ClearAutoUsePayload("*"));
    return "OK";
}

wxString IPCServer::cmdCustomEvent(const Request& request, ListenFor**) {
    uint32_t address = 0;
    uint16_t connectionId = 0;
    bool ambiguous = false;
    if (!parseAddress(request.arg(1), address, connectionId, &ambiguous))
        return refusedAddressReply(request.arg(1), ambiguous, "ERROR: Invalid address");
    AppEventBus::post(APP_EVENT_CUSTOM_DEVICE_EVENT,
                      AddressConnIdStringPayload(address, connectionId, request.arg(2)));
    return "OK";
}
