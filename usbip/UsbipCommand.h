#pragma once

#include "usbip/DefaultInitAllocator.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// One command that the kernel sent on a device's USB/IP stream: the 48-byte
// header (every field a 32-bit big-endian word on the stream, held here in
// host order), the OUT data of a submitted request and its isochronous packet
// descriptors as received.
class UsbipCommand {
public:
    enum : uint32_t {
        USBIP_CMD_SUBMIT = 1,
        USBIP_CMD_UNLINK = 2,
        USBIP_RET_SUBMIT = 3,
        USBIP_RET_UNLINK = 4,
    };

    static constexpr size_t HEADER_SIZE = 48;
    static constexpr size_t ISO_DESCRIPTOR_SIZE = 16;

    // The most packets the kernel puts in one isochronous request; a larger
    // count is no packet count.
    static constexpr uint32_t MAX_ISO_PACKETS = 1024;
    // The most OUT data accepted in one request.
    static constexpr uint32_t MAX_TRANSFER_LENGTH = 64u * 1024 * 1024;

    // Fills the fields from a header as received. The submit words are read
    // for a USBIP_CMD_SUBMIT only, the unlink seqnum for a USBIP_CMD_UNLINK
    // only.
    void parseHeader(const uint8_t* header);

    // Whether OUT data follow the header: direction 0 and a length.
    bool hasOutData() const { return direction == 0 && transferBufferLength != 0; }

    uint32_t command = 0;
    uint32_t seqnum = 0;
    uint32_t devid = 0;
    uint32_t direction = 0; // 0 out, 1 in
    uint32_t ep = 0;

    // USBIP_CMD_SUBMIT
    uint32_t transferFlags = 0;
    uint32_t transferBufferLength = 0;
    uint32_t startFrame = 0;
    uint32_t numberOfPackets = 0;
    uint32_t interval = 0;
    uint8_t setup[8] = {}; // as on the bus

    // USBIP_CMD_UNLINK
    uint32_t unlinkSeqnum = 0;

    // Read into right after it is sized: not zero-filled first.
    using Bytes = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;

    Bytes outData;
    std::vector<uint8_t> isoDescriptors; // big-endian, as received

    // The header as received, for answers that echo it.
    uint8_t rawHeader[HEADER_SIZE] = {};
};
