// The main window on a screen with a window manager: geometry, iconizing,
// Always On Top, closing that only hides, SHOW and HIDE.
#include "GuiFixture.h"

#include "foundation/AppExitRequestPayload.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/ResourcePack.h"
#include "harness/EventRecorder.h"
#include "harness/Shots.h"

#include <wx/display.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/xrc/xmlres.h>

using namespace testutil;

namespace {

class MainWindowTest : public GuiFixture {
protected:
    // Starts the controller and waits until the window is on the screen.
    void startShown() {
        // The window is built hidden, and start() only asks for it to be shown; the window manager
        // maps it later, hence the wait. Sizes, styles and positions on the screen are worth
        // checking only after that.
        controller->start();
        ASSERT_TRUE(pumpUntil([this] { return frame()->IsShownOnScreen(); }));
    }
    wxPoint screenCentre() {
        // The first display with its whole geometry, panels included, and with its origin added in
        // case it does not start at 0,0.
        const wxRect area = wxDisplay(0u).GetGeometry();
        return wxPoint(area.x + area.width / 2, area.y + area.height / 2);
    }
    // Compares the middle of the window with the middle of the display and allows 40 pixels either
    // way. On a 1280x1024 display at 0,0 the centre is 640,512, so a 400x250 window passes with
    // its left edge between 400 and 480.
    bool centred() {
        const wxRect r = frame()->GetRect();
        const wxPoint c = screenCentre();
        return std::abs(r.x + r.width / 2 - c.x) <= 40 && std::abs(r.y + r.height / 2 - c.y) <= 40;
    }
    // Handled before the call returns, so the style and the stored key can be checked on the next
    // line without a wait.
    void chooseMenuItem(const char* name) {
        wxCommandEvent event(wxEVT_MENU, XRCID(name));
        event.SetEventObject(frame());
        frame()->GetEventHandler()->ProcessEvent(event);
    }
};

} // namespace

TEST_F(MainWindowTest, WithoutStoredGeometryTheWindowIsCentredAtItsDefaultSize) {
    build();
    ASSERT_TRUE(controller->isUserInterfaceLoaded());
    EXPECT_FALSE(frame()->IsShown()) << "built hidden; start shows it";
    // The requested position, before the window manager places the window.
    EXPECT_TRUE(centred()) << frame()->GetRect().x << "," << frame()->GetRect().y;
    startShown();
    EXPECT_EQ(frame()->GetTitle(), "Harlune");
    // An ASSERT, because the next line takes the icon at index 0.
    ASSERT_EQ(frame()->GetIcons().GetIconCount(), 1u);
    EXPECT_TRUE(frame()->GetIcons().GetIconByIndex(0).IsOk());
    EXPECT_EQ(frame()->GetSize(), frame()->FromDIP(wxSize(400, 250)));
    // The described close box and task-bar exclusion are replaced.
    const long style = frame()->GetWindowStyleFlag();
    EXPECT_TRUE(style & wxMINIMIZE_BOX);
    EXPECT_TRUE(style & wxCAPTION);
    EXPECT_TRUE(style & wxRESIZE_BORDER);
    EXPECT_FALSE(style & wxCLOSE_BOX);
    EXPECT_FALSE(style & wxFRAME_NO_TASKBAR);
    EXPECT_FALSE(style & wxSTAY_ON_TOP);
    // The root row with its image.
    EXPECT_EQ(rows(), std::vector<std::string>{"[USB Hubs] 14"});
    shootWindow(frame(), "mainFrame-empty");
}

TEST_F(MainWindowTest, StoredSizeAndPositionAreRestored) {
    // The keys are written before build(), because the position is already checked on the hidden
    // window, before start().
    app.configWriteInt("/General/MainFrameWidth", 500, true);
    app.configWriteInt("/General/MainFrameHeight", 320, true);
    app.configWriteInt("/General/MainFrameX", 140, true);
    app.configWriteInt("/General/MainFrameY", 120, true);
    build();
    // The position is a request to the window manager, which places the
    // window as it likes once it is mapped: the request is what the client
    // controls, read before the window is shown.
    EXPECT_EQ(frame()->GetPosition(), wxPoint(140, 120));
    startShown();
    EXPECT_EQ(frame()->GetSize(), frame()->FromDIP(wxSize(500, 320)));
}

