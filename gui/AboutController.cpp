/*
 * Loads the About dialog from its XRC layout, fills it and runs it. The constructor looks up each
 * control by its XRC name, fills in those it finds, then blocks in ShowModal until the box closes.
 * The Statistics button handler does no more than set statisticsRequested and end the modal loop;
 * the constructor reads that flag afterwards and posts the event.
 */
#include "gui/AboutController.h"

#include "foundation/AppEventBus.h"
#include "foundation/ProductInfo.h"
#include "foundation/AppEventId.h"
#include "foundation/Application.h"
#include "foundation/ResourcePack.h"
#include "gui/GUIController.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/log.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#ifndef HARLUNE_VENDOR_NOTICE
#define HARLUNE_VENDOR_NOTICE "Copyright (c) the Harlune developers"
#endif
#ifndef HARLUNE_VENDOR_WEBSITE
#define HARLUNE_VENDOR_WEBSITE "https://harlune.example.org/"
#endif

namespace {
// Null when the layout has no control of that name or has one of another class, so callers test
// the result before using it.
template <typename Control>
Control* control(wxWindow& dialog, const char* name) {
    return wxDynamicCast(dialog.FindWindow(XRCID(name)), Control);
}
} // namespace

wxString AboutController::vendorNotice() {
    return wxString::FromUTF8(HARLUNE_VENDOR_NOTICE);
}

wxString AboutController::vendorWebsite() {
    return wxString::FromUTF8(HARLUNE_VENDOR_WEBSITE);
}

AboutController::AboutController(wxWindow* parent, Application* application) {
    if (!wxXmlResource::Get()->LoadDialog(&dialog, parent, "aboutDialog")) {
        // Without the layout no box is shown and no event is posted.
        wxLogError("The user interface has no \"%s\"", "aboutDialog");
        return;
    }
    auto* statisticsButton = control<wxButton>(dialog, "statisticsButton");
    if (statisticsButton) {
        statisticsButton->Bind(wxEVT_BUTTON, &AboutController::onStatisticsButton, this);
        if (application && application->isServiceFrontEnd)
            statisticsButton->Hide();
    }
    if (auto* label = control<wxStaticText>(dialog, "applicationLabel"))
        label->SetLabel(wxString::Format("%s %s", GUIController::productName(), PRODUCT_VERSION));
    if (auto* label = control<wxStaticText>(dialog, "descriptionLabel"))
        label->SetLabel(GUIController::productName());
    if (auto* label = control<wxStaticText>(dialog, "copyrightLabel"))
        label->SetLabel(vendorNotice());
    if (auto* link = control<wxHyperlinkCtrl>(dialog, "websiteLabel")) {
        // No handler of its own: a click opens the address in the browser.
        link->SetLabel(vendorWebsite());
        link->SetURL(vendorWebsite());
    }
    auto* license = control<wxTextCtrl>(dialog, "licenseTextBox");
    if (license)
        license->SetValue(getResource("license.txt"));
    dialog.SetSize(dialog.FromDIP(wxSize(450, 450)));
    dialog.Centre(wxBOTH);
    // Puts the caret at the start, so that the licence is read from its first line.
    if (license)
        license->SetInsertionPoint(0);
    // Cleared before the modal loop, because the button handler sets it while ShowModal is still
    // running.
    statisticsRequested = false;
    dialog.ShowModal();
    if (statisticsRequested)
        AppEventBus::post(APP_EVENT_SHOW_STATISTICS);
}

AboutController::~AboutController() {
    if (auto* statisticsButton = control<wxButton>(dialog, "statisticsButton"))
        statisticsButton->Unbind(wxEVT_BUTTON, &AboutController::onStatisticsButton, this);
}

void AboutController::onStatisticsButton(wxCommandEvent&) {
    statisticsRequested = true;
    // The return code 0 is not read; the flag set above carries the user's choice.
    dialog.EndModal(0);
}
