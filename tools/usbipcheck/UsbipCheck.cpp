// realkernel_usbip_check: the driver bridge and its USB/IP translation
// against a real kernel's vhci_hcd, with the simulated hub's USB devices on
// the other side of a real server connection over loopback.
//
//   realkernel_usbip_check --port N --usbtest PROGRAM
//
// The client's own server side connects to the hub (simhub) on
// 127.0.0.1:N: the connection manager takes the hub as a found server, the
// connection logs in and its protocol handler lists the hub's devices. The
// check then asks to use the hub's high-speed bulk device and full-speed
// interrupt device as the core does; the use acknowledgements reach the
// bridge through the protocol handler and the bridge attaches the devices to
// vhci_hcd. The kernel enumerates each one through the bridge (every
// descriptor it reads is a CMD_SUBMIT translated to a server request and a
// server reply translated back), then usbtest moves data through them with
// usbfs, byte for byte; at the end the devices are released and must
// disappear from the kernel.
//
// Every step prints one line, "ok: <step>" or "FAIL: <step>: <why>"; the exit
// status is 0 when every step passed.
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/BindAckEvent.h"
#include "foundation/DeviceEvent.h"
#include "foundation/LookupStateChangePayload.h"
#include "foundation/QualifiedAddressPayload.h"
#include "foundation/UnbindAckEvent.h"
#include "harness/MemoryApplication.h"
#include "server/ClientDriverRef.h"
#include "server/ConnectionManager.h"
#include "server/ServerMessageSink.h"
#include "server/TCPTransport.h"
#include "usbip/LinuxClientDriver.h"
#include "usbip/VhciSysfs.h"

#include <wx/app.h>
#include <wx/log.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tools/realkernel/GuestCheck.h"

namespace {

using guestcheck::failures;
using guestcheck::step;
using guestcheck::waitFor;


std::string readLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The device directory under /sys/bus/usb/devices with these ids; empty
// when the kernel has none.
std::string findUsbDevice(const std::string& vid, const std::string& pid) {
    const std::string root = "/sys/bus/usb/devices";
    std::string found;
    if (DIR* d = ::opendir(root.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string dir = root + "/" + e->d_name;
            if (e->d_name[0] != '.' && readLine(dir + "/idVendor") == vid && readLine(dir + "/idProduct") == pid) {
                found = dir;
                break;
            }
        }
        ::closedir(d);
    }
    return found;
}

// Runs the program without a shell and answers its exit status (-1 when it
// could not run); its output goes to ours and, when asked for, to output.
int run(const std::vector<std::string>& argv, std::string* output = nullptr) {
    std::fflush(stdout);
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return -1;
    }
    if (pid == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::dup2(pipeEnds[1], STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        std::printf("cannot run %s: %s\n", args[0], std::strerror(errno));
        std::fflush(stdout);
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeEnds[0]);
    if (output) {
        // Output that the caller judges itself, failures included, is set
        // apart from the verdict lines.
        *output = text;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::printf("  | %s\n", text.substr(start, end - start).c_str());
            start = end + 1;
        }
    } else {
        std::fputs(text.c_str(), stdout);
    }
    std::fflush(stdout);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Counts the bridge's requests on their way to the connection manager and
// the replies on their way down to the bridge.
class TrafficCount {
public:
    void add(bool up, uint8_t type) {
        std::lock_guard<std::mutex> lock(mutex);
        ++(up ? upByType : downByType)[type];
    }
    uint64_t up(uint8_t type) { return get(upByType, type); }
    uint64_t down(uint8_t type) { return get(downByType, type); }

private:
    uint64_t get(const std::map<uint8_t, uint64_t>& m, uint8_t type) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = m.find(type);
        return it == m.end() ? 0 : it->second;
    }
    std::mutex mutex;
    std::map<uint8_t, uint64_t> upByType, downByType;
};

TrafficCount traffic;

// The bridge's way to the servers: the connection manager, counted.
class CountingSink : public ServerMessageSink {
public:
    explicit CountingSink(ServerMessageSink* manager) : manager(manager) {}
    bool sendMessage(uint16_t connectionId, MessageHeader* message) override {
        traffic.add(true, message->type);
        return manager->sendMessage(connectionId, message);
    }
    bool getServerVersion(uint16_t connectionId, uint8_t& major, uint8_t& minor, uint8_t& revision) override {
        return manager->getServerVersion(connectionId, major, minor, revision);
    }

private:
    ServerMessageSink* manager;
};

