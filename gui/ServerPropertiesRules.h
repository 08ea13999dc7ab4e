#pragma once

// The texts and decisions of the server properties dialog, made from a
// connection snapshot without a screen.

#include "foundation/ConnectionEvent.h"

#include <wx/string.h>

#include <cstdint>

namespace serverpropertiesrules {

// The state line and what it does to the rename and latency links.
struct StateLine {
    wxString text;
    enum Links { KEEP, SHOW, HIDE } links = KEEP;
};
// "Connected", "Connecting" or "Logged in", with " (error)" when the
// snapshot has the error flag.
StateLine stateLine(int32_t state, bool error);

// "major.minor.revision" once connected, else empty.
wxString versionText(const ConnectionEvent& server);

// The clock of a connection's connectedTime: seconds since 1970 on the
// local wall clock.
long localSeconds();

// "<seconds> sec" since connectedTime, else empty while not connected.
wxString connectedForText(const ConnectionEvent& server, long now);

// The text one second later: the number at the start of the text plus one;
// an empty text stays empty.
wxString nextConnectedFor(const wxString& text);

// host:port, with " (ip:port)" for a host given by name, the TLS peer text
// in parentheses on a secure connection, or "via Ondrel" when the
// connection runs over the server's Ondrel transport. Server texts are put
// in as they are.
wxString addressText(const ConnectionEvent& server, const wxString& peerIp, const wxString& sslPeerInfo);

// Servers from 3.9 on keep a list of ignored devices.
bool showsIgnoredDevices(uint8_t major, uint8_t minor);

} // namespace serverpropertiesrules
