#pragma once

#include "SimUsbDevice.h"

// A high-speed device with one vendor interface and two bulk endpoints whose
// data a test can check:
//
// - bulk IN 0x81 (512-byte packets): every transfer gives the bytes i % 63,
//   i counted from 0 in that transfer;
// - bulk OUT 0x02 (512-byte packets): takes everything, keeping the CRC-32
//   (IEEE) and the number of the bytes received since the last reset;
// - vendor requests: IN 1 the CRC-32 (4 bytes, little-endian), IN 2 the byte
//   count (4 bytes, little-endian), OUT 3 reset both, OUT 4 store up to 4096
//   bytes, IN 5 give them back.
class SimBulkCheckDevice : public SimUsbDevice {
public:
    static constexpr uint16_t VENDOR_ID = 0x1209;
    static constexpr uint16_t PRODUCT_ID = 0x4862;

    SimBulkCheckDevice();

    uint32_t outCrc();
    uint64_t outBytes();

    // CRC-32 with the IEEE polynomial, continuing from crc (0 to start).
    static uint32_t crc32(uint32_t crc, const uint8_t* data, size_t size);

protected:
    std::vector<uint8_t> interfaceDescriptors() const override;
    Result vendorControl(const uint8_t setup[8], const std::vector<uint8_t>& out) override;
    Result endpointTransfer(uint8_t endpointAddress, uint32_t length, const std::vector<uint8_t>& out) override;

private:
    uint32_t crc = 0;
    uint64_t count = 0;
    std::vector<uint8_t> stored;
};
