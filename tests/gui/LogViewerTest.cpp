// The system-messages window on the screen: lines from the real log
// targets, showing itself for warnings and errors, clearing, copying to the
// clipboard, hiding and showing again, and its bindings after it is gone.
#include "GuiFixture.h"

#include "foundation/FileCustomLog.h"
#include "foundation/LogItemEvent.h"
#include "foundation/MemoryCustomLog.h"
#include "foundation/MessageBoxEvent.h"
#include "gui/CustomLogViewerController.h"
#include "harness/EventRecorder.h"
#include "harness/Shots.h"
#include "harness/TempTree.h"

#include <wx/clipbrd.h>
#include <wx/dialog.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace testutil;

namespace {

// Makes a log target the active one for its lifetime.
class ActiveLog {
public:
    // SetActiveTarget() returns the target it replaces and deletes neither, so the log passed in
    // stays the caller's and must be declared before this guard in order to outlive it.
    explicit ActiveLog(wxLog* target) : previous(wxLog::SetActiveTarget(target)) {}
    ~ActiveLog() { wxLog::SetActiveTarget(previous); }

private:
    wxLog* previous;
};

// A clipboard that cannot be opened.
class RefusingClipboard : public wxClipboard {
public:
    // A false answer here is what a clipboard held by another program gives, without needing a
    // second program in the test.
    bool Open() override { return false; }
};

// The two texts in angle brackets keep a clipboard that did not open, and one holding no text,
// apart from a clipboard that holds the empty text, which is what the copy test expects first.
std::string clipboardText() {
    std::string result = "<unreadable>";
    if (wxTheClipboard->Open()) {
        wxTextDataObject data;
        if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && wxTheClipboard->GetData(data))
            result = std::string(data.GetText().utf8_str());
        else
            result = "<no text>";
        wxTheClipboard->Close();
    }
    return result;
}

void putOnClipboard(const wxString& text) {
    ASSERT_TRUE(wxTheClipboard->Open());
    // The clipboard takes ownership of the data object, hence the `new` without a delete.
    wxTheClipboard->SetData(new wxTextDataObject(text));
    wxTheClipboard->Close();
}

class LogViewerTest : public GuiFixture {
protected:
    void TearDown() override {
        // The base goes first because the wait below is for its windows to disappear: Destroy() on
        // a top-level window only queues the deletion, which happens once the event loop runs.
        GuiFixture::TearDown();
        // The next test's shots see none of these windows.
        pumpUntil([] { return wxTopLevelWindows.empty(); });
    }
    // Constructs the controller itself so that a log target can be passed; with the default empty
    // target the viewer collects lines, with a path it shows a note instead. A failed ASSERT
    // returns from this helper alone and the calling test goes on.
    void buildDesktop(const wxString& logTarget = wxString()) {
        controller = std::make_unique<GUIController>(logTarget, &app, false);
        ASSERT_TRUE(controller->isUserInterfaceLoaded());
        viewer = controller->getLogViewer();
        ASSERT_NE(viewer, nullptr);
    }
    wxDialog* window() { return viewer->getDialog(); }
    wxString text() { return viewer->getText()->GetValue(); }
    // The handler runs inside ProcessEvent(), and the events it posts are handled before this
    // returns, so a caller can check the result, or catch a message box, around this one call. The
    // event is sent to the window itself; the id taken from the resource name is what selects the
    // handler.
    void press(const char* name) {
        wxCommandEvent click(wxEVT_BUTTON, XRCID(name));
        click.SetEventObject(window());
        window()->GetEventHandler()->ProcessEvent(click);
        wxTheApp->ProcessPendingEvents();
    }
    // The time stamp is set by hand so that the resulting line can be compared whole, date and
    // time included.
    void record(wxLogLevel level, const wxString& message, time_t stamp) {
        wxLogRecordInfo info;
        info.timestamp = stamp;
        deliver(APP_EVENT_LOG_ITEM, LogItemEvent(level, message, info));
    }
    // Hides the window with its close box (a close request that may be
    // vetoed).
    void closeBox() {
        // Close(false) lets the handler veto and answers false when it does. A forced close could
        // not be vetoed, so the argument matters.
        EXPECT_FALSE(window()->Close(false)) << "the close request is vetoed";
        wxTheApp->ProcessPendingEvents();
    }
    bool shown() { return pumpUntil([this] { return window()->IsShownOnScreen(); }); }

    // Borrowed from the controller by buildDesktop() and null before that, so window(), text(),
    // press() and shown() must not be used earlier.
    CustomLogViewerController* viewer = nullptr;
};

