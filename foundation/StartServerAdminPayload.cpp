/*
 * Fills the package's buffer from a vector or from raw bytes, and notes the connection and server
 * it belongs to.
 */
#include "foundation/StartServerAdminPayload.h"

#include <utility>

StartServerAdminPayload::StartServerAdminPayload(std::vector<uint8_t> data, uint16_t connectionId, const wxString& serverName)
    : data(std::move(data)), connectionId(connectionId), serverName(serverName) {}

// A null pointer yields an empty buffer even if count is not 0.
StartServerAdminPayload::StartServerAdminPayload(const void* bytes, size_t count, uint16_t connectionId, const wxString& serverName)
    : data(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + (bytes ? count : 0)),
      connectionId(connectionId),
      serverName(serverName) {}
