#pragma once

#include "gui/ServiceFrontEnd.h"

#include <wx/app.h>

// The toolkit's application object of the front end over the local API:
// the desktop of a client that already runs as a service, reached through
// the local socket. No command-line option is parsed; every way out ends
// the process with status 0.
class ServiceGUIApplication : public wxApp, public ServiceFrontEnd {
public:
    ServiceGUIApplication();
    ~ServiceGUIApplication() override;

    // The start-up checks, then the desktop; false ends the process without
    // entering the event loop.
    bool OnInit() override;

    // Whether OnInit ran in this process (the toolkit started).
    static bool initialisationRan();

protected:
    void endProcess() override;
};
