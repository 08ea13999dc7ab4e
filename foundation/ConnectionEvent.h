#pragma once

#include <wx/object.h>
#include <wx/string.h>

#include <array>
#include <cstdint>

// The snapshot of one server connection, posted after every change of it.
// The core keeps the latest one per connection.
class ConnectionEvent : public wxObject {
public:
    ConnectionEvent() = default;

    wxString serverName; // display name: found name, then the login reply's, then later changes
    wxString interfaceName; // the server's network interface name (login reply)
    wxString hostname; // the server's own host name (login reply)
    wxString host; // the host name or address that the transport connected to
    wxString serverSerial; // the server's serial (login reply)
    uint8_t serverMajor = 0;
    uint8_t serverMinor = 0;
    uint8_t serverRevision = 0;
    bool remoteAdmin = false; // the server offers remote administration
    int32_t port = 0; // the TCP port that the transport connected to
    bool error = false; // the connection attempt failed with an error
    bool secure = false; // the transport runs TLS
    uint16_t connectionId = 0;
    int32_t state = 0; // -2 created, 4 connecting, 1 connected, 3 logged in, 8 closed
    int32_t connectedTime = 0; // seconds since 1970 at which the connection was established; 0 before
    std::array<uint8_t, 16> uuid{}; // this client's connection id given by the server at login
    std::array<uint8_t, 16> transportId{}; // the id that the transport carries
    bool ondrelAvailable = false;
    bool ondrelEnabled = false;
    std::array<uint8_t, 16> ondrelId{};
    std::array<uint8_t, 4> ondrelPin{}; // as the server sent it
    uint8_t ondrelAuthorized = 0; // as the server sent it
};
