#include "gui/ServerPropertiesController.h"

#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/Application.h"
#include "foundation/ConnectionEvent.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/RenameServerPayload.h"
#include "foundation/ServerConfigChangedEvent.h"
#include "foundation/Translation.h"
#include "gui/DialogEscape.h"
#include "gui/GUIController.h"
#include "gui/ScreenFit.h"
#include "gui/ServerPropertiesRules.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/log.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/timer.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>

namespace rules = serverpropertiesrules;

namespace {

constexpr int32_t CONNECTION_CLOSED = 8;
// The least width a value may take before it is cut.
constexpr int MIN_VALUE_WIDTH_DIP = 300;

// Links that act, and those that only keep their click from the toolkit.
const char* const ONDREL_CONTROLS[] = {"ondrelLabelLink", "ondrelTextCtrl", "ondrelLink", "ondrelStatusLink"};
const char* const IDLE_LINKS[] = {"ondrelLabelLink", "ondrelLink", "ondrelStatusLink"};

} // namespace

ServerPropertiesController::ServerPropertiesController(Application* application, wxWindow* parent,
                                                       const ConnectionTreeItemData& server) {
    if (!wxXmlResource::Get()->LoadDialog(&dialog, parent, "serverPropertiesDialog")) {
        wxLogError("The user interface has no \"serverPropertiesDialog\"");
        return;
    }
    bindEvents();
    connectedTimer = new wxTimer(&dialog, TIMER_ID);
    connectedTimer->Start(1000);
    isServiceFrontEnd = application->isServiceFrontEnd;
    connectionId = server.connectionId;
    fillFields(application, server);
    applyServerSettings(server.serverName);
    dialog.Fit();
    screenfit::keepWithinScreen(dialog);
    dialog.Centre(wxBOTH);
    dialog.CallAfter([this] {
        dialog.Fit();
        screenfit::keepWithinScreen(dialog);
    });
    result = dialog.ShowModal();
}

ServerPropertiesController::~ServerPropertiesController() {
    if (connectedTimer) {
        connectedTimer->Stop();
        delete connectedTimer;
        connectedTimer = nullptr;
    }
    events.clear();
}

void ServerPropertiesController::bindEvents() {
    DialogEscape::closeOnEscape(dialog);
    events.bind(&dialog, wxEVT_TIMER, &ServerPropertiesController::handleTimer, this);
    events.bind(&dialog, wxEVT_BUTTON, &ServerPropertiesController::handleCloseButton, this, XRCID("closeButton"));
    events.bind(&dialog, wxEVT_HYPERLINK, &ServerPropertiesController::handleRenameServerLink, this,
                XRCID("renameServerLink"));
    events.bind(&dialog, wxEVT_HYPERLINK, &ServerPropertiesController::handleLatencyLink, this,
                XRCID("latencyLink"));
    events.bind(&dialog, wxEVT_HYPERLINK, &ServerPropertiesController::handleManageIgnoresLink, this,
                XRCID("manageIgnoresLink"));
    for (const char* name : IDLE_LINKS)
        events.bind(&dialog, wxEVT_HYPERLINK, &ServerPropertiesController::handleIgnoredLink, this, XRCID(name));
    events.on(APP_EVENT_SERVER_CONFIG_CHANGED, &ServerPropertiesController::handleServerConfigChanged, this);
    events.on(APP_EVENT_CONNECTION_STATE, &ServerPropertiesController::handleConnectionEvent, this);
}

void ServerPropertiesController::end() {
    if (dialog.IsModal())
        dialog.EndModal(wxID_OK);
}

void ServerPropertiesController::fillFields(Application* application, const ConnectionTreeItemData& server) {
    auto setText = [this](const char* name, const wxString& text) { showValue(name, text); };
    auto show = [this](const char* name, bool shown) {
        if (wxWindow* w = dialog.FindWindow(XRCID(name)))
            w->Show(shown);
    };
    const rules::StateLine state = rules::stateLine(server.state, server.error);
    if (state.links != rules::StateLine::KEEP) {
        show("renameServerLink", state.links == rules::StateLine::SHOW);
        show("latencyLink", state.links == rules::StateLine::SHOW);
    }
    setText("stateTextCtrl", state.text);
    setText("versionTextCtrl", rules::versionText(server));
    setText("connectedForTextCtrl", rules::connectedForText(server, rules::localSeconds()));
    setText("connectionIdTextCtrl", wxString::Format("%u", unsigned(server.connectionId)));
    setText("addressTextCtrl",
            rules::addressText(server, application->getConnectionIpAsString(server.connectionId),
                               server.secure ? application->getSslPeerInfoString(server.connectionId) : wxString()));
    setText("serverNetworkInterfaceTextCtrl", server.interfaceName);
    setText("serialNumberTextCtrl", server.connectedTime != 0 ? server.serverSerial : wxString());
    serverSerial = server.serverSerial;

    if (server.remoteAdmin) {
        if (!configureBound) {
            events.bind(&dialog, wxEVT_BUTTON, &ServerPropertiesController::handleConfigureButton, this,
                        XRCID("configureButton"));
            configureBound = true;
        }
    } else {
        show("configureButton", false);
    }
    if (isServiceFrontEnd)
        show("latencyLink", false);
    const bool ignores = rules::showsIgnoredDevices(server.serverMajor, server.serverMinor);
    for (const char* name : {"ignoredDevicesLabel", "manageIgnoresLink"}) {
        wxWindow* w = dialog.FindWindow(XRCID(name));
        if (!w)
            continue;
        if (ignores)
            w->Show();
        else
            w->SetMaxSize(wxSize(0, 0));
    }
}

