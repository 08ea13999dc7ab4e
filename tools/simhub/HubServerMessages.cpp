/*
 * Builds complete hub messages in memory, one static method per message kind, and leaves sending
 * to the caller. Each builder sizes the message from its payload length, fills the header fields
 * through setters and writes the payload at fixed offsets from byte 33 on with the little-endian
 * writers of HubWire. Because those writers check bounds but never grow the buffer, the length
 * given at construction has to agree with the highest offset written. Plain texts and opaque byte
 * blocks share two private helpers.
 */
#include "HubServerMessages.h"

#include "HubMessageType.h"

HubMessage HubServerMessages::deviceBindAck(uint32_t address, int32_t status, const std::vector<uint8_t>& extra) {
    // The 4 is the status word; extra starts right behind it at 33 + 4 = 37. Without extra bytes
    // the message ends at 37 and putBytes writes nothing.
    HubMessage m(HUB_DEVICE_BIND_ACK, uint32_t(4 + extra.size()));
    m.setAddress(address);
    HubWire::put32(m.bytes, 33, uint32_t(status));
    HubWire::putBytes(m.bytes, 37, extra.data(), extra.size());
    return m;
}

HubMessage HubServerMessages::deviceUnbindAck(uint32_t address, int32_t status) {
    HubMessage m(HUB_DEVICE_UNBIND_ACK, 4);
    m.setAddress(address);
    // The cast keeps the two's complement bits, so -1 travels as four 0xFF bytes.
    HubWire::put32(m.bytes, 33, uint32_t(status));
    return m;
}

HubMessage HubServerMessages::serverConfigChanged(const ConfigChange& c, uint32_t payloadLength) {
    HubMessage m(HUB_SERVER_CONFIG_CHANGED, CONFIG_CHANGE_LENGTH);
    auto& b = m.bytes;
    // Name and serial are fixed fields ending at 161 and 198, cut to 127 and 36 characters so that
    // a zero byte remains. Bytes 198 to 201 are not written, and the last field, at 224, completes
    // the 192 payload bytes (33 + 192 = 225).
    HubWire::putText(b, 33, 128, c.serverName);
    HubWire::putText(b, 161, 37, c.serverSerial);
    HubWire::put8(b, 202, c.ondrelAvailable ? 1 : 0);
    HubWire::put8(b, 203, c.ondrelEnabled ? 1 : 0);
    HubWire::putBytes(b, 204, c.ondrelId.data(), 16);
    HubWire::putBytes(b, 220, c.ondrelPin.data(), 4);
    HubWire::put8(b, 224, c.ondrelAuthorized);
    // The length changes only after all fields are written, since the writers need the full
    // buffer. A payloadLength of 165 ends the message at 198, just behind the serial.
    m.setPayloadLength(payloadLength);
    return m;
}

HubMessage HubServerMessages::textMessage(uint8_t type, const std::string& text, size_t at) {
    // Counts the bytes skipped before the text, the text and one terminating zero, which is never
    // written but left from the zero fill. "abc" at 33 gives a payload of 4; at 65 it gives 32 + 3
    // + 1 = 36.
    HubMessage m(type, uint32_t(at - HubWire::HEADER_SIZE + text.size() + 1));
    HubWire::putBytes(m.bytes, at, text.data(), text.size());
    return m;
}

HubMessage HubServerMessages::bytesMessage(uint8_t type, const std::vector<uint8_t>& bytes) {
    HubMessage m(type, uint32_t(bytes.size()));
    HubWire::putBytes(m.bytes, 33, bytes.data(), bytes.size());
    return m;
}

HubMessage HubServerMessages::serverMessage(const std::string& text) {
    return textMessage(HUB_SERVER_MESSAGE, text, 33);
}

HubMessage HubServerMessages::serverMessageBox(const std::string& text) {
    return textMessage(HUB_SERVER_MESSAGE_BOX, text, 65);
}

HubMessage HubServerMessages::powerPortAck(uint32_t address, int32_t result) {
    HubMessage m(HUB_POWER_PORT_ACK, 4);
    m.setAddress(address);
    HubWire::put32(m.bytes, 33, uint32_t(result));
    return m;
}

