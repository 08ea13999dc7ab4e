// The statistics window: the graph and the latency file, opened through the
// desktop controller, with the documents directory in a temporary home.
#include "GuiFixture.h"

#include "foundation/ConnectionLatencyStatisticPayload.h"
#include "gui/LatencyGraph.h"
#include "gui/StatisticsViewer.h"
#include "harness/EventRecorder.h"
#include "harness/LogCapture.h"
#include "harness/Shots.h"
#include "harness/TempTree.h"

#include <wx/checkbox.h>
#include <wx/dir.h>
#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/regex.h>
#include <wx/stdpaths.h>
#include <wx/tokenzr.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace testutil;

namespace {

class StatisticsViewerTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        home = tree.root();
        savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        hadXdg = xdg != nullptr;
        savedXdg = xdg ? xdg : "";
        setenv("HOME", home.utf8_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").utf8_str(), 1);
        setDocuments("Documents");
        app.configWriteInt("/Transport/PingInterval", 3, true);
        build();
    }
    void TearDown() override {
        GuiFixture::TearDown();
        setenv("HOME", savedHome.c_str(), 1);
        if (hadXdg)
            setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

    // Names the documents directory in the user's directory settings and
    // makes it.
    void setDocuments(const wxString& relative) {
        wxFileName::Mkdir(home + "/.config", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        wxFFile dirs(home + "/.config/user-dirs.dirs", "w");
        dirs.Write("XDG_DOCUMENTS_DIR=\"$HOME/" + relative + "\"\n");
        dirs.Close();
        wxFileName::Mkdir(home + "/" + relative, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    }

    StatisticsViewer* open() {
        AppEventBus::post(APP_EVENT_SHOW_STATISTICS);
        wxTheApp->ProcessPendingEvents();
        return controller->getStatisticsViewer();
    }
    void setLogging(StatisticsViewer* viewer, bool on) {
        wxCheckBox* box = viewer->getLogCheckBox();
        box->SetValue(on);
        wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
        event.SetInt(on ? 1 : 0);
        event.SetEventObject(box);
        box->GetEventHandler()->ProcessEvent(event);
    }
    static void sample(uint16_t id, float latency, const wxString& name) {
        AppEventBus::post(APP_EVENT_LATENCY_STATISTIC, ConnectionLatencyStatisticPayload(id, latency, name));
        wxTheApp->ProcessPendingEvents();
    }
    static std::vector<wxString> lines(const wxString& path) {
        std::vector<wxString> out;
        wxFFile file(path, "rb");
        wxString text;
        if (!file.IsOpened() || !file.ReadAll(&text, wxConvUTF8))
            return out;
        EXPECT_TRUE(text.empty() || text.EndsWith("\n"));
        for (const wxString& line : wxSplit(text.BeforeLast('\n'), '\n', '\0'))
            out.push_back(line);
        if (text.empty())
            out.clear();
        return out;
    }
    // Puts the window in the middle of the screen and waits until the
    // window manager has placed it there (the shots copy its screen
    // rectangle, and the manager's own placement is not reported back
    // reliably).
    static void settle(wxWindow* window) {
        window->Centre(wxBOTH);
        pumpUntil([window] {
            if (!window->IsShownOnScreen())
                return false;
            const wxRect before = window->GetScreenRect();
            pumpFor(100);
            return window->GetScreenRect() == before;
        });
    }
    wxString csv() const { return home + "/Documents/sv_statistics.csv"; }

    TempTree tree;
    wxString home;
    std::string savedHome, savedXdg;
    bool hadXdg = false;
};

// A record's time stamp and the rest of it.
wxString afterTimestamp(const wxString& line) {
    static wxRegEx stamp("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},");
    EXPECT_TRUE(stamp.Matches(line)) << line;
    return line.Mid(20);
}

} // namespace

TEST_F(StatisticsViewerTest, OneWindowWithTheGraphAndAnUncheckedBox) {
    StatisticsViewer* viewer = open();
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->IsShown());
    EXPECT_FALSE(viewer->IsModal());
    EXPECT_EQ(viewer->GetTitle(), "Statistics");
    EXPECT_EQ(viewer->GetName(), "dialog");
    EXPECT_EQ(viewer->GetParent(), frame());
    const long style = viewer->GetWindowStyleFlag();
    EXPECT_TRUE(style & wxMAXIMIZE_BOX);
    EXPECT_TRUE(style & wxRESIZE_BORDER);
    EXPECT_TRUE(style & wxCLOSE_BOX);
    EXPECT_EQ(viewer->GetSize(), viewer->FromDIP(wxSize(600, 300)));
    wxCheckBox* box = viewer->getLogCheckBox();
    EXPECT_EQ(box->GetId(), 1);
    EXPECT_EQ(box->GetName(), "check");
    EXPECT_EQ(box->GetLabel(), "Log to file");
    EXPECT_FALSE(box->GetValue());
    EXPECT_FALSE(viewer->isLogging());
    EXPECT_EQ(viewer->getCsvPath(), csv());

    // A second request while it is open changes nothing.
    setLogging(viewer, true);
    EXPECT_EQ(open(), viewer);
    EXPECT_TRUE(viewer->getLogCheckBox()->GetValue());
    EXPECT_TRUE(viewer->isLogging());
}

TEST_F(StatisticsViewerTest, SamplesAreAppendedOnlyWhileTheBoxIsChecked) {
    StatisticsViewer* viewer = open();
    ASSERT_NE(viewer, nullptr);
    // Logging off: no file, however many samples.
    for (int i = 0; i < 5; ++i)
        sample(1, 3.0f, "hub1");
    EXPECT_FALSE(wxFileExists(csv()));
    EXPECT_EQ(viewer->getGraph()->getSeries().at(1).samples[29], 3.0f);

    setLogging(viewer, true);
    EXPECT_EQ(viewer->getLogCheckBox()->GetLabel(), "Logging data to " + csv());
    ASSERT_TRUE(pumpUntil([&] { return viewer->getLogCheckBox()->IsShownOnScreen(); }));
    sample(3, 12.5f, "hub1");
    sample(7, 0.25f, "lab, second floor");
    sample(3, 13.0f, "hub1");
    std::vector<wxString> written = lines(csv());
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(afterTimestamp(written[0]), "hub1,3,12.500000");
    EXPECT_EQ(afterTimestamp(written[1]), "lab, second floor,7,0.250000");
    EXPECT_EQ(afterTimestamp(written[2]), "hub1,3,13.000000");
    settle(viewer);
    shootWindow(viewer, "statisticsViewer-logging");

    // Cleared: the writing stops at once.
    setLogging(viewer, false);
    EXPECT_EQ(viewer->getLogCheckBox()->GetLabel(), "Log to file");
    sample(3, 14.0f, "hub1");
    EXPECT_EQ(lines(csv()).size(), 3u);
    // Checked again: appended, nothing truncated.
    setLogging(viewer, true);
    sample(3, 15.0f, "hub1");
    written = lines(csv());
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(afterTimestamp(written[3]), "hub1,3,15.000000");
}

TEST_F(StatisticsViewerTest, ClosingStopsLoggingAndReopeningStartsAfresh) {
    StatisticsViewer* viewer = open();
    ASSERT_NE(viewer, nullptr);
    setLogging(viewer, true);
    sample(2, 1.0f, "hub2");
    ASSERT_EQ(lines(csv()).size(), 1u);
    EXPECT_TRUE(viewer->Close());
    EXPECT_EQ(controller->getStatisticsViewer(), nullptr);
    ASSERT_TRUE(pumpUntil([&] {
        for (wxWindow* w : wxTopLevelWindows)
            if (w == viewer)
                return false;
        return true;
    }));
    sample(2, 2.0f, "hub2");
    EXPECT_EQ(lines(csv()).size(), 1u);

    StatisticsViewer* again = open();
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->getLogCheckBox()->GetValue());
    EXPECT_FALSE(again->isLogging());
    EXPECT_TRUE(again->getGraph()->getSeries().empty());
    sample(2, 3.0f, "hub2");
    EXPECT_EQ(lines(csv()).size(), 1u);
}

