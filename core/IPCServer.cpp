#include "core/IPCServer.h"

#include "core/ListenFor.h"
#include "core/LocalApplication.h"
#include "core/SyncClass.h"
#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/AppExitRequestPayload.h"
#include "foundation/Application.h"
#include "foundation/ClearAutoUsePayload.h"
#include "foundation/DeviceEvent.h"
#include "foundation/HostPortPayload.h"
#include "foundation/IPCRequestPayload.h"
#include "foundation/IgnoreDevicePayload.h"
#include "foundation/ListReverseClientsAckPayload.h"
#include "foundation/PayloadXmlReader.h"
#include "foundation/QualifiedAddressPayload.h"
#include "foundation/RenameServerByHostnamePortEvent.h"
#include "foundation/RenameServerPayload.h"
#include "foundation/ReversePayload.h"
#include "foundation/SetDeviceNicknamePayload.h"
#include "foundation/StringPayload.h"
#include "foundation/ToggleAutoUsePayload.h"
#include "foundation/Utilities.h"

#include <wx/app.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

const char displayName[] = "Harlune";
const char versionText[] = "5.4.9";
const int defaultReversePort = 17600;

// Splits at "," keeping empty fields; a comma at the very end adds no
// field, and an empty text has no field at all.
std::vector<wxString> splitFields(const wxString& text) {
    std::vector<wxString> fields;
    if (text.empty())
        return fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        if (comma == wxString::npos) {
            if (start < text.length())
                fields.push_back(text.substr(start));
            break;
        }
        fields.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return fields;
}

wxString trimmed(const wxString& text) {
    wxString copy(text);
    copy.Trim(true).Trim(false);
    return copy;
}

// The leading decimal number of the text as strtol reads it (leading white
// space and a sign accepted, 0 when there is none).
long leadingNumber(const wxString& text) {
    const wxScopedCharBuffer bytes = text.mb_str();
    const char* s = bytes.data();
    return s ? std::strtol(s, nullptr, 10) : 0;
}

// The whole text as an unsigned decimal number within max.
bool wholeNumber(const wxString& text, unsigned long long max, unsigned long long& value) {
    if (text.empty() || text.length() > 20)
        return false;
    unsigned long long v = 0;
    for (wxUniChar c : text) {
        if (c < '0' || c > '9')
            return false;
        const unsigned digit = unsigned(c.GetValue() - '0');
        if (v > (max - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

bool isTrueText(const wxString& text) {
    return text == "1" || text.CmpNoCase("TRUE") == 0;
}

// The key resolved as the configuration resolves it ("." and empty parts
// dropped, ".." one level up), in lower case.
wxString normalisedKey(const wxString& key) {
    wxArrayString parts;
    for (const wxString& part : wxSplit(key, '/', '\0')) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.RemoveAt(parts.size() - 1);
            continue;
        }
        parts.Add(part.Lower());
    }
    return wxJoin(parts, '/', '\0');
}

// After the n-th comma (1-based) of the text; empty when it has fewer.
wxString afterComma(const wxString& text, int n) {
    size_t pos = 0;
    for (int i = 0; i < n; ++i) {
        pos = text.find(',', pos);
        if (pos == wxString::npos)
            return wxString();
        ++pos;
    }
    return text.substr(pos);
}

template <typename Payload>
bool postPayloadFromXml(int id, const wxString& xml) {
    Payload payload;
    payload.fromXml(xml); // a missing or unreadable field keeps its default
    return AppEventBus::post(id, payload);
}

} // namespace

const char* const IPCServer::stoppedReply = "ERROR: The client is shutting down";

IPCServer::IPCServer(Application* application, bool isService) : isService(isService), application(application) {
    bindEvents();
}

IPCServer::~IPCServer() {
    if (bound)
        unbindEvents();
}

void IPCServer::bindEvents() {
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app)
        return;
    app->Bind(wxEVT_THREAD, &IPCServer::handleDeviceEvent, this, APP_EVENT_DEVICE_STATE);
    app->Bind(wxEVT_THREAD, &IPCServer::handleIPCRequest, this, APP_EVENT_IPC_REQUEST);
    app->Bind(wxEVT_THREAD, &IPCServer::handleListReverseClientsAck, this, APP_EVENT_LIST_REVERSE_CLIENTS_ACK);
    bound = true;
}

void IPCServer::unbindEvents() {
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (app) {
        app->Unbind(wxEVT_THREAD, &IPCServer::handleDeviceEvent, this, APP_EVENT_DEVICE_STATE);
        app->Unbind(wxEVT_THREAD, &IPCServer::handleIPCRequest, this, APP_EVENT_IPC_REQUEST);
        app->Unbind(wxEVT_THREAD, &IPCServer::handleListReverseClientsAck, this, APP_EVENT_LIST_REVERSE_CLIENTS_ACK);
    }
    bound = false;
}

