#include "server/ProtocolHandler.h"

#include "foundation/AppEventId.h"
#include "foundation/DeviceEvent.h"
#include "server/Connection.h"
#include "server/MessageType.h"

#include <wx/app.h>
#include <wx/log.h>

namespace {
// The interface class of USB mass-storage devices.
constexpr uint8_t MASS_STORAGE_CLASS = 8;
} // namespace

// The application events this handler answers for its connection. Each is
// bound on the application object with its id alone.
const ProtocolHandler::RequestBinding ProtocolHandler::requestBindings[] = {
    {APP_EVENT_DEVICE_STATE, &ProtocolHandler::handleDeviceEvent},
};

ProtocolHandler::ProtocolHandler(Connection* connection, const ClientDriverRef& clientDriverRef)
    : clientDriverRef(clientDriverRef), connection(connection) {
    registerRxHandlers();
    bindRequestEvents();
    if (MessageHeader* request = buildDeviceListRequest())
        connection->sendMessage(request);
    rxThread = std::thread(&ProtocolHandler::rxThreadRoutine, this);
}

ProtocolHandler::~ProtocolHandler() {
    // The connection has queued the stop marker and joined the thread; a
    // handler deleted otherwise is stopped here rather than left running.
    if (rxThread.joinable()) {
        queueReceivedMessage(nullptr);
        rxThread.join();
    }
    for (MessageHeader* message : rxQueue)
        MessageHeader::release(message);
}

MessageHeader* ProtocolHandler::buildDeviceListRequest() {
    return MessageHeader::allocate(MSG_DEVICE_LIST_REQUEST, 0);
}

void ProtocolHandler::registerRxHandlers() {
    for (RxHandler& entry : rxHandlers)
        entry = nullptr;
    // Server replies to the driver bridge's requests, passed on unchanged.
    for (uint8_t type : {MSG_BULK_INT_TRANSFER_ACK, MSG_DRIVER_ACK_21, MSG_DRIVER_ACK_23, MSG_CLEAR_HALT_ACK,
                         MSG_DRIVER_ACK_29, MSG_UNLINK_ACK, MSG_DRIVER_NOTIFY_32, MSG_DRIVER_ACK_34, MSG_ISO_ACK,
                         MSG_DRIVER_ACK_60, MSG_DRIVER_ACK_71, MSG_DRIVER_ACK_73})
        rxHandlers[type] = &ProtocolHandler::forwardToClientDriver;
}

void ProtocolHandler::bindRequestEvents() {
    if (eventsBound || !wxAppConsole::GetInstance())
        return;
    for (const RequestBinding& binding : requestBindings)
        wxAppConsole::GetInstance()->Bind(wxEVT_THREAD, binding.handler, this, binding.eventId);
    eventsBound = true;
}

void ProtocolHandler::unbindRequestEvents() {
    if (!eventsBound || !wxAppConsole::GetInstance())
        return;
    for (const RequestBinding& binding : requestBindings)
        wxAppConsole::GetInstance()->Unbind(wxEVT_THREAD, binding.handler, this, binding.eventId);
    eventsBound = false;
}

void ProtocolHandler::queueReceivedMessage(MessageHeader* message) {
    {
        std::lock_guard<std::mutex> lock(rxMutex);
        rxQueue.push_back(message);
    }
    rxCondition.notify_one();
}

void ProtocolHandler::join() {
    if (rxThread.joinable())
        rxThread.join();
}

void ProtocolHandler::rxThreadRoutine() {
    for (;;) {
        MessageHeader* message;
        {
            std::unique_lock<std::mutex> lock(rxMutex);
            rxCondition.wait(lock, [this] { return !rxQueue.empty(); });
            message = rxQueue.front();
            rxQueue.pop_front();
        }
        if (!message)
            return;
        // Handlers run without the queue lock, so the receive thread keeps
        // queueing while one works.
        if (RxHandler handler = rxHandlers[message->type]) {
            (this->*handler)(message);
        } else {
            wxLogError("(VProtocolHandler) no handler function for msg %d", int(message->type));
            MessageHeader::release(message);
        }
    }
}

void ProtocolHandler::forwardToClientDriver(MessageHeader* message) {
    if (!clientDriverRef.put(message, connection->getConnectionId()))
        MessageHeader::release(message);
}

bool ProtocolHandler::isStorageDevice(uint32_t address) const {
    std::lock_guard<std::mutex> lock(storageMutex);
    return storageDeviceAddresses.count(address) != 0;
}

void ProtocolHandler::handleDeviceEvent(wxThreadEvent& event) {
    event.Skip();
    const DeviceEvent device = event.GetPayload<DeviceEvent>();
    if (device.connectionId != connection->getConnectionId() || device.numConfigurations != 1 ||
        device.firstInterfaceClass != MASS_STORAGE_CLASS)
        return;
    std::lock_guard<std::mutex> lock(storageMutex);
    if (device.state != 0)
        storageDeviceAddresses.insert(device.address);
    else
        storageDeviceAddresses.erase(device.address);
}
