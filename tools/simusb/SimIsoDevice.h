#pragma once

#include "SimUsbDevice.h"

// A full-speed device with one vendor interface and two isochronous
// endpoints of 192-byte packets, as a sound card has: IN 0x81, a source
// whose packets come short in a fixed rhythm (packet i of a transfer holds
// all its bytes when i % 3 is 0, half of them when i % 3 is 1 and none when
// i % 3 is 2; byte j of packet i is (i * 16 + j) & 0xff), and OUT 0x02, a
// sink that takes every byte of every packet and keeps the last transfer's
// data.
class SimIsoDevice : public SimUsbDevice {
public:
    static constexpr uint16_t VENDOR_ID = 0x1209;
    static constexpr uint16_t PRODUCT_ID = 0x4863;
    static constexpr uint8_t IN_ENDPOINT = 0x81;
    static constexpr uint8_t OUT_ENDPOINT = 0x02;
    static constexpr uint16_t PACKET_SIZE = 192;

    SimIsoDevice();

    // How many bytes IN packet i of a transfer carries, and its byte j.
    static uint32_t inPacketLength(uint32_t packetLength, uint32_t index);
    static uint8_t inByte(uint32_t index, uint32_t offset) { return uint8_t(index * 16 + offset); }

    // The OUT data of the last isochronous OUT transfer.
    std::vector<uint8_t> lastOut();

protected:
    std::vector<uint8_t> interfaceDescriptors() const override;
    Result endpointTransfer(uint8_t endpointAddress, uint32_t length, const std::vector<uint8_t>& out) override;
    IsoResult isoEndpointTransfer(uint8_t endpointAddress, const std::vector<uint32_t>& packetLengths,
                                  const std::vector<uint8_t>& out) override;

private:
    std::vector<uint8_t> received;
};
