#pragma once

#include "server/ReverseLookupService.h"

// The TLS twin of ReverseLookupService: servers open the connection to
// /General/SSLReverseLookupPort (default 17599) and the client then runs
// TLS over it in the client role, with the certificate authority and client
// certificates of an ordinary TLS connection. The handshake runs on the
// listener's thread as the transport is made, so no further connection is
// accepted until it has ended. Enabled by /General/SSLReverseLookup
// (default off).
class SSLReverseLookupService : public ReverseLookupService {
public:
    explicit SSLReverseLookupService(Application* application);
};