// The file cannot be opened: every sample is skipped and tried again, but
// the failure is logged once per switching on (each error line would bring
// the system messages to the front), and again only after a sample was
// written in between.
TEST_F(StatisticsViewerTest, AFileThatCannotBeOpenedIsSaidOnceAndLoggingGoesOn) {
    // A directory where the file should be: it cannot be opened for
    // appending, whoever runs the test.
    const wxString path = csv();
    ASSERT_TRUE(wxFileName::Mkdir(path));
    StatisticsViewer* viewer = open();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->getCsvPath(), path);
    const std::string cannotOpen = ("can't open file '" + path + "'").ToStdString();
    auto failuresLogged = [&](LogCapture& log) {
        size_t n = 0;
        for (const LogCapture::Record& r : log.records())
            n += r.text.find(cannotOpen) != std::string::npos;
        return n;
    };
    setLogging(viewer, true);
    {
        LogCapture log;
        for (int i = 0; i < 4; ++i)
            sample(uint16_t(1 + i % 2), 4.0f, i % 2 ? "hub2" : "hub1");
        EXPECT_EQ(failuresLogged(log), 1u);
    }
    EXPECT_TRUE(viewer->isLogging());
    EXPECT_TRUE(viewer->getLogCheckBox()->GetValue());
    // Switched off and on: said once more.
    setLogging(viewer, false);
    setLogging(viewer, true);
    {
        LogCapture log;
        sample(1, 4.0f, "hub1");
        sample(1, 4.0f, "hub1");
        EXPECT_EQ(failuresLogged(log), 1u);
    }
    // The obstacle goes: the next sample is written.
    ASSERT_TRUE(wxFileName::Rmdir(path));
    sample(1, 5.0f, "hub1");
    const std::vector<wxString> written = lines(path);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(afterTimestamp(written[0]), "hub1,1,5.000000");
    // A new failure after a written sample is said again.
    ASSERT_TRUE(wxRemoveFile(path));
    ASSERT_TRUE(wxFileName::Mkdir(path));
    {
        LogCapture log;
        sample(1, 6.0f, "hub1");
        sample(1, 6.0f, "hub1");
        EXPECT_EQ(failuresLogged(log), 1u);
    }
    ASSERT_TRUE(wxFileName::Rmdir(path));
}

TEST_F(StatisticsViewerTest, ThreeSeriesWithAGap) {

    StatisticsViewer* viewer = open();
    ASSERT_NE(viewer, nullptr);
    const float a[] = {3, 4, 3.5f, 5, 6, 4, 3, 3, 4, 5, 7, 6, 5, 4, 4, 3, 3, 4, 5, 6, 5, 4, 3, 3, 4, 5, 6, 5, 4, 3};
    for (int i = 0; i < 30; ++i) {
        sample(1, a[i], "office-hub");
        sample(2, i >= 12 && i <= 15 ? 0.0f : a[(i + 7) % 30] + 6.0f, "lab hub");
        if (i >= 10)
            sample(5, 14.0f - float(i % 5), "remote.example.test");
    }
    ASSERT_EQ(viewer->getGraph()->getSeries().size(), 3u);
    settle(viewer);
    shootWindow(viewer, "statisticsViewer-3series");
}
