#pragma once

#include "server/ClientDriverRef.h"
#include "server/MessageHeader.h"

#include <wx/event.h>
#include <wx/object.h>
#include <wx/string.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

class Connection;

// The protocol layer of one logged-in server connection. Messages that the
// connection receives after the login are queued here and handled in
// arrival order by the dispatch thread through a table of 256 receive
// handlers, one per message type; device-level replies go on to the driver
// bridge. On the main thread the handler answers the application's request
// events for its connection by queueing messages on the connection.
//
// Life: the connection creates it on the main thread once its login reply
// is accepted (the constructor asks the server for its device list and
// starts the dispatch thread); on a close the connection unbinds its events
// on the main thread, later queues the stop marker (null), joins the thread
// and deletes it. The destructor does not unbind.
class ProtocolHandler : public wxObject {
public:
    // A receive handler; it owns the message it is given.
    using RxHandler = void (ProtocolHandler::*)(MessageHeader* message);
    // A request handler, run on the main thread.
    using RequestHandler = void (ProtocolHandler::*)(wxThreadEvent& event);

    ProtocolHandler(Connection* connection, const ClientDriverRef& clientDriverRef);
    ~ProtocolHandler() override;

    ProtocolHandler(const ProtocolHandler&) = delete;
    ProtocolHandler& operator=(const ProtocolHandler&) = delete;

    // Queues a received message (ownership passes) or, with null, the stop
    // marker. Any thread.
    void queueReceivedMessage(MessageHeader* message);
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

    Connection* getConnection() const { return connection; }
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

    struct RequestBinding {
        int eventId;
        RequestHandler handler;
    };
    static const RequestBinding requestBindings[];

    RxHandler rxHandlers[256] = {};
    std::condition_variable rxCondition;
    std::mutex rxMutex;
    std::deque<MessageHeader*> rxQueue;
    ClientDriverRef clientDriverRef;
    Connection* connection = nullptr;
    std::thread rxThread;

    // Written on the main thread, read on the dispatch thread.
    mutable std::mutex storageMutex;
    std::set<uint32_t> storageDeviceAddresses;

    bool eventsBound = false;
};
