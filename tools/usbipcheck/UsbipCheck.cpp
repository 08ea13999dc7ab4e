// realkernel_usbip_check: the driver bridge and its USB/IP translation
// against a real kernel's vhci_hcd, with the simulated hub's USB devices on
// the other side of a real server connection over loopback.
//
//   realkernel_usbip_check --port N --usbtest PROGRAM
//
// It connects to the hub (simhub_usb) on 127.0.0.1:N with the client's TCP
// transport, asks to use the hub's high-speed bulk device and full-speed
// interrupt device, and lets the bridge attach them to vhci_hcd. The kernel
// enumerates each one through the bridge (every descriptor it reads is a
// CMD_SUBMIT translated to a server request and a server reply translated
// back), then usbtest moves data through them with usbfs, byte for byte; at
// the end the devices are released and must disappear from the kernel.
//
// Every step prints one line, "ok: <step>" or "FAIL: <step>: <why>"; the exit
// status is 0 when every step passed.
#include "server/ServerMessageSink.h"
#include "server/TCPTransport.h"
#include "usbip/LinuxClientDriver.h"
#include "usbip/VhciSysfs.h"

#include <wx/init.h>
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

namespace {

int failures = 0;

bool step(bool ok, const std::string& name, const std::string& why = std::string()) {
    if (ok) {
        std::printf("ok: %s\n", name.c_str());
    } else {
        std::printf("FAIL: %s%s%s\n", name.c_str(), why.empty() ? "" : ": ", why.c_str());
        ++failures;
    }
    std::fflush(stdout);
    return ok;
}

bool waitFor(const std::function<bool()>& cond, int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return cond();
}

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

// The server side of the bridge in this program: one connection to the hub
// over the client's TCP transport, with a send thread and a receive thread.
// Replies and use or release acknowledgements go down to the bridge, as the
// protocol layer hands them on; everything else is counted and dropped.
class HubLink : public ServerMessageSink {
public:
    static constexpr uint16_t CONNECTION_ID = 1;

    explicit HubLink(TCPTransport& transport) : transport(transport) {}
    ~HubLink() override { stop(); }

    void setDriver(ClientDriver* bridge) { driver = bridge; }

    void start() {
        sender = std::thread(&HubLink::sendLoop, this);
        receiver = std::thread(&HubLink::receiveLoop, this);
    }

    void stop() {
        if (sender.joinable()) {
            send(nullptr);
            sender.join();
        }
        transport.close();
        if (receiver.joinable())
            receiver.join();
    }

    // Queues a message for the hub (owned from then on); null ends the
    // send thread.
    void send(MessageHeader* message) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(message);
        }
        condition.notify_one();
    }

    bool sendMessage(uint16_t connectionId, MessageHeader* message) override {
        if (connectionId != CONNECTION_ID)
            return false;
        {
            std::lock_guard<std::mutex> lock(countMutex);
            ++sentByType[message->type];
        }
        send(message);
        return true;
    }

    bool getServerVersion(uint16_t connectionId, uint8_t& major, uint8_t& minor, uint8_t& revision) override {
        if (connectionId != CONNECTION_ID)
            return false;
        major = 6, minor = 2, revision = 0; // the simulated hub's version
        return true;
    }

    std::map<uint8_t, uint64_t> sent() {
        std::lock_guard<std::mutex> lock(countMutex);
        return sentByType;
    }
    std::map<uint8_t, uint64_t> received() {
        std::lock_guard<std::mutex> lock(countMutex);
        return receivedByType;
    }
    // The status of the last use acknowledgement of the address (0: none).
    int32_t bindStatus(uint32_t address) {
        std::lock_guard<std::mutex> lock(countMutex);
        auto it = bindStatuses.find(address);
        return it == bindStatuses.end() ? 0 : it->second;
    }

