/*
 * Builds and resizes messages so that the length field in the header agrees with the bytes held,
 * and reads text fields without running past the end.
 */
#include "HubMessage.h"

HubMessage::HubMessage(uint8_t type, uint32_t payloadLength) : bytes(HubWire::HEADER_SIZE + payloadLength, 0) {
    bytes[HubWire::OFF_TYPE] = type;
    HubWire::put32(bytes, HubWire::OFF_LENGTH, payloadLength);
}

void HubMessage::setRequestId(uint32_t low, uint32_t high) {
    HubWire::put32(bytes, HubWire::OFF_REQUEST_LOW, low);
    HubWire::put32(bytes, HubWire::OFF_REQUEST_HIGH, high);
}

void HubMessage::setPayloadLength(uint32_t payloadLength) {
    bytes.resize(HubWire::HEADER_SIZE + payloadLength, 0);
    HubWire::put32(bytes, HubWire::OFF_LENGTH, payloadLength);
}

std::string HubMessage::text(size_t at, size_t width) const {
    if (at >= bytes.size())
        return std::string();
    // Here at lies inside the message, so the subtraction cannot wrap: 64 bytes wanted at 90 of
    // 100 become 10.
    if (at + width > bytes.size())
        width = bytes.size() - at;
    return HubWire::getText(bytes.data(), at, width);
}
