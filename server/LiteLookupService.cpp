/*
 * Asks the local network for servers by multicast DNS and announces those that answer. start, stop
 * and refresh hold the mutex while they begin or end a pass. The pass itself is queryThreadRoutine
 * on the worker thread, which opens the sockets, sends the question and gives received datagrams
 * to handleDatagram. That parses the data, picks a host text with announcementHost and hands a new
 * transport to postServerFound. The two sides meet in stopRequested, which ends a pass early;
 * firstPass is shared by all instances.
 */
#include "server/LiteLookupService.h"

#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/Application.h"
#include "foundation/Translation.h"
#include "server/MdnsMessage.h"
#include "server/TCPTransport.h"

#include <wx/log.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

std::atomic<bool> LiteLookupService::firstPass{true};

namespace {

const char* const MDNS_GROUP = "224.0.0.251";

// A name taken from the network: UTF-8 when it is valid, else byte for byte.
wxString networkText(const char* text) {
    wxString decoded = wxString::FromUTF8(text);
    // FromUTF8 gives an empty string for invalid UTF-8, so an empty result from a non-empty text
    // means decoding failed. A lone byte E9 then becomes the Latin-1 letter é instead of
    // vanishing.
    if (decoded.empty() && text[0] != '\0')
        decoded = wxString(text, wxConvISO8859_1);
    return decoded;
}

} // namespace

LiteLookupService::LiteLookupService(Application* application, const wxString& name,
                                     const wxString& description, const wxString& serviceType)
    : LookupService(application, name, description), serviceType(serviceType) {
    lookupTimeout = static_cast<uint8_t>(application->configGetLong("/General/BonjourLookupTimeout", 4));
    questionName = (serviceType + ".local.").utf8_string();
    if (autoFindOn())
        start();
}

LiteLookupService::~LiteLookupService() {
    // A pass still running would use this object after it is gone.
    wxMutexLocker lock(mutex);
    if (thread)
        endPass();
}

bool LiteLookupService::autoFindOn() {
    return application->configGetBool("/General/AutoFind", application->autoFindAtStart);
}

void LiteLookupService::start() {
    wxMutexLocker lock(mutex);
    if (!stopped)
        return;
    beginPass();
    stopped = false;
    wxLogInfo("%s", "Auto-find (" + name + ") on");
}

void LiteLookupService::stop() {
    wxMutexLocker lock(mutex);
    if (stopped)
        return;
    // Joins the worker with the mutex held. The pass does not lock this mutex, and code added to
    // it must not, or the join would never return. The worker looks at the flag once per poll
    // cycle, so this can take about a second.
    endPass();
    wxLogInfo("%s", "Auto-find (" + name + ") stopped");
    stopped = true;
}

void LiteLookupService::refresh() {
    if (!autoFindOn())
        return;
    wxMutexLocker lock(mutex);
    if (stopped)
        return;
    endPass();
    beginPass();
}

void LiteLookupService::beginPass() {
    // Cleared before the thread exists, because a request left by endPass would end the new pass
    // after its first cycle. An earlier thread must already be joined: replacing a joinable
    // std::thread terminates the process.
    stopRequested.exchange(false);
    thread = std::make_unique<std::thread>(&LiteLookupService::queryThreadRoutine, this);
}

void LiteLookupService::endPass() {
    stopRequested.exchange(true);
    if (thread) {
        if (thread->joinable())
            thread->join();
        thread.reset();
    }
}

int LiteLookupService::open_client_sockets(int* sockets, int maxCount, uint16_t port,
                                           std::string* interfaceNames) {
    struct ifaddrs* addresses = nullptr;
    if (getifaddrs(&addresses) != 0) {
        wxLogInfo("Unable to get interface addresses for quering mDNS");
        return 0;
    }
    int count = 0;
    for (struct ifaddrs* entry = addresses; entry && count < maxCount; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const struct in_addr local = reinterpret_cast<const struct sockaddr_in*>(entry->ifa_addr)->sin_addr;
        if (local.s_addr == htonl(INADDR_LOOPBACK))
            continue;
        const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        if (s < 0)
            continue;
        const int on = 1;
        // Both options must be set before bind, so that a fixed port such as 5353 can be shared
        // with another program that sets them too.
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        const unsigned char ttl = 1;
        const unsigned char loop = 1;
        setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        setsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
        struct ip_mreq membership = {};
        membership.imr_multiaddr.s_addr = inet_addr(MDNS_GROUP);
        membership.imr_interface = local;
        if (setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
            close(s);
            continue;
        }
        setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local);
        struct sockaddr_in bound = {};
        bound.sin_family = AF_INET;
        bound.sin_addr.s_addr = htonl(INADDR_ANY);
        bound.sin_port = htons(port);
        if (bind(s, reinterpret_cast<struct sockaddr*>(&bound), sizeof bound) != 0) {
            close(s);
            continue;
        }
        // poll can report a datagram that the kernel then drops, for instance for a bad checksum.
        // A blocking recv would hang there and the worker would miss a stop request.
        fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
        if (interfaceNames)
            interfaceNames[count] = entry->ifa_name ? entry->ifa_name : "";
        sockets[count++] = s;
    }
    freeifaddrs(addresses);
    return count;
}

