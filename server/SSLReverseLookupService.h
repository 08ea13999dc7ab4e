#pragma once

#include "server/ReverseLookupService.h"

// The TLS twin of ReverseLookupService: servers open the connection to
// /General/SSLReverseLookupPort (default 17599) and the client then runs
// TLS over it in the client role, with the certificate authority and client
// certificates of an ordinary TLS connection. The handshake runs on the
// connection's connect thread under an overall deadline, never on the
// listener's: a peer that paces its handshake holds up neither further
// accepts nor a stop. Enabled by /General/SSLReverseLookup (default off).
class SSLReverseLookupService : public ReverseLookupService {
public:
    explicit SSLReverseLookupService(Application* application);
};
