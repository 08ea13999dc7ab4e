/*
 * Issues USB/IP bulk submits from one request block built in the constructor and checks the
 * replies in order. Between requests only the sequence number changes, and readReply expects the
 * number derived from the same index.
 */
#include "UsbipStream.h"

#include <cstring>

namespace {
constexpr uint32_t CMD_SUBMIT = 1, RET_SUBMIT = 3;
constexpr uint32_t URB_DIR_IN = 0x200;

// Shifts give network byte order on any host: 0x200 is stored as 00 00 02 00.
void putBe32(uint8_t* at, uint32_t v) {
    at[0] = uint8_t(v >> 24);
    at[1] = uint8_t(v >> 16);
    at[2] = uint8_t(v >> 8);
    at[3] = uint8_t(v);
}
uint32_t getBe32(const uint8_t* at) {
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | uint32_t(at[3]);
}
// Never 0: seqnum 0 is not a request of the kernel's.
uint32_t seqnumOf(uint32_t index) { return index + 1; }
} // namespace

// The request starts zeroed, so header fields not set here go out as 0. For OUT, payload must hold
// at least size bytes.
UsbipStream::UsbipStream(int descriptor, uint32_t devid, bool in, uint32_t size, const std::vector<uint8_t>& payload,
                         uint8_t inEndpoint, uint8_t outEndpoint)
    : TransferStream(descriptor, in, size), devid(devid), payload(payload),
      request(HEADER_SIZE + (in ? 0 : size), 0) {
    uint8_t* h = request.data();
    putBe32(h + 0, CMD_SUBMIT);
    putBe32(h + 8, devid);
    putBe32(h + 12, in ? 1 : 0);
    // Keeps the endpoint number and drops the direction bit of an address: 0x81 becomes 1.
    putBe32(h + 16, (in ? inEndpoint : outEndpoint) & 0x0f);
    putBe32(h + 20, in ? URB_DIR_IN : 0);
    putBe32(h + 24, size);
    if (!in)
        std::memcpy(h + HEADER_SIZE, payload.data(), size);
    buffer.resize(HEADER_SIZE + size);
}

bool UsbipStream::sendRequest(uint32_t index) {
    putBe32(request.data() + 4, seqnumOf(index));
    return writeAll(request.data(), request.size());
}

bool UsbipStream::readReply(uint32_t index, bool checkData) {
    uint8_t* h = buffer.data();
    if (!readExact(h, HEADER_SIZE))
        return false;
    const uint32_t command = getBe32(h), seqnum = getBe32(h + 4);
    const int32_t status = int32_t(getBe32(h + 20));
    const uint32_t actual = getBe32(h + 24);
    if (command != RET_SUBMIT || seqnum != seqnumOf(index))
        return fail("expected RET_SUBMIT " + std::to_string(seqnumOf(index)) + ", got command " +
                    std::to_string(command) + " seqnum " + std::to_string(seqnum));
    // Requiring the full size also bounds the read below, since buffer has room for exactly the
    // header and size bytes.
    if (status != 0 || actual != size)
        return fail("transfer " + std::to_string(seqnum) + ": status " + std::to_string(status) + ", " +
                    std::to_string(actual) + " of " + std::to_string(size) + " bytes");
    // An OUT reply is the header alone.
    if (!in)
        return true;
    // IN data is read even when it is not compared, so that the next call starts at a header.
    if (!readExact(h + HEADER_SIZE, actual))
        return false;
    if (checkData && std::memcmp(h + HEADER_SIZE, payload.data(), actual) != 0)
        return fail("transfer " + std::to_string(seqnum) + ": the IN data differs from the device's");
    return true;
}
