#pragma once

#include <wx/object.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// A server's encrypted administration package, as received. The record
// owns its bytes: every copy holds its own buffer.
class StartServerAdminPayload : public wxObject {
public:
    StartServerAdminPayload() = default;
    StartServerAdminPayload(std::vector<uint8_t> data, uint16_t connectionId, const wxString& serverName);
    // Copies count bytes from bytes.
    StartServerAdminPayload(const void* bytes, size_t count, uint16_t connectionId, const wxString& serverName);

    // Bytes held in data.
    uint32_t size() const { return static_cast<uint32_t>(data.size()); }

    std::vector<uint8_t> data;
    uint16_t connectionId = 0;
    wxString serverName;
};
