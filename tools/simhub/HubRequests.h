#pragma once

#include "HubMessage.h"

#include <cstdint>
#include <string>
#include <vector>

// What every control request of a client must look like on the wire, byte
// for byte, as the hub reads it: a test builds the expected request here and
// compares it with what the hub received. Texts are given as the UTF-8
// bytes the client must send. Every byte that a layout does not name is 0,
// in the header too (param, context and request id words).
class HubRequests {
public:
    // Header-only requests about one device.
    static HubMessage useDevice(uint32_t address);
    static HubMessage stopUsingDevice(uint32_t address);
    static HubMessage getTimeInUse(uint32_t address);
    static HubMessage claimPort(uint32_t address);
    static HubMessage releasePort(uint32_t address);
    // Header-only requests about the hub.
    static HubMessage serverAdminRequest();
    static HubMessage listReverseClients();
    static HubMessage getIgnoreList();

    // The new name, without a terminating zero.
    static HubMessage renameServer(const std::string& name);
    // 200 bytes: ids, the device address (in the payload, not the header),
    // a 64-byte nickname field and a 128-byte serial field. The caller gives
    // the bytes the fields must hold (at most 63 and 127).
    static HubMessage setDeviceNickname(uint16_t idVendor, uint16_t idProduct, uint32_t address,
                                        const std::string& nickname, const std::string& serial);
    // Zero-terminated texts.
    static HubMessage customEvent(const std::string& text);
    static HubMessage addReverseClient(const std::string& hostPort);
    static HubMessage removeReverseClient(const std::string& hostPort);
    static HubMessage unignoreDevice(const std::string& entry);
    // 4 bytes: 1 on, 0 off.
    static HubMessage powerPort(uint32_t address, bool on);
    // 1 byte: 1 on, 0 off.
    static HubMessage toggleOndrel(bool on);
    // The enciphered bytes, unchanged.
    static HubMessage remoteExec(const std::vector<uint8_t>& bytes);
    static HubMessage setAdminPassword(const std::vector<uint8_t>& bytes);
    // 133 bytes: ids, the qualified flag and a 128-byte serial field (the
    // serial bytes only when qualified).
    static HubMessage ignoreDevice(uint16_t idVendor, uint16_t idProduct, bool qualified, const std::string& serial);
    // The password's MD5 digest as 32 lower-case hexadecimal digits, then
    // the user name without a terminating zero.
    static HubMessage devicePassword(uint32_t address, const std::string& digestHex, const std::string& user);

    // A readable account of where two messages differ (empty when equal).
    static std::string difference(const HubMessage& expected, const HubMessage& got);

private:
    static HubMessage aboutDevice(uint8_t type, uint32_t address);
    static HubMessage text(uint8_t type, const std::string& text, bool terminated);
};
