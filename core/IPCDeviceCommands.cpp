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

// Joins header, device lines and trailer in that order. Without a core the device lines are left
// out, but the settings and the service line are still reported.
IPCReply IPCServer::cmdList(const Request&, ListenFor**) {
    IPCCore* localApp = core();
    // The device lines, which may be megabytes, stay UTF-8; only the header
    // and the trailer are made as text.
    const std::string header = wxString::Format("%s IPC, below are the available devices:\n"
                                                "(Value in brackets = address, * = Auto-Use)\n\n",
                                                PRODUCT_NAME)
                                   .utf8_string();
    wxString trailer;
    trailer << wxString::Format("\nAuto-Find currently %s\n", onOff("/General/AutoFind", application->autoFindAtStart));
    trailer << wxString::Format("Auto-Use All currently %s\n", onOff("/AutoShare/All", false));
    trailer << wxString::Format("Reverse Lookup currently %s\n", onOff("/General/ReverseLookup", false));
    trailer << wxString::Format("Reverse SSL Lookup currently %s\n", onOff("/General/SSLReverseLookup", false));
    trailer << wxString::Format("%s %s running as a service", PRODUCT_NAME, isService ? "is" : "not");
    const std::string tail = trailer.utf8_string();
    if (!localApp)
        return IPCReply::fromUtf8(header + tail);
    std::string text = localApp->getDeviceListUtf8();
    // Reserving the final size first lets the insert and the append work in one buffer; the device
    // lines are shifted once, by the header's length.
    text.reserve(header.size() + text.size() + tail.size());
    text.insert(0, header);
    text += tail;
    return IPCReply::fromUtf8(std::move(text));
}

// Without a core the reply is an empty state element, so a caller that parses the document still
// gets one.
IPCReply IPCServer::cmdGetClientState(const Request&, ListenFor**) {
    IPCCore* localApp = core();
    return localApp ? IPCReply::fromUtf8(localApp->getClientStateUtf8()) : IPCReply("<state/>\n");
}

// Answers OK as soon as the event is posted. Whether the device came into use is learned by
// processRequestBytes, which waits on the listener stored here and turns a missing outcome into
// the listener's fail reply.
IPCReply IPCServer::cmdUse(const Request& request, ListenFor** listener) {
    uint32_t address = 0;
    uint16_t connectionId = 0;
    bool ambiguous = false;
    if (!parseAddress(request.arg(1), address, connectionId, &ambiguous))
        return refusedAddressReply(request.arg(1), ambiguous, "ERROR: Invalid address");
    // Registered before the event goes out, so the outcome cannot be missed.
    if (listener)
        *listener = addDeviceListener(address, connectionId, ListenFor::IN_USE_BY_US);
    const wxString password = request.arg(2);
    // An absent password and an empty one both read as empty, so "USE,QNAP.114" and
    // "USE,QNAP.114," take the same plain path.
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

// Works like cmdUse with the opposite outcome: the listener is registered before the event is
// posted, since a state change handled earlier would find nothing to answer. NOT_IN_USE is met by
// a report of this device without the IN_USE bit, whoever held it before.
IPCReply IPCServer::cmdStopUsing(const Request& request, ListenFor** listener) {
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

// The argument is passed on unparsed, as an empty string when the request has none. No listener is
// registered, so OK means that the event was posted, not that a device was released.
IPCReply IPCServer::cmdStopUsingAll(const Request& request, ListenFor**) {
    AppEventBus::post(APP_EVENT_STOP_USING_ALL, StringPayload(request.arg(1)));
    return "OK";
}

IPCReply IPCServer::cmdStopUsingAllLocal(const Request&, ListenFor**) {
    AppEventBus::post(APP_EVENT_STOP_USING_ALL_LOCAL);
    return "OK";
}

// Refuses in two steps: parseAddress rejects text that is no address, and an empty description
// rejects an address with nothing behind it. A numeric address parses even without a core and then
// ends at the second step.
IPCReply IPCServer::cmdDeviceInfo(const Request& request, ListenFor**) {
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

// The new name is the second field after the word, so it ends at the next comma; an absent name
// goes out as an empty string. The outcome of the rename is not awaited.
IPCReply IPCServer::cmdDeviceRename(const Request& request, ListenFor**) {
    uint32_t address = 0;
    uint16_t connectionId = 0;
    bool ambiguous = false;
    if (!parseAddress(request.arg(1), address, connectionId, &ambiguous))
        return refusedAddressReply(request.arg(1), ambiguous, "ERROR: Invalid address");
    AppEventBus::post(APP_EVENT_RENAME_DEVICE, AddressConnIdStringPayload(address, connectionId, request.arg(2)));
    return "OK";
}

IPCReply IPCServer::cmdAutoUseAll(const Request&, ListenFor**) {
    AppEventBus::post(APP_EVENT_TOGGLE_AUTO_USE_ALL);
    return "OK";
}

IPCReply IPCServer::cmdAutoUseHub(const Request& request, ListenFor**) {
    // runCommandBytes trims the whole request and the command word; blanks around this field are
    // taken off here, so that they do not become part of the name.
    AppEventBus::postString(APP_EVENT_AUTO_USE_HUB_BY_NAME, IPCText::trimmed(request.arg(1)));
    return "OK";
}

IPCReply IPCServer::cmdAutoUsePort(const Request& request, ListenFor**) {
    return autoUseByAddress(request.arg(1), APP_EVENT_AUTO_USE_PORT_BY_ADDRESS);
}

IPCReply IPCServer::cmdAutoUseDevice(const Request& request, ListenFor**) {
    return autoUseByAddress(request.arg(1), APP_EVENT_AUTO_USE_DEVICE_BY_ADDRESS);
}

IPCReply IPCServer::cmdAutoUseDevicePort(const Request& request, ListenFor**) {
    return autoUseByAddress(request.arg(1), APP_EVENT_AUTO_USE_DEVICE_PORT_BY_ADDRESS);
}

// Common path of the three auto-use commands that take an address; they differ in the event they
// pass. A refused address posts nothing. The connection id travels with the device address, which
// alone does not tell the connection.
wxString IPCServer::autoUseByAddress(const wxString& addressText, AppEvent<QualifiedAddressPayload> event) {
    uint32_t address = 0;
    uint16_t connectionId = 0;
    bool ambiguous = false;
    if (!parseAddress(addressText, address, connectionId, &ambiguous))
        return refusedAddressReply(addressText, ambiguous, "ERROR: Invalid address");
    AppEventBus::post(event, QualifiedAddressPayload(address, connectionId));
    return "OK";
}

IPCReply IPCServer::cmdAutoUseClearAll(const Request&, ListenFor**) {
    AppEventBus::post(APP_EVENT_CLEAR_AUTO_USE, ClearAutoUsePayload("*"));
    return "OK";
}

IPCReply IPCServer::cmdCustomEvent(const Request& request, ListenFor**) {
    uint32_t address = 0;
    uint16_t connectionId = 0;
    bool ambiguous = false;
    if (!parseAddress(request.arg(1), address, connectionId, &ambiguous))
        return refusedAddressReply(request.arg(1), ambiguous, "ERROR: Invalid address");
    AppEventBus::post(APP_EVENT_CUSTOM_DEVICE_EVENT,
                      AddressConnIdStringPayload(address, connectionId, request.arg(2)));
    return "OK";
}
