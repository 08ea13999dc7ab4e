/*
 * Runs the ignore list dialog from start to end inside the constructor. It loads and checks the
 * controls, subscribes to the answer, posts the request and then blocks in the modal loop, where
 * the handlers are called. Each row carries the server's own entry text as client data, and that
 * text is sent back to un-ignore a device.
 */
#include "gui/ManageIgnoresDialogController.h"

#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/Translation.h"
#include "gui/ListDialogRules.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/clntdata.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/xrc/xmlres.h>

ManageIgnoresDialogController::ManageIgnoresDialogController(wxWindow* parent, uint16_t connectionId)
    : parent(parent), connectionId(connectionId) {
    if (!wxXmlResource::Get()->LoadDialog(&dialog, parent, "manageIgnoresDialog")) {
        wxLogError("The user interface has no \"%s\"", "manageIgnoresDialog");
        return;
    }
    listBox = XRCCTRL(dialog, "listBox", wxListBox);
    // The handlers use listBox without a null test, which holds because nothing is bound or
    // subscribed until this check has passed.
    if (!listBox || !dialog.FindWindow(XRCID("delButton")) || !dialog.FindWindow(wxID_OK)) {
        wxLogError("The user interface's \"%s\" lacks one of its controls", "manageIgnoresDialog");
        return;
    }
    dialog.Bind(wxEVT_BUTTON, &ManageIgnoresDialogController::handleCloseButton, this, wxID_OK);
    dialog.Bind(wxEVT_BUTTON, &ManageIgnoresDialogController::handleUnignoreButton, this, XRCID("delButton"));
    events.on(APP_EVENT_IGNORE_LIST, &ManageIgnoresDialogController::handleIgnoreList, this);

    // Posted after the subscription above, so the answer cannot arrive before its handler is in
    // place.
    AppEventBus::post(APP_EVENT_GET_IGNORE_LIST, AddressConnIdStringPayload(0, connectionId, ""));

    listBox->SetMinSize(dialog.FromDIP(wxSize(350, 100)));
    dialog.Fit();
    dialog.Centre(wxBOTH);
    // The fonts' sizes are final only once the dialog is on the screen.
    dialog.CallAfter([this] { dialog.Fit(); });
    // Blocks until the dialog is closed, while its nested event loop delivers button clicks and
    // the list's answer.
    dialog.ShowModal();
    // However the run ended, the list's answers are not heard any more.
    events.clear();
}

ManageIgnoresDialogController::~ManageIgnoresDialogController() = default;

void ManageIgnoresDialogController::handleCloseButton(wxCommandEvent&) {
    // EndModal is valid only for a dialog that is running modally.
    if (dialog.IsModal())
        dialog.EndModal(wxID_OK);
    events.clear();
}

void ManageIgnoresDialogController::handleUnignoreButton(wxCommandEvent&) {
    const int row = listBox->GetSelection();
    if (row == wxNOT_FOUND) {
        AppEventBus::post(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX,
                          MessageBoxEvent(translate("SELECT_FROM_LIST_BEFORE_DELETE_ERROR_MSG"), wxOK | wxICON_ERROR));
        return;
    }
    // The visible text is padded for reading, so the entry to remove comes from the client data.
    auto* entry = static_cast<wxStringClientData*>(listBox->GetClientObject(unsigned(row)));
    AppEventBus::post(APP_EVENT_REMOVE_IGNORED_DEVICE,
                      AddressConnIdStringPayload(0, connectionId, entry ? entry->GetData() : wxString()));
    // The row goes at once, without waiting for an answer. Deleting it also frees its client
    // object, so the entry has to be read and posted first.
    listBox->Delete(unsigned(row));
}

void ManageIgnoresDialogController::handleIgnoreList(wxThreadEvent& event) {
    // Passes the event on, so that other handlers bound to it can see the list too.
    event.Skip();
    // An answer replaces all rows instead of adding to them. The list box owns the client objects
    // and deletes them here.
    listBox->Clear();
    for (const listrules::IgnoreRow& row : listrules::readIgnoreList(event.GetString()))
        listBox->Append(row.text, new wxStringClientData(row.entry));
}
