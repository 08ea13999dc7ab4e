#pragma once

#include "foundation/AppEventSubscription.h"

#include <wx/dialog.h>
#include <wx/object.h>

#include <cstdint>

class wxCommandEvent;
class wxListBox;
class wxThreadEvent;
class wxWindow;

// The "Ignored Devices" dialog of one server connection: asks the server for
// its ignore list, shows a row per ignored device and un-ignores the
// selected one. The whole dialog runs modally inside the constructor; the
// server's answer arrives as an application event, heard only while the
// dialog is open. Main thread only.
class ManageIgnoresDialogController : public wxObject {
public:
    ManageIgnoresDialogController(wxWindow* parent, uint16_t connectionId);
    ~ManageIgnoresDialogController() override;

    void handleCloseButton(wxCommandEvent& event);
    void handleUnignoreButton(wxCommandEvent& event);
    void handleIgnoreList(wxThreadEvent& event);

private:
    wxDialog dialog;
    wxWindow* parent;
    wxListBox* listBox = nullptr;
    uint16_t connectionId;
    // The list's answers, heard only while the dialog runs.
    AppEventSubscription events;
};
