#pragma once

#include "server/ServerMessageSink.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace testutil {

// Stands in for the connection manager: a set of open connections with the
// version each server reported, and a record of every message queued on
// them. Safe from any thread.
class FakeServerSink : public ServerMessageSink {
public:
    struct Sent {
        uint16_t connectionId;
        std::vector<uint8_t> bytes; // the whole message
        uint8_t type() const { return bytes.at(0); }
    };
    struct Version {
        uint8_t major, minor, revision;
    };

    void addConnection(uint16_t connectionId, Version version = {5, 4, 0}) {
        std::lock_guard<std::mutex> lock(mutex);
        connections[connectionId] = version;
    }

    bool sendMessage(uint16_t connectionId, MessageHeader* message) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (!connections.count(connectionId))
            return false;
        sent.push_back(Sent{connectionId, std::vector<uint8_t>(message->bytes(),
                                                               message->bytes() + message->totalSize())});
        MessageHeader::release(message); // the connection owns it now
        return true;
    }

    bool getServerVersion(uint16_t connectionId, uint8_t& major, uint8_t& minor, uint8_t& revision) override {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = connections.find(connectionId);
        if (it == connections.end())
            return false;
        major = it->second.major;
        minor = it->second.minor;
        revision = it->second.revision;
        return true;
    }

    std::vector<Sent> takeSent() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Sent> out;
        out.swap(sent);
        return out;
    }

private:
    std::mutex mutex;
    std::map<uint16_t, Version> connections;
    std::vector<Sent> sent;
};

} // namespace testutil
