#pragma once

#include "HubMessage.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// One simulated USB device of the hub and the device record it announces.
class SimDevice {
public:
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    std::string vendor;
    std::string product;
    uint32_t address = 0;          // the hub's device address
    uint8_t state = 0;             // state bits of the record
    std::array<uint8_t, 16> boundConnectionUUID{};
    std::array<uint8_t, 4> boundConnectionIp{};
    std::string nickname;
    uint8_t numConfigurations = 1;
    uint8_t numInterfacesInFirstConfiguration = 1;
    uint8_t firstInterfaceClass = 0;
    uint8_t firstInterfaceSubClass = 0;
    uint8_t firstInterfaceProtocol = 0;
    std::string clientId;
    std::array<uint8_t, 16> boundConnectionIp6{};
    std::string deviceSerial;
    std::string boundClientHostname;
    bool hideClientInfo = false;

    // Full record length; shorter lengths model older hubs.
    static constexpr uint32_t FULL_RECORD_LENGTH = 499;

    // The device record with the given payload length L: the fields that L
    // does not reach are left out.
    HubMessage deviceInfo(uint32_t payloadLength = FULL_RECORD_LENGTH) const;

    // A set of n distinct devices with addresses 1..n (a storage stick, a
    // keyboard, a serial adapter, then numbered copies).
    static std::vector<SimDevice> defaultSet(int n);
};
