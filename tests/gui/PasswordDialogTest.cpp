// The device password prompt on the screen, alone and launched by the
// controller's password request.
#include "GuiFixture.h"

#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/RequestDevicePasswordPayload.h"
#include "gui/SaveablePasswordDialog.h"
#include "harness/EventRecorder.h"
#include "harness/Shots.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

using namespace testutil;

namespace {

// What the user does in the dialog, and what the test saw in it.
struct Answer {
    // Typed only where the name field is shown; with a hidden field the value is dropped, so "bob"
    // given to a 4.1.8 dialog never reaches the password.
    wxString userName;
    wxString password;
    // False leaves the check box as the dialog set it up; it does not untick it.
    bool tickRemember = false;
    bool ok = true;
};
// Written from inside the modal handler through a reference, so the object has to live until the
// dialog has run.
struct Seen {
    bool userNameShown = false;
    bool rememberShown = false;
    wxString title;
};

// Arms the next modal dialog: reads what it shows, types the answer and
// presses OK or Cancel through their buttons.
void answerNext(const Answer& answer, Seen& seen, const wxString& shot = "saveablePasswordDialog-other") {
    // The handler runs after this function has returned: the answer is therefore copied into it,
    // while seen stays a reference to the caller's object.
    expectModalDialog(shot, [answer, &seen](wxDialog* dialog) {
        auto* user = XRCCTRL(*dialog, "usernameTextCtrl", wxTextCtrl);
        auto* userLabel = XRCCTRL(*dialog, "usernameLabel", wxStaticText);
        auto* password = XRCCTRL(*dialog, "passwordTextCtrl", wxTextCtrl);
        auto* remember = XRCCTRL(*dialog, "saveCheckBox", wxCheckBox);
        // Both the field and its label must be visible, so a dialog that hides just one of them
        // reads as not shown.
        seen.userNameShown = user->IsShown() && userLabel->IsShown();
        seen.rememberShown = remember->IsShown();
        seen.title = dialog->GetTitle();
        if (user->IsShown())
            user->SetValue(answer.userName);
        password->SetValue(answer.password);
        // Ticks the box even when it is hidden, which lets a test check that a hidden tick has no
        // effect.
        if (answer.tickRemember)
            remember->SetValue(true);
        // The fields are filled before this click, so with Cancel the dialog holds typed text that
        // it must not hand out.
        wxCommandEvent click(wxEVT_BUTTON, XRCID(answer.ok ? "okButton" : "cancelButton"));
        click.SetEventObject(dialog);
        // The event's id picks the button as well. Sent to the button's own handler, the command
        // event travels up to the dialog like a real click.
        wxWindow* button = dialog->FindWindow(click.GetId());
        button->GetEventHandler()->ProcessEvent(click);
    });
}

class PasswordDialogTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        // The dialog loads from the user interface the controller embeds.
        build();
    }
    // Values copied out of the dialog, which is a local of run() and gone once that returns.
    struct Result {
        wxString password;
        bool remember;
        Seen seen;
    };
    // Arms the answer, then builds the dialog, whose constructor runs it modally. The order
    // matters: the dialog has already closed when the constructor returns, and the getters then
    // give its outcome.
    Result run(const wxString& version, bool userNameAllowed, bool hideRemember, const Answer& answer,
               const wxString& shot = "saveablePasswordDialog-other") {
        Result r;
        answerNext(answer, r.seen, shot);
        SaveablePasswordDialog dialog(frame(), "Please enter the password to use this device", version,
                                      userNameAllowed, hideRemember);
        EXPECT_TRUE(modalDialogHandled());
        r.password = dialog.getPassword();
        r.remember = dialog.isSaveChecked();
        return r;
    }
};

} // namespace

// The name is allowed by the flag here, yet 4.1.8 hides the field: the version alone decides, and
// "secret" comes back without a backslash.
TEST_F(PasswordDialogTest, OlderServersTakeThePasswordAlone) {
    Result r = run("4.1.8", true, false, {"bob", "secret", false, true}, "saveablePasswordDialog-plain");
    EXPECT_FALSE(r.seen.userNameShown);
    EXPECT_TRUE(r.seen.rememberShown);
    EXPECT_EQ(r.seen.title, "Please enter the password to use this device");
    EXPECT_EQ(r.password, "secret");
    // An empty password there is a refusal.
    r = run("3.0.0", true, false, {"", "", false, true});
    EXPECT_EQ(r.password, "");
}

