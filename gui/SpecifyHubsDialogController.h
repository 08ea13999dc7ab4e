#pragma once

#include <wx/dialog.h>
#include <wx/object.h>

class Application;
class wxCheckBox;
class wxCommandEvent;
class wxKeyEvent;
class wxListBox;
class wxWindow;

// The "Specify Hubs" dialog: the manually specified hubs of
// /Settings/ManualHubs with Add and Remove, and the reverse and SSL-reverse
// listeners switched on and off. It never writes the configuration: every
// change goes to the core as an application event. The whole dialog runs
// modally inside the constructor; main thread only.
class SpecifyHubsDialogController : public wxObject {
public:
    SpecifyHubsDialogController(wxWindow* parent, Application* application);
    ~SpecifyHubsDialogController() override;

    void handleReverseCheckBox(wxCommandEvent& event);
    void handleSslReverseCheckBox(wxCommandEvent& event);
    void handleCloseButton(wxCommandEvent& event);
    void handleAddButton(wxCommandEvent& event);
    void handleDeleteButton(wxCommandEvent& event);
    void handleCharHook(wxKeyEvent& event);

    // Removes the selected rows (the Remove button and the Delete key).
    void removeSelectedHubs();

private:
    wxDialog dialog;
    wxWindow* parent;
    wxListBox* listBox = nullptr;
    wxCheckBox* reverseCheckBox = nullptr;
    wxCheckBox* sslReverseCheckBox = nullptr;
};