// The fields are taken as local time, and the expected lines spell out the same hour, so the tests
// hold in whatever time zone they run.
time_t at(int year, wxDateTime::Month month, int day, int hour, int minute, int second) {
    return wxDateTime(wxDateTime::wxDateTime_t(day), month, year, wxDateTime::wxDateTime_t(hour),
                      wxDateTime::wxDateTime_t(minute), wxDateTime::wxDateTime_t(second))
        .GetTicks();
}

} // namespace

TEST_F(LogViewerTest, InformationStaysHiddenWarningsAndErrorsShowTheWindowEvenAfterClosing) {
    buildDesktop();
    EXPECT_EQ(window()->GetTitle(), "System Messages");
    EXPECT_FALSE(window()->IsShown());
    EXPECT_EQ(text(), "");
    // Recording starts after the desktop is built, so a scroll request made while building would
    // not be counted.
    EventRecorder scrolls({APP_EVENT_LOG_VIEWER_SCROLL_TO_END});

    record(wxLOG_Info, "Connected", at(2024, wxDateTime::May, 1, 14, 3, 7));
    EXPECT_EQ(text(), "2024-05-01 14:03:07 INFO  :Connected\n");
    EXPECT_FALSE(window()->IsShown());
    EXPECT_EQ(scrolls.count(), 0u);

    // The close box and the Close button take turns because both ways of hiding must leave the
    // window able to come back.
    const struct {
        wxLogLevel level;
        const char* message;
        const char* line;
        bool byCloseBox; // else the Close button
    } cases[] = {
        {wxLOG_Warning, "Slow hub", "2024-05-01 14:03:08 WARN  :Slow hub\n", true},
        {wxLOG_Error, "Bind failed", "2024-05-01 14:03:09 ERROR :Bind failed\n", false},
        {wxLOG_FatalError, "Out of memory", "2024-05-01 14:03:10 FATAL :Out of memory\n", true},
    };
    // Grows with the loop, starting from the INFO line: after the second case it holds three
    // lines, which proves that hiding the window loses none of them.
    wxString expected = text();
    // Tied to the order of the table: the cases are stamped 14:03:08, 14:03:09 and 14:03:10, as
    // their literal lines say. A case inserted in between needs the later lines renumbered.
    int second = 8;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Closed by the user before the record: it comes back.
        if (c.byCloseBox)
            closeBox();
        else
            press("closeButton");
        EXPECT_FALSE(window()->IsShown());
        // Taken before the record so that the wait below looks for exactly one more request,
        // whatever the earlier cases added.
        const size_t before = scrolls.count();
        record(c.level, c.message, at(2024, wxDateTime::May, 1, 14, 3, second++));
        expected += c.line;
        EXPECT_EQ(text(), expected);
        EXPECT_TRUE(shown());
        // The scroll request is queued after the window shows; it is handled
        // when it arrives.
        EXPECT_TRUE(pumpUntil([&] { return scrolls.count() == before + 1; }));
        // A person closes the window once the window manager has placed it.
        pumpFor(300);
    }
    shootWindow(window(), "customLogViewer-lines");
}

// A warning while a modal dialog runs (a package's resources loading in the
// administration dialog): raised over it, the window could not be used
// until the dialog closes, so it shows once the dialog has closed.
TEST_F(LogViewerTest, AWarningDuringAModalDialogShowsTheWindowWhenTheDialogHasClosed) {
    buildDesktop();
    wxDialog modal(controller->getFrame(), wxID_ANY, "Administration");
    // The flags start with the opposite of what is expected, so the checks fail if the queued
    // function never runs.
    bool shownDuringModal = true;
    bool pendingDuringModal = false;
    wxString lineDuringModal;
    // Queued before ShowModal(), which blocks; the function therefore runs from the dialog's own
    // loop, while the dialog is modal.
    modal.CallAfter([&] {
        record(wxLOG_Warning, "Resource files must have same version number",
               at(2024, wxDateTime::May, 1, 14, 3, 7));
        // Leaves time for a window shown too early to appear. Without it the check would pass
        // merely because nothing had been handled yet.
        pumpFor(300);
        shownDuringModal = window()->IsShown();
        pendingDuringModal = viewer->isShowPending();
        lineDuringModal = text();
        // Lets ShowModal() return. The values gathered above are checked after that, and the wait
        // for the window starts only when no modal dialog is left.
        modal.EndModal(wxID_OK);
    });
    modal.ShowModal();
    EXPECT_FALSE(shownDuringModal);
    EXPECT_TRUE(pendingDuringModal);
    EXPECT_EQ(lineDuringModal, "2024-05-01 14:03:07 WARN  :Resource files must have same version number\n");
    EXPECT_TRUE(shown());
    EXPECT_FALSE(viewer->isShowPending());
}