private:
    void sendLoop() {
        uint8_t* frame = nullptr;
        uint32_t capacity = 0;
        for (;;) {
            MessageHeader* message;
            {
                std::unique_lock<std::mutex> lock(mutex);
                condition.wait(lock, [this] { return !queue.empty(); });
                message = queue.front();
                queue.pop_front();
            }
            if (!message)
                break;
            if (!transport.sendMsg(message, frame, capacity))
                MessageHeader::release(message);
        }
        std::free(frame);
    }

    void receiveLoop() {
        while (MessageHeader* message = transport.readMsg()) {
            const uint8_t type = message->type;
            {
                std::lock_guard<std::mutex> lock(countMutex);
                ++receivedByType[type];
                if (type == MSG_DEVICE_BIND_ACK && message->length >= 4) {
                    int32_t status;
                    std::memcpy(&status, message->payload(), 4);
                    const uint32_t address = message->address; // out of the packed header first
                    bindStatuses[address] = status;
                    if (status != 1) {
                        MessageHeader::release(message);
                        continue;
                    }
                }
            }
            switch (type) {
            case MSG_DEVICE_BIND_ACK:
            case MSG_DEVICE_UNBIND_ACK:
            case MSG_CTRL_TRANSFER_ACK:
            case MSG_BULK_INT_TRANSFER_ACK:
            case MSG_CLEAR_HALT_ACK:
            case MSG_UNLINK_ACK:
            case MSG_ISO_ACK:
                if (ClientDriver* bridge = driver.load()) {
                    bridge->driverTxPut(message, CONNECTION_ID);
                    break;
                }
                [[fallthrough]];
            default:
                MessageHeader::release(message);
                break;
            }
        }
    }

    TCPTransport& transport;
    std::atomic<ClientDriver*> driver{nullptr};
    std::thread sender, receiver;
    std::mutex mutex;
    std::condition_variable condition;
    std::deque<MessageHeader*> queue;

    std::mutex countMutex;
    std::map<uint8_t, uint64_t> sentByType, receivedByType;
    std::map<uint32_t, int32_t> bindStatuses;
};

MessageHeader* deviceRequest(uint8_t type, uint32_t address) {
    MessageHeader* m = MessageHeader::allocate(type, 0);
    m->address = address;
    return m;
}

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
const SimulatedDevice kBulkDevice = {102, "1209", "4862", "480", "Bulk Checker",
                                     "120100020000004009126248000101020301"};
