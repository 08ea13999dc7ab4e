/*
 * Loads the settings dialog from the toolkit's XML resources, fills it from the configuration,
 * runs it modally and acts on the code it ends with. The button handlers only choose that code: 1
 * to save, 0 to cancel, RESULT_DEFAULTS after a reset. Saving waits until the modal run is over;
 * the constructor then reads the controls back and compares them with the values it showed.
 * Controls are found by resource name, so showing and reading must use the same names for the same
 * fields.
 */
#include "gui/SettingsDialogController.h"

#include "core/IPCClient.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/AppExitRequestPayload.h"
#include "foundation/Application.h"
#include "foundation/Translation.h"
#include "gui/DialogEscape.h"
#include "gui/GUIController.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

using settingsrules::SettingsValues;

namespace {

template <typename Control>
Control* control(wxWindow& dialog, const char* name) {
    // Null when the dialog has no window of that name or it is of another class, so callers test
    // the result before use.
    return wxDynamicCast(dialog.FindWindow(XRCID(name)), Control);
}

wxString textOf(wxWindow& dialog, const char* name) {
    auto* text = control<wxTextCtrl>(dialog, name);
    return text ? text->GetValue() : wxString();
}

void setText(wxWindow& dialog, const char* name, const wxString& value) {
    // ChangeValue sets the text without sending the text-changed event that SetValue would send.
    if (auto* text = control<wxTextCtrl>(dialog, name))
        text->ChangeValue(value);
}

// A missing check box reads as unchecked.
bool checkOf(wxWindow& dialog, const char* name) {
    auto* box = control<wxCheckBox>(dialog, name);
    return box && box->GetValue();
}

void setCheck(wxWindow& dialog, const char* name, bool value) {
    if (auto* box = control<wxCheckBox>(dialog, name))
        box->SetValue(value);
}

// Any answer other than Yes counts as a refusal.
bool askYes(const wxString& questionKey) {
    return wxMessageBox(translate(questionKey), GUIController::productName(), wxYES_NO | wxICON_QUESTION) == wxYES;
}

void requestExit() {
    AppEventBus::post(APP_EVENT_EXIT_REQUEST, AppExitRequestPayload(false));
}

struct ButtonBinding {
    const char* name;
    void (SettingsDialogController::*handler)(wxCommandEvent&);
};
// bindButtons walks this table both to bind and to unbind, so a further button needs only its row
// here.
const ButtonBinding buttons[] = {
    {"settingsSaveButton", &SettingsDialogController::handleSaveButton},
    {"settingsCancelButton", &SettingsDialogController::handleCancelButton},
    {"clientCertBrowseButton", &SettingsDialogController::handleClientCertBrowseButton},
    {"caAuthFileButton", &SettingsDialogController::handleCaFileBrowseButton},
    {"settingsDefaultsButton", &SettingsDialogController::handleDefaultsButton},
};

} // namespace

SettingsDialogController::SettingsDialogController(wxWindow* parent, Application* application)
    : application(application) {
    // Creates the window inside the member object, so the controls stay readable after ShowModal
    // returns.
    loaded = wxXmlResource::Get()->LoadDialog(&dialog, parent, "settingsDialog");
    if (!loaded) {
        // Nothing is bound or shown on this path: result stays wxID_CANCEL and loaded stays false,
        // which keeps the destructor away from the controls.
        wxLogError("The user interface has no \"%s\"", "settingsDialog");
        return;
    }
    // Read before the controls are filled: it selects the language below and is what saveSettings
    // compares with later.
    shown = settingsrules::readSettings(*application);
    if (auto* choice = control<wxChoice>(dialog, "languageChoice")) {
        choice->Clear();
        for (int i = 0; i < settingsrules::LANGUAGE_COUNT; ++i) {
            const settingsrules::Language& l = settingsrules::language(i);
            // The choice owns the client data and deletes it. The code travels with its label, so
            // reading the selection back does not depend on the item's position.
            const int item = choice->Append(l.label, new wxStringClientData(l.code));
            if (shown.language == l.code)
                choice->SetSelection(item);
        }
    }
    showValues(shown);
    bindButtons(true);
    DialogEscape::closeOnEscape(dialog);
    dialog.Centre(wxBOTH);
    result = dialog.ShowModal();
    // Other endings, such as 0 from Cancel or 2 from the reset, write no edited values.
    if (result == 1)
        saveSettings();
}

SettingsDialogController::~SettingsDialogController() {
    if (loaded)
        bindButtons(false);
}

void SettingsDialogController::bindButtons(bool bind) {
    for (const ButtonBinding& b : buttons) {
        auto* button = control<wxButton>(dialog, b.name);
        if (!button)
            continue;
        // Unbind finds a binding only by the same event type, handler and object that Bind was
        // given.
        if (bind)
            button->Bind(wxEVT_BUTTON, b.handler, this);
        else
            button->Unbind(wxEVT_BUTTON, b.handler, this);
    }
}

