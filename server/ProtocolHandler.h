#pragma once

#include "server/ClientDriverRef.h"
#include "server/MessageHeader.h"
#include "server/ServerLogLimit.h"

#include <wx/event.h>
#include <wx/object.h>
#include <wx/string.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

class Connection;

// The protocol layer of one logged-in server connection. Messages that the
// connection receives after the login are handled in arrival order through a
// table of 256 receive handlers, one per message type; device-level replies
// go on to the driver bridge. A device reply that finds nothing queued and
// the dispatch thread idle is handled at once on the connection's receive
// thread (so a transfer's reply reaches its device without a hand-off);
// everything else, and every reply behind it, is queued for the dispatch
// thread, so the order stays the order of arrival. On the main thread the handler answers the application's request
// events for its connection by queueing messages on the connection.
//
// Life: the connection creates it on the main thread once its login reply
// is accepted (the constructor asks the server for its device list and
// starts the dispatch thread); on a close the connection unbinds its events
// on the main thread, later queues the stop marker (null), joins the thread
// and deletes it (which would unbind the events too).
class ProtocolHandler : public wxObject {
public:
    // A receive handler; it owns the message it is given.
    using RxHandler = void (ProtocolHandler::*)(MessageHeader* message);

    ProtocolHandler(Connection* connection, const ClientDriverRef& clientDriverRef);
    ~ProtocolHandler() override;

    ProtocolHandler(const ProtocolHandler&) = delete;
    ProtocolHandler& operator=(const ProtocolHandler&) = delete;

    // A received message from the connection's receive thread (ownership
    // passes): handled at once or queued, as above.
    void receive(MessageHeader* message);
    // Queues a received message (ownership passes) or, with null, the stop
    // marker. Any thread. While the queue is full the caller (the
    // connection's receive thread) waits, so that it stops reading from the
    // socket until the dispatch thread catches up: back-pressure, nothing
    // is dropped. The stop marker never waits.
    void queueReceivedMessage(MessageHeader* message);
    // From now on nothing waits for room or for the main thread any more
    // (the connection is closing). Any thread.
    void stopWaiting();

    // What may wait in the receive queue: a server that sends faster than
    // the client handles gets its stream throttled instead of filling memory.
    static constexpr size_t MAX_QUEUED_MESSAGES = 1024;
    static constexpr size_t MAX_QUEUED_BYTES = 8u * 1024 * 1024;
    // The dispatch thread lets at most about two such windows of handled
    // messages wait for the main thread, so that the main thread's queue
    // stays short and a request to exit is reached at once.
    static constexpr size_t MAIN_THREAD_WINDOW_MESSAGES = 256;
    static constexpr size_t MAIN_THREAD_WINDOW_BYTES = 2u * 1024 * 1024;
    // Waits for the dispatch thread to end.
    void join();
    // Undoes bindRequestEvents; main thread; a second call does nothing.
    void unbindRequestEvents();

    // Hands a message to the current driver bridge with this connection's
    // id, or frees it when there is no bridge.
    void forwardToClientDriver(MessageHeader* message);

    // Whether the device is one of this connection's mass-storage devices
    // (one configuration, first interface of class 8, present). Any thread.
    bool isStorageDevice(uint32_t address) const;

    // Whether the table has a receive handler for the type.
    bool handlesType(uint8_t type) const { return rxHandlers[type] != nullptr; }

    // The message the constructor queues first.
    static MessageHeader* buildDeviceListRequest();

    // Request builders; each returns a new message for the caller to queue
    // (null only when memory cannot be had).
    static MessageHeader* buildRenameServerMessage(const wxString& name);
    static MessageHeader* buildSetDeviceNicknameMessage(uint16_t idVendor, uint16_t idProduct, uint32_t address,
                                                        const wxString& serial, const wxString& nickname);
    static MessageHeader* buildCustomEventMessage(const wxString& text);
    static MessageHeader* buildIgnoreDeviceMessage(uint16_t idVendor, uint16_t idProduct, const wxString& serial,
                                                   bool qualified);
    static MessageHeader* buildReverseClientMessage(bool add, const wxString& host, int port);
    static MessageHeader* buildUnignoreDeviceMessage(const wxString& text);
    // The password text is "password" or "user\password"; only the MD5
    // digest of the password's UTF-8 bytes goes into the message.
    static MessageHeader* buildDevicePasswordMessage(uint32_t address, const wxString& text);

    // Rewrites a server's compact isochronous reply (MSG_ISO_ACK_V2) in place
    // into the MSG_ISO_ACK form that the driver bridge reads: status 0, the
    // error count, start frame and packet entries kept, the data of all
    // packets back to back. False, message untouched, when its sizes do not
    // agree with each other: the entries must fill the rest of the message,
    // no actual length may exceed its packet's size, and the data count is
    // either the sum of the actual lengths (an IN reply) or 0 (an OUT reply,
    // whose actual lengths say what the device took).
    static bool rewriteIsoAckV2(MessageHeader* message);
    // The bulk-only rewrite of UAS interfaces in a configuration descriptor
    // reply; answers how many interfaces it changed.
    static int rewriteUaspInterfaces(MessageHeader* message);

private:
    void registerRxHandlers();
    void bindRequestEvents();
    void rxThreadRoutine();