void IPCServer::stop() {
    if (bound)
        unbindEvents();
    stopRequested = true;
    // Requests still queued can no longer reach a handler: answer them.
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        for (SyncClass* sync : pending) {
            std::lock_guard<std::mutex> syncLock(sync->mutex);
            sync->reply = stoppedReply;
            sync->done = true;
            sync->condition.notify_all();
        }
        pending.clear();
    }
    // Requests waiting for an outcome see the stop flag and give up.
    {
        std::lock_guard<std::mutex> lock(listenersMutex);
        for (ListenFor* listener : listeners) {
            std::lock_guard<std::mutex> listenerLock(listener->mutex);
            listener->condition.notify_all();
        }
    }
}

LocalApplication* IPCServer::core() const {
    return dynamic_cast<LocalApplication*>(application);
}

wxString IPCServer::processRequest(const wxString& request) {
    auto* sync = new SyncClass;
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        if (stopRequested) {
            delete sync;
            return stoppedReply;
        }
        pending.insert(sync);
    }

    wxString reply;
    ListenFor* listener = nullptr;
    {
        std::unique_lock<std::mutex> lock(sync->mutex);
        // The payload carries its own copy of the text.
        if (!AppEventBus::post(APP_EVENT_IPC_REQUEST, IPCRequestPayload(sync, wxString(request.wc_str())))) {
            std::lock_guard<std::mutex> pendingLock(pendingMutex);
            if (pending.erase(sync)) {
                sync->reply = stoppedReply;
                sync->done = true;
            }
        }
        sync->condition.wait(lock, [sync] { return sync->done; });
        reply = wxString(sync->reply.wc_str());
        listener = sync->listener;
    }

    if (listener) {
        {
            std::unique_lock<std::mutex> lock(listener->mutex);
            for (;;) {
                if (listener->done) {
                    if (listener->keyed)
                        reply = wxString(listener->result.wc_str());
                    break;
                }
                if (stopRequested) {
                    reply = listener->failReply;
                    break;
                }
                // Each wake-up starts a new wait of up to listenerWaitMs.
                if (listener->condition.wait_for(lock, std::chrono::milliseconds(listenerWaitMs)) ==
                    std::cv_status::timeout) {
                    if (listener->done && listener->keyed)
                        reply = wxString(listener->result.wc_str());
                    else if (!listener->done) {
                        reply = listener->failReply;
                        logListenerTimeout(*listener);
                    }
                    break;
                }
            }
        }
        removeListener(listener);
    }

    delete sync;
    return reply;
}

void IPCServer::logListenerTimeout(const ListenFor& listener) {
    if (listener.keyed) {
        wxLogMessage("%s", wxString::Format("No answer from the server %s within %d ms", listener.key,
                                            listenerWaitMs));
        return;
    }
    wxLogMessage("Device %u on connection %u %s within %d ms", listener.address, unsigned(listener.connectionId),
                 listener.wantedState == ListenFor::IN_USE_BY_US ? "was not in use by this client"
                                                                 : "was not released",
                 listenerWaitMs);
}

ListenFor* IPCServer::addDeviceListener(uint32_t address, uint16_t connectionId, int wantedState) {
    auto* listener = new ListenFor;
    listener->address = address;
    listener->connectionId = connectionId;
    listener->wantedState = wantedState;
    std::lock_guard<std::mutex> lock(listenersMutex);
    listeners.push_back(listener);
    return listener;
}

ListenFor* IPCServer::addKeyListener(const wxString& key) {
    auto* listener = new ListenFor;
    listener->key = wxString(key.wc_str());
    listener->keyed = true;
    std::lock_guard<std::mutex> lock(listenersMutex);
    listeners.push_back(listener);
    return listener;
}

void IPCServer::removeListener(ListenFor* listener) {
    {
        std::lock_guard<std::mutex> lock(listenersMutex);
        listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
    }
    delete listener;
}

void IPCServer::handleDeviceEvent(wxThreadEvent& event) {
    event.Skip();
    const DeviceEvent device = event.GetPayload<DeviceEvent>();
    const bool inUse = (device.state & 2) != 0;
    const bool ours = device.connectionUUID == device.boundConnectionUUID;
    std::lock_guard<std::mutex> lock(listenersMutex);
    for (ListenFor* listener : listeners) {
        if (listener->keyed || listener->address != device.address ||
            listener->connectionId != device.connectionId)
            continue;
        const bool reached = (inUse && ours && listener->wantedState == ListenFor::IN_USE_BY_US) ||
                             (!inUse && listener->wantedState == ListenFor::NOT_IN_USE);
        if (!reached)
            continue;
        std::lock_guard<std::mutex> listenerLock(listener->mutex);
        listener->done = true;
        listener->condition.notify_all();
    }
}

