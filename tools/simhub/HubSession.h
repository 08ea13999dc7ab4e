#pragma once

#include "HubMessage.h"
#include "HubTlsStream.h"
#include "HubWire.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SimHub;

// One client connection of the simulated hub: a reader thread that parses
// frames out of a large receive buffer and dispatches each message through
// the hub's table, and a buffered writer. Replies made while the reader
// dispatches are collected and written with one call once the messages that
// arrived together are handled; sends from other threads go out at once.
class HubSession {
public:
    HubSession(SimHub& hub, int descriptor, int id);
    ~HubSession();
    HubSession(const HubSession&) = delete;
    HubSession& operator=(const HubSession&) = delete;

    void start();
    // Shuts the stream down and waits for the reader; the hub calls it when
    // it stops, so no reader outlives the hub.
    void finish();

    int id() const { return sessionId; }
    bool isOpen() const { return open; }

    // Frames the message in the hub's chosen form, or in the given one.
    bool send(const HubMessage& message);
    bool send(const HubMessage& message, HubWire::Compression mode);
    // Writes exactly these bytes (hand-made frames, partial frames).
    bool sendRaw(const void* bytes, size_t n);

    // Graceful close (FIN) of both directions.
    void close();
    // Closes with a reset (RST) instead of a FIN.
    void abort();

    // What the client said in its login.
    std::string loginUser() const;
    std::string loginHost() const;
    void setLogin(const std::string& user, const std::string& host);
    // True once the client's login has arrived.
    bool loggedIn() const;
    // The connection id the hub gives this session in its login reply: the
    // hub's configured id with the session number mixed into its last two
    // bytes (session 0 keeps it unchanged). Device records name the
    // connection that uses a device by it.
    std::array<uint8_t, 16> connectionUuid() const;
    // The client's IPv4 address (zero for IPv6 and unknown peers).
    std::array<uint8_t, 4> peerIpv4() const;
    // The clock value of the client's last time answer.
    std::atomic<uint32_t> lastClientTime{0};
    std::atomic<bool> timeAnswered{false};

    // The subject of the client certificate of a TLS session; empty for a
    // plain session or a client without certificate.
    std::string tlsPeerSubject() const { return tls ? tls->peerSubject() : std::string(); }

    std::atomic<uint64_t> messagesReceived{0};
    std::atomic<uint64_t> bytesReceived{0};

private:
    void run();
    bool parse(std::vector<uint8_t>& in, size_t& begin, size_t end);
    bool flushLocked();
    bool writeAll(const uint8_t* bytes, size_t n);

    SimHub& hub;
    std::atomic<int> descriptor;
    int sessionId;
    std::atomic<bool> aborting{false};
    std::atomic<bool> open{true};
    std::thread reader;
    std::unique_ptr<HubTlsStream> tls;
    std::thread::id readerId;

    std::mutex writeMutex;
    std::vector<uint8_t> out;

    mutable std::mutex loginMutex;
    std::string user, host;
    bool loginSeen = false;
};
