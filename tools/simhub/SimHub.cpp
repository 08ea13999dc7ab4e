/*
 * Runs the server side of the message protocol over sockets: connections, accepted or opened with
 * connectOut, become sessions that pass their messages to dispatch, which picks a handler by type.
 * Three mutexes split the shared state: handlersMutex guards the handler table and the callbacks,
 * devicesMutex the device list, stateMutex the sessions, recorded messages and faults. What is
 * needed is copied under a lock, which is released before anything is sent or a handler runs.
 * start and stop bracket the accept thread, and waitFor lets a test block until notifyAll reports
 * a change.
 */
#include "SimHub.h"

#include "HubMessageType.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

SimHub::SimHub(SimHubOptions options) : opts(std::move(options)) {
    pingsAnswered = opts.answerPings;
    installDefaultHandlers();
}

SimHub::~SimHub() {
    stop();
}

// The table is filled without handlersMutex because only the constructor calls this, before any
// session exists. The lambdas hold this, so they must not run once the hub has gone; the
// destructor stops the sessions first.
void SimHub::installDefaultHandlers() {
    handlers[HUB_CLIENT_LOGIN] = [this](HubSession& s, const HubMessage& m) {
        s.setLogin(m.text(33, 64), m.text(97, 64));
        if (opts.answerLogin) {
            HubMessage ack = buildLoginAck();
            const std::array<uint8_t, 16> uuid = s.connectionUuid();
            // The reply carries the session's own id in place of opts.uuid. It goes in after
            // buildLoginAck has cut the message, so the size is checked: bytes 201 to 216 need a
            // payload of at least 184.
            if (ack.bytes.size() >= 201 + uuid.size())
                HubWire::putBytes(ack.bytes, 201, uuid.data(), uuid.size());
            s.send(ack);
        }
        if (opts.timeRequestAfterLogin)
            s.send(HubMessage(HUB_TIME_REQUEST, 0));
    };
    handlers[HUB_PING] = [this](HubSession& s, const HubMessage&) {
        if (pingsAnswered)
            s.send(HubMessage(HUB_PING_ACK, 0));
    };
    handlers[HUB_TIME_ACK] = [](HubSession& s, const HubMessage& m) {
        s.lastClientTime = m.u32(33);
        s.timeAnswered = true;
    };
    handlers[HUB_DEVICE_LIST_REQUEST] = [this](HubSession& s, const HubMessage&) { sendDeviceList(s); };
}

HubMessage SimHub::buildLoginAck() const {
    // Written at full size (724) and cut to the configured L, so a short
    // reply is exactly the prefix an older hub sends.
    HubMessage m(HUB_CLIENT_LOGIN_ACK, 724);
    auto& b = m.bytes;
    HubWire::put8(b, 33, opts.protocolVersion);
    HubWire::putText(b, 34, 128, opts.serverName);
    HubWire::putText(b, 162, 37, opts.serverSerial);
    HubWire::putBytes(b, 201, opts.uuid.data(), 16);
    HubWire::put8(b, 217, opts.major);
    HubWire::put8(b, 218, opts.minor);
    HubWire::put8(b, 219, opts.revision);
    HubWire::put8(b, 220, opts.remoteAdmin ? 1 : 0);
    HubWire::putText(b, 221, 256, opts.hostname);
    HubWire::putText(b, 477, 256, opts.interfaceName);
    HubWire::put8(b, 733, opts.ondrelAvailable ? 1 : 0);
    HubWire::put8(b, 734, opts.ondrelEnabled ? 1 : 0);
    HubWire::putBytes(b, 735, opts.ondrelId.data(), 16);
    HubWire::putBytes(b, 751, opts.ondrelPin.data(), 4);
    HubWire::put8(b, 755, opts.ondrelAuthorized);
    HubWire::put8(b, 756, opts.uaspSupported ? 1 : 0);
    // The last field sits at 756 = 33 + 724 - 1. A configured L of 187 ends the message at 220,
    // just after revision, so the remoteAdmin byte and everything behind it are missing from the
    // reply.
    m.setPayloadLength(opts.loginAckLength);
    return m;
}