    // Logs and frees a server message that is too short for its fields or
    // whose sizes disagree; nothing of it is applied.
    void dropMalformed(MessageHeader* message, const char* why);
    // Queues a message on the connection (null is ignored).
    void send(MessageHeader* message);

    // Receive handlers (dispatch thread); each owns the message it gets.
    void handleDeviceInfo(MessageHeader* message);
    void handleDeviceBindAck(MessageHeader* message);
    void handleDeviceUnbindAck(MessageHeader* message);
    void handleServerConfigChanged(MessageHeader* message);
    void handleServerMessage(MessageHeader* message);
    void handleServerMessageBox(MessageHeader* message);
    void handlePowerPortAck(MessageHeader* message);
    void handleStartServerAdmin(MessageHeader* message);
    void handleRemoteExecResponse(MessageHeader* message);
    void handleListReverseClientsAck(MessageHeader* message);
    void handleServerUseDevice(MessageHeader* message);
    void handleGetIgnoreListAck(MessageHeader* message);
    void handleGetTimeInUseAck(MessageHeader* message);
    void handleIsoAckV2(MessageHeader* message);
    void handleCtrlTransferAck(MessageHeader* message);

    // Request handlers (main thread).
    void handleDeviceEvent(wxThreadEvent& event);
    void handlePerformUseDevice(wxThreadEvent& event);
    void handlePerformStopUsingDevice(wxThreadEvent& event);
    void handleRenameServer(wxThreadEvent& event);
    void handleRenameServerByHostnamePort(wxThreadEvent& event);
    void handleSetDeviceNickname(wxThreadEvent& event);
    void handleSendCustomDeviceEvent(wxThreadEvent& event);
    void handleSetPortPower(wxThreadEvent& event);
    void handleConfigureServer(wxThreadEvent& event);
    void handleRemoteExecRequest(wxThreadEvent& event);
    void handleSetAdminPassword(wxThreadEvent& event);
    void handlePerformIgnoreDevice(wxThreadEvent& event);
    void handleAddReverseClient(wxThreadEvent& event);
    void handleRemoveReverseClient(wxThreadEvent& event);
    void handleRemoveIgnoredDevice(wxThreadEvent& event);
    void handleListReverseClients(wxThreadEvent& event);
    void handleGetIgnoreList(wxThreadEvent& event);
    void handleGetTimeInUse(wxThreadEvent& event);
    void handleUseDeviceWithPassword(wxThreadEvent& event);
    void handleToggleOndrel(wxThreadEvent& event);
    void handleClaimPort(wxThreadEvent& event);
    void handleReleasePort(wxThreadEvent& event);


    // Posts a mark behind what the dispatch thread has posted so far; when
    // the main thread reaches it, cost goes back to MainThreadBudget.
    // Answers the mark's number.
    uint64_t postMainThreadMark(size_t cost);
    // Waits until the main thread has reached the mark (or the connection
    // closes).
    void waitForMainThreadMark(uint64_t mark);
    // Whether a message of the type leads to work on the main thread (an
    // event or a log record) rather than going to the driver bridge.
    bool passesMainThread(uint8_t type) const {
        return !deviceReply[type] && rxHandlers[type] != &ProtocolHandler::forwardToClientDriver;
    }
    // Set when the connection closes: a receive thread waiting for room in
    // MainThreadBudget gives up.
    std::atomic<bool> budgetCancelled{false};

    // Use requests sent and not yet answered, by device address: a bind
    // answer acts only when it answers one (a deferral keeps it waiting).
    // Main thread and dispatch thread.
    void notePendingUse(uint32_t address);
    bool takePendingUse(uint32_t address, bool deferred);
    std::mutex pendingUseMutex;
    std::map<uint32_t, unsigned> pendingUses;

    RxHandler rxHandlers[256] = {};
    // The types whose handler only passes the reply on to the driver bridge
    // (possibly rewritten in place) and may run on the receive thread.
    bool deviceReply[256] = {};
    std::condition_variable rxCondition;
    std::condition_variable rxSpaceCondition;
    std::mutex rxMutex;
    std::deque<MessageHeader*> rxQueue;  // guarded by rxMutex
    bool dispatching = false;            // a handler runs on the dispatch thread; guarded by rxMutex
    size_t rxQueueBytes = 0;     // guarded by rxMutex
    bool stopped = false;        // guarded by rxMutex
    bool stopQueued = false;     // the stop was asked for; guarded by rxMutex
    // An allocation failed on the dispatch thread: the connection closes and
    // the rest is freed unhandled. Dispatch thread only.
    bool outOfMemory = false;

    // Marks that the main thread has reached; shared with the posted marks,
    // which may run after this handler is gone.
    struct MainThreadMarks {
        std::mutex mutex;
        std::condition_variable reached;
        uint64_t done = 0;
        bool stop = false;
    };
    std::shared_ptr<MainThreadMarks> marks = std::make_shared<MainThreadMarks>();
    uint64_t marksPosted = 0;    // dispatch thread only
    ClientDriverRef clientDriverRef;
    Connection* connection = nullptr;
    std::thread rxThread;

    // Written on the main thread, read on the dispatch thread.
    mutable std::mutex storageMutex;
    std::set<uint32_t> storageDeviceAddresses;

    // Whether the request events are routed here (main thread).
    bool eventsBound = false;

    // What the server's messages may make the client log (and show).
    ServerLogLimit logLimit;
};
