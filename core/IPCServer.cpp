/*
 * Carries a request text from a channel thread to the main thread and its reply back.
 * processRequestBytes puts a wait object into the pending set, posts the text as an event and
 * blocks; handleIPCRequest claims the object on the main thread, runs the command through the
 * table and stores the answer. If the command registered a listener, the channel thread waits
 * again until a device event, a server's answer, the timeout or stop settles it, and then removes
 * the listener. The pending set and the listener list are shared by both sides, each under its own
 * mutex.
 */
#include "core/IPCServer.h"

#include "core/IPCText.h"
#include "core/ListenFor.h"
#include "core/IPCCore.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/Application.h"
#include "foundation/DeviceEvent.h"
#include "foundation/IPCRequestPayload.h"
#include "foundation/ListReverseClientsAckPayload.h"
#include "foundation/MainThreadRequest.h"
#include "foundation/ProductInfo.h"

#include <wx/app.h>
#include <wx/log.h>

#include <algorithm>
#include <chrono>


const char* const IPCServer::STOPPED_REPLY = "ERROR: The client is shutting down";

// The events are bound here and not in start, so the command processor is ready before a channel
// opens.
IPCServer::IPCServer(Application* application, bool isService, IPCCore* core)
    : isService(isService), application(application), coreAccess(core) {
    bindEvents();
}

IPCServer::~IPCServer() = default;

void IPCServer::bindEvents() {
    events.on(APP_EVENT_DEVICE_STATE, &IPCServer::handleDeviceEvent, this);
    events.on(APP_EVENT_IPC_REQUEST, &IPCServer::handleIPCRequest, this);
    events.on(APP_EVENT_LIST_REVERSE_CLIENTS_ACK, &IPCServer::handleListReverseClientsAck, this);
    events.on(APP_EVENT_IGNORE_LIST, &IPCServer::handleIgnoreList, this);
}

void IPCServer::unbindEvents() {
    events.clear();
}

// The order matters: with the events unbound no handler claims a request any more, and the flag is
// set before pendingMutex is taken. A channel thread that held the mutex first has its request in
// the set and gets it cancelled below; one that comes later sees the flag.
void IPCServer::stop() {
    unbindEvents();
    stopRequested = true;
    // Requests still queued can no longer reach a handler: answer them.
    {
        // Cancelled requests are answered STOPPED_REPLY by their waiters.
        std::lock_guard<std::mutex> lock(pendingMutex);
        for (const std::shared_ptr<IPCRequestPayload::Request>& request : pending)
            request->cancel();
        pending.clear();
    }
    // Requests waiting for an outcome give up.
    {
        std::lock_guard<std::mutex> lock(listenersMutex);
        // The listeners stay in the list; each waiting channel thread wakes, takes its fail reply
        // and removes its own.
        for (const std::shared_ptr<ListenFor>& listener : listeners)
            listener->outcome->cancel();
    }
}

wxString IPCServer::processRequest(const wxString& request) {
    return wxString::FromUTF8(processRequestBytes(request));
}

// Waits first for the main thread to run the command and then, if that left a listener, at most
// LISTENER_WAIT_MS for the outcome. No mutex is held during either wait, since the handlers that
// end them take the same mutexes.
std::string IPCServer::processRequestBytes(const wxString& request) {
    std::shared_ptr<IPCRequestPayload::Request> asked = IPCRequestPayload::Request::create();
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        // Tested under pendingMutex so that stop cannot empty the set between this test and the
        // insert, which would leave the request with nobody to cancel it.
        if (stopRequested)
            return STOPPED_REPLY;
        pending.insert(asked);
    }

    // The payload carries its own copy of the text.
    if (!AppEventBus::post(APP_EVENT_IPC_REQUEST, IPCRequestPayload(asked, wxString(request.wc_str())))) {
        // Nobody will run it.
        asked->cancel();
        std::lock_guard<std::mutex> lock(pendingMutex);
        pending.erase(asked);
    }
    if (asked->wait() != MainThreadWait::Outcome::ANSWERED)
        return STOPPED_REPLY;
    // Moved, not copied: a reply may be tens of megabytes.
    IPCRequestPayload::Answer answer = asked->takeAnswer();
    // This shared pointer keeps the listener alive through the wait and the log line, even once
    // the list has dropped it.
    const std::shared_ptr<ListenFor> listener = answer.listener;
    if (!listener)
        return std::move(answer.reply);
    std::string reply = std::move(answer.reply);

    switch (listener->outcome->waitFor(std::chrono::milliseconds(LISTENER_WAIT_MS))) {
    // A device listener brings no text, so the command's own reply, such as OK, stands; a keyed
    // listener's answer is the reply itself and replaces it.
    case MainThreadWait::Outcome::ANSWERED:
        if (listener->keyed)
            reply = listener->outcome->answer().utf8_string();
        break;
    case MainThreadWait::Outcome::CANCELLED:
        reply = IPCReply(listener->failReply).takeBytes();
        break;
    case MainThreadWait::Outcome::TIMED_OUT:
        reply = IPCReply(listener->failReply).takeBytes();
        logListenerTimeout(*listener);
        break;
    }
    removeListener(listener.get());
    return reply;
}