void IPCServer::handleListReverseClientsAck(wxThreadEvent& event) {
    event.Skip();
    const ListReverseClientsAckPayload ack = event.GetPayload<ListReverseClientsAckPayload>();
    std::lock_guard<std::mutex> lock(listenersMutex);
    for (ListenFor* listener : listeners) {
        if (!listener->keyed || listener->key != ack.key)
            continue;
        std::lock_guard<std::mutex> listenerLock(listener->mutex);
        listener->result = wxString(ack.result.wc_str());
        listener->done = true;
        listener->condition.notify_all();
    }
}

void IPCServer::handleIPCRequest(wxThreadEvent& event) {
    const IPCRequestPayload payload = event.GetPayload<IPCRequestPayload>();
    SyncClass* sync = payload.sync;
    {
        // Only requests of this server that are still waiting are run; a
        // request of another server goes on to that server's handler.
        std::lock_guard<std::mutex> lock(pendingMutex);
        if (!sync || pending.erase(sync) == 0) {
            event.Skip();
            return;
        }
    }
    ListenFor* listener = nullptr;
    const wxString reply = runCommand(payload.request, &listener);
    std::lock_guard<std::mutex> lock(sync->mutex);
    sync->reply = wxString(reply.wc_str());
    sync->listener = listener;
    sync->done = true;
    sync->condition.notify_all();
}

bool IPCServer::parseAddress(const wxString& text, uint32_t& address, uint16_t& connectionId, bool* ambiguous) {
    if (ambiguous)
        *ambiguous = false;
    unsigned long long value = 0;
    const size_t dot = text.rfind('.');
    if (dot != wxString::npos) {
        if (!wholeNumber(text.substr(dot + 1), 0xFFFFFFFFull, value))
            return false;
        LocalApplication* localApp = core();
        uint16_t id = 0;
        if (!localApp || !localApp->findConnectionIdByName(text.substr(0, dot), id, ambiguous))
            return false;
        address = uint32_t(value);
        connectionId = id;
        return true;
    }
    if (!wholeNumber(text, ~0ull, value))
        return false;
    address = uint32_t(value & 0xFFFFFFFFull);
    connectionId = uint16_t((value >> 32) & 0xFFFF);
    return true;
}

wxString IPCServer::refusedAddressReply(const wxString& text, bool ambiguous, const char* invalidReply) {
    if (!ambiguous)
        return invalidReply;
    // The name would pick one of several servers: never guess which.
    return wxString::Format("ERROR: Ambiguous address \"%s\": more than one server has the host name \"%s\", "
                            "use the numeric address",
                            text, text.BeforeLast('.'));
}

