#include "gui/SaveablePasswordDialog.h"

#include "gui/CommandRules.h"
#include "gui/DialogEscape.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/log.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

SaveablePasswordDialog::SaveablePasswordDialog(wxWindow* parent, const wxString& title,
                                               const wxString& serverVersion, bool userNameAllowed,
                                               bool hideRemember) {
    if (!wxXmlResource::Get()->LoadDialog(&dialog, parent, "saveablePasswordDialog")) {
        wxLogError("The user interface has no \"saveablePasswordDialog\"");
        return;
    }
    auto* userNameText = XRCCTRL(dialog, "usernameTextCtrl", wxTextCtrl);
    auto* userNameLabel = XRCCTRL(dialog, "usernameLabel", wxStaticText);
    auto* passwordText = XRCCTRL(dialog, "passwordTextCtrl", wxTextCtrl);
    auto* saveBox = XRCCTRL(dialog, "saveCheckBox", wxCheckBox);
    auto* okButton = XRCCTRL(dialog, "okButton", wxButton);
    auto* cancelButton = XRCCTRL(dialog, "cancelButton", wxButton);
    if (!userNameText || !userNameLabel || !passwordText || !saveBox || !okButton || !cancelButton) {
        wxLogError("The user interface's \"saveablePasswordDialog\" is incomplete");
        return;
    }
    userNameText->Clear();
    // Older servers take the password alone.
    const bool withUserName = commandrules::takesUserName(serverVersion);
    const bool showUserName = userNameAllowed && withUserName;
    userNameText->Show(showUserName);
    userNameLabel->Show(showUserName);
    saveBox->Show(!hideRemember);
    passwordText->SetFocus();
    okButton->Bind(wxEVT_BUTTON, &SaveablePasswordDialog::handleOkButton, this);
    cancelButton->Bind(wxEVT_BUTTON, &SaveablePasswordDialog::handleCancelButton, this);
    DialogEscape::closeOnEscape(dialog);

    dialog.SetTitle(title);
    dialog.Fit();
    if (dialog.ShowModal() == wxID_OK) {
        password = commandrules::composePassword(withUserName, userNameText->GetValue(), passwordText->GetValue());
        // A hidden box is never ticked: nothing is stored then.
        remember = !hideRemember && saveBox->GetValue();
    } else {
        password.clear();
    }
    okButton->Unbind(wxEVT_BUTTON, &SaveablePasswordDialog::handleOkButton, this);
    cancelButton->Unbind(wxEVT_BUTTON, &SaveablePasswordDialog::handleCancelButton, this);
}

SaveablePasswordDialog::~SaveablePasswordDialog() {
    // The password text is not kept beyond its reader.
    password.clear();
}

void SaveablePasswordDialog::handleOkButton(wxCommandEvent&) {
    dialog.EndModal(wxID_OK);
}

void SaveablePasswordDialog::handleCancelButton(wxCommandEvent&) {
    dialog.EndModal(wxID_CANCEL);
}
