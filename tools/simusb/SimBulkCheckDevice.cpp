/*
 * Simulates a USB device whose bulk traffic can be checked from both ends. OUT data is folded into
 * a running CRC-32 and byte count, which the host reads with vendor requests and a test in the
 * same process reads through outCrc() and outBytes(). The base class takes the mutex before it
 * calls the overrides here, so they use crc, count and stored without locking.
 */
#include "SimBulkCheckDevice.h"

#include <array>
#include <mutex>

namespace {
constexpr size_t MAX_STORED = 4096;

std::vector<uint8_t> le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
} // namespace

SimBulkCheckDevice::SimBulkCheckDevice()
    : SimUsbDevice(VENDOR_ID, PRODUCT_ID, SPEED_HIGH, "Harlune Test", "Bulk Checker", "BULK-0001") {}

// The CRC is inverted on entry and again on exit, so passing a result back in undoes the last
// inversion and carries on: two calls over two halves give the CRC of the whole. Empty data
// returns crc unchanged.
uint32_t SimBulkCheckDevice::crc32(uint32_t crc, const uint8_t* data, size_t size) {
    // A byte at a time from a table: tests push tens of megabytes through.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t c = b;
            // 0u - (c & 1) is all ones when the bit shifted out is 1 and zero otherwise, so the
            // polynomial is applied without a branch.
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
            t[b] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
        crc = (crc >> 8) ^ table[(crc ^ data[i]) & 0xffu];
    return ~crc;
}

std::vector<uint8_t> SimBulkCheckDevice::interfaceDescriptors() const {
    std::vector<uint8_t> d;
    d.reserve(9 + 2 * 7);
    for (uint8_t b : {9, 4, 0, 0, 2, 0xff, 0, 0, 0})
        d.push_back(b);
    // Two endpoints must follow, as the fifth byte of the interface descriptor above announces.
    for (const auto& e : {endpoint(0x81, 2, 512, 0), endpoint(0x02, 2, 512, 0)})
        for (uint8_t b : e)
            d.push_back(b);
    return d;
}

// A known request in the wrong direction breaks out of the switch and ends in the same stall as an
// unknown one.
SimUsbDevice::Result SimBulkCheckDevice::vendorControl(const uint8_t setup[8], const std::vector<uint8_t>& out) {
    const uint16_t length = static_cast<uint16_t>(setup[6] | setup[7] << 8);
    const bool in = setup[0] & 0x80;
    switch (setup[1]) {
    case 1:
        if (in)
            return inData(le32(crc), length);
        break;
    case 2:
        // The reply has the low 32 bits of count, so it wraps at 4 GiB; outBytes() gives the full
        // value.
        if (in)
            return inData(le32(static_cast<uint32_t>(count)), length);
        break;
    case 3:
        if (!in) {
            crc = 0;
            count = 0;
            return Result{};
        }
        break;
    case 4:
        // Data over the limit stalls and leaves the earlier stored bytes in place.
        if (!in && out.size() <= MAX_STORED) {
            stored = out;
            return Result{0, static_cast<uint32_t>(out.size()), {}};
        }
        break;
    case 5:
        if (in)
            return inData(stored, length);
        break;
    default:
        break;
    }
    return Result{STALL, 0, {}};
}

SimUsbDevice::Result SimBulkCheckDevice::endpointTransfer(uint8_t endpointAddress, uint32_t length,
                                                          const std::vector<uint8_t>& out) {
    if (endpointAddress == 0x81) {
        std::vector<uint8_t> data(length);
        // 63 does not divide the packet size, so neighbouring packets differ: the second 512-byte
        // packet starts with 512 % 63 = 8, and a lost or swapped packet shows.
        for (uint32_t i = 0; i < length; ++i)
            data[i] = static_cast<uint8_t>(i % 63);
        return inData(std::move(data), length);
    }
    if (endpointAddress == 0x02) {
        crc = crc32(crc, out.data(), out.size());
        count += out.size();
        return Result{0, static_cast<uint32_t>(out.size()), {}};
    }
    return Result{STALL, 0, {}};
}

// Locks for itself, so it must not be called from the overrides, which already run with the mutex
// held.
uint32_t SimBulkCheckDevice::outCrc() {
    std::lock_guard<std::mutex> lock(mutex);
    return crc;
}

uint64_t SimBulkCheckDevice::outBytes() {
    std::lock_guard<std::mutex> lock(mutex);
    return count;
}
