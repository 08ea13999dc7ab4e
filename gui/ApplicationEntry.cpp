// Test seam: when the environment variable HARLUNE_PLATFORM_ROOT names a
// directory, the kernel's files ("/sys/...", the module directory) are
// looked up under it instead of under "/". Only the tests set it, pointing
// it at a temporary tree shaped like sysfs; the local API's channels, the
// pid file and the configuration are not affected by it.
#include "gui/ApplicationEntry.h"

#include "core/ConsoleApplication.h"
#include "core/ConsoleController.h"
#include "core/GUIApplication.h"
#include "core/ProcessEntry.h"
#include "foundation/AssertHandler.h"
#include "foundation/PlatformDefaults.h"
#include "gui/GUIController.h"
#include "gui/ServiceGUIApplication.h"
#include "usbip/PlatformRoot.h"

#include <wx/app.h>
#include <wx/init.h>

#include <cstdlib>
#include <ctime>

namespace {

// The core's controllers: the daemon's console controller, or the desktop.
std::unique_ptr<Controller> createController(ControllerKind kind, const wxString& name, Application* application,
                                             bool adminMode) {
    if (kind == ControllerKind::desktop)
        return std::make_unique<GUIController>(name, application, adminMode);
    return std::make_unique<ConsoleController>(name, application, adminMode);
}

} // namespace

wxAppConsole* createApplication() {
    if (consoleShellRequested) {
        auto* shell = new ConsoleApplication;
        shell->setControllerFactory(createController);
        return shell;
    }
    if (serviceFrontEndRequested)
        return new ServiceGUIApplication;
    auto* shell = new GUIApplication;
    shell->setControllerFactory(createController);
    return shell;
}

int enterApplication(int argc, char** argv) {
    wxSetAssertHandler(assertHandler);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    detectPlatform();
    if (const char* root = std::getenv("HARLUNE_PLATFORM_ROOT"))
        PlatformRoot::setForTesting(root);
    consoleShellRequested = preScanConsoleOptions(argc, argv);
    const bool frontEnd = serviceFrontEndRequested && !consoleShellRequested;

    wxApp::SetInitializerFunction(createApplication);
    const int entryResult = wxEntry(argc, argv);
    // The front end ends with status 0 on every road once it started; the
    // toolkit not starting at all (no display) is a failure.
    if (frontEnd)
        return ServiceGUIApplication::initialisationRan() ? 0 : (entryResult > 0 ? entryResult : 1);
    // The toolkit could not even start its application (no display for the
    // desktop): that is a failure, not the ordinary exit status.
    if (entryResult != 0 && !LocalApplication::initialisationRan())
        return entryResult > 0 ? entryResult : 1;
    return PlatformDefaults::exitCode;
}