wxString IPCServer::runCommand(const wxString& request, ListenFor** listener) {
    const wxString request_ = trimmed(request);
    const std::vector<wxString> fields = splitFields(request_);
    const wxString word = fields.empty() ? wxString() : trimmed(fields[0]).Upper();
    const wxString arg1 = fields.size() > 1 ? fields[1] : wxString();
    const wxString arg2 = fields.size() > 2 ? fields[2] : wxString();
    const wxString arg3 = fields.size() > 3 ? fields[3] : wxString();
    const bool hasArg2 = fields.size() > 2;

    if (word == "LIST")
        return cmdList();
    if (word == "GET CLIENT STATE") {
        LocalApplication* localApp = core();
        return localApp ? localApp->getClientStateXml() : wxString("<state/>\n");
    }
    if (word == "USE")
        return cmdUse(arg1, arg2, listener);
    if (word == "STOP USING")
        return cmdStopUsing(arg1, listener);
    if (word == "STOP USING ALL")
        return cmdStopUsingAll(arg1);
    if (word == "STOP USING ALL LOCAL")
        return cmdStopUsingAllLocal();
    if (word == "DEVICE INFO")
        return cmdDeviceInfo(arg1);
    if (word == "SERVER INFO")
        return cmdServerInfo(arg1);
    if (word == "DEVICE RENAME")
        return cmdDeviceRename(arg1, arg2);
    if (word == "SERVER RENAME")
        return cmdServerRename(arg1, arg2);
    if (word == "AUTO USE ALL")
        return cmdAutoUseAll();
    if (word == "AUTO USE HUB")
        return cmdAutoUseHub(arg1);
    if (word == "AUTO USE PORT")
        return cmdAutoUseAddress(arg1, APP_EVENT_AUTO_USE_PORT_BY_ADDRESS);
    if (word == "AUTO USE DEVICE")
        return cmdAutoUseAddress(arg1, APP_EVENT_AUTO_USE_DEVICE_BY_ADDRESS);
    if (word == "AUTO USE DEVICE PORT")
        return cmdAutoUseAddress(arg1, APP_EVENT_AUTO_USE_DEVICE_PORT_BY_ADDRESS);
    if (word == "AUTO USE CLEAR ALL")
        return cmdAutoUseClearAll();
    if (word == "MANUAL HUB ADD")
        return cmdManualHubAdd(arg1);
    if (word == "MANUAL HUB REMOVE")
        return cmdManualHubRemove(arg1);
    if (word == "MANUAL HUB REMOVE ALL")
        return cmdManualHubRemoveAll();
    if (word == "ADD REVERSE")
        return cmdReverseClient(arg1, arg2, true);
    if (word == "REMOVE REVERSE")
        return cmdReverseClient(arg1, arg2, false);
    if (word == "LIST REVERSE")
        return cmdListReverse(arg1, listener);
    if (word == "MANUAL HUB LIST")
        return cmdManualHubList();
    if (word == "CLEAR LOG")
        return cmdClearLog();
    if (word == "CUSTOM EVENT")
        return cmdCustomEvent(arg1, arg2);
    if (word == "AUTOFIND")
        return cmdAutoFind();
    if (word == "REVERSE")
        return cmdReverse(wxString());
    if (word == "SSLREVERSE")
        return cmdSSLReverse(wxString());
    if (word == "EXIT")
        return cmdExit();
    if (word == "HELP")
        return cmdHelp();
    if (word == "IS SERVICE")
        return isService ? "TRUE" : "FALSE";
    if (word == "SHOW")
        return cmdShow();
    if (word == "VERSION")
        return versionText;
    if (word == "REVERSE ON")
        return cmdReverse("ON");
    if (word == "REVERSE OFF")
        return cmdReverse("OFF");
    if (word == "SSLREVERSE ON")
        return cmdSSLReverse("ON");
    if (word == "SSLREVERSE OFF")
        return cmdSSLReverse("OFF");
    if (word == "CONFIG_WRITE_STRING") {
        application->configWriteString(arg1, afterComma(request_, 2));
        return "OK";
    }
    if (word == "CONFIG_WRITE_BOOL")
        return cmdConfigWriteBool(arg1, arg2);
    if (word == "CONFIG_WRITE_INT")
        return cmdConfigWriteInt(arg1, arg2, arg3);
    if (word == "CONFIG_READ_STRING") {
        const wxString def = hasArg2 ? afterComma(request_, 2) : wxString();
        // The saved device passwords never leave the client this way.
        if (normalisedKey(arg1) == "general/presavedpasswords")
            return def;
        return application->configGetString(arg1, def);
    }
    if (word == "CONFIG_READ_LONG" || word == "CONFIG_READ_INT")
        return cmdConfigReadLong(arg1, arg2);
    if (word == "CONFIG_READ_BOOL")
        return cmdConfigReadBool(arg1, arg2);
    if (word == "EVT")
        return cmdEvt(afterComma(request_, 1));
    if (word == "GET_CONNECTION_IP_AS_STRING")
        return cmdGetConnectionIpAsString(arg1);
    if (word == "GET_SSL_PEER_INFO_STRING")
        return cmdGetSslPeerInfoString(arg1);
    if (word == "DELETE_CONFIG_ON_EXIT") {
        application->deleteConfigOnExit = true;
        return "OK";
    }
    // The request as it came, line end included.
    return wxString::Format("ERROR: Unknown IPC request \"%s\"", request);
}

wxString IPCServer::cmdUse(const wxString& addressText, const wxString& password, ListenFor** listener) {
    uint32_t address = 0;
    uint16_t connectionId = 0;
    bool ambiguous = false;
    if (!parseAddress(addressText, address, connectionId, &ambiguous))
        return refusedAddressReply(addressText, ambiguous, "ERROR: Invalid address");
    // Registered before the event goes out, so the outcome cannot be missed.
    if (listener)
        *listener = addDeviceListener(address, connectionId, ListenFor::IN_USE_BY_US);
    if (password.empty()) {
        AppEventBus::post(APP_EVENT_USE_DEVICE, QualifiedAddressPayload(address, connectionId));
        return "OK";
    }
    // The password goes straight to the server, whose bind answer only a
    // running driver bridge can attach: the bridge is started first, as for
    // a plain use. Without one nothing is sent and the request ends FAILED.
    LocalApplication* localApp = core();
    if (localApp && !localApp->createClientDriver())
        return "OK";
    AppEventBus::post(APP_EVENT_USE_DEVICE_WITH_PASSWORD, AddressConnIdStringPayload(address, connectionId, password));
    return "OK";
}

