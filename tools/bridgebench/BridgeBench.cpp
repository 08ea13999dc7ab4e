/*
 * Times the same bulk transfers over three routes to a simulated hub: through the client, through
 * a byte relay and straight over TCP. start() sets up a temporary tree, the manager, the driver
 * and one hub per chosen compression mode; run() attaches the hubs' devices and calls measure()
 * for each mode, direction and size; stop() takes it all down. Event handlers and hub observers
 * fill maps under one mutex, which the measuring thread waits on or reads. measure() first
 * captures the client's own request at the hub, because the other two routes replay that frame.
 */
#include "BridgeBench.h"

#include "ByteRelay.h"
#include "FrameStream.h"
#include "UsbipStream.h"

#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/BindAckEvent.h"
#include "foundation/DeviceEvent.h"
#include "foundation/LookupStateChangePayload.h"
#include "foundation/QualifiedAddressPayload.h"
#include "server/ClientDriverRef.h"
#include "server/TCPTransport.h"
#include "usbip/PlatformRoot.h"

#include <wx/app.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace {

constexpr uint8_t HUB_BULK_INT_TRANSFER = 18;
constexpr int SETUP_TIMEOUT_MS = 20000;

// The observer and capturedFrame() must pass the same three numbers to meet at one key: 512 bytes
// IN from the plain hub's device is "102/129/512".
std::string captureKey(uint32_t address, uint32_t endpoint, uint32_t length) {
    return std::to_string(address) + "/" + std::to_string(endpoint) + "/" + std::to_string(length);
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void progress(const char* format, ...) __attribute__((format(printf, 1, 2)));
void progress(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

} // namespace

BridgeBench::BridgeBench(const Options& o) : options(o) {}

BridgeBench::~BridgeBench() { stop(); }

// A kind other than pattern or random is treated as mixed: in each 512-byte block the first 256
// bytes are random and the rest is repeating text. The fixed seed gives the same bytes on every
// run, which keeps results comparable.
std::vector<uint8_t> BridgeBench::makePayload(const std::string& kind, size_t size) {
    std::vector<uint8_t> p(size);
    std::mt19937 random(12345);
    const char text[] = "The quick brown fox jumps over the lazy dog; 0123456789. ";
    for (size_t i = 0; i < size; ++i) {
        if (kind == "pattern")
            p[i] = uint8_t(i % 63);
        else if (kind == "random" || (i % 512) < 256)
            p[i] = uint8_t(random());
        else
            p[i] = uint8_t(text[i % (sizeof text - 1)]);
    }
    return p;
}

// The condition runs with the mutex held, so it may read the maps directly but must not call
// connectionOf(), which locks the same mutex. False means that the time ran out with the condition
// still unmet.
bool BridgeBench::waitFor(const std::function<bool()>& condition, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), condition);
}

uint16_t BridgeBench::connectionOf(uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = deviceConnections.find(address);
    return it == deviceConnections.end() ? 0 : it->second;
}

