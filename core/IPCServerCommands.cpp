// The text API's commands about servers and finding them: server
// information and names, the manual hub list, reverse clients and the
// discovery switches.
#include "core/IPCServer.h"

#include "core/IPCText.h"
#include "core/IPCCore.h"
#include "core/ListenFor.h"
#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/Application.h"
#include "foundation/HostPortPayload.h"
#include "foundation/RenameServerByHostnamePortEvent.h"
#include "foundation/ReversePayload.h"
#include "foundation/StringPayload.h"
#include "foundation/Utilities.h"

namespace {
// Taken by reverseClient for a client text without a colon.
const int DEFAULT_REVERSE_PORT = 17600;
} // namespace

// A null core ends in the same error reply as an empty answer from it.
IPCReply IPCServer::cmdServerInfo(const Request& request, ListenFor**) {
    IPCCore* localApp = core();
    const wxString name = IPCText::trimmed(request.arg(1));
    const wxString text = localApp ? localApp->getServerInfoText(name) : wxString();
    // An empty answer would pass for success.
    if (text.empty())
        return wxString::Format("ERROR: No server named \"%s\"", name);
    return text;
}

// Splits at the last colon, so "hub:7575" gives host "hub" and port text "7575"; without a colon
// the host stays empty and the whole text is read as the port. "OK" says only that the event was
// posted, not that a server was renamed.
IPCReply IPCServer::cmdServerRename(const Request& request, ListenFor**) {
    const wxString hostPort = request.arg(1);
    const size_t colon = hostPort.rfind(':');
    const wxString host = colon == wxString::npos ? wxString() : hostPort.substr(0, colon);
    const wxString portText = colon == wxString::npos ? hostPort : hostPort.substr(colon + 1);
    AppEventBus::post(APP_EVENT_RENAME_SERVER_BY_HOSTNAME_PORT,
                      RenameServerByHostnamePortEvent(host, int32_t(leadingNumber(portText)), request.arg(2)));
    return "OK";
}

// Ondrel addresses are picked out before the split and travel in a payload of their own; other
// text must pass the host and port checks before its event is posted.
IPCReply IPCServer::cmdManualHubAdd(const Request& request, ListenFor**) {
    const wxString text = IPCText::trimmed(request.arg(1));
    if (isOndrelAddress(text)) {
        AppEventBus::post(APP_EVENT_ADD_MANUAL_HUB_ONDREL, StringPayload(text));
        return "OK";
    }
    wxString host;
    int port = 0;
    splitHostPort(text, host, port, DEFAULT_HUB_PORT);
    // Stored, such an entry could never connect: refused, nothing stored.
    if (!isUsableHubHost(host))
        return "ERROR: Specify <address>[:port] | <Ondrel address>";
    // The split fills in the default port when none is given, so only a host shorter than the text
    // shows that something followed it. For "hub:7575" the host has 3 characters and the port text
    // starts at index 4, behind the colon.
    if (host.length() < text.length()) {
        // A port was given: all of it must be a number from 1 to 65535.
        const wxString portText = text.substr(host.length() + 1);
        // Serves the check only: the port that is posted is the one splitHostPort filled in.
        // wholeNumber accepts 0, hence the separate test for it.
        unsigned long long value = 0;
        if (!IPCText::wholeNumber(portText, 65535, value) || value == 0)
            return wxString::Format("ERROR: Invalid port \"%s\", a port is a number from 1 to 65535", portText);
    }
    AppEventBus::post(APP_EVENT_ADD_MANUAL_HUB, HostPortPayload(host, port));
    return "OK";
}

// Splits the text with the same default port as cmdManualHubAdd, so that "hub" without a port
// names the same entry in both commands. Nothing is looked up here: an entry that was never stored
// gets "OK" too.
IPCReply IPCServer::cmdManualHubRemove(const Request& request, ListenFor**) {
    const wxString text = IPCText::trimmed(request.arg(1));
    if (isOndrelAddress(text)) {
        AppEventBus::post(APP_EVENT_REMOVE_MANUAL_HUB_ONDREL, StringPayload(text));
        return "OK";
    }
    wxString host;
    int port = 0;
    splitHostPort(text, host, port, DEFAULT_HUB_PORT);
    AppEventBus::post(APP_EVENT_REMOVE_MANUAL_HUB, HostPortPayload(host, port));
    return "OK";
}

// Posts one removal per stored entry, the same events that cmdManualHubRemove posts, and leaves
// the setting itself untouched here. With no entries nothing is posted and the reply is still
// "OK".
IPCReply IPCServer::cmdManualHubRemoveAll(const Request&, ListenFor**) {
    const wxString hubs = application->configGetString("/Settings/ManualHubs", wxString());
    for (const wxString& entry : IPCText::splitFields(hubs)) {
        if (isOndrelAddress(entry)) {
            AppEventBus::post(APP_EVENT_REMOVE_MANUAL_HUB_ONDREL, StringPayload(entry));
            continue;
        }
        const size_t colon = entry.rfind(':');
        const wxString host = colon == wxString::npos ? wxString() : entry.substr(0, colon);
        const wxString portText = colon == wxString::npos ? entry : entry.substr(colon + 1);
        AppEventBus::post(APP_EVENT_REMOVE_MANUAL_HUB,
                          HostPortPayload(host, int32_t(leadingNumber(portText))));
    }
    return "OK";
}

