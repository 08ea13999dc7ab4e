// The client core's password handlers: the user's requests about device
// passwords (kept by SavedPasswords) and the certificate-key password
// prompt. No password is ever written to the log.
#include "core/LocalApplication.h"

#include "foundation/AppEventId.h"
#include "foundation/GetPasswordPayload.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/textdlg.h>


void LocalApplication::handleSaveDevicePassword(wxThreadEvent& event) {
    event.Skip();
    const AddressConnIdStringPayload request = event.GetPayload<AddressConnIdStringPayload>();
    if (!request.string.empty())
        passwords.setPending(request);
    else if (request.address != 0 || request.connectionId != 0)
        passwords.remove(request);
    else
        passwords.clearAll();
}

void LocalApplication::handleGetSslPassword(wxThreadEvent& event) {
    event.Skip();
    const GetPasswordPayload request = event.GetPayload<GetPasswordPayload>();
    wxString password;
    if (daemonMode || !wxAppConsole::GetInstance() || !wxAppConsole::GetInstance()->IsGUI()) {
        // No window to ask in: the key stays locked and the transport says so.
        wxLogWarning("No password can be asked for the client certificate key without the desktop");
    } else {
        wxPasswordEntryDialog dialog(nullptr, request.prompt, getApplicationName(), wxEmptyString,
                                     wxOK | wxCANCEL | wxCENTRE);
        dialog.CentreOnScreen();
        if (dialog.ShowModal() == wxID_OK)
            password = dialog.GetValue();
    }
    // The asker may have given up meanwhile (the exit): the answer is then
    // dropped with the request.
    if (request.request)
        request.request->reply(password);
}
