#pragma once

#include <cstddef>
#include <string>

// The two ways the kernel module preload reaches the kernel: the
// distribution's module loader (modprobe, run without a shell) and the
// kernel's module-loading call. Tests replace the current loader with one
// of their own; everything else uses the real one.
class KernelModuleLoader {
public:
    virtual ~KernelModuleLoader() = default;

    // Runs "modprobe <module>" and waits for it. Answers 0 when it ran
    // (whatever its exit status), else the error number of the failure.
    virtual int runModprobe(const std::string& module);

    // init_module with the image, its size and the parameter text; 0, or
    // -1 with errno set.
    virtual long initModule(const void* image, size_t size, const char* params);

    // The loader in use.
    static KernelModuleLoader& current();

    // For tests only: null restores the real loader. The caller keeps
    // ownership and must restore before the loader goes.
    static void setForTesting(KernelModuleLoader* loader);
};
