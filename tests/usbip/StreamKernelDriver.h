#pragma once

#include "usbip/LinuxClientDriver.h"

#include <atomic>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

namespace testutil {

// The driver with the kernel played over the real socket pairs: an attach
// keeps the kernel's end of the stream by local device id.
class StreamKernelDriver : public LinuxClientDriver {
public:
    using LinuxClientDriver::LinuxClientDriver;
    ~StreamKernelDriver() override {
        stop();
        for (auto& k : ends)
            ::close(k.second);
    }

    int kernelEnd(uint32_t devid) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = ends.find(devid);
        return it == ends.end() ? -1 : it->second;
    }
    // The local device id of the latest attach (0 before the first).
    uint32_t lastDevid() {
        std::lock_guard<std::mutex> lock(mutex);
        return latest;
    }
    // The kernel speed of the attach line (0 when none was written).
    uint32_t speedOf(uint32_t devid) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = speeds.find(devid);
        return it == speeds.end() ? 0 : it->second;
    }

protected:
    bool readKernelRelease(std::string& release) override {
        release = "6.1.0-13-amd64";
        return true;
    }
    int findFreeVhciPort(int) override { return nextPort++; }
    int attachToVhci(int, int sockfd, uint32_t devid, uint32_t speed) override {
        std::lock_guard<std::mutex> lock(mutex);
        ends[devid] = ::fcntl(sockfd, F_DUPFD_CLOEXEC, 0);
        speeds[devid] = speed;
        latest = devid;
        return 0;
    }
    int detachFromVhci(int) override { return 0; }
    void writeSystemLogMarker(const std::string&) override {}

private:
    std::atomic<int> nextPort{0};
    std::mutex mutex;
    std::map<uint32_t, int> ends;
    std::map<uint32_t, uint32_t> speeds;
    uint32_t latest = 0;
};

} // namespace testutil
