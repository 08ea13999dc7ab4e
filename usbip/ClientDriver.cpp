/*
 * Carries messages between the local USB driver and the servers, and tracks which devices are
 * bound over which connection. Messages coming up pass through handleDriverRxMsg and a table
 * indexed by type to a handler that forwards, answers or frees them. Messages going down enter at
 * driverTxPut, which writes them at once through deliverNow or queues them for a thread using
 * driverTxBlockingTake and driverTxDone. Application events stop the driver, detach a closed
 * connection's devices and report COM port names. Queue, address table and device set have
 * separate mutexes; where two are held, deviceMutex is taken before sendQueueMutex.
 */
#include "usbip/ClientDriver.h"

#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/Application.h"
#include "foundation/ComPortAddedPayload.h"
#include "foundation/ConnectionEvent.h"
#include "foundation/ProductInfo.h"
#include "server/ServerMessageSink.h"

#include <wx/app.h>
#include <wx/log.h>

#include <cstring>

namespace {

// The product's name as the user knows it.
wxString displayName() {
    // The built-in name is the fallback when there is no wx application object or its display name
    // is empty.
    if (wxAppConsole::GetInstance() && !wxAppConsole::GetInstance()->GetAppDisplayName().empty())
        return wxAppConsole::GetInstance()->GetAppDisplayName();
    return PRODUCT_NAME;
}

// True when the log accepts message-level output for this component. The trace lines need this as
// well as the application's traceMsgs switch.
bool traceAccepted() { return wxLog::IsLevelEnabled(wxLOG_Message, wxLOG_COMPONENT); }

// The closed state of a ConnectionEvent.
constexpr int32_t CONNECTION_CLOSED = 8;

// Status given to the kernel for an early answer whose request found no
// connection (ENODEV).
constexpr int32_t NO_DEVICE_STATUS = -19;

} // namespace

ClientDriver::ClientDriver(Application* app, ServerMessageSink* messageSink)
    : application(app), sink(messageSink) {
    // Without an application the setting is off. When on, forwardWithEarlyAck answers requests
    // itself.
    optimizeIso = application && application->configGetBool("/General/OptimizeIso", false);
    if (optimizeIso)
        wxLogMessage("Optimizing Isochronous transmission set to ON");
    fillHandlerTable();
    bindEvents();
}

// The events go first, so that no event handler adds a message while the queue is being emptied.
// Messages still waiting belong to the queue and are freed here.
ClientDriver::~ClientDriver() {
    unbindEvents();
    std::lock_guard<std::mutex> lock(sendQueueMutex);
    for (DriverTxItem& item : sendQueue)
        MessageHeader::release(item.message);
    sendQueue.clear();
}

// Types without an entry stay null, and handleDriverRxMsg frees their messages with a warning. A
// new type therefore needs an entry here to reach a handler.
void ClientDriver::fillHandlerTable() {
    handlerTable.fill(nullptr);
    handlerTable[MSG_HUB_LOGIN_ACK] = &ClientDriver::handleHubLoginAck;
    handlerTable[MSG_DRIVER_NOOP] = &ClientDriver::dropMsg;
    for (uint8_t type : {MSG_CTRL_TRANSFER, MSG_BULK_INT_TRANSFER, MSG_DRIVER_REQUEST_20, MSG_DRIVER_REQUEST_22,
                         MSG_CLEAR_HALT, MSG_DRIVER_REQUEST_33, MSG_STOP_USING_DEVICE, MSG_DRIVER_REQUEST_59,
                         MSG_DRIVER_REQUEST_70, MSG_DRIVER_REQUEST_72, MSG_DRIVER_REQUEST_74})
        handlerTable[type] = &ClientDriver::forwardToServer;
    // forwardWithEarlyAck picks its reply type on the assumption that only this type and
    // MSG_UNLINK are routed to it.
    handlerTable[MSG_DRIVER_REQUEST_28] = &ClientDriver::forwardWithEarlyAck;
    handlerTable[MSG_UNLINK] = &ClientDriver::forwardWithEarlyAck;
    handlerTable[MSG_ISO_TRANSFER] = &ClientDriver::forwardIsoTransfer;
    handlerTable[MSG_CLEAR_HALT_V2] = &ClientDriver::forwardClearHaltV2;
    handlerTable[MSG_DRIVER_REQUEST_51] = &ClientDriver::forwardDriverRequest51;
    handlerTable[MSG_DRIVER_LOCAL_53] = &ClientDriver::callDriverSpecificMsg;
}