wxString IPCServer::cmdStopUsing(const wxString& addressText, ListenFor** listener) {
    uint32_t address = 0;
    uint16_t connectionId = 0;
    bool ambiguous = false;
    if (!parseAddress(addressText, address, connectionId, &ambiguous))
        return refusedAddressReply(addressText, ambiguous, "ERROR: invalid address");
    if (listener)
        *listener = addDeviceListener(address, connectionId, ListenFor::NOT_IN_USE);
    AppEventBus::post(APP_EVENT_STOP_USING_DEVICE, QualifiedAddressPayload(address, connectionId));
    return "OK";
}

wxString IPCServer::cmdStopUsingAll(const wxString& filter) {
    AppEventBus::post(APP_EVENT_STOP_USING_ALL, StringPayload(filter));
    return "OK";
}

wxString IPCServer::cmdStopUsingAllLocal() {
    AppEventBus::post(APP_EVENT_STOP_USING_ALL_LOCAL);
    return "OK";
}

wxString IPCServer::cmdExit() {
    AppEventBus::post(APP_EVENT_EXIT_REQUEST, AppExitRequestPayload(false));
    return "OK";
}

wxString IPCServer::cmdShow() {
    AppEventBus::post(APP_EVENT_SHOW_MAIN_WINDOW);
    return "OK";
}

wxString IPCServer::cmdAutoFind() {
    AppEventBus::post(APP_EVENT_TOGGLE_AUTO_FIND);
    return "OK";
}

wxString IPCServer::cmdClearLog() {
    AppEventBus::post(APP_EVENT_CLEAR_LOG);
    return "OK";
}

wxString IPCServer::cmdAutoUseAll() {
    AppEventBus::post(APP_EVENT_TOGGLE_AUTO_USE_ALL);
    return "OK";
}

wxString IPCServer::cmdAutoUseHub(const wxString& name) {
    AppEventBus::postString(APP_EVENT_AUTO_USE_HUB_BY_NAME, trimmed(name));
    return "OK";
}

wxString IPCServer::cmdAutoUseAddress(const wxString& addressText, int eventId) {
    uint32_t address = 0;
    uint16_t connectionId = 0;
    bool ambiguous = false;
    if (!parseAddress(addressText, address, connectionId, &ambiguous))
        return refusedAddressReply(addressText, ambiguous, "ERROR: Invalid address");
    AppEventBus::post(eventId, QualifiedAddressPayload(address, connectionId));
    return "OK";
}

wxString IPCServer::cmdAutoUseClearAll() {
    AppEventBus::post(APP_EVENT_CLEAR_AUTO_USE, ClearAutoUsePayload("*"));
    return "OK";
}

wxString IPCServer::cmdManualHubAdd(const wxString& hub) {
    const wxString text = trimmed(hub);
    if (isOndrelAddress(text)) {
        AppEventBus::post(APP_EVENT_ADD_MANUAL_HUB_ONDREL, StringPayload(text));
        return "OK";
    }
    wxString host;
    int port = 0;
    splitHostPort(text, host, port, defaultHubPort);
    // Stored, such an entry could never connect: refused, nothing stored.
    if (host.empty() || host == "[]")
        return "ERROR: Specify <address>[:port] | <Ondrel address>";
    if (host.length() < text.length()) {
        // A port was given: all of it must be a number from 1 to 65535.
        const wxString portText = text.substr(host.length() + 1);
        unsigned long long value = 0;
        if (!wholeNumber(portText, 65535, value) || value == 0)
            return wxString::Format("ERROR: Invalid port \"%s\", a port is a number from 1 to 65535", portText);
    }
    AppEventBus::post(APP_EVENT_ADD_MANUAL_HUB, HostPortPayload(host, port));
    return "OK";
}

wxString IPCServer::cmdManualHubRemove(const wxString& hub) {
    const wxString text = trimmed(hub);
    if (isOndrelAddress(text)) {
        AppEventBus::post(APP_EVENT_REMOVE_MANUAL_HUB_ONDREL, StringPayload(text));
        return "OK";
    }
    wxString host;
    int port = 0;
    splitHostPort(text, host, port, defaultHubPort);
    AppEventBus::post(APP_EVENT_REMOVE_MANUAL_HUB, HostPortPayload(host, port));
    return "OK";
}