void IPCServer::logListenerTimeout(const ListenFor& listener) {
    if (listener.keyed) {
        wxLogMessage("%s", wxString::Format("No answer from the server %s within %d ms", listener.key,
                                            LISTENER_WAIT_MS));
        return;
    }
    wxLogMessage("Device %u on connection %u %s within %d ms", listener.address, unsigned(listener.connectionId),
                 listener.wantedState == ListenFor::IN_USE_BY_US ? "was not in use by this client"
                                                                 : "was not released",
                 LISTENER_WAIT_MS);
}

// The returned raw pointer stays valid while the list owns the listener. Equal requests are not
// merged: two callers asking for one device get a listener each, and one event can answer both.
ListenFor* IPCServer::addDeviceListener(uint32_t address, uint16_t connectionId, int wantedState) {
    auto listener = std::make_shared<ListenFor>();
    listener->address = address;
    listener->connectionId = connectionId;
    listener->wantedState = wantedState;
    std::lock_guard<std::mutex> lock(listenersMutex);
    listeners.push_back(listener);
    return listener.get();
}

ListenFor* IPCServer::addKeyListener(const wxString& key) {
    auto listener = std::make_shared<ListenFor>();
    // Copied from the raw characters, so the text shares no buffer with the caller's string; the
    // channel thread reads the key too, when it logs a timeout.
    listener->key = wxString(key.wc_str());
    listener->keyed = true;
    std::lock_guard<std::mutex> lock(listenersMutex);
    listeners.push_back(listener);
    return listener.get();
}

void IPCServer::removeListener(const ListenFor* listener) {
    std::lock_guard<std::mutex> lock(listenersMutex);
    listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                   [listener](const std::shared_ptr<ListenFor>& kept) { return kept.get() == listener; }),
                    listeners.end());
}

// Answers the device listeners whose address and connection both match and whose wanted state is
// reached. Skip lets other handlers of the event run as well. Answered listeners stay in the list
// until their waiters remove them.
void IPCServer::handleDeviceEvent(wxThreadEvent& event) {
    event.Skip();
    const DeviceEvent device = event.GetPayload<DeviceEvent>();
    const bool inUse = (device.state & DeviceEvent::IN_USE) != 0;
    const bool ours = device.connectionUUID == device.boundConnectionUUID;
    std::lock_guard<std::mutex> lock(listenersMutex);
    for (const std::shared_ptr<ListenFor>& listener : listeners) {
        if (listener->keyed || listener->address != device.address ||
            listener->connectionId != device.connectionId)
            continue;
        // With IN_USE set and the two ids different, neither wanted state is reached: the device
        // is in use, but not by this client, and the listener goes on waiting.
        const bool reached = (inUse && ours && listener->wantedState == ListenFor::IN_USE_BY_US) ||
                             (!inUse && listener->wantedState == ListenFor::NOT_IN_USE);
        if (reached)
            listener->outcome->reply(wxString());
    }
}

void IPCServer::handleListReverseClientsAck(wxThreadEvent& event) {
    event.Skip();
    const ListReverseClientsAckPayload ack = event.GetPayload<ListReverseClientsAckPayload>();
    std::lock_guard<std::mutex> lock(listenersMutex);
    for (const std::shared_ptr<ListenFor>& listener : listeners) {
        // An ack answers all listeners with its key, so two requests waiting on one key share the
        // first ack.
        if (listener->keyed && !listener->ignoreList && listener->key == ack.key)
            listener->outcome->reply(wxString(ack.result.wc_str()));
    }
}

void IPCServer::handleIgnoreList(wxThreadEvent& event) {
    event.Skip();
    // The list does not say which server sent it: the first one to come
    // answers every request waiting for one, as it fills an open dialog.
    const wxString list(event.GetString().wc_str());
    std::lock_guard<std::mutex> lock(listenersMutex);
    for (const std::shared_ptr<ListenFor>& listener : listeners)
        if (listener->ignoreList)
            listener->outcome->reply(list);
}

