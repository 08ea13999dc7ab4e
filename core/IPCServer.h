#pragma once

#include "foundation/AppEventSubscription.h"
#include "core/IPCReply.h"
#include "foundation/IPCRequestPayload.h"

#include <wx/event.h>
#include <wx/object.h>
#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class Application;
class IPCCore;
class ListenFor;

// The transport-independent server of the local text API.
//
// A channel thread hands one request text to processRequest, which queues
// it to the main thread as APP_EVENT_IPC_REQUEST and blocks until the
// command processor (handleIPCRequest, on the main thread) has stored the
// reply. "USE", "STOP USING" and "LIST REVERSE" also register a listener;
// the channel thread then keeps waiting for the device state or the
// server's answer, at most 3000 ms, and answers "FAILED" when it does
// not come. Both waits are MainThreadRequests.
//
// The transport subclass (PosixIPCServer) opens the channels in start and
// ends them in stop; its stop calls IPCServer::stop first, which unbinds
// the events and answers every request that is still waiting.
//
// The command processor reads the client state (LIST, DEVICE INFO, SERVER
// INFO, GET CLIENT STATE, the host names of addresses) through the IPCCore
// it was given; without one those commands answer as for a client that
// knows no server.
class IPCServer : public wxObject {
public:
    // The reply of a request that can no longer be run because the server
    // is stopping.
    static const char* const STOPPED_REPLY;
    // How long a request waits for its outcome.
    static constexpr int LISTENER_WAIT_MS = 3000;
    // The most levels a configuration key of the CONFIG_ requests may have.
    // The client's own keys have at most five; the configuration file makes
    // a group per level, and thousands of levels held the main thread for
    // half a minute.
    static constexpr int MAX_CONFIG_KEY_DEPTH = 16;

    // Binds APP_EVENT_DEVICE_STATE, APP_EVENT_IPC_REQUEST and
    // APP_EVENT_LIST_REVERSE_CLIENTS_ACK on the application object. core,
    // when given, must outlive the server.
    IPCServer(Application* application, bool isService, IPCCore* core = nullptr);
    ~IPCServer() override;
    IPCServer(const IPCServer&) = delete;
    IPCServer& operator=(const IPCServer&) = delete;

    // Opens the channels and starts their threads.
    virtual bool start() = 0;
    // Unbinds the events and answers every waiting request (also those
    // still waiting for a listener) so that no channel thread stays
    // blocked; later requests are answered at once with STOPPED_REPLY.
    // Main thread.
    virtual void stop();
    // The request-pipe loop of the transport.
    virtual void connectionThreadRoutine() = 0;

    // Runs one request on the main thread and returns its reply. Blocks the
    // calling channel thread; safe from several threads at once. Never call
    // it on the main thread (nobody would run the request).
    wxString processRequest(const wxString& request);
    // The same, the reply as the UTF-8 bytes the channels send.
    std::string processRequestBytes(const wxString& request);

    // Listener registration (main thread, by the command handlers; the
    // server keeps the listener until it is removed) and removal (channel
    // thread, after the wait).
    ListenFor* addDeviceListener(uint32_t address, uint16_t connectionId, int wantedState);
    ListenFor* addKeyListener(const wxString& key);
    void removeListener(const ListenFor* listener);

    // The two address forms: "<host name>.<device address>" (split at the
    // last full stop; the connection is the first whose host name equals
    // the name, ignoring case) or one decimal 64-bit number (connection id
    // in bits 32 to 47, device address in the low 32 bits).
    // A name that more than one server has is refused, with ambiguous set.
    bool parseAddress(const wxString& text, uint32_t& address, uint16_t& connectionId, bool* ambiguous = nullptr);
    // The reply for an address that parseAddress refused: invalidReply, or
    // the ambiguous-address error.
    // The log line of a request whose awaited outcome did not come.
    static void logListenerTimeout(const ListenFor& listener);
    static wxString refusedAddressReply(const wxString& text, bool ambiguous, const char* invalidReply);

    // The command processor's entry for one request text, on the main
    // thread: finds the request's command in the command table and runs it,
    // returning its reply. A command that waits for an outcome stores its
    // listener in *listener (which may be null when the caller cannot wait).
    wxString runCommand(const wxString& request, ListenFor** listener);
    // The same, the reply as UTF-8 bytes.
    std::string runCommandBytes(const wxString& request, ListenFor** listener);

    std::atomic<bool> stopRequested{false};
    bool isService = false;
    Application* application = nullptr;

    // One request as the commands read it: the trimmed text split at
    // commas (empty fields kept), the first field being the command word.
    struct Request {
        wxString text;               // the request, trimmed
        std::vector<wxString> fields;
        // The n-th field after the word (1-based), empty when absent.
        wxString arg(size_t n) const { return n < fields.size() ? fields[n] : wxString(); }
        bool has(size_t n) const { return n < fields.size(); }
        // Everything after the n-th comma, commas included.
        wxString after(int commas) const;
    };
    using Handler = IPCReply (IPCServer::*)(const Request& request, ListenFor** listener);

    // One command of the text API: its word (upper case, matched against
    // the request's first field trimmed and upper-cased), its handler,
    // its help (shown by HELP in table order; a command without help is
    // not listed) and whether it waits for an outcome (only those get a
    // listener slot).
    struct Command {
        const char* word;
        Handler handler;
        const char* help;    // "%s" stands for the toggle's action ("on"/"off")
        const char* toggle;  // the setting whose action the help names, or null
        const char* usage;
        bool quotedUsage;
        bool waits;
    };
    // The table, in HELP order (core/IPCCommands.cpp).
    static const Command commands[];
    static const size_t COMMAND_COUNT;

protected:
    void handleIPCRequest(wxThreadEvent& event);
    void handleDeviceEvent(wxThreadEvent& event);
    void handleListReverseClientsAck(wxThreadEvent& event);
    void handleIgnoreList(wxThreadEvent& event);

