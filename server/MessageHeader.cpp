/*
 * Makes, copies, resizes and frees the single heap block that holds a message head and the payload
 * behind it. The blocks come from the C allocator, so release() must return them with free and not
 * with delete. The stored length is what later code reckons the block's size from, so it is kept
 * in step with the allocation.
 */
#include "server/MessageHeader.h"

#include <cstdlib>
#include <cstring>

MessageHeader* MessageHeader::allocate(uint8_t type, uint32_t payloadLength) {
    size_t total = size_t(SIZE) + payloadLength;
    auto* message = static_cast<MessageHeader*>(std::calloc(1, total));
    if (!message)
        return nullptr;
    message->type = type;
    message->length = payloadLength;
    return message;
}

MessageHeader* MessageHeader::allocateForPayload(uint8_t type, uint32_t payloadLength) {
    auto* message = static_cast<MessageHeader*>(std::malloc(size_t(SIZE) + payloadLength));
    if (!message)
        return nullptr;
    std::memset(message, 0, SIZE);
    message->type = type;
    message->length = payloadLength;
    return message;
}

MessageHeader* MessageHeader::copyOf(const void* bytes, size_t size) {
    if (size < SIZE)
        return nullptr;
    uint32_t length;
    std::memcpy(&length, static_cast<const uint8_t*>(bytes) + offsetof(MessageHeader, length), sizeof length);
    size_t total = size_t(SIZE) + length;
    // Bytes beyond the announced message are left out: 40 bytes whose length field says 5 give a
    // block of 38.
    if (total > size)
        return nullptr;
    auto* message = static_cast<MessageHeader*>(std::malloc(total));
    if (!message)
        return nullptr;
    std::memcpy(message, bytes, total);
    return message;
}

MessageHeader* MessageHeader::resize(MessageHeader* message, uint32_t newLength) {
    if (!message)
        return nullptr;
    uint32_t oldTotal = message->totalSize();
    size_t newTotal = size_t(SIZE) + newLength;
    auto* grown = static_cast<MessageHeader*>(std::realloc(message, newTotal));
    if (!grown)
        return nullptr;
    // realloc leaves the added tail undefined; a shrunk block has no tail to clear.
    if (newTotal > oldTotal)
        std::memset(grown->bytes() + oldTotal, 0, newTotal - oldTotal);
    grown->length = newLength;
    return grown;
}

void MessageHeader::release(MessageHeader* message) {
    std::free(message);
}