// What the server side told the core, recorded on the main thread and read
// by the check thread.
class CoreRecord {
public:
    void deviceState(uint32_t address, uint16_t connectionId) {
        std::lock_guard<std::mutex> lock(mutex);
        devices[address] = connectionId;
    }
    void bindAck(uint32_t address, int32_t result) {
        std::lock_guard<std::mutex> lock(mutex);
        bindResults[address] = result;
    }
    void unbindAck(uint32_t address) {
        std::lock_guard<std::mutex> lock(mutex);
        ++unbinds[address];
    }
    // The connection that listed the device, 0 when none did.
    uint16_t connectionOf(uint32_t address) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = devices.find(address);
        return it == devices.end() ? 0 : it->second;
    }
    // The result of the device's use acknowledgement, -1 before one.
    int32_t bindResult(uint32_t address) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = bindResults.find(address);
        return it == bindResults.end() ? -1 : it->second;
    }
    int unbindCount(uint32_t address) {
        std::lock_guard<std::mutex> lock(mutex);
        return unbinds[address];
    }

private:
    std::mutex mutex;
    std::map<uint32_t, uint16_t> devices;
    std::map<uint32_t, int32_t> bindResults;
    std::map<uint32_t, int> unbinds;
};

CoreRecord core;

int usedPorts(VhciSysfs& vhci) {
    int n = 0;
    for (const VhciSysfs::PortStatus& p : vhci.listPorts())
        n += p.status != VhciSysfs::VDEV_ST_NULL;
    return n;
}

struct SimulatedDevice {
    uint32_t address;
    std::string vid, pid, speed, product;
    std::string deviceDescriptorHex;
};

// What the hub's devices are, written here independently of the hub.
const SimulatedDevice BULK_DEVICE = {102, "1209", "4862", "480", "Bulk Checker",
                                     "120100020000004009126248000101020301"};
const SimulatedDevice INTERRUPT_DEVICE = {101, "1209", "4861", "12", "Interrupt Source",
                                          "120100020000004009126148000101020301"};

// The string descriptor of a text, as hex.
std::string stringDescriptorHex(const std::string& text) {
    std::string h;
    char b[8];
    std::snprintf(b, sizeof b, "%02x03", unsigned(2 + 2 * text.size()));
    h += b;
    for (char c : text) {
        std::snprintf(b, sizeof b, "%02x00", unsigned(static_cast<unsigned char>(c)));
        h += b;
    }
    return h;
}

bool enumerated(const SimulatedDevice& d, std::string& dir) {
    const bool seen = step(waitFor([&] {
                               dir = findUsbDevice(d.vid, d.pid);
                               return !dir.empty() && readLine(dir + "/bConfigurationValue") == "1";
                           }),
                           "the kernel enumerates " + d.vid + ":" + d.pid + " and configures it");
    if (!seen)
        return false;
    std::printf("device %s: idVendor %s idProduct %s speed %s product \"%s\" manufacturer \"%s\"\n", dir.c_str(),
                readLine(dir + "/idVendor").c_str(), readLine(dir + "/idProduct").c_str(),
                readLine(dir + "/speed").c_str(), readLine(dir + "/product").c_str(),
                readLine(dir + "/manufacturer").c_str());
    step(readLine(dir + "/speed") == d.speed, "its speed is " + d.speed + " Mbit/s", readLine(dir + "/speed"));
    step(readLine(dir + "/product") == d.product, "its product string is \"" + d.product + "\"",
         readLine(dir + "/product"));
    return true;
}

