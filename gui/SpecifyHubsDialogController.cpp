/*
 * Runs the manual hub dialog from start to finish inside the constructor: load the layout, check
 * its controls, bind the handlers, fill in the stored state, then block in ShowModal. Afterwards
 * the handlers do the work, each turning a click or key into an application event. The list box is
 * the dialog's own copy of the hubs, so adding and removing change it alongside the event they
 * post.
 */
#include "gui/SpecifyHubsDialogController.h"

#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/Application.h"
#include "foundation/HostPortPayload.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/StringPayload.h"
#include "foundation/Translation.h"
#include "foundation/Utilities.h"
#include "gui/GUIController.h"
#include "gui/ListDialogRules.h"
#include "gui/ScreenFit.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/textdlg.h>
#include <wx/xrc/xmlres.h>

namespace {

const char MANUAL_HUBS_KEY[] = "/Settings/ManualHubs";
constexpr int ERROR_BOX_STYLE = wxOK | wxICON_ERROR;

} // namespace

SpecifyHubsDialogController::SpecifyHubsDialogController(wxWindow* parent, Application* application)
    : parent(parent) {
    // Fills the dialog member, which was default-constructed. On failure the constructor returns
    // without showing anything and the control pointers stay null.
    if (!wxXmlResource::Get()->LoadDialog(&dialog, parent, "specifyHubsDialog")) {
        wxLogError("The user interface has no \"%s\"", "specifyHubsDialog");
        return;
    }
    listBox = XRCCTRL(dialog, "listBox", wxListBox);
    reverseCheckBox = XRCCTRL(dialog, "reverseCheckBox", wxCheckBox);
    sslReverseCheckBox = XRCCTRL(dialog, "sslReverseCheckBox", wxCheckBox);
    // Everything is checked before the first Bind, so a layout with a missing control is not shown
    // at all, and the pointers used below are known to be set.
    if (!listBox || !reverseCheckBox || !sslReverseCheckBox || !dialog.FindWindow(XRCID("addButton")) ||
        !dialog.FindWindow(XRCID("delButton")) || !dialog.FindWindow(wxID_OK)) {
        wxLogError("The user interface's \"%s\" lacks one of its controls", "specifyHubsDialog");
        return;
    }
    // Command events travel up from the controls to the dialog, so the id is what directs each one
    // to its own handler.
    dialog.Bind(wxEVT_CHECKBOX, &SpecifyHubsDialogController::handleReverseCheckBox, this,
                XRCID("reverseCheckBox"));
    dialog.Bind(wxEVT_CHECKBOX, &SpecifyHubsDialogController::handleSslReverseCheckBox, this,
                XRCID("sslReverseCheckBox"));
    dialog.Bind(wxEVT_BUTTON, &SpecifyHubsDialogController::handleCloseButton, this, wxID_OK);
    dialog.Bind(wxEVT_BUTTON, &SpecifyHubsDialogController::handleAddButton, this, XRCID("addButton"));
    dialog.Bind(wxEVT_BUTTON, &SpecifyHubsDialogController::handleDeleteButton, this, XRCID("delButton"));
    // The char hook reaches the dialog before the focused control sees the key, so Delete works
    // wherever the focus is.
    dialog.Bind(wxEVT_CHAR_HOOK, &SpecifyHubsDialogController::handleCharHook, this);

    for (const wxString& entry : listrules::splitList(application->configGetString(MANUAL_HUBS_KEY, "")))
        listBox->Append(entry);
    // SetValue sends no check box event, so showing the stored state does not itself post a
    // toggle.
    reverseCheckBox->SetValue(application->configGetBool("/General/ReverseLookup", false));
    sslReverseCheckBox->SetValue(application->configGetBool("/General/SSLReverseLookup", false));

    // Set before Fit, which computes the dialog's size from the minimum sizes of its controls.
    listBox->SetMinSize(dialog.FromDIP(wxSize(320, 100)));
    dialog.Fit();
    dialog.Centre(wxBOTH);
    // The notebook knows its full size only once it is on the screen, and
    // the decorations can be taken off the client area after that.
    screenfit::keepFitted(dialog);
    dialog.ShowModal();
}