    // The commands, grouped as their files are: devices and their use
    // (IPCDeviceCommands.cpp), servers and their discovery
    // (IPCServerCommands.cpp), the client itself and its settings
    // (IPCClientCommands.cpp).
    IPCReply cmdList(const Request& request, ListenFor** listener);
    IPCReply cmdGetClientState(const Request& request, ListenFor** listener);
    IPCReply cmdUse(const Request& request, ListenFor** listener);
    IPCReply cmdStopUsing(const Request& request, ListenFor** listener);
    IPCReply cmdStopUsingAll(const Request& request, ListenFor** listener);
    IPCReply cmdStopUsingAllLocal(const Request& request, ListenFor** listener);
    IPCReply cmdDeviceInfo(const Request& request, ListenFor** listener);
    IPCReply cmdDeviceRename(const Request& request, ListenFor** listener);
    IPCReply cmdAutoUseAll(const Request& request, ListenFor** listener);
    IPCReply cmdAutoUseHub(const Request& request, ListenFor** listener);
    IPCReply cmdAutoUsePort(const Request& request, ListenFor** listener);
    IPCReply cmdAutoUseDevice(const Request& request, ListenFor** listener);
    IPCReply cmdAutoUseDevicePort(const Request& request, ListenFor** listener);
    IPCReply cmdAutoUseClearAll(const Request& request, ListenFor** listener);
    IPCReply cmdCustomEvent(const Request& request, ListenFor** listener);

    IPCReply cmdServerInfo(const Request& request, ListenFor** listener);
    IPCReply cmdServerRename(const Request& request, ListenFor** listener);
    IPCReply cmdManualHubAdd(const Request& request, ListenFor** listener);
    IPCReply cmdManualHubRemove(const Request& request, ListenFor** listener);
    IPCReply cmdManualHubRemoveAll(const Request& request, ListenFor** listener);
    IPCReply cmdManualHubList(const Request& request, ListenFor** listener);
    IPCReply cmdAddReverse(const Request& request, ListenFor** listener);
    IPCReply cmdRemoveReverse(const Request& request, ListenFor** listener);
    IPCReply cmdListReverse(const Request& request, ListenFor** listener);
    IPCReply cmdGetIgnoreList(const Request& request, ListenFor** listener);
    IPCReply cmdAutoFind(const Request& request, ListenFor** listener);
    IPCReply cmdReverse(const Request& request, ListenFor** listener);
    IPCReply cmdReverseOn(const Request& request, ListenFor** listener);
    IPCReply cmdReverseOff(const Request& request, ListenFor** listener);
    IPCReply cmdSSLReverse(const Request& request, ListenFor** listener);
    IPCReply cmdSSLReverseOn(const Request& request, ListenFor** listener);
    IPCReply cmdSSLReverseOff(const Request& request, ListenFor** listener);

    IPCReply cmdClearLog(const Request& request, ListenFor** listener);
    IPCReply cmdExit(const Request& request, ListenFor** listener);
    IPCReply cmdHelp(const Request& request, ListenFor** listener);
    IPCReply cmdIsService(const Request& request, ListenFor** listener);
    IPCReply cmdShow(const Request& request, ListenFor** listener);
    IPCReply cmdVersion(const Request& request, ListenFor** listener);
    IPCReply cmdConfigWriteString(const Request& request, ListenFor** listener);
    IPCReply cmdConfigWriteBool(const Request& request, ListenFor** listener);
    IPCReply cmdConfigWriteInt(const Request& request, ListenFor** listener);
    IPCReply cmdConfigReadString(const Request& request, ListenFor** listener);
    IPCReply cmdConfigReadLong(const Request& request, ListenFor** listener);
    IPCReply cmdConfigReadBool(const Request& request, ListenFor** listener);
    IPCReply cmdEvt(const Request& request, ListenFor** listener);
    IPCReply cmdGetConnectionIpAsString(const Request& request, ListenFor** listener);
    IPCReply cmdGetSslPeerInfoString(const Request& request, ListenFor** listener);
    IPCReply cmdDeleteConfigOnExit(const Request& request, ListenFor** listener);

    // The core's part of the text API, or null.
    IPCCore* core() const { return coreAccess; }

private:
    IPCCore* coreAccess = nullptr;

    void bindEvents();
    void unbindEvents();
    // Reads a toggle key: "on" or "off".
    wxString onOff(const wxString& key, bool def);
    // The value a toggle setting has when it is absent.
    bool toggleDefault(const wxString& key) const;
    wxString autoUseByAddress(const wxString& addressText, AppEvent<QualifiedAddressPayload> event);
    wxString reverseClient(const Request& request, bool add);
    wxString toggleLookup(const wxString& wish, const wxString& key, AppEvent<EventCarriesNothing> event);

    // Lock order: listenersMutex before a listener's request, and
    // pendingMutex before a queued request; the two are never held
    // together. A channel thread waits on its request alone.
    std::mutex listenersMutex;
    std::vector<std::shared_ptr<ListenFor>> listeners;

    // Requests queued to the main thread and not answered yet.
    std::mutex pendingMutex;
    std::set<std::shared_ptr<IPCRequestPayload::Request>> pending;

    // Last, so that it unbinds before the members its handlers use go.
    AppEventSubscription events;
};
