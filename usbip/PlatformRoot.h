#pragma once

#include <string>

// Where the driver bridge finds the kernel's files ("/sys/...", the module
// directory): the real root on a running system. Tests point it at a
// temporary tree that holds files of the same form, so that the sysfs and
// module code runs unchanged against them. Safe from any thread.
class PlatformRoot {
public:
    // The absolute path as seen under the current root: "/sys/x" itself on
    // a real system, "<root>/sys/x" under a test root.
    static std::string path(const std::string& absolute);

    // The current root; "/" unless a test changed it.
    static std::string get();

    // For tests only: an empty text or "/" restores the real root.
    static void setForTesting(const std::string& root);
};
