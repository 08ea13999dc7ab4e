/*
 * Simulates an isochronous source and sink. IN packets are computed from their index and offset
 * alone, so a test can work out the expected bytes with inPacketLength() and inByte(). OUT data is
 * kept whole until the next OUT transfer replaces it, and lastOut() hands a copy to the test under
 * the mutex that the base class holds during transfers.
 */
#include "SimIsoDevice.h"

SimIsoDevice::SimIsoDevice()
    : SimUsbDevice(VENDOR_ID, PRODUCT_ID, SPEED_FULL, "Harlune Test", "Iso Stream", "ISO-0001") {}

// For 192-byte packets the lengths run 192, 96, 0 and then repeat; half of an odd length is
// rounded down.
uint32_t SimIsoDevice::inPacketLength(uint32_t packetLength, uint32_t index) {
    switch (index % 3) {
    case 0:
        return packetLength;
    case 1:
        return packetLength / 2;
    default:
        return 0;
    }
}

std::vector<uint8_t> SimIsoDevice::lastOut() {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

std::vector<uint8_t> SimIsoDevice::interfaceDescriptors() const {
    std::vector<uint8_t> d;
    for (uint8_t b : {9, 4, 0, 0, 2, 0xff, 0, 0, 0})
        d.push_back(b);
    for (uint8_t b : endpoint(IN_ENDPOINT, 1, PACKET_SIZE, 1))
        d.push_back(b);
    for (uint8_t b : endpoint(OUT_ENDPOINT, 1, PACKET_SIZE, 1))
        d.push_back(b);
    return d;
}

// Both endpoints are isochronous, so a plain transfer stalls whatever its address.
SimUsbDevice::Result SimIsoDevice::endpointTransfer(uint8_t, uint32_t, const std::vector<uint8_t>&) {
    return Result{STALL, 0, {}};
}

SimUsbDevice::IsoResult SimIsoDevice::isoEndpointTransfer(uint8_t endpointAddress,
                                                          const std::vector<uint32_t>& packetLengths,
                                                          const std::vector<uint8_t>& out) {
    // Other addresses get the base class's answer, which stalls the transfer and its packets.
    if (endpointAddress != IN_ENDPOINT && endpointAddress != OUT_ENDPOINT)
        return SimUsbDevice::isoEndpointTransfer(endpointAddress, packetLengths, out);
    IsoResult r;
    r.packets.resize(packetLengths.size());
    if (endpointAddress == IN_ENDPOINT) {
        for (uint32_t i = 0; i < packetLengths.size(); ++i) {
            IsoPacket& p = r.packets[i];
            p.actual = inPacketLength(packetLengths[i], i);
            // Holds just the bytes sent: a short packet is not padded to the requested length.
            for (uint32_t j = 0; j < p.actual; ++j)
                p.data.push_back(inByte(i, j));
        }
        return r;
    }
    received = out;
    for (uint32_t i = 0; i < packetLengths.size(); ++i)
        r.packets[i].actual = packetLengths[i];
    return r;
}
