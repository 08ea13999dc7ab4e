#include "gui/SaveablePasswordDialog.h"

#include "gui/CommandRules.h"
#include "gui/DialogEscape.h"
#include "gui/ScreenFit.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/arrstr.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>

SaveablePasswordDialog::SaveablePasswordDialog(wxWindow* parent, const wxString& title,
                                               const wxString& serverVersion, bool userNameAllowed,
                                               bool hideRemember, const wxString& subject) {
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

    if (!subject.empty()) {
        // Above the fields, so that two requests are told apart. A line too
        // long for half the screen ends in an ellipsis; the whole text is
        // the tooltip.
        wxSizer* fields = dialog.GetSizer();
        dialog.SetSizer(nullptr, false);
        auto* column = new wxBoxSizer(wxVERTICAL);
        const int maxWidth = screenfit::workArea(parent).GetWidth() / 2;
        for (const wxString& line : wxSplit(subject, '\n', '\0')) {
            auto* text = new wxStaticText(&dialog, wxID_ANY, line, wxDefaultPosition, wxDefaultSize,
                                          wxST_ELLIPSIZE_END);
            text->SetName("subjectText");
            text->SetToolTip(subject);
            text->SetMinSize(wxSize(std::min(text->GetBestSize().GetWidth(), maxWidth), -1));
            column->Add(text, 0, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, 5);
        }
        if (fields)
            column->Add(fields, 1, wxEXPAND | wxTOP, 5);
        dialog.SetSizer(column);
    }
    dialog.SetTitle(title);
    // From the sizer as it is now: the size the description was loaded at
    // is still kept as the dialog's best and least size.
    dialog.InvalidateBestSize();
    if (wxSizer* sizer = dialog.GetSizer())
        sizer->SetSizeHints(&dialog);
    else
        dialog.Fit();
    screenfit::widenForTitle(dialog);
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
