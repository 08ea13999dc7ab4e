/*
 * Measures a TransferStream either with many transfers in flight or with one at a time. In the
 * pipelined run a sender thread and the calling thread share a count of open transfers, guarded by
 * one mutex and signalled through one condition variable. The sender raises the count and the
 * reader lowers it, and each sleeps when the count leaves it nothing to do. Round trips need no
 * second thread.
 */
#include "LoadRunner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <sys/resource.h>
#include <thread>

using Clock = std::chrono::steady_clock;

namespace {

struct Usage {
    double cpu;
    uint64_t switches;
};

Usage processUsage() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return Usage{double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6,
                 uint64_t(u.ru_nvcsw)};
}

} // namespace

double LoadRunner::Result::latencyQuantile(double p) const {
    if (latencyUs.empty())
        return 0;
    std::vector<double> sorted = latencyUs;
    std::sort(sorted.begin(), sorted.end());
    // Nearest rank counts from 1: with 5 samples and p = 0.5, ceil(2.5) = 3 picks sorted[2]. The
    // clamp below makes p = 0 give the smallest sample.
    size_t rank = size_t(std::ceil(p * double(sorted.size())));
    rank = std::min(std::max<size_t>(rank, 1), sorted.size());
    return sorted[rank - 1];
}

// The depth must be at least 1, otherwise the sender never finds room and the reader waits with
// it.
LoadRunner::Result LoadRunner::pipelined(TransferStream& stream, uint32_t depth, uint64_t maxCount,
                                         double maxSeconds) {
    Result result;
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t inFlight = 0;
    bool senderDone = false;
    bool aborted = false;
    std::string sendError;

    const Usage before = processUsage();
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(maxSeconds));

    std::thread sender([&] {
        for (uint64_t i = 0; i < maxCount; ++i) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return inFlight < depth || aborted; });
                // The i > 0 test lets the first transfer go out even when maxSeconds is 0.
                if (aborted || (i > 0 && Clock::now() >= deadline))
                    break;
                // Counted before the write, so that the reader is already waiting for the reply
                // while a large request is still being sent.
                ++inFlight;
            }
            changed.notify_all();
            if (!stream.sendRequest(uint32_t(i))) {
                std::lock_guard<std::mutex> lock(mutex);
                // No reply will come for a request that failed, so the count is taken back; the
                // reader still collects the earlier ones.
                --inFlight;
                sendError = stream.error();
                break;
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        senderDone = true;
        changed.notify_all();
    });

    uint64_t received = 0;
    Clock::time_point last = start;
    std::string readError;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            // A finished sender does not end the loop by itself: replies still in flight are read
            // until the count is 0.
            changed.wait(lock, [&] { return inFlight > 0 || senderDone; });
            if (inFlight == 0)
                break;
        }
        if (!stream.readReply(uint32_t(received), received == 0)) {
            readError = stream.error();
            break;
        }
        // Taken at each reply, so that the wait for the sender to finish stays out of the measured
        // time.
        last = Clock::now();
        ++received;
        {
            std::lock_guard<std::mutex> lock(mutex);
            --inFlight;
        }
        changed.notify_all();
    }
    if (!readError.empty()) {
        // The sender may wait for room that never comes.
        std::lock_guard<std::mutex> lock(mutex);
        aborted = true;
        changed.notify_all();
    }
    sender.join();
    const Usage after = processUsage();

    result.cpuSeconds = after.cpu - before.cpu;
    result.contextSwitches = after.switches - before.switches;
    result.transfers = received;
    result.seconds = std::chrono::duration<double>(last - start).count();
    // Both error strings are read after the join; a read error takes precedence over a send error.
    result.error = !readError.empty() ? readError : sendError;
    result.ok = result.error.empty() && received > 0;
    return result;
}

LoadRunner::Result LoadRunner::roundTrips(TransferStream& stream, uint64_t maxCount, double maxSeconds) {
    Result result;
    // The cap keeps a huge maxCount from reserving its full size up front; the vector still grows
    // past it.
    result.latencyUs.reserve(size_t(std::min<uint64_t>(maxCount, 1u << 20)));
    const Clock::time_point start = Clock::now();
    Clock::time_point now = start;
    for (uint64_t i = 0; i < maxCount; ++i) {
        if (i > 0 && std::chrono::duration<double>(now - start).count() >= maxSeconds)
            break;
        const Clock::time_point sent = Clock::now();
        if (!stream.sendRequest(uint32_t(i)) || !stream.readReply(uint32_t(i), i == 0)) {
            result.error = stream.error();
            break;
        }
        now = Clock::now();
        result.latencyUs.push_back(std::chrono::duration<double, std::micro>(now - sent).count());
    }
    result.transfers = result.latencyUs.size();
    result.seconds = std::chrono::duration<double>(now - start).count();
    result.ok = result.error.empty() && result.transfers > 0;
    return result;
}
