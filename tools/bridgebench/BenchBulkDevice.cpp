/*
 * A USB device that answers IN transfers from the start of a fixed payload and OUT transfers by
 * their size alone, adding both to byte counters.
 */
#include "BenchBulkDevice.h"

#include <algorithm>

BenchBulkDevice::BenchBulkDevice(std::vector<uint8_t> data)
    : SimUsbDevice(VENDOR_ID, PRODUCT_ID, SPEED_HIGH, "Harlune Test", "Bench Bulk", "BENCH-0001"),
      payload(std::move(data)) {}

std::vector<uint8_t> BenchBulkDevice::interfaceDescriptors() const {
    // The fifth byte is the number of endpoints and has to match those appended below.
    std::vector<uint8_t> d = {9, 4, 0, 0, 2, 0xff, 0, 0, 0};
    for (const auto& e : {endpoint(IN_ENDPOINT, 2, 512, 0), endpoint(OUT_ENDPOINT, 2, 512, 0)})
        d.insert(d.end(), e.begin(), e.end());
    return d;
}

SimUsbDevice::Result BenchBulkDevice::endpointTransfer(uint8_t endpointAddress, uint32_t length,
                                                       const std::vector<uint8_t>& out) {
    Result r;
    if (endpointAddress == IN_ENDPOINT) {
        // A request beyond the payload comes back short: 100 bytes asked of a 64-byte payload give
        // actual = 64.
        const size_t n = std::min<size_t>(length, payload.size());
        r.data.assign(payload.begin(), payload.begin() + static_cast<long>(n));
        r.actual = static_cast<uint32_t>(n);
        inBytes += n;
    } else if (endpointAddress == OUT_ENDPOINT) {
        r.actual = static_cast<uint32_t>(out.size());
        outBytes += out.size();
    } else {
        r.status = STALL;
    }
    return r;
}
