#pragma once

#include "server/LookupService.h"

// The user's own list of servers, kept in /Settings/ManualHubs as
// comma-separated "host:port" entries (lower case as added here). Every
// entry is announced one second after construction, on start and on every
// refresh; the connection manager drops announcements of servers that are
// already connected. Entries are added and removed by
// APP_EVENT_ADD_MANUAL_HUB and APP_EVENT_REMOVE_MANUAL_HUB; a port listed in
// /General/SSLPort is reached over TLS.
class ManualLookupService : public LookupService {
public:
    explicit ManualLookupService(Application* application);
    ~ManualLookupService() override;

    void start() override;
    void stop() override;
    void refresh() override;

    // Announces every valid entry of the list.
    void scanManualHubs();

    // True when one of the comma-separated pieces of the text is the port.
    static bool isSSLPort(long port, const wxString& sslPorts);

private:
    void handleAddHub(wxThreadEvent& event);
    void handleRemoveHub(wxThreadEvent& event);
    void handleRefresh(wxThreadEvent& event);

    // Names this instance's own delayed first scan, so that the delay thread
    // of an instance that is gone cannot make another instance scan.
    long instanceSerial;
};
