#include "core/ProcessEntry.h"

#include "foundation/PlatformDefaults.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>

bool consoleShellRequested = false;
bool serviceFrontEndRequested = false;

namespace {

void setPaths(const char* request, const char* response) {
    std::snprintf(PlatformDefaults::requestPipePath, sizeof PlatformDefaults::requestPipePath, "%s", request);
    std::snprintf(PlatformDefaults::responsePipePath, sizeof PlatformDefaults::responsePipePath, "%s", response);
}

} // namespace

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
    if (upper.find("ANDROID") == std::string::npos) {
        struct stat info;
        dataDirectory = ::stat("/data/data", &info) == 0 && S_ISDIR(info.st_mode);
    }
    applyPlatformIdentity(name.version, dataDirectory);
}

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
    return false;
}
