#pragma once

#include "foundation/AppEventSubscription.h"
#include "gui/ConnectionTreeItemData.h"

#include <wx/dialog.h>
#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>

class Application;
class wxCommandEvent;
class wxHyperlinkEvent;
class wxThreadEvent;
class wxTimer;
class wxTimerEvent;
class wxWindow;

// The server properties dialog: one server connection's name, version,
// state, address, time connected, connection id, interface and serial, with
// links to rename the server, open the latency window and the server's
// ignored devices, and a Configure button for servers that offer remote
// administration. The constructor runs the whole modal life of the dialog;
// a link that opens another window ends this dialog first. Main thread
// only.
class ServerPropertiesController : public wxObject {
public:
    // server: a copy of the server row.
    ServerPropertiesController(Application* application, wxWindow* parent, const ConnectionTreeItemData& server);
    ~ServerPropertiesController() override;
    ServerPropertiesController(const ServerPropertiesController&) = delete;
    ServerPropertiesController& operator=(const ServerPropertiesController&) = delete;

    // Fills the fields taken once at opening and chooses which controls show.
    void fillFields(Application* application, const ConnectionTreeItemData& server);
    // Shows a server name; the Ondrel row stays hidden.
    void applyServerSettings(const wxString& name);

    // How the dialog ended.
    int getResult() const { return result; }

    void handleServerConfigChanged(wxThreadEvent& event);
    void handleConnectionEvent(wxThreadEvent& event);
    void handleTimer(wxTimerEvent& event);
    void handleRenameServerLink(wxHyperlinkEvent& event);
    void handleLatencyLink(wxHyperlinkEvent& event);
    void handleManageIgnoresLink(wxHyperlinkEvent& event);
    void handleIgnoredLink(wxHyperlinkEvent& event);
    void handleConfigureButton(wxCommandEvent& event);
    void handleCloseButton(wxCommandEvent& event);

    static constexpr int TIMER_ID = 1;

private:
    void bindEvents();
    void end();
    void showValue(const char* name, const wxString& text);

    wxDialog dialog;
    wxTimer* connectedTimer = nullptr;
    uint16_t connectionId = 0;
    bool isServiceFrontEnd = false;
    wxString serverSerial;
    wxString serverName;
    bool configureBound = false;
    int result = wxID_NONE;
    AppEventSubscription events; // last: unbinds before the dialog goes
};
