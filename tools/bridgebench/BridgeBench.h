#pragma once

#include "BenchBulkDevice.h"
#include "BenchKernelDriver.h"
#include "LoadRunner.h"

#include "harness/MemoryApplication.h"
#include "server/ConnectionManager.h"

#include "SimHub.h"
#include "SimUsbService.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The bridge benchmark: bulk transfers from the kernel's side of a device's
// USB/IP stream through the client (driver bridge, connection, protocol
// handler) to the simulated hub and back, next to a plain byte relay and a
// direct connection between the same two endpoints, in one process.
//
// For each compression mode there is one hub (plain frames, or LZ4 frames
// when they are smaller) with one bench device, one client connection to it
// (compression limit off, or the default 384 bytes) and one attached device.
// For every transfer size and direction three paths carry the same
// transfers:
//
// - client: USB/IP on the kernel's end of the device's socket pair, the
//   client, TCP to the hub;
// - relay: the client's framed messages (captured from the client's own
//   stream) on a unix-domain socket pair, a ByteRelay, TCP to the hub;
// - direct: the same frames straight over TCP to the hub (no hop; the
//   reference for the latency a hop adds).
//
// The main thread runs the event loop that the client's server side needs;
// run() is called on a thread of its own.
class BridgeBench {
public:
    struct Options {
        std::vector<uint32_t> sizes{512, 16384, 65536};
        uint32_t depth = 8;         // transfers in flight in the throughput runs
        uint64_t count = 20000;     // at most this many transfers per throughput run
        uint64_t rounds = 2000;     // at most this many round trips per latency run
        double seconds = 1.0;       // and at most this long per run
        int repeat = 3;             // best of this many runs per path
        std::string data = "mixed"; // mixed, pattern or random
        bool plain = true, lz4 = true;
    };

    explicit BridgeBench(const Options& options);
    ~BridgeBench();
    BridgeBench(const BridgeBench&) = delete;
    BridgeBench& operator=(const BridgeBench&) = delete;

    // Starts the hubs, the client and the driver bridge and announces the
    // hubs to the client; false with the reason on standard error. The
    // client's events are bound on the running application object.
    bool start();
    // Uses the devices, measures and prints the table; the exit status.
    int run();
    // Stops the bridge, the client and the hubs.
    void stop();

    static std::vector<uint8_t> makePayload(const std::string& kind, size_t size);

private:
    struct Mode {
        bool lz4 = false;
        uint32_t deviceAddress = 0;
        std::unique_ptr<SimUsbService> service;
        std::shared_ptr<BenchBulkDevice> device;
        std::unique_ptr<SimHub> hub;
        uint32_t devid = 0;
        int kernelEnd = -1;
    };
    struct Best {
        double megabytesPerSecond = 0, transfersPerSecond = 0;
        double p50 = 0, p99 = 0; // round trip, microseconds
        double cpuUs = 0, switches = 0; // per transfer in the throughput runs, the least seen
        bool measured = false;
    };
    struct Row {
        bool lz4, in;
        uint32_t size;
        Best client, relay, direct;
    };

    bool useDevice(Mode& mode, size_t attachNumber);
    bool measure(Mode& mode, bool in, uint32_t size, Row& row);
    // The client's framed request of a transfer, as the hub received it.
    bool capturedFrame(Mode& mode, bool in, uint32_t size, std::vector<uint8_t>& frame);
    void keep(Best& best, const LoadRunner::Result& throughput, const LoadRunner::Result& latency, uint32_t size);
    void printTables(const std::vector<Row>& rows);
    uint16_t connectionOf(uint32_t address);
    bool waitFor(const std::function<bool()>& condition, int timeoutMs);
    static int connectTcp(uint16_t port);

    Options options;
    std::vector<uint8_t> payload;
    std::string tree;
    testutil::MemoryApplication settings;
    std::atomic<ClientDriver*> driverSlot{nullptr};
    ConnectionManager* manager = nullptr;
    BenchKernelDriver* driver = nullptr;
    std::vector<Mode> modes;

    std::mutex mutex;
    std::condition_variable changed;
    std::map<uint32_t, uint16_t> deviceConnections;      // hub device address -> connection id
    std::map<uint32_t, int32_t> bindResults;             // hub device address -> use result
    std::map<std::string, std::vector<uint8_t>> captured; // "<in>/<size>/<lz4>" -> the client's message
    std::atomic<bool> capturing{false};
};
