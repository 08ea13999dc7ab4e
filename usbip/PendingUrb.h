#pragma once

#include "usbip/UsbipChannel.h"

#include <cstdint>
#include <memory>
#include <vector>

// One submitted USB/IP request in flight: what the reply needs of the
// request to become the kernel's RET_SUBMIT, and the stream it goes back on.
//
// The record holds the device's channel itself, not its descriptor number:
// the descriptor stays open while a reply may still be written, so a late
// reply can never reach another socket that was given the same number.
class PendingUrb {
public:
    // The server reply that answers the request.
    enum class Kind : uint8_t { Control, ClearHalt, BulkInt, Iso };

    Kind kind = Kind::Control;

    uint32_t command = 0;
    uint32_t seqnum = 0;
    uint32_t devid = 0;     // the kernel's name of the device
    uint32_t device = 0;    // the server device address that replaced it
    uint16_t connectionId = 0;
    uint32_t direction = 0; // 0 out, 1 in
    uint32_t ep = 0;
    uint32_t transferFlags = 0;
    uint32_t transferBufferLength = 0;
    uint32_t startFrame = 0;
    uint32_t numberOfPackets = 0;
    uint32_t interval = 0;
    uint8_t setup[8] = {}; // as received

    // The request's isochronous packet descriptors as received (big-endian,
    // 16 bytes each); empty for other requests.
    std::vector<uint8_t> isoDescriptors;

    std::shared_ptr<UsbipChannel> channel;

    bool isIn() const { return direction == 1; }
};
