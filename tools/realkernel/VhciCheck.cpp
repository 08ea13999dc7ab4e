// realkernel_vhci_check: runs this project's vhci_hcd sysfs access and kernel
// module preload against a real kernel (the real-kernel guest), step by step.
//
//   realkernel_vhci_check preload   inserts usbip-core.ko and vhci-hcd.ko from
//                                   the working directory with the preload
//   realkernel_vhci_check sysfs     attaches one end of a socketpair to a free
//                                   port of each hub, watches the status
//                                   files, detaches and hangs up
//
// Every step prints one line, "ok: <step>" or "FAIL: <step>: <why>"; the exit
// status is 0 when every step passed.
#include "usbip/ClientDriverPreload.h"
#include "usbip/VhciSysfs.h"

#include <wx/init.h>
#include <wx/log.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

#include "tools/realkernel/GuestCheck.h"

namespace {

using guestcheck::failures;
using guestcheck::step;

int portStatus(VhciSysfs& vhci, int port) {
    for (const VhciSysfs::PortStatus& p : vhci.listPorts())
        if (p.port == port)
            return p.status;
    return -1;
}

// Waits until the port's status satisfies the condition; the kernel frees a
// port from its event thread, a little after the detach or hang-up.
template <typename Cond> bool waitForPort(VhciSysfs& vhci, int port, Cond cond, int& last) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    do {
        last = portStatus(vhci, port);
        if (cond(last))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

int runPreload() {
    bool present = ClientDriverPreload::isVhciDriverPresent();
    if (!step(!present, "vhci_hcd is not loaded before the preload"))
        return 1;
    std::vector<std::string> shown;
    bool ok = ClientDriverPreload::preloadClientDriver([&](const wxString& t) { shown.push_back(t.ToStdString()); });
    std::string texts;
    for (const std::string& t : shown)
        texts += "[" + t + "] ";
    step(ok, "preload inserts usbip-core.ko and vhci-hcd.ko from the working directory", texts);
    step(ClientDriverPreload::isVhciDriverPresent(), "the presence test sees vhci_hcd afterwards");
    step(::access("/sys/devices/platform/vhci_hcd.0/attach", W_OK) == 0, "vhci_hcd.0 offers its attach file");
    // A second run finds the driver and inserts nothing.
    shown.clear();
    step(ClientDriverPreload::preloadClientDriver([&](const wxString& t) { shown.push_back(t.ToStdString()); }) &&
             shown.empty(),
         "a second preload finds the driver present");
    return failures ? 1 : 0;
}

// Attaches one end of a socketpair to a free port of the speed's hub and
// detaches it again, by the detach file or by hanging up.
void attachCycle(VhciSysfs& vhci, int speed, const char* hub, bool detachByHangUp) {
    const std::string tag = std::string(hub) + (detachByHangUp ? " (hang-up)" : " (detach)");
    const int port = vhci.usbip_vhci_get_free_port(speed);
    bool onHub = false;
    for (const VhciSysfs::PortStatus& p : vhci.listPorts())
        if (p.port == port)
            onHub = p.hub == hub && p.status == VhciSysfs::VDEV_ST_NULL;
    if (!step(port >= 0 && onHub, "free " + tag + " port found", "port " + std::to_string(port)))
        return;

    int sv[2];
    if (!step(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0, "socketpair", std::strerror(errno)))
        return;
    const uint32_t devid = (1u << 16) | static_cast<uint32_t>(port + 2);
    bool attached = vhci.usbip_vhci_attach_device(port, sv[0], devid, static_cast<uint32_t>(speed)) == 0;
    ::close(sv[0]); // the kernel holds its own reference
    if (!step(attached, "attach " + tag + " port " + std::to_string(port))) {
        ::close(sv[1]);
        return;
    }
    int last = -1;
    step(waitForPort(vhci, port, [](int s) { return s != VhciSysfs::VDEV_ST_NULL && s >= 0; }, last),
         "port " + std::to_string(port) + " shows in use", "status " + std::to_string(last));

    // The kernel refuses a second attach to a taken port; so must we.
    int again[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, again) == 0) {
        step(vhci.usbip_vhci_attach_device(port, again[0], devid, static_cast<uint32_t>(speed)) == -1,
             "a second attach to port " + std::to_string(port) + " is a failure");
        ::close(again[0]);
        ::close(again[1]);
    }

    if (detachByHangUp) {
        ::close(sv[1]);
    } else {
        step(vhci.usbip_vhci_detach_device(port) == 0, "detach port " + std::to_string(port));
    }
    step(waitForPort(vhci, port, [](int s) { return s == VhciSysfs::VDEV_ST_NULL; }, last),
         "port " + std::to_string(port) + " is free again", "status " + std::to_string(last));
    if (!detachByHangUp)
        ::close(sv[1]);
}

int runSysfs() {
    struct utsname u;
    int major = 0, minor = 0;
    if (!step(::uname(&u) == 0 && VhciSysfs::parseKernelRelease(u.release, major, minor), "kernel release"))
        return 1;
    VhciSysfs vhci(major, minor);
    if (!step(vhci.isNewLayout(), std::string("layout of ") + u.release + " is the one from 4.13 on"))
        return 1;

    int hs = 0, ss = 0, used = 0;
    for (const VhciSysfs::PortStatus& p : vhci.listPorts()) {
        hs += p.hub == "hs";
        ss += p.hub == "ss";
        used += p.status != VhciSysfs::VDEV_ST_NULL;
    }
    std::printf("status files: %d hs ports, %d ss ports, %d in use\n", hs, ss, used);
    if (!step(hs > 0 && ss > 0 && used == 0, "status lists free hs and ss ports"))
        return 1;

    attachCycle(vhci, VhciSysfs::SPEED_HIGH, "hs", false);
    attachCycle(vhci, VhciSysfs::SPEED_FULL, "hs", true);
    attachCycle(vhci, VhciSysfs::SPEED_SUPER, "ss", false);

    step(vhci.usbip_vhci_detach_device(0) == -1, "detaching a free port is a failure");
    step(vhci.usbip_vhci_attach_device(0, 999, 65538, VhciSysfs::SPEED_HIGH) == -1,
         "attaching a descriptor that is no socket is a failure");
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    wxInitializer init;
    if (!init.IsOk()) {
        std::fprintf(stderr, "cannot initialise wxWidgets\n");
        return 2;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "preload")
        return runPreload();
    if (mode == "sysfs")
        return runSysfs();
    std::fprintf(stderr, "usage: %s preload|sysfs\n", argv[0]);
    return 2;
}
