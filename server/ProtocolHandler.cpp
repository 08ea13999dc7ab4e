/*
 * Translates between one connection's wire messages and the application's events. Incoming
 * messages are dispatched by type through a table: device replies may run on the receiving thread
 * itself when nothing older is waiting, and the rest goes through a queue to a thread of its own,
 * which posts events or writes log records. Messages bound for the main thread are charged to a
 * shared budget, refunded by marks that the main thread runs in posting order. In the other
 * direction, application events meant for this connection are built into requests and sent. A
 * handler owns the message it is given and must release it or pass it on.
 */
#include "server/ProtocolHandler.h"

#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/BindAckEvent.h"
#include "foundation/ConnectionEventRouter.h"
#include "foundation/DeviceEvent.h"
#include "foundation/EncryptedRequest.h"
#include "foundation/GetTimeInUseAckPayload.h"
#include "foundation/IgnoreDevicePayload.h"
#include "foundation/ListReverseClientsAckPayload.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/PortPowerControlPayload.h"
#include "foundation/QualifiedAddressPayload.h"
#include "foundation/RemoteExecResponse.h"
#include "foundation/RenameServerByHostnamePortEvent.h"
#include "foundation/RenameServerPayload.h"
#include "foundation/ReversePayload.h"
#include "foundation/ServerConfigChangedEvent.h"
#include "foundation/SetDeviceNicknamePayload.h"
#include "foundation/StartServerAdminPayload.h"
#include "foundation/StringPayload.h"
#include "foundation/ToggleOndrelPayload.h"
#include "foundation/Translation.h"
#include "foundation/UnbindAckEvent.h"
#include "foundation/Utilities.h"
#include "server/Connection.h"
#include "server/LittleEndian.h"
#include "server/MessageReader.h"
#include "server/MainThreadBudget.h"
#include "server/MessageType.h"
#include "server/ServerLogLimit.h"
#include "server/ServerMessageLayout.h"

#include <wx/app.h>
#include <wx/defs.h>
#include <wx/log.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {
// The interface class of USB mass-storage devices.
constexpr uint8_t MASS_STORAGE_CLASS = 8;
// Interface protocols of mass-storage devices: UAS and bulk-only transport.
constexpr uint8_t UAS_PROTOCOL = 0x62;
constexpr uint8_t BULK_ONLY_PROTOCOL = 0x50;

// Isochronous replies: 12 bytes of status, error count and start frame, then
// 12-byte packet entries (size, actual length, status).
constexpr uint32_t ISO_FIXED = 12;
constexpr uint32_t ISO_ENTRY = 12;
// Checked after the packet count has been worked out from the payload length, so a reply made of a
// huge run of entries is refused before its entries are read.
constexpr uint32_t ISO_MAX_PACKETS = 65535;

// The largest payload a frame can carry.
constexpr size_t MAX_MESSAGE_PAYLOAD = FrameHeader::MAX_SIZE - MessageHeader::SIZE;

// Message box styles: wxOK | wxICON_INFORMATION and wxOK | wxICON_ERROR.
constexpr int32_t INFORMATION_STYLE = wxOK | wxICON_INFORMATION;
constexpr int32_t ERROR_STYLE = wxOK | wxICON_ERROR;
// Building against a wxWidgets whose flags have other values stops here, instead of quietly
// changing the numbers put into the message box events.
static_assert(INFORMATION_STYLE == 2052 && ERROR_STYLE == 516, "message box styles");

// The server's bind status as the result the core reads.
int32_t bindResult(int32_t status) {
    // A status without a case of its own ends as NOT_AUTHORISED. DEFERRED would fall there too, so
    // handleDeviceBindAck deals with a deferred answer and returns before it calls this.
    switch (status) {
    case BindStatus::BOUND:
        return BindAckEvent::BOUND;
    case BindStatus::FAILED:
        return BindAckEvent::FAILED;
    case BindStatus::PASSWORD_NEEDED:
        return BindAckEvent::PASSWORD_NEEDED;
    case BindStatus::USER_AND_PASSWORD_NEEDED:
        return BindAckEvent::USER_AND_PASSWORD_NEEDED;
    default:
        return BindAckEvent::NOT_AUTHORISED;
    }
}

// A message whose payload is the text's UTF-8 bytes, with or without one
// zero byte after them.
MessageHeader* textMessage(uint8_t type, const wxString& text, bool terminated) {
    // Sizes are taken from the converted buffer, not from the text: one "é" is a single character
    // but two bytes.
    const wxScopedCharBuffer utf8 = text.utf8_str();
    const size_t n = utf8.length();
    // The zero byte is counted for an unterminated text as well, so in both forms the longest text
    // is one byte shorter than the largest payload. The test also keeps the narrowing to 32 bits
    // below from losing anything.
    if (n + 1 > MAX_MESSAGE_PAYLOAD)
        return nullptr;
    MessageHeader* message = MessageHeader::allocate(type, uint32_t(n + (terminated ? 1 : 0)));
    // allocate() has zero-filled the payload, so the terminating byte is already in place and an
    // empty text needs no copy. A null message is returned as it is; send() accepts it.
    if (message && n)
        std::memcpy(message->payload(), utf8.data(), n);
    return message;
}
} // namespace

// Fills the dispatch table before the thread exists, because the table is read without a lock
// afterwards. The event bindings and the device list request come next and the thread last, so a
// message that is queued earlier simply waits for it.
ProtocolHandler::ProtocolHandler(Connection* connection, const ClientDriverRef& clientDriverRef)
    : clientDriverRef(clientDriverRef), connection(connection), logLimit(connection->getConnectionId()) {
    registerRxHandlers();
    bindRequestEvents();
    // Without memory the request is left out and construction goes on.
    if (MessageHeader* request = buildDeviceListRequest())
        connection->sendMessage(request);
    // The destructor does not run for an object whose constructor throws, so the bindings have to
    // be taken back by hand before the exception leaves.
    try {
        rxThread = std::thread(&ProtocolHandler::rxThreadRoutine, this);
    } catch (...) {
        // No handler comes of it: nothing may stay bound to this object.
        unbindRequestEvents();
        throw;
    }
}

// The order matters: first no more application events may reach this object, then the thread must
// end, and only then is the queue emptied without its lock.
ProtocolHandler::~ProtocolHandler() {
    unbindRequestEvents();
    // The connection has queued the stop marker and joined the thread; a
    // handler deleted otherwise is stopped here rather than left running.
    if (rxThread.joinable()) {
        queueReceivedMessage(nullptr);
        rxThread.join();
    }
    // Messages can be left over, for instance when they were queued behind the stop marker. Their
    // cost was charged on queueing and no mark will refund it any more, so it is given back here.
    // The marker itself may be among them, hence the null test, and type and size are read before
    // the block is freed.
    for (MessageHeader* message : rxQueue) {
        if (message && passesMainThread(message->type))
            MainThreadBudget::give(MainThreadBudget::cost(message->totalSize()));
        MessageHeader::release(message);
    }
}

MessageHeader* ProtocolHandler::buildDeviceListRequest() {
    return MessageHeader::allocate(MSG_DEVICE_LIST_REQUEST, 0);
}