wxString LiteLookupService::announcementHost(const MdnsAnswer& answer, bool preferIPv6,
                                             const std::string& interfaceName) {
    if (answer.port == 0 || (answer.ipv4Address[0] == '\0' && answer.ipv6Address[0] == '\0'))
        return wxString();
    // With both addresses present, preferIPv6 decides. With only an IPv4 address, that one is used
    // even when preferIPv6 is set, and with only an IPv6 address the code goes on below.
    if (answer.ipv4Address[0] != '\0' && !(preferIPv6 && answer.ipv6Address[0] != '\0'))
        return wxString::FromAscii(answer.ipv4Address);
    wxString host = wxString::FromAscii(answer.ipv6Address);
    struct in6_addr address;
    if (!interfaceName.empty() && inet_pton(AF_INET6, answer.ipv6Address, &address) == 1 &&
        IN6_IS_ADDR_LINKLOCAL(&address))
        host += "%" + wxString::FromUTF8(interfaceName.c_str());
    return host;
}

// Runs on the worker thread. The answer starts empty for each datagram, so address and port must
// arrive together; parts spread over two datagrams are not joined.
void LiteLookupService::handleDatagram(const uint8_t* data, size_t size, const std::string& interfaceName) {
    MdnsAnswer answer;
    if (!MdnsMessage::readResponse(data, size, answer))
        return;
    const wxString host = announcementHost(answer, application->preferIPv6, interfaceName);
    if (host.empty())
        return;
    const bool secure = name.Contains("SSL");
    postServerFound(new TCPTransport(-1, application, host, answer.port, secure), networkText(answer.txtName));
}

void LiteLookupService::queryThreadRoutine() {
    if (firstPass.load())
        AppEventBus::postString(APP_EVENT_LOOKUP_STATUS_TEXT, translate("PLEASE_WAIT_SEARCHING_HUBS"));
    int sockets[MAX_SOCKETS];
    std::string interfaceNames[MAX_SOCKETS];
    const int count = open_client_sockets(sockets, MAX_SOCKETS, 0, interfaceNames);
    if (count <= 0)
        return;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[BUFFER_SIZE]);

    struct sockaddr_in group = {};
    group.sin_family = AF_INET;
    group.sin_addr.s_addr = inet_addr(MDNS_GROUP);
    group.sin_port = htons(MDNS_PORT);
    for (int i = 0; i < count; ++i) {
        struct sockaddr_in own = {};
        socklen_t ownLength = sizeof own;
        // The sockets were opened with port 0 and so normally get a port of the system's choosing.
        // Replies sent to the group go to port 5353 and would miss them, hence the question asks
        // for unicast replies unless the socket does hold 5353.
        const bool on5353 = getsockname(sockets[i], reinterpret_cast<struct sockaddr*>(&own), &ownLength) == 0 &&
                            ntohs(own.sin_port) == MDNS_PORT;
        const size_t length = MdnsMessage::buildQuestion(buffer.get(), BUFFER_SIZE, questionName, !on5353);
        if (length > 0)
            sendto(sockets[i], buffer.get(), length, 0, reinterpret_cast<struct sockaddr*>(&group), sizeof group);
    }

    // poll rather than select: a descriptor number above FD_SETSIZE (a
    // process with many connections) must not overrun a descriptor set.
    struct pollfd waits[MAX_SOCKETS];
    for (int i = 0; i < count; ++i)
        waits[i] = {sockets[i], POLLIN, 0};
    // Empty cycles add up and an answer does not reset them. With a lookupTimeout of 4, the
    // sequence empty, answer, empty, empty, empty ends the pass after five cycles. A failed poll
    // counts as empty, so repeated errors end it too.
    unsigned emptyCycles = 0;
    do {
        for (int i = 0; i < count; ++i)
            waits[i].revents = 0;
        const int ready = poll(waits, static_cast<nfds_t>(count), 1000);
        if (ready <= 0) {
            ++emptyCycles;
        } else {
            for (int i = 0; i < count; ++i) {
                // POLLERR is let through so that recv collects the pending socket error. Left in
                // place, it would make poll return at once again and again without counting as an
                // empty cycle.
                if (!(waits[i].revents & (POLLIN | POLLERR)))
                    continue;
                const ssize_t received = recv(sockets[i], buffer.get(), BUFFER_SIZE, 0);
                if (received > 0)
                    handleDatagram(buffer.get(), static_cast<size_t>(received), interfaceNames[i]);
            }
        }
    } while (emptyCycles < lookupTimeout && !stopRequested.load());

    for (int i = 0; i < count; ++i)
        close(sockets[i]);
    // exchange hands the old value to one caller only, so when several services finish together
    // the searching text is cleared once.
    if (firstPass.exchange(false))
        AppEventBus::postString(APP_EVENT_LOOKUP_STATUS_TEXT, wxString());
}