TEST_F(PasswordDialogTest, NewerServersTakeAUserNameBeforeABackslash) {
    Result r = run("4.1.9", true, false, {"bob", "secret", true, true}, "saveablePasswordDialog-user");
    EXPECT_TRUE(r.seen.userNameShown);
    // The C++ literal holds one backslash: name "bob" and password "secret" give bob\secret.
    EXPECT_EQ(r.password, "bob\\secret");
    EXPECT_TRUE(r.remember);
    // Without the server's flag the name is hidden, the backslash stays.
    r = run("5.0.0", false, false, {"", "secret", false, true});
    EXPECT_FALSE(r.seen.userNameShown);
    EXPECT_EQ(r.password, "\\secret");
    EXPECT_FALSE(r.remember);
    // Both fields empty: a single backslash, which is not a refusal.
    r = run("4.1.9", true, false, {"", "", false, true});
    EXPECT_EQ(r.password, "\\");
}

// The cancelled run types a name and password and ticks the box first, so the empty result shows
// that Cancel discards them.
TEST_F(PasswordDialogTest, CancelGivesNothingAndHiddenRememberStaysUnticked) {
    Result r = run("4.1.9", true, false, {"bob", "secret", true, false});
    EXPECT_EQ(r.password, "");
    // Version 4.1.8 keeps the expected password free of a backslash, leaving the hidden check box
    // as the point of this run.
    r = run("4.1.8", false, true, {"", "secret", false, true});
    EXPECT_FALSE(r.seen.rememberShown);
    EXPECT_FALSE(r.remember);
    EXPECT_EQ(r.password, "secret");
}

namespace {

// Drives the prompt through the posted request instead of building the dialog: connection 7 is a
// 4.1.9 hub with a device at address 5.
class PasswordDialogLaunchTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        build();
        ConnectionEvent c = hub(7, "hub");
        // 4.1.9 is a version that can show the name field, so in these tests the request's flag
        // decides whether it appears.
        c.serverMajor = 4;
        c.serverMinor = 1;
        c.serverRevision = 9;
        connection(c);
        device(gadget(7, 5, "Locked Stick"));
    }
    // Always asks for the device at address 5. Posting only queues the request; processing the
    // pending events delivers it, so an answer must be armed before this call.
    void request(uint16_t connectionId, bool askUserName) {
        AppEventBus::post(APP_EVENT_REQUEST_DEVICE_PASSWORD, RequestDevicePasswordPayload(5, connectionId, askUserName));
        wxTheApp->ProcessPendingEvents();
    }
};

} // namespace

TEST_F(PasswordDialogLaunchTest, RememberedPasswordIsSavedBeforeItIsUsed) {
    EventRecorder events({APP_EVENT_SAVE_DEVICE_PASSWORD, APP_EVENT_USE_DEVICE_WITH_PASSWORD});
    Seen seen;
    answerNext({"bob", "secret", true, true}, seen);
    request(7, true);
    ASSERT_TRUE(modalDialogHandled());
    EXPECT_TRUE(seen.userNameShown) << "server 4.1.9 with the flag";
    // The two events are posted to the bus and arrive as events are pumped, hence the wait before
    // their order is read.
    ASSERT_TRUE(pumpUntil([&] { return events.count() == 2; }));
    EXPECT_EQ(events.events[0]->GetId(), APP_EVENT_SAVE_DEVICE_PASSWORD);
    EXPECT_EQ(events.events[1]->GetId(), APP_EVENT_USE_DEVICE_WITH_PASSWORD);
    // Both events must carry the same address, connection and combined string, or the saved
    // password would differ from the one used.
    for (const auto& e : events.events) {
        const auto p = e->GetPayload<AddressConnIdStringPayload>();
        EXPECT_EQ(p.address, 5u);
        EXPECT_EQ(p.connectionId, 7u);
        EXPECT_EQ(p.string, "bob\\secret");
    }
}

TEST_F(PasswordDialogLaunchTest, WithoutRememberOnlyTheUseIsPosted) {
    // Set before the request, since the dialog is created while that is handled.
    app.configWriteBool("/General/HideSaveDevicePasswordCheckbox", true);
    EventRecorder events({APP_EVENT_SAVE_DEVICE_PASSWORD, APP_EVENT_USE_DEVICE_WITH_PASSWORD});
    Seen seen;
    // Asks for the tick although the box will be hidden; no save event may follow from it.
    answerNext({"", "secret", true, true}, seen);
    request(7, false);
    ASSERT_TRUE(modalDialogHandled());
    EXPECT_FALSE(seen.rememberShown);
    ASSERT_TRUE(pumpUntil([&] { return events.count() == 1; }));
    // Waiting for a count of one would stop at the first event; the extra pumping gives a stray
    // save event time to show up.
    pumpFor(30);
    ASSERT_EQ(events.count(), 1u);
    EXPECT_EQ(events.events[0]->GetId(), APP_EVENT_USE_DEVICE_WITH_PASSWORD);
    EXPECT_EQ(events.events[0]->GetPayload<AddressConnIdStringPayload>().string, "\\secret");
}