// Builds the table that receive() and the thread dispatch through. A type that gets no entry stays
// null, and the thread logs and releases such a message.
void ProtocolHandler::registerRxHandlers() {
    for (RxHandler& entry : rxHandlers)
        entry = nullptr;
    // Server replies to the driver bridge's requests, passed on unchanged.
    for (uint8_t type : {MSG_BULK_INT_TRANSFER_ACK, MSG_DRIVER_ACK_21, MSG_DRIVER_ACK_23, MSG_CLEAR_HALT_ACK,
                         MSG_DRIVER_ACK_29, MSG_UNLINK_ACK, MSG_DRIVER_NOTIFY_32, MSG_DRIVER_ACK_34, MSG_ISO_ACK,
                         MSG_DRIVER_ACK_60, MSG_DRIVER_ACK_71, MSG_DRIVER_ACK_73})
        rxHandlers[type] = &ProtocolHandler::forwardToClientDriver;
    // This answer and the bind answer can also end at the driver bridge, but they post an event
    // besides. Their handlers are therefore not among the three tested below, and they take the
    // queue.
    rxHandlers[MSG_DEVICE_UNBIND_ACK] = &ProtocolHandler::handleDeviceUnbindAck;
    rxHandlers[MSG_CTRL_TRANSFER_ACK] = &ProtocolHandler::handleCtrlTransferAck;
    rxHandlers[MSG_DEVICE_INFO] = &ProtocolHandler::handleDeviceInfo;
    rxHandlers[MSG_SERVER_MESSAGE] = &ProtocolHandler::handleServerMessage;
    rxHandlers[MSG_DEVICE_BIND_ACK] = &ProtocolHandler::handleDeviceBindAck;
    rxHandlers[MSG_SERVER_CONFIG_CHANGED] = &ProtocolHandler::handleServerConfigChanged;
    rxHandlers[MSG_SERVER_MESSAGE_BOX] = &ProtocolHandler::handleServerMessageBox;
    rxHandlers[MSG_POWER_PORT_ACK] = &ProtocolHandler::handlePowerPortAck;
    rxHandlers[MSG_START_SERVER_ADMIN] = &ProtocolHandler::handleStartServerAdmin;
    rxHandlers[MSG_REMOTE_EXEC_RESPONSE] = &ProtocolHandler::handleRemoteExecResponse;
    rxHandlers[MSG_LIST_REVERSE_CLIENTS_ACK] = &ProtocolHandler::handleListReverseClientsAck;
    rxHandlers[MSG_SERVER_USE_DEVICE] = &ProtocolHandler::handleServerUseDevice;
    rxHandlers[MSG_ISO_ACK_V2] = &ProtocolHandler::handleIsoAckV2;
    rxHandlers[MSG_GET_IGNORE_LIST_ACK] = &ProtocolHandler::handleGetIgnoreListAck;
    rxHandlers[MSG_GET_TIME_IN_USE_ACK] = &ProtocolHandler::handleGetTimeInUseAck;
    // Derived from the finished table, so it has to stay behind all the assignments. A type given
    // one of these three handlers becomes eligible for the direct path in receive() without
    // further change.
    for (unsigned type = 0; type < 256; ++type)
        deviceReply[type] = rxHandlers[type] == &ProtocolHandler::forwardToClientDriver ||
                            rxHandlers[type] == &ProtocolHandler::handleCtrlTransferAck ||
                            rxHandlers[type] == &ProtocolHandler::handleIsoAckV2;
}

// Each registration names the event, the function that tells which connection an event is meant
// for, this connection's id and the handler. The target function must match the record that the
// event carries, since it reads the connection id out of that record.
void ProtocolHandler::bindRequestEvents() {
    if (eventsBound)
        return;
    eventsBound = true;
    // The application events this handler answers for its connection,
    // routed to it alone when they name a connection.
    using Router = ConnectionEventRouter;
    Router& router = Router::instance();
    const long id = connection->getConnectionId();
    // For events that name a server by its serial number or by host and port instead of a
    // connection id; their handlers compare with the connection themselves.
    const Router::Target every = &Router::everyConnection;
    const Router::Target address = &Router::recordTarget<QualifiedAddressPayload>;
    const Router::Target addressText = &Router::recordTarget<AddressConnIdStringPayload>;
    const Router::Target encrypted = &Router::recordTarget<EncryptedRequest>;
    router.on(APP_EVENT_PERFORM_USE_DEVICE, address, id, &ProtocolHandler::handlePerformUseDevice, this);
    router.on(APP_EVENT_PERFORM_STOP_USING_DEVICE, address, id, &ProtocolHandler::handlePerformStopUsingDevice, this);
    router.on(APP_EVENT_RENAME_SERVER, every, id, &ProtocolHandler::handleRenameServer, this);
    router.on(APP_EVENT_RENAME_SERVER_BY_HOSTNAME_PORT, every, id, &ProtocolHandler::handleRenameServerByHostnamePort,
              this);
    router.on(APP_EVENT_SET_DEVICE_NICKNAME, &Router::recordTarget<SetDeviceNicknamePayload>, id,
              &ProtocolHandler::handleSetDeviceNickname, this);
    router.on(APP_EVENT_SEND_CUSTOM_DEVICE_EVENT, addressText, id, &ProtocolHandler::handleSendCustomDeviceEvent,
              this);
    router.on(APP_EVENT_SET_PORT_POWER, &Router::recordTarget<PortPowerControlPayload>, id,
              &ProtocolHandler::handleSetPortPower, this);
    // This event carries its connection id in the extra long value and not in a payload record, so
    // it has its own target function.
    router.on(APP_EVENT_CONFIGURE_SERVER, &Router::extraLongTarget, id, &ProtocolHandler::handleConfigureServer, this);
    router.on(APP_EVENT_REMOTE_EXEC_REQUEST, encrypted, id, &ProtocolHandler::handleRemoteExecRequest, this);
    router.on(APP_EVENT_SET_ADMIN_PASSWORD, encrypted, id, &ProtocolHandler::handleSetAdminPassword, this);
    router.on(APP_EVENT_PERFORM_IGNORE_DEVICE, &Router::recordTarget<IgnoreDevicePayload>, id,
              &ProtocolHandler::handlePerformIgnoreDevice, this);
    router.on(APP_EVENT_ADD_REVERSE_CLIENT, every, id, &ProtocolHandler::handleAddReverseClient, this);
    router.on(APP_EVENT_REMOVE_REVERSE_CLIENT, every, id, &ProtocolHandler::handleRemoveReverseClient, this);
    router.on(APP_EVENT_REMOVE_IGNORED_DEVICE, addressText, id, &ProtocolHandler::handleRemoveIgnoredDevice, this);
    router.on(APP_EVENT_LIST_REVERSE_CLIENTS, every, id, &ProtocolHandler::handleListReverseClients, this);
    router.on(APP_EVENT_GET_IGNORE_LIST, addressText, id, &ProtocolHandler::handleGetIgnoreList, this);
    router.on(APP_EVENT_GET_TIME_IN_USE, addressText, id, &ProtocolHandler::handleGetTimeInUse, this);
    router.on(APP_EVENT_USE_DEVICE_WITH_PASSWORD, addressText, id, &ProtocolHandler::handleUseDeviceWithPassword,
              this);
    router.on(APP_EVENT_TOGGLE_ONDREL, every, id, &ProtocolHandler::handleToggleOndrel, this);
    // handleDeviceInfo posts this event; the handler listens to it as well, to keep its set of
    // storage devices current.
    router.on(APP_EVENT_DEVICE_STATE, &Router::recordTarget<DeviceEvent>, id, &ProtocolHandler::handleDeviceEvent,
              this);
    router.on(APP_EVENT_CLAIM_PORT, address, id, &ProtocolHandler::handleClaimPort, this);
    router.on(APP_EVENT_RELEASE_PORT, address, id, &ProtocolHandler::handleReleasePort, this);
}

// The flag makes a second call do nothing, so the bindings can be taken back before destruction
// and the destructor may still call this.
void ProtocolHandler::unbindRequestEvents() {
    if (!eventsBound)
        return;
    eventsBound = false;
    ConnectionEventRouter::instance().remove(this);
}

