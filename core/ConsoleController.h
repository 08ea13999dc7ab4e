#pragma once

#include "core/Controller.h"
#include "foundation/AppEventSubscription.h"

class wxThreadEvent;

// The controller of daemon mode: nobody sits in front of a daemon, so every
// message for the user becomes one log line at the message level.
class ConsoleController : public Controller {
public:
    // Binds both message-box ids and the device password request on the
    // application object.
    ConsoleController(const wxString& name, Application* application, bool adminMode);
    ~ConsoleController() override;

    // Nothing to start.
    void start() override;
    // Unbinds them.
    void stop() override;

    void handleDisplaySingleMessageBox(wxThreadEvent& event);
    void handleDisplayCoalescableMessageBox(wxThreadEvent& event);
    // No dialog can ask for a device password: the log tells that one is
    // needed and how to give it. The event goes on to other handlers.
    void handleRequestDevicePassword(wxThreadEvent& event);

private:
    void logMessage(wxThreadEvent& event);
    AppEventSubscription events;
};
