// simhub_usb: the simulated hub with simulated USB devices to use: a
// full-speed interrupt device (hub address 101, 1209:4861) and a high-speed
// bulk device (hub address 102, 1209:4862).
//
//   simhub_usb [--listen ADDR] [--port N] [--name TEXT] [--serial TEXT]
//              [--password ADDR:TEXT] [--password-user ADDR:TEXT]
//              [--refuse ADDR:STATUS[:COUNT]] [--hidden ADDR] [--control]
//              [--verbose] [--record FILE]
//
// Prints "PORT <n>" once it listens and runs until SIGINT or SIGTERM.
// SIGUSR1 plugs in the hidden devices: their records are announced then.
// --record appends every received message to FILE as one line, written as
// it arrives: the milliseconds since the hub started, a blank, and the
// message (header and payload) in lower-case hexadecimal digits, so that a
// script can compare requests byte for byte and see when they came.
#include "HubControlService.h"
#include "SimHub.h"
#include "SimUsbService.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>

namespace {

const char* const kUsage =
    "usage: simhub_usb [--listen ADDR] [--port N] [--name TEXT] [--serial TEXT]\n"
    "                  [--password ADDR:TEXT] [--password-user ADDR:TEXT]\n"
    "                  [--refuse ADDR:STATUS[:COUNT]] [--hidden ADDR] [--control] [--verbose]\n"
    "                  [--record FILE]\n";

bool parseLong(const std::string& text, long low, long high, long* out) {
    if (text.empty())
        return false;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (!end || *end || value < low || value > high)
        return false;
    *out = value;
    return true;
}

// "ADDR:REST": the device address and the text after the first colon.
bool splitAddress(const std::string& text, uint32_t* address, std::string* rest) {
    const size_t colon = text.find(':');
    long value = 0;
    if (colon == std::string::npos || !parseLong(text.substr(0, colon), 1, 0xffffffffL, &value))
        return false;
    *address = static_cast<uint32_t>(value);
    *rest = text.substr(colon + 1);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    SimHubOptions options;
    options.recordMessages = false;
    options.listenAddresses = {"127.0.0.1"};
    SimUsbService usb;
    usb.addStandardDevices();
    std::set<uint32_t> hidden;
    bool control = false;
    std::string recordPath;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        const std::string value = hasValue ? argv[i + 1] : std::string();
        uint32_t address = 0;
        std::string rest;
        long number = 0;
        if (a == "--verbose") {
            options.verbose = true;
            continue;
        }
        if (a == "--control") {
            control = true;
            continue;
        }
        if (!hasValue) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        ++i;
        if (a == "--record") {
            recordPath = value;
        } else if (a == "--listen") {
            options.listenAddresses = {value};
        } else if (a == "--port" && parseLong(value, 0, 65535, &number)) {
            options.port = static_cast<uint16_t>(number);
        } else if (a == "--name") {
            options.serverName = value;
        } else if (a == "--serial") {
            options.serverSerial = value;
        } else if ((a == "--password" || a == "--password-user") && splitAddress(value, &address, &rest) &&
                   usb.device(address)) {
            usb.setPassword(address, rest, a == "--password-user");
        } else if (a == "--refuse" && splitAddress(value, &address, &rest) && usb.device(address)) {
            const size_t colon = rest.find(':');
            long status = 0, count = -1;
            if (!parseLong(rest.substr(0, colon), -1000, 1000, &status) ||
                (colon != std::string::npos && !parseLong(rest.substr(colon + 1), 0, 1000000, &count))) {
                std::fprintf(stderr, "simhub_usb: bad refusal %s\n", value.c_str());
                return 2;
            }
            usb.refuseUse(address, static_cast<int32_t>(status), static_cast<int>(count));
        } else if (a == "--hidden" && parseLong(value, 1, 0xffffffffL, &number) &&
                   usb.device(static_cast<uint32_t>(number))) {
            hidden.insert(static_cast<uint32_t>(number));
        } else {
            std::fprintf(stderr, "simhub_usb: bad option %s %s\n%s", a.c_str(), value.c_str(), kUsage);
            return 2;
        }
    }

    // The signals are taken by sigwait below, in no thread's handler.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<SimDevice> later;
    options.devices.clear();
    for (const SimDevice& record : usb.deviceRecords())
        (hidden.count(record.address) ? later : options.devices).push_back(record);
    SimHub hub(options);
    HubControlService controlService;
    if (control)
        controlService.install(hub);
    usb.install(hub);
    // Written by the sessions' reader threads, one whole line at a time.
    std::FILE* record = nullptr;
    std::mutex recordMutex;
    if (!recordPath.empty()) {
        record = std::fopen(recordPath.c_str(), "a");
        if (!record) {
            std::fprintf(stderr, "simhub_usb: cannot open %s: %s\n", recordPath.c_str(), std::strerror(errno));
            return 1;
        }
        const auto started = std::chrono::steady_clock::now();
        hub.setObserver([record, &recordMutex, started](HubSession&, const HubMessage& message) {
            static const char digits[] = "0123456789abcdef";
            const auto elapsed = std::chrono::steady_clock::now() - started;
            std::string line =
                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) + " ";
            line.reserve(line.size() + message.bytes.size() * 2 + 1);
            for (uint8_t b : message.bytes) {
                line += digits[b >> 4];
                line += digits[b & 15];
            }
            line += '\n';
            std::lock_guard<std::mutex> lock(recordMutex);
            std::fwrite(line.data(), 1, line.size(), record);
            std::fflush(record);
        });
    }
    std::string error;
    if (!hub.start(&error)) {
        std::fprintf(stderr, "simhub_usb: %s\n", error.c_str());
        return 1;
    }
    std::printf("PORT %u\n", unsigned(hub.port()));
    std::fflush(stdout);

    int signal = 0;
    while (sigwait(&signals, &signal) == 0 && signal == SIGUSR1) {
        for (const SimDevice& record : later)
            hub.addDevice(record);
        later.clear();
    }
    hub.stop();
    if (record)
        std::fclose(record);
    std::fprintf(stderr, "simhub_usb: %llu messages, %llu bytes received, %llu unlinks, %lld transfers held\n",
                 static_cast<unsigned long long>(hub.totalMessages.load()),
                 static_cast<unsigned long long>(hub.totalBytes.load()),
                 static_cast<unsigned long long>(usb.unlinks.load()), static_cast<long long>(usb.held.load()));
    return 0;
}
