#pragma once

#include <wx/event.h>
#include <wx/string.h>

class Application;

// What presents the client to the user: the console controller of daemon
// mode or the desktop controller. The core builds one during start-up,
// calls start last, and deletes it in the clean-up; deleting a controller
// also removes the event bindings it made, since it is their sink.
//
// Kept in this header alone so that the desktop library can derive from it
// without linking the core.
class Controller : public wxEvtHandler {
public:
    // name: a text from the creator (the core passes its log target);
    // application: the core, not owned.
    Controller(const wxString& name, Application* application, bool adminMode)
        : name(name), application(application), adminMode(adminMode) {}
    ~Controller() override = default;

    virtual void start() = 0;
    virtual void stop() = 0;

    wxString name;
    Application* application;
    bool adminMode;
};
