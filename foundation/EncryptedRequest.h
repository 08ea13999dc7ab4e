#pragma once

#include <wx/object.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// An encrypted administration request for a server. The record owns its
// bytes: every copy holds its own buffer.
class EncryptedRequest : public wxObject {
public:
    EncryptedRequest() = default;
    EncryptedRequest(std::vector<uint8_t> data, uint16_t connectionId);
    // Copies count bytes from bytes.
    EncryptedRequest(const void* bytes, size_t count, uint16_t connectionId);

    // Bytes held in data.
    uint32_t size() const { return static_cast<uint32_t>(data.size()); }

    std::vector<uint8_t> data;
    uint16_t connectionId = 0;
};