int BridgeBench::connectTcp(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    // As the client's own connections.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool BridgeBench::start() {
    // One payload serves all sizes, so it takes the largest: 512, 16384 and 65536 make 65536
    // bytes, and a smaller IN transfer gets its beginning.
    uint32_t largest = 0;
    for (uint32_t s : options.sizes)
        largest = std::max(largest, s);
    payload = makePayload(options.data, largest);

    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/bridgebench.XXXXXX";
    if (!::mkdtemp(&tmpl[0])) {
        progress("bridgebench: cannot make a temporary directory");
        return false;
    }
    tree = tmpl;
    PlatformRoot::setForTesting(tree);

    wxAppConsole* app = wxAppConsole::GetInstance();
    app->Bind(
        wxEVT_THREAD,
        [this](wxThreadEvent& e) {
            e.Skip();
            const DeviceEvent d = e.GetPayload<DeviceEvent>();
            std::lock_guard<std::mutex> lock(mutex);
            deviceConnections[d.address] = d.connectionId;
            changed.notify_all();
        },
        APP_EVENT_DEVICE_STATE);
    app->Bind(
        wxEVT_THREAD,
        [this](wxThreadEvent& e) {
            e.Skip();
            const BindAckEvent a = e.GetPayload<BindAckEvent>();
            std::lock_guard<std::mutex> lock(mutex);
            bindResults[a.address] = a.result;
            changed.notify_all();
        },
        APP_EVENT_BIND_ACK);

    settings.autoFindAtStart = false;
    // The manager and the driver need each other, so the manager gets the address of driverSlot,
    // which is still null here and is filled once the driver has started.
    manager = new ConnectionManager(&settings, ClientDriverRef(&driverSlot, [](ClientDriver* d, MessageHeader* m,
                                                                               uint16_t id) { d->driverTxPut(m, id); }));
    driver = new BenchKernelDriver(&settings, manager, tree);
    if (!driver->start(&settings)) {
        progress("bridgebench: the driver bridge does not start");
        return false;
    }
    driverSlot = driver;

    for (bool lz4 : {false, true}) {
        if ((lz4 && !options.lz4) || (!lz4 && !options.plain))
            continue;
        Mode mode;
        mode.lz4 = lz4;
        mode.deviceAddress = lz4 ? 202 : 102;
        mode.service = std::make_unique<SimUsbService>();
        mode.device = std::make_shared<BenchBulkDevice>(payload);
        mode.service->addDevice(mode.deviceAddress, mode.device);
        SimHubOptions hubOptions;
        hubOptions.recordMessages = false;
        hubOptions.devices = mode.service->deviceRecords();
        hubOptions.serverName = lz4 ? "Bench LZ4" : "Bench plain";
        hubOptions.serverSerial = lz4 ? "BENCH-LZ4" : "BENCH-PLAIN";
        hubOptions.compression = lz4 ? HubWire::Compression::Auto : HubWire::Compression::Plain;
        mode.hub = std::make_unique<SimHub>(hubOptions);
        mode.service->install(*mode.hub);
        // Copied because the observer outlives this pass of the loop, while mode is a local that
        // is moved into modes.
        const uint32_t address = mode.deviceAddress;
        mode.hub->setObserver([this, address](HubSession&, const HubMessage& m) {
            // Outside the capture window one relaxed load ends the call, so the timed runs do not
            // pay for the lock and the copy of the message.
            if (!capturing.load(std::memory_order_relaxed) || m.type() != HUB_BULK_INT_TRANSFER)
                return;
            std::lock_guard<std::mutex> lock(mutex);
            // emplace keeps the first message of a key, so the repeats within a warm-up change
            // nothing. The endpoint and the length are read from the message in captureKey()'s
            // order.
            captured.emplace(captureKey(address, m.u32(33), m.u32(42)), m.bytes);
        });
        std::string why;
        if (!mode.hub->start(&why)) {
            progress("bridgebench: the hub does not start: %s", why.c_str());
            return false;
        }
        // The client's compression limit is read when the transport is made:
        // -1 turns compression off, 384 is the client's default.
        settings.configWriteInt("/Transport/CompressionLimit", lz4 ? 384 : -1, false);
        AppEventBus::post(APP_EVENT_SERVER_FOUND,
                          LookupStateChangePayload(new TCPTransport(-1, &settings, "127.0.0.1", mode.hub->port(), false),
                                                   nullptr, hubOptions.serverName));
        modes.push_back(std::move(mode));
    }
    return !modes.empty();
}

// Asks for the device and waits until its socket is attached. attachNumber counts attaches since
// the driver was made, so devices must be used one at a time and in order: modes[1] is attach 1.
// Listing and attaching each have their own limit of 20 s, which makes 40 s in the worst case.
bool BridgeBench::useDevice(Mode& mode, size_t attachNumber) {
    const uint32_t address = mode.deviceAddress;
    if (!waitFor([&] { return deviceConnections.count(address) != 0; }, SETUP_TIMEOUT_MS)) {
        progress("bridgebench: the client did not list the device of hub \"%s\"",
                 mode.hub->options().serverName.c_str());
        return false;
    }
    AppEventBus::post(APP_EVENT_PERFORM_USE_DEVICE, QualifiedAddressPayload(address, connectionOf(address)));
    BenchKernelDriver::Attach attach;
    if (!driver->waitForAttach(attachNumber, SETUP_TIMEOUT_MS, attach)) {
        progress("bridgebench: the device of hub \"%s\" was not attached", mode.hub->options().serverName.c_str());
        return false;
    }
    mode.devid = attach.devid;
    // A borrowed descriptor: the driver still owns it and closes it at detach.
    mode.kernelEnd = attach.kernelEnd;
    return true;
}

bool BridgeBench::capturedFrame(Mode& mode, bool in, uint32_t size, std::vector<uint8_t>& frame) {
    const uint8_t endpoint = in ? BenchBulkDevice::IN_ENDPOINT : BenchBulkDevice::OUT_ENDPOINT;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = captured.find(captureKey(mode.deviceAddress, endpoint, size));
    if (it == captured.end())
        return false;
    // Framed as the client frames it: LZ4 above its limit when that is
    // smaller, or never.
    frame.clear();
    // The 384 has to match the limit written in start(), or the relay and direct paths would send
    // other frames than the client does.
    HubWire::appendFrame(frame, it->second.data(), it->second.size(),
                         mode.lz4 ? HubWire::Compression::Auto : HubWire::Compression::Plain, 384);
    return true;
}

