/*
 * Answers the USB requests that simulated devices have in common and passes the rest to the
 * derived class. control(), transfer() and isoTransfer() lock the mutex, count the request and
 * then dispatch: standard requests are answered here from the descriptors, while vendor requests
 * and endpoint data go to virtual methods. Those run with the mutex held, so they must not call
 * the public methods, which lock it again. A request that is not supported comes back as a STALL
 * result.
 */
#include "SimUsbDevice.h"

#include <algorithm>

namespace {
constexpr uint8_t DESCRIPTOR_DEVICE = 1, DESCRIPTOR_CONFIGURATION = 2, DESCRIPTOR_STRING = 3;
constexpr uint8_t REQUEST_GET_STATUS = 0, REQUEST_CLEAR_FEATURE = 1, REQUEST_SET_FEATURE = 3,
                  REQUEST_GET_DESCRIPTOR = 6, REQUEST_GET_CONFIGURATION = 8, REQUEST_SET_CONFIGURATION = 9,
                  REQUEST_GET_INTERFACE = 10, REQUEST_SET_INTERFACE = 11;
} // namespace

SimUsbDevice::SimUsbDevice(uint16_t vid, uint16_t pid, Speed speed, std::string manufacturerName,
                           std::string PRODUCT_NAME, std::string serialNumber)
    : vendorId(vid), productId(pid), deviceSpeed(speed), manufacturer(std::move(manufacturerName)),
      product(std::move(PRODUCT_NAME)), serial(std::move(serialNumber)) {}

// Endpoint 0 takes 8-byte packets at low speed and 64-byte ones otherwise. The ids go out low byte
// first, so 0x1209 becomes 0x09, 0x12. The string numbers 1, 2 and 3 must match the order in
// stringDescriptor().
std::vector<uint8_t> SimUsbDevice::deviceDescriptor() const {
    return {18,   DESCRIPTOR_DEVICE,
            0x00, 0x02,                                   // USB 2.0
            0,    0,    0,                                // class in the interfaces
            static_cast<uint8_t>(deviceSpeed == SPEED_LOW ? 8 : 64),
            static_cast<uint8_t>(vendorId), static_cast<uint8_t>(vendorId >> 8),
            static_cast<uint8_t>(productId), static_cast<uint8_t>(productId >> 8),
            0x00, 0x01,                                   // device release 1.00
            1,    2,    3,                                // strings
            1};                                           // one configuration
}

std::vector<uint8_t> SimUsbDevice::configurationDescriptors() const {
    const std::vector<uint8_t> rest = interfaceDescriptors();
    // The header gives the length of the whole set, so the derived descriptors are built first:
    // one interface with two endpoints makes 9 + 9 + 2 * 7 = 32 bytes.
    const size_t total = 9 + rest.size();
    std::vector<uint8_t> d(total);
    const uint8_t head[9] = {9, DESCRIPTOR_CONFIGURATION, static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8),
                             numInterfaces(), 1, 0, 0x80, 50};
    std::copy(head, head + 9, d.begin());
    std::copy(rest.begin(), rest.end(), d.begin() + 9);
    return d;
}

std::vector<uint8_t> SimUsbDevice::endpoint(uint8_t address, uint8_t attributes, uint16_t maxPacket,
                                            uint8_t interval) {
    return {7, 5, address, attributes, static_cast<uint8_t>(maxPacket), static_cast<uint8_t>(maxPacket >> 8), interval};
}

// Cuts the data to what the host asked for and reports the size really sent. A host may ask for
// the first 9 bytes of the configuration to learn its total length and then ask again for all of
// it; data shorter than length is sent as it is.
SimUsbDevice::Result SimUsbDevice::inData(std::vector<uint8_t> data, uint32_t length) {
    Result r;
    if (data.size() > length)
        data.resize(length);
    r.actual = static_cast<uint32_t>(data.size());
    r.data = std::move(data);
    return r;
}

// Index 0 lists the languages instead of a text. An unknown index gives an empty vector, which
// standardControl() turns into a stall.
std::vector<uint8_t> SimUsbDevice::stringDescriptor(uint8_t index) const {
    if (index == 0)
        return {4, DESCRIPTOR_STRING, 0x09, 0x04}; // English (United States)
    const std::string* text = index == 1 ? &manufacturer : index == 2 ? &product : index == 3 ? &serial : nullptr;
    if (!text)
        return {};
    // Two header bytes and two bytes per character: "Iso Stream" gives 2 + 2 * 10 = 22. The length
    // has to fit in one byte, which limits a text to 126 characters.
    std::vector<uint8_t> d = {static_cast<uint8_t>(2 + 2 * text->size()), DESCRIPTOR_STRING};
    for (char c : *text) {
        d.push_back(static_cast<uint8_t>(c));
        // A zero high byte turns an ASCII character into the UTF-16LE that USB strings use.
        d.push_back(0);
    }
    return d;
}