// Entry for a received message, or null for the stop. A device reply is handled right here on the
// caller's thread if no earlier message is queued or in work, which saves it the switch to the
// handler thread; otherwise it queues behind them, so that order is kept. This relies on one
// thread delivering the messages: none can then enter the queue between the unlock and the
// handler's run.
void ProtocolHandler::receive(MessageHeader* message) {
    if (message && deviceReply[message->type]) {
        std::unique_lock<std::mutex> lock(rxMutex);
        // An empty queue alone is not enough. A bind answer may have left the queue while its
        // handler still runs, and a transfer reply let through now could reach the driver bridge
        // ahead of it.
        if (rxQueue.empty() && !dispatching) {
            lock.unlock();
            // Not null, because deviceReply is set only for types whose entry is one of three
            // handlers. A bad_alloc thrown by the handler goes to the caller here, while the
            // handler thread catches its own.
            const RxHandler handler = rxHandlers[message->type];
            (this->*handler)(message);
            return;
        }
    }
    queueReceivedMessage(message);
}

// Takes the message over in every outcome: it is queued, or it is released when the budget wait is
// cancelled or the queue cannot grow. The caller can be held up twice, first for budget and then
// for room in the queue. The budget is waited for before the queue lock is taken, since the
// handler thread needs that lock to drain the queue and to give cost back.
void ProtocolHandler::queueReceivedMessage(MessageHeader* message) {
    // The stop first frees whoever is blocked in one of the waits; a handler thread still waiting
    // for the main thread would otherwise never come to the marker, and joining it would hang.
    if (!message)
        stopWaiting();
    // What goes on to the main thread waits for room in the budget that all
    // connections share; a closing connection stops waiting and drops it.
    if (message && passesMainThread(message->type) &&
        !MainThreadBudget::take(MainThreadBudget::cost(message->totalSize()), budgetCancelled)) {
        // No cost is given back on this path, unlike in the failure below, where the charge has
        // already been taken.
        MessageHeader::release(message);
        return;
    }
    {
        std::unique_lock<std::mutex> lock(rxMutex);
        if (message) {
            // An empty queue admits a message of whatever size, so one larger than
            // MAX_QUEUED_BYTES cannot wait forever. The limits are tested before the new message
            // is added, so the byte count may pass its limit by that one message. After a stop the
            // wait ends at once and the message is queued all the same, perhaps behind the marker,
            // where the destructor finds it.
            rxSpaceCondition.wait(lock, [this] {
                return stopped || rxQueue.empty() ||
                       (rxQueue.size() < MAX_QUEUED_MESSAGES && rxQueueBytes < MAX_QUEUED_BYTES);
            });
            try {
                rxQueue.push_back(message);
            } catch (const std::bad_alloc&) {
                // Not queued: the caller's thread closes the connection.
                lock.unlock();
                // The charge was taken above and the message will not reach the thread that
                // refunds it. The size is read from the block, so this must come before the
                // release.
                if (passesMainThread(message->type))
                    MainThreadBudget::give(MainThreadBudget::cost(message->totalSize()));
                MessageHeader::release(message);
                throw;
            }
            // Counted only once the message is in the queue; a failed push leaves the total as it
            // was.
            rxQueueBytes += message->totalSize();
        } else {
            // The stop needs no room in the queue: without memory for the
            // marker the flag alone ends the thread once the queue is empty.
            stopQueued = true;
            try {
                // The marker goes to the back, so messages queued before it still reach the thread
                // first.
                rxQueue.push_back(nullptr);
            } catch (const std::bad_alloc&) {
            }
        }
    }
    rxCondition.notify_one();
}

// Ends the three waits that could hold up a closing connection: for budget, for room in the queue
// and for the main thread. The last two flags are set under the mutex that their waiter tests them
// under; without it a waiter could find the flag unset, miss the notification and then sleep on.
// Nothing here clears the flags, so later waits return at once too.
void ProtocolHandler::stopWaiting() {
    budgetCancelled = true;
    MainThreadBudget::wake();
    {
        std::lock_guard<std::mutex> lock(rxMutex);
        stopped = true;
    }
    rxSpaceCondition.notify_all();
    {
        std::lock_guard<std::mutex> lock(marks->mutex);
        marks->stop = true;
    }
    marks->reached.notify_all();
}

// Asks the main thread to refund the cost and to note that it has come this far, and returns the
// number of that mark. Numbers rise by one with each mark, so a later mark also stands for the
// earlier ones. The count itself needs no lock, as it is changed only by the handler thread.
uint64_t ProtocolHandler::postMainThreadMark(size_t cost) {
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app) {
        // Without an application object no callback could run, so the cost goes back at once and
        // no new number is given out.
        MainThreadBudget::give(cost);
        return marksPosted;
    }
    const uint64_t mark = ++marksPosted;
    // The callback shares the ownership of the marks and does not capture this, because it may run
    // after the handler has been deleted.
    std::shared_ptr<MainThreadMarks> shared = marks;
    // Events queued on the application are delivered in order: once this
    // mark runs, everything posted before it has been handled.
    app->CallAfter([shared, mark, cost] {
        MainThreadBudget::give(cost);
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            // Taking the larger value keeps the record from ever moving back.
            shared->done = std::max(shared->done, mark);
        }
        shared->reached.notify_all();
    });
    return mark;
}

// Returns when the main thread has run this mark or a later one, or as soon as stopWaiting() has
// been called; the caller is not told which. It must not be called on the main thread, which would
// then wait for a callback that only it can run.
void ProtocolHandler::waitForMainThreadMark(uint64_t mark) {
    std::unique_lock<std::mutex> lock(marks->mutex);
    marks->reached.wait(lock, [this, mark] { return marks->stop || marks->done >= mark; });
}

// Only waits. The stop has to be queued first by a null message, or the thread goes on sleeping in
// its wait. Afterwards the thread is no longer joinable, so the destructor skips its own stop.
void ProtocolHandler::join() {
    if (rxThread.joinable())
        rxThread.join();
}