TEST_F(LogViewerTest, RecordsOfTheInMemoryTargetArriveAndClearLogEmptiesTheWindow) {
    buildDesktop();
    // Declared outside the block because the second ActiveLog further down uses the same target
    // again.
    MemoryCustomLog log;
    {
        ActiveLog active(&log);
        wxLogMessage("hub %s found", "alpha");
        // The text goes through "%s" so that its own percent signs are data. The line must show
        // "100% done %s" unchanged, which a second round of formatting on the way to the window
        // would spoil.
        wxLogMessage("%s", "100% done %s");
        wxLogWarning("the hub answers late");
    }
    // A line ends in a newline, so three newlines mean that all three records have arrived.
    ASSERT_TRUE(pumpUntil([this] { return text().Freq('\n') == 3; }));
    // BeforeLast() drops the closing newline, which would otherwise count as an extra empty entry;
    // the '\0' switches off the escape character of wxSplit().
    const wxArrayString lines = wxSplit(text().BeforeLast('\n'), '\n', '\0');
    ASSERT_EQ(lines.size(), 3u);
    // These records carry the real time of logging, so only the part after the time stamp can be
    // compared.
    EXPECT_TRUE(lines[0].EndsWith(" INFO  :hub alpha found")) << lines[0];
    EXPECT_TRUE(lines[1].EndsWith(" INFO  :100% done %s")) << lines[1];
    EXPECT_TRUE(lines[2].EndsWith(" WARN  :the hub answers late")) << lines[2];
    EXPECT_TRUE(shown());

    EventRecorder clears({APP_EVENT_CLEAR_LOG, APP_EVENT_LOG_CLEARED});
    press("clearButton");
    EXPECT_TRUE(pumpUntil([this] { return text().empty(); }));
    // One press must give one request and one answer; a higher count would mean that the two
    // events set each other off again.
    EXPECT_EQ(clears.count(APP_EVENT_CLEAR_LOG), 1u);
    EXPECT_EQ(clears.count(APP_EVENT_LOG_CLEARED), 1u);
    // Still open and collecting.
    EXPECT_TRUE(window()->IsShown());
    {
        ActiveLog active(&log);
        wxLogMessage("after the clear");
    }
    EXPECT_TRUE(pumpUntil([this] { return text().EndsWith(" INFO  :after the clear\n"); }));
}

TEST_F(LogViewerTest, ARedirectedLogShowsOnlyTheNoteAndClearingKeepsIt) {
    const TempTree tree;
    // The space and the "%s" in the file name check that the path reaches the note literally and
    // is not used as a format.
    const wxString path = wxString(tree.root()) + "/client %s.log";
    buildDesktop(path);
    const wxString note = "This log has been redirected to " + path;
    EXPECT_EQ(text(), note);
    {
        FileCustomLog log(path);
        ActiveLog active(&log);
        wxLogWarning("only in the file");
        EventRecorder clears({APP_EVENT_CLEAR_LOG});
        // Shown by hand, since the warning went to the file and does not bring up the window.
        window()->Show();
        ASSERT_TRUE(shown());
        press("clearButton");
        ASSERT_TRUE(pumpUntil([&] { return clears.count() == 1; }));
        // The request has been seen by now; the extra time lets a clearing that follows it take
        // effect before the note is compared.
        pumpFor(100);
        EXPECT_EQ(text(), note);
        shootWindow(window(), "customLogViewer-redirected");
    }
}

TEST_F(LogViewerTest, CopyPutsTheWholeTextOnTheClipboardAndAFailureIsToldOnce) {
    buildDesktop();
    // Foreign text first: the empty result below then proves that the copy replaced the content,
    // and did not merely find an empty clipboard.
    putOnClipboard("something else");
    press("copyButton");
    EXPECT_EQ(clipboardText(), "") << "an empty window copies the empty text";

    record(wxLOG_Info, wxString::FromUTF8(u8"Gerät verbunden"), at(2024, wxDateTime::Jan, 2, 3, 4, 5));
    record(wxLOG_Error, "Bind failed", at(2024, wxDateTime::Jan, 2, 3, 4, 6));
    press("copyButton");
    EXPECT_EQ(clipboardText(), u8"2024-01-02 03:04:05 INFO  :Gerät verbunden\n2024-01-02 03:04:06 ERROR :Bind failed\n");

    RefusingClipboard refusing;
    viewer->setClipboardForTesting(&refusing);
    EventRecorder boxes({APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX});
    // press() also handles the posted events, so the message box comes up inside the macro, which
    // answers it with OK and fails if no box appears.
    wxTEST_DIALOG(press("copyButton"), wxExpectModal<wxMessageDialog>(wxOK));
    ASSERT_EQ(boxes.count(), 1u);
    const MessageBoxEvent box = boxes.events[0]->GetPayload<MessageBoxEvent>();
    EXPECT_EQ(box.text, "Failed to open the clipboard");
    EXPECT_EQ(box.style, 516);
    // `refusing` is a local that ends with the test body, while the viewer lives on into
    // TearDown(), so the pointer must be taken back here.
    viewer->setClipboardForTesting(nullptr);
}

