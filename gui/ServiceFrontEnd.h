#pragma once

#include "core/IPCReplyBuffer.h"
#include "foundation/AppEventId.h"
#include "foundation/AppEventSubscription.h"
#include "foundation/Application.h"
#include "gui/ClientStateReader.h"

#include <wx/event.h>
#include <wx/string.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class SerializablePayload;

// The desktop of a client that runs elsewhere as a service: everything of
// the front-end application except the toolkit's application object
// (ServiceGUIApplication adds that). It holds no configuration, no
// connections and no driver; every Application operation is one text
// request to the running instance over the local socket, the user's actions
// travel there as "EVT" requests or plain commands, and a poll thread asks
// for the client-state document once a second and posts what changed as
// the state events that an in-process core would post.
//
// Main thread: construction, checkService, initialise, every operation, the
// event handlers and the exit. The poll thread only sends its request and
// queues events; a failure of it is shown and acted on by the main thread.
class ServiceFrontEnd : public Application {
public:
    // Switches this process's local-API client to the socket.
    ServiceFrontEnd();
    // Stops and joins the poll thread and deletes the controller when the
    // exit did not run.
    ~ServiceFrontEnd() override;
    ServiceFrontEnd(const ServiceFrontEnd&) = delete;
    ServiceFrontEnd& operator=(const ServiceFrontEnd&) = delete;

    // The configuration and connection questions, answered by the running
    // instance. A read never applies its default here: the default travels
    // with the request. A failed exchange gives false, the empty text or 0.
    bool configWriteString(const wxString& key, const wxString& value) override;
    bool configWriteBool(const wxString& key, bool value) override;
    bool configWriteInt(const wxString& key, long value, bool flush) override;
    bool configReadString(const wxString& key, wxString& out) override;
    bool configReadStringDefault(const wxString& key, wxString& out, const wxString& def) override;
    wxString configGetString(const wxString& key, const wxString& def) override;
    bool configReadLong(const wxString& key, long& out, long def) override;
    long configGetLong(const wxString& key, long def) override;
    int configGetInt(const wxString& key, int def) override;
    bool configGetBool(const wxString& key, bool def) override;
    wxString getConnectionIpAsString(uint16_t connectionId) override;
    wxString getSslPeerInfoString(uint16_t connectionId) override;

    // The start-up checks: a service answers, it is a service (a desktop
    // instance is asked to show itself instead) and it is recent enough.
    // False, after at most one message, when the front end must not start.
    bool checkService();
    // Binds the forwarded events, takes the language and the qualify flags
    // of the running instance, builds the controller, starts polling and
    // starts the controller. True.
    bool initialise();

    // Handlers of the application events that travel to the running
    // instance; each lets the event continue.
    void forwardEvent(int eventId, const SerializablePayload& record);
    void forwardAsCommand(const wxString& command);
    void handleListReverseClients(wxThreadEvent& event);
    // The ignore list of a server of the running instance, posted here as
    // the answer that the ignored-devices dialog waits for.
    void handleGetIgnoreList(wxThreadEvent& event);
    void handleExitRequest(wxThreadEvent& event);

    // Stops the controller, deletes it, unbinds, stops and joins the poll
    // thread, then ends the process (endProcess). Runs once.
    void exitApplication();

    // One poll: hands the answer (the instance's bytes) to the state reader
    // and queues its events. False (after reporting the failure to the main
    // thread) when the answer is not a well-formed document.
    bool parseClientState(std::string_view answer);

    // One exchange with the running instance. A request holding the byte
    // that ends a request on the socket is refused here, unsent. Once an
    // exchange has failed (an instance that is gone, or stalled past the
    // socket's time-out), every later one fails at once with that error:
    // the front end is ending, and a stalled instance costs one time-out,
    // not one per request.
    bool exchange(const wxString& request, wxString& reply, wxString& error);
    // The same, with the reply as the instance's UTF-8 bytes.
    bool exchangeBytes(const wxString& request, IPCReplyBuffer& reply, wxString& error);
    bool hasLostService() const { return serviceLost; }

    // The decimal number that a reply starts with, written bare: a minus
    // sign right at the start or none, then digits; 0 when there are none.
    // Unlike leadingNumber, which reads settings and request fields, blanks
    // and a plus sign before it are not taken: the instance writes its
    // numbers bare, so such a reply is no number of its. whole tells whether
    // nothing else follows.
    static long bareLeadingNumber(const wxString& text, bool* whole = nullptr);
    // Whether a "VERSION" answer names 3.9.7 or later; the three numbers
    // read are given back.
    static bool versionAccepted(const wxString& answer, int& major, int& minor, int& revision);

    bool isPolling() const { return pollThread.joinable(); }
    bool hasExited() const { return exited; }

protected:
    // A modal message box with the product name as caption.
    virtual void showMessage(const wxString& text, long style);
    // The desktop controller of the front end.
    virtual Controller* createController();
    // Ends the process after the exit (the toolkit's main loop).
    virtual void endProcess() {}

    // Time between two polls.
    int pollIntervalMs = 1000;

private:
    template <typename Record>
    void bindForward(AppEvent<Record> event);
    void bindCommand(AppEvent<EventCarriesNothing> event, const char* command);
    void bindAppEvents();
    void unbindAppEvents();
    void pollThreadRoutine();
    // Hands a poll failure to the main thread: its message, then the exit.
    void reportPollFailure(const wxString& message);

    std::atomic<bool> serviceLost{false};
    std::mutex lostMutex;
    wxString lostError; // why the first failed exchange failed, under lostMutex
    std::atomic<bool> failureReported{false};
    std::thread pollThread;
    std::atomic<bool> stopPolling{false};
    std::mutex pollMutex;
    std::condition_variable pollWake;
    // The previous document and its text; the poll thread's alone.
    ClientStateReader stateReader;
    // The answer being read and the last one; the poll thread's alone.
    IPCReplyBuffer pollReplies[2];
    bool havePreviousPoll = false;
    bool exited = false;
    // Calls queued by the poll thread for the main thread.
    wxEvtHandler mainThreadCalls;
    AppEventSubscription events;
};
