#pragma once

#include <wx/event.h>
#include <wx/string.h>

#include <functional>
#include <memory>

class Application;

// What presents the client to the user: the console controller of daemon
// mode or the desktop controller. The core builds one during start-up,
// calls start last, and deletes it in the clean-up; deleting a controller
// also removes the event bindings it made, since it is their sink.
//
// Kept in this header alone so that a controller can be written without
// the rest of the core.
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

// Which controller a start wants: the console controller of the daemon, or
// the desktop controller.
enum class ControllerKind { console, desktop };

// Builds the controller of a start; null when that kind cannot be built.
// The executable's entry hands the core one that knows the desktop, so the
// core itself never does. name, application and adminMode go to the
// controller's constructor.
using ControllerFactory = std::function<std::unique_ptr<Controller>(
    ControllerKind kind, const wxString& name, Application* application, bool adminMode)>;