// Takes one message at a time and runs its handler outside the lock, while keeping account of the
// budget. Each charge taken on queueing is refunded on one path only: by a mark together with its
// window, at once for a message that is discarded or whose handler ran out of memory, at the stop
// for an unfinished window, or by the destructor for a message never taken off the queue.
void ProtocolHandler::rxThreadRoutine() {
    // The current window: handled messages whose events go to the main
    // thread, and their cost in the shared budget, given back once the main
    // thread has reached them.
    size_t windowMessages = 0, windowBytes = 0, windowCost = 0;
    for (;;) {
        MessageHeader* message;
        {
            std::unique_lock<std::mutex> lock(rxMutex);
            // The previous handler has returned. From here on an empty queue lets receive() run
            // device replies directly.
            dispatching = false;
            if (rxQueue.empty() && windowCost) {
                // Idle: what was handled is given back as soon as the main
                // thread reaches it, not only when a window is full.
                lock.unlock();
                postMainThreadMark(windowCost);
                windowMessages = windowBytes = windowCost = 0;
                // A message or the stop may have come in while the lock was free. The wait below
                // tests its condition before sleeping, so neither is missed.
                lock.lock();
            }
            rxCondition.wait(lock, [this] { return !rxQueue.empty() || stopQueued; });
            if (rxQueue.empty()) {
                // The stop, whose marker found no room.
                MainThreadBudget::give(windowCost);
                return;
            }
            message = rxQueue.front();
            rxQueue.pop_front();
            // Clamped to what is counted, so the unsigned total cannot wrap below zero.
            if (message)
                rxQueueBytes -= std::min<size_t>(rxQueueBytes, message->totalSize());
            // Set under the same lock as the removal: receive() must not see an empty queue while
            // the message just taken is not yet marked as in work.
            dispatching = true;
        }
        rxSpaceCondition.notify_one();
        if (!message) {
            // The connection is closing: what it still holds goes back at
            // once.
            MainThreadBudget::give(windowCost);
            return;
        }
        // Device traffic goes to the driver bridge; everything else becomes
        // events (or log records) for the main thread, which must keep up.
        const bool toMainThread = passesMainThread(message->type);
        // Type and size are noted now because the handler takes the block over and may have freed
        // it, or given it to the driver bridge, by the time the accounting below needs them.
        const size_t bytes = message->totalSize();
        // The thread keeps emptying the queue until the stop arrives instead of ending here, so a
        // receiver waiting for room or for budget is not left blocked.
        if (outOfMemory) {
            // The connection is closing: nothing more is handled.
            MessageHeader::release(message);
            if (toMainThread)
                MainThreadBudget::give(MainThreadBudget::cost(bytes));
            continue;
        }
        // Handlers run without the queue lock, so the receive thread keeps
        // queueing while one works.
        try {
            if (RxHandler handler = rxHandlers[message->type]) {
                (this->*handler)(message);
            } else {
                if (logLimit.admit(0))
                    wxLogError("(VProtocolHandler) no handler function for msg %d", int(message->type));
                MessageHeader::release(message);
            }
        } catch (const std::bad_alloc&) {
            // The message may be lost with what the handler had made of it;
            // the connection goes, the process stays.
            outOfMemory = true;
            // Refunded directly, because the jump to the next message passes over the window
            // accounting below.
            if (toMainThread)
                MainThreadBudget::give(MainThreadBudget::cost(bytes));
            connection->closeForLackOfMemory("protocol handler");
            continue;
        }
        // Messages that do not go to the main thread were not charged on queueing, so they neither
        // fill a window nor wait for one.
        if (!toMainThread)
            continue;
        windowMessages += 1;
        windowBytes += bytes;
        windowCost += MainThreadBudget::cost(bytes);
        // Whichever limit is met first closes the window: many small messages by their number, a
        // few large ones by their bytes.
        if (windowMessages >= MAIN_THREAD_WINDOW_MESSAGES || windowBytes >= MAIN_THREAD_WINDOW_BYTES) {
            const uint64_t mark = postMainThreadMark(windowCost);
            windowMessages = windowBytes = windowCost = 0;
            // Waits for the mark before the one just posted. With mark 5 posted, the thread goes
            // on once mark 4 has run, so one posted window may still be unhandled while the next
            // is being filled. Waiting for mark 5 itself would make the two threads take turns.
            waitForMainThreadMark(mark - 1);
        }
    }
}

// When put() answers true the message belongs to the driver bridge, otherwise it is freed here.
// Either way the caller must not touch it afterwards and has to copy out beforehand what it still
// needs.
void ProtocolHandler::forwardToClientDriver(MessageHeader* message) {
    if (!clientDriverRef.put(message, connection->getConnectionId()))
        MessageHeader::release(message);
}

// Asked while a control reply is being handled, on another thread than the one on which
// handleDeviceEvent changes the set, hence the lock.
bool ProtocolHandler::isStorageDevice(uint32_t address) const {
    std::lock_guard<std::mutex> lock(storageMutex);
    return storageDeviceAddresses.count(address) != 0;
}

void ProtocolHandler::handleDeviceEvent(wxThreadEvent& event) {
    event.Skip();
    const DeviceEvent device = event.GetPayload<DeviceEvent>();
    // Only a device with a single configuration whose first interface is mass storage is taken in.
    // Addresses are kept without a connection id, so events of other connections have to be turned
    // away here.
    if (device.connectionId != connection->getConnectionId() || device.numConfigurations != 1 ||
        device.firstInterfaceClass != MASS_STORAGE_CLASS)
        return;
    std::lock_guard<std::mutex> lock(storageMutex);
    // The state holds the PRESENT and IN_USE bits; 0 means that neither is set, and the address is
    // forgotten so that it no longer counts as a storage device.
    if (device.state != 0)
        storageDeviceAddresses.insert(device.address);
    else
        storageDeviceAddresses.erase(device.address);
}

// The common end for a message that fails its checks. Handlers leave with "return
// dropMalformed(...)", so the message is released once and not read again. The warning uses fields
// of the head and therefore comes before the release, and the limit keeps a server from filling
// the log with bad messages.
void ProtocolHandler::dropMalformed(MessageHeader* message, const char* why) {
    if (logLimit.admit(0))
        wxLogWarning("(VProtocolHandler) dropped msg %d with %u payload bytes from connection %u: %s",
                     int(message->type), unsigned(message->length), unsigned(connection->getConnectionId()), why);
    MessageHeader::release(message);
}

// Takes a builder's result as it is, so callers can pass a null message on without testing it. A
// real message belongs to the connection from here on.
void ProtocolHandler::send(MessageHeader* message) {
    if (message)
        connection->sendMessage(message);
    else
        wxLogError("(VProtocolHandler) request too large or out of memory, not sent to connection %u",
                   unsigned(connection->getConnectionId()));
}

// ---- server to client --------------------------------------------------------

void ProtocolHandler::handleDeviceInfo(MessageHeader* message) {
    const MessageReader in(message);
    using L = DeviceInfoLayout;
    // Only the minimum is required. A field that the message does not reach reads as 0 or as empty
    // text, so the reads below need no tests of their own to stay inside the block.
    if (!in.payloadAtLeast(L::MINIMUM))
        return dropMalformed(message, "device record too short");
    DeviceEvent device;
    device.idVendor = in.u16(L::ID_VENDOR);
    device.idProduct = in.u16(L::ID_PRODUCT);
    device.vendor = in.utf8Text(L::VENDOR, L::TEXT_SIZE);
    device.product = in.utf8Text(L::PRODUCT, L::TEXT_SIZE);
    device.address = in.u32(L::ADDRESS);
    // Other bits are masked out. A state byte in which only such bits are set becomes 0, which
    // handleDeviceEvent takes as neither present nor in use.
    device.state = in.u8(L::STATE) & (DeviceEvent::PRESENT | DeviceEvent::IN_USE);
    in.copy(L::BOUND_CONNECTION_UUID, device.boundConnectionUUID.data(), device.boundConnectionUUID.size());
    in.copy(L::BOUND_CONNECTION_IP, device.boundConnectionIp.data(), device.boundConnectionIp.size());
    device.nickname = in.utf8Text(L::NICKNAME, L::TEXT_SIZE);
    device.numConfigurations = in.u8(L::NUM_CONFIGURATIONS);
    device.numInterfacesInFirstConfiguration = in.u8(L::NUM_INTERFACES);
    device.firstInterfaceClass = in.u8(L::INTERFACE_CLASS);
    device.firstInterfaceSubClass = in.u8(L::INTERFACE_SUB_CLASS);
    device.firstInterfaceProtocol = in.u8(L::INTERFACE_PROTOCOL);

    // These fields are not read from the message; they describe the connection it came in on, so
    // that a listener can tell equal device addresses on two servers apart.
    device.connectionId = connection->getConnectionId();
    device.serverSerial = connection->getServerSerial();
    device.serverName = connection->getServerName();
    device.serverInterfaceName = connection->getInterfaceName();
    device.connectionUUID = connection->getUuid();

    // Each of the remaining fields has a payload length of its own from which it counts as sent. A
    // shorter record leaves the field as DeviceEvent initialised it, so a listener sees no
    // half-read value.
    if (in.payloadAtLeast(L::CLIENT_ID_FROM))
        device.clientId = in.utf8Text(L::CLIENT_ID, L::TEXT_SIZE);
    if (in.payloadAtLeast(L::BOUND_CONNECTION_IP6_FROM))
        in.copy(L::BOUND_CONNECTION_IP6, device.boundConnectionIp6.data(), device.boundConnectionIp6.size());
    if (in.payloadAtLeast(L::DEVICE_SERIAL_FROM))
        device.deviceSerial = in.utf8Text(L::DEVICE_SERIAL, L::DEVICE_SERIAL_SIZE);
    if (in.payloadAtLeast(L::BOUND_CLIENT_HOSTNAME_FROM))
        device.boundClientHostname = in.utf8Text(L::BOUND_CLIENT_HOSTNAME, L::TEXT_SIZE);
    if (in.payloadAtLeast(L::HIDE_CLIENT_INFO_FROM))
        device.hideClientInfo = in.u8(L::HIDE_CLIENT_INFO) != 0;

    // Everything needed has been copied into the event by now; the reader points into the block
    // and is of no use after this line.
    MessageHeader::release(message);
    AppEventBus::post(APP_EVENT_DEVICE_STATE, device);
}

