#pragma once

#include "HubWire.h"

#include <cstdint>
#include <string>
#include <vector>

// One message as the hub sees it: the 33 header bytes and the payload in one
// byte vector. Builders zero-fill, so every unnamed byte is 0.
class HubMessage {
public:
    HubMessage() = default;
    // A zero-filled message of the type with payloadLength bytes of payload.
    HubMessage(uint8_t type, uint32_t payloadLength);
    // Takes the bytes as they arrived (header and payload).
    explicit HubMessage(std::vector<uint8_t> raw) : bytes(std::move(raw)) {}

    uint8_t type() const { return bytes.at(HubWire::OFF_TYPE); }
    uint32_t address() const { return HubWire::get32(bytes.data(), HubWire::OFF_ADDRESS); }
    uint32_t length() const { return HubWire::get32(bytes.data(), HubWire::OFF_LENGTH); }
    uint32_t requestIdLow() const { return HubWire::get32(bytes.data(), HubWire::OFF_REQUEST_LOW); }
    size_t size() const { return bytes.size(); }
    const uint8_t* payload() const { return bytes.data() + HubWire::HEADER_SIZE; }

    void setAddress(uint32_t address) { HubWire::put32(bytes, HubWire::OFF_ADDRESS, address); }
    void setRequestId(uint32_t low, uint32_t high);
    void setParam(uint32_t param) { HubWire::put32(bytes, HubWire::OFF_PARAM, param); }
    // Resizes the payload, keeping what fits, and rewrites the length field.
    void setPayloadLength(uint32_t payloadLength);

    // Readers by absolute offset; 0 or "" when the message does not reach it.
    uint8_t u8(size_t at) const { return at < bytes.size() ? bytes[at] : 0; }
    uint16_t u16(size_t at) const { return at + 2 <= bytes.size() ? HubWire::get16(bytes.data(), at) : 0; }
    uint32_t u32(size_t at) const { return at + 4 <= bytes.size() ? HubWire::get32(bytes.data(), at) : 0; }
    std::string text(size_t at, size_t width) const;

    std::vector<uint8_t> bytes;
};
