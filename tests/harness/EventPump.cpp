/*
 * Drives wxWidgets event handling from test code until a predicate holds or time runs out. An
 * already active loop is reused, so a nested call works; otherwise one lazily created loop is kept
 * for later calls and activated just for the duration of each.
 */
#include "harness/EventPump.h"

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/log.h>

#include <chrono>
#include <memory>

namespace testutil {

namespace {
std::unique_ptr<wxEventLoopBase> loopInstance;
wxEventLoopBase* testLoop() {
    if (!loopInstance)
        loopInstance.reset(wxAppConsole::GetInstance()->GetTraits()->CreateEventLoop());
    return loopInstance.get();
}
} // namespace

void releasePump() {
    loopInstance.reset();
}

bool pumpUntil(const std::function<bool()>& condition, int timeoutMs) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    std::unique_ptr<wxEventLoopActivator> activator;
    if (!loop) {
        loop = testLoop();
        activator = std::make_unique<wxEventLoopActivator>(loop);
    }
    for (;;) {
        wxAppConsole::GetInstance()->ProcessPendingEvents();
        wxLog::FlushActive();
        // Tested before the deadline, so a limit of 0 still handles pending events and checks the
        // condition once.
        if (condition())
            return true;
        if (clock::now() >= deadline)
            return false;
        loop->DispatchTimeout(5);
    }
}

void pumpFor(int ms) {
    pumpUntil([] { return false; }, ms);
}

} // namespace testutil
