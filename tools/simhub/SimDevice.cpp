/*
 * Turns the fields of a simulated device into the byte record the hub announces, and makes sets of
 * ready-filled devices for a hub to list. deviceInfo lays the fields out at fixed offsets counted
 * from the start of the message, so the payload begins at 33, behind the header. The record is a
 * snapshot: a field changed later reaches a client only through a new call of deviceInfo.
 */
#include "SimDevice.h"

#include "HubMessageType.h"

HubMessage SimDevice::deviceInfo(uint32_t payloadLength) const {
    // The record is written at full size and cut to L afterwards, so a short
    // record is exactly the prefix an older hub sends.
    HubMessage m(HUB_DEVICE_INFO, FULL_RECORD_LENGTH);
    auto& b = m.bytes;
    HubWire::put16(b, 33, idVendor);
    HubWire::put16(b, 35, idProduct);
    HubWire::putText(b, 37, 64, vendor);
    HubWire::putText(b, 101, 64, product);
    HubWire::put32(b, 165, address);
    HubWire::put8(b, 169, state);
    HubWire::putBytes(b, 170, boundConnectionUUID.data(), 16);
    HubWire::putBytes(b, 186, boundConnectionIp.data(), 4);
    HubWire::putText(b, 190, 64, nickname);
    HubWire::put8(b, 254, numConfigurations);
    HubWire::put8(b, 255, numInterfacesInFirstConfiguration);
    HubWire::put8(b, 256, firstInterfaceClass);
    HubWire::put8(b, 257, firstInterfaceSubClass);
    HubWire::put8(b, 258, firstInterfaceProtocol);
    HubWire::putText(b, 259, 64, clientId);
    HubWire::putBytes(b, 323, boundConnectionIp6.data(), 16);
    HubWire::putText(b, 339, 128, deviceSerial);
    HubWire::putText(b, 467, 64, boundClientHostname);
    HubWire::put8(b, 531, hideClientInfo ? 1 : 0);
    // The last byte written is 531, and 33 + 499 = 532 is the full size. With L = 226 the message
    // ends at 33 + 226 = 259, just before clientId, so the client id and the fields after it are
    // dropped.
    m.setPayloadLength(payloadLength);
    return m;
}

std::vector<SimDevice> SimDevice::defaultSet(int n) {
    std::vector<SimDevice> set;
    for (int i = 0; i < n; ++i) {
        SimDevice d;
        d.address = uint32_t(i + 1);
        switch (i % 3) {
        case 0:
            d.idVendor = 0x0781;
            d.idProduct = 0x5567;
            d.vendor = "SimDisk";
            d.product = "Storage Stick";
            d.firstInterfaceClass = 8;      // mass storage
            d.firstInterfaceSubClass = 6;   // SCSI
            d.firstInterfaceProtocol = 0x50;  // bulk-only
            break;
        case 1:
            d.idVendor = 0x046d;
            d.idProduct = 0xc31c;
            d.vendor = "SimKeys";
            d.product = "Keyboard";
            d.firstInterfaceClass = 3;  // HID
            d.firstInterfaceSubClass = 1;
            d.firstInterfaceProtocol = 1;
            break;
        default:
            d.idVendor = 0x0403;
            d.idProduct = 0x6001;
            d.vendor = "SimSerial";
            d.product = "UART Adapter";
            d.firstInterfaceClass = 0xff;
            break;
        }
        // For i = 3 the product becomes "Storage Stick 4", with address 4 and serial SIM1003, so
        // the copies of one kind stay distinct.
        if (i >= 3)
            d.product += " " + std::to_string(i + 1);
        d.deviceSerial = "SIM" + std::to_string(1000 + i);
        set.push_back(d);
    }
    return set;
}