void IPCServer::handleIPCRequest(wxThreadEvent& event) {
    const IPCRequestPayload payload = event.GetPayload<IPCRequestPayload>();
    {
        // Only requests of this server that are still waiting are run; a
        // request of another server goes on to that server's handler.
        std::lock_guard<std::mutex> lock(pendingMutex);
        // Erasing is the claim: a request that stop has cancelled is no longer in the set and is
        // not run. The command runs after the lock is released, so channel threads can queue
        // further requests meanwhile.
        if (!payload.request || pending.erase(payload.request) == 0) {
            event.Skip();
            return;
        }
    }
    ListenFor* listener = nullptr;
    IPCRequestPayload::Answer answer;
    answer.reply = runCommandBytes(payload.text, &listener);
    // Shared ownership goes out with the answer. Once reply succeeds the channel thread may remove
    // the listener at any moment, so the raw pointer must not be used after that.
    if (listener)
        answer.listener = listener->shared_from_this();
    if (!payload.request->reply(std::move(answer)) && listener)
        removeListener(listener);  // nobody waits for the outcome any more
}

// The address and connection are written only on success. "nas.local.114" splits into the name
// nas.local and address 114; the number 4294967410, which is 1 * 2^32 + 114, gives connection 1
// and address 114.
bool IPCServer::parseAddress(const wxString& text, uint32_t& address, uint16_t& connectionId, bool* ambiguous) {
    if (ambiguous)
        *ambiguous = false;
    unsigned long long value = 0;
    const size_t dot = text.rfind('.');
    if (dot != wxString::npos) {
        if (!IPCText::wholeNumber(text.substr(dot + 1), 0xFFFFFFFFull, value))
            return false;
        IPCCore* localApp = core();
        uint16_t id = 0;
        if (!localApp || !localApp->findConnectionIdByName(text.substr(0, dot), id, ambiguous))
            return false;
        address = uint32_t(value);
        connectionId = id;
        return true;
    }
    if (!IPCText::wholeNumber(text, ~0ull, value))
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

wxString IPCServer::Request::after(int commas) const {
    return IPCText::afterComma(text, commas);
}

wxString IPCServer::runCommand(const wxString& request, ListenFor** listener) {
    return wxString::FromUTF8(runCommandBytes(request, listener));
}

// The first field is compared whole with each table word, so "list" in any case finds LIST, while
// a longer word that merely begins with it does not match.
std::string IPCServer::runCommandBytes(const wxString& request, ListenFor** listener) {
    Request parsed;
    parsed.text = IPCText::trimmed(request);
    parsed.fields = IPCText::splitFields(parsed.text);
    const wxString word = parsed.fields.empty() ? wxString() : IPCText::trimmed(parsed.fields[0]).Upper();
    for (size_t i = 0; i < COMMAND_COUNT; ++i) {
        const Command& command = commands[i];
        // A command not marked as waiting gets null for its listener slot, so it cannot make the
        // channel thread wait.
        if (word == command.word)
            return (this->*command.handler)(parsed, command.waits ? listener : nullptr).takeBytes();
    }
    // The request as it came, line end included.
    return wxString::Format("ERROR: Unknown IPC request \"%s\"", request).utf8_string();
}

// Gives the same defaults that cmdList passes to onOff, so HELP and LIST judge an absent setting
// alike.
bool IPCServer::toggleDefault(const wxString& key) const {
    return key == "/General/AutoFind" ? application->autoFindAtStart : false;
}

wxString IPCServer::onOff(const wxString& key, bool def) {
    return application->configGetBool(key, def) ? "on" : "off";
}

IPCReply IPCServer::cmdHelp(const Request&, ListenFor**) {
    wxString text = wxString::Format("\n%s (v%s) API commands (<> = required, [] = optional, | = OR):\n\n",
                                     PRODUCT_NAME, PRODUCT_VERSION);
    for (size_t i = 0; i < COMMAND_COUNT; ++i) {
        const Command& command = commands[i];
        if (!command.help)
            continue;
        // Filled in by text replacement, not used as a format: with Auto-Find on, "%s" in its help
        // becomes "off".
        wxString description = command.help;
        // A toggle names the action it would take: the opposite of its value.
        if (command.toggle)
            description.Replace("%s", application->configGetBool(command.toggle, toggleDefault(command.toggle))
                                           ? "off"
                                           : "on");
        const wxString usage = command.quotedUsage ? "\"" + wxString(command.usage) + "\"" : wxString(command.usage);
        text << description << ":\n    " << usage << "\n";
    }
    // Stays empty when there is no application object or no argument; the examples then lack the
    // program name.
    wxString program;
    if (wxAppConsole* app = wxAppConsole::GetInstance()) {
        if (app->argc > 0)
            program = app->argv[0];
    }
    text << "\nE.g: To get a list of devices, " << program << " -t \"LIST\"";
    text << "\nE.g: Use a device, " << program << " -t \"USE,QNAP.114\"";
    return text;
}
