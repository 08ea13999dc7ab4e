#pragma once

#include <wx/event.h>
#include <wx/object.h>
#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

class Application;
class LocalApplication;
class ListenFor;
class SyncClass;

// The transport-independent server of the local text API.
//
// A channel thread hands one request text to processRequest, which queues
// it to the main thread as APP_EVENT_IPC_REQUEST and blocks until the
// command processor (handleIPCRequest, on the main thread) has stored the
// reply. "USE", "STOP USING" and "LIST REVERSE" also register a listener;
// the channel thread then keeps waiting for the device state or the
// server's answer, at most 3000 ms after each wake-up, and answers
// "FAILED" when it does not come.
//
// The transport subclass (PosixIPCServer) opens the channels in start and
// ends them in stop; its stop calls IPCServer::stop first, which unbinds
// the events and answers every request that is still waiting.
//
// The command processor reads the client state (LIST, DEVICE INFO, SERVER
// INFO, GET CLIENT STATE, the host names of addresses) from the core when
// the application is the LocalApplication; with another Application those
// commands answer as for a client that knows no server.
class IPCServer : public wxObject {
public:
    // The reply of a request that can no longer be run because the server
    // is stopping.
    static const char* const stoppedReply;
    // How long a request waits for its outcome after each wake-up.
    static constexpr int listenerWaitMs = 3000;

    // Binds APP_EVENT_DEVICE_STATE, APP_EVENT_IPC_REQUEST and
    // APP_EVENT_LIST_REVERSE_CLIENTS_ACK on the application object.
    IPCServer(Application* application, bool isService);
    ~IPCServer() override;
    IPCServer(const IPCServer&) = delete;
    IPCServer& operator=(const IPCServer&) = delete;

    // Opens the channels and starts their threads.
    virtual bool start() = 0;
    // Unbinds the events and answers every waiting request (also those
    // still waiting for a listener) so that no channel thread stays
    // blocked; later requests are answered at once with stoppedReply.
    // Main thread.
    virtual void stop();
    // The request-pipe loop of the transport.
    virtual void connectionThreadRoutine() = 0;

    // Runs one request on the main thread and returns its reply. Blocks the
    // calling channel thread; safe from several threads at once. Never call
    // it on the main thread (nobody would run the request).
    wxString processRequest(const wxString& request);

    // Listener registration (main thread, by the command handlers) and
    // removal (channel thread, after the wait).
    ListenFor* addDeviceListener(uint32_t address, uint16_t connectionId, int wantedState);
    ListenFor* addKeyListener(const wxString& key);
    void removeListener(ListenFor* listener);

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
    // thread: parses and runs the command and returns its reply. A command
    // that waits for an outcome stores its listener in *listener (which may
    // be null when the caller cannot wait).
    wxString runCommand(const wxString& request, ListenFor** listener);

    std::atomic<bool> stopRequested{false};
    bool isService = false;
    Application* application = nullptr;

protected:
    void handleIPCRequest(wxThreadEvent& event);
    void handleDeviceEvent(wxThreadEvent& event);
    void handleListReverseClientsAck(wxThreadEvent& event);

    // The commands with more than a line of work; each returns its reply.
    wxString cmdUse(const wxString& addressText, const wxString& password, ListenFor** listener);
    wxString cmdStopUsing(const wxString& addressText, ListenFor** listener);
    wxString cmdStopUsingAll(const wxString& filter);
    wxString cmdStopUsingAllLocal();
    wxString cmdExit();
    wxString cmdShow();
    wxString cmdAutoFind();
    wxString cmdClearLog();
    wxString cmdAutoUseAll();
    wxString cmdAutoUseHub(const wxString& name);
    wxString cmdAutoUseAddress(const wxString& addressText, int eventId);
    wxString cmdAutoUseClearAll();
    wxString cmdManualHubAdd(const wxString& hub);
    wxString cmdManualHubRemove(const wxString& hub);
    wxString cmdManualHubRemoveAll();
    wxString cmdManualHubList();
    wxString cmdReverseClient(const wxString& serial, const wxString& client, bool add);
    wxString cmdListReverse(const wxString& serial, ListenFor** listener);
    wxString cmdReverse(const wxString& wish);
    wxString cmdSSLReverse(const wxString& wish);
    wxString cmdDeviceRename(const wxString& addressText, const wxString& nickname);
    wxString cmdCustomEvent(const wxString& addressText, const wxString& eventText);
    wxString cmdDeviceInfo(const wxString& addressText);
    wxString cmdServerInfo(const wxString& name);
    wxString cmdServerRename(const wxString& hostPort, const wxString& newName);
    wxString cmdList();
    wxString cmdHelp();
    wxString cmdConfigWriteBool(const wxString& key, const wxString& value);
    wxString cmdConfigWriteInt(const wxString& key, const wxString& value, const wxString& flush);
    wxString cmdConfigReadLong(const wxString& key, const wxString& def);
    wxString cmdConfigReadBool(const wxString& key, const wxString& def);
    wxString cmdEvt(const wxString& xml);
    wxString cmdGetConnectionIpAsString(const wxString& id);
    wxString cmdGetSslPeerInfoString(const wxString& id);

private:
    void bindEvents();
    void unbindEvents();
    // The core, when the application is one.
    LocalApplication* core() const;
    // Reads a toggle key and answers the action the toggle would take.
    wxString onOff(const wxString& key, bool def);
    wxString cmdToggleLookup(const wxString& wish, const wxString& key, int eventId);

    bool bound = false;

    std::mutex listenersMutex;
    std::vector<ListenFor*> listeners;

    // Requests queued to the main thread and not answered yet.
    std::mutex pendingMutex;
    std::set<SyncClass*> pending;
};