void ServerPropertiesController::showValue(const char* name, const wxString& text) {
    // Wide enough for the whole text, up to half the screen: a longer one
    // (a TLS hub's address with its peer certificate) scrolls in its box
    // and shows whole as the box's tooltip.
    const int maxWidth = std::max(dialog.FromDIP(MIN_VALUE_WIDTH_DIP), screenfit::workArea(&dialog).GetWidth() / 2);
    screenfit::showValue(wxDynamicCast(dialog.FindWindow(XRCID(name)), wxTextCtrl), text, maxWidth);
}

void ServerPropertiesController::applyServerSettings(const wxString& name) {
    serverName = name;
    showValue("nameTextCtrl", name);
    for (const char* control : ONDREL_CONTROLS)
        if (wxWindow* w = dialog.FindWindow(XRCID(control)))
            w->Hide();
    if (wxWindow* close = dialog.FindWindow(XRCID("closeButton")))
        close->SetFocus();
    dialog.Layout();
    dialog.Refresh();
    dialog.Fit();
    screenfit::keepWithinScreen(dialog);
}

void ServerPropertiesController::handleServerConfigChanged(wxThreadEvent& event) {
    event.Skip();
    const ServerConfigChangedEvent changed = event.GetPayload<ServerConfigChangedEvent>();
    if (changed.connectionId == connectionId)
        applyServerSettings(changed.serverName);
}

void ServerPropertiesController::handleConnectionEvent(wxThreadEvent& event) {
    event.Skip();
    const ConnectionEvent connection = event.GetPayload<ConnectionEvent>();
    if (connection.connectionId == connectionId && connection.state == CONNECTION_CLOSED)
        end();
}

void ServerPropertiesController::handleTimer(wxTimerEvent& event) {
    if (event.GetId() != TIMER_ID)
        return;
    if (auto* text = wxDynamicCast(dialog.FindWindow(XRCID("connectedForTextCtrl")), wxTextCtrl))
        if (!text->IsEmpty())
            text->ChangeValue(rules::nextConnectedFor(text->GetValue()));
}

void ServerPropertiesController::handleRenameServerLink(wxHyperlinkEvent&) {
    wxTextEntryDialog prompt(&dialog, translate("RENAME_SERVER_MSG"), GUIController::productName(), serverName,
                             wxOK | wxCANCEL);
    prompt.ShowModal();
    const wxString name = prompt.GetValue();
    // The name box changes when the server confirms the new name.
    if (name != serverName)
        AppEventBus::post(APP_EVENT_RENAME_SERVER, RenameServerPayload(serverSerial, name));
}

void ServerPropertiesController::handleLatencyLink(wxHyperlinkEvent&) {
    AppEventBus::post(APP_EVENT_SHOW_STATISTICS);
    end();
}

void ServerPropertiesController::handleManageIgnoresLink(wxHyperlinkEvent&) {
    AppEventBus::post(APP_EVENT_MANAGE_IGNORED_DEVICES, AddressConnIdStringPayload(0, connectionId, wxString()));
    end();
}

void ServerPropertiesController::handleIgnoredLink(wxHyperlinkEvent&) {
    // Kept from the toolkit, which would open the link's address.
}

void ServerPropertiesController::handleConfigureButton(wxCommandEvent&) {
    if (isServiceFrontEnd) {
        AppEventBus::post(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX,
                          MessageBoxEvent("Currently unavailable when running the client as a service",
                                          wxOK | wxICON_EXCLAMATION));
        return;
    }
    // The connection id rides as the event's integer; the protocol handlers
    // read it as its extra long.
    auto* event = new wxThreadEvent(wxEVT_THREAD, APP_EVENT_CONFIGURE_SERVER);
    event->SetInt(connectionId);
    event->SetExtraLong(connectionId);
    AppEventBus::queue(event);
    end();
}

void ServerPropertiesController::handleCloseButton(wxCommandEvent&) {
    end();
}
