#pragma once

#include "server/ClientDriverRef.h"
#include "server/MessageHeader.h"

#include <wx/event.h>
#include <wx/object.h>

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

private:
    void registerRxHandlers();
    void bindRequestEvents();
    void rxThreadRoutine();

    // Request handlers.
    void handleDeviceEvent(wxThreadEvent& event);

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
