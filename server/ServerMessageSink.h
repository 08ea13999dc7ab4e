#pragma once

#include "server/MessageHeader.h"

#include <cstdint>

// The two things the driver bridge needs of the server connections: queueing
// a device message on the connection that a connection id names, and that
// server's version. The connection manager implements it; the driver bridge
// is given one when it is built. Both calls are safe from any thread, and the
// bridge makes them while it holds none of its own locks.
class ServerMessageSink {
public:
    virtual ~ServerMessageSink() = default;

    // Hands the message to that connection, which owns it from then on:
    // true. With nothing queued before it, the message is written on the
    // caller's thread before the call returns. False when no connection has that id; the caller keeps
    // the message and frees it.
    virtual bool sendMessage(uint16_t connectionId, MessageHeader* message) = 0;

    // The major, minor and revision bytes that the server sent in its login
    // reply: true. False, outputs untouched, when no connection has that id.
    virtual bool getServerVersion(uint16_t connectionId, uint8_t& major, uint8_t& minor,
                                  uint8_t& revision) = 0;
};
