#pragma once

#include "core/LocalApplication.h"

#include <wx/app.h>

// The desktop shell: the toolkit's GUI application with the core. It
// forwards the toolkit's start-up hooks to the core.
class GUIApplication : public wxApp, public LocalApplication {
public:
    GUIApplication();
    ~GUIApplication() override;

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
    // A message box, before the process ends.
    void showStartFailure(const wxString& text) override;
};