TEST_F(LogViewerTest, TheMenuEventShowsTheWindowAgainWithEveryLineKept) {
    buildDesktop();
    record(wxLOG_Info, "one", at(2024, wxDateTime::Feb, 3, 4, 5, 6));
    record(wxLOG_Warning, "two", at(2024, wxDateTime::Feb, 3, 4, 5, 7));
    ASSERT_TRUE(shown());
    press("closeButton");
    EXPECT_FALSE(window()->IsShown());
    // An information line is added to the hidden window without showing it; the full text is
    // compared once the menu event has brought the window back.
    record(wxLOG_Info, "three", at(2024, wxDateTime::Feb, 3, 4, 5, 8));
    EXPECT_FALSE(window()->IsShown());
    AppEventBus::post(APP_EVENT_SHOW_LOG_VIEWER);
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(shown());
    EXPECT_EQ(text(), "2024-02-03 04:05:06 INFO  :one\n2024-02-03 04:05:07 WARN  :two\n"
                      "2024-02-03 04:05:08 INFO  :three\n");
}

TEST_F(LogViewerTest, SizedAndPlacedBesideTheFrameItIsGivenAndHidden) {
    buildDesktop();
    // The odd width checks the rounding: a frame at 37,20 that is 301 wide puts the dialog at 37 +
    // 150 = 187 and 20 - 30 = -10, so a negative coordinate is kept as it is.
    const struct {
        wxPoint position;
        wxSize size;
    } cases[] = {{{100, 200}, {400, 300}}, {{37, 20}, {301, 250}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.position.x << "," << c.position.y);
        auto* frame = new wxFrame(nullptr, wxID_ANY, "parent", c.position, c.size);
        // Read back from the frame, since the window system may not grant exactly the geometry
        // asked for.
        const wxRect r = frame->GetRect();
        {
            // The inner block ends the viewer before its parent frame is destroyed; the opposite
            // order has its own test below.
            CustomLogViewerController other(frame, "");
            EXPECT_FALSE(other.getDialog()->IsShown());
            EXPECT_EQ(other.getDialog()->GetParent(), frame);
            EXPECT_EQ(other.getDialog()->GetSize(), other.getDialog()->FromDIP(wxSize(550, 250)));
            EXPECT_EQ(other.getDialog()->GetPosition(), wxPoint(r.x + r.width / 2, r.y - 30));
        }
        frame->Destroy();
        pumpFor(20);
    }
}

TEST_F(LogViewerTest, NothingStaysBoundToAViewerThatIsGone) {
    buildDesktop();
    // Stopping the desktop unbinds the window's events: records no longer
    // reach it.
    controller->stop();
    pumpFor(20);
    // The viewer object may still exist at this point. The test has no value to compare here: it
    // passes when the events are handled without touching a window that is gone.
    AppEventBus::post(APP_EVENT_LOG_ITEM, LogItemEvent(wxLOG_Error, "late", wxLogRecordInfo()));
    AppEventBus::post(APP_EVENT_SHOW_LOG_VIEWER);
    wxTheApp->ProcessPendingEvents();

    // A viewer whose parent went first, then the viewer itself: later
    // events find nothing of either.
    auto* frame = new wxFrame(nullptr, wxID_ANY, "parent");
    // On the heap because it has to outlive its parent and be deleted at a chosen moment.
    auto* alone = new CustomLogViewerController(frame, "");
    frame->Destroy();
    // Destroy() only queues the frame for deletion; pumping carries it out, and the child dialog
    // goes with the frame. getDialog() must then answer null and not a dangling pointer.
    pumpFor(50);
    AppEventBus::post(APP_EVENT_LOG_ITEM, LogItemEvent(wxLOG_Warning, "parent gone", wxLogRecordInfo()));
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(alone->getDialog(), nullptr);
    delete alone;
    // The three kinds of event the viewer reacts to are posted once more after the delete, so a
    // binding left behind would call into freed memory.
    AppEventBus::post(APP_EVENT_LOG_ITEM, LogItemEvent(wxLOG_Warning, "viewer gone", wxLogRecordInfo()));
    AppEventBus::post(APP_EVENT_LOG_CLEARED);
    AppEventBus::post(APP_EVENT_LOG_VIEWER_SCROLL_TO_END);
    wxTheApp->ProcessPendingEvents();
    pumpFor(20);
    controller.reset();
    viewer = nullptr;
    pumpFor(20);
}
