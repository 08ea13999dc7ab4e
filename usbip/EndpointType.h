#pragma once

#include <cstdint>

// The kind of a device endpoint, as the driver bridge finds it in the
// device's descriptors. The values travel to servers inside bulk and
// interrupt transfer requests.
enum EndpointType : uint8_t {
    EP_TYPE_ISOCHRONOUS = 0,
    EP_TYPE_INTERRUPT = 1,
    EP_TYPE_CONTROL = 2,
    EP_TYPE_BULK = 3,
    EP_TYPE_UNKNOWN = 4,
};