// Accepts an answer only when a use request for its address is outstanding. The result then goes
// to the core as an event, and the message itself goes on to the driver bridge if the device was
// bound. A deferred answer has an event of its own and leaves the request open for the final one.
void ProtocolHandler::handleDeviceBindAck(MessageHeader* message) {
    const MessageReader in(message);
    if (!in.payloadAtLeast(BindAckLayout::MINIMUM))
        return dropMalformed(message, "bind answer without its status");
    const int32_t status = in.i32(BindAckLayout::STATUS);
    // Copied out because the message is released or handed on before the last use of the address
    // on some paths.
    const uint32_t address = message->address;
    const uint16_t id = connection->getConnectionId();
    // One use request answered by DEFERRED keeps its count of 1; the BOUND that follows takes it
    // to 0 and removes the entry. A second BOUND then finds no entry and is dropped here, before
    // it can reach the core or the driver bridge.
    if (!takePendingUse(address, status == BindStatus::DEFERRED)) {
        if (logLimit.admit(0))
            wxLogMessage("Bind answer for device %u on connection %u answers no use request; dropped", address,
                         unsigned(id));
        MessageHeader::release(message);
        return;
    }
    if (status == BindStatus::DEFERRED) {
        MessageHeader::release(message);
        AppEventBus::post(APP_EVENT_BIND_DEFERRED, QualifiedAddressPayload(address, id));
        return;
    }
    if (status != BindStatus::BOUND)
        wxLogMessage("The server refused the use of device %u on connection %u, status %d", address, unsigned(id),
                     int(status));
    // The event goes first, then the driver bridge attaches the device.
    AppEventBus::post(APP_EVENT_BIND_ACK, BindAckEvent(address, id, bindResult(status)));
    if (status == BindStatus::BOUND)
        forwardToClientDriver(message);
    else
        MessageHeader::release(message);
}

void ProtocolHandler::handleDeviceUnbindAck(MessageHeader* message) {
    const MessageReader in(message);
    if (!in.payloadAtLeast(4))
        return dropMalformed(message, "unbind answer without its status");
    // Offsets count from the start of the message, so 33 is the first byte behind the head.
    const int32_t status = in.i32(33);
    const uint32_t address = message->address;
    // On a negative status the message does not go to the driver bridge and no unbind event is
    // posted, so nothing is detached on this side.
    if (status < 0) {
        MessageHeader::release(message);
        // Shown, or logged by the daemon, like a server's own text.
        if (logLimit.admit(0))
            AppEventBus::post(APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX,
                              MessageBoxEvent("There was an error unsharing this device", ERROR_STYLE));
        return;
    }
    // Here the driver bridge comes first and the event second, the reverse of a bind answer. The
    // message is gone after this call, which is why address and status were copied.
    forwardToClientDriver(message);
    AppEventBus::post(APP_EVENT_UNBIND_ACK, UnbindAckEvent(address, connection->getConnectionId(), status));
}

void ProtocolHandler::handleServerConfigChanged(MessageHeader* message) {
    const MessageReader in(message);
    using L = ConfigChangeLayout;
    if (!in.payloadAtLeast(L::MINIMUM))
        return dropMalformed(message, "configuration change too short");
    ServerConfigChangedEvent change;
    change.connectionId = connection->getConnectionId();
    change.serverName = in.utf8Text(L::SERVER_NAME, L::SERVER_NAME_SIZE);
    // Unlike the name, the serial goes through the process locale's conversion; bytes which that
    // rejects give an empty serial.
    change.serverSerial = in.localeText(L::SERVER_SERIAL, L::SERVER_SERIAL_SIZE);
    // This group and the next are optional and tested by payload length. A message that ends
    // earlier leaves their fields as the event record initialised them.
    if (in.payloadAtLeast(L::ONDREL_FROM)) {
        change.ondrelAvailable = in.u8(L::ONDREL_AVAILABLE) != 0;
        change.ondrelEnabled = in.u8(L::ONDREL_ENABLED) != 0;
        in.copy(L::ONDREL_ID, change.ondrelId.data(), change.ondrelId.size());
    }
    if (in.payloadAtLeast(L::ONDREL_PIN_FROM)) {
        in.copy(L::ONDREL_PIN, change.ondrelPin.data(), change.ondrelPin.size());
        change.ondrelAuthorized = in.u8(L::ONDREL_AUTHORIZED);
    }
    MessageHeader::release(message);
    AppEventBus::post(APP_EVENT_SERVER_CONFIG_CHANGED, change);
}

void ProtocolHandler::handleServerMessage(MessageHeader* message) {
    // A server may send a language key, shown in the user's language.
    const wxString text = translate(MessageReader(message).localeDisplayText(33));
    // The text is a separate copy by now, so the block is freed before the limit is asked and the
    // early return below leaks nothing.
    MessageHeader::release(message);
    // Shown, or logged by the daemon: within what the connection may log.
    if (!logLimit.admit(text.length()))
        return;
    // The server's text is an argument and not the format, so a percent sign in it is shown as it
    // stands.
    AppEventBus::post(APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX,
                      MessageBoxEvent(wxString::Format("%s (%s:%d)", text, connection->getTransportDescription(),
                                                       connection->getTransportPort()),
                                      INFORMATION_STYLE));
}

void ProtocolHandler::handleServerMessageBox(MessageHeader* message) {
    const MessageReader in(message);
    // The text follows 32 bytes that the client skips.
    if (!in.payloadAtLeast(32))
        return dropMalformed(message, "message box too short");
    // 65 is the 33-byte head plus the 32 skipped bytes. A payload of exactly 32 bytes passes the
    // test above and gives the empty text.
    const wxString text = in.localeDisplayText(65);
    MessageHeader::release(message);
    if (!logLimit.admit(text.length()))
        return;
    AppEventBus::post(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX,
                      MessageBoxEvent(wxString::Format("%s", text), INFORMATION_STYLE));
}

void ProtocolHandler::handlePowerPortAck(MessageHeader* message) {
    const MessageReader in(message);
    if (!in.payloadAtLeast(4))
        return dropMalformed(message, "port power answer without its result");
    if (logLimit.admit(0))
        wxLogMessage("Change port power returned %d", int(in.i32(33)));
    MessageHeader::release(message);
}

void ProtocolHandler::handleStartServerAdmin(MessageHeader* message) {
    StartServerAdminPayload package(message->payload(), message->length, connection->getConnectionId(),
                                    connection->getServerName());
    // The event outlives the message block, so the record must hold its own copy of whatever it
    // took from the payload.
    MessageHeader::release(message);
    AppEventBus::post(APP_EVENT_START_SERVER_ADMIN, package);
}

// The payload is passed on without being interpreted, so no minimum length is asked for; even an
// empty one is posted.
void ProtocolHandler::handleRemoteExecResponse(MessageHeader* message) {
    RemoteExecResponse response(message->payload(), message->length);
    MessageHeader::release(message);
    AppEventBus::post(APP_EVENT_REMOTE_EXEC_RESPONSE, response);
}

