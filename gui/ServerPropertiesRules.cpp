#include "gui/ServerPropertiesRules.h"

#include <ctime>

namespace serverpropertiesrules {

namespace {
constexpr int32_t CONNECTED = 1;
constexpr int32_t CONNECTING = 4;
} // namespace

long localSeconds() {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    return long(now) + local.tm_gmtoff;
}

StateLine stateLine(int32_t state, bool error) {
    StateLine line;
    const wxString suffix = error ? " (error)" : "";
    if (state == CONNECTED) {
        line.text = "Connected" + suffix;
        line.links = StateLine::SHOW;
    } else if (state == CONNECTING) {
        line.text = "Connecting" + suffix;
        line.links = StateLine::HIDE;
    } else {
        line.text = "Logged in" + suffix;
    }
    return line;
}

wxString versionText(const ConnectionEvent& server) {
    if (server.connectedTime == 0)
        return wxString();
    return wxString::Format("%d.%d.%d", server.serverMajor, server.serverMinor, server.serverRevision);
}

wxString connectedForText(const ConnectionEvent& server, long now) {
    if (server.connectedTime == 0)
        return wxString();
    return wxString::Format("%ld sec", now - long(server.connectedTime));
}

wxString nextConnectedFor(const wxString& text) {
    if (text.empty())
        return text;
    unsigned long seconds = 0;
    for (wxUniChar c : text) {
        if (c < '0' || c > '9')
            break;
        seconds = seconds * 10 + unsigned(c.GetValue() - '0');
    }
    return wxString::Format("%lu sec", seconds + 1);
}

wxString addressText(const ConnectionEvent& server, const wxString& peerIp, const wxString& sslPeerInfo) {
    const wxString port = wxString::Format("%u", unsigned(server.port));
    const wxString tls = server.secure ? " (" + sslPeerInfo + ")" : wxString();
    if (server.ondrelAvailable && server.ondrelId == server.transportId)
        return "via Ondrel" + tls;
    wxString text = server.host + ":" + port;
    const bool numeric = !server.host.empty() && server.host[0] >= '0' && server.host[0] <= '9';
    if (!numeric)
        text += " (" + peerIp + ":" + port + ")";
    return text + tls;
}

bool showsIgnoredDevices(uint8_t major, uint8_t minor) {
    return major > 3 || (major == 3 && minor > 8);
}

} // namespace serverpropertiesrules
