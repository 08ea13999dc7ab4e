#pragma once

#include <wx/dialog.h>
#include <wx/object.h>
#include <wx/string.h>

class Application;
class wxCommandEvent;
class wxWindow;

// The modal About box: name and version, the vendor's notice and web site,
// the licence text and a Statistics button that opens the statistics
// window once the box has gone. The whole modal life runs inside the
// constructor.
class AboutController : public wxObject {
public:
    AboutController(wxWindow* parent, Application* application);
    ~AboutController() override;

    void onStatisticsButton(wxCommandEvent& event);

    // The build's vendor settings.
    static wxString vendorNotice();
    static wxString vendorWebsite();

private:
    wxDialog dialog;
    bool statisticsRequested = false;
};
