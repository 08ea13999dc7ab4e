/*
 * Decodes the fixed 48-byte header of a kernel command into host-order fields, keeping the raw
 * bytes beside them; the caller must supply all 48 bytes.
 */
#include "usbip/UsbipCommand.h"

#include <arpa/inet.h>
#include <cstring>

namespace {
uint32_t wordAt(const uint8_t* header, size_t offset) {
    uint32_t v;
    std::memcpy(&v, header + offset, sizeof v);
    return ntohl(v);
}
} // namespace

void UsbipCommand::parseHeader(const uint8_t* header) {
    std::memcpy(rawHeader, header, HEADER_SIZE);
    command = wordAt(header, 0);
    seqnum = wordAt(header, 4);
    devid = wordAt(header, 8);
    direction = wordAt(header, 12);
    ep = wordAt(header, 16);
    // The word at 20 has two meanings, flags in a submit and the target's seqnum in an unlink, so
    // the command decides.
    if (command == USBIP_CMD_SUBMIT) {
        transferFlags = wordAt(header, 20);
        transferBufferLength = wordAt(header, 24);
        startFrame = wordAt(header, 28);
        numberOfPackets = wordAt(header, 32);
        interval = wordAt(header, 36);
        std::memcpy(setup, header + 40, sizeof setup);
    } else if (command == USBIP_CMD_UNLINK) {
        unlinkSeqnum = wordAt(header, 20);
    }
}
