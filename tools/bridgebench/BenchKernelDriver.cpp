/*
 * Plays the kernel's part in a USB/IP attach: it keeps a status file of 16 ports in step with the
 * ports in use and holds a duplicate of each attached socket. An attach runs the base class's
 * step, marks the port, records the duplicate and wakes waitForAttach(); a detach frees the port
 * and closes the duplicate. One mutex guards these records and the status file.
 */
#include "BenchKernelDriver.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {
constexpr int HIGH_SPEED_PORTS = 8;
constexpr int SUPER_SPEED_PORTS = 8;
} // namespace

BenchKernelDriver::BenchKernelDriver(Application* application, ServerMessageSink* sink, const std::string& root)
    : LinuxClientDriver(application, sink), dir(root + "/sys/devices/platform/vhci_hcd.0") {
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/attach", std::ios::trunc);
    std::ofstream(dir + "/detach", std::ios::trunc);
    std::lock_guard<std::mutex> lock(mutex);
    writeStatusLocked();
}

BenchKernelDriver::~BenchKernelDriver() {
    // Called here because in the base destructor a virtual call such as detachFromVhci() would no
    // longer reach this class.
    stop();
    for (const Attach& a : attaches)
        if (a.kernelEnd >= 0)
            ::close(a.kernelEnd);
}

bool BenchKernelDriver::waitForAttach(size_t n, int timeoutMs, Attach& attach) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!attached.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return attaches.size() > n; }))
        return false;
    attach = attaches[n];
    return true;
}

bool BenchKernelDriver::readKernelRelease(std::string& release) {
    release = "6.1.0-bench";
    return true;
}

int BenchKernelDriver::attachToVhci(int port, int sockfd, uint32_t devid, uint32_t kernelSpeed) {
    // The kernel takes its reference while the line is written.
    const int reference = ::fcntl(sockfd, F_DUPFD_CLOEXEC, 0);
    const int rc = LinuxClientDriver::attachToVhci(port, sockfd, devid, kernelSpeed);
    std::lock_guard<std::mutex> lock(mutex);
    if (rc != 0 || reference < 0) {
        if (reference >= 0)
            ::close(reference);
        return -1;
    }
    usedPorts.insert(port);
    writeStatusLocked();
    // The two lists grow together, so that index i means the same attach in both.
    attaches.push_back(Attach{devid, reference});
    portOfAttach.push_back(port);
    attached.notify_all();
    return 0;
}

int BenchKernelDriver::detachFromVhci(int port) {
    const int rc = LinuxClientDriver::detachFromVhci(port);
    std::lock_guard<std::mutex> lock(mutex);
    usedPorts.erase(port);
    writeStatusLocked();
    // Entries are marked with -1 and never removed, which keeps attach numbers stable when a port
    // is used again.
    for (size_t i = 0; i < attaches.size(); ++i) {
        if (portOfAttach[i] == port && attaches[i].kernelEnd >= 0) {
            ::close(attaches[i].kernelEnd);
            attaches[i].kernelEnd = -1;
        }
    }
    return rc;
}

void BenchKernelDriver::writeSystemLogMarker(const std::string&) {}

void BenchKernelDriver::writeStatusLocked() {
    std::string s = "hub port sta spd dev      sockfd local_busid\n";
    char line[96];
    for (int port = 0; port < HIGH_SPEED_PORTS + SUPER_SPEED_PORTS; ++port) {
        const bool taken = usedPorts.count(port) != 0;
        // Port 3 in use gives "hs  0003 006 003 00000000 000000 1-1"; ports 8 to 15 are the "ss"
        // ones.
        std::snprintf(line, sizeof line, "%s  %04d %03d %03d %08x %06d %s\n", port < HIGH_SPEED_PORTS ? "hs" : "ss",
                      port, taken ? 6 : 4, taken ? 3 : 0, 0u, 0, taken ? "1-1" : "0-0");
        s += line;
    }
    std::ofstream(dir + "/status", std::ios::trunc) << s;
}
