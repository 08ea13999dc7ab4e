#pragma once

#include "usbip/EndpointType.h"
#include "usbip/UsbipChannel.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

// One device attached to vhci_hcd: its port, the descriptors its server sent
// in the use acknowledgement, the configuration in force, what is known of
// its endpoints, and the driver's end of its USB/IP stream.
class VhciDevice {
public:
    // The 18-byte device descriptor followed by the 65535-byte area holding
    // each configuration's full descriptor set, one after the other.
    static constexpr size_t DEVICE_DESCRIPTOR_SIZE = 18;
    static constexpr size_t CONFIGURATION_AREA_SIZE = 65535;
    static constexpr size_t DESCRIPTOR_AREA_SIZE = DEVICE_DESCRIPTOR_SIZE + CONFIGURATION_AREA_SIZE;

    // descriptors: what the acknowledgement held of the area (at most
    // DESCRIPTOR_AREA_SIZE bytes); the rest of the area is zero.
    VhciDevice(int port, const uint8_t* descriptors, size_t size, std::shared_ptr<UsbipChannel> channel);

    // The type of the endpoint (direction << 7 | number) in the active
    // configuration, from the descriptors; EP_TYPE_UNKNOWN when the
    // configuration or the endpoint is not there. The walk never leaves the
    // area and stops at a descriptor of length 0.
    EndpointType findEndpointType(uint8_t endpointAddress) const;

    int vhciPort;
    std::vector<uint8_t> descriptorArea;
    int activeConfiguration = 1;
    std::unordered_map<uint8_t, EndpointType> endpointTypeCache;
    std::shared_ptr<UsbipChannel> channel;
};
