#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The kernel's USB/IP virtual host controller as sysfs shows it: finding a
// free virtual port, attaching a device (handing the kernel one end of a
// stream socket) and detaching it. Linux 4.13 changed the layout: before it
// one "vhci_hcd" device with one status file of port and status columns;
// from it "vhci_hcd.0" with one status file per controller ("status",
// "status.1", ...) whose lines start with the hub ("hs" or "ss").
//
// The layout follows the kernel version given at construction (the release
// that the driver read when it started). Paths are taken under PlatformRoot.
// Failures are logged as errors with the error number; the caller adds its
// own line.
class VhciSysfs {
public:
    // The kernel's usb_device_speed numbers written in the attach line.
    enum KernelSpeed { SPEED_LOW = 1, SPEED_FULL = 2, SPEED_HIGH = 3, SPEED_SUPER = 5 };

    // Status word of a free port (VDEV_ST_NULL).
    static constexpr int VDEV_ST_NULL = 4;

    // One port line of a status file.
    struct PortStatus {
        std::string hub; // "hs" or "ss"; empty in the layout before 4.13
        int port = -1;
        int status = -1;
    };

    VhciSysfs(int kernelMajor, int kernelMinor);

    // Reads "major.minor" from a kernel release text ("4.15.0-20-generic"
    // gives 4 and 15); false when it does not start that way.
    static bool parseKernelRelease(const char* release, int& major, int& minor);

    // True from Linux 4.13 on.
    bool isNewLayout() const;

    // A free port for a device of the given kernel speed, or -1.
    int usbip_vhci_get_free_port(int speed);
    int usbip_vhci_get_free_port_new_method(int speed);

    // Writes the attach line "<port> <sockfd> <devid> <speed>"; 0 or -1.
    int usbip_vhci_attach_device(int port, int sockfd, uint32_t devid, uint32_t speed);

    // Writes the detach line "<port>"; 0 or -1.
    int usbip_vhci_detach_device(int port);

    // Every port line of every status file, in file order; empty when no
    // status file can be read. For diagnostics and tests; logs nothing.
    std::vector<PortStatus> listPorts();

    // The platform directory of the layout, under the current root.
    std::string platformDir() const;

    // The path of the i-th status file of the layout.
    std::string statusPath(int index) const;

private:
    // Reads a whole status file: false when it cannot be opened, true
    // otherwise (the text is empty when nothing could be read); readErrno
    // holds the error number of the failure either way.
    static bool readStatusFile(const std::string& path, std::string& text, int& readErrno);

    // The port lines of a status text, after its header line.
    std::vector<PortStatus> parseStatus(const std::string& text) const;

    int writeControlFile(const char* name, const std::string& line, const char* openError,
                         const char* writeError);

    int kernelMajor;
    int kernelMinor;
};
