// The About box, opened through the desktop controller as the About menu
// item does, driven inside its modal loop.
#include "GuiFixture.h"

#include "foundation/ResourcePack.h"
#include "gui/AboutController.h"
#include "gui/StatisticsViewer.h"
#include "harness/EventRecorder.h"
#include "harness/Shots.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

using namespace testutil;

namespace {

// Examines the About box while its modal loop is running. Each test first registers a handler with
// expectModalDialog and then calls showAbout, which posts the event and processes it; the handler
// looks at the controls and may end the box. As the checks sit inside that handler, a flag or
// modalDialogHandled() shows afterwards that it really ran. An EventRecorder counts the statistics
// events, to tell whether the viewer was asked for and when.
template <typename Control>
Control* control(wxDialog* dialog, const char* name) {
    // Null both when no window has this name and when it is of another class.
    return wxDynamicCast(dialog->FindWindow(XRCID(name)), Control);
}

// Runs the button's click handling directly, without mouse input. A failed ASSERT leaves only this
// helper; the calling test goes on.
void press(wxDialog* dialog, int id) {
    wxWindow* button = dialog->FindWindow(id);
    ASSERT_NE(button, nullptr);
    wxCommandEvent event(wxEVT_BUTTON, id);
    // Handlers that ask for the event's source get the button, as with a real click.
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

class AboutDialogTest : public GuiFixture {
protected:
    void showAbout() {
        AppEventBus::post(APP_EVENT_SHOW_ABOUT);
        // Posting only queues the event. Processing it opens the box, so the whole modal loop runs
        // inside this call and showAbout returns after the box has closed.
        wxTheApp->ProcessPendingEvents();
    }
};

} // namespace

TEST_F(AboutDialogTest, ShowsNameVersionNoticeLinkAndLicenceThenStatisticsOpensAfterIt) {
    build();
    // In place before the box opens, so a statistics event sent too early is counted as well.
    EventRecorder statistics({APP_EVENT_SHOW_STATISTICS});
    bool checked = false;
    expectModalDialog("aboutDialog", [&](wxDialog* d) {
        checked = true;
        EXPECT_EQ(d->GetTitle(), "About");
        EXPECT_EQ(d->GetParent(), frame());
        // The window manager may take a few pixels of the height for its
        // frame.
        EXPECT_EQ(d->GetSize().x, d->FromDIP(450));
        EXPECT_NEAR(d->GetSize().y, d->FromDIP(450), 10);
        auto* application = control<wxStaticText>(d, "applicationLabel");
        ASSERT_NE(application, nullptr);
        EXPECT_EQ(application->GetLabel(), "Harlune 5.4.9");
        EXPECT_EQ(application->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
        EXPECT_EQ(application->GetFont().GetPointSize(), 11);
        EXPECT_EQ(control<wxStaticText>(d, "descriptionLabel")->GetLabel(), "Harlune");
        EXPECT_FALSE(AboutController::vendorNotice().empty());
        EXPECT_EQ(control<wxStaticText>(d, "copyrightLabel")->GetLabel(), AboutController::vendorNotice());
        auto* link = control<wxHyperlinkCtrl>(d, "websiteLabel");
        ASSERT_NE(link, nullptr);
        EXPECT_FALSE(AboutController::vendorWebsite().empty());
        EXPECT_EQ(link->GetLabel(), AboutController::vendorWebsite());
        EXPECT_EQ(link->GetURL(), AboutController::vendorWebsite());
        auto* license = control<wxTextCtrl>(d, "licenseTextBox");
        ASSERT_NE(license, nullptr);
        EXPECT_TRUE(license->IsMultiLine());
        EXPECT_FALSE(license->GetValue().empty());
        EXPECT_EQ(license->GetValue(), getResource("license.txt"));
        // With the cursor at the start, the licence shows from its first line.
        EXPECT_EQ(license->GetInsertionPoint(), 0);
        auto* statisticsButton = control<wxButton>(d, "statisticsButton");
        ASSERT_NE(statisticsButton, nullptr);
        EXPECT_TRUE(statisticsButton->IsShown());
        EXPECT_EQ(statisticsButton->GetLabel(), "Statistics");
        ASSERT_NE(d->FindWindow(wxID_OK), nullptr);
        // Statistics ends the box; the window opens only after it has gone.
        press(d, statisticsButton->GetId());
        // Gives an event posted too early the chance to arrive while the box still exists; the
        // counts below must stay at nothing.
        wxTheApp->ProcessPendingEvents();
        EXPECT_EQ(statistics.count(), 0u);
        EXPECT_EQ(controller->getStatisticsViewer(), nullptr);
    });
    showAbout();
    EXPECT_TRUE(checked);
    EXPECT_TRUE(modalDialogHandled());
    // The box has gone by now, so this is where the request for the statistics is delivered and
    // the viewer gets created.
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(statistics.count(), 1u);
    EXPECT_NE(controller->getStatisticsViewer(), nullptr);
}

TEST_F(AboutDialogTest, CloseButtonAndCloseBoxOpenNothing) {
    build();
    EventRecorder statistics({APP_EVENT_SHOW_STATISTICS});
    // The Close button (standard OK id).
    expectModalDialog("", [](wxDialog* d) { press(d, wxID_OK); });
    showAbout();
    EXPECT_TRUE(modalDialogHandled());
    // The close box ends the loop with the cancel id.
    expectModalDialog("");
    showAbout();
    EXPECT_TRUE(modalDialogHandled());
    // Delivers whatever is still queued, since an event left waiting would make the zero below
    // meaningless.
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(statistics.count(), 0u);
    EXPECT_EQ(controller->getStatisticsViewer(), nullptr);
}

TEST_F(AboutDialogTest, TheFrontEndOfAServiceHasNoStatisticsButton) {
    // Set before build(), so that the controller is made with it.
    app.isServiceFrontEnd = true;
    build();
    bool checked = false;
    expectModalDialog("", [&](wxDialog* d) {
        checked = true;
        auto* statisticsButton = control<wxButton>(d, "statisticsButton");
        ASSERT_NE(statisticsButton, nullptr);
        // The button stays in the dialog and is merely hidden, which is why the lookup above still
        // finds it.
        EXPECT_FALSE(statisticsButton->IsShown());
        EXPECT_EQ(control<wxStaticText>(d, "applicationLabel")->GetLabel(), "Harlune 5.4.9");
        // Ends the loop from within, as no button is pressed in this test.
        d->EndModal(wxID_OK);
    });
    showAbout();
    EXPECT_TRUE(checked);
}