// An empty payload, or one that is not valid UTF-8, gives an empty list, and the event is still
// posted. The list is labelled with the server's serial number, the same key by which
// handleListReverseClients accepts the request.
void ProtocolHandler::handleListReverseClientsAck(MessageHeader* message) {
    const wxString list = MessageReader(message).utf8TextToEnd(33);
    MessageHeader::release(message);
    AppEventBus::post(APP_EVENT_LIST_REVERSE_CLIENTS_ACK,
                      ListReverseClientsAckPayload(connection->getServerSerial(), list));
}

// Only the address in the head matters. The wish is posted as an event instead of being answered
// with a use request from this thread.
void ProtocolHandler::handleServerUseDevice(MessageHeader* message) {
    const uint32_t address = message->address;
    MessageHeader::release(message);
    AppEventBus::post(APP_EVENT_USE_DEVICE, QualifiedAddressPayload(address, connection->getConnectionId()));
}

void ProtocolHandler::handleGetIgnoreListAck(MessageHeader* message) {
    const wxString list = MessageReader(message).utf8TextToEnd(33);
    MessageHeader::release(message);
    AppEventBus::postString(APP_EVENT_IGNORE_LIST, list);
}

void ProtocolHandler::handleGetTimeInUseAck(MessageHeader* message) {
    const MessageReader in(message);
    if (!in.payloadAtLeast(8))
        return dropMalformed(message, "time in use answer too short");
    // Two little-endian halves, the low one first: with 1 in both, the result is 1 + 4294967296 =
    // 4294967297. The high half is widened before the shift, since shifting a 32-bit value by 32
    // is undefined.
    const uint64_t seconds = uint64_t(in.u32(33)) | uint64_t(in.u32(37)) << 32;
    const uint32_t address = message->address;
    MessageHeader::release(message);
    AppEventBus::post(APP_EVENT_TIME_IN_USE_ACK,
                      GetTimeInUseAckPayload(address, connection->getConnectionId(), seconds));
}

// Checks that the sizes in the reply agree and then turns it in place into a MSG_ISO_ACK of the
// same length. Nothing is written until all checks have passed, so on false the message is still
// as it arrived.
bool ProtocolHandler::rewriteIsoAckV2(MessageHeader* message) {
    const MessageReader in(message);
    const uint32_t length = message->length;
    if (length < ISO_FIXED)
        return false;
    // D counts the data bytes at the end; what lies before them is the fixed
    // part and whole packet entries.
    const uint32_t dataBytes = in.u32(33);
    // dataBytes is compared before it is subtracted, which keeps the unsigned arithmetic from
    // wrapping. With a payload of 648 bytes and 600 data bytes, 648 - 12 - 600 leaves 36 bytes,
    // which is three entries of 12; 37 bytes would be refused.
    if (dataBytes > length - ISO_FIXED || (length - ISO_FIXED - dataBytes) % ISO_ENTRY != 0)
        return false;
    const uint32_t packets = (length - ISO_FIXED - dataBytes) / ISO_ENTRY;
    if (packets > ISO_MAX_PACKETS)
        return false;
    // 64 bits wide, because up to 65535 lengths of 32 bits each could overflow a 32-bit sum and
    // then seem to match dataBytes.
    uint64_t sum = 0;
    for (uint32_t i = 0; i < packets; ++i) {
        // The entry for packet 2 starts at 33 + 12 + 24 = 69. The division above guarantees that
        // entries up to the last one lie inside the message.
        const size_t entry = MessageHeader::SIZE + ISO_FIXED + size_t(i) * ISO_ENTRY;
        const uint32_t size = in.u32(entry);
        const uint32_t actual = in.u32(entry + 4);
        if (actual > size)
            return false;
        sum += actual;
    }
    // An IN reply carries the bytes that its packets report; an OUT reply
    // carries none, its actual lengths telling how much the device took.
    if (sum != dataBytes && dataBytes != 0)
        return false;
    // The data already lie back to back behind the entries, which is the
    // layout the driver bridge reads; only the head changes: the word that
    // held D becomes the overall status.
    message->type = MSG_ISO_ACK;
    putLe32(message->payload(), 0);
    return true;
}

void ProtocolHandler::handleIsoAckV2(MessageHeader* message) {
    if (!rewriteIsoAckV2(message))
        return dropMalformed(message, "isochronous reply whose sizes do not agree");
    forwardToClientDriver(message);
}

// Walks the descriptors in a control reply and changes the protocol byte of each mass-storage
// interface that offers UAS. It returns how many it changed. The bytes are patched in place, so no
// length or offset in the message moves.
int ProtocolHandler::rewriteUaspInterfaces(MessageHeader* message) {
    const MessageReader in(message);
    if (!in.payloadAtLeast(16))
        return 0;
    // The walk stays inside both the announced actual length and the data
    // that the message really carries.
    const size_t available = message->length - 16;
    // The fixed part takes 16 payload bytes: the announced length is at 33 + 12 = 45 and the data
    // start at 33 + 16 = 49.
    const size_t announced = in.u32(45);
    // The smaller of the two counts: 255 announced bytes with only 32 carried give a walk over 32.
    const size_t len = announced < available ? announced : available;
    uint8_t* data = message->bytes() + 49;
    int changed = 0;
    size_t pos = 0;
    // A descriptor starts with its length and its type, so both bytes must lie inside the data
    // before either is read.
    while (pos + 1 < len) {
        if (data[pos + 1] == 4) {  // an interface descriptor
            if (pos + 7 >= len)
                break;
            // In an interface descriptor byte 5 is the class and byte 7 the protocol. For 09 04 00
            // 00 02 08 06 62 00 the class is 08 and the protocol 62, so byte 7 becomes 50 and the
            // other bytes stay.
            if (data[pos + 5] == MASS_STORAGE_CLASS && data[pos + 7] == UAS_PROTOCOL) {
                data[pos + 7] = BULK_ONLY_PROTOCOL;
                ++changed;
            }
        }
        const uint8_t descriptorLength = data[pos];
        if (descriptorLength == 0)
            break;  // a walk that would not advance
        // A length that points beyond the data ends the walk at the loop's next test.
        pos += descriptorLength;
    }
    return changed;
}

void ProtocolHandler::handleCtrlTransferAck(MessageHeader* message) {
    // A server without UASP support presents a UAS interface as a bulk-only
    // one, so the local host uses the bulk-only mass-storage protocol.
    const MessageReader in(message);
    // The first payload bytes repeat the USB setup packet that the reply answers: 0x80 and 6 are a
    // standard GET_DESCRIPTOR read, and 2 in the high byte of its value asks for a configuration
    // descriptor. The length test comes first because missing fields would read as 0, and the
    // lookup that takes a lock comes last, so ordinary replies rarely reach it.
    if (in.payloadAtLeast(16) && in.i32(41) >= 0 && in.u8(33) == 0x80 && in.u8(34) == 6 && in.u8(36) == 2 &&
        !connection->getServerSupportsUasp() && isStorageDevice(message->address)) {
        const uint32_t address = message->address;
        const int changed = rewriteUaspInterfaces(message);
        for (int i = 0; i < changed; ++i)
            if (logLimit.admit(0))
                wxLogMessage("Skipping UASP for device %u because server doesnt support it", unsigned(address));
    }
    // Replies of every kind end here, whether or not they were changed.
    forwardToClientDriver(message);
}

// ---- client to server --------------------------------------------------------

MessageHeader* ProtocolHandler::buildRenameServerMessage(const wxString& name) {
    // Sent without a zero byte, so the end of the name is given by the message's length field
    // alone.
    return textMessage(MSG_RENAME_SERVER, name, false);
}