wxString IPCServer::cmdManualHubRemoveAll() {
    const wxString hubs = application->configGetString("/Settings/ManualHubs", wxString());
    for (const wxString& entry : splitFields(hubs)) {
        if (isOndrelAddress(entry)) {
            AppEventBus::post(APP_EVENT_REMOVE_MANUAL_HUB_ONDREL, StringPayload(entry));
            continue;
        }
        const size_t colon = entry.rfind(':');
        const wxString host = colon == wxString::npos ? wxString() : entry.substr(0, colon);
        const wxString portText = colon == wxString::npos ? entry : entry.substr(colon + 1);
        AppEventBus::post(APP_EVENT_REMOVE_MANUAL_HUB, HostPortPayload(host, int32_t(leadingNumber(portText))));
    }
    return "OK";
}

wxString IPCServer::cmdManualHubList() {
    const wxString hubs = application->configGetString("/Settings/ManualHubs", wxString());
    wxString list;
    for (const wxString& entry : splitFields(hubs))
        list << entry << "\n";
    return list;
}

wxString IPCServer::cmdReverseClient(const wxString& serial, const wxString& client, bool add) {
    if (serial.empty() || client.empty())
        return "ERROR: Specify <server serial>,<client[:port]>";
    wxString host = client;
    long port = defaultReversePort;
    const size_t colon = client.rfind(':');
    if (colon != wxString::npos) {
        host = client.substr(0, colon);
        port = leadingNumber(client.substr(colon + 1));
    }
    AppEventBus::post(add ? APP_EVENT_ADD_REVERSE_CLIENT : APP_EVENT_REMOVE_REVERSE_CLIENT,
                      ReversePayload(serial, host, uint32_t(port)));
    return "OK";
}

wxString IPCServer::cmdListReverse(const wxString& serial, ListenFor** listener) {
    if (listener)
        *listener = addKeyListener(serial);
    AppEventBus::post(APP_EVENT_LIST_REVERSE_CLIENTS, StringPayload(serial));
    return "OK";
}

wxString IPCServer::cmdToggleLookup(const wxString& wish, const wxString& key, int eventId) {
    if (wish.empty()) {
        AppEventBus::post(eventId);
        return "OK";
    }
    const bool on = application->configGetBool(key, false);
    if ((!on && wish.CmpNoCase("ON") == 0) || (on && wish.CmpNoCase("OFF") == 0))
        AppEventBus::post(eventId);
    return "OK";
}

wxString IPCServer::cmdReverse(const wxString& wish) {
    return cmdToggleLookup(wish, "/General/ReverseLookup", APP_EVENT_TOGGLE_REVERSE_LOOKUP);
}

wxString IPCServer::cmdSSLReverse(const wxString& wish) {
    return cmdToggleLookup(wish, "/General/SSLReverseLookup", APP_EVENT_TOGGLE_SSL_REVERSE_LOOKUP);
}

wxString IPCServer::cmdDeviceRename(const wxString& addressText, const wxString& nickname) {
    uint32_t address = 0;
    uint16_t connectionId = 0;
    bool ambiguous = false;
    if (!parseAddress(addressText, address, connectionId, &ambiguous))
        return refusedAddressReply(addressText, ambiguous, "ERROR: Invalid address");
    AppEventBus::post(APP_EVENT_RENAME_DEVICE, AddressConnIdStringPayload(address, connectionId, nickname));
    return "OK";
}

wxString IPCServer::cmdCustomEvent(const wxString& addressText, const wxString& eventText) {
    uint32_t address = 0;
    uint16_t connectionId = 0;
    bool ambiguous = false;
    if (!parseAddress(addressText, address, connectionId, &ambiguous))
        return refusedAddressReply(addressText, ambiguous, "ERROR: Invalid address");
    AppEventBus::post(APP_EVENT_CUSTOM_DEVICE_EVENT, AddressConnIdStringPayload(address, connectionId, eventText));
    return "OK";
}

wxString IPCServer::cmdDeviceInfo(const wxString& addressText) {
    uint32_t address = 0;
    uint16_t connectionId = 0;
    bool ambiguous = false;
    if (!parseAddress(addressText, address, connectionId, &ambiguous))
        return refusedAddressReply(addressText, ambiguous, "ERROR: invalid address");
    LocalApplication* localApp = core();
    const wxString text = localApp ? localApp->getDeviceInfoText(address, connectionId) : wxString();
    // A well-formed address of a device that no server reports.
    if (text.empty())
        return "ERROR: invalid address";
    return text;
}

