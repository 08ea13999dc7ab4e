#pragma once

#include "server/LookupService.h"
#include "server/MdnsAnswer.h"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>

// Finds servers by DNS-SD over multicast DNS. A started service runs query
// passes on its worker thread: one PTR question for the service type from one
// socket per IPv4 interface address, with the unicast-response bit, then up
// to one-second cycles of reading responses until lookupTimeout cycles have
// passed without any (or a stop is requested). Every response that yields an
// address and a port is announced with a new TCPTransport, secure when the
// service's name contains "SSL". The refresh tick of the connection manager
// starts the next pass.
class LiteLookupService : public LookupService {
public:
    static constexpr int MAX_SOCKETS = 32;
    static constexpr size_t BUFFER_SIZE = 8192;
    static constexpr uint16_t MDNS_PORT = 5353;

    LiteLookupService(Application* application, const wxString& name, const wxString& description,
                      const wxString& serviceType);
    ~LiteLookupService() override;

    void start() override;
    void stop() override;
    void refresh() override;

    const wxString& getServiceType() const { return serviceType; }
    uint8_t getLookupTimeout() const { return lookupTimeout; }

    // The host text to announce for an answer, or empty when the answer does
    // not name a server (no address or no port). A link-local IPv6 address is
    // only usable with its zone, so it gets "%" and the name of the interface
    // the answer came in on (when that is known).
    static wxString announcementHost(const MdnsAnswer& answer, bool preferIPv6,
                                     const std::string& interfaceName = std::string());

    // Opens up to maxCount UDP sockets, one per IPv4 interface address other
    // than 127.0.0.1, each joined to the mDNS group and sending through its
    // interface, bound to the port (0: any). Returns the number opened; the
    // interface of each socket goes to interfaceNames when it is given.
    static int open_client_sockets(int* sockets, int maxCount, uint16_t port,
                                   std::string* interfaceNames = nullptr);

    // True until the first pass of the process has ended; while it holds, a
    // pass shows the searching text.
    static bool isFirstPass() { return firstPass.load(); }
    // Makes the next pass behave as the first one of the process again.
    static void resetFirstPass() { firstPass.store(true); }

private:
    void beginPass();
    void endPass();
    void queryThreadRoutine();
    bool autoFindOn();
    void handleDatagram(const uint8_t* data, size_t size, const std::string& interfaceName);

    wxString serviceType;
    uint8_t lookupTimeout = 4;
    // The question name, "<serviceType>.local.", in UTF-8.
    std::string questionName;

    static std::atomic<bool> firstPass;
};
