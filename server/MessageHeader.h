#pragma once

#include "server/FrameHeader.h"
#include "server/MessageType.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// The 33-byte little-endian head of every server and driver message, followed
// directly by `length` payload bytes in the same heap block.
//
// Ownership: a message is one block of 33 + length bytes made by allocate().
// It passes by pointer from owner to owner (a send queue, the transport, the
// protocol layer's queue, the driver bridge's queue); the last owner frees it
// with release(), and nobody keeps a pointer to a message it has passed on.
#pragma pack(push, 1)
struct MessageHeader {
    uint8_t type;            // MessageType
    uint32_t param;          // 3000 in transfer requests from the driver bridge, else 0
    uint32_t context[3];     // driver context words, echoed in replies
    uint32_t requestIdLow;   // set by the requester, echoed by the server
    uint32_t requestIdHigh;
    uint32_t address;        // the server's device address; 0 for no device
    uint32_t length;         // payload bytes after the header

    static constexpr uint32_t SIZE = 33;

    // Total size of this message: header plus payload.
    uint32_t totalSize() const { return SIZE + length; }
    uint8_t* payload() { return reinterpret_cast<uint8_t*>(this) + SIZE; }
    const uint8_t* payload() const { return reinterpret_cast<const uint8_t*>(this) + SIZE; }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this); }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this); }

    // A new zero-filled block of 33 + payloadLength bytes with type and length
    // set; null when the memory cannot be had.
    static MessageHeader* allocate(uint8_t type, uint32_t payloadLength);
    // The same with only the head zero-filled: for a caller that writes
    // every payload byte itself.
    static MessageHeader* allocateForPayload(uint8_t type, uint32_t payloadLength);
    // A new block holding a copy of the given total bytes (at least 33); its
    // length field is taken from the bytes. Null when the bytes are shorter
    // than the message they announce.
    static MessageHeader* copyOf(const void* bytes, size_t size);
    // Grows or shrinks the block to 33 + newLength bytes, keeping its content
    // (new bytes are zero) and setting length. Returns the block, which may
    // have moved; on failure returns null and the old block stays valid.
    static MessageHeader* resize(MessageHeader* message, uint32_t newLength);
    // Frees a block made by allocate, copyOf or resize; null is allowed.
    static void release(MessageHeader* message);

    struct Deleter {
        void operator()(MessageHeader* message) const { release(message); }
    };
};
#pragma pack(pop)

// Owning handle for code that keeps a message for a while.
using MessagePtr = std::unique_ptr<MessageHeader, MessageHeader::Deleter>;

static_assert(sizeof(MessageHeader) == 33, "MessageHeader is 33 bytes on the wire");
static_assert(offsetof(MessageHeader, param) == 1, "MessageHeader layout");
static_assert(offsetof(MessageHeader, context) == 5, "MessageHeader layout");
static_assert(offsetof(MessageHeader, requestIdLow) == 17, "MessageHeader layout");
static_assert(offsetof(MessageHeader, requestIdHigh) == 21, "MessageHeader layout");
static_assert(offsetof(MessageHeader, address) == 25, "MessageHeader layout");
static_assert(offsetof(MessageHeader, length) == 29, "MessageHeader layout");