// The checks, on their own thread while the main thread runs the event
// loop that the server side needs.
int checkAll(LinuxClientDriver& driver, const std::string& usbtest) {
    VhciSysfs vhci(driver.getKernelMajor(), driver.getKernelMinor());
    step(usedPorts(vhci) == 0, "every vhci_hcd port is free before");
    if (!step(waitFor([&] {
                  return core.connectionOf(BULK_DEVICE.address) != 0 &&
                         core.connectionOf(INTERRUPT_DEVICE.address) != 0;
              }),
              "the connection logs in and the hub lists its two USB devices"))
        return 1;

    // Both devices at once, as the core asks: two streams, two local device
    // ids.
    const auto t0 = std::chrono::steady_clock::now();
    for (const SimulatedDevice* d : {&BULK_DEVICE, &INTERRUPT_DEVICE})
        AppEventBus::post(APP_EVENT_PERFORM_USE_DEVICE,
                          QualifiedAddressPayload(d->address, core.connectionOf(d->address)));
    step(waitFor([&] {
             return core.bindResult(BULK_DEVICE.address) == 0 && core.bindResult(INTERRUPT_DEVICE.address) == 0;
         }),
         "the hub's use acknowledgements report success");
    step(waitFor([&] { return driver.getNumBoundDevices() == 2; }), "the bridge attaches both devices");
    std::string bulkDir, intDir;
    const bool bulkSeen = enumerated(BULK_DEVICE, bulkDir);
    const bool intSeen = enumerated(INTERRUPT_DEVICE, intDir);
    std::printf("enumeration took %.2f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());

    if (bulkSeen) {
        const std::string vp = BULK_DEVICE.vid + ":" + BULK_DEVICE.pid;
        const int rc = run({usbtest, "--wait", "10", vp,
                            // descriptors read back byte for byte
                            "ctrl-in:0x80:6:0x100:0:18:hex=" + BULK_DEVICE.deviceDescriptorHex,
                            "ctrl-in:0x80:6:0x302:0x409:255:hex=" + stringDescriptorHex(BULK_DEVICE.product),
                            "ctrl-in:0x80:0:0:0:2:hex=0000",
                            // control data out and back
                            "ctrl-out:0x40:4:0:0:prng-7*300", "ctrl-in:0xc0:5:0:0:4096:prng-7*300",
                            // bulk OUT: the device's CRC-32 and count of what it received
                            "ctrl-out:0x40:3:0:0:hex=", "bulk-out:2:mod63-512*65536",
                            "ctrl-in:0xc0:1:0:0:4:crc32(mod63-512*65536)", "ctrl-in:0xc0:2:0:0:4:hex=00000100",
                            "ctrl-out:0x40:3:0:0:hex=", "bulk-out:2:prng-9*4099",
                            "ctrl-in:0xc0:1:0:0:4:crc32(prng-9*4099)", "ctrl-in:0xc0:2:0:0:4:hex=03100000",
                            // bulk IN: the device's pattern
                            "bulk-in:1:4096:mod63*4096", "bulk-in:1:65536:mod63*65536",
                            // an unknown vendor request stalls; the device goes on
                            "ctrl-in!:0xc0:0x77:0:0:8", "bulk-in:1:512:mod63*512",
                            // halts cleared by the server's own request, the interface set again
                            "clear-halt:0x81", "clear-halt:0x02", "set-interface:0:0", "bulk-out:2:fill-5a*1000",
                            "bulk-in:1:1000:mod63*1000"});
        step(rc == 0, "usbtest moves control, bulk OUT and bulk IN data through " + vp + " byte for byte",
             "exit status " + std::to_string(rc));
    }
    if (intSeen) {
        const std::string vp = INTERRUPT_DEVICE.vid + ":" + INTERRUPT_DEVICE.pid;
        const int rc = run({usbtest, "--wait", "10", vp,
                            "ctrl-in:0x80:6:0x100:0:18:hex=" + INTERRUPT_DEVICE.deviceDescriptorHex,
                            "int-in:1:8:hex=4861726c756e6521", "ctrl-out:0x40:1:0:0:hex=0102037f80fdfeff",
                            "int-in:1:8:hex=0102037f80fdfeff", "ctrl-in:0xc0:2:0:0:8:hex=0102037f80fdfeff"});
        step(rc == 0, "usbtest reads the interrupt endpoint of " + vp + " byte for byte",
             "exit status " + std::to_string(rc));

        // A transfer the device leaves unanswered: usbfs gives up after its
        // time-out and the kernel unlinks the request, which the bridge
        // answers at once (the kernel would wait for ever otherwise) and
        // passes on to the hub. The stream stays in step.
        std::string output;
        const int timedOut = run({usbtest, "--timeout", "500", vp, "ctrl-out:0x40:3:0:0:hex=01", "int-in:1:8"}, &output);
        step(timedOut == 1 && output.find("FAIL: int-in:1:8: Connection timed out") != std::string::npos,
             "an unanswered interrupt transfer times out and the kernel's unlink is answered",
             "exit status " + std::to_string(timedOut));
        const int again = run({usbtest, vp, "int-in:1:8:hex=0102037f80fdfeff", "int-in:1:8:hex=0102037f80fdfeff"});
        step(again == 0, "the device answers again after the unlink", "exit status " + std::to_string(again));
    }
    step(waitFor([&] { return driver.getNumPendingUrbs() == 0; }, 5), "every request was answered",
         std::to_string(driver.getNumPendingUrbs()) + " waiting");

    // Release, as the core asks: the hub's unbind acknowledgements detach
    // the devices.
    for (const SimulatedDevice* d : {&BULK_DEVICE, &INTERRUPT_DEVICE})
        AppEventBus::post(APP_EVENT_PERFORM_STOP_USING_DEVICE,
                          QualifiedAddressPayload(d->address, core.connectionOf(d->address)));
    step(waitFor([&] {
             return core.unbindCount(BULK_DEVICE.address) == 1 && core.unbindCount(INTERRUPT_DEVICE.address) == 1 &&
                    driver.getNumBoundDevices() == 0;
         }),
         "the unbind acknowledgements release both devices");
    step(waitFor([&] {
             return findUsbDevice(BULK_DEVICE.vid, BULK_DEVICE.pid).empty() &&
                    findUsbDevice(INTERRUPT_DEVICE.vid, INTERRUPT_DEVICE.pid).empty();
         }),
         "the kernel removes both devices");
    step(waitFor([&] { return usedPorts(vhci) == 0; }), "every vhci_hcd port is free after");
    step(waitFor([&] { return driver.getNumRunningRxThreads() == 0 && driver.getNumPendingUrbs() == 0; }),
         "the devices' receive threads end and no request is left");

    auto n = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    std::printf("bridge to hub: %llu control, %llu bulk/interrupt, %llu clear-halt, %llu unlink requests\n",
                n(traffic.up(MSG_CTRL_TRANSFER)), n(traffic.up(MSG_BULK_INT_TRANSFER)), n(traffic.up(MSG_CLEAR_HALT)),
                n(traffic.up(MSG_UNLINK)));
    std::printf("hub to bridge: %llu control, %llu bulk/interrupt, %llu clear-halt, %llu unlink replies\n",
                n(traffic.down(MSG_CTRL_TRANSFER_ACK)), n(traffic.down(MSG_BULK_INT_TRANSFER_ACK)),
                n(traffic.down(MSG_CLEAR_HALT_ACK)), n(traffic.down(MSG_UNLINK_ACK)));
    step(traffic.up(MSG_CTRL_TRANSFER) >= 10 && traffic.up(MSG_BULK_INT_TRANSFER) >= 5,
         "the kernel's requests went to the hub as control and bulk/interrupt transfers");
    step(traffic.up(MSG_CLEAR_HALT) == 2 && traffic.down(MSG_CLEAR_HALT_ACK) == 2,
         "the two halts were cleared by the hub's own request", std::to_string(traffic.up(MSG_CLEAR_HALT)) + " sent");
    step(traffic.up(MSG_UNLINK) == 1 && traffic.down(MSG_UNLINK_ACK) == 1,
         "the one unlink went to the hub and was answered", std::to_string(traffic.up(MSG_UNLINK)) + " sent");
    return failures ? 1 : 0;
}

} // namespace