// Folds one round into the best so far, mostly figure by figure, so a row can mix rounds. The
// minimums need the measured flag because their fields start at 0, which no real run would beat.
void BridgeBench::keep(Best& best, const LoadRunner::Result& throughput, const LoadRunner::Result& latency,
                       uint32_t size) {
    best.megabytesPerSecond = std::max(best.megabytesPerSecond, throughput.megabytesPerSecond(size));
    best.transfersPerSecond = std::max(best.transfersPerSecond, throughput.transfersPerSecond());
    if (!best.measured || throughput.cpuUsPerTransfer() < best.cpuUs)
        best.cpuUs = throughput.cpuUsPerTransfer();
    if (!best.measured || throughput.switchesPerTransfer() < best.switches)
        best.switches = throughput.switchesPerTransfer();
    const double p50 = latency.latencyQuantile(0.5);
    // p99 follows the round with the lowest p50 and is not minimised itself: rounds of 50/90 and
    // 48/120 us leave 48/120.
    if (!best.measured || p50 < best.p50) {
        best.p50 = p50;
        best.p99 = latency.latencyQuantile(0.99);
    }
    best.measured = true;
}

bool BridgeBench::measure(Mode& mode, bool in, uint32_t size, Row& row) {
    const char* what = in ? "IN" : "OUT";
    UsbipStream client(mode.kernelEnd, mode.devid, in, size, payload, BenchBulkDevice::IN_ENDPOINT,
                       BenchBulkDevice::OUT_ENDPOINT);

    // The client warms up and shows the hub its framed request.
    const uint64_t warm = std::max<uint64_t>(4 * options.depth, 16);
    // A warm-up is four times the depth but at least 16: depth 8 gives 32 transfers, depth 1 gives
    // 16. The window is open for this first run alone, since the other paths need the frame before
    // they can start.
    capturing = true;
    LoadRunner::Result r = LoadRunner::pipelined(client, options.depth, warm, 10);
    capturing = false;
    std::vector<uint8_t> frame;
    if (!r.ok || !capturedFrame(mode, in, size, frame)) {
        progress("bridgebench: %s %u bytes through the client: %s", what, size,
                 r.ok ? "the hub saw no transfer request" : r.error.c_str());
        return false;
    }

    int pair[2];
    const int relayTcp = connectTcp(mode.hub->port());
    const int directTcp = connectTcp(mode.hub->port());
    // socketpair comes last, so in this branch there is no pair to close, only the TCP sockets
    // that did connect.
    if (relayTcp < 0 || directTcp < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        progress("bridgebench: cannot connect to the hub");
        if (relayTcp >= 0)
            ::close(relayTcp);
        if (directTcp >= 0)
            ::close(directTcp);
        return false;
    }
    // pair[0] is the relay's; the benchmark plays the kernel's side on pair[1].
    std::unique_ptr<ByteRelay> relay = std::make_unique<ByteRelay>(pair[0], relayTcp);
    bool ok = true;
    {
        // The inner scope ends the streams before the relay is taken down and their sockets are
        // closed.
        FrameStream relayed(pair[1], in, size, frame, payload);
        FrameStream direct(directTcp, in, size, frame, payload);
        struct Path {
            const char* name;
            TransferStream& stream;
            Best& best;
        };
        Path paths[] = {{"client", client, row.client}, {"relay", relayed, row.relay}, {"direct", direct, row.direct}};
        // The client gets its second warm-up here, the others their first, so no path is timed
        // cold. A failure does not stop the remaining warm-ups, but it skips the rounds.
        for (Path& p : paths) {
            r = LoadRunner::pipelined(p.stream, options.depth, warm, 10);
            if (!r.ok) {
                progress("bridgebench: %s %u bytes, %s warm-up: %s", what, size, p.name, r.error.c_str());
                ok = false;
            }
        }
        // A round takes the three paths in turn, instead of all repeats of one path together, so a
        // slow change in the machine's load falls on all of them alike.
        for (int round = 0; ok && round < options.repeat; ++round) {
            for (Path& p : paths) {
                const LoadRunner::Result t = LoadRunner::pipelined(p.stream, options.depth, options.count,
                                                                   options.seconds);
                const LoadRunner::Result l = LoadRunner::roundTrips(p.stream, options.rounds, options.seconds);
                if (!t.ok || !l.ok) {
                    progress("bridgebench: %s %u bytes, %s: %s", what, size, p.name,
                             (!t.ok ? t.error : l.error).c_str());
                    ok = false;
                    break;
                }
                keep(p.best, t, l, size);
            }
        }
    }
    relay.reset();
    ::close(pair[1]);
    ::close(directTcp);
    if (ok)
        progress("%s %s %6u B: client %8.1f MB/s, relay %8.1f MB/s, direct %8.1f MB/s; round trip p50 client %.0f "
                 "relay %.0f direct %.0f us",
                 mode.lz4 ? "lz4  " : "plain", what, size, row.client.megabytesPerSecond,
                 row.relay.megabytesPerSecond, row.direct.megabytesPerSecond, row.client.p50, row.relay.p50,
                 row.direct.p50);
    return ok;
}