MessageHeader* ProtocolHandler::buildSetDeviceNicknameMessage(uint16_t idVendor, uint16_t idProduct,
                                                              uint32_t address, const wxString& serial,
                                                              const wxString& nickname) {
    // The payload has a fixed size: the two ids and the address fill offsets 33 to 40, the
    // nickname has 64 bytes from 41 and the serial 128 bytes from 105, which ends at 233 = 33 +
    // 200.
    MessageHeader* message = MessageHeader::allocate(MSG_SET_DEVICE_NICKNAME, 200);
    if (!message)
        return nullptr;
    uint8_t* p = message->bytes();
    putLe16(p + 33, idVendor);
    putLe16(p + 35, idProduct);
    putLe32(p + 37, address);
    // Cut at the byte count, even inside a multi-byte character.
    const wxScopedCharBuffer name = nickname.utf8_str();
    // At most 63 of the field's 64 bytes are written, so the zero fill always leaves a terminator.
    // Forty "é" make 80 bytes and are cut after 31 whole characters and one half.
    std::memcpy(p + 41, name.data(), std::min<size_t>(name.length(), 63));
    // Without a serial the field stays all zero.
    if (!serial.empty()) {
        const wxScopedCharBuffer text = serial.utf8_str();
        std::memcpy(p + 105, text.data(), std::min<size_t>(text.length(), 127));
    }
    return message;
}

MessageHeader* ProtocolHandler::buildCustomEventMessage(const wxString& text) {
    return textMessage(MSG_CUSTOM_EVENT, text, true);
}

MessageHeader* ProtocolHandler::buildIgnoreDeviceMessage(uint16_t idVendor, uint16_t idProduct,
                                                         const wxString& serial, bool qualified) {
    // Two ids of 2 bytes, the flag and a 128-byte serial field make 4 + 1 + 128 = 133 bytes.
    MessageHeader* message = MessageHeader::allocate(MSG_IGNORE_DEVICE, 133);
    if (!message)
        return nullptr;
    uint8_t* p = message->bytes();
    putLe16(p + 33, idVendor);
    putLe16(p + 35, idProduct);
    // With the flag at 0 the serial is not sent even if the caller gave one, and its field stays
    // zero.
    p[37] = qualified ? 1 : 0;
    if (qualified) {
        // The field holds 128 bytes; a longer serial is cut there.
        const wxScopedCharBuffer text = serial.utf8_str();
        std::memcpy(p + 38, text.data(), std::min<size_t>(text.length(), 128));
    }
    return message;
}

MessageHeader* ProtocolHandler::buildReverseClientMessage(bool add, const wxString& host, int port) {
    // Adding and removing differ only in the message type. Host "desk" and port 5000 give
    // "desk:5000" and a zero byte, 10 payload bytes in all.
    return textMessage(add ? MSG_ADD_REVERSE_CLIENT : MSG_REMOVE_REVERSE_CLIENT,
                       wxString::Format("%s:%d", host, port), true);
}

MessageHeader* ProtocolHandler::buildUnignoreDeviceMessage(const wxString& text) {
    return textMessage(MSG_UNIGNORE_DEVICE, text, true);
}

// Builds a payload of 32 hexadecimal digits, the MD5 digest of the password, followed by the user
// name without a zero byte. The name's length therefore follows from the message length, and a
// text without a backslash gives no name at all.
MessageHeader* ProtocolHandler::buildDevicePasswordMessage(uint32_t address, const wxString& text) {
    // "user\password": the user name is what stands before the first
    // backslash; further backslashes belong to the password.
    wxString user, password = text;
    const int slash = text.Find('\\');
    // The text lab\a\b gives the user "lab" and the password "a\b", so the payload is 32 + 3 = 35
    // bytes. Without a backslash the whole text stays the password.
    if (slash != wxNOT_FOUND) {
        user = text.Left(size_t(slash));
        password = text.Mid(size_t(slash) + 1);
    }
    const wxScopedCharBuffer userBytes = user.utf8_str();
    // The limit is lowered by 32 instead of adding 32 to the length, and it is tested before the
    // sum is narrowed to 32 bits.
    if (userBytes.length() > MAX_MESSAGE_PAYLOAD - 32)
        return nullptr;
    const wxString digest = md5HexDigest(password);
    MessageHeader* message = MessageHeader::allocate(MSG_DEVICE_PASSWORD, uint32_t(32 + userBytes.length()));
    if (!message)
        return nullptr;
    message->address = address;
    const wxScopedCharBuffer digestBytes = digest.utf8_str();
    std::memcpy(message->payload(), digestBytes.data(), 32);
    if (userBytes.length())
        std::memcpy(message->payload() + 32, userBytes.data(), userBytes.length());
    return message;
}

void ProtocolHandler::handlePerformUseDevice(wxThreadEvent& event) {
    // In wxWidgets a handled event stops unless it is skipped, so this lets other listeners have
    // it too, whether or not it concerns this connection.
    event.Skip();
    const QualifiedAddressPayload device = event.GetPayload<QualifiedAddressPayload>();
    if (device.connectionId != connection->getConnectionId())
        return;
    if (MessageHeader* message = MessageHeader::allocate(MSG_USE_DEVICE, 0)) {
        message->address = device.address;
        // Noted before sending, because the answer is handled on another thread and may arrive
        // before send() returns. An answer that found no entry would be dropped.
        notePendingUse(device.address);
        send(message);
    }
}

void ProtocolHandler::notePendingUse(uint32_t address) {
    std::lock_guard<std::mutex> lock(pendingUseMutex);
    // A count and not a flag, since two requests for one device can be open at once and each is
    // owed a final answer.
    ++pendingUses[address];
}

// Tells whether an answer belongs to a request and, unless it is deferred, uses that request up.
// Two requests answered by FAILED and then BOUND take the count from 2 to 1 and then to 0. An
// entry is removed when it reaches 0, so a stored count is at least 1 and cannot wrap.
bool ProtocolHandler::takePendingUse(uint32_t address, bool deferred) {
    std::lock_guard<std::mutex> lock(pendingUseMutex);
    auto found = pendingUses.find(address);
    if (found == pendingUses.end())
        return false;
    if (!deferred && --found->second == 0)
        pendingUses.erase(found);
    return true;
}

void ProtocolHandler::handlePerformStopUsingDevice(wxThreadEvent& event) {
    event.Skip();
    const QualifiedAddressPayload device = event.GetPayload<QualifiedAddressPayload>();
    if (device.connectionId != connection->getConnectionId())
        return;
    // The device stays attached locally until the server's unbind answer.
    if (MessageHeader* message = MessageHeader::allocate(MSG_STOP_USING_DEVICE, 0)) {
        message->address = device.address;
        send(message);
    }
}

void ProtocolHandler::handleRenameServer(wxThreadEvent& event) {
    event.Skip();
    const RenameServerPayload rename = event.GetPayload<RenameServerPayload>();
    // Compared by serial number, because the event does not say which connection is meant.
    if (connection->matchesSerial(rename.serverSerial))
        send(buildRenameServerMessage(rename.serverName));
}

void ProtocolHandler::handleRenameServerByHostnamePort(wxThreadEvent& event) {
    event.Skip();
    const RenameServerByHostnamePortEvent rename = event.GetPayload<RenameServerByHostnamePortEvent>();
    if (connection->matchesAddress(rename.hostname, rename.port))
        send(buildRenameServerMessage(rename.newName));
}

void ProtocolHandler::handleSetDeviceNickname(wxThreadEvent& event) {
    event.Skip();
    const SetDeviceNicknamePayload nick = event.GetPayload<SetDeviceNicknamePayload>();
    if (nick.connectionId != connection->getConnectionId())
        return;
    send(buildSetDeviceNicknameMessage(nick.idVendor, nick.idProduct, nick.address, nick.deviceSerial,
                                       nick.nickname));
}

void ProtocolHandler::handleSendCustomDeviceEvent(wxThreadEvent& event) {
    event.Skip();
    const AddressConnIdStringPayload custom = event.GetPayload<AddressConnIdStringPayload>();
    if (custom.connectionId == connection->getConnectionId())
        send(buildCustomEventMessage(custom.string));
}

