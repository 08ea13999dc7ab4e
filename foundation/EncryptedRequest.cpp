#include "foundation/EncryptedRequest.h"

#include <utility>

EncryptedRequest::EncryptedRequest(std::vector<uint8_t> data, uint16_t connectionId)
    : data(std::move(data)), connectionId(connectionId) {}

EncryptedRequest::EncryptedRequest(const void* bytes, size_t count, uint16_t connectionId)
    : data(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + (bytes ? count : 0)),
      connectionId(connectionId) {}
