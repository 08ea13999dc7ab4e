/*
 * Decides, from the command line and the running system, which platform defaults the process uses
 * and whether it needs the console shell. detectPlatform first sets complete desktop defaults,
 * then gathers the kernel version and a directory test and hands both to applyPlatformIdentity,
 * which overrides the defaults only for Android. preScanConsoleOptions works separately: it looks
 * for arguments that select the console, then lets onlyKnownOptions check the rest against the
 * option tables. Neither path parses option values; that is left to the later parser.
 */
#include "core/ProcessEntry.h"

#include "foundation/PlatformDefaults.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>

bool consoleShellRequested = false;
bool serviceFrontEndRequested = false;

namespace {

// Both buffers are fixed arrays, so sizeof gives their capacity; a longer path would be cut but
// still terminated.
void setPaths(const char* request, const char* response) {
    std::snprintf(PlatformDefaults::requestPipePath, sizeof PlatformDefaults::requestPipePath, "%s", request);
    std::snprintf(PlatformDefaults::responsePipePath, sizeof PlatformDefaults::responsePipePath, "%s", response);
}

} // namespace

// Acts only when Android is recognised and otherwise leaves the defaults as they were, so the
// caller must have set them before. A null version counts as an empty text.
void applyPlatformIdentity(const char* kernelVersion, bool dataDirectoryExists) {
    std::string upper = kernelVersion ? kernelVersion : "";
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.find("ANDROID") == std::string::npos && !dataDirectoryExists)
        return;
    PlatformDefaults::isAndroid = 1;
    setPaths("/data/data/kdclient_ipc", "/data/data/kdclient_ipc_response");
}

void detectPlatform() {
    PlatformDefaults::isAndroid = 0;
    std::memset(PlatformDefaults::requestPipePath, 0, sizeof PlatformDefaults::requestPipePath);
    std::memset(PlatformDefaults::responsePipePath, 0, sizeof PlatformDefaults::responsePipePath);
    PlatformDefaults::exitCode = 0;
    // Set before uname is asked, so that the early return on its failure still leaves usable
    // paths.
    setPaths("/tmp/kdclient", "/tmp/kdclient_response");

    struct utsname name;
    if (::uname(&name) != 0) {
        std::fprintf(stderr, "Warning, error %d (%s) calling uname, using platform defaults", errno,
                     std::strerror(errno));
        return;
    }
    std::string upper = name.version;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    bool dataDirectory = false;
    // The directory is looked up only when the version text has not settled the question already.
    // A plain file at that path does not count.
    if (upper.find("ANDROID") == std::string::npos) {
        struct stat info;
        dataDirectory = ::stat("/data/data", &info) == 0 && S_ISDIR(info.st_mode);
    }
    applyPlatformIdentity(name.version, dataDirectory);
}

namespace {

// The command line's entries (the core's option table): switches take no
// value, options one.
const char SHORT_SWITCHES[] = "haegpmn";
const char SHORT_OPTIONS[] = "ctqrl";
// Names stand here without their dashes, because onlyKnownOptions cuts those off before comparing.
const char* const LONG_SWITCHES[] = {"help", "admin", "preferipv6", "autofind-off", "start-minimized", "daemon"};
const char* const LONG_OPTIONS[] = {"config", "control", "language", "redirect", "log",
                                    // the display toolkit's own, taken out before the parser runs
                                    "display", "class", "name", "gtk-module", "gdk-debug", "gdk-no-debug",
                                    "gtk-debug", "gtk-no-debug"};
const char* const LONG_TOOLKIT_SWITCHES[] = {"g-fatal-warnings", "sync"};

bool listed(const std::string& name, const char* const* names, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (name == names[i])
            return true;
    }
    return false;
}

// Whether the arguments are all entries of the table with their values.
// A mistyped option or a stray argument is left to the console shell's
// parser, which says so without a display.
bool onlyKnownOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!argv[i])
            continue;
        const std::string arg = argv[i];
        // An empty argument, a lone "-", a bare "--" and any word without a leading dash all count
        // as stray.
        if (arg.size() < 2 || arg[0] != '-' || arg == "--")
            return false;
        bool takesNext = false;
        if (arg[1] == '-') {
            const size_t equals = arg.find('=');
            // For "--config=a" the equals sign is at 8, so six characters from position 2 give
            // "config". Without an equals sign the name runs to the end.
            const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            // "--config" takes the next argument as its value, while "--config=a" already carries
            // it. A switch with a value, such as "--help=1", is refused in the next branch.
            if (listed(name, LONG_OPTIONS, std::size(LONG_OPTIONS)))
                takesNext = equals == std::string::npos;
            else if (equals != std::string::npos || (!listed(name, LONG_SWITCHES, std::size(LONG_SWITCHES)) &&
                                                     !listed(name, LONG_TOOLKIT_SWITCHES,
                                                             std::size(LONG_TOOLKIT_SWITCHES))))
                return false;
        } else {
            // Short switches may be given together ("-ag"); an option takes
            // the rest of the argument, or else the next one.
            for (size_t k = 1; k < arg.size(); ++k) {
                if (std::strchr(SHORT_OPTIONS, arg[k])) {
                    // In "-ac" the option is the last letter, so the value is the next argument;
                    // in "-acfile" the value is "file", and its letters must not be checked as
                    // switches.
                    takesNext = k + 1 == arg.size();
                    break;
                }
                if (!std::strchr(SHORT_SWITCHES, arg[k]))
                    return false;
            }
        }
        if (takesNext) {
            if (i + 1 >= argc)
                return false; // a missing value
            // The value is stepped over unexamined, so it may itself start with a dash.
            ++i;
        }
    }
    return true;
}

} // namespace

bool preScanConsoleOptions(int argc, char** argv) {
    static const char* const consoleOptions[] = {"-d", "--drivers", "-i", "--install-service", "-w",
                                                 "-u", "--uninstall-service", "-t", "--control", "-n",
                                                 "--daemon", "-h", "--help"};
    for (int i = 1; i < argc; ++i) {
        if (!argv[i])
            continue;
        for (const char* option : consoleOptions) {
            if (std::strcmp(argv[i], option) == 0)
                return true;
        }
        // The one-shot command with its value in the same argument, as the
        // parser accepts it: "-tLIST", "--control=LIST".
        if (std::strncmp(argv[i], "-t", 2) == 0 || std::strncmp(argv[i], "--control=", 10) == 0)
            return true;
    }
    // No console option was found, so only a command line that fails the table check still selects
    // the console.
    return !onlyKnownOptions(argc, argv);
}