// The language is not set here, as the constructor selects it while building the list. A field
// added here must also be read in valuesFromControls, or the comparison in saveSettings sees a
// difference the user did not make.
void SettingsDialogController::showValues(const SettingsValues& v) {
    setText(dialog, "clientCertFileTextCtrl", v.clientCertFile);
    setText(dialog, "caAuthFileTextCtrl", v.caFile);
    setCheck(dialog, "autoUseQualifyNameCheckBox", v.qualifyByName);
    setCheck(dialog, "autoUseQualifyInterfaceCheckBox", v.qualifyByInterface);
    setText(dialog, "settingsAutoUseDelayTextCtrl", v.autoUseDelay);
    setText(dialog, "settingsAutoUseRetryDelayTextCtrl", v.autoUseRetryDelay);
    setText(dialog, "serverPingPeriodTextCtrl", v.pingPeriod);
    setText(dialog, "serverPingTimeoutTextCtrl", v.pingTimeout);
    setText(dialog, "compressionThresholdTextCtrl", v.compressionLimit);
    setText(dialog, "settingsLookupPeriodTextCtrl", v.lookupPeriod);
    setText(dialog, "settingsLookupWaitTextCtrl", v.lookupWait);
    setText(dialog, "settingsLookupResolutionTextCtrl", v.resolverWait);
    setText(dialog, "sslPortTextCtrl", v.sslPort);
}

// Number fields are taken as the text typed; nothing is parsed or range-checked here.
SettingsValues SettingsDialogController::valuesFromControls() {
    SettingsValues v;
    v.clientCertFile = textOf(dialog, "clientCertFileTextCtrl");
    v.caFile = textOf(dialog, "caAuthFileTextCtrl");
    v.qualifyByName = checkOf(dialog, "autoUseQualifyNameCheckBox");
    v.qualifyByInterface = checkOf(dialog, "autoUseQualifyInterfaceCheckBox");
    v.autoUseDelay = textOf(dialog, "settingsAutoUseDelayTextCtrl");
    v.autoUseRetryDelay = textOf(dialog, "settingsAutoUseRetryDelayTextCtrl");
    v.pingPeriod = textOf(dialog, "serverPingPeriodTextCtrl");
    v.pingTimeout = textOf(dialog, "serverPingTimeoutTextCtrl");
    v.compressionLimit = textOf(dialog, "compressionThresholdTextCtrl");
    v.lookupPeriod = textOf(dialog, "settingsLookupPeriodTextCtrl");
    v.lookupWait = textOf(dialog, "settingsLookupWaitTextCtrl");
    v.resolverWait = textOf(dialog, "settingsLookupResolutionTextCtrl");
    if (auto* choice = control<wxChoice>(dialog, "languageChoice")) {
        const int selected = choice->GetSelection();
        // wxNOT_FOUND is -1, which the unsigned cast below would turn into a huge index.
        if (selected != wxNOT_FOUND) {
            if (auto* code = dynamic_cast<wxStringClientData*>(choice->GetClientObject(unsigned(selected))))
                v.language = code->GetData();
        }
    }
    v.sslPort = textOf(dialog, "sslPortTextCtrl");
    return v;
}

void SettingsDialogController::saveSettings() {
    const SettingsValues now = valuesFromControls();
    if (now == shown)
        return;
    // The dialog has already closed by now, so a No discards the edits.
    if (!askYes("SAVE_SETTINGS_RESTART_QUESTION"))
        return;
    // The values are written and the restart flag is set before the exit is requested, so the exit
    // finds both in place.
    settingsrules::writeSettings(*application, now);
    // A front end only exits; the service it drives keeps running and
    // reads the written values when it next starts.
    if (!application->isServiceFrontEnd)
        application->restartOnExit = true;
    requestExit();
}

void SettingsDialogController::endWith(int code) {
    // Outside a modal run (a test that answers the run itself) the code is
    // only kept as the run's result.
    if (dialog.IsModal())
        dialog.EndModal(code);
    else
        dialog.SetReturnCode(code);
}

void SettingsDialogController::handleSaveButton(wxCommandEvent&) {
    endWith(1);
}

// Gives 0, not wxID_CANCEL, so a test of getResult against wxID_CANCEL alone would miss this
// button.
void SettingsDialogController::handleCancelButton(wxCommandEvent&) {
    endWith(0);
}

void SettingsDialogController::handleDefaultsButton(wxCommandEvent&) {
    // A No leaves the dialog open with its edits intact.
    if (!askYes("CLEAR_SETTINGS_TO_DEFAULTS_QUESTION"))
        return;
    // A front end holds no configuration of its own, so the request goes to the running instance
    // instead of setting flags in this process.
    if (application->isServiceFrontEnd) {
        wxString reply, error;
        IPCClient::sendIpcRequest("DELETE_CONFIG_ON_EXIT", reply, error);
    } else {
        // Only flags are set here; the configuration is not touched while the dialog is open.
        application->deleteConfigOnExit = true;
        application->restartOnExit = true;
    }
    requestExit();
    // The code 2 differs from 1, so the constructor skips saveSettings: edits are not written over
    // the reset and no second question appears.
    endWith(RESULT_DEFAULTS);
}

// A chosen path only replaces the text of the target control and is stored when the user saves;
// cancelling leaves the old text.
void SettingsDialogController::browse(const wxString& message, const wxString& wildcard, const char* target) {
    wxFileDialog files(&dialog, message, wxEmptyString, wxEmptyString, wildcard, wxFD_OPEN | wxFD_FILE_MUST_EXIST,
                       wxDefaultPosition, wxDefaultSize, "filedlg");
    if (files.ShowModal() != wxID_CANCEL)
        setText(dialog, target, files.GetPath());
}

void SettingsDialogController::handleClientCertBrowseButton(wxCommandEvent&) {
    browse("Certificate file", "Certificate files (*.pem)|*.pem", "clientCertFileTextCtrl");
}

void SettingsDialogController::handleCaFileBrowseButton(wxCommandEvent&) {
    browse("CA Certificate file", "CA Certificate files (*.pem)|*.pem", "caAuthFileTextCtrl");
}