wxString IPCServer::cmdServerInfo(const wxString& name) {
    LocalApplication* localApp = core();
    const wxString text = localApp ? localApp->getServerInfoText(trimmed(name)) : wxString();
    // An empty answer would pass for success.
    if (text.empty())
        return wxString::Format("ERROR: No server named \"%s\"", trimmed(name));
    return text;
}

wxString IPCServer::cmdServerRename(const wxString& hostPort, const wxString& newName) {
    const size_t colon = hostPort.rfind(':');
    const wxString host = colon == wxString::npos ? wxString() : hostPort.substr(0, colon);
    const wxString portText = colon == wxString::npos ? hostPort : hostPort.substr(colon + 1);
    AppEventBus::post(APP_EVENT_RENAME_SERVER_BY_HOSTNAME_PORT,
                      RenameServerByHostnamePortEvent(host, int32_t(leadingNumber(portText)), newName));
    return "OK";
}

wxString IPCServer::onOff(const wxString& key, bool def) {
    return application->configGetBool(key, def) ? "on" : "off";
}

wxString IPCServer::cmdList() {
    LocalApplication* localApp = core();
    wxString text;
    text << wxString::Format("%s IPC, below are the available devices:\n", displayName);
    text << "(Value in brackets = address, * = Auto-Use)\n\n";
    if (localApp)
        text << localApp->getDeviceListText();
    text << wxString::Format("\nAuto-Find currently %s\n", onOff("/General/AutoFind", application->autoFindAtStart));
    text << wxString::Format("Auto-Use All currently %s\n", onOff("/AutoShare/All", false));
    text << wxString::Format("Reverse Lookup currently %s\n", onOff("/General/ReverseLookup", false));
    text << wxString::Format("Reverse SSL Lookup currently %s\n", onOff("/General/SSLReverseLookup", false));
    text << wxString::Format("%s %s running as a service", displayName, isService ? "is" : "not");
    return text;
}

wxString IPCServer::cmdHelp() {
    // The action a toggle would take: the opposite of its current value.
    auto action = [this](const wxString& key, bool def) {
        return application->configGetBool(key, def) ? "off" : "on";
    };
    struct Entry {
        wxString description;
        wxString usage;
        bool quoted;
    };
    const Entry entries[] = {
        {"List devices", "LIST", true},
        {"Get the detailed full client state as an XML Document", "GET CLIENT STATE", false},
        {"Use a device", "USE,<address>[,password]", true},
        {"Stop using a device", "STOP USING,<address>", true},
        {"Stop using all devices on all clients", "STOP USING ALL[,<address>[:port] | <Ondrel address>]", true},
        {"Stop using all devices just for this client", "STOP USING ALL LOCAL", true},
        {"Device Information", "DEVICE INFO,<address>", true},
        {"Server Information", "SERVER INFO,<server name>", true},
        {"Set device nickname", "DEVICE RENAME,<address>,<nickname>", true},
        {"Rename server", "SERVER RENAME,<hubaddress:port>,<new name>", true},
        {wxString::Format("Turn auto-use all devices %s", action("/AutoShare/All", false)), "AUTO USE ALL", true},
        {"Turn Auto-use all devices on this hub on/off", "AUTO USE HUB,<server name>", true},
        {"Turn Auto-use any device on this port on/off", "AUTO USE PORT,<address>", true},
        {"Turn Auto-use this device on any port on/off", "AUTO USE DEVICE,<address>", true},
        {"Turn Auto-use this device on this port on/off", "AUTO USE DEVICE PORT,<address>", true},
        {"Clear all auto-use settings", "AUTO USE CLEAR ALL", true},
        {"Specify server to connect to", "MANUAL HUB ADD,<address>[:port] | <Ondrel address>", true},
        {"Remove a manually specified hub", "MANUAL HUB REMOVE,<address>[:port] | <Ondrel address>", true},
        {"Remove all manually specified hubs", "MANUAL HUB REMOVE ALL", true},
        {"Add a reverse client to the server", "ADD REVERSE,<server serial>,<client address[:port]>", true},
        {"Remove a reverse client from the server", "REMOVE REVERSE,<server serial>,<client address[:port]>", true},
        {"List all reverse clients", "LIST REVERSE,<server serial>", true},
        {"List manually specified hubs", "MANUAL HUB LIST", true},
        {"Clear client log", "CLEAR LOG", true},
        {"Set a custom device event", "CUSTOM EVENT,<address>,<event>", true},
        {wxString::Format("Turn auto-find %s", action("/General/AutoFind", application->autoFindAtStart)), "AUTOFIND",
         true},
        {wxString::Format("Turn reverse lookup %s", action("/General/ReverseLookup", false)), "REVERSE", true},
        {wxString::Format("Turn reverse SSL lookup %s", action("/General/SSLReverseLookup", false)), "SSLREVERSE",
         true},
        {"Shutdown the client", "EXIT", true},
        {"Help", "HELP", true},
    };
    wxString text = wxString::Format("\n%s (v%s) API commands (<> = required, [] = optional, | = OR):\n\n",
                                     displayName, versionText);
    for (const Entry& entry : entries) {
        const wxString usage = entry.quoted ? "\"" + entry.usage + "\"" : entry.usage;
        text << entry.description << ":\n    " << usage << "\n";
    }
    wxString program;
    if (wxAppConsole* app = wxAppConsole::GetInstance()) {
        if (app->argc > 0)
            program = app->argv[0];
    }
    text << "\nE.g: To get a list of devices, " << program << " -t \"LIST\"";
    text << "\nE.g: Use a device, " << program << " -t \"USE,QNAP.114\"";
    return text;
}