void ClientDriver::bindEvents() {
    // A second binding would make each handler run twice per event. After unbindEvents the list is
    // empty and binding works again.
    if (!events.empty())
        return;
    events.on(APP_EVENT_SHUTDOWN_DRIVER, &ClientDriver::handleShutdown, this);
    events.on(APP_EVENT_CONNECTION_STATE, &ClientDriver::handleConnectionEvent, this);
    events.on(APP_EVENT_SET_DRIVER_DEBUG, &ClientDriver::handleSetDebugLevel, this);
    events.on(APP_EVENT_DRIVER_COMMAND, &ClientDriver::handleDriverCommand, this);
    events.on(APP_EVENT_COM_PORT_ADDED, &ClientDriver::handleComPortAdded, this);
}

void ClientDriver::unbindEvents() {
    events.clear();
}

// Does nothing with the command itself; Skip() lets wxWidgets pass the event on to further
// handlers.
void ClientDriver::handleDriverCommand(wxThreadEvent& event) { event.Skip(); }

// Owns the message like the table's handlers do, so it has to free it even though it makes no use
// of it.
void ClientDriver::handleDriverSpecificMsg(MessageHeader* message, uint16_t) { MessageHeader::release(message); }

// ---------------------------------------------------------------------------
// The send queue (DOWN)

void ClientDriver::driverTxPut(MessageHeader* message, uint16_t connectionId) {
    // A null message is allowed: it is queued without being counted, and makes
    // driverTxBlockingTake return an item that has no message.
    const bool transferReply = message && !changesDevices(message->type);
    {
        std::lock_guard<std::mutex> lock(sendQueueMutex);
        // queuedItems also counts messages that were taken but not yet reported through
        // driverTxDone. Zero means that no earlier message is still being written, so a direct
        // write can't overtake one.
        if (transferReply && queuedItems == 0) {
            // Nothing waits before it: written now, below.
        } else {
            sendQueue.push_back(DriverTxItem{message, connectionId});
            if (message)
                ++queuedItems;
            // The queue owns the message from here on, and the taking thread may free it as soon
            // as the lock is released. The null pointer also tells the code below that only the
            // wake-up is left.
            message = nullptr;
        }
    }
    if (!message) {
        queueCondition.notify_one();
        return;
    }
    // Copied before the call, because the message is no longer ours once deliverNow answers true.
    const int type = message->type, address = int(message->address);
    if (deliverNow(message, connectionId)) {
        if (application && application->traceMsgs && traceAccepted())
            wxLogMessage("u->d:%02d %02d", type, address);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(sendQueueMutex);
        sendQueue.push_back(DriverTxItem{message, connectionId});
        ++queuedItems;
    }
    queueCondition.notify_one();
}

// False means the message was not taken: driverTxPut still owns it and queues it. An
// implementation that answers true takes over the message.
bool ClientDriver::deliverNow(MessageHeader*, uint16_t) { return false; }

// These types go through the queue even when it is empty, which keeps them in order with one
// another. The callers that hold deviceMutex during driverTxPut send only such types, so
// deliverNow is not entered under that lock.
bool ClientDriver::changesDevices(uint8_t type) {
    return type == MSG_DEVICE_BIND_ACK || type == MSG_DEVICE_UNBIND_ACK || type == MSG_DRIVER_CONNECTION_CLOSED ||
           type == MSG_DRIVER_SHUTDOWN;
}

