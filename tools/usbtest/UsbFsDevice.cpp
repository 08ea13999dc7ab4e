/*
 * Finds a USB device by its ids in sysfs, opens its usbfs node and runs transfers and state
 * changes on it through ioctls. find() fills the Location that open() needs, and open() must
 * succeed before a transfer, since the others share its descriptor. Calls that name an endpoint
 * first look up its interface in the descriptors and claim it; claimed remembers each one so that
 * it is claimed once and released at the end. The ioctl-based calls return 0 or a negative errno.
 */
#include "UsbFsDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

std::string readAttr(const std::string& dir, const char* name) {
    std::ifstream in(dir + "/" + name);
    std::string v;
    std::getline(in, v);
    return v;
}

// A signal only repeats the request. Any other failure leaves errno as the ioctl set it, which
// callers read straight afterwards.
int ioctlRetry(int fd, unsigned long request, void* arg) {
    int rc;
    do {
        rc = ::ioctl(fd, request, arg);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

} // namespace

UsbFsDevice::~UsbFsDevice() {
    if (fd >= 0) {
        for (int i : claimed) {
            unsigned int n = static_cast<unsigned int>(i);
            ::ioctl(fd, USBDEVFS_RELEASEINTERFACE, &n);
        }
        ::close(fd);
    }
}

bool UsbFsDevice::find(const std::string& sysfsDir, uint16_t vid, uint16_t pid, Location& where) {
    DIR* d = ::opendir(sysfsDir.c_str());
    if (!d)
        return false;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name[0] == '.' || name.find(':') != std::string::npos)
            continue; // interfaces carry a colon
        const std::string dir = sysfsDir + "/" + name;
        const std::string v = readAttr(dir, "idVendor"), p = readAttr(dir, "idProduct");
        // Missing ids would otherwise parse as 0 and match a search for id 0.
        if (v.empty() || p.empty())
            continue;
        if (std::strtoul(v.c_str(), nullptr, 16) != vid || std::strtoul(p.c_str(), nullptr, 16) != pid)
            continue;
        where.name = name;
        where.path = dir;
        where.busnum = std::atoi(readAttr(dir, "busnum").c_str());
        where.devnum = std::atoi(readAttr(dir, "devnum").c_str());
        where.speed = readAttr(dir, "speed");
        where.product = readAttr(dir, "product");
        // A match without usable bus and device numbers cannot be opened, so the search goes on,
        // though where already holds its values.
        found = where.busnum > 0 && where.devnum > 0;
        if (found)
            break;
    }
    ::closedir(d);
    return found;
}

int UsbFsDevice::open(const std::string& devDir, const Location& where) {
    char path[64];
    // Bus 1, device 5 becomes "/001/005", the zero-padded form of usbfs node names.
    std::snprintf(path, sizeof path, "/%03d/%03d", where.busnum, where.devnum);
    fd = ::open((devDir + path).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    sysfsPath = where.path;
    return 0;
}

int UsbFsDevice::control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                         uint16_t length, unsigned timeoutMs, size_t& actual) {
    usbdevfs_ctrltransfer c{};
    c.bRequestType = requestType;
    c.bRequest = request;
    c.wValue = value;
    c.wIndex = index;
    c.wLength = length;
    c.timeout = timeoutMs;
    c.data = data;
    int rc = ioctlRetry(fd, USBDEVFS_CONTROL, &c);
    if (rc < 0)
        return -errno;
    // A successful control ioctl returns the bytes moved in the data stage, which may be fewer
    // than length. On failure actual is left alone.
    actual = static_cast<size_t>(rc);
    return 0;
}

int UsbFsDevice::activeConfiguration() {
    return std::atoi(readAttr(sysfsPath, "bConfigurationValue").c_str());
}

