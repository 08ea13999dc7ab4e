/*
 * Simulates an interrupt source whose report the host can replace, read back or withhold. Vendor
 * requests change report and holdNext, and later transfers on the endpoint act on them. Both paths
 * run under the base class's mutex, so nothing is locked here.
 */
#include "SimInterruptDevice.h"

SimInterruptDevice::SimInterruptDevice()
    : SimUsbDevice(VENDOR_ID, PRODUCT_ID, SPEED_FULL, "Harlune Test", "Interrupt Source", "INT-0001") {}

std::vector<uint8_t> SimInterruptDevice::interfaceDescriptors() const {
    std::vector<uint8_t> d;
    d.reserve(9 + 7);
    for (uint8_t b : {9, 4, 0, 0, 1, 0xff, 0, 0, 0})
        d.push_back(b);
    for (uint8_t b : endpoint(0x81, 3, 8, 10))
        d.push_back(b);
    return d;
}

SimUsbDevice::Result SimInterruptDevice::vendorControl(const uint8_t setup[8], const std::vector<uint8_t>& out) {
    const uint16_t length = static_cast<uint16_t>(setup[6] | setup[7] << 8);
    // An empty report, or one longer than the endpoint's 8-byte packet, falls through to the stall
    // and the old report stays.
    if (setup[0] == 0x40 && setup[1] == 1 && !out.empty() && out.size() <= 8) {
        report = out;
        return Result{0, static_cast<uint32_t>(out.size()), {}};
    }
    if (setup[0] == 0xc0 && setup[1] == 2)
        return inData(report, length);
    if (setup[0] == 0x40 && setup[1] == 3 && out.size() == 1) {
        // Replaces what is left of an earlier count, so sending 0 ends the holding at once.
        holdNext = out[0];
        return Result{0, 1, {}};
    }
    return Result{STALL, 0, {}};
}

SimUsbDevice::Result SimInterruptDevice::endpointTransfer(uint8_t endpointAddress, uint32_t length,
                                                          const std::vector<uint8_t>&) {
    if (endpointAddress != 0x81)
        return Result{STALL, 0, {}};
    // With holdNext at 2, two transfers come back marked held and without data, and the third gets
    // the report.
    if (holdNext > 0) {
        --holdNext;
        Result nothing;
        nothing.held = true;
        return nothing;
    }
    return inData(report, length);
}