// Waits without a time limit; a queued null message is the way to wake the caller with nothing to
// send. Each item taken must be followed by driverTxDone, or queuedItems stays above zero and
// direct writes no longer happen.
ClientDriver::DriverTxItem ClientDriver::driverTxBlockingTake() {
    DriverTxItem item;
    {
        std::unique_lock<std::mutex> lock(sendQueueMutex);
        // The condition covers spurious wake-ups and items that were queued before the wait began.
        queueCondition.wait(lock, [this] { return !sendQueue.empty(); });
        item = sendQueue.front();
        sendQueue.pop_front();
    }
    if (item.message && application && application->traceMsgs && traceAccepted())
        wxLogMessage("u->d:%02d %02d", int(item.message->type), int(item.message->address));
    return item;
}

void ClientDriver::driverTxDone(const DriverTxItem& item) {
    // Null messages were not counted when queued, so they must not lower the count here.
    if (!item.message)
        return;
    std::lock_guard<std::mutex> lock(sendQueueMutex);
    if (queuedItems > 0)
        --queuedItems;
}

// ---------------------------------------------------------------------------
// Messages coming UP

void ClientDriver::handleDriverRxMsg(MessageHeader* message, uint16_t connectionId) {
    if (!message)
        return;
    const uint8_t type = message->type;
    // The range test keeps a type beyond the table from reading past its end. The chosen handler
    // takes over the message and must free it or hand it on.
    Handler handler = type < handlerTable.size() ? handlerTable[type] : nullptr;
    if (!handler) {
        wxLogWarning("ClientDriver no handler function for msg %d", int(type));
        MessageHeader::release(message);
        return;
    }
    if (application && application->traceMsgs && traceAccepted())
        wxLogMessage("d->u:%02d %02d", int(type), int(message->address));
    (this->*handler)(message, connectionId);
}

void ClientDriver::handleHubLoginAck(MessageHeader* message, uint16_t) {
    // The driver version sits in the second payload byte.
    if (message->totalSize() >= 35)
        driverVersion = message->bytes()[34];
    // After an acknowledgement shorter than 35 bytes, driverVersion is unchanged and this line
    // shows its earlier value.
    wxLogInfo("Connected to the %s Driver (Version %d)", displayName(), int(driverVersion.load()));
    MessageHeader::release(message);
}

void ClientDriver::dropMsg(MessageHeader* message, uint16_t) { MessageHeader::release(message); }

void ClientDriver::callDriverSpecificMsg(MessageHeader* message, uint16_t connectionId) {
    handleDriverSpecificMsg(message, connectionId);
}

// The sink owns the message once sendMessage answers true. When it answers false, or there is no
// sink, the message is still ours and is freed.
void ClientDriver::forwardToServer(MessageHeader* message, uint16_t connectionId) {
    if (!sink || !sink->sendMessage(connectionId, message))
        MessageHeader::release(message);
}

// When this answers false, the callers' version variables may be unset and must not be read.
bool ClientDriver::serverVersion(uint16_t connectionId, uint8_t& major, uint8_t& minor, uint8_t& revision) {
    return sink && sink->getServerVersion(connectionId, major, minor, revision);
}

void ClientDriver::forwardClearHaltV2(MessageHeader* message, uint16_t connectionId) {
    uint8_t major, minor, revision;
    if (!serverVersion(connectionId, major, minor, revision)) {
        // The form of the request depends on the server's version, so without one the message is
        // dropped instead of sent in a form the server may not know.
        MessageHeader::release(message);
        return;
    }
    // Servers up to 1.8.1 know only the first form of the request; each
    // field is compared on its own, as those servers were numbered.
    if (major <= 1 && minor <= 8 && revision <= 1)
        message->type = MSG_CLEAR_HALT;
    forwardToServer(message, connectionId);
}

void ClientDriver::forwardDriverRequest51(MessageHeader* message, uint16_t connectionId) {
    uint8_t major, minor, revision;
    if (!serverVersion(connectionId, major, minor, revision)) {
        MessageHeader::release(message);
        return;
    }
    if (major <= 1 && minor <= 8 && revision <= 7)
        message->type = MSG_DRIVER_REQUEST_22;
    forwardToServer(message, connectionId);
}