// Added latency is a path's round trip minus the direct one: client 130 and direct 100 us print as
// 30. The difference can be negative, because each path keeps its own best round.
void BridgeBench::printTables(const std::vector<Row>& rows) {
    std::printf("| LZ4 | dir | size | client MB/s | relay MB/s | client/relay | client transfers/s | "
                "relay transfers/s | added p50 client / relay (us) | added p99 client / relay (us) | "
                "direct round trip p50 / p99 (us) |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Row& r : rows) {
        // 800 MB/s for the client against 1000 for the relay is 80%; a relay figure of 0 prints 0%
        // instead of being divided by.
        std::printf("| %s | %s | %u | %.1f | %.1f | %.0f%% | %.0f | %.0f | %.0f / %.0f | %.0f / %.0f | %.0f / %.0f |\n",
                    r.lz4 ? "on" : "off", r.in ? "IN" : "OUT", r.size, r.client.megabytesPerSecond,
                    r.relay.megabytesPerSecond,
                    r.relay.megabytesPerSecond > 0 ? 100 * r.client.megabytesPerSecond / r.relay.megabytesPerSecond
                                                   : 0.0,
                    r.client.transfersPerSecond, r.relay.transfersPerSecond, r.client.p50 - r.direct.p50,
                    r.relay.p50 - r.direct.p50, r.client.p99 - r.direct.p99, r.relay.p99 - r.direct.p99,
                    r.direct.p50, r.direct.p99);
    }
    std::printf("\nWhat the whole process (benchmark, hop, hub) spends per transfer in the throughput runs:\n\n");
    std::printf("| LZ4 | dir | size | CPU us client / relay / direct | context switches client / relay / direct |\n");
    std::printf("|---|---|---:|---:|---:|\n");
    for (const Row& r : rows)
        std::printf("| %s | %s | %u | %.1f / %.1f / %.1f | %.2f / %.2f / %.2f |\n", r.lz4 ? "on" : "off",
                    r.in ? "IN" : "OUT", r.size, r.client.cpuUs, r.relay.cpuUs, r.direct.cpuUs, r.client.switches,
                    r.relay.switches, r.direct.switches);
    std::fflush(stdout);
}

int BridgeBench::run() {
    // The index doubles as the attach number, and all devices are attached before the first
    // measurement. A failure returns 1 at once and leaves the cleanup to stop().
    for (size_t i = 0; i < modes.size(); ++i)
        if (!useDevice(modes[i], i))
            return 1;

    const unsigned cpus = std::thread::hardware_concurrency();
    std::printf("bridgebench: %u CPUs, load average %s; %s data; throughput at %u transfers in flight "
                "(at most %llu transfers or %.1f s per run), latency from round trips one at a time (at most "
                "%llu or %.1f s); best of %d runs\n\n",
                cpus, loadAverage().c_str(), options.data.c_str(), options.depth,
                static_cast<unsigned long long>(options.count), options.seconds,
                static_cast<unsigned long long>(options.rounds), options.seconds, options.repeat);
    std::fflush(stdout);

    std::vector<Row> rows;
    for (Mode& mode : modes) {
        for (bool in : {false, true}) {
            for (uint32_t size : options.sizes) {
                Row row{mode.lz4, in, size, {}, {}, {}};
                if (!measure(mode, in, size, row))
                    return 1;
                rows.push_back(row);
            }
        }
    }
    printTables(rows);
    std::printf("\nload average after the run: %s\n", loadAverage().c_str());
    return 0;
}

// Works after a start() that failed halfway and when called again, as the destructor does: by then
// the pointers are null, the list is empty and the tree's name is cleared. The slot is emptied
// before the driver is deleted, so the manager cannot reach a deleted driver through it.
void BridgeBench::stop() {
    if (driver)
        driver->stop();
    driverSlot = nullptr;
    delete manager; // closes the connections
    manager = nullptr;
    delete driver;
    driver = nullptr;
    for (Mode& mode : modes)
        mode.hub->stop();
    modes.clear();
    if (!tree.empty()) {
        PlatformRoot::setForTesting("");
        // With an error_code a failed removal is ignored instead of throwing; the destructor comes
        // through here, and an exception leaving it would end the program.
        std::error_code ec;
        std::filesystem::remove_all(tree, ec);
        tree.clear();
    }
}
