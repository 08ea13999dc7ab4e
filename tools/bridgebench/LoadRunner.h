#pragma once

#include "TransferStream.h"

#include <cstdint>
#include <string>
#include <vector>

// Drives a transfer stream and measures it.
//
// - Pipelined: a sender thread keeps up to depth transfers in flight while
//   the calling thread reads the replies; transfers per second and bytes per
//   second over the time from the first request to the last reply.
// - Round trips: one transfer at a time; the time from writing a request to
//   having read its whole reply, per transfer.
//
// Both stop at maxCount transfers or once maxSeconds have passed, whichever
// comes first; the first reply of a run has its data checked.
class LoadRunner {
public:
    struct Result {
        bool ok = false;
        std::string error;
        uint64_t transfers = 0;
        double seconds = 0;
        std::vector<double> latencyUs; // round trips only
        // What the whole process (this end, the hop, the hub) spent during
        // the run: processor time and voluntary context switches.
        double cpuSeconds = 0;
        uint64_t contextSwitches = 0;
        double cpuUsPerTransfer() const { return transfers ? cpuSeconds * 1e6 / double(transfers) : 0; }
        double switchesPerTransfer() const { return transfers ? double(contextSwitches) / double(transfers) : 0; }
        double transfersPerSecond() const { return seconds > 0 ? double(transfers) / seconds : 0; }
        // Payload megabytes (10^6 bytes) per second for transfers of size bytes.
        double megabytesPerSecond(uint32_t size) const { return transfersPerSecond() * size / 1e6; }
        // The p-quantile (0..1) of the round trips, nearest rank; 0 without any.
        double latencyQuantile(double p) const;
    };

    static Result pipelined(TransferStream& stream, uint32_t depth, uint64_t maxCount, double maxSeconds);
    static Result roundTrips(TransferStream& stream, uint64_t maxCount, double maxSeconds);
};
