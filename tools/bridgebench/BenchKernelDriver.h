#pragma once

#include "usbip/LinuxClientDriver.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// The driver bridge as the client runs it, against a temporary sysfs tree in
// vhci_hcd's form (Linux 4.13 and later) instead of the kernel: the attach
// and detach lines go to the tree's files, and where the kernel would take its
// own reference to the socket named in the attach line, this class keeps one,
// so that the benchmark can play the kernel on it.
//
// Point the platform root at the tree (PlatformRoot::setForTesting) before
// the driver starts.
class BenchKernelDriver : public LinuxClientDriver {
public:
    struct Attach {
        uint32_t devid;
        int kernelEnd; // owned by the driver object; closed at detach or destruction
    };

    // Writes the vhci_hcd files under root (the tree the platform root points
    // at).
    BenchKernelDriver(Application* application, ServerMessageSink* sink, const std::string& root);
    ~BenchKernelDriver() override;

    // The attach number n (0 for the first), waited for at most timeoutMs;
    // false when it did not happen in time.
    bool waitForAttach(size_t n, int timeoutMs, Attach& attach);

protected:
    bool readKernelRelease(std::string& release) override;
    int attachToVhci(int port, int sockfd, uint32_t devid, uint32_t kernelSpeed) override;
    int detachFromVhci(int port) override;
    void writeSystemLogMarker(const std::string& text) override;

private:
    void writeStatusLocked();

    std::string dir;
    std::mutex mutex;
    std::condition_variable attached;
    std::set<int> usedPorts;
    std::vector<Attach> attaches;
    std::vector<int> portOfAttach;
};
