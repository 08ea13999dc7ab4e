/*
 * Runs a TCP listener on its own thread and turns accepted connections into found servers. start
 * launches the thread, which sets up the listening socket and then alternates between polling and
 * accepting until a stop or a lasting error; a connection that passes the checks leaves as a
 * TCPTransport through postServerFound. The two sides share an atomic stop flag, an event
 * descriptor that cuts waits short, and the listening port. A new run needs a stop before the next
 * start, even when the thread has ended by itself.
 */
#include "server/ReverseLookupService.h"

#include "foundation/Application.h"
#include "server/TCPTransport.h"

#include <wx/log.h>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// How an accept error is met.
enum class AcceptError {
    Retry,    // the connection went away before it was taken, or a signal came
    BackOff,  // out of descriptors or memory: wait a little, then retry
    Fatal,    // the listening socket itself is unusable
};

AcceptError classify(int error) {
    switch (error) {
    case EINTR:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two values differ, since two equal case labels are an error.
    case EWOULDBLOCK:
#endif
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ETIMEDOUT:
    // Network errors that Linux passes on from the pending connection.
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return AcceptError::Retry;
    // When descriptors run out the pending connection stays queued, so poll reports the listener
    // ready again at once; without a delay the loop would spin.
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return AcceptError::BackOff;
    default:
        return AcceptError::Fatal;
    }
}

const ReverseLookupService::Profile* plainProfile() {
    static const ReverseLookupService::Profile profile = {
        "Reverse",
        "Reverse Lookup",
        "/General/ReverseLookup",
        "/General/ReverseLookupPort",
        17600,
        false,
        "Error '%s' trying to getaddrinfo for reverse socket server",
        "ReverseLookupService listening on port %s %s",
        "Failed to initialize the ReverseLookupService due to an error",
        "ReverseLookupService stopped",
        "Error selecting server socket, error",
        "Error %d for reverse socket accept",
        "Error '%s' getting bound port info",
        "Error %d setting TCP_NODELAY for client, %s",
    };
    return &profile;
}

} // namespace

ReverseLookupService::ReverseLookupService(Application* application)
    : ReverseLookupService(application, *plainProfile()) {}

// The copied profile holds pointers, not text, so the strings behind it must outlive the service;
// literals do.
ReverseLookupService::ReverseLookupService(Application* application, const Profile& profile)
    : LookupService(application, profile.name, profile.description), profile(profile) {
    // Should this fail, the descriptor is negative and the waits go without it: a stop is then
    // noticed when the one-second poll or the current back-off ends.
    wakeDescriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (application->configGetBool(profile.enableKey, false))
        start();
}

ReverseLookupService::~ReverseLookupService() {
    // The thread uses this object's members, so it must be joined before they go and before the
    // wake descriptor is closed.
    ReverseLookupService::stop();
    if (wakeDescriptor >= 0)
        ::close(wakeDescriptor);
}

void ReverseLookupService::start() {
    wxMutexLocker lock(mutex);
    if (!stopped)
        return;
    stopped = false;
    stopRequested.exchange(false);
    thread.reset(new std::thread(&ReverseLookupService::lookupThreadRoutine, this));
}

void ReverseLookupService::stop() {
    wxMutexLocker lock(mutex);
    if (stopped)
        return;
    // Set before the write below, so that a thread woken by it already finds the flag up.
    stopRequested.exchange(true);
    if (wakeDescriptor >= 0) {
        const uint64_t one = 1;
        if (::write(wakeDescriptor, &one, sizeof one) < 0) {
            // The wait ends within a second all the same.
        }
    }
    if (thread) {
        thread->join();
        thread.reset();
    }
    // Empties the counter once the thread is gone. A count left over would make every poll of the
    // next run return at once. The descriptor is non-blocking, so the read that finds nothing
    // fails and ends the loop.
    if (wakeDescriptor >= 0) {
        uint64_t drained;
        while (::read(wakeDescriptor, &drained, sizeof drained) > 0) {
        }
    }
    stopped = true;
}

void ReverseLookupService::refresh() {}

// Returning early leaves stopped false, so after a failed setup start does nothing until stop has
// joined this thread.
void ReverseLookupService::lookupThreadRoutine() {
    const int listener = setupTCPServer();
    if (listener < 0) {
        wxLogError("%s", profile.noListenerText);
        return;
    }
    serveSockets(listener);
    wxLogInfo("%s", profile.stoppedText);
}

