// Test main: owns a console application object so that application events
// can be queued, bound and delivered exactly as in the client, without a
// display.
#include "harness/EventPump.h"
#include "harness/QueuedEvents.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <csignal>

namespace {
class TestApp : public wxAppConsole {
public:
    bool OnInit() override { return true; }
    int OnRun() override { return 0; }
    void QueueEvent(wxEvent* event) override {
        testutil::QueuedEvents::noteQueued(event->GetId());
        wxAppConsole::QueueEvent(event);
    }
};
} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    wxAppConsole::SetInstance(new TestApp);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv))
        return 2;
    wxAppConsole::GetInstance()->CallOnInit();
    // Log records go to standard error unless a test installs its own target.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    const int rc = RUN_ALL_TESTS();
    testutil::releasePump();
    wxEntryCleanup();
    return rc;
}
