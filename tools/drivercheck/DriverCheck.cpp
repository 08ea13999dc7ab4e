// realkernel_driver_check: runs the Linux driver bridge against a real
// kernel's vhci_hcd (the real-kernel guest, USB/IP modules loaded): use
// acknowledgements attach devices over socket pairs, the kernel's first
// USB/IP request arrives on the device's stream with our device id, an unbind
// acknowledgement detaches, and stop detaches everything and ends every
// thread.
//
// Every step prints one line, "ok: <step>" or "FAIL: <step>: <why>"; the exit
// status is 0 when every step passed.
#include "server/ServerMessageSink.h"
#include "usbip/LinuxClientDriver.h"
#include "usbip/VhciSysfs.h"

#include <wx/init.h>
#include <wx/log.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/realkernel/GuestCheck.h"

namespace {

using guestcheck::failures;
using guestcheck::step;
using guestcheck::waitFor;


// No server connection exists here: whatever the bridge sends up is counted
// and refused.
class CountingSink : public ServerMessageSink {
public:
    bool sendMessage(uint16_t, MessageHeader*) override {
        ++sent;
        return false;
    }
    bool getServerVersion(uint16_t, uint8_t&, uint8_t&, uint8_t&) override { return false; }
    std::atomic<int> sent{0};
};

// The driver with the kernel's commands recorded instead of translated.
class RecordingDriver : public LinuxClientDriver {
public:
    using LinuxClientDriver::LinuxClientDriver;
    ~RecordingDriver() override { stop(); }

    std::vector<UsbipCommand> commands() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

protected:
    bool handleUsbipCommand(UsbipCommand& command, const std::shared_ptr<UsbipChannel>&) override {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(command);
        return true;
    }

private:
    std::mutex mutex;
    std::vector<UsbipCommand> seen;
};

MessageHeader* bindAck(uint32_t address, uint8_t speedCode) {
    static const uint8_t device[18] = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x6b, 0x1d, 0x04, 0x01, 0, 1, 1, 2, 3, 1};
    const char name[] = "Check Device";
    const size_t total = LinuxClientDriver::BIND_ACK_NAME_OFFSET + sizeof name;
    MessageHeader* m = MessageHeader::allocate(MSG_DEVICE_BIND_ACK, static_cast<uint32_t>(total - 33));
    m->address = address;
    m->bytes()[33] = 1;
    m->bytes()[LinuxClientDriver::BIND_ACK_SPEED_OFFSET] = speedCode;
    std::memcpy(m->bytes() + LinuxClientDriver::BIND_ACK_DESCRIPTORS_OFFSET, device, sizeof device);
    std::memcpy(m->bytes() + LinuxClientDriver::BIND_ACK_NAME_OFFSET, name, sizeof name);
    return m;
}

MessageHeader* unbindAck(uint32_t address) {
    MessageHeader* m = MessageHeader::allocate(MSG_DEVICE_UNBIND_ACK, 4);
    m->address = address;
    return m;
}

// The ports in use, as "hs:2 ss:15".
std::string usedPorts(VhciSysfs& vhci, int* count = nullptr) {
    std::string s;
    int n = 0;
    for (const VhciSysfs::PortStatus& p : vhci.listPorts()) {
        if (p.status != VhciSysfs::VDEV_ST_NULL) {
            s += (s.empty() ? "" : " ") + p.hub + ":" + std::to_string(p.port);
            ++n;
        }
    }
    if (count)
        *count = n;
    return s;
}

int usedCount(VhciSysfs& vhci) {
    int n = 0;
    usedPorts(vhci, &n);
    return n;
}

int run() {
    CountingSink sink;
    RecordingDriver driver(nullptr, &sink);
    if (!step(driver.start(nullptr), "driver starts"))
        return 1;
    VhciSysfs vhci(driver.getKernelMajor(), driver.getKernelMinor());
    step(usedCount(vhci) == 0, "every vhci_hcd port is free before", usedPorts(vhci));

    // One full-speed device.
    driver.driverTxPut(bindAck(0x101, 1), 1);
    step(waitFor([&] { return driver.getNumBoundDevices() == 1; }), "use acknowledgement binds the device");
    step(waitFor([&] { return usedCount(vhci) == 1; }), "the kernel shows one port in use", usedPorts(vhci));
    const std::string port = usedPorts(vhci);
    step(port.compare(0, 3, "hs:") == 0, "a full-speed device is on a high-speed hub port", port);

    // The kernel starts enumerating: its first request comes on our stream.
    step(waitFor([&] { return !driver.commands().empty(); }), "the kernel's first USB/IP request arrives");
    if (!driver.commands().empty()) {
        const UsbipCommand c = driver.commands()[0];
        char why[160];
        std::snprintf(why, sizeof why, "command %u devid %u ep %u direction %u setup %02x %02x", c.command,
                      c.devid, c.ep, c.direction, c.setup[0], c.setup[1]);
        step(c.command == UsbipCommand::USBIP_CMD_SUBMIT && c.devid == 4 && c.ep == 0 && c.direction == 1 &&
                 c.setup[0] == 0x80 && c.setup[1] == 6,
             "it is GET_DESCRIPTOR on endpoint 0 of local device 4", why);
    }

    driver.driverTxPut(unbindAck(0x101), 1);
    step(waitFor([&] { return driver.getNumBoundDevices() == 0; }), "unbind acknowledgement unbinds the device");
    step(waitFor([&] { return usedCount(vhci) == 0; }), "the kernel frees the port", usedPorts(vhci));
    step(waitFor([&] { return driver.getNumRunningRxThreads() == 0; }), "the device's receive thread ends");

    // Two devices, one of them SuperSpeed, then stop.
    driver.driverTxPut(bindAck(0x201, 2), 2);
    driver.driverTxPut(bindAck(0x202, 3), 2);
    step(waitFor([&] { return driver.getNumBoundDevices() == 2 && usedCount(vhci) == 2; }),
         "two devices attached", usedPorts(vhci));
    step(usedPorts(vhci).find("ss:") != std::string::npos, "the SuperSpeed device is on a SuperSpeed port",
         usedPorts(vhci));

    const auto t0 = std::chrono::steady_clock::now();
    driver.stop();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("stop took %.3f s\n", seconds);
    step(driver.getNumBoundDevices() == 0 && driver.getNumRunningRxThreads() == 0,
         "stop leaves no device and no receive thread");
    step(waitFor([&] { return usedCount(vhci) == 0; }), "the kernel frees both ports after stop", usedPorts(vhci));
    step(sink.sent == 0, "nothing was sent to a server", std::to_string(sink.sent.load()));
    return failures ? 1 : 0;
}

} // namespace

int main() {
    wxInitializer init;
    if (!init.IsOk()) {
        std::fprintf(stderr, "cannot initialise wxWidgets\n");
        return 2;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);
    return run();
}
