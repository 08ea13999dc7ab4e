#pragma once

#include <cstdint>

// The process-wide answers about the platform, filled once by the process
// entry before the toolkit starts and before any thread exists; afterwards
// only read. Zero (not Android, empty paths, exit code 0) until then.
struct PlatformDefaults {
    static uint32_t isAndroid;           // 1 on Android, else 0
    static char requestPipePath[64];     // request pipe of the local text API
    static char responsePipePath[64];    // response pipe of the local text API
    static int32_t exitCode;             // process exit status (one-shot control road)
};
