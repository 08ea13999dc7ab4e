// The statistics window fed by a real connection: a simulated hub on
// loopback answers the client's pings; the graph and the latency file get
// each measured sample.
#include "foundation/Translation.h"
#include "gui/LatencyGraph.h"
#include "gui/StatisticsViewer.h"
#include "harness/EventPump.h"
#include "harness/MemoryApplication.h"
#include "harness/TempTree.h"
#include "server/ConnectionTestKit.h"

#include "SimHub.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/frame.h>

#include <cstdlib>
#include <string>

// Runs the path of a latency sample from end to end: a simulated hub answers pings, the client
// measures them, and the statistics window adds each sample to its graph and its CSV file. HOME
// and XDG_CONFIG_HOME are first pointed at a temporary tree so that the documents directory, and
// with it the file, lies there. The viewer must be logging before the connection starts.
// Afterwards the connection is closed, the hub stopped, the windows destroyed and the environment
// restored, in that order.
TEST(StatisticsFromHubTest, EveryPingAnswerReachesTheGraphAndTheFile) {
    setLanguage("EN-US");
    const testutil::TempTree tree;
    const wxString home = tree.root();
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Keeps a variable that was unset apart from one that was empty, so that the end can remove it
    // again.
    const bool hadXdg = xdg != nullptr;
    const std::string savedXdg = xdg ? xdg : "";
    setenv("HOME", tree.root().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").utf8_str(), 1);
    wxFileName::Mkdir(home + "/.config", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    wxFileName::Mkdir(home + "/docs", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    {
        // The inner block closes the file, so its text is on disk before the viewer looks up the
        // documents directory.
        wxFFile dirs(home + "/.config/user-dirs.dirs", "w");
        dirs.Write("XDG_DOCUMENTS_DIR=\"$HOME/docs\"\n");
    }
    const wxString csv = home + "/docs/sv_statistics.csv";

    testutil::MemoryApplication app;
    app.configWriteInt("/Transport/PingInterval", 1, true);
    app.configWriteInt("/Transport/PingTimeout", 30, true);
    SimHubOptions options;
    SimHub hub(options);
    std::string why;
    ASSERT_TRUE(hub.start(&why)) << why;

    auto* parent = new wxFrame(nullptr, wxID_ANY, "stats");
    auto* viewer = new StatisticsViewer(parent, 1);
    viewer->getLogCheckBox()->SetValue(true);
    // SetValue sends no event, so the handler that starts the logging is called with one made by
    // hand; its integer 1 says the box is checked.
    wxCommandEvent check(wxEVT_CHECKBOX, StatisticsViewer::LOG_CHECK_BOX_ID);
    check.SetInt(1);
    viewer->getLogCheckBox()->GetEventHandler()->ProcessEvent(check);
    ASSERT_TRUE(viewer->isLogging());
    ASSERT_EQ(viewer->getCsvPath(), csv);

    wxString content;
    {
        conntest::ManagerDouble manager(&app);
        manager.connect("127.0.0.1", hub.port());
        ASSERT_TRUE(manager.waitForState(1, 3));
        // Pings go out once a second: wait for three answers, generously.
        auto lineCount = [&] {
            // A file that is not there yet counts as zero lines, so polling can begin before the
            // first sample.
            wxFFile file(csv, "rb");
            wxString text;
            if (!file.IsOpened() || !file.ReadAll(&text, wxConvUTF8))
                return size_t(0);
            content = text;
            return size_t(text.Freq('\n'));
        };
        EXPECT_TRUE(testutil::pumpUntil([&] { return lineCount() >= 3; }, 60000)) << content;
        const wxString name = manager.latest(1).serverName;
        EXPECT_FALSE(name.empty());
        // Each line: time stamp, the connection's name and id, the latency.
        for (const wxString& line : wxSplit(content.BeforeLast('\n'), '\n', '\0')) {
            // The time stamp takes 19 characters, so the rest starts with the comma. Comparing the
            // whole name keeps a comma inside it harmless.
            EXPECT_TRUE(line.Mid(19).StartsWith("," + name + ",1,")) << line;
            double latency = -1;
            EXPECT_TRUE(line.AfterLast(',').ToCDouble(&latency)) << line;
            EXPECT_GE(latency, 0.0);
        }
        const auto& series = viewer->getGraph()->getSeries();
        ASSERT_EQ(series.count(1), 1u);
        EXPECT_EQ(series.at(1).name, name);
        EXPECT_GT(viewer->getGraph()->getMaxLatency(), 0.0f);
        // The window must drop the series by itself once the connection closes.
        AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, -1);
        EXPECT_TRUE(testutil::pumpUntil([&] { return manager.size() == 0; }, 20000));
        // The closed connection's series is gone.
        EXPECT_TRUE(testutil::pumpUntil([&] { return viewer->getGraph()->getSeries().empty(); }, 20000));
    }
    hub.stop();
    viewer->Close();
    parent->Destroy();
    // Destroying windows is deferred, so events run briefly before the directory is removed.
    testutil::pumpFor(20);
    setenv("HOME", savedHome.c_str(), 1);
    if (hadXdg)
        setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    wxFileName::Rmdir(home, wxPATH_RMDIR_RECURSIVE);
}
