// frontbench: the desktop front end of a running service, measured. Started
// by frontbench.sh against a daemon and its hubs; it prints one line per
// figure and ends:
//
//   frontbench DEVICES IDLE_SECONDS [STALL_PID]
//
//   listed_after_first_poll_s  from the front end's first poll (one poll
//                              interval after its start) until its tree has
//                              DEVICES device rows
//   idle_cpu_percent           its processor use over IDLE_SECONDS while
//                              the document does not change
//   stall_*                    with STALL_PID: that process (the daemon) is
//                              stopped, the root menu's four settings are
//                              read, and the time until the front end's
//                              message, the time the reads blocked and the
//                              number of messages are given
//
// Nothing is judged; exit status 0 once the figures are printed.
#include "core/ProcessEntry.h"
#include "gui/ApplicationEntry.h"
#include "gui/GUIController.h"
#include "gui/ServiceGUIApplication.h"

#include <wx/app.h>
#include <wx/eventfilter.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/treectrl.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long wantedDevices = 0;
int idleSeconds = 10;
long stallPid = 0;
Clock::time_point stalledAt;
bool stalled = false;
int messages = 0;

GUIController* desktop() {
    auto* app = dynamic_cast<ServiceGUIApplication*>(wxTheApp);
    return app ? dynamic_cast<GUIController*>(app->controller) : nullptr;
}

// Message boxes are counted and answered OK; the first one after the stall
// ends the run (the front end then ends itself).
class MessageCounter : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override {
        auto* message = dynamic_cast<wxMessageDialog*>(dialog);
        if (!message)
            return wxID_NONE;
        ++messages;
        std::printf("message %d: %s\n", messages, message->GetMessage().Left(120).utf8_str().data());
        if (stalled)
            std::printf("stall_message_after_s %.2f\n", secondsSince(stalledAt));
        std::fflush(stdout);
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

class Driver : public wxEventFilter {
public:
    int FilterEvent(wxEvent&) override {
        if (!timer && wxTheApp && wxTheApp->IsMainLoopRunning()) {
            started = Clock::now();
            timer = new wxTimer;
            timer->Bind(wxEVT_TIMER, &Driver::tick, this);
            timer->Start(20);
        }
        return Event_Skip;
    }
    ~Driver() override { delete timer; }

private:
    long deviceRows(wxTreeCtrl* tree) {
        long rows = 0;
        wxTreeItemIdValue cookie;
        const wxTreeItemId root = tree->GetRootItem();
        for (wxTreeItemId s = tree->GetFirstChild(root, cookie); s.IsOk(); s = tree->GetNextChild(root, cookie))
            rows += long(tree->GetChildrenCount(s, false));
        return rows;
    }

    void tick(wxTimerEvent&) {
        GUIController* controller = desktop();
        if (!controller || stalled)
            return;
        if (!listed) {
            if (deviceRows(controller->getTreeCtrl()) < wantedDevices)
                return;
            listed = true;
            // The first poll goes out one poll interval after the start.
            std::printf("listed_after_first_poll_s %.2f\n", secondsSince(started) - 1.0);
            std::fflush(stdout);
            listedAt = Clock::now();
            return;
        }
        if (!idleStarted && secondsSince(listedAt) >= 2.0) {
            idleStarted = true;
            idleFrom = Clock::now();
            idleCpu = cpuSeconds();
            // Quiet while the front end idles: one tick at the end.
            timer->Start(idleSeconds * 1000, wxTIMER_ONE_SHOT);
            return;
        }
        if (!idleStarted || secondsSince(idleFrom) < idleSeconds)
            return;
        const double wall = secondsSince(idleFrom);
        std::printf("idle_cpu_percent %.2f\n", (cpuSeconds() - idleCpu) * 100.0 / wall);
        std::fflush(stdout);
        timer->Stop();
        if (stallPid <= 0) {
            std::exit(0);
        }
        stalled = true;
        stalledAt = Clock::now();
        ::kill(pid_t(stallPid), SIGSTOP);
        // What opening the root menu reads.
        const Clock::time_point reads = Clock::now();
        controller->syncMenuChecks();
        std::printf("stall_menu_reads_blocked_s %.2f\n", secondsSince(reads));
        std::fflush(stdout);
    }

    wxTimer* timer = nullptr;
    Clock::time_point started, listedAt, idleFrom;
    double idleCpu = 0;
    bool listed = false;
    bool idleStarted = false;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: frontbench DEVICES IDLE_SECONDS [STALL_PID]\n");
        return 2;
    }
    wantedDevices = std::strtol(argv[1], nullptr, 10);
    idleSeconds = int(std::strtol(argv[2], nullptr, 10));
    stallPid = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 0;
    MessageCounter counter;
    counter.Register();
    Driver driver;
    wxEvtHandler::AddFilter(&driver);
    serviceFrontEndRequested = true;
    int one = 1;
    const int status = enterApplication(one, argv);
    wxEvtHandler::RemoveFilter(&driver);
    counter.Unregister();
    std::printf("messages %d\n", messages);
    return status;
}
