#pragma once

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/string.h>

class wxCommandEvent;

// Asks for the password of a protected device (and a user name for servers
// that take one), with a Remember choice. The constructor runs the whole
// modal dialog; afterwards the caller reads the result. Posts nothing and
// reads no configuration.
class SaveablePasswordDialog : public wxEvtHandler {
public:
    // serverVersion: "major.minor.revision" of the device's server;
    // userNameAllowed: the server asked for a user name as well;
    // hideRemember: the Remember box is not offered; subject: the lines
    // above the fields that name the device and its hub (none when empty).
    // The dialog is at least as wide as its title needs, within the screen.
    SaveablePasswordDialog(wxWindow* parent, const wxString& title, const wxString& serverVersion,
                           bool userNameAllowed, bool hideRemember, const wxString& subject = wxString());
    ~SaveablePasswordDialog() override;

    // Empty after Cancel or the close box; else the password alone, or the
    // user name, one backslash and the password.
    wxString getPassword() const { return password; }
    // The Remember box when the dialog ended with OK.
    bool isSaveChecked() const { return remember; }

    void handleOkButton(wxCommandEvent& event);
    void handleCancelButton(wxCommandEvent& event);

private:
    wxString password;
    bool remember = false;
    wxDialog dialog;
};
