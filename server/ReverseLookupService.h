#pragma once

#include "server/LookupService.h"

#include <sys/socket.h>

#include <atomic>
#include <functional>

// Listens for servers that open the connection themselves (their "reverse
// clients" list names this machine). Each accepted connection is announced
// as a found server with a TCPTransport over the accepted socket and the
// peer's address as its name; from there on it is an ordinary connection
// and the client logs in first. The listener sends and reads nothing.
//
// Settings: /General/ReverseLookup (boolean, default off) is read once, by
// the constructor, which starts the listener when it is on; the toggles of
// the application core write it and send the start or stop command
// themselves. /General/ReverseLookupPort (default 17600) is read each time
// the listener is set up.
//
// The listener survives transient accept errors: a connection that was
// reset before it could be taken, an interrupted call, and running out of
// descriptors or memory (after a short back-off) are logged and the loop
// goes on. Only a failed wait or an accept error that cannot pass ends it
// (until stop and start).
//
// SSLReverseLookupService is the TLS twin; the two differ only in their
// Profile.
class ReverseLookupService : public LookupService {
public:
    // The accept call; tests replace it to provoke errors. Answers the new
    // descriptor or -1 with errno set, like accept4.
    using AcceptFunction = std::function<int(int listener, struct sockaddr* peer, socklen_t* peerLength)>;

    explicit ReverseLookupService(Application* application);
    ~ReverseLookupService() override;

    // Main thread. start sets the listener up on its own thread when the
    // service is stopped; stop ends and joins that thread (at once: the wait
    // is woken) and frees the port.
    void start() override;
    void stop() override;
    void refresh() override;

    // The port being listened on, 0 while there is no listener.
    int getListeningPort() const { return listeningPort.load(); }
    // Only while stopped.
    void setAcceptFunction(AcceptFunction function) { acceptFunction = std::move(function); }

    // The first delay after an accept that failed for want of descriptors or
    // memory; it doubles up to BACKOFF_MAX_MS while the failures go on.
    static constexpr int BACKOFF_MIN_MS = 50;
    static constexpr int BACKOFF_MAX_MS = 1000;

    // What tells the two twins apart: names, settings and log texts.
    struct Profile {
        const char* name;
        const char* description;
        const char* enableKey;
        const char* portKey;
        long defaultPort;
        bool secure;
        const char* lookupFailedText;
        const char* listeningText;
        const char* noListenerText;
        const char* stoppedText;
        const char* waitFailedText;
        const char* acceptFailedText;
        const char* peerFailedText;
        const char* noDelayFailedText;
    };

protected:
    ReverseLookupService(Application* application, const Profile& profile);

private:
    void lookupThreadRoutine();
    // The listening socket, or -1.
    int setupTCPServer();
    void serveSockets(int listener);
    // Announces one accepted connection, or drops it.
    void takeConnection(int descriptor, const struct sockaddr* peer, socklen_t peerLength);
    // Waits up to ms milliseconds unless a stop arrives first; true when it
    // did.
    bool waitForStop(int ms);

    const Profile profile;
    AcceptFunction acceptFunction;
    // Wakes the listener's wait when stop is asked for.
    int wakeDescriptor = -1;
    std::atomic<int> listeningPort{0};
};
