/*
 * Fills the reply's buffer, either by taking over a vector or by copying raw bytes.
 */
#include "foundation/RemoteExecResponse.h"

#include <utility>

RemoteExecResponse::RemoteExecResponse(std::vector<uint8_t> data)
    : data(std::move(data)) {}

// With a null pointer the range's end equals its start, so the buffer stays empty whatever count
// says.
RemoteExecResponse::RemoteExecResponse(const void* bytes, size_t count)
    : data(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + (bytes ? count : 0)) {}
