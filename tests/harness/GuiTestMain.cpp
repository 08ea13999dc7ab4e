// Test main of the desktop tests: a GUI application object with the
// toolkit started on the screen named by DISPLAY, GoogleTest inside it.
// Listing the tests (which CTest does at build time, without a screen)
// needs no toolkit and is answered before it starts.
#include "harness/EventPump.h"
#include "harness/QueuedEvents.h"
#include "harness/Shots.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <csignal>
#include <cstdio>

namespace {
// A failed toolkit assertion fails the running test instead of opening the
// toolkit's assertion dialog, which nobody would answer.
void failOnAssert(const wxString& file, int line, const wxString& function, const wxString& condition,
                  const wxString& message) {
    ADD_FAILURE_AT(file.utf8_str(), line) << "toolkit assertion in " << function.utf8_str() << ": "
                                          << condition.utf8_str() << " " << message.utf8_str();
}

class GuiTestApp : public wxApp {
public:
    bool OnInit() override { return true; }
    int OnRun() override { return 0; }
    void QueueEvent(wxEvent* event) override {
        testutil::QueuedEvents::noteQueued(event->GetId());
        wxApp::QueueEvent(event);
    }
};
} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    std::signal(SIGPIPE, SIG_IGN);
    wxApp::SetInstance(new GuiTestApp);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) {
        std::fprintf(stderr, "the toolkit did not start: run under tests/gui/with-display.sh\n");
        return 2;
    }
    wxSetAssertHandler(failOnAssert);
    wxTheApp->CallOnInit();
    delete wxLog::SetActiveTarget(new wxLogStderr);
    testutil::installShotHook();
    const int rc = RUN_ALL_TESTS();
    testutil::removeShotHook();
    testutil::releasePump();
    wxEntryCleanup();
    return rc;
}