SimUsbDevice::Result SimUsbDevice::control(const uint8_t setup[8], const std::vector<uint8_t>& out) {
    std::lock_guard<std::mutex> lock(mutex);
    // Counted before the request is looked at, so stalled requests are included in
    // transfersServed().
    ++served;
    // Bits 5 and 6 of the first setup byte give the request type: 0x40 and 0xc0 both yield 2,
    // vendor, whatever the direction bit. Types other than standard and vendor stall.
    if (((setup[0] >> 5) & 3) == 2)
        return vendorControl(setup, out);
    if (((setup[0] >> 5) & 3) != 0)
        return Result{STALL, 0, {}};
    return standardControl(setup);
}

SimUsbDevice::Result SimUsbDevice::standardControl(const uint8_t setup[8]) {
    const uint8_t requestType = setup[0], request = setup[1];
    // Setup fields are little-endian: bytes 0x00, 0x03 make 0x0300, which for a descriptor request
    // means type 3, index 0.
    const uint16_t value = static_cast<uint16_t>(setup[2] | setup[3] << 8);
    const uint16_t length = static_cast<uint16_t>(setup[6] | setup[7] << 8);
    switch (request) {
    case REQUEST_GET_DESCRIPTOR: {
        if (requestType != 0x80)
            break;
        std::vector<uint8_t> d;
        switch (value >> 8) {
        case DESCRIPTOR_DEVICE:
            d = deviceDescriptor();
            break;
        case DESCRIPTOR_CONFIGURATION:
            if ((value & 0xff) == 0)
                d = configurationDescriptors();
            break;
        case DESCRIPTOR_STRING:
            d = stringDescriptor(static_cast<uint8_t>(value));
            break;
        default:
            // The device qualifier and everything else: a full-speed-only
            // device stalls them, and the host accepts that.
            break;
        }
        // An empty descriptor means the device has none of that kind; it must stall, as an empty
        // success would look like a real answer.
        if (d.empty())
            break;
        return inData(std::move(d), length);
    }
    case REQUEST_GET_STATUS:
        return inData({0, 0}, length);
    case REQUEST_GET_CONFIGURATION:
        return inData({activeConfiguration}, length);
    case REQUEST_SET_CONFIGURATION:
        // 0 returns the device to the unconfigured state and 1 is the value in the configuration
        // descriptor; others stall and keep the current one.
        if (value > 1)
            break;
        activeConfiguration = static_cast<uint8_t>(value);
        return Result{};
    case REQUEST_GET_INTERFACE:
        return inData({0}, length);
    case REQUEST_SET_INTERFACE:
        // Setting 0 is the one alternate setting accepted here, in line with the 0 that the get
        // request reports.
        if (value != 0)
            break;
        return Result{};
    // Accepted without keeping anything, so the status reply above stays at zero.
    case REQUEST_CLEAR_FEATURE:
    case REQUEST_SET_FEATURE:
        return Result{};
    default:
        break;
    }
    return Result{STALL, 0, {}};
}

SimUsbDevice::Result SimUsbDevice::vendorControl(const uint8_t*, const std::vector<uint8_t>&) {
    return Result{STALL, 0, {}};
}

SimUsbDevice::Result SimUsbDevice::transfer(uint8_t endpointAddress, uint32_t length,
                                            const std::vector<uint8_t>& out) {
    std::lock_guard<std::mutex> lock(mutex);
    ++served;
    return endpointTransfer(endpointAddress, length, out);
}

SimUsbDevice::IsoResult SimUsbDevice::isoTransfer(uint8_t endpointAddress, const std::vector<uint32_t>& packetLengths,
                                                  const std::vector<uint8_t>& out) {
    std::lock_guard<std::mutex> lock(mutex);
    ++served;
    return isoEndpointTransfer(endpointAddress, packetLengths, out);
}

// The default for devices without isochronous endpoints. The result still has one entry per
// requested packet, so the caller can match them by index, and both the transfer and its packets
// are marked as stalled.
SimUsbDevice::IsoResult SimUsbDevice::isoEndpointTransfer(uint8_t, const std::vector<uint32_t>& packetLengths,
                                                          const std::vector<uint8_t>&) {
    IsoResult r;
    r.status = STALL;
    r.packets.resize(packetLengths.size());
    for (IsoPacket& p : r.packets)
        p.status = STALL;
    return r;
}

// A stall belongs to a single result and no halt is remembered, so there is nothing to clear; the
// call succeeds for any endpoint and is counted.
int32_t SimUsbDevice::clearHalt(uint8_t) {
    std::lock_guard<std::mutex> lock(mutex);
    ++served;
    return 0;
}

uint64_t SimUsbDevice::transfersServed() {
    std::lock_guard<std::mutex> lock(mutex);
    return served;
}

uint8_t SimUsbDevice::configuration() {
    std::lock_guard<std::mutex> lock(mutex);
    return activeConfiguration;
}