TEST_F(PasswordDialogLaunchTest, CancelOrAnUnknownConnectionPostsNothing) {
    EventRecorder events({APP_EVENT_SAVE_DEVICE_PASSWORD, APP_EVENT_USE_DEVICE_WITH_PASSWORD});
    Seen seen;
    // Cancelled with the box ticked, so neither the use nor the save may be posted.
    answerNext({"bob", "secret", true, false}, seen);
    request(7, true);
    EXPECT_TRUE(modalDialogHandled());
    // No row for connection 8: no dialog at all (an armed expectation stays
    // unused).
    answerNext({"bob", "secret", true, true}, seen);
    request(8, true);
    EXPECT_FALSE(modalDialogHandled());
    pumpFor(50);
    // The armed expectation is used up here, not by a later test's dialog.
    SaveablePasswordDialog consume(frame(), "-", "4.1.9", false, false);
    EXPECT_TRUE(modalDialogHandled());
    EXPECT_EQ(events.count(), 0u);
}

// "Use All" on a hub with two locked devices: two requests at once. Each
// dialog names its device and hub, is wide enough for its whole title, and
// the second opens after the first has closed instead of over it.
TEST_F(PasswordDialogLaunchTest, TwoRequestsGetOneDialogAfterTheOtherEachNamingItsDevice) {
    // Joins the fixture's device 5 on the same hub, so the two prompts differ in their device line
    // but not in their hub line.
    device(gadget(7, 6, "Second Stick"));
    EventRecorder uses({APP_EVENT_USE_DEVICE_WITH_PASSWORD});
    std::vector<wxString> subjects;
    std::vector<int> modalsOpen;
    std::vector<bool> titleFits;
    // Called once per dialog, in the order they open, so index 0 of each vector belongs to the
    // first dialog and index 1 to the second.
    const auto look = [&](wxDialog* dialog) {
        wxString subject;
        // Each matching label adds its text and a newline, giving "Device: Locked Stick\nHub:
        // hub\n" for the first dialog.
        for (wxWindow* child : dialog->GetChildren())
            if (child->GetName() == "subjectText")
                subject << static_cast<wxStaticText*>(child)->GetLabel() << "\n";
        subjects.push_back(subject);
        int open = 0;
        // Counts the dialog being looked at too: 1 means it is alone, 2 would mean it lies over
        // another.
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* d = wxDynamicCast(window, wxDialog); d && d->IsModal())
                ++open;
        modalsOpen.push_back(open);
        wxFont bold = dialog->GetFont();
        bold.MakeBold();
        int width = 0, height = 0;
        // Measures the title in bold, which normally runs wider than the regular weight, and
        // compares it with the dialog's whole width.
        dialog->GetTextExtent(dialog->GetTitle(), &width, &height, nullptr, nullptr, &bold);
        titleFits.push_back(dialog->GetSize().GetWidth() >= width);
    };
    // Leaves the name field alone, as both requests are made without the name flag.
    const auto answer = [](wxDialog* dialog, const wxString& password) {
        XRCCTRL(*dialog, "passwordTextCtrl", wxTextCtrl)->SetValue(password);
        wxCommandEvent click(wxEVT_BUTTON, XRCID("okButton"));
        click.SetEventObject(dialog);
        dialog->FindWindow(click.GetId())->GetEventHandler()->ProcessEvent(click);
    };
    expectModalDialog("saveablePasswordDialog-named", [&](wxDialog* first) {
        look(first);
        // The second request comes while the first dialog is open.
        AppEventBus::post(APP_EVENT_REQUEST_DEVICE_PASSWORD, RequestDevicePasswordPayload(6, 7, false));
        pumpFor(300);
        EXPECT_EQ(subjects.size(), 1u) << "no second dialog over the first";
        // Armed before the first dialog is answered, because closing that one lets the second
        // open. The handler runs after the outer one has returned, but look and answer are locals
        // of the test and still alive.
        expectModalDialog("", [&](wxDialog* second) {
            look(second);
            answer(second, "two");
        });
        answer(first, "one");
    });
    request(7, false);
    // Two use events mean both dialogs have been answered, so the vectors are complete when
    // compared.
    ASSERT_TRUE(pumpUntil([&] { return uses.count() == 2; }));
    EXPECT_EQ(subjects, (std::vector<wxString>{"Device: Locked Stick\nHub: hub\n", "Device: Second Stick\nHub: hub\n"}));
    EXPECT_EQ(modalsOpen, (std::vector<int>{1, 1}));
    EXPECT_EQ(titleFits, (std::vector<bool>{true, true}));
    // Addresses 5 and then 6: each answer goes to the device its own dialog was opened for, in
    // request order.
    EXPECT_EQ(uses.events[0]->GetPayload<AddressConnIdStringPayload>().address, 5u);
    EXPECT_EQ(uses.events[1]->GetPayload<AddressConnIdStringPayload>().address, 6u);
}
