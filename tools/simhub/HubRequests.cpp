/*
 * Builds the bytes of each control request a client can send, and describes how a received message
 * departs from such an expected one. The builders start from a zero-filled HubMessage of the exact
 * payload size and write only the named fields, so padding and terminators need no writing.
 * Offsets are absolute, with the payload starting at 33. Plain device requests share aboutDevice
 * and single-text requests share text.
 */
#include "HubRequests.h"

#include "HubMessageType.h"

#include <cstdio>

HubMessage HubRequests::aboutDevice(uint8_t type, uint32_t address) {
    HubMessage m(type, 0);
    m.setAddress(address);
    return m;
}

HubMessage HubRequests::text(uint8_t type, const std::string& text, bool terminated) {
    // The terminator is only counted here; zero-filling has already written it. A terminated "ab"
    // has payload length 3, and without the terminator 2.
    HubMessage m(type, uint32_t(text.size() + (terminated ? 1 : 0)));
    HubWire::putBytes(m.bytes, 33, text.data(), text.size());
    return m;
}

HubMessage HubRequests::useDevice(uint32_t address) {
    return aboutDevice(HUB_USE_DEVICE, address);
}

HubMessage HubRequests::stopUsingDevice(uint32_t address) {
    return aboutDevice(HUB_STOP_USING_DEVICE, address);
}

HubMessage HubRequests::getTimeInUse(uint32_t address) {
    return aboutDevice(HUB_GET_TIME_IN_USE, address);
}

HubMessage HubRequests::claimPort(uint32_t address) {
    return aboutDevice(HUB_CLAIM_PORT, address);
}

HubMessage HubRequests::releasePort(uint32_t address) {
    return aboutDevice(HUB_RELEASE_PORT, address);
}

HubMessage HubRequests::serverAdminRequest() {
    return HubMessage(HUB_SERVER_ADMIN_REQUEST, 0);
}

HubMessage HubRequests::listReverseClients() {
    return HubMessage(HUB_LIST_REVERSE_CLIENTS, 0);
}

HubMessage HubRequests::getIgnoreList() {
    return HubMessage(HUB_GET_IGNORE_LIST, 0);
}

HubMessage HubRequests::renameServer(const std::string& name) {
    return text(HUB_RENAME_SERVER, name, false);
}

HubMessage HubRequests::setDeviceNickname(uint16_t idVendor, uint16_t idProduct, uint32_t address,
                                          const std::string& nickname, const std::string& serial) {
    // The fields add up to 2 + 2 + 4 + 64 + 128 = 200 bytes, so the serial field at 105 ends at
    // 233, exactly the header plus the payload. Moving one field means moving those after it and
    // changing this size.
    HubMessage m(HUB_SET_DEVICE_NICKNAME, 200);
    HubWire::put16(m.bytes, 33, idVendor);
    HubWire::put16(m.bytes, 35, idProduct);
    HubWire::put32(m.bytes, 37, address);
    HubWire::putText(m.bytes, 41, 64, nickname);
    HubWire::putText(m.bytes, 105, 128, serial);
    return m;
}

HubMessage HubRequests::customEvent(const std::string& t) {
    return text(HUB_CUSTOM_EVENT, t, true);
}

HubMessage HubRequests::addReverseClient(const std::string& hostPort) {
    return text(HUB_ADD_REVERSE_CLIENT, hostPort, true);
}

HubMessage HubRequests::removeReverseClient(const std::string& hostPort) {
    return text(HUB_REMOVE_REVERSE_CLIENT, hostPort, true);
}

HubMessage HubRequests::unignoreDevice(const std::string& entry) {
    return text(HUB_UNIGNORE_DEVICE, entry, true);
}

HubMessage HubRequests::powerPort(uint32_t address, bool on) {
    HubMessage m(HUB_POWER_PORT, 4);
    // The address goes in the header here, so the payload holds only the switch as a 32-bit value.
    m.setAddress(address);
    HubWire::put32(m.bytes, 33, on ? 1 : 0);
    return m;
}

HubMessage HubRequests::toggleOndrel(bool on) {
    HubMessage m(HUB_TOGGLE_ONDREL, 1);
    HubWire::put8(m.bytes, 33, on ? 1 : 0);
    return m;
}

HubMessage HubRequests::remoteExec(const std::vector<uint8_t>& bytes) {
    HubMessage m(HUB_REMOTE_EXEC, uint32_t(bytes.size()));
    HubWire::putBytes(m.bytes, 33, bytes.data(), bytes.size());
    return m;
}

HubMessage HubRequests::setAdminPassword(const std::vector<uint8_t>& bytes) {
    HubMessage m(HUB_SET_ADMIN_PASSWORD, uint32_t(bytes.size()));
    HubWire::putBytes(m.bytes, 33, bytes.data(), bytes.size());
    return m;
}

HubMessage HubRequests::ignoreDevice(uint16_t idVendor, uint16_t idProduct, bool qualified,
                                     const std::string& serial) {
    // The payload is 2 + 2 + 1 + 128 = 133 bytes whether or not a serial is sent.
    HubMessage m(HUB_IGNORE_DEVICE, 133);
    HubWire::put16(m.bytes, 33, idVendor);
    HubWire::put16(m.bytes, 35, idProduct);
    HubWire::put8(m.bytes, 37, qualified ? 1 : 0);
    // A longer serial is cut to 128 bytes, since the field at 38 ends with the message at 166.
    // Without the flag the field stays zero, even if a serial was given.
    if (qualified)
        HubWire::putBytes(m.bytes, 38, serial.data(), serial.size() < 128 ? serial.size() : 128);
    return m;
}

HubMessage HubRequests::devicePassword(uint32_t address, const std::string& digestHex, const std::string& user) {
    HubMessage m(HUB_DEVICE_PASSWORD, uint32_t(32 + user.size()));
    m.setAddress(address);
    // A short digest leaves zeros up to 65 and a long one is cut, so the user name starts at 65
    // (33 + 32) in either case.
    HubWire::putBytes(m.bytes, 33, digestHex.data(), digestHex.size() < 32 ? digestHex.size() : 32);
    HubWire::putBytes(m.bytes, 65, user.data(), user.size());
    return m;
}

std::string HubRequests::difference(const HubMessage& expected, const HubMessage& got) {
    std::string out;
    // A size difference is noted on its own, because the loop below compares only the bytes both
    // messages have.
    if (expected.size() != got.size())
        out += "size " + std::to_string(got.size()) + ", expected " + std::to_string(expected.size()) + "; ";
    const size_t n = expected.size() < got.size() ? expected.size() : got.size();
    int shown = 0;
    // Stops after eight differing bytes, so two unrelated messages still give a short text.
    for (size_t i = 0; i < n && shown < 8; ++i) {
        if (expected.bytes[i] != got.bytes[i]) {
            // The longest line, with a 20-digit index, takes 48 characters and fits. A 0 received
            // at byte 4 where 1 was expected reads "byte 4: 0x00, expected 0x01; ".
            char line[64];
            std::snprintf(line, sizeof line, "byte %zu: 0x%02x, expected 0x%02x; ", i, got.bytes[i],
                          expected.bytes[i]);
            out += line;
            ++shown;
        }
    }
    return out;
}
