#pragma once

#include <cstdint>
#include <cstring>

// What one multicast DNS response datagram yields for a found server. Later
// records of the datagram overwrite what earlier ones set.
struct MdnsAnswer {
    char ipv4Address[255]; // last A record, dotted digits; empty when none
    char ipv6Address[255]; // last AAAA record, colon form; empty when none
    uint16_t port;         // port of the last SRV record; 0 when none
    char txtName[38];      // first string of the last TXT record, at most 37 bytes

    MdnsAnswer() { clear(); }
    void clear() { std::memset(this, 0, sizeof(*this)); }
};