SpecifyHubsDialogController::~SpecifyHubsDialogController() = default;

// The event says "toggle" and carries no state, so the box and the listener agree only if they
// started out alike. That is why the constructor sets the box from the configuration.
void SpecifyHubsDialogController::handleReverseCheckBox(wxCommandEvent&) {
    AppEventBus::post(APP_EVENT_TOGGLE_REVERSE_LOOKUP);
}

void SpecifyHubsDialogController::handleSslReverseCheckBox(wxCommandEvent&) {
    AppEventBus::post(APP_EVENT_TOGGLE_SSL_REVERSE_LOOKUP);
}

void SpecifyHubsDialogController::handleCloseButton(wxCommandEvent&) {
    // EndModal is valid only while a modal loop is running.
    if (dialog.IsModal())
        dialog.EndModal(wxID_OK);
}

void SpecifyHubsDialogController::handleAddButton(wxCommandEvent&) {
    const wxString initial = wxString::Format("server.local:%u", unsigned(listrules::MANUAL_HUB_DEFAULT_PORT));
    wxTextEntryDialog prompt(&dialog, translate("GET_HUB_TO_ADD"), GUIController::productName(), initial,
                             wxOK | wxCANCEL);
    prompt.Fit();
    prompt.ShowModal();
    const wxString value = prompt.GetValue();
    // The result of ShowModal is not needed: after Cancel the prompt still holds its initial text,
    // so this one test covers both Cancel and an unedited example.
    if (value == initial)
        return;

    listrules::ManualHubEntry entry;
    if (!listrules::readManualHub(value, entry)) {
        // Stored with "," between entries, such a value would become other
        // entries or one that can never connect.
        wxLogMessage("Manual hub refused: %s", value);
        AppEventBus::post(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent(translate("GET_HUB_TO_ADD"), ERROR_BOX_STYLE));
        return;
    }
    // The search ignores case, so a hub typed again with other capitals gets no second row. The
    // event below is posted either way.
    if (listBox->FindString(entry.row, false) == wxNOT_FOUND)
        listBox->Append(entry.row);
    if (entry.ondrel)
        AppEventBus::post(APP_EVENT_ADD_MANUAL_HUB_ONDREL, StringPayload(entry.row));
    else
        AppEventBus::post(APP_EVENT_ADD_MANUAL_HUB, HostPortPayload(entry.host, entry.port));
}

void SpecifyHubsDialogController::handleDeleteButton(wxCommandEvent&) {
    removeSelectedHubs();
}

// Delete is consumed here; Skip passes other keys on, without which Tab, Escape and the arrow keys
// would stop working in the dialog.
void SpecifyHubsDialogController::handleCharHook(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_DELETE)
        removeSelectedHubs();
    else
        event.Skip();
}

void SpecifyHubsDialogController::removeSelectedHubs() {
    // The pointer is null when the layout failed to load.
    if (!listBox)
        return;
    wxArrayInt selections;
    listBox->GetSelections(selections);
    if (selections.empty()) {
        AppEventBus::post(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX,
                          MessageBoxEvent(translate("PLEASE_SELECT_BEFORE_DELETE"), ERROR_BOX_STYLE));
        return;
    }
    // Puts the rows in ascending order, so that the events go out in list order.
    selections.Sort([](int* a, int* b) { return *a - *b; });
    // Texts are collected before anything is deleted because each deletion shifts the rows after
    // it: with rows 1 and 3 selected, removing row 1 turns row 3 into row 2.
    wxArrayString texts;
    for (int index : selections)
        texts.push_back(listBox->GetString(unsigned(index)));
    for (const wxString& text : texts) {
        if (isOndrelAddress(text)) {
            AppEventBus::post(APP_EVENT_REMOVE_MANUAL_HUB_ONDREL, StringPayload(text));
        } else {
            wxString host;
            int port = 0;
            listrules::splitAtLastColon(text, host, port);
            AppEventBus::post(APP_EVENT_REMOVE_MANUAL_HUB, HostPortPayload(host, port));
        }
        // Found again by text, as the collected indices may be out of date by now.
        const int row = listBox->FindString(text, false);
        if (row != wxNOT_FOUND)
            listBox->Delete(unsigned(row));
    }
}
