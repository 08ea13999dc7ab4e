#pragma once

#include "foundation/AppEventSubscription.h"
#include "server/MessageHeader.h"

#include <wx/event.h>
#include <wx/object.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

class Application;
class ServerMessageSink;

// The platform-independent half of the driver bridge. It stands between the
// server connections and the platform half that talks to the kernel:
//
// - UP: the platform half turns the kernel's requests into server messages
//   and hands each one to handleDriverRxMsg, whose handler table forwards it
//   to the connection it names (retyping a few types for older or newer
//   servers, answering a few at once itself).
// - DOWN: server replies and device-level server messages come through
//   driverTxPut (from any thread). A transfer reply that finds the send
//   queue empty and the send thread idle is written at once on the caller's
//   thread (deliverNow; the connection's receive thread, one hand-off less);
//   everything else, and every reply behind it, goes on the send queue,
//   which the platform half's send thread takes one by one
//   (driverTxBlockingTake, driverTxDone). Either way the order is the order
//   of the calls.
//
// It also owns the local address table (the kernel names a device by an
// 8-bit id, a server by a 32-bit address unique within one connection; the
// table gives each pair of server device address and connection id a local
// address 4 to 254), the set of devices attached to the kernel, and the
// bridge's reactions to application events.
//
// A message is one heap block (MessageHeader plus payload). Whoever holds one
// owns it: every handler frees the message it is given or passes it on.
//
// Lock order: the device mutex before the send-queue mutex; the send-queue
// mutex and the address mutex are innermost. No lock of the bridge is held
// while a message is handed to a connection.
class ClientDriver : public wxObject {
public:
    // One device attached to the kernel.
    struct BoundDevice {
        uint32_t address = 0;       // the server's device address
        uint16_t connectionId = 0;
        uint16_t portDeviceNumber = 0; // 0 in every entry the Linux half makes
    };

    // One entry of the local address table; free when both words are 0.
    struct AddressSlot {
        uint32_t address = 0;
        uint32_t connectionId = 0; // the 16-bit connection id in a 32-bit word
    };

    // One message on the send queue with the connection it belongs to. A
    // null message is the stop item.
    struct DriverTxItem {
        MessageHeader* message = nullptr; // owned
        uint16_t connectionId = 0;
    };

    static constexpr unsigned FIRST_LOCAL_ADDRESS = 4;
    static constexpr unsigned LAST_LOCAL_ADDRESS = 254;

    // sink: how the bridge reaches the server connections (the connection
    // manager); may be null, which is treated as "no such connection".
    ClientDriver(Application* application, ServerMessageSink* sink);
    ~ClientDriver() override;

    ClientDriver(const ClientDriver&) = delete;
    ClientDriver& operator=(const ClientDriver&) = delete;

    // Starts the platform half; false when it cannot run.
    virtual bool start(Application* application) = 0;
    // Detaches every attached device locally and ends the platform half's
    // threads. Nothing is sent to the servers.
    virtual void stop() = 0;
    // APP_EVENT_SET_DRIVER_DEBUG.
    virtual void handleSetDebugLevel(wxThreadEvent& event) = 0;
    // APP_EVENT_DRIVER_COMMAND: no driver command is defined.
    virtual void handleDriverCommand(wxThreadEvent& event);
    // Messages of type MSG_DRIVER_LOCAL_53; the default frees them.
    virtual void handleDriverSpecificMsg(MessageHeader* message, uint16_t connectionId);

    // The one entry by which messages go DOWN to the platform half. Takes
    // ownership of the message; a null message asks the send thread to end.
    // Safe from any thread; one connection's messages come from one thread
    // at a time. Virtual so that the protocol layer can call it through the
    // header alone, without linking this library.
    virtual void driverTxPut(MessageHeader* message, uint16_t connectionId);

    // A message coming UP from the platform half, on the caller's thread.
    // Takes ownership of the message.
    void handleDriverRxMsg(MessageHeader* message, uint16_t connectionId);

