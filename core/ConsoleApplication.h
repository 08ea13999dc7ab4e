#pragma once

#include "core/LocalApplication.h"

#include <wx/app.h>

// The console shell: the daemon (-n) and the one-shot controller (-t). It
// has no mode of its own and forwards the toolkit's start-up hooks to the
// core.
class ConsoleApplication : public wxAppConsole, public LocalApplication {
public:
    ConsoleApplication();
    ~ConsoleApplication() override;

    bool OnInit() override;
    void OnFatalException() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
    bool OnCmdLineError(wxCmdLineParser& parser) override;
    // Also writes the log records that other threads left for the main
    // thread, before and after the events.
    void ProcessPendingEvents() override;

protected:
    bool runToolkitInit() override;
};