void SimHub::sendDeviceList(HubSession& session) {
    std::vector<HubMessage> records;
    {
        std::lock_guard<std::mutex> lock(devicesMutex);
        for (const SimDevice& d : opts.devices)
            records.push_back(d.deviceInfo(opts.deviceInfoLength));
    }
    for (const HubMessage& r : records)
        session.send(r);
}

// Runs f on the first device with the address while devicesMutex is held. The mutex is not
// recursive, so f must not call withDevice, announceDevice, addDevice or sendDeviceList, or the
// thread would block on itself.
bool SimHub::withDevice(uint32_t address, const std::function<void(SimDevice&)>& f) {
    std::lock_guard<std::mutex> lock(devicesMutex);
    for (SimDevice& d : opts.devices) {
        if (d.address == address) {
            f(d);
            return true;
        }
    }
    return false;
}

bool SimHub::announceDevice(uint32_t address) {
    HubMessage record;
    if (!withDevice(address, [&](SimDevice& d) { record = d.deviceInfo(opts.deviceInfoLength); }))
        return false;
    broadcastToLoggedIn(record);
    return true;
}

void SimHub::addDevice(const SimDevice& device) {
    {
        std::lock_guard<std::mutex> lock(devicesMutex);
        opts.devices.push_back(device);
    }
    broadcastToLoggedIn(device.deviceInfo(opts.deviceInfoLength));
}

void SimHub::broadcastToLoggedIn(const HubMessage& message) {
    // Copying the shared pointers keeps each session alive through the loop even if stop empties
    // the list meanwhile, and leaves stateMutex free for dispatch and noteFault while a send
    // blocks.
    std::vector<std::shared_ptr<HubSession>> all;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        all = sessions;
    }
    for (auto& s : all) {
        if (s->isOpen() && s->loggedIn())
            s->send(message);
    }
}

