#pragma once

#include "TransferStream.h"

// The kernel's side of a device's USB/IP stream: CMD_SUBMIT requests of bulk
// transfers (header and OUT data in one write, as vhci_hcd sends them) and
// the RET_SUBMIT replies with their IN data.
class UsbipStream : public TransferStream {
public:
    // The payload is the OUT data, and what IN data must equal.
    UsbipStream(int descriptor, uint32_t devid, bool in, uint32_t size, const std::vector<uint8_t>& payload,
                uint8_t inEndpoint, uint8_t outEndpoint);

    bool sendRequest(uint32_t index) override;
    bool readReply(uint32_t index, bool checkData) override;

    static constexpr size_t HEADER_SIZE = 48;

private:
    uint32_t devid;
    const std::vector<uint8_t>& payload;
    std::vector<uint8_t> request;
};
