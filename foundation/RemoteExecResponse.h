#pragma once

#include <wx/object.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// An administration reply as received, still encrypted. The record owns
// its bytes: every copy holds its own buffer.
class RemoteExecResponse : public wxObject {
public:
    RemoteExecResponse() = default;
    explicit RemoteExecResponse(std::vector<uint8_t> data);
    // Copies count bytes from bytes.
    RemoteExecResponse(const void* bytes, size_t count);

    // Bytes held in data.
    uint32_t size() const { return static_cast<uint32_t>(data.size()); }

    std::vector<uint8_t> data;
};