bool SimHub::start(std::string* error) {
    // errno is read before the close calls, which could overwrite it. Listeners already opened for
    // earlier addresses are closed too, so a failed start leaves none behind.
    auto fail = [&](const std::string& what) {
        if (error)
            *error = what + ": " + std::strerror(errno);
        for (int l : listeners)
            ::close(l);
        listeners.clear();
        return false;
    };
    if (!opts.tlsCertificateFile.empty() && !tlsServer) {
        auto server = std::make_unique<HubTls>();
        std::string why;
        if (!server->load(opts.tlsCertificateFile, opts.tlsKeyFile, opts.tlsKeyPassword, opts.tlsClientCaFile, &why)) {
            if (error)
                *error = "TLS: " + why;
            return false;
        }
        tlsServer = std::move(server);
    }
    uint16_t port = opts.port;
    for (const std::string& a : opts.listenAddresses) {
        sockaddr_storage address{};
        socklen_t length;
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        if (inet_pton(AF_INET, a.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            v4->sin_port = htons(port);
            length = sizeof *v4;
        } else if (inet_pton(AF_INET6, a.c_str(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(port);
            length = sizeof *v6;
        } else {
            errno = EINVAL;
            return fail("not a numeric address: " + a);
        }
        int l = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (l < 0)
            return fail("socket");
        listeners.push_back(l);
        int one = 1;
        setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Without this an IPv6 wildcard listener can also claim the IPv4 port, and a second
        // listener on the IPv4 wildcard could not bind it.
        if (address.ss_family == AF_INET6)
            setsockopt(l, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        if (::bind(l, reinterpret_cast<sockaddr*>(&address), length) != 0)
            return fail("bind " + a + ":" + std::to_string(port));
        if (::listen(l, 64) != 0)
            return fail("listen");
        // With port 0 the first address gets a free port from the kernel, and the later addresses
        // bind that same number. If the first gets 40001, the second asks for 40001 too, and start
        // fails when it is taken there.
        if (port == 0) {
            sockaddr_storage bound{};
            socklen_t n = sizeof bound;
            getsockname(l, reinterpret_cast<sockaddr*>(&bound), &n);
            port = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                                    : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
        }
    }
    wakeDescriptor = eventfd(0, EFD_CLOEXEC);
    if (wakeDescriptor < 0)
        return fail("eventfd");
    boundPort = port;
    // Set before the thread starts, since its loop ends as soon as it reads false.
    running = true;
    acceptThread = std::thread(&SimHub::acceptThreadRoutine, this);
    return true;
}

void SimHub::stop() {
    // exchange lets just one caller join the thread, so a second stop, such as the destructor's
    // after an explicit one, skips this part. running is cleared before the write so that the
    // woken thread sees it.
    if (running.exchange(false)) {
        uint64_t one = 1;
        if (::write(wakeDescriptor, &one, sizeof one) < 0) {
            // the accept thread also wakes every 200 ms
        }
        acceptThread.join();
    }
    for (int l : listeners)
        ::close(l);
    listeners.clear();
    if (wakeDescriptor >= 0) {
        ::close(wakeDescriptor);
        wakeDescriptor = -1;
    }
    // The sessions are taken out of the list and finished without stateMutex: their reader threads
    // take it in dispatch, noteFault and sessionEnded, and finish could otherwise wait for a
    // thread that waits for the lock.
    std::vector<std::shared_ptr<HubSession>> ending;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        ending.swap(sessions);
    }
    for (auto& s : ending)
        s->finish();
    ending.clear();
    notifyAll();
}

void SimHub::acceptThreadRoutine() {
    std::vector<pollfd> waits;
    for (int l : listeners)
        waits.push_back({l, POLLIN, 0});
    waits.push_back({wakeDescriptor, POLLIN, 0});
    while (running) {
        int ready = poll(waits.data(), waits.size(), 200);
        if (ready <= 0)
            continue;
        // i + 1 leaves out the last entry, the wake descriptor, which only ends the wait. One
        // connection is taken per ready listener; others still queued make the next poll return at
        // once.
        for (size_t i = 0; i + 1 < waits.size(); ++i) {
            if (!(waits[i].revents & POLLIN))
                continue;
            int s = ::accept4(waits[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (s < 0)
                continue;
            addSession(s);
        }
    }
}

void SimHub::addSession(int descriptor) {
    int one = 1;
    setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto session = std::make_shared<HubSession>(*this, descriptor, nextSessionId++);
    {
        // Listed before its reader starts, so that a handler or a waiting test that reacts to its
        // first message finds it through session().
        std::lock_guard<std::mutex> lock(stateMutex);
        sessions.push_back(session);
    }
    session->start();
    notifyAll();
}

bool SimHub::connectOut(const std::string& host, uint16_t port, std::string* error) {
    sockaddr_storage address{};
    socklen_t length;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        if (error)
            *error = "not a numeric address: " + host;
        return false;
    }
    int s = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        if (error)
            *error = "connect " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        if (s >= 0)
            ::close(s);
        return false;
    }
    addSession(s);
    return true;
}

void SimHub::setHandler(uint8_t type, Handler handler) {
    std::lock_guard<std::mutex> lock(handlersMutex);
    handlers[type] = std::move(handler);
}

void SimHub::setObserver(Handler h) {
    std::lock_guard<std::mutex> lock(handlersMutex);
    observer = std::move(h);
}

void SimHub::dispatch(HubSession& session, const HubMessage& message) {
    totalMessages.fetch_add(1, std::memory_order_relaxed);
    totalBytes.fetch_add(message.size(), std::memory_order_relaxed);
    if (opts.verbose)
        std::fprintf(stderr, "simhub: session %d: type %u, address %u, length %u\n", session.id(),
                     unsigned(message.type()), message.address(), message.length());
    Handler see, handle;
    {
        // The functions are copied so that they run without the lock: a handler may call
        // setHandler itself, and a replacement takes effect from the next dispatch.
        std::lock_guard<std::mutex> lock(handlersMutex);
        see = observer;
        handle = handlers[message.type()];
    }
    if (see)
        see(session, message);
    // The message is recorded before its handler runs, so a test that sees a
    // reply also finds the request.
    if (opts.recordMessages) {
        std::lock_guard<std::mutex> lock(stateMutex);
        messages.push_back(message);
    }
    notifyAll();
    if (handle)
        handle(session, message);
}

void SimHub::noteFault(int sessionId, const std::string& text) {
    if (opts.verbose)
        std::fprintf(stderr, "simhub: session %d: %s\n", sessionId, text.c_str());
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        faultTexts.push_back(text);
    }
    notifyAll();
}

void SimHub::setSessionEndedHandler(std::function<void(HubSession&)> handler) {
    std::lock_guard<std::mutex> lock(handlersMutex);
    sessionEndedHandler = std::move(handler);
}

void SimHub::sessionEnded(HubSession& session) {
    std::function<void(HubSession&)> handler;
    {
        std::lock_guard<std::mutex> lock(handlersMutex);
        handler = sessionEndedHandler;
    }
    if (handler)
        handler(session);
    notifyAll();
}

// Takes stateMutex, so it must be called with that lock released.
void SimHub::notifyAll() {
    std::lock_guard<std::mutex> lock(stateMutex);
    stateChanged.notify_all();
}

std::vector<HubMessage> SimHub::received() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return messages;
}

std::vector<HubMessage> SimHub::receivedOfType(uint8_t type) const {
    std::lock_guard<std::mutex> lock(stateMutex);
    std::vector<HubMessage> found;
    for (const HubMessage& m : messages)
        if (m.type() == type)
            found.push_back(m);
    return found;
}

void SimHub::clearReceived() {
    std::lock_guard<std::mutex> lock(stateMutex);
    messages.clear();
}

// The condition runs without stateMutex because conditions such as sessionCount lock it
// themselves. A notification between the test and the wait can pass unseen; the 50 ms limit then
// brings the next test. With a timeout of 120 and no notifications the tests come at about 0, 50,
// 100 and 150 ms, and the last one decides.
bool SimHub::waitFor(const std::function<bool()>& condition, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();  // without the lock: conditions take it themselves
        std::unique_lock<std::mutex> lock(stateMutex);
        stateChanged.wait_for(lock, std::chrono::milliseconds(50));
    }
}