// Only major and minor decide: 3.7 keeps the first form, 3.8 and 4.0 get the second.
void ClientDriver::forwardIsoTransfer(MessageHeader* message, uint16_t connectionId) {
    uint8_t major, minor, revision;
    if (!serverVersion(connectionId, major, minor, revision)) {
        MessageHeader::release(message);
        return;
    }
    // Servers after 3.7 take isochronous transfers in their second form.
    if (major > 3 || (major == 3 && minor > 7))
        message->type = MSG_ISO_TRANSFER_V2;
    forwardToServer(message, connectionId);
}

void ClientDriver::forwardWithEarlyAck(MessageHeader* message, uint16_t connectionId) {
    if (!optimizeIso) {
        forwardToServer(message, connectionId);
        return;
    }
    // Answer the platform half at once instead of waiting for the server.
    MessageHeader* reply = MessageHeader::allocate(
        message->type == MSG_DRIVER_REQUEST_28 ? MSG_DRIVER_ACK_29 : MSG_UNLINK_ACK, 4);
    // Copied before the send, since the sink may take the message and it must not be read after
    // that. The reply carries the request's own context, ids and address, so it can be matched to
    // it.
    if (reply) {
        std::memcpy(reply->context, message->context, sizeof reply->context);
        reply->requestIdLow = message->requestIdLow;
        reply->requestIdHigh = message->requestIdHigh;
        reply->address = message->address;
    }
    const bool taken = sink && sink->sendMessage(connectionId, message);
    if (!taken)
        MessageHeader::release(message);
    // Queued after the send attempt because the status depends on it: 0 when the sink took the
    // request, -19 otherwise. If the reply could not be allocated, the request has still been
    // sent.
    if (reply) {
        const int32_t status = taken ? 0 : NO_DEVICE_STATUS;
        std::memcpy(reply->payload(), &status, sizeof status);
        driverTxPut(reply, connectionId);
    }
}

// ---------------------------------------------------------------------------
// The local address table

uint8_t ClientDriver::compressAddress(uint32_t address, uint16_t connectionId) {
    // Maps an address and connection pair to a one-byte local address, which is the slot's index.
    // A known pair gets its old index again; 0 means the table is full. A slot with both fields
    // zero counts as free, so that pair is never matched.
    std::lock_guard<std::mutex> lock(addressMutex);
    unsigned firstFree = 0;
    for (unsigned i = FIRST_LOCAL_ADDRESS; i <= LAST_LOCAL_ADDRESS; ++i) {
        const AddressSlot& slot = addressTable[i];
        if (slot.address == address && slot.connectionId == connectionId &&
            (slot.address != 0 || slot.connectionId != 0))
            return static_cast<uint8_t>(i);
        // Only remembered, not taken yet: the pair may sit in a later slot behind one that was
        // freed, and taking the gap at once would enter it twice.
        if (firstFree == 0 && slot.address == 0 && slot.connectionId == 0)
            firstFree = i;
    }
    if (firstFree == 0) {
        wxLogError("Internal error, out of addresses!");
        return 0;
    }
    addressTable[firstFree].address = address;
    addressTable[firstFree].connectionId = connectionId;
    return static_cast<uint8_t>(firstFree);
}

// Reverses compressAddress. Only the low byte of value is used as the index; value is then
// replaced by the stored address and the connection is returned. A free slot gives 0 for both.
uint16_t ClientDriver::decompressAddress(uint32_t& value) {
    std::lock_guard<std::mutex> lock(addressMutex);
    const AddressSlot& slot = addressTable[value & 0xff];
    value = slot.address;
    return static_cast<uint16_t>(slot.connectionId);
}

// Makes all slots of the connection free for reuse. Local addresses handed out earlier for it no
// longer lead back to its devices, so messages that need them have to be handled before.
void ClientDriver::releaseAddresses(uint16_t connectionId) {
    std::lock_guard<std::mutex> lock(addressMutex);
    for (unsigned i = FIRST_LOCAL_ADDRESS; i <= LAST_LOCAL_ADDRESS; ++i) {
        if (addressTable[i].connectionId == connectionId)
            addressTable[i] = AddressSlot{};
    }
}