HubMessage HubServerMessages::startServerAdmin(const std::vector<uint8_t>& package) {
    return bytesMessage(HUB_START_SERVER_ADMIN, package);
}

HubMessage HubServerMessages::remoteExecResponse(const std::vector<uint8_t>& response) {
    return bytesMessage(HUB_REMOTE_EXEC_RESPONSE, response);
}

HubMessage HubServerMessages::listReverseClientsAck(const std::string& list) {
    return textMessage(HUB_LIST_REVERSE_CLIENTS_ACK, list, 33);
}

HubMessage HubServerMessages::getIgnoreListAck(const std::string& list) {
    return textMessage(HUB_GET_IGNORE_LIST_ACK, list, 33);
}

HubMessage HubServerMessages::serverUseDevice(uint32_t address) {
    HubMessage m(HUB_SERVER_USE_DEVICE, 0);
    m.setAddress(address);
    return m;
}

HubMessage HubServerMessages::getTimeInUseAck(uint32_t address, uint64_t seconds) {
    HubMessage m(HUB_GET_TIME_IN_USE_ACK, 8);
    m.setAddress(address);
    // The 64-bit count goes out as two 32-bit words, low one first, so the eight bytes together
    // read as one little-endian number.
    HubWire::put32(m.bytes, 33, uint32_t(seconds));
    HubWire::put32(m.bytes, 37, uint32_t(seconds >> 32));
    return m;
}

HubMessage HubServerMessages::isoAckV2(uint32_t requestId, uint32_t address, uint32_t errorCount,
                                       uint32_t startFrame, const std::vector<IsoPacket>& packets) {
    // The total is needed before the message can be allocated, hence a separate pass over the
    // packets.
    size_t dataBytes = 0;
    for (const IsoPacket& p : packets)
        dataBytes += p.data.size();
    // Three words (data bytes, error count, start frame) fill 33 to 44, then come 12 bytes per
    // packet, then the data. Two packets with 8 and 0 bytes put entries at 45 and 57 and data at
    // 69; the payload is 12 + 24 + 8 = 44, ending at 77.
    const size_t entries = 45;
    const size_t data = entries + 12 * packets.size();
    HubMessage m(HUB_ISO_ACK_V2, uint32_t(12 + 12 * packets.size() + dataBytes));
    m.setAddress(address);
    m.setRequestId(requestId, 0);
    HubWire::put32(m.bytes, 33, uint32_t(dataBytes));
    HubWire::put32(m.bytes, 37, errorCount);
    HubWire::put32(m.bytes, 41, startFrame);
    // Runs through the data area by actual lengths, not requested sizes, so a short packet leaves
    // no gap and a reader must add up the lengths in the entries to find a packet's data.
    size_t at = data;
    for (size_t i = 0; i < packets.size(); ++i) {
        const IsoPacket& p = packets[i];
        HubWire::put32(m.bytes, entries + 12 * i, p.size);
        HubWire::put32(m.bytes, entries + 12 * i + 4, uint32_t(p.data.size()));
        HubWire::put32(m.bytes, entries + 12 * i + 8, uint32_t(p.status));
        HubWire::putBytes(m.bytes, at, p.data.data(), p.data.size());
        at += p.data.size();
    }
    return m;
}

HubMessage HubServerMessages::ctrlTransferAck(uint32_t requestId, uint32_t address,
                                              const std::array<uint8_t, 8>& setup, int32_t status,
                                              const std::vector<uint8_t>& data) {
    // The 16 covers the setup packet (8), the status (4) and the data length (4), so the data
    // begins at 33 + 16 = 49.
    HubMessage m(HUB_CTRL_TRANSFER_ACK, uint32_t(16 + data.size()));
    m.setAddress(address);
    m.setRequestId(requestId, 0);
    HubWire::putBytes(m.bytes, 33, setup.data(), 8);
    HubWire::put32(m.bytes, 41, uint32_t(status));
    HubWire::put32(m.bytes, 45, uint32_t(data.size()));
    HubWire::putBytes(m.bytes, 49, data.data(), data.size());
    return m;
}