int UsbFsDevice::interfaceOf(uint8_t endpoint, int* type) {
    // Reading the usbfs file gives the device descriptor and then every
    // configuration's full descriptor set.
    std::vector<uint8_t> d(65536);
    // Offset 0 makes each call read from the start, whatever was read before; 18 bytes is a whole
    // device descriptor.
    ssize_t n = ::pread(fd, d.data(), d.size(), 0);
    if (n < 18)
        return -1;
    d.resize(static_cast<size_t>(n));
    const int active = activeConfiguration();
    size_t pos = d[0];
    while (pos + 9 <= d.size()) {
        // The total length is little-endian and covers the configuration with all its interfaces
        // and endpoints, so it leads to the next one: with bytes 20 00 hex at position 18, that is
        // 18 + 32 = 50. A total below 9 is refused, as zero would never advance pos.
        const size_t total = d[pos + 2] | (d[pos + 3] << 8);
        if (d[pos + 1] != 2 || total < 9)
            return -1;
        const size_t end = std::min(d.size(), pos + total);
        if (d[pos + 5] == active) {
            int iface = -1;
            // Endpoint descriptors follow their interface's descriptor, so iface holds the latest
            // interface number seen. A length below 2 ends the walk, because a zero length would
            // loop for ever.
            for (size_t p = pos; p + 2 <= end && d[p] >= 2; p += d[p]) {
                if (d[p + 1] == 4 && p + 3 <= end)
                    iface = d[p + 2];
                if (d[p + 1] == 5 && p + 4 <= end && d[p + 2] == endpoint) {
                    // The low two bits of the attributes are the transfer type: 0 control, 1
                    // isochronous, 2 bulk, 3 interrupt.
                    if (type)
                        *type = d[p + 3] & 3;
                    return iface;
                }
            }
            return -1;
        }
        pos = end;
    }
    return -1;
}

int UsbFsDevice::endpointType(uint8_t endpoint) {
    // Endpoint 0, in either direction (0x00 or 0x80), is control and has no endpoint descriptor to
    // look up.
    if ((endpoint & 0x7f) == 0)
        return 0;
    int type = -1;
    return interfaceOf(endpoint, &type) >= 0 ? type : -1;
}

int UsbFsDevice::claimForEndpoint(uint8_t endpoint) {
    const int iface = interfaceOf(endpoint, nullptr);
    if (iface < 0)
        return -ENOENT;
    if (std::find(claimed.begin(), claimed.end(), iface) != claimed.end())
        return 0;
    unsigned int n = static_cast<unsigned int>(iface);
    if (ioctlRetry(fd, USBDEVFS_CLAIMINTERFACE, &n) < 0) {
        if (errno != EBUSY)
            return -errno;
        // A kernel driver has it: take it over.
        usbdevfs_ioctl cmd{};
        cmd.ifno = iface;
        cmd.ioctl_code = USBDEVFS_DISCONNECT;
        // The result is not checked here, because the second claim decides whether the takeover
        // worked.
        ioctlRetry(fd, USBDEVFS_IOCTL, &cmd);
        if (ioctlRetry(fd, USBDEVFS_CLAIMINTERFACE, &n) < 0)
            return -errno;
    }
    claimed.push_back(iface);
    return 0;
}

int UsbFsDevice::transfer(uint8_t endpoint, uint8_t* data, size_t length, unsigned timeoutMs, size_t& actual) {
    // The claim comes first because usbfs ties endpoint transfers to a claimed interface. Endpoint
    // 0 ends here with -ENOENT; its transfers go through control().
    int rc = claimForEndpoint(endpoint);
    if (rc < 0)
        return rc;
    usbdevfs_bulktransfer b{};
    b.ep = endpoint;
    b.len = static_cast<unsigned int>(length);
    b.timeout = timeoutMs;
    b.data = data;
    rc = ioctlRetry(fd, USBDEVFS_BULK, &b);
    if (rc < 0)
        return -errno;
    actual = static_cast<size_t>(rc);
    return 0;
}

int UsbFsDevice::setConfiguration(int value) {
    unsigned int v = static_cast<unsigned int>(value);
    return ioctlRetry(fd, USBDEVFS_SETCONFIGURATION, &v) < 0 ? -errno : 0;
}

int UsbFsDevice::setInterface(int interface, int alternate) {
    usbdevfs_setinterface s{};
    s.interface = static_cast<unsigned int>(interface);
    s.altsetting = static_cast<unsigned int>(alternate);
    unsigned int n = s.interface;
    // A claim made here is recorded, so later endpoint calls skip it and the destructor releases
    // it. If it fails, the ioctl below still runs and its result is what the caller gets.
    if (std::find(claimed.begin(), claimed.end(), interface) == claimed.end()) {
        if (ioctlRetry(fd, USBDEVFS_CLAIMINTERFACE, &n) == 0)
            claimed.push_back(interface);
    }
    return ioctlRetry(fd, USBDEVFS_SETINTERFACE, &s) < 0 ? -errno : 0;
}

int UsbFsDevice::clearHalt(uint8_t endpoint) {
    int rc = claimForEndpoint(endpoint);
    if (rc < 0)
        return rc;
    // The endpoint number keeps its direction bit: 0x81 and 0x01 are separate endpoints with
    // separate halts.
    unsigned int ep = endpoint;
    return ioctlRetry(fd, USBDEVFS_CLEAR_HALT, &ep) < 0 ? -errno : 0;
}
