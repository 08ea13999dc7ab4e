#pragma once

// Step reporting shared by the check programs that run inside the
// real-kernel guest: one "ok:" or "FAIL:" line per step (the host script
// reads them), a count of the failures, and a bounded wait for a condition.

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace guestcheck {

inline int failures = 0;

inline bool step(bool ok, const std::string& name, const std::string& why = std::string()) {
    if (ok) {
        std::printf("ok: %s\n", name.c_str());
    } else {
        std::printf("FAIL: %s%s%s\n", name.c_str(), why.empty() ? "" : ": ", why.c_str());
        ++failures;
    }
    std::fflush(stdout);
    return ok;
}

inline bool waitFor(const std::function<bool()>& cond, int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return cond();
}

} // namespace guestcheck
