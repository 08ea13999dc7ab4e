#pragma once

#include <wx/string.h>

#include <functional>

// Makes sure the kernel's USB/IP modules (usbip-core and vhci_hcd) are
// loaded before any device is attached: the core runs it at start-up. It
// looks whether vhci_hcd is already there, then runs the distribution's
// module loader, and last inserts module files found in the working
// directory, or else in "/system/lib/modules", straight into the kernel.
//
// Module files are inserted only when they are regular files owned by root
// that group and others cannot write: anyone who could change the file
// would otherwise choose the code that runs in the kernel.
class ClientDriverPreload {
public:
    // Shows a text to the user of the console or of the one-shot controller
    // (the core's response outputter).
    using UserOutput = std::function<void(const wxString&)>;

    // Whether this platform needs the preload: true on Linux.
    static bool isClientDriverPreloadNeeded();

    // The detail the core adds to "Error preloading client driver, %s":
    // what is missing and what the user can do.
    static wxString getClientDriverErrorText();

    // True when vhci_hcd is present afterwards. Texts for the user go to
    // toUser (when set) and to the log as errors.
    static bool preloadClientDriver(const UserOutput& toUser);

    // Whether a "vhci_hcd*" driver directory exists under
    // /sys/bus/platform/drivers (symbolic links are not followed).
    static bool isVhciDriverPresent();

    // Runs the module loader for vhci-hcd once; a failure to run it is
    // written to standard error.
    static void modprobeVhci();

    // Inserts one module file; false (with the texts) on any failure.
    static bool loadModule(const wxString& path, const UserOutput& toUser);
};
