/*
 * Lets the user view, add and remove the reverse clients of one server, identified by its serial.
 * The constructor subscribes to the list's answer, requests the list and stays in the modal loop
 * until the dialog closes. Adding and deleting change the list box at once and post a matching
 * event without waiting for a reply. A later list answer replaces whatever the box shows. Rows are
 * plain "host:port" texts, so deletion recovers both parts from the row itself.
 */
#include "gui/ReverseClientsDialogController.h"

#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/ListReverseClientsAckPayload.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/ReversePayload.h"
#include "foundation/StringPayload.h"
#include "foundation/Translation.h"
#include "gui/GUIController.h"
#include "gui/ListDialogRules.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/textdlg.h>
#include <wx/xrc/xmlres.h>

namespace {

// Serves as a hint in the prompt and also as the mark for "nothing entered" in handleAddButton.
const char PROMPT_INITIAL_VALUE[] = "client_ip";
constexpr int ERROR_BOX_STYLE = wxOK | wxICON_ERROR;

} // namespace

ReverseClientsDialogController::ReverseClientsDialogController(wxWindow* parent, bool secure,
                                                               const wxString& serverSerial)
    : parent(parent), serverSerial(serverSerial), secure(secure) {
    if (!wxXmlResource::Get()->LoadDialog(&dialog, parent, "reverseClientsDialog")) {
        wxLogError("The user interface has no \"%s\"", "reverseClientsDialog");
        return;
    }
    listBox = XRCCTRL(dialog, "listBox", wxListBox);
    // All controls are checked before any handler is bound, so the handlers can rely on listBox.
    // On failure the constructor returns without showing the dialog or posting a request.
    if (!listBox || !dialog.FindWindow(XRCID("addButton")) || !dialog.FindWindow(XRCID("delButton")) ||
        !dialog.FindWindow(wxID_OK)) {
        wxLogError("The user interface's \"%s\" lacks one of its controls", "reverseClientsDialog");
        return;
    }
    dialog.Bind(wxEVT_BUTTON, &ReverseClientsDialogController::handleCloseButton, this, wxID_OK);
    dialog.Bind(wxEVT_BUTTON, &ReverseClientsDialogController::handleAddButton, this, XRCID("addButton"));
    dialog.Bind(wxEVT_BUTTON, &ReverseClientsDialogController::handleDeleteButton, this, XRCID("delButton"));
    // Has to come before the request below, or an early answer would find no handler.
    events.on(APP_EVENT_LIST_REVERSE_CLIENTS_ACK, &ReverseClientsDialogController::handleReverseClientList, this);

    AppEventBus::post(APP_EVENT_LIST_REVERSE_CLIENTS, StringPayload(serverSerial));
    // Returns only when the dialog has closed; the handlers run in the meantime.
    runModal();
    // However the run ended, the list's answers are not heard any more.
    events.clear();
}

ReverseClientsDialogController::~ReverseClientsDialogController() = default;

void ReverseClientsDialogController::runModal() {
    dialog.SetSize(dialog.FromDIP(wxSize(450, 400)));
    dialog.Centre(wxBOTH);
    dialog.Show();
    dialog.Iconize(false);
    dialog.Raise();
    dialog.SetFocus();
    // Must stay last, because it does not return before the dialog ends and the steps above would
    // come too late.
    dialog.ShowModal();
}

void ReverseClientsDialogController::handleCloseButton(wxCommandEvent&) {
    // Ending a dialog that is not modal is an error in wxWidgets, hence the test.
    if (dialog.IsModal())
        dialog.EndModal(wxID_OK);
    events.clear();
}

void ReverseClientsDialogController::handleAddButton(wxCommandEvent&) {
    wxTextEntryDialog prompt(&dialog, translate("ASK_FOR_REVERSE_CLIENT"), GUIController::productName(),
                             PROMPT_INITIAL_VALUE, wxOK | wxCANCEL);
    prompt.ShowModal();
    // The button pressed is not looked at. wxTextEntryDialog takes over the typed text only on OK,
    // so after Cancel this is still the initial value and the next test ends the call, just as it
    // does for OK on an unchanged prompt.
    const wxString value = prompt.GetValue();
    if (value == PROMPT_INITIAL_VALUE)
        return;
    wxString host;
    int port = 0;
    // The server's secure flag picks the default port: "myhost" becomes port 17599 on a secure
    // server and 17600 on a plain one.
    if (!listrules::readReverseClient(value, secure, host, port)) {
        // The server keeps its list with "," between entries: such a value
        // would become other entries or one it can never reach.
        wxLogMessage("Reverse client refused: %s", value);
        AppEventBus::post(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX,
                          MessageBoxEvent(translate("ASK_FOR_REVERSE_CLIENT"), ERROR_BOX_STYLE));
        return;
    }
    // The row shows the port even when the user typed none, so handleDeleteButton can later split
    // it into the same host and port.
    listBox->Append(wxString::Format("%s:%d", host, port));
    // The port is between 1 and 65535 once readReverseClient has accepted it, so the cast to
    // unsigned keeps its value.
    AppEventBus::post(APP_EVENT_ADD_REVERSE_CLIENT, ReversePayload(serverSerial, host, uint32_t(port)));
}

void ReverseClientsDialogController::handleDeleteButton(wxCommandEvent&) {
    const int row = listBox->GetSelection();
    if (row == wxNOT_FOUND) {
        AppEventBus::post(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX,
                          MessageBoxEvent(translate("SELECT_FROM_LIST_BEFORE_DELETE_ERROR_MSG"), ERROR_BOX_STYLE));
        return;
    }
    wxString host;
    int port = 0;
    // The row may come from the server's list or from handleAddButton; both are split the same
    // way. A row without a colon is sent whole as the host, with its leading digits, or 0, as the
    // port.
    listrules::splitAtLastColon(listBox->GetString(unsigned(row)), host, port);
    AppEventBus::post(APP_EVENT_REMOVE_REVERSE_CLIENT, ReversePayload(serverSerial, host, uint32_t(port)));
    // Comes last because the host and port are read from this row's text.
    listBox->Delete(unsigned(row));
}

void ReverseClientsDialogController::handleReverseClientList(wxThreadEvent& event) {
    event.Skip();
    const ListReverseClientsAckPayload payload = event.GetPayload<ListReverseClientsAckPayload>();
    // Cleared before the pieces are added, so a repeated answer does not double the rows and an
    // empty one leaves the box empty.
    listBox->Clear();
    for (const wxString& entry : listrules::splitList(payload.result))
        listBox->Append(entry);
}
