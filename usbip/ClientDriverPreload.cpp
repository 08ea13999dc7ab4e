/*
 * Gets vhci_hcd into the running kernel by trying ever more direct ways and looking at sysfs after
 * each, because the driver directory there, not the outcome of a load attempt, decides success.
 * preloadClientDriver drives the sequence: look, run modprobe, look again, then insert a pair of
 * module files through loadPair and loadModule. The functions share no state of their own; what
 * links them is the kernel's state, the current KernelModuleLoader and the path mapping of
 * PlatformRoot. Failure texts of the file route go through tellUser.
 */
#include "usbip/ClientDriverPreload.h"

#include "usbip/KernelModuleLoader.h"
#include "usbip/PlatformRoot.h"

#include <wx/log.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// No USB/IP module comes near this; a larger file is not one and is not
// read into memory.
constexpr off_t MAX_MODULE_BYTES = 64 * 1024 * 1024;

// The callback is optional, so the log line is written in either case and a caller without a
// console still leaves a trace.
void tellUser(const ClientDriverPreload::UserOutput& toUser, const wxString& text) {
    if (toUser)
        toUser(text);
    wxLogError("%s", text);
}

wxString errorText(int err) { return wxString(std::strerror(err)); }

// lstat looks at the name itself, so a symbolic link counts even when its target is gone;
// loadModule finds that out when it opens the file.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The order matters: vhci-hcd uses symbols that usbip-core exports, so the kernel refuses it while
// the core module is absent. Two successful inserts are still not enough for true, the driver
// directory must have appeared as well.
bool loadPair(const std::string& usbipCore, const std::string& vhciHcd,
              const ClientDriverPreload::UserOutput& toUser) {
    if (!ClientDriverPreload::loadModule(wxString(usbipCore), toUser))
        return false;
    if (!ClientDriverPreload::loadModule(wxString(vhciHcd), toUser))
        return false;
    return ClientDriverPreload::isVhciDriverPresent();
}

} // namespace

bool ClientDriverPreload::isClientDriverPreloadNeeded() { return true; }

wxString ClientDriverPreload::getClientDriverErrorText() {
    return "the kernel module vhci-hcd is not available: it is not loaded, and \"modprobe vhci-hcd\" did not load "
           "it. Load it as root with \"modprobe vhci-hcd\" (\"lsmod | grep vhci\" shows it once loaded); when "
           "that fails, the running kernel has no such module. In a container, the module must be loaded on the "
           "host";
}

bool ClientDriverPreload::isVhciDriverPresent() {
    const std::string dir = PlatformRoot::path("/sys/bus/platform/drivers");
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return false;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        // Compares the first 8 characters only, so "vhci_hcd" and "vhci_hcd.0" both match.
        if (std::strncmp(e->d_name, "vhci_hcd", 8) != 0)
            continue;
        bool isDir = e->d_type == DT_DIR;
        // Some file systems do not fill in d_type; only then is the extra lstat needed to tell a
        // directory from something else.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            const std::string p = dir + "/" + e->d_name;
            isDir = ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (isDir) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

void ClientDriverPreload::modprobeVhci() {
    // 0 only says that modprobe ran, whatever its exit status, which is why preloadClientDriver
    // looks at sysfs again afterwards.
    int err = KernelModuleLoader::current().runModprobe("vhci-hcd");
    if (err != 0)
        std::fprintf(stderr, "Error %d modprobing vhci, %s\n", err, std::strerror(err));
}

bool ClientDriverPreload::preloadClientDriver(const UserOutput& toUser) {
    if (isVhciDriverPresent())
        return true;
    modprobeVhci();
    if (isVhciDriverPresent())
        return true;
    // Both files must be there before either is inserted. The names are relative to the working
    // directory, and once this pair is chosen its result is final: the system directory is not
    // tried after a failed insert.
    if (exists("usbip-core.ko") && exists("vhci-hcd.ko"))
        return loadPair("usbip-core.ko", "vhci-hcd.ko", toUser);
    const std::string sysCore = PlatformRoot::path("/system/lib/modules/usbip-core.ko");
    const std::string sysVhci = PlatformRoot::path("/system/lib/modules/vhci-hcd.ko");
    if (exists(sysCore) && exists(sysVhci))
        return loadPair(sysCore, sysVhci, toUser);
    return false;
}

bool ClientDriverPreload::loadModule(const wxString& path, const UserOutput& toUser) {
    const wxScopedCharBuffer name = path.fn_str();
    // Stays true until the whole file is in memory, so the closing "Cannot read" text is left out
    // when it was the kernel that refused the image.
    bool readFailed = true;
    int lastErr = 0; // the error number the closing "Cannot read" text names
    errno = 0;
    int fd = ::open(name.data(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        tellUser(toUser, wxString::Format("Failed to load driver %s, %d (%s)", path, err, errorText(err)));
        lastErr = err;
    } else {
        struct stat st;
        // Checks the opened descriptor, not the path, so the file examined is the one read below
        // even if the name is replaced meanwhile.
        if (::fstat(fd, &st) != 0) {
            const int err = errno;
            tellUser(toUser, wxString::Format("Failed to load driver %s, %d (%s)", path, err, errorText(err)));
            ::close(fd);
            lastErr = err;
        } else if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            // With owner root, mode 0644 passes and 0664 is refused because of the group write
            // bit; a directory or device node already fails S_ISREG.
            tellUser(toUser, wxString::Format("Refusing to load driver %s: it must be a file owned by root "
                                              "that group and others cannot write",
                                              path));
            ::close(fd);
            lastErr = EPERM;
        } else if (st.st_size == 0) {
            lastErr = errno;
            tellUser(toUser, wxString::Format("Error, zero byte %s, its probably corrupt", path));
            ::close(fd);
        } else {
            std::vector<char> image;
            bool allocated = st.st_size <= MAX_MODULE_BYTES;
            if (allocated) {
                try {
                    image.assign(static_cast<size_t>(st.st_size), 0);
                } catch (const std::bad_alloc&) {
                    allocated = false;
                }
            }
            if (!allocated) {
                tellUser(toUser, wxString::Format("Failed to allocate memory to load driver %s", path));
                ::close(fd);
                lastErr = ENOMEM;
            } else {
                size_t got = 0;
                int err = 0;
                // read may deliver less than asked for, so the loop goes on until the size from
                // fstat is reached. An interrupted call is repeated; a return of 0 means the file
                // ended early and leaves err at 0.
                while (got < image.size()) {
                    ssize_t n = ::read(fd, image.data() + got, image.size() - got);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0) {
                        err = n < 0 ? errno : 0;
                        break;
                    }
                    got += static_cast<size_t>(n);
                }
                if (got < image.size()) {
                    tellUser(toUser, wxString::Format("Failed to read entire driver %s, %d (%s)", path, err,
                                                      errorText(err)));
                    ::close(fd);
                    lastErr = err;
                } else {
                    ::close(fd);
                    readFailed = false;
                    long rc = KernelModuleLoader::current().initModule(image.data(), image.size(), "");
                    if (rc == 0)
                        return true;
                    // Saved before the message is built, since formatting and logging may change
                    // errno.
                    const int initErr = errno;
                    tellUser(toUser, wxString::Format("init_module error inserting '%s': %ld %s. Your kernel "
                                                      "probably was not compiled with dynamic module loading "
                                                      "functionality",
                                                      path, rc, errorText(initErr)));
                }
            }
        }
    }
    if (readFailed)
        tellUser(toUser, wxString::Format("Cannot read '%s': %s", path, errorText(lastErr)));
    return false;
}
