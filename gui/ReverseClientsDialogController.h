#pragma once

#include "foundation/AppEventSubscription.h"

#include <wx/dialog.h>
#include <wx/object.h>

class wxCommandEvent;
class wxListBox;
class wxThreadEvent;
class wxWindow;

// The "Specify Reverse Clients" dialog of one server: asks the server for
// the clients it connects to by itself, shows them, and adds and removes
// entries through application events. The whole dialog runs modally inside
// the constructor; the server's answer is heard only while the dialog is
// open. Main thread only.
class ReverseClientsDialogController : public wxObject {
public:
    ReverseClientsDialogController(wxWindow* parent, bool secure, const wxString& serverSerial);
    ~ReverseClientsDialogController() override;

    // Sizing, showing and the modal run.
    void runModal();

    void handleCloseButton(wxCommandEvent& event);
    void handleAddButton(wxCommandEvent& event);
    void handleDeleteButton(wxCommandEvent& event);
    void handleReverseClientList(wxThreadEvent& event);

private:
    wxDialog dialog;
    wxWindow* parent;
    wxListBox* listBox = nullptr;
    wxString serverSerial;
    bool secure;
    // The list's answers, heard only while the dialog runs.
    AppEventSubscription events;
};
