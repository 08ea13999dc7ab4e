#pragma once

#include "gui/SettingsRules.h"

#include <wx/dialog.h>

class Application;
class wxCommandEvent;
class wxWindow;

// The modal Advanced Settings dialog: fourteen configuration values on
// seven pages and a button that resets the whole configuration. Saving
// writes the values and restarts the client; nothing running is changed
// directly. The whole dialog runs inside the constructor.
class SettingsDialogController {
public:
    // The modal result of Restore Default Settings.
    static constexpr int RESULT_DEFAULTS = 2;

    SettingsDialogController(wxWindow* parent, Application* application);
    ~SettingsDialogController();
    SettingsDialogController(const SettingsDialogController&) = delete;
    SettingsDialogController& operator=(const SettingsDialogController&) = delete;

    // Compares the controls with the values shown at the start and, when
    // something changed and the user agrees, writes all and asks to exit.
    void saveSettings();

    void handleSaveButton(wxCommandEvent& event);
    void handleCancelButton(wxCommandEvent& event);
    void handleClientCertBrowseButton(wxCommandEvent& event);
    void handleCaFileBrowseButton(wxCommandEvent& event);
    void handleDefaultsButton(wxCommandEvent& event);

    // How the modal run ended.
    int getResult() const { return result; }

private:
    settingsrules::SettingsValues valuesFromControls();
    void showValues(const settingsrules::SettingsValues& values);
    void browse(const wxString& message, const wxString& wildcard, const char* target);
    void bindButtons(bool bind);
    void endWith(int code);

    Application* application;
    wxDialog dialog;
    settingsrules::SettingsValues shown; // the values when the dialog opened
    int result = wxID_CANCEL;
    bool loaded = false;
};