// Counts recorded messages, so it needs opts.recordMessages. nth = 1 waits for a count of 2. The
// copy comes from a fresh receivedOfType after the wait, so clearReceived must not run in between,
// or the index would be out of range.
bool SimHub::waitForMessage(uint8_t type, int timeoutMs, HubMessage* out, size_t nth) {
    auto count = [&] {
        std::lock_guard<std::mutex> lock(stateMutex);
        size_t n = 0;
        for (const HubMessage& m : messages)
            n += m.type() == type;
        return n;
    };
    bool found = waitFor([&] { return count() > nth; }, timeoutMs);
    if (found && out)
        *out = receivedOfType(type)[nth];
    return found;
}

std::vector<std::string> SimHub::faults() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return faultTexts;
}

size_t SimHub::sessionCount() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return sessions.size();
}

std::shared_ptr<HubSession> SimHub::session(size_t index) const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return index < sessions.size() ? sessions[index] : nullptr;
}

std::shared_ptr<HubSession> SimHub::waitForSession(int timeoutMs, size_t index) {
    waitFor([&] { return sessionCount() > index; }, timeoutMs);
    return session(index);
}

// Unlike broadcastToLoggedIn, this also reaches open sessions whose client has not logged in yet.
void SimHub::broadcast(const HubMessage& message) {
    std::vector<std::shared_ptr<HubSession>> all;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        all = sessions;
    }
    for (auto& s : all)
        if (s->isOpen())
            s->send(message);
}
