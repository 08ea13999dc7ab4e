/*
 * Announces the servers the user has entered by hand and edits the stored list. The list is read
 * from the configuration for each scan or change and is not cached, so an edit shows in the next
 * scan. Control events reach scanManualHubs through start and refresh, and the refresh event
 * reaches it through handleRefresh. Adding a server also announces it at once, while removing one
 * only rewrites the list.
 */
#include "server/ManualLookupService.h"

#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/DelayedPosts.h"
#include "foundation/Application.h"
#include "foundation/HostPortPayload.h"
#include "foundation/Utilities.h"
#include "server/TCPTransport.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/tokenzr.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

const char* const MANUAL_HUBS_KEY = "/Settings/ManualHubs";
const char* const SSL_PORT_KEY = "/General/SSLPort";
const char* const DEFAULT_SSLPORTS = "17601";

// Starts at 1 because 0 in a refresh event means that it is addressed to every instance.
std::atomic<long> nextInstanceSerial{1};

wxArrayString splitList(const wxString& text) {
    // Empty pieces are returned as well, so "a:1,,b:2" gives three pieces and the callers have to
    // pass over the empty one.
    return wxStringTokenize(text, ",", wxTOKEN_RET_EMPTY_ALL);
}

// The entry text under which a host and port are stored.
wxString entryText(const HostPortPayload& hub) {
    // Adding and removing both build the entry here, so "Box:17601" and "box:17601" become the
    // same text and a plain comparison finds it.
    return wxString::Format("%s:%d", hub.host, static_cast<int>(hub.port)).Lower();
}

} // namespace

ManualLookupService::ManualLookupService(Application* application)
    : LookupService(application, "Manual", "Manually specify servers"), instanceSerial(nextInstanceSerial++) {
    events.on(APP_EVENT_ADD_MANUAL_HUB, &ManualLookupService::handleAddHub, this);
    events.on(APP_EVENT_MANUAL_LOOKUP_REFRESH, &ManualLookupService::handleRefresh, this);
    events.on(APP_EVENT_REMOVE_MANUAL_HUB, &ManualLookupService::handleRemoveHub, this);
    // The first scan runs on the main thread a second from now, whatever
    // the other services do.
    DelayedPosts::postAfter(std::chrono::seconds(1), APP_EVENT_MANUAL_LOOKUP_REFRESH, instanceSerial);
}

ManualLookupService::~ManualLookupService() {
    unbindEvents();
}

void ManualLookupService::start() {
    scanManualHubs();
}

// There is nothing to end: this service starts no worker thread, and a scan runs to its end within
// the call.
void ManualLookupService::stop() {}

void ManualLookupService::refresh() {
    scanManualHubs();
}

void ManualLookupService::handleRefresh(wxThreadEvent& event) {
    event.Skip();
    // A refresh from anyone else carries 0; a delayed first scan carries the
    // serial of the instance that asked for it.
    const long from = event.GetExtraLong();
    if (from != 0 && from != instanceSerial)
        return;
    start();
}

bool ManualLookupService::isSSLPort(long port, const wxString& sslPorts) {
    for (const wxString& piece : splitList(sslPorts)) {
        // ToLong succeeds only when the whole piece is a number, so "17601x" matches no port.
        // Comparing numbers also lets "017601" match 17601, as base 10 ignores the leading zero.
        long value = 0;
        if (!piece.empty() && piece.ToLong(&value, 10) && value == port)
            return true;
    }
    return false;
}

void ManualLookupService::scanManualHubs() {
    const wxString list = application->configGetString(MANUAL_HUBS_KEY, wxString());
    const wxString sslPorts = application->configGetString(SSL_PORT_KEY, DEFAULT_SSLPORTS);
    for (const wxString& entry : splitList(list)) {
        if (isOndrelAddress(entry))
            continue;
        // Searches from the end, since an IPv6 host has colons of its own: "fe80::1:17601" splits
        // into host "fe80::1" and port 17601.
        const int colon = entry.Find(':', true);
        if (colon == wxNOT_FOUND)
            continue;
        const wxString portText = entry.Mid(static_cast<size_t>(colon) + 1);
        long port = 0;
        if (portText.empty() || !portText.ToLong(&port, 10))
            continue;
        const wxString host = entry.Left(static_cast<size_t>(colon));
        // The transport passes to postServerFound, which deletes it if the event cannot be posted.
        // The whole entry, port included, serves as the server's name.
        postServerFound(new TCPTransport(-1, application, host, static_cast<int>(port),
                                         isSSLPort(port, sslPorts)),
                        entry);
    }
}

void ManualLookupService::handleAddHub(wxThreadEvent& event) {
    event.Skip();
    const HostPortPayload hub = event.GetPayload<HostPortPayload>();
    // An entry without a host or with a port no server can have would stay
    // in the list without ever connecting.
    if (!isUsableHubHost(hub.host) || hub.port < 1 || hub.port > 65535) {
        wxLogWarning("Manual hub \"%s\" port %d not added: it needs an address or a host name and a port from 1 to "
                     "65535",
                     hub.host, int(hub.port));
        return;
    }
    wxString list = application->configGetString(MANUAL_HUBS_KEY, wxString());
    const wxString entry = entryText(hub);
    // Whole entries are compared: "host:1" is new even when "host:17" is
    // listed.
    for (const wxString& existing : splitList(list))
        if (existing == entry)
            return;
    if (!list.empty())
        list += ",";
    list += entry;
    application->configWriteString(MANUAL_HUBS_KEY, list);
    const bool secure = isSSLPort(hub.port, application->configGetString(SSL_PORT_KEY, DEFAULT_SSLPORTS));
    // Announced right away instead of at the next scan. An entry that was already listed has
    // returned above and is not announced again here.
    postServerFound(new TCPTransport(-1, application, hub.host, static_cast<int>(hub.port), secure), entry);
}

void ManualLookupService::handleRemoveHub(wxThreadEvent& event) {
    event.Skip();
    const HostPortPayload hub = event.GetPayload<HostPortPayload>();
    const wxString list = application->configGetString(MANUAL_HUBS_KEY, wxString());
    const wxString entry = entryText(hub);
    wxString kept;
    bool removed = false;
    // Rebuilds the list without the entry. Removing "a:1" from "a:1,,b:2,a:1" leaves "b:2": each
    // copy goes, and so do empty pieces. Without a match nothing is written, so the stored text
    // keeps its empty pieces.
    for (const wxString& existing : splitList(list)) {
        if (existing == entry) {
            removed = true;
            continue;
        }
        if (existing.empty())
            continue;
        if (!kept.empty())
            kept += ",";
        kept += existing;
    }
    if (removed)
        application->configWriteString(MANUAL_HUBS_KEY, kept);
}
