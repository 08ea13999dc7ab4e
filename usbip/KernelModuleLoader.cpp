#include "usbip/KernelModuleLoader.h"

#include <atomic>
#include <cerrno>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
KernelModuleLoader realLoader;
std::atomic<KernelModuleLoader*> testLoader{nullptr};

// modprobe lives in an sbin directory that a user's PATH may lack.
const char* modprobePath() {
    static const char* const candidates[] = {"/usr/sbin/modprobe", "/sbin/modprobe"};
    for (const char* c : candidates) {
        if (::access(c, X_OK) == 0)
            return c;
    }
    return "modprobe"; // looked up in PATH
}
} // namespace

int KernelModuleLoader::runModprobe(const std::string& module) {
    const char* prog = modprobePath();
    std::string arg0 = "modprobe";
    std::string arg1 = module;
    char* argv[] = {&arg0[0], &arg1[0], nullptr};
    pid_t pid = -1;
    // Every descriptor of this process is close-on-exec, so the loader
    // inherits only the standard streams.
    int rc = ::posix_spawnp(&pid, prog, nullptr, nullptr, argv, environ);
    if (rc != 0)
        return rc;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

long KernelModuleLoader::initModule(const void* image, size_t size, const char* params) {
    return ::syscall(SYS_init_module, image, static_cast<unsigned long>(size), params);
}

KernelModuleLoader& KernelModuleLoader::current() {
    KernelModuleLoader* t = testLoader.load();
    return t ? *t : realLoader;
}

void KernelModuleLoader::setForTesting(KernelModuleLoader* loader) { testLoader.store(loader); }