const SimulatedDevice kInterruptDevice = {101, "1209", "4861", "12", "Interrupt Source",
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

int checkAll(uint16_t port, const std::string& usbtest) {
    TCPTransport transport(-1, nullptr, "127.0.0.1", port, false);
    const wxString error = transport.connect();
    if (!step(error.empty() && !transport.isClosed(), "connected to the hub on 127.0.0.1:" + std::to_string(port),
              error.ToStdString()))
        return 1;
    HubLink link(transport);
    link.start();
    LinuxClientDriver driver(nullptr, &link);
    link.setDriver(&driver);
    if (!step(driver.start(nullptr), "the bridge starts"))
        return 1;
    VhciSysfs vhci(driver.getKernelMajor(), driver.getKernelMinor());
    step(usedPorts(vhci) == 0, "every vhci_hcd port is free before");

    // Both devices at once: two streams, two local device ids.
    const auto t0 = std::chrono::steady_clock::now();
    link.send(deviceRequest(MSG_USE_DEVICE, kBulkDevice.address));
    link.send(deviceRequest(MSG_USE_DEVICE, kInterruptDevice.address));
    step(waitFor([&] { return driver.getNumBoundDevices() == 2; }), "the hub binds both devices and the bridge "
                                                                      "attaches them");
    std::string bulkDir, intDir;
    const bool bulkSeen = enumerated(kBulkDevice, bulkDir);
    const bool intSeen = enumerated(kInterruptDevice, intDir);
    std::printf("enumeration took %.2f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());

    if (bulkSeen) {
        const std::string vp = kBulkDevice.vid + ":" + kBulkDevice.pid;
        const int rc = run({usbtest, "--wait", "10", vp,
                            // descriptors read back byte for byte
                            "ctrl-in:0x80:6:0x100:0:18:hex=" + kBulkDevice.deviceDescriptorHex,
                            "ctrl-in:0x80:6:0x302:0x409:255:hex=" + stringDescriptorHex(kBulkDevice.product),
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
        const std::string vp = kInterruptDevice.vid + ":" + kInterruptDevice.pid;
        const int rc = run({usbtest, "--wait", "10", vp,
                            "ctrl-in:0x80:6:0x100:0:18:hex=" + kInterruptDevice.deviceDescriptorHex,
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

    // Release: the hub's unbind acknowledgements detach the devices.
    link.send(deviceRequest(MSG_STOP_USING_DEVICE, kBulkDevice.address));
    link.send(deviceRequest(MSG_STOP_USING_DEVICE, kInterruptDevice.address));
    step(waitFor([&] { return driver.getNumBoundDevices() == 0; }), "the unbind acknowledgements release both devices");
    step(waitFor([&] {
             return findUsbDevice(kBulkDevice.vid, kBulkDevice.pid).empty() &&
                    findUsbDevice(kInterruptDevice.vid, kInterruptDevice.pid).empty();
         }),
         "the kernel removes both devices");
    step(waitFor([&] { return usedPorts(vhci) == 0; }), "every vhci_hcd port is free after");
    step(waitFor([&] { return driver.getNumRunningRxThreads() == 0 && driver.getNumPendingUrbs() == 0; }),
         "the devices' receive threads end and no request is left");

    driver.stop();
    link.setDriver(nullptr);
    link.stop();

    const auto sent = link.sent();
    const auto received = link.received();
    auto count = [](const std::map<uint8_t, uint64_t>& m, uint8_t type) {
        auto it = m.find(type);
        return it == m.end() ? uint64_t(0) : it->second;
    };
    std::printf("bridge to hub: %llu control, %llu bulk/interrupt, %llu clear-halt, %llu unlink requests\n",
                (unsigned long long)count(sent, MSG_CTRL_TRANSFER), (unsigned long long)count(sent, MSG_BULK_INT_TRANSFER),
                (unsigned long long)count(sent, MSG_CLEAR_HALT), (unsigned long long)count(sent, MSG_UNLINK));
    std::printf("hub to bridge: %llu control, %llu bulk/interrupt, %llu unlink replies\n",
                (unsigned long long)count(received, MSG_CTRL_TRANSFER_ACK),
                (unsigned long long)count(received, MSG_BULK_INT_TRANSFER_ACK),
                (unsigned long long)count(received, MSG_UNLINK_ACK));
    step(count(sent, MSG_CTRL_TRANSFER) >= 10 && count(sent, MSG_BULK_INT_TRANSFER) >= 5,
         "the kernel's requests went to the hub as control and bulk/interrupt transfers");
    step(count(sent, MSG_CLEAR_HALT) == 2 && count(received, MSG_CLEAR_HALT_ACK) == 2,
         "the two halts were cleared by the hub's own request", std::to_string(count(sent, MSG_CLEAR_HALT)) + " sent");
    step(count(sent, MSG_UNLINK) == 1 && count(received, MSG_UNLINK_ACK) == 1,
         "the one unlink went to the hub and was answered", std::to_string(count(sent, MSG_UNLINK)) + " sent");
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    long port = -1;
    std::string usbtest;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--port")
            port = std::strtol(argv[i + 1], nullptr, 10);
        else if (a == "--usbtest")
            usbtest = argv[i + 1];
    }
    if (port <= 0 || port > 65535 || usbtest.empty()) {
        std::fprintf(stderr, "usage: realkernel_usbip_check --port N --usbtest PROGRAM\n");
        return 2;
    }
    wxInitializer init;
    if (!init.IsOk()) {
        std::fprintf(stderr, "cannot initialise wxWidgets\n");
        return 2;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);
    return checkAll(static_cast<uint16_t>(port), usbtest);
}
