#pragma once

// Logged-in connections to simulated hubs on loopback, each with its
// protocol handler, and a driver bridge double: the setting of the tests of
// server messages and client requests. Hub i is reached by connection id
// i + 1.

#include "ConnectionTestKit.h"

#include "HubMessageType.h"
#include "SimHub.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace linktest {

// What the md5sum program prints for the bytes (32 lower-case hexadecimal
// digits), or the empty text when it cannot be run.
inline std::string md5sum(const std::string& bytes) {
    char path[] = "/tmp/harlune-md5-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return "";
    const bool written = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    ::close(fd);
    std::string digest;
    if (written) {
        if (FILE* p = popen((std::string("md5sum ") + path).c_str(), "r")) {
            char line[128] = {};
            if (fgets(line, sizeof line, p))
                digest.assign(line, strnlen(line, 32));
            pclose(p);
        }
    }
    ::unlink(path);
    return digest;
}

class HubLink {
public:
    // Starts one hub per options and connects to each in turn; ok() tells
    // whether every login and device list request came through.
    explicit HubLink(const std::vector<SimHubOptions>& options, bool withDriver = true) {
        if (withDriver)
            driver.attach();
        manager = std::make_unique<conntest::ManagerDouble>(&app, driver.ref());
        ready = true;
        for (const SimHubOptions& o : options) {
            hubs.push_back(std::make_unique<SimHub>(o));
            SimHub& hub = *hubs.back();
            if (!hub.start()) {
                ready = false;
                return;
            }
            const uint16_t id = uint16_t(hubs.size());
            Connection* c = manager->connect("127.0.0.1", hub.port());
            connections.push_back(c);
            ready = ready && manager->waitForState(id, 3) && hub.waitForMessage(HUB_DEVICE_LIST_REQUEST, 20000) &&
                    c->hasProtocolHandler() && hub.waitForSession(20000) != nullptr;
        }
    }
    explicit HubLink(const SimHubOptions& options, bool withDriver = true)
        : HubLink(std::vector<SimHubOptions>{options}, withDriver) {}
    ~HubLink() {
        AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, -1);
        EXPECT_TRUE(testutil::pumpUntil([&] { return manager->size() == 0; }, 20000));
        manager.reset();
        for (auto& hub : hubs)
            hub->stop();
    }

    bool ok() const { return ready; }
    SimHub& hub(size_t i = 0) { return *hubs.at(i); }
    Connection* connection(size_t i = 0) { return connections.at(i); }
    // Sends a message from hub i to its client.
    void send(const HubMessage& message, size_t i = 0) { hubs.at(i)->session(0)->send(message); }

    testutil::MemoryApplication app;
    conntest::DriverDouble driver;

private:
    std::unique_ptr<conntest::ManagerDouble> manager;
    std::vector<std::unique_ptr<SimHub>> hubs;
    std::vector<Connection*> connections;
    bool ready = false;
};

} // namespace linktest
