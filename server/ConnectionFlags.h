#pragma once

#include <atomic>
#include <cstdint>

// The part of a connection that its transport reads and writes: the id for
// log texts, the receive stop request, the two "thread has ended" marks that
// keep the second side of a failure from being logged again, and the error
// mark. `Connection` derives from it, so `Transport::setConnection(this)`
// works from the connection's constructor.
//
// The flags are written by one thread and read by others; a reader may see a
// change one read late.
class ConnectionFlags {
public:
    virtual ~ConnectionFlags() = default;

    uint16_t connectionId = 0;
    std::atomic<bool> rxStop{false};
    std::atomic<bool> rxEnded{false};
    std::atomic<bool> txEnded{false};
    std::atomic<bool> error{false};
};
