#pragma once

#include "usbip/LinuxClientDriver.h"
#include "tests/harness/TempTree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace testutil {

// The Linux driver against a temporary sysfs tree that plays vhci_hcd. The
// tree's status, attach and detach files have the real module's form; the
// driver writes them as it would on a real system. Around each sysfs write
// the fake does what the kernel does: at attach it checks the descriptor
// named in the line (an open unix-domain stream socket at that moment) and
// keeps its own reference to it, marks the port taken in the status file; at
// detach it frees the port and drops its reference.
class FakeKernelDriver : public LinuxClientDriver {
public:
    struct Attach {
        int port;
        int sockfd;
        uint32_t devid;
        uint32_t speed;
        bool openUnixStream; // the descriptor was an open AF_UNIX stream socket at write time
        bool closeOnExec;
        std::string line; // the attach file after the write
    };

    FakeKernelDriver(Application* app, ServerMessageSink* sink, const TempTree& sysfs, const std::string& release)
        : LinuxClientDriver(app, sink), tree(sysfs), kernelRelease(release) {
        int major = 0, minor = 0;
        std::sscanf(release.c_str(), "%d.%d", &major, &minor);
        newLayout = major > 4 || (major == 4 && minor >= 13);
        dir = newLayout ? "sys/devices/platform/vhci_hcd.0" : "sys/devices/platform/vhci_hcd";
        tree.write(dir + "/attach", "");
        tree.write(dir + "/detach", "");
        writeStatus();
    }

    ~FakeKernelDriver() override {
        stop();
        for (auto& k : kernelEnds)
            ::close(k.second);
    }

    // Ports that the status files show as taken from the start.
    void takePorts(const std::set<int>& ports) {
        std::lock_guard<std::mutex> lock(mutex);
        used.insert(ports.begin(), ports.end());
        writeStatusLocked();
    }

    std::vector<Attach> attaches() {
        std::lock_guard<std::mutex> lock(mutex);
        return attachCalls;
    }
    std::vector<int> detaches() {
        std::lock_guard<std::mutex> lock(mutex);
        return detachCalls;
    }
    std::vector<std::string> markers() {
        std::lock_guard<std::mutex> lock(mutex);
        return markerLines;
    }
    std::vector<uint8_t> repliesSeen() {
        std::lock_guard<std::mutex> lock(mutex);
        return replyTypes;
    }
    std::vector<UsbipCommand> commands() {
        std::lock_guard<std::mutex> lock(mutex);
        return commandsSeen;
    }
    // The kernel's end of the stream of the device on that port; -1 when
    // none is attached there.
    int kernelEnd(int port) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = kernelEnds.find(port);
        return it == kernelEnds.end() ? -1 : it->second;
    }
    // The kernel keeps its reference after a detach (as a refused detach
    // would leave it).
    void keepReferencesOnDetach() { keepOnDetach = true; }

    const std::string& sysfsDir() const { return dir; }

protected:
    bool readKernelRelease(std::string& release) override {
        release = kernelRelease;
        return true;
    }

    int attachToVhci(int port, int sockfd, uint32_t devid, uint32_t speed) override {
        Attach a{port, sockfd, devid, speed, false, false, {}};
        struct stat st;
        int type = 0, domain = 0;
        socklen_t len = sizeof type;
        if (::fstat(sockfd, &st) == 0 && S_ISSOCK(st.st_mode) &&
            ::getsockopt(sockfd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 &&
            (len = sizeof domain, ::getsockopt(sockfd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0))
            a.openUnixStream = type == SOCK_STREAM && domain == AF_UNIX;
        const int flags = ::fcntl(sockfd, F_GETFD);
        a.closeOnExec = flags >= 0 && (flags & FD_CLOEXEC);
        // The kernel takes its own reference to the socket during the write.
        const int reference = a.openUnixStream ? ::fcntl(sockfd, F_DUPFD_CLOEXEC, 0) : -1;

        const int rc = LinuxClientDriver::attachToVhci(port, sockfd, devid, speed);
        std::lock_guard<std::mutex> lock(mutex);
        a.line = tree.read(dir + "/attach");
        attachCalls.push_back(a);
        if (rc == 0 && reference >= 0) {
            kernelEnds[port] = reference;
            used.insert(port);
            writeStatusLocked();
        } else if (reference >= 0) {
            ::close(reference);
        }
        return rc;
    }

    int detachFromVhci(int port) override {
        const int rc = LinuxClientDriver::detachFromVhci(port);
        std::lock_guard<std::mutex> lock(mutex);
        detachCalls.push_back(port);
        if (rc == 0 && !keepOnDetach) {
            used.erase(port);
            auto it = kernelEnds.find(port);
            if (it != kernelEnds.end()) {
                ::close(it->second);
                kernelEnds.erase(it);
            }
            writeStatusLocked();
        }
        return rc;
    }

    void writeSystemLogMarker(const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex);
        markerLines.push_back(text);
    }

    void translateToUSBIP(MessageHeader* message, uint16_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        replyTypes.push_back(message->type);
    }

    bool handleUsbipCommand(UsbipCommand& command, const std::shared_ptr<UsbipChannel>&) override {
        std::lock_guard<std::mutex> lock(mutex);
        commandsSeen.push_back(command);
        return true;
    }

private:
    void writeStatus() {
        std::lock_guard<std::mutex> lock(mutex);
        writeStatusLocked();
    }

    // Linux 6.1: 15 "hs" then 15 "ss" ports; before 4.13: 8 ports without a
    // hub column.
    void writeStatusLocked() {
        std::string s;
        char line[128];
        if (newLayout) {
            s = "hub port sta spd dev      sockfd local_busid\n";
            for (int port = 0; port < 30; ++port) {
                const bool taken = used.count(port) != 0;
                std::snprintf(line, sizeof line, "%s  %04d %03d %03d %08x %06d %s\n", port < 15 ? "hs" : "ss",
                              port, taken ? 6 : 4, taken ? 2 : 0, taken ? 0x10002 : 0, taken ? 3 : 0,
                              taken ? "1-1" : "0-0");
                s += line;
            }
        } else {
            s = "prt sta spd bus dev socket           local_busid\n";
            for (int port = 0; port < 8; ++port) {
                std::snprintf(line, sizeof line, "%03d %03d 000 000 000 0000000000000000 0-0\n", port,
                              used.count(port) ? 6 : 4);
                s += line;
            }
        }
        tree.write(dir + "/status", s);
    }

    const TempTree& tree;
    std::string kernelRelease;
    bool newLayout = true;
    bool keepOnDetach = false;
    std::string dir;

    std::mutex mutex;
    std::set<int> used;
    std::map<int, int> kernelEnds;
    std::vector<Attach> attachCalls;
    std::vector<int> detachCalls;
    std::vector<std::string> markerLines;
    std::vector<uint8_t> replyTypes;
    std::vector<UsbipCommand> commandsSeen;
};

} // namespace testutil
