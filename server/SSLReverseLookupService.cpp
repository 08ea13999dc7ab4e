/*
 * Supplies the settings keys, default port, log texts and secure flag with which the base class
 * runs its listener for TLS connections.
 */
#include "server/SSLReverseLookupService.h"

namespace {

// Members are matched by position, so the order must follow Profile; the log texts must keep their
// format placeholders.
const ReverseLookupService::Profile SSL_PROFILE = {
    "SSLReverse",
    "SSL Reverse Lookup",
    "/General/SSLReverseLookup",
    "/General/SSLReverseLookupPort",
    17599,
    true,
    "Error '%s' trying to getaddrinfo for SSL reverse socket server",
    "SSLReverseLookupService listening on port %s %s",
    "Failed to initialize the SSLReverseLookupService due to an error",
    "SSLReverseLookupService stopped",
    "Error selecting SSL server socket, error",
    "Error %d for SSL reverse socket accept",
    "Error '%s' getting SSL bound port info",
    "Error %d setting TCP_NODELAY for SSL client, %s",
};

} // namespace

SSLReverseLookupService::SSLReverseLookupService(Application* application)
    : ReverseLookupService(application, SSL_PROFILE) {}