TEST_F(MainWindowTest, PositionsOffEveryDisplayOrNotPositiveAreCentred) {
    // One coordinate is bad in each case and the other is a usable 300 or so, which shows that a
    // single bad value is enough to centre the window. Zero counts as not positive; 5000 and 4000
    // lie off the display only while the test screen is smaller than that.
    const struct {
        long x, y;
    } cases[] = {{0, 300}, {300, 0}, {-20, 300}, {300, -1}, {5000, 300}, {300, 4000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        app.configWriteInt("/General/MainFrameX", c.x, true);
        app.configWriteInt("/General/MainFrameY", c.y, true);
        build();
        // The requested position, before the window manager places it.
        EXPECT_TRUE(centred()) << frame()->GetRect().x << "," << frame()->GetRect().y;
        // The old window must be gone before the next build(); pumping carries out deletions that
        // were only queued.
        controller.reset();
        pumpFor(20);
    }
}

TEST_F(MainWindowTest, SizeEventsWriteTheSizeUnflushedAndStopWritesThePosition) {
    build();
    startShown();
    frame()->SetSize(frame()->FromDIP(wxSize(420, 300)));
    // Size events may arrive some time after SetSize(), so the keys are polled until both hold the
    // new values.
    ASSERT_TRUE(pumpUntil([this] {
        return app.configGetLong("/General/MainFrameWidth", 0) == frame()->FromDIP(420) &&
               app.configGetLong("/General/MainFrameHeight", 0) == frame()->FromDIP(300);
    }));
    EXPECT_FALSE(app.flushed["/General/MainFrameWidth"]);
    EXPECT_FALSE(app.flushed["/General/MainFrameHeight"]);
    // Unlike the size, the position is not written while the window is in use, only when the
    // controller stops.
    EXPECT_FALSE(app.has("/General/MainFrameX"));
    // Must be read before stop(), after which frame() is null, as the last check of this test
    // shows.
    const wxPoint where = frame()->GetPosition();
    controller->stop();
    EXPECT_EQ(app.configGetLong("/General/MainFrameX", -1), where.x);
    EXPECT_EQ(app.configGetLong("/General/MainFrameY", -1), where.y);
    EXPECT_FALSE(app.flushed["/General/MainFrameX"]);
    EXPECT_FALSE(app.flushed["/General/MainFrameY"]);
    EXPECT_EQ(frame(), nullptr);
}

// A size of a title bar only (as the window system may report while an
// iconized window comes back) is never kept: a stored one gives the default
// size, a size event of one is not written, and the window shown again is
// no smaller than its minimum.
TEST_F(MainWindowTest, ASizeBelowTheMinimumIsNeitherRestoredNorSaved) {
    // The lower bound checked below is 160x80. The first size is too small in height alone, the
    // second in both directions, so one short side must be enough to refuse the pair.
    for (const wxSize tiny : {wxSize(362, 31), wxSize(132, 31)}) {
        SCOPED_TRACE(::testing::Message() << tiny.x << "x" << tiny.y);
        app.configWriteInt("/General/MainFrameWidth", tiny.x, true);
        app.configWriteInt("/General/MainFrameHeight", tiny.y, true);
        build(true);
        EXPECT_EQ(frame()->GetSize(), frame()->FromDIP(wxSize(400, 250)));
        controller->start();
        ASSERT_TRUE(pumpUntil([this] { return frame()->IsIconized(); }));
        // Replaces the tiny stored values by a valid pair, so that a write caused by the event
        // below would show as a change from 480 and 260.
        app.configWriteInt("/General/MainFrameWidth", 480, true);
        app.configWriteInt("/General/MainFrameHeight", 260, true);
        // Sent by hand and handled at once, because a window manager cannot be made to report such
        // a size on demand.
        wxSizeEvent small(frame()->FromDIP(tiny), frame()->GetId());
        small.SetEventObject(frame());
        frame()->GetEventHandler()->ProcessEvent(small);
        EXPECT_EQ(app.configGetLong("/General/MainFrameWidth", 0), 480);
        EXPECT_EQ(app.configGetLong("/General/MainFrameHeight", 0), 260);
        // Now the window itself is asked to be tiny while iconized; coming back, it must have
        // grown to at least the minimum.
        frame()->SetSize(frame()->FromDIP(tiny));
        AppEventBus::post(APP_EVENT_SHOW_MAIN_WINDOW);
        ASSERT_TRUE(pumpUntil([this] { return frame()->IsShownOnScreen() && !frame()->IsIconized(); }));
        const wxSize shown = frame()->GetSize();
        EXPECT_GE(shown.x, frame()->FromDIP(160)) << shown.x << "x" << shown.y;
        EXPECT_GE(shown.y, frame()->FromDIP(80)) << shown.x << "x" << shown.y;
        // Bringing the window back may store its size again, so the exact values are left open
        // here and only the lower bound is checked.
        const long width = app.configGetLong("/General/MainFrameWidth", 0);
        const long height = app.configGetLong("/General/MainFrameHeight", 0);
        EXPECT_GE(width, 160);
        EXPECT_GE(height, 80);
        controller.reset();
        pumpFor(20);
    }
}

TEST_F(MainWindowTest, StartMinimizedIconizesWhateverAutoMinimizeSays) {
    // The window ends up iconized when either the switch or the key asks for it: `-g` wins over a
    // key of "0", and a missing key counts as "0".
    const struct {
        bool dashG;
        const char* autoMinimize; // nullptr: no key
        bool iconized;
    } cases[] = {{true, "0", true}, {true, nullptr, true}, {true, "1", true},
                 {false, "1", true}, {false, "0", false}, {false, nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "-g " << c.dashG << " AutoMinimize "
                                          << (c.autoMinimize ? c.autoMinimize : "absent"));
        // `app` is shared by all the cases, so the key of the case before has to be removed for
        // "absent" to be true.
        app.erase("/General/AutoMinimize");
        if (c.autoMinimize)
            app.configWriteString("/General/AutoMinimize", c.autoMinimize);
        build(c.dashG);
        controller->start();
        // An iconized window still counts as shown, so this holds in both branches; IsIconized()
        // is what tells them apart.
        EXPECT_TRUE(frame()->IsShown());
        if (c.iconized) {
            // Iconizing is a request to the window manager: wait for it.
            EXPECT_TRUE(pumpUntil([this] { return frame()->IsIconized(); }));
        } else {
            ASSERT_TRUE(pumpUntil([this] { return frame()->IsShownOnScreen(); }));
            // Iconizing is only a request, so a wrong one could take effect late; the pause gives
            // it time to show.
            pumpFor(100);
            EXPECT_FALSE(frame()->IsIconized());
        }
        controller.reset();
        pumpFor(20);
    }
}

TEST_F(MainWindowTest, AlwaysOnTopTwiceReturnsStyleAndKeyTogether) {
    build();
    startShown();
    ASSERT_FALSE(frame()->GetWindowStyleFlag() & wxSTAY_ON_TOP);
    chooseMenuItem("alwaysOnTopMenuItem");
    EXPECT_TRUE(frame()->GetWindowStyleFlag() & wxSTAY_ON_TOP);
    // The default passed here is the opposite of the expected value, so a key that was never
    // written fails the check. The same holds for the `true` given when the key should be false.
    EXPECT_TRUE(app.configGetBool("/General/AlwaysOnTop", false));
    chooseMenuItem("alwaysOnTopMenuItem");
    EXPECT_FALSE(frame()->GetWindowStyleFlag() & wxSTAY_ON_TOP);
    EXPECT_FALSE(app.configGetBool("/General/AlwaysOnTop", true));
}

TEST_F(MainWindowTest, AStoredAlwaysOnTopIsAppliedAndTheToggleClearsIt) {
    app.configWriteBool("/General/AlwaysOnTop", true);
    build();
    // Applied while building: the style is set before start() has been called.
    EXPECT_TRUE(frame()->GetWindowStyleFlag() & wxSTAY_ON_TOP);
    chooseMenuItem("alwaysOnTopMenuItem");
    EXPECT_FALSE(frame()->GetWindowStyleFlag() & wxSTAY_ON_TOP);
    EXPECT_FALSE(app.configGetBool("/General/AlwaysOnTop", true));
}

TEST_F(MainWindowTest, StartMinimizedMenuItemTogglesTheKey) {
    build();
    chooseMenuItem("autoMinimizeMenuItem");
    EXPECT_TRUE(app.configGetBool("/General/AutoMinimize", false));
    chooseMenuItem("autoMinimizeMenuItem");
    EXPECT_FALSE(app.configGetBool("/General/AutoMinimize", true));
}

TEST_F(MainWindowTest, CloseHidesTheWindowTheTreeKeepsUpdatingAndShowBringsItBack) {
    build();
    // Recorded from before the close, so that an exit request posted by the close handler cannot
    // be missed.
    EventRecorder exits({APP_EVENT_EXIT_REQUEST});
    startShown();
    EXPECT_FALSE(frame()->Close()) << "the close is vetoed";
    wxTheApp->ProcessPendingEvents();
    EXPECT_FALSE(frame()->IsShown());
    EXPECT_EQ(exits.count(), 0u) << "closing does not ask to exit";

    // The tree is filled while the window is hidden. The rows are indented by depth, so the device
    // must appear under its hub and the hub under the root.
    connection(hub(3, "Hidden Hub"));
    device(gadget(3, 1, "Stick"));
    EXPECT_EQ(rows(), (std::vector<std::string>{"[USB Hubs] 14", "  [Hidden Hub] 2", "    [Stick ] 7"}));

    // Hidden and iconized at once: the show event has to undo both, and showing the window alone
    // would leave it iconized.
    frame()->Iconize(true);
    AppEventBus::post(APP_EVENT_SHOW_MAIN_WINDOW);
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(frame()->IsShown());
    EXPECT_TRUE(pumpUntil([this] { return frame()->IsShownOnScreen() && !frame()->IsIconized(); }));

    AppEventBus::post(APP_EVENT_HIDE_MAIN_WINDOW);
    wxTheApp->ProcessPendingEvents();
    EXPECT_FALSE(frame()->IsShown());
}

TEST_F(MainWindowTest, ShowEventDeiconizesAnIconizedWindow) {
    build(true);
    controller->start();
    // The wait comes first, because an event posted before the window is really iconized would
    // leave nothing to undo.
    ASSERT_TRUE(pumpUntil([this] { return frame()->IsIconized(); }));
    AppEventBus::post(APP_EVENT_SHOW_MAIN_WINDOW);
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(pumpUntil([this] { return !frame()->IsIconized() && frame()->IsShownOnScreen(); }));
}

TEST_F(MainWindowTest, ResourceIconsComeFromTheEmbeddedImages) {
    // Called on the class, with no controller built. An unknown name must give an invalid icon and
    // not fail.
    EXPECT_TRUE(GUIController::loadResourceIcon("usb.png").IsOk());
    EXPECT_FALSE(GUIController::loadResourceIcon("no-such.png").IsOk());
    EXPECT_EQ(GUIController::productName(), "Harlune");
}

TEST_F(MainWindowTest, AMissingTreeIsReportedAndTheStartAsksToExit) {
    wxString text = getResource("UserInterface.xrc");
    // Replace() returns the number of replacements; exactly one means that the tree, and nothing
    // else, has lost its name.
    ASSERT_TRUE(text.Replace("name=\"treeCtrl\"", "name=\"otherTree\"") == 1);
    GUIController::setUserInterfaceTextForTesting(text);
    build();
    // The text was set through the class, not through this controller, so it is taken back right
    // after build(), before an ASSERT below can end the test early.
    GUIController::setUserInterfaceTextForTesting(wxString());
    EXPECT_FALSE(controller->isUserInterfaceLoaded());
    ASSERT_NE(tree(), nullptr) << "a stand-in tree keeps the handlers safe";
    // Nothing is compared afterwards: the event only has to be handled without a crash while the
    // real tree is missing.
    connection(hub(1, "Hub"));
    EventRecorder exits({APP_EVENT_EXIT_REQUEST});
    // start() itself brings up the error box, so the call stands inside the macro, which answers
    // with OK. The exit request is posted and handled by the next line.
    wxTEST_DIALOG(controller->start(), wxExpectModal<wxMessageDialog>(wxOK));
    wxTheApp->ProcessPendingEvents();
    ASSERT_EQ(exits.count(APP_EVENT_EXIT_REQUEST), 1u);
    // With no usable window the exit must not stop to ask the user for confirmation.
    EXPECT_FALSE(exits.get(APP_EVENT_EXIT_REQUEST)->GetPayload<AppExitRequestPayload>().confirmIfInUse);
}