wxString IPCServer::cmdConfigWriteBool(const wxString& key, const wxString& value) {
    application->configWriteBool(key, isTrueText(value));
    return "OK";
}

wxString IPCServer::cmdConfigWriteInt(const wxString& key, const wxString& value, const wxString& flush) {
    application->configWriteInt(key, leadingNumber(value), isTrueText(flush));
    return "OK";
}

wxString IPCServer::cmdConfigReadLong(const wxString& key, const wxString& def) {
    return wxString::Format("%ld", application->configGetLong(key, leadingNumber(def)));
}

wxString IPCServer::cmdConfigReadBool(const wxString& key, const wxString& def) {
    return application->configGetBool(key, isTrueText(def)) ? "TRUE" : "FALSE";
}

wxString IPCServer::cmdEvt(const wxString& xml) {
    const PayloadXmlReader reader(xml);
    // Not XML, or XML without an element (only a declaration or comment).
    if (!reader.isValid())
        return "ERROR:XML load failed";
    const int id = reader.eventId();
    const wxString name = reader.elementName();
    static const char* const accepted[] = {
        "QualifiedAddressPayload",    "StringPayload",        "IgnoreDevicePayload",
        "AddressConnIdStringPayload", "SetDeviceNicknamePayload", "ToggleAutoUsePayload",
        "RenameServerPayload",        "HostPortPayload",      "ReversePayload",
    };
    const char* payloadClass = nullptr;
    for (const char* candidate : accepted) {
        if (name == candidate) {
            payloadClass = candidate;
            break;
        }
    }
    // An event reaches its handlers only with the record that they read:
    // the id must be known and carry exactly this payload (or, without an
    // accepted payload, carry none).
    const char* expected = isKnownAppEventId(id) ? appEventPayloadClass(id) : nullptr;
    const bool matches = isKnownAppEventId(id) &&
                         ((payloadClass && expected && std::strcmp(payloadClass, expected) == 0) ||
                          (!payloadClass && !expected));
    if (!matches)
        return wxString::Format("ERROR: Event %d does not take a %s", id, name);

    if (!payloadClass)
        AppEventBus::post(id);
    else if (name == "QualifiedAddressPayload")
        postPayloadFromXml<QualifiedAddressPayload>(id, xml);
    else if (name == "StringPayload")
        postPayloadFromXml<StringPayload>(id, xml);
    else if (name == "IgnoreDevicePayload")
        postPayloadFromXml<IgnoreDevicePayload>(id, xml);
    else if (name == "AddressConnIdStringPayload")
        postPayloadFromXml<AddressConnIdStringPayload>(id, xml);
    else if (name == "SetDeviceNicknamePayload")
        postPayloadFromXml<SetDeviceNicknamePayload>(id, xml);
    else if (name == "ToggleAutoUsePayload")
        postPayloadFromXml<ToggleAutoUsePayload>(id, xml);
    else if (name == "RenameServerPayload")
        postPayloadFromXml<RenameServerPayload>(id, xml);
    else if (name == "HostPortPayload")
        postPayloadFromXml<HostPortPayload>(id, xml);
    else if (name == "ReversePayload")
        postPayloadFromXml<ReversePayload>(id, xml);
    return "OK";
}

wxString IPCServer::cmdGetConnectionIpAsString(const wxString& id) {
    return application->getConnectionIpAsString(uint16_t(leadingNumber(id) & 0xFFFF));
}

wxString IPCServer::cmdGetSslPeerInfoString(const wxString& id) {
    return application->getSslPeerInfoString(uint16_t(leadingNumber(id) & 0xFFFF));
}
