/*
 * Finds free ports of the kernel's virtual USB host controller through its sysfs status files, and
 * attaches or detaches devices by writing one text line to its control files. The kernel version
 * given at construction selects the directory, the column layout and whether several status files
 * are read. A caller gets a port from the search and passes it to the attach call. The search
 * reserves nothing, so the attach write is what claims the port.
 */
#include "usbip/VhciSysfs.h"

#include "usbip/PlatformRoot.h"

#include <wx/log.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A sysfs attribute holds at most one page; a larger file is not a status
// file of the kernel's and is read no further than this.
constexpr size_t MAX_STATUS_BYTES = 64 * 1024;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        size_t start = i;
        while (i < line.size() && !isBlank(line[i]))
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Decimal digits only ("0008" is 8); -1 for anything else.
int parseDecimal(const std::string& word) {
    // Nine digits give at most 999999999, which fits an int, so the loop below cannot overflow.
    if (word.empty() || word.size() > 9)
        return -1;
    int v = 0;
    for (char c : word) {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

} // namespace

VhciSysfs::VhciSysfs(int major, int minor) : kernelMajor(major), kernelMinor(minor) {}

// Reads only the two leading numbers, so "5.15.0-generic" gives 5 and 15. On false the caller's
// major and minor are left as they were.
bool VhciSysfs::parseKernelRelease(const char* release, int& major, int& minor) {
    int maj = 0, min = 0;
    if (!release || std::sscanf(release, "%d.%d", &maj, &min) != 2)
        return false;
    major = maj;
    minor = min;
    return true;
}

// The new layout starts at 4.13: 4.12 is old, 4.13 and 5.0 are new. The paths, the column parsing
// and the port search all depend on this one test.
bool VhciSysfs::isNewLayout() const {
    return kernelMajor > 4 || (kernelMajor == 4 && kernelMinor >= 13);
}

std::string VhciSysfs::platformDir() const {
    return PlatformRoot::path(isNewLayout() ? "/sys/devices/platform/vhci_hcd.0"
                                            : "/sys/devices/platform/vhci_hcd");
}

// Index 0 has no suffix; index 1 gives "status.1" in the same directory.
std::string VhciSysfs::statusPath(int index) const {
    if (index == 0)
        return platformDir() + "/status";
    return platformDir() + "/status." + std::to_string(index);
}

// False means only that the file could not be opened. A failed read still returns true, with
// readErrno set and whatever was read before it in text, so callers must also check for empty
// text.
bool VhciSysfs::readStatusFile(const std::string& path, std::string& text, int& readErrno) {
    text.clear();
    readErrno = 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        readErrno = errno;
        return false;
    }
    char buf[4096];
    while (text.size() < MAX_STATUS_BYTES) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the read before any data arrived, so it is simply tried again.
            if (errno == EINTR)
                continue;
            readErrno = errno;
            break;
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// Turns each row after the header into a PortStatus. In the new layout "hs 0008 004" gives hub hs,
// port 8, status 4; the old layout has no hub column, so port and status come first and hub keeps
// its default. Further columns are ignored.
std::vector<VhciSysfs::PortStatus> VhciSysfs::parseStatus(const std::string& text) const {
    std::vector<PortStatus> ports;
    const bool hubColumn = isNewLayout();
    size_t pos = text.find('\n'); // the header line is skipped
    while (pos != std::string::npos && pos < text.size()) {
        size_t start = pos + 1;
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Advanced before the row is examined, so that the continue statements below move on to
        // the next row instead of looping on this one. After the last row it is npos, which ends
        // the loop.
        pos = end;
        std::vector<std::string> w = splitWords(line);
        PortStatus p;
        if (hubColumn) {
            if (w.size() < 3)
                continue;
            p.hub = w[0];
            p.port = parseDecimal(w[1]);
            p.status = parseDecimal(w[2]);
        } else {
            if (w.size() < 2)
                continue;
            p.port = parseDecimal(w[0]);
            p.status = parseDecimal(w[1]);
        }
        // parseDecimal gives -1 for a word that is not a number, so such a row is dropped.
        if (p.port >= 0 && p.status >= 0)
            ports.push_back(p);
    }
    return ports;
}

// Returns the first free port, or -1 when there is none or the status cannot be read. The old
// layout has a single status file without hub types, so speed plays no part there.
int VhciSysfs::usbip_vhci_get_free_port(int speed) {
    if (isNewLayout())
        return usbip_vhci_get_free_port_new_method(speed);

    std::string text;
    int readErrno = 0;
    if (!readStatusFile(statusPath(0), text, readErrno)) {
        wxLogError("Error %lu reading vhci_hcd status, is the vhci_hcd driver loaded?",
                   static_cast<unsigned long>(readErrno));
        return -1;
    }
    if (text.empty()) {
        wxLogError("Error %lu reading free virtual port", static_cast<unsigned long>(readErrno));
        return -1;
    }
    for (const PortStatus& p : parseStatus(text)) {
        if (p.status == VDEV_ST_NULL)
            return p.port;
    }
    return -1;
}

// Searches status, status.1, status.2 and so on, and returns the first free port on a hub of the
// wanted kind. SPEED_SUPER needs an "ss" port; every other speed takes an "hs" one.
int VhciSysfs::usbip_vhci_get_free_port_new_method(int speed) {
    const char* wantedHub = speed == SPEED_SUPER ? "ss" : "hs";
    for (int i = 0;; ++i) {
        std::string text;
        int readErrno = 0;
        if (!readStatusFile(statusPath(i), text, readErrno)) {
            // The files are numbered without gaps, so the first missing one means that all ports
            // have been looked at. Any other open error is reported as a failure to read.
            if (readErrno == ENOENT) {
                wxLogError("There are no more free vhci_hcd ports, this device cant be attached!");
            } else {
                wxLogMessage("Error %lu reading vhci_hcd status", static_cast<unsigned long>(readErrno));
            }
            return -1;
        }
        if (text.empty()) {
            wxLogError("Error %lu determining free virtual port", static_cast<unsigned long>(readErrno));
            return -1;
        }
        for (const PortStatus& p : parseStatus(text)) {
            // The number comes from the row itself, not from the file index, and is what attach
            // and detach expect.
            if (p.status == VDEV_ST_NULL && p.hub == wantedHub)
                return p.port;
        }
    }
}

// Collects the ports of all status files in file order, used and free alike. It logs nothing: the
// first file that is missing or empty just ends the list, which may then be empty.
std::vector<VhciSysfs::PortStatus> VhciSysfs::listPorts() {
    std::vector<PortStatus> all;
    for (int i = 0;; ++i) {
        std::string text;
        int readErrno = 0;
        if (!readStatusFile(statusPath(i), text, readErrno) || text.empty())
            break;
        std::vector<PortStatus> ports = parseStatus(text);
        all.insert(all.end(), ports.begin(), ports.end());
        // The old layout has only the one file.
        if (!isNewLayout())
            break;
    }
    return all;
}

// Returns 0 when the kernel took the whole line, otherwise -1 after logging. Both message formats
// must contain exactly one %lu, which receives the error number.
int VhciSysfs::writeControlFile(const char* name, const std::string& line, const char* openError,
                                const char* writeError) {
    const std::string path = platformDir() + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        wxLogError(openError, static_cast<unsigned long>(errno));
        return -1;
    }
    // The kernel takes the line in one write and answers a refusal (a busy
    // or unknown port, a bad descriptor) as the write's error.
    ssize_t n;
    do {
        n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(line.size())) {
        // A short write sets no errno, so EIO is reported for it. The value is saved before the
        // logging and close calls, which may change errno.
        const int err = n < 0 ? errno : EIO;
        wxLogError(writeError, static_cast<unsigned long>(err));
        ::close(fd);
        return -1;
    }
    ::close(fd);
    return 0;
}

// The kernel looks up sockfd in the process that does the write, so the socket must be open in
// this process at that moment. Port 8, socket 12, devid 65538 and speed 3 give the line "8 12
// 65538 3".
int VhciSysfs::usbip_vhci_attach_device(int port, int sockfd, uint32_t devid, uint32_t speed) {
    // The whole port number: controllers past the first have ports above
    // 255 once enough of them exist, and a truncated number names another
    // controller's port.
    char line[64];
    std::snprintf(line, sizeof line, "%u %d %u %u", static_cast<unsigned>(port), sockfd, devid, speed);
    return writeControlFile("attach", line,
                            "Open error %lu while attaching device to the virtual host controller",
                            "Write error %lu while attaching device to the virtual host controller");
}

// Detaching needs only the port number, written as plain decimal.
int VhciSysfs::usbip_vhci_detach_device(int port) {
    char line[64];
    std::snprintf(line, sizeof line, "%d", port);
    return writeControlFile("detach", line,
                            "Open error %lu when detaching device from virtual host controller",
                            "Write error %lu when detaching device from virtual host controller");
}
