#pragma once

#include "SimUsbDevice.h"

// A full-speed device with one vendor interface and an interrupt IN endpoint
// 0x81 (8-byte packets, every 10 ms) that always has a report: "Harlune!" at
// first; the vendor OUT request 1 replaces it (up to 8 bytes), the vendor IN
// request 2 reads it back. The vendor OUT request 3 with one byte N leaves
// the next N interrupt transfers unanswered, as a device with nothing to
// report does, until the host gives up and unlinks them.
class SimInterruptDevice : public SimUsbDevice {
public:
    static constexpr uint16_t VENDOR_ID = 0x1209;
    static constexpr uint16_t PRODUCT_ID = 0x4861;

    SimInterruptDevice();

protected:
    std::vector<uint8_t> interfaceDescriptors() const override;
    Result vendorControl(const uint8_t setup[8], const std::vector<uint8_t>& out) override;
    Result endpointTransfer(uint8_t endpointAddress, uint32_t length, const std::vector<uint8_t>& out) override;

private:
    std::vector<uint8_t> report{'H', 'a', 'r', 'l', 'u', 'n', 'e', '!'};
    unsigned holdNext = 0;
};
