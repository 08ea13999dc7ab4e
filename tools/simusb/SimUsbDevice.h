#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// A simulated USB device behind the hub: its descriptors, the standard
// control requests a host sends while it enumerates and configures a device,
// and the data endpoints of a concrete device (derived classes).
//
// Results follow the host side's conventions: status 0 or a negative error
// number (-32 for a stall), and for IN transfers the data. Every call runs
// under the device's own lock, so the hub's sessions may call from any
// thread.
class SimUsbDevice {
public:
    // The server's speed codes of the use acknowledgement.
    enum Speed : uint8_t { SPEED_LOW = 0, SPEED_FULL = 1, SPEED_HIGH = 2, SPEED_SUPER = 3 };

    static constexpr int32_t STALL = -32;

    struct Result {
        int32_t status = 0;
        uint32_t actual = 0;       // bytes moved
        std::vector<uint8_t> data; // IN data (actual bytes)
        bool held = false;         // no answer: the transfer stays open until the host unlinks it
    };

    // An isochronous transfer: one entry per packet. IN packets carry their
    // data; an OUT packet reports how many of its bytes the device took.
    struct IsoPacket {
        uint32_t actual = 0;
        int32_t status = 0;
        std::vector<uint8_t> data; // IN only (actual bytes)
    };
    struct IsoResult {
        int32_t status = 0;
        std::vector<IsoPacket> packets;
    };

    SimUsbDevice(uint16_t idVendor, uint16_t idProduct, Speed speed, std::string manufacturer, std::string product,
                 std::string serial);
    virtual ~SimUsbDevice() = default;

    SimUsbDevice(const SimUsbDevice&) = delete;
    SimUsbDevice& operator=(const SimUsbDevice&) = delete;

    uint16_t idVendor() const { return vendorId; }
    uint16_t idProduct() const { return productId; }
    Speed speed() const { return deviceSpeed; }
    const std::string& productName() const { return product; }
    const std::string& manufacturerName() const { return manufacturer; }

    // The 18-byte device descriptor and the full set of configuration 1.
    std::vector<uint8_t> deviceDescriptor() const;
    std::vector<uint8_t> configurationDescriptors() const;

    // A control transfer: setup packet as on the bus, OUT data.
    Result control(const uint8_t setup[8], const std::vector<uint8_t>& out);
    // A bulk or interrupt transfer on the endpoint address (bit 7: IN) of at
    // most length bytes (IN), or of the OUT data.
    Result transfer(uint8_t endpointAddress, uint32_t length, const std::vector<uint8_t>& out);
    // An isochronous transfer on the endpoint address (bit 7: IN) with the
    // packets' lengths; for OUT the packets' data lie back to back in out.
    IsoResult isoTransfer(uint8_t endpointAddress, const std::vector<uint32_t>& packetLengths,
                          const std::vector<uint8_t>& out);
    // CLEAR_FEATURE(ENDPOINT_HALT) as the server's own request.
    int32_t clearHalt(uint8_t endpointAddress);

    // How many control and data transfers the device has served.
    uint64_t transfersServed();
    uint8_t configuration();

protected:
    // The interface and endpoint descriptors of configuration 1 (after its
    // 9-byte header), with the number of interfaces.
    virtual std::vector<uint8_t> interfaceDescriptors() const = 0;
    virtual uint8_t numInterfaces() const { return 1; }
    // Vendor requests (bmRequestType bits 5-6 = 2); stall by default.
    virtual Result vendorControl(const uint8_t setup[8], const std::vector<uint8_t>& out);
    // Data endpoints; the caller holds the device lock.
    virtual Result endpointTransfer(uint8_t endpointAddress, uint32_t length, const std::vector<uint8_t>& out) = 0;
    // Isochronous endpoints; the caller holds the device lock. A device
    // without any stalls the transfer.
    virtual IsoResult isoEndpointTransfer(uint8_t endpointAddress, const std::vector<uint32_t>& packetLengths,
                                          const std::vector<uint8_t>& out);

    static std::vector<uint8_t> endpoint(uint8_t address, uint8_t attributes, uint16_t maxPacket, uint8_t interval);
    static Result inData(std::vector<uint8_t> data, uint32_t length);

    // Guards the device's state; held around every call of the hooks above.
    std::mutex mutex;

private:
    Result standardControl(const uint8_t setup[8]);
    std::vector<uint8_t> stringDescriptor(uint8_t index) const;

    uint16_t vendorId, productId;
    Speed deviceSpeed;
    std::string manufacturer, product, serial;

    uint8_t activeConfiguration = 0;
    uint64_t served = 0;
};