// ---------------------------------------------------------------------------
// The bound-device set

size_t ClientDriver::getNumBoundDevices() {
    std::lock_guard<std::mutex> lock(deviceMutex);
    return boundDevices.size();
}

// A pair that is already present is left as it is, so each device appears once and
// removeBoundDevice can stop at its first match.
void ClientDriver::addBoundDevice(uint32_t address, uint16_t connectionId) {
    std::lock_guard<std::mutex> lock(deviceMutex);
    for (const BoundDevice& d : boundDevices)
        if (d.address == address && d.connectionId == connectionId)
            return;
    boundDevices.push_back(BoundDevice{address, connectionId, 0});
}

// The answer tells whether the device was still in the set, for instance false when
// queueLocalUnbindsLocked has already removed it.
bool ClientDriver::removeBoundDevice(uint32_t address, uint16_t connectionId) {
    std::lock_guard<std::mutex> lock(deviceMutex);
    for (auto it = boundDevices.begin(); it != boundDevices.end(); ++it) {
        if (it->address == address && it->connectionId == connectionId) {
            boundDevices.erase(it);
            return true;
        }
    }
    return false;
}

// Builds a message without payload; the result is null when allocation fails, which callers have
// to check.
MessageHeader* ClientDriver::makeLocalMessage(uint8_t type, uint32_t address) {
    MessageHeader* message = MessageHeader::allocate(type, 0);
    if (message)
        message->address = address;
    return message;
}

// The caller must hold deviceMutex. With allConnections set, connectionId is ignored.
void ClientDriver::queueLocalUnbindsLocked(bool allConnections, uint16_t connectionId) {
    for (auto it = boundDevices.begin(); it != boundDevices.end();) {
        if (allConnections || it->connectionId == connectionId) {
            if (MessageHeader* unbind = makeLocalMessage(MSG_DEVICE_UNBIND_ACK, it->address))
                driverTxPut(unbind, it->connectionId);
            // The device leaves the set even if no message could be allocated for it. erase
            // returns the next element, so only the other branch advances.
            it = boundDevices.erase(it);
        } else {
            ++it;
        }
    }
}

// ---------------------------------------------------------------------------
// Application events (main thread)

void ClientDriver::handleShutdown(wxThreadEvent& event) {
    event.Skip();
    // Unbound before stop(), so that no further application event reaches this object while the
    // driver shuts down. The connections are told to shut down only after stop() has returned.
    unbindEvents();
    stop();
    AppEventBus::post(APP_EVENT_SHUTDOWN_CONNECTIONS);
}

void ClientDriver::handleConnectionEvent(wxThreadEvent& event) {
    event.Skip();
    const ConnectionEvent connection = event.GetPayload<ConnectionEvent>();
    // Other states leave the devices and addresses alone.
    if (connection.state != CONNECTION_CLOSED)
        return;
    // Every device of the closed connection is detached before its local
    // addresses are freed: the send thread takes the items in this order.
    std::lock_guard<std::mutex> lock(deviceMutex);
    queueLocalUnbindsLocked(false, connection.connectionId);
    // Carries the connection's number in the address field as well, since the message has no
    // payload.
    if (MessageHeader* closed = makeLocalMessage(MSG_DRIVER_CONNECTION_CLOSED, connection.connectionId))
        driverTxPut(closed, connection.connectionId);
}

void ClientDriver::handleComPortAdded(wxThreadEvent& event) {
    event.Skip();
    const ComPortAddedPayload added = event.GetPayload<ComPortAddedPayload>();
    std::lock_guard<std::mutex> lock(deviceMutex);
    for (const BoundDevice& d : boundDevices) {
        // Only the low 16 bits of the reported number are compared, so 0x10003 matches a stored 3.
        // The first matching device gets the port name; without a match nothing is posted.
        if (d.portDeviceNumber == (added.portDeviceNumber & 0xffff)) {
            AppEventBus::post(APP_EVENT_DEVICE_COM_PORT_NAME,
                              AddressConnIdStringPayload(d.address, d.connectionId, added.portName));
            return;
        }
    }
}
