#pragma once

#include "core/Controller.h"

class wxThreadEvent;

// The controller of daemon mode: nobody sits in front of a daemon, so every
// message for the user becomes one log line at the message level.
class ConsoleController : public Controller {
public:
    // Binds both message-box ids on the application object.
    ConsoleController(const wxString& name, Application* application, bool adminMode);
    ~ConsoleController() override;

    // Nothing to start.
    void start() override;
    // Unbinds the message-box ids.
    void stop() override;

    void handleDisplaySingleMessageBox(wxThreadEvent& event);
    void handleDisplayCoalescableMessageBox(wxThreadEvent& event);

private:
    void logMessage(wxThreadEvent& event);
    bool bound = false;
};
