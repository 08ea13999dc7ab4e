#pragma once

#include "HubMessage.h"
#include "HubSession.h"
#include "HubTls.h"
#include "SimHubOptions.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A simulated USB server: it listens on loopback, speaks the server side of
// the message protocol (framing, both LZ4 forms, login, ping, time, device
// records) and lets tests look at what it received and push messages of
// their own. Every received message goes through a table of 256 handlers,
// one per message type; tests and later features replace or add entries.
//
// Threads: one accept thread, one reader per session. Handlers run on the
// session's reader thread, one message at a time per session.
class SimHub {
public:
    using Handler = std::function<void(HubSession&, const HubMessage&)>;

    explicit SimHub(SimHubOptions options = SimHubOptions());
    ~SimHub();
    SimHub(const SimHub&) = delete;
    SimHub& operator=(const SimHub&) = delete;

    // Binds and listens on every configured address; false with a reason
    // when a socket cannot be had.
    bool start(std::string* error = nullptr);
    // Closes the listeners and every session and waits for their threads.
    void stop();

    // The TLS configuration of the sessions; null for a plain hub.
    const HubTls* tls() const { return tlsServer.get(); }

    // The port the hub listens on (after start).
    uint16_t port() const { return boundPort; }
    // Options may be changed before start; after it only by the hub's own
    // handlers and under care.
    SimHubOptions& options() { return opts; }

    // Starts or stops answering pings while sessions run (a hub that falls
    // silent); the option answerPings gives the value at construction.
    void setAnswerPings(bool answer) { pingsAnswered = answer; }

    // Replaces the handler of one message type; an empty handler makes the
    // type recorded only.
    void setHandler(uint8_t type, Handler handler);
    // Called for every received message before its handler.
    void setObserver(Handler observer);
    // Called on the session's reader thread once a session has ended.
    void setSessionEndedHandler(std::function<void(HubSession&)> handler);

    // The messages received so far, in arrival order (all sessions).
    std::vector<HubMessage> received() const;
    std::vector<HubMessage> receivedOfType(uint8_t type) const;
    void clearReceived();
    // Waits until a message of the type has arrived (the nth one, counted
    // from 0 since the last clear); copies it to out when given.
    bool waitForMessage(uint8_t type, int timeoutMs, HubMessage* out = nullptr, size_t nth = 0);
    // Waits until the condition holds; it is tested whenever a message or a
    // session change arrives, and at least every 50 ms.
    bool waitFor(const std::function<bool()>& condition, int timeoutMs);

    // Protocol faults seen in received streams.
    std::vector<std::string> faults() const;

    // Sessions, in the order they were accepted; closed ones stay listed.
    size_t sessionCount() const;
    std::shared_ptr<HubSession> session(size_t index) const;
    std::shared_ptr<HubSession> waitForSession(int timeoutMs, size_t index = 0);
    // Sends the message to every open session.
    void broadcast(const HubMessage& message);

    // Opens a connection to a client's reverse listener (numeric host) and
    // serves it as a session, exactly like an accepted one: the hub waits for
    // the client's login. Works with or without start(). False with a reason
    // when the connection cannot be opened.
    bool connectOut(const std::string& host, uint16_t port, std::string* error = nullptr);

    // The protocol pieces of the default handlers, for tests and handlers.
    HubMessage buildLoginAck() const;
    void sendDeviceList(HubSession& session);
    // The device with that address (under the device lock while f runs).
    bool withDevice(uint32_t address, const std::function<void(SimDevice&)>& f);
    // Sends the record of that device to every logged-in session (after a
    // change of its state); false for an unknown address.
    bool announceDevice(uint32_t address);
    // Adds a device (one plugged in while the hub runs) and announces it.
    void addDevice(const SimDevice& device);

    std::atomic<uint64_t> totalMessages{0};
    std::atomic<uint64_t> totalBytes{0};

    // Called by the sessions.
    void dispatch(HubSession& session, const HubMessage& message);
    void noteFault(int sessionId, const std::string& text);
    void sessionEnded(HubSession& session);

private:
    void acceptThreadRoutine();
    // Registers and starts a session over a connected socket.
    void addSession(int descriptor);
    void installDefaultHandlers();
    void notifyAll();
    void broadcastToLoggedIn(const HubMessage& message);

    SimHubOptions opts;
    std::unique_ptr<HubTls> tlsServer;
    uint16_t boundPort = 0;
    std::vector<int> listeners;
    int wakeDescriptor = -1;
    std::thread acceptThread;
    std::atomic<bool> running{false};
    std::atomic<bool> pingsAnswered{true};
    std::atomic<int> nextSessionId{0};

    mutable std::mutex handlersMutex;
    std::array<Handler, 256> handlers;
    Handler observer;
    std::function<void(HubSession&)> sessionEndedHandler;

    mutable std::mutex devicesMutex;

    mutable std::mutex stateMutex;
    std::condition_variable stateChanged;
    std::vector<HubMessage> messages;
    std::vector<std::string> faultTexts;
    std::vector<std::shared_ptr<HubSession>> sessions;
};
