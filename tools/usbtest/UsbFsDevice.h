#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One USB device reached through the kernel's usbfs (/dev/bus/usb/BBB/DDD),
// found by its idVendor and idProduct under /sys/bus/usb/devices. Every call
// answers 0 or a negative error number (-EPIPE for a stall).
class UsbFsDevice {
public:
    struct Location {
        std::string name; // sysfs name, e.g. "1-1"
        std::string path; // its sysfs directory
        int busnum = 0;
        int devnum = 0;
        std::string speed;   // sysfs "speed", e.g. "480"
        std::string product; // sysfs "product", may be empty
    };

    UsbFsDevice() = default;
    ~UsbFsDevice();
    UsbFsDevice(const UsbFsDevice&) = delete;
    UsbFsDevice& operator=(const UsbFsDevice&) = delete;

    // Looks for the device under sysfsDir (a device directory, not an
    // interface one); false when it is not there.
    static bool find(const std::string& sysfsDir, uint16_t vid, uint16_t pid, Location& where);

    // Opens devDir/BBB/DDD read-write; 0 or -errno.
    int open(const std::string& devDir, const Location& where);

    int control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                uint16_t length, unsigned timeoutMs, size_t& actual);

    // A bulk or interrupt transfer on the endpoint (bit 7 set for IN). The
    // interface that holds the endpoint is claimed first, taking it from a
    // kernel driver when one has it.
    int transfer(uint8_t endpoint, uint8_t* data, size_t length, unsigned timeoutMs, size_t& actual);

    int setConfiguration(int value);
    int setInterface(int interface, int alternate);
    int clearHalt(uint8_t endpoint);

    // The endpoint's transfer type from the active configuration's
    // descriptors (0 control, 1 isochronous, 2 bulk, 3 interrupt), or -1.
    int endpointType(uint8_t endpoint);

private:
    // Interface number of the endpoint in the active configuration, or -1.
    int interfaceOf(uint8_t endpoint, int* type);
    int claimForEndpoint(uint8_t endpoint);
    int activeConfiguration();

    int fd = -1;
    std::string sysfsPath;
    std::vector<int> claimed;
};