int ReverseLookupService::setupTCPServer() {
    const long port = application->configGetLong(profile.portKey, profile.defaultPort);
    // Port 0 (or one that TCP cannot have) gives no service text, so the
    // lookup fails and nothing listens.
    const std::string service = port > 0 && port <= 65535 ? std::to_string(port) : std::string();

    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // With no host name, AI_PASSIVE yields the wildcard address; AI_ADDRCONFIG leaves out address
    // families this machine has no address for.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV | AI_ADDRCONFIG;
    struct addrinfo* list = nullptr;
    const int looked = getaddrinfo(nullptr, service.empty() ? nullptr : service.c_str(), &hints, &list);
    if (looked != 0) {
        wxLogInfo(profile.lookupFailedText, gai_strerror(looked));
        return -1;
    }
    if (!list)
        return -1;

    // A separate pointer marks where the attempts begin, because freeaddrinfo needs the head of
    // the list. With no IPv6 entry the head is the start as well.
    struct addrinfo* first = list;
    if (application->preferIPv6) {
        for (struct addrinfo* entry = list; entry; entry = entry->ai_next) {
            if (entry->ai_family == AF_INET6) {
                first = entry;
                break;
            }
        }
    }

    int listener = -1;
    for (struct addrinfo* entry = first; entry && listener < 0; entry = entry->ai_next) {
        const int s = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
        if (s < 0)
            continue;
        const int zero = 0, one = 1;
        const bool dualStack = entry->ai_family == AF_INET6;
        struct sockaddr_storage bound {};
        socklen_t boundLength = sizeof bound;
        char portText[32];
        // The options must be set before bind to take effect on it: V6ONLY off lets an IPv6 socket
        // take IPv4 peers too, and REUSEADDR lets a restart bind while old connections linger in
        // TIME_WAIT. The first step that fails drops this socket and moves on to the next address.
        if ((dualStack && setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) != 0) ||
            setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            ::bind(s, entry->ai_addr, entry->ai_addrlen) != 0 || ::listen(s, 10) != 0 ||
            getsockname(s, reinterpret_cast<struct sockaddr*>(&bound), &boundLength) != 0 ||
            getnameinfo(reinterpret_cast<struct sockaddr*>(&bound), boundLength, nullptr, 0, portText,
                        sizeof portText, NI_NUMERICSERV) != 0) {
            ::close(s);
            continue;
        }
        wxLogInfo(profile.listeningText, portText, dualStack ? "(IPv6 dual-stack)" : "");
        listeningPort = std::atoi(portText);
        listener = s;
    }
    freeaddrinfo(list);
    return listener;
}

// The result of poll is ignored, as the flag alone decides; a signal merely shortens the wait.
// Without a wake descriptor poll watches nothing and acts as a plain sleep.
bool ReverseLookupService::waitForStop(int ms) {
    if (stopRequested.load())
        return true;
    struct pollfd wake = {wakeDescriptor, POLLIN, 0};
    poll(&wake, wakeDescriptor >= 0 ? 1 : 0, ms);
    return stopRequested.load();
}

void ReverseLookupService::serveSockets(int listener) {
    struct pollfd waits[2] = {{listener, POLLIN, 0}, {wakeDescriptor, POLLIN, 0}};
    const nfds_t waitCount = wakeDescriptor >= 0 ? 2 : 1;
    int lastError = 0;
    int backOffMs = BACKOFF_MIN_MS;
    while (!stopRequested.load()) {
        const int ready = poll(waits, waitCount, 1000);
        if (ready == 0)
            continue;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            wxLogError("%s", profile.waitFailedText);
            break;
        }
        // An invalid descriptor makes poll return immediately every time, so going on would spin.
        if (waits[0].revents & POLLNVAL) {
            wxLogError("%s", profile.waitFailedText);
            break;
        }
        // Error and hang-up also go on to the accept, whose errno then decides between retrying
        // and ending.
        if (!(waits[0].revents & (POLLIN | POLLERR | POLLHUP)))
            continue;  // only the wake: the loop's test sees the stop

        struct sockaddr_storage peer {};
        socklen_t peerLength = sizeof peer;
        auto* peerAddress = reinterpret_cast<struct sockaddr*>(&peer);
        const int accepted = acceptFunction ? acceptFunction(listener, peerAddress, &peerLength)
                                            : ::accept4(listener, peerAddress, &peerLength, SOCK_CLOEXEC);
        if (accepted < 0) {
            // Saved at once, because logging may change errno.
            const int error = errno;
            const AcceptError kind = classify(error);
            // One line per run of the same error, not one per attempt.
            if (error != lastError && error != EINTR && error != EAGAIN && error != EWOULDBLOCK)
                wxLogError(profile.acceptFailedText, error);
            lastError = error;
            if (kind == AcceptError::Fatal)
                break;
            if (kind == AcceptError::BackOff) {
                if (waitForStop(backOffMs))
                    break;
                // Successive failures wait 50, 100, 200, 400, 800 and then 1000 ms, since doubling
                // 800 exceeds the cap.
                backOffMs = std::min(backOffMs * 2, BACKOFF_MAX_MS);
            }
            continue;
        }
        // A success ends the run of failures: the same error is logged anew next time, and the
        // delay starts again at its minimum.
        lastError = 0;
        backOffMs = BACKOFF_MIN_MS;
        takeConnection(accepted, peerAddress, peerLength);
    }
    listeningPort = 0;
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
}

// Owns the descriptor from here on: either failure below closes it, and otherwise it passes to the
// transport.
void ReverseLookupService::takeConnection(int descriptor, const struct sockaddr* peer, socklen_t peerLength) {
    char host[1025];
    char port[32];
    const int named = getnameinfo(peer, peerLength, host, sizeof host, port, sizeof port,
                                  NI_NUMERICHOST | NI_NUMERICSERV);
    if (named != 0) {
        wxLogInfo(profile.peerFailedText, gai_strerror(named));
        ::close(descriptor);
        return;
    }
    const int one = 1;
    if (setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        const int error = errno;
        wxLogInfo(profile.noDelayFailedText, error, strerror(error));
        ::close(descriptor);
        return;
    }
    // An IPv4 peer that reached a dual-stack socket is named by its dotted
    // address.
    wxString hostText = wxString::FromUTF8(host).Upper();
    if (hostText.StartsWith("::FFFF:"))
        hostText.Replace("::FFFF:", "", true);
    const long portNumber = std::strtol(port, nullptr, 10);
    // For the TLS twin the connection runs the client's handshake on its
    // connect thread, never here: a peer that paces its handshake bytes must
    // not hold up the listener (nor a stop of it). A failed handshake
    // closes that connection.
    auto* transport = new TCPTransport(descriptor, application, hostText, static_cast<int>(portNumber),
                                       profile.secure);
    postServerFound(transport, hostText);
}