    // The local address of the pair, storing it in the first free slot when
    // the table does not hold it yet; 0 when the table is full.
    uint8_t compressAddress(uint32_t address, uint16_t connectionId);
    // value: in, a local address in its low 8 bits; out, that slot's server
    // device address. Answers that slot's connection id (0 for a free slot).
    uint16_t decompressAddress(uint32_t& value);
    // Frees every slot of that connection.
    void releaseAddresses(uint16_t connectionId);

    size_t getNumBoundDevices();

    // The driver version of the last MSG_HUB_LOGIN_ACK; 255 before one.
    uint8_t getDriverVersion() const { return driverVersion.load(); }

    void bindEvents();
    void unbindEvents();

protected:
    // Waits for the next item of the send queue and takes it; the caller
    // frees the item's message and calls driverTxDone once it has handled
    // it. Only the platform half's send thread calls these.
    DriverTxItem driverTxBlockingTake();
    void driverTxDone(const DriverTxItem& item);

    // Writes a transfer reply to its device on the caller's thread as the
    // send thread would; true when it did (the message then freed). The
    // default has no device to write to: false, and the reply is queued.
    virtual bool deliverNow(MessageHeader* message, uint16_t connectionId);

    // The bound-device set, for the platform half; both under deviceMutex.
    // addBoundDevice keeps one entry per pair.
    void addBoundDevice(uint32_t address, uint16_t connectionId);
    bool removeBoundDevice(uint32_t address, uint16_t connectionId);

    // Queues a 33-byte local MSG_DEVICE_UNBIND_ACK for every bound device
    // (of one connection, or of all when allConnections is set) and removes
    // the entries, under deviceMutex; the caller holds it.
    void queueLocalUnbindsLocked(bool allConnections, uint16_t connectionId);

    // Builds a header-only message with the 32-bit value at offset 25.
    static MessageHeader* makeLocalMessage(uint8_t type, uint32_t address);

    Application* application;
    ServerMessageSink* const sink;

    std::mutex deviceMutex; // guards boundDevices
    std::vector<BoundDevice> boundDevices;

private:
    using Handler = void (ClientDriver::*)(MessageHeader*, uint16_t);

    void fillHandlerTable();
    // The messages the send thread must handle itself: they attach, detach
    // or forget devices.
    static bool changesDevices(uint8_t type);

    void handleHubLoginAck(MessageHeader* message, uint16_t connectionId);
    void dropMsg(MessageHeader* message, uint16_t connectionId);
    void forwardToServer(MessageHeader* message, uint16_t connectionId);
    void forwardWithEarlyAck(MessageHeader* message, uint16_t connectionId);
    void forwardIsoTransfer(MessageHeader* message, uint16_t connectionId);
    void forwardClearHaltV2(MessageHeader* message, uint16_t connectionId);
    void forwardDriverRequest51(MessageHeader* message, uint16_t connectionId);
    void callDriverSpecificMsg(MessageHeader* message, uint16_t connectionId);
    // The retyping handlers: the server's version decides the new type.
    // False (the message freed) when there is no such connection.
    bool serverVersion(uint16_t connectionId, uint8_t& major, uint8_t& minor, uint8_t& revision);

    void handleShutdown(wxThreadEvent& event);
    void handleConnectionEvent(wxThreadEvent& event);
    void handleComPortAdded(wxThreadEvent& event);

    std::array<Handler, 255> handlerTable{};
    std::atomic<uint8_t> driverVersion{255};
    bool optimizeIso = false;

    std::mutex sendQueueMutex;
    std::condition_variable queueCondition;
    std::deque<DriverTxItem> sendQueue;
    // Items queued or being handled by the send thread (stop items not
    // counted). Guarded by sendQueueMutex.
    size_t queuedItems = 0;

    std::mutex addressMutex;
    std::array<AddressSlot, 255> addressTable{};

    // Last, so that it unbinds before the members its handlers use go.
    AppEventSubscription events;
};
