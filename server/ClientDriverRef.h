#pragma once

#include <atomic>
#include <cstdint>

class ClientDriver;
struct MessageHeader;

// How the protocol layer reaches the driver bridge. The application core
// keeps its current bridge in one place (null while there is none) and hands
// that place, with the function that feeds a message to a bridge
// (ClientDriver::driverTxPut), to the connection manager; every connection
// and its protocol handler get a copy. The place is read anew for every
// message, so a bridge created later is seen and a missing one is seen as
// null.
//
// The place is atomic because the core replaces the bridge on the main
// thread while the protocol handlers' dispatch threads read it.
//
// The core builds it like this:
//     ClientDriverRef(&clientDriver, [](ClientDriver* d, MessageHeader* m, uint16_t id) {
//         d->driverTxPut(m, id);
//     });
class ClientDriverRef {
public:
    // Hands one message to the bridge, which takes ownership of it.
    using HandOver = void (*)(ClientDriver* driver, MessageHeader* message, uint16_t connectionId);

    // A reference that never finds a bridge.
    ClientDriverRef() = default;
    ClientDriverRef(std::atomic<ClientDriver*>* slot, HandOver handOver) : slot(slot), handOver(handOver) {}

    // The current bridge, or null.
    ClientDriver* get() const { return slot && handOver ? slot->load(std::memory_order_acquire) : nullptr; }

    // Gives the message to the current bridge with the connection id. True
    // when a bridge took it; false when there is none, and the caller keeps
    // the message.
    bool put(MessageHeader* message, uint16_t connectionId) const {
        ClientDriver* driver = get();
        if (!driver)
            return false;
        handOver(driver, message, connectionId);
        return true;
    }

private:
    std::atomic<ClientDriver*>* slot = nullptr;
    HandOver handOver = nullptr;
};
