// simhub_usb: the simulated hub with simulated USB devices to use: a
// full-speed interrupt device (hub address 101, 1209:4861) and a high-speed
// bulk device (hub address 102, 1209:4862).
//
//   simhub_usb [--listen ADDR] [--port N] [--verbose]
//
// Prints "PORT <n>" once it listens and runs until SIGINT or SIGTERM.
#include "SimHub.h"
#include "SimUsbService.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>

int main(int argc, char** argv) {
    SimHubOptions options;
    options.recordMessages = false;
    options.listenAddresses = {"127.0.0.1"};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--listen" && i + 1 < argc) {
            options.listenAddresses = {argv[++i]};
        } else if (a == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long port = std::strtol(argv[++i], &end, 10);
            if (!end || *end || port < 0 || port > 65535) {
                std::fprintf(stderr, "simhub_usb: bad port %s\n", argv[i]);
                return 2;
            }
            options.port = static_cast<uint16_t>(port);
        } else if (a == "--verbose") {
            options.verbose = true;
        } else {
            std::fprintf(stderr, "usage: simhub_usb [--listen ADDR] [--port N] [--verbose]\n");
            return 2;
        }
    }

    // The signals are taken by sigwait below, in no thread's handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    SimUsbService usb;
    usb.addStandardDevices();
    options.devices = usb.deviceRecords();
    SimHub hub(options);
    usb.install(hub);
    std::string error;
    if (!hub.start(&error)) {
        std::fprintf(stderr, "simhub_usb: %s\n", error.c_str());
        return 1;
    }
    std::printf("PORT %u\n", unsigned(hub.port()));
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    hub.stop();
    std::fprintf(stderr, "simhub_usb: %llu messages, %llu bytes received, %llu unlinks, %lld transfers held\n",
                 static_cast<unsigned long long>(hub.totalMessages.load()),
                 static_cast<unsigned long long>(hub.totalBytes.load()),
                 static_cast<unsigned long long>(usb.unlinks.load()), static_cast<long long>(usb.held.load()));
    return 0;
}
