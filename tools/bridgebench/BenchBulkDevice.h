#pragma once

#include "SimUsbDevice.h"

#include <atomic>
#include <cstdint>
#include <vector>

// The hub's device of the bridge benchmark: a high-speed device with one
// vendor interface and two bulk endpoints that cost the hub as little as a
// device can:
//
// - bulk IN 0x81 (512-byte packets): a transfer of n bytes gives the first n
//   bytes of the payload it was made with;
// - bulk OUT 0x02 (512-byte packets): takes everything and only counts it.
class BenchBulkDevice : public SimUsbDevice {
public:
    static constexpr uint16_t VENDOR_ID = 0x1209;
    static constexpr uint16_t PRODUCT_ID = 0x4863;
    static constexpr uint8_t IN_ENDPOINT = 0x81;
    static constexpr uint8_t OUT_ENDPOINT = 0x02;

    // The payload must hold the largest IN transfer the benchmark asks for.
    explicit BenchBulkDevice(std::vector<uint8_t> payload);

    uint64_t bytesIn() const { return inBytes; }
    uint64_t bytesOut() const { return outBytes; }

protected:
    std::vector<uint8_t> interfaceDescriptors() const override;
    Result endpointTransfer(uint8_t endpointAddress, uint32_t length, const std::vector<uint8_t>& out) override;

private:
    std::vector<uint8_t> payload;
    std::atomic<uint64_t> inBytes{0};
    std::atomic<uint64_t> outBytes{0};
};