// The program: a console application whose event loop carries the server
// side's events, as the client's own does; the checks run on a thread of
// their own.
class CheckApp : public wxAppConsole {
public:
    bool OnInit() override {
        for (int i = 1; i + 1 < argc; i += 2) {
            const std::string a = argv[i].ToStdString();
            if (a == "--port")
                port = std::strtol(argv[i + 1].ToStdString().c_str(), nullptr, 10);
            else if (a == "--usbtest")
                usbtest = argv[i + 1].ToStdString();
        }
        if (port <= 0 || port > 65535 || usbtest.empty()) {
            std::fprintf(stderr, "usage: realkernel_usbip_check --port N --usbtest PROGRAM\n");
            return false;
        }
        return true;
    }

    int OnRun() override {
        Bind(
            wxEVT_THREAD,
            [](wxThreadEvent& e) {
                e.Skip();
                const DeviceEvent d = e.GetPayload<DeviceEvent>();
                core.deviceState(d.address, d.connectionId);
            },
            APP_EVENT_DEVICE_STATE);
        Bind(
            wxEVT_THREAD,
            [](wxThreadEvent& e) {
                e.Skip();
                const BindAckEvent a = e.GetPayload<BindAckEvent>();
                core.bindAck(a.address, a.result);
            },
            APP_EVENT_BIND_ACK);
        Bind(
            wxEVT_THREAD,
            [](wxThreadEvent& e) {
                e.Skip();
                core.unbindAck(e.GetPayload<UnbindAckEvent>().address);
            },
            APP_EVENT_UNBIND_ACK);

        testutil::MemoryApplication settings;
        settings.autoFindAtStart = false;
        std::atomic<ClientDriver*> slot{nullptr};
        auto* manager = new ConnectionManager(
            &settings, ClientDriverRef(&slot, [](ClientDriver* d, MessageHeader* m, uint16_t id) {
                traffic.add(false, m->type);
                d->driverTxPut(m, id);
            }));
        CountingSink sink(manager);
        auto* driver = new LinuxClientDriver(&settings, &sink);
        int result = 1;
        if (step(driver->start(&settings), "the bridge starts")) {
            slot = driver;
            // The hub, announced as a discovery service announces a server.
            AppEventBus::post(APP_EVENT_SERVER_FOUND,
                              LookupStateChangePayload(new TCPTransport(-1, &settings, "127.0.0.1", int(port), false),
                                                       nullptr, "SimHub USB"));
            std::thread checks([&] {
                result = checkAll(*driver, usbtest);
                CallAfter([this] { ExitMainLoop(); });
            });
            wxAppConsole::OnRun();
            checks.join();
        }
        driver->stop();
        slot = nullptr;
        delete manager; // closes the connection
        delete driver;
        return result;
    }

private:
    long port = -1;
    std::string usbtest;
};

wxIMPLEMENT_APP_CONSOLE(CheckApp);
