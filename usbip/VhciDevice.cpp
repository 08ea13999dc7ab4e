/*
 * Holds a device's descriptors in a fixed-size, zero-filled area and finds an endpoint's transfer
 * type by walking it. The lookup first steps from one configuration set to the next until the
 * active one is found, then scans that set's descriptors. Changing activeConfiguration therefore
 * changes the answer for the same endpoint address.
 */
#include "usbip/VhciDevice.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr uint8_t CONFIGURATION_DESCRIPTOR = 2;
constexpr uint8_t ENDPOINT_DESCRIPTOR = 5;
constexpr size_t CONFIGURATION_DESCRIPTOR_SIZE = 9;
} // namespace

VhciDevice::VhciDevice(int port, const uint8_t* descriptors, size_t size, std::shared_ptr<UsbipChannel> ch)
    : vhciPort(port), descriptorArea(DESCRIPTOR_AREA_SIZE, 0), channel(std::move(ch)) {
    if (descriptors && size)
        std::memcpy(descriptorArea.data(), descriptors, std::min(size, DESCRIPTOR_AREA_SIZE));
}

EndpointType VhciDevice::findEndpointType(uint8_t endpointAddress) const {
    const uint8_t* area = descriptorArea.data();
    const size_t end = descriptorArea.size();

    // Find the active configuration's descriptor set.
    size_t config = DEVICE_DESCRIPTOR_SIZE;
    size_t configEnd = 0;
    for (;;) {
        if (config + CONFIGURATION_DESCRIPTOR_SIZE > end)
            return EP_TYPE_UNKNOWN;
        const size_t totalLength = area[config + 2] | (size_t(area[config + 3]) << 8);
        // A minimum length of 9 makes each step move forward, and the zero tail of a partly filled
        // area ends the search here.
        if (area[config] == 0 || totalLength < CONFIGURATION_DESCRIPTOR_SIZE)
            return EP_TYPE_UNKNOWN;
        if (area[config + 5] == activeConfiguration && area[config + 1] == CONFIGURATION_DESCRIPTOR) {
            // The announced length may reach past the area, so the scan is clamped to its end.
            configEnd = std::min(end, config + totalLength);
            break;
        }
        // Length bytes 0x29, 0x01 give 297, so a set at 18 is followed by one at 315.
        config += totalLength;
    }

    // Walk its interface, endpoint and other descriptors; an endpoint of
    // another configuration is not one of this one's.
    size_t at = config + CONFIGURATION_DESCRIPTOR_SIZE;
    while (at + 2 <= configEnd) {
        const uint8_t length = area[at];
        if (length == 0 || at + length > configEnd)
            break;
        // Length 4 or more keeps the attributes byte at offset 3 inside the set.
        if (area[at + 1] == ENDPOINT_DESCRIPTOR && length >= 4 && area[at + 2] == endpointAddress) {
            switch (area[at + 3] & 3) {
            case 1:
                return EP_TYPE_ISOCHRONOUS;
            case 2:
                return EP_TYPE_BULK;
            default:
                return EP_TYPE_INTERRUPT;
            }
        }
        at += length;
    }
    return EP_TYPE_UNKNOWN;
}