void ProtocolHandler::handleSetPortPower(wxThreadEvent& event) {
    event.Skip();
    const PortPowerControlPayload power = event.GetPayload<PortPowerControlPayload>();
    if (power.connectionId != connection->getConnectionId())
        return;
    // The answer comes back to handlePowerPortAck, which logs the result and does no more with it.
    if (MessageHeader* message = MessageHeader::allocate(MSG_POWER_PORT, 4)) {
        message->address = power.address;
        putLe32(message->payload(), power.on ? 1 : 0);
        send(message);
    }
}

void ProtocolHandler::handleConfigureServer(wxThreadEvent& event) {
    event.Skip();
    if (event.GetExtraLong() == long(connection->getConnectionId()))
        send(MessageHeader::allocate(MSG_SERVER_ADMIN_REQUEST, 0));
}

namespace {
// The enciphered bytes of an administration request, unchanged.
MessageHeader* encryptedMessage(uint8_t type, const EncryptedRequest& request) {
    // Tested at full width, before the size is narrowed to the 32 bits of the length field.
    if (request.data.size() > MAX_MESSAGE_PAYLOAD)
        return nullptr;
    MessageHeader* message = MessageHeader::allocate(type, uint32_t(request.data.size()));
    // A request without data is sent as a head alone; the test avoids a copy from the null pointer
    // that an empty container may give.
    if (message && !request.data.empty())
        std::memcpy(message->payload(), request.data.data(), request.data.size());
    return message;
}
} // namespace

void ProtocolHandler::handleRemoteExecRequest(wxThreadEvent& event) {
    event.Skip();
    const EncryptedRequest request = event.GetPayload<EncryptedRequest>();
    if (request.connectionId == connection->getConnectionId())
        send(encryptedMessage(MSG_REMOTE_EXEC, request));
}

void ProtocolHandler::handleSetAdminPassword(wxThreadEvent& event) {
    event.Skip();
    const EncryptedRequest request = event.GetPayload<EncryptedRequest>();
    if (request.connectionId == connection->getConnectionId())
        send(encryptedMessage(MSG_SET_ADMIN_PASSWORD, request));
}

void ProtocolHandler::handlePerformIgnoreDevice(wxThreadEvent& event) {
    event.Skip();
    const IgnoreDevicePayload ignore = event.GetPayload<IgnoreDevicePayload>();
    if (ignore.connectionId != connection->getConnectionId())
        return;
    uint8_t major, minor, revision;
    // The version is compared part by part: 2.4.3, 2.5.0 and 3.0.0 pass, while 2.4.2 and 2.3.9 do
    // not.
    connection->getServerVersion(major, minor, revision);
    // Ignore lists exist from server version 2.4.3 on.
    const bool supported =
        major > 2 || (major == 2 && minor > 4) || (major == 2 && minor == 4 && revision > 2);
    if (supported) {
        send(buildIgnoreDeviceMessage(ignore.idVendor, ignore.idProduct, ignore.deviceSerial,
                                      ignore.qualifyBySerial));
    } else {
        // Nothing is sent to such a server; the user is told why instead.
        AppEventBus::post(APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX,
                          MessageBoxEvent(wxString::Format("Only supported with server version 2.4.3 or later.\n\n"
                                                           "This server is version %u.%u.%u",
                                                           unsigned(major), unsigned(minor), unsigned(revision)),
                                          ERROR_STYLE));
    }
}

void ProtocolHandler::handleAddReverseClient(wxThreadEvent& event) {
    event.Skip();
    const ReversePayload reverse = event.GetPayload<ReversePayload>();
    if (connection->matchesSerial(reverse.serverSerial))
        send(buildReverseClientMessage(true, reverse.clientHost, int(reverse.clientPort)));
}

void ProtocolHandler::handleRemoveReverseClient(wxThreadEvent& event) {
    event.Skip();
    const ReversePayload reverse = event.GetPayload<ReversePayload>();
    if (connection->matchesSerial(reverse.serverSerial))
        send(buildReverseClientMessage(false, reverse.clientHost, int(reverse.clientPort)));
}

// The next five answer an event for their own connection completely and
// stop it there; an event for another connection goes on.

void ProtocolHandler::handleRemoveIgnoredDevice(wxThreadEvent& event) {
    const AddressConnIdStringPayload entry = event.GetPayload<AddressConnIdStringPayload>();
    if (entry.connectionId != connection->getConnectionId())
        return event.Skip();
    send(buildUnignoreDeviceMessage(entry.string));
}

void ProtocolHandler::handleListReverseClients(wxThreadEvent& event) {
    const StringPayload serial = event.GetPayload<StringPayload>();
    if (!connection->matchesSerial(serial.string))
        return event.Skip();
    send(MessageHeader::allocate(MSG_LIST_REVERSE_CLIENTS, 0));
}

void ProtocolHandler::handleGetIgnoreList(wxThreadEvent& event) {
    const AddressConnIdStringPayload request = event.GetPayload<AddressConnIdStringPayload>();
    if (request.connectionId != connection->getConnectionId())
        return event.Skip();
    // The answer arrives in handleGetIgnoreListAck, which posts the list as an event of its own.
    send(MessageHeader::allocate(MSG_GET_IGNORE_LIST, 0));
}

void ProtocolHandler::handleGetTimeInUse(wxThreadEvent& event) {
    const AddressConnIdStringPayload request = event.GetPayload<AddressConnIdStringPayload>();
    if (request.connectionId != connection->getConnectionId())
        return event.Skip();
    if (MessageHeader* message = MessageHeader::allocate(MSG_GET_TIME_IN_USE, 0)) {
        // The device is named in the head, so the request needs no payload; the answer carries the
        // address back the same way.
        message->address = request.address;
        send(message);
    }
}

void ProtocolHandler::handleUseDeviceWithPassword(wxThreadEvent& event) {
    const AddressConnIdStringPayload request = event.GetPayload<AddressConnIdStringPayload>();
    if (request.connectionId != connection->getConnectionId())
        return event.Skip();
    // The server answers a password with the use of the device.
    if (MessageHeader* message = buildDevicePasswordMessage(request.address, request.string)) {
        // As with a plain use request, the entry must exist before the message is sent, or
        // handleDeviceBindAck would drop the answer. It is made only when there is a message, so a
        // failed build leaves no request open.
        notePendingUse(request.address);
        send(message);
    } else {
        // Only writes the log record for a request that could not be built; the event still counts
        // as answered and goes no further.
        send(nullptr);
    }
}

void ProtocolHandler::handleToggleOndrel(wxThreadEvent& event) {
    event.Skip();
    const ToggleOndrelPayload toggle = event.GetPayload<ToggleOndrelPayload>();
    if (!connection->matchesSerial(toggle.serverSerial))
        return;
    if (MessageHeader* message = MessageHeader::allocate(MSG_TOGGLE_ONDREL, 1)) {
        message->payload()[0] = toggle.on ? 1 : 0;
        send(message);
    }
}

void ProtocolHandler::handleClaimPort(wxThreadEvent& event) {
    event.Skip();
    const QualifiedAddressPayload device = event.GetPayload<QualifiedAddressPayload>();
    if (device.connectionId != connection->getConnectionId())
        return;
    if (MessageHeader* message = MessageHeader::allocate(MSG_CLAIM_PORT, 0)) {
        message->address = device.address;
        send(message);
    }
}

void ProtocolHandler::handleReleasePort(wxThreadEvent& event) {
    event.Skip();
    const QualifiedAddressPayload device = event.GetPayload<QualifiedAddressPayload>();
    if (device.connectionId != connection->getConnectionId())
        return;
    if (MessageHeader* message = MessageHeader::allocate(MSG_RELEASE_PORT, 0)) {
        message->address = device.address;
        send(message);
    }
}
