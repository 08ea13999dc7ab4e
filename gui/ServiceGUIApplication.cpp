#include "gui/ServiceGUIApplication.h"

#include "core/ModalLoops.h"

#include <wx/log.h>

#include <atomic>

namespace {
std::atomic<bool> onInitRan{false};
} // namespace

ServiceGUIApplication::ServiceGUIApplication() : wxApp(), ServiceFrontEnd() {}

ServiceGUIApplication::~ServiceGUIApplication() {
    ModalLoops::uninstall();
}

bool ServiceGUIApplication::initialisationRan() {
    return onInitRan;
}

bool ServiceGUIApplication::OnInit() {
    onInitRan = true;
    // The exit ends open dialogs and menus before it deletes windows.
    ModalLoops::install();
    // The front end has no log of its own: its records go to standard
    // error, never into message boxes of the toolkit.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    if (!checkService())
        return false;
    return initialise();
}

void ServiceGUIApplication::endProcess() {
    ExitMainLoop();
}