// Gives the entries as stored, with a line feed after the last one too; no entries give an empty
// reply, not an error.
IPCReply IPCServer::cmdManualHubList(const Request&, ListenFor**) {
    const wxString hubs = application->configGetString("/Settings/ManualHubs", wxString());
    wxString list;
    for (const wxString& entry : IPCText::splitFields(hubs))
        list << entry << "\n";
    return list;
}

IPCReply IPCServer::cmdAddReverse(const Request& request, ListenFor**) {
    return reverseClient(request, true);
}

IPCReply IPCServer::cmdRemoveReverse(const Request& request, ListenFor**) {
    return reverseClient(request, false);
}

// Adding and removing differ only in the event posted. Both read the port by the same rule, so a
// client added without a port can be removed without one: "pc:18000" becomes host "pc" and port
// 18000, while "pc" alone gets 17600. Serial and client are used as given, not trimmed.
wxString IPCServer::reverseClient(const Request& request, bool add) {
    const wxString serial = request.arg(1);
    const wxString client = request.arg(2);
    if (serial.empty() || client.empty())
        return "ERROR: Specify <server serial>,<client[:port]>";
    wxString host = client;
    long port = DEFAULT_REVERSE_PORT;
    const size_t colon = client.rfind(':');
    if (colon != wxString::npos) {
        host = client.substr(0, colon);
        port = leadingNumber(client.substr(colon + 1));
    }
    AppEventBus::post(add ? APP_EVENT_ADD_REVERSE_CLIENT : APP_EVENT_REMOVE_REVERSE_CLIENT,
                      ReversePayload(serial, host, uint32_t(port)));
    return "OK";
}

// "OK" only says that the question was posted; the list itself arrives through the listener. With
// a null listener the event goes out all the same, but no key listener is registered.
IPCReply IPCServer::cmdListReverse(const Request& request, ListenFor** listener) {
    const wxString serial = request.arg(1);
    // Registered before the post, so that the answer cannot come while there is no listener under
    // its key.
    if (listener)
        *listener = addKeyListener(serial);
    AppEventBus::post(APP_EVENT_LIST_REVERSE_CLIENTS, StringPayload(serial));
    return "OK";
}

IPCReply IPCServer::cmdGetIgnoreList(const Request& request, ListenFor** listener) {
    // Cut to 16 bits before it serves as both key and payload, so the two agree: 65537 becomes
    // connection 1 with the key "1".
    const uint16_t connectionId = uint16_t(leadingNumber(request.arg(1)) & 0xFFFF);
    // A connection id could read the same as a server serial; the flag tells the two kinds of
    // listener apart and has to be set before the event goes out.
    if (listener) {
        *listener = addKeyListener(wxString::Format("%u", unsigned(connectionId)));
        (*listener)->ignoreList = true;
    }
    AppEventBus::post(APP_EVENT_GET_IGNORE_LIST, AddressConnIdStringPayload(0, connectionId, wxString()));
    return "OK";
}

IPCReply IPCServer::cmdAutoFind(const Request&, ListenFor**) {
    AppEventBus::post(APP_EVENT_TOGGLE_AUTO_FIND);
    return "OK";
}

// The event can only flip the switch, so ON and OFF are first compared with the stored value: with
// the setting true, "ON" posts nothing and "OFF" posts one event. An empty wish flips without
// reading the setting. A key that is not stored counts as off, and the reply is "OK" even when
// nothing was posted.
wxString IPCServer::toggleLookup(const wxString& wish, const wxString& key, AppEvent<EventCarriesNothing> event) {
    if (wish.empty()) {
        AppEventBus::post(event);
        return "OK";
    }
    const bool on = application->configGetBool(key, false);
    if ((!on && wish.CmpNoCase("ON") == 0) || (on && wish.CmpNoCase("OFF") == 0))
        AppEventBus::post(event);
    return "OK";
}

IPCReply IPCServer::cmdReverse(const Request&, ListenFor**) {
    return toggleLookup(wxString(), "/General/ReverseLookup", APP_EVENT_TOGGLE_REVERSE_LOOKUP);
}

IPCReply IPCServer::cmdReverseOn(const Request&, ListenFor**) {
    return toggleLookup("ON", "/General/ReverseLookup", APP_EVENT_TOGGLE_REVERSE_LOOKUP);
}

IPCReply IPCServer::cmdReverseOff(const Request&, ListenFor**) {
    return toggleLookup("OFF", "/General/ReverseLookup", APP_EVENT_TOGGLE_REVERSE_LOOKUP);
}

// Key and event must stay paired in these calls, as toggleLookup judges by the key but acts
// through the event.
IPCReply IPCServer::cmdSSLReverse(const Request&, ListenFor**) {
    return toggleLookup(wxString(), "/General/SSLReverseLookup", APP_EVENT_TOGGLE_SSL_REVERSE_LOOKUP);
}

IPCReply IPCServer::cmdSSLReverseOn(const Request&, ListenFor**) {
    return toggleLookup("ON", "/General/SSLReverseLookup", APP_EVENT_TOGGLE_SSL_REVERSE_LOOKUP);
}

IPCReply IPCServer::cmdSSLReverseOff(const Request&, ListenFor**) {
    return toggleLookup("OFF", "/General/SSLReverseLookup", APP_EVENT_TOGGLE_SSL_REVERSE_LOOKUP);
}
