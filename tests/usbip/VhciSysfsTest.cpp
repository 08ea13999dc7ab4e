// The vhci_hcd sysfs access against a temporary tree whose status files have
// the kernel's own format (Linux 6.1 for the layout from 4.13 on, 4.12 for
// the one before).
#include "usbip/PlatformRoot.h"
#include "usbip/VhciSysfs.h"
#include "tests/harness/LogCapture.h"
#include "tests/harness/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

using testutil::LogCapture;
using testutil::TempTree;

namespace {

// Both directories are written without a leading slash because TempTree takes them relative to its
// own root; VhciSysfs reaches the same places through PlatformRoot::path.
const char* kNewDir = "sys/devices/platform/vhci_hcd.0";
const char* kOldDir = "sys/devices/platform/vhci_hcd";
const char* kNewHeader = "hub port sta spd dev      sockfd local_busid\n";
const char* kOldHeader = "prt sta spd bus dev socket           local_busid\n";

// One port line as Linux 6.1 writes it; status 4 is free, 6 is in use.
std::string newLine(const char* hub, int port, int status) {
    // A row with a two-letter hub and a port below 10000 takes 37 characters, line end included,
    // so the buffer leaves ample room.
    char buf[96];
    // The port is decimal with leading zeros: newLine("hs", 17, 4) starts "hs  0017 004", and a
    // reader that took 0017 for octal would report 15. In a taken row 0x10002 is printed as
    // 00010002.
    if (status == 4)
        std::snprintf(buf, sizeof buf, "%s  %04d %03d %03d %08x %06d %s\n", hub, port, status, 0, 0, 0, "0-0");
    else
        std::snprintf(buf, sizeof buf, "%s  %04d %03d %03d %08x %06d %s\n", hub, port, status, 2, 0x10002, 3,
                      "1-1");
    return buf;
}

// One controller's status file of the real module: 15 "hs" then 15 "ss"
// ports, numbered on from the controller's first port; the ports listed in
// used are taken.
std::string controllerStatus(int controller, const std::vector<int>& used = {}) {
    std::string s = kNewHeader;
    for (int i = 0; i < 30; ++i) {
        // Numbers run on across files: controller 1 has hs ports 30 to 44 and ss ports 45 to 59.
        int port = controller * 30 + i;
        // used holds these running numbers, not positions within the file, so for controller 1 the
        // first ss port is 45; a number outside the controller's range marks nothing.
        bool taken = std::find(used.begin(), used.end(), port) != used.end();
        s += newLine(i < 15 ? "hs" : "ss", port, taken ? 6 : 4);
    }
    return s;
}

// The older row has no hub column and starts with a three-digit port, but its status codes are the
// same. The remaining columns stay zero even for a taken port, as these tests look only at the
// first two.
std::string oldLine(int port, int status) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%03d %03d 000 000 000 0000000000000000 0-0\n", port, status);
    return buf;
}

// Each test gets a fresh tree and log. The tree starts without any vhci_hcd directory, which the
// tests of missing files depend on.
class VhciSysfsTest : public ::testing::Test {
protected:
    void SetUp() override { PlatformRoot::setForTesting(tree.root()); }
    // Runs before the members are destroyed, so the root set here does not outlive the tree and
    // leak into a later test of the same process.
    void TearDown() override { PlatformRoot::setForTesting(""); }

    TempTree tree;
    LogCapture log;
};

} // namespace

// Uses no fixture, since layout, paths and release parsing need no files.
TEST(VhciSysfsLayout, GateAndKernelRelease) {
    struct Case {
        int major, minor;
        bool isNew;
    } cases[] = {{3, 19, false}, {4, 12, false}, {4, 13, true}, {4, 20, true}, {5, 4, true}, {6, 1, true}};
    for (const Case& c : cases) {
        // The layout changes between 4.12 and 4.13. 3.19 and 5.4 catch a comparison that looks at
        // the minor number alone: 19 is above 13 but old, 4 is below 13 but new.
        EXPECT_EQ(VhciSysfs(c.major, c.minor).isNewLayout(), c.isNew) << c.major << "." << c.minor;
    }
    EXPECT_EQ(VhciSysfs(4, 12).platformDir(), PlatformRoot::path("/sys/devices/platform/vhci_hcd"));
    // Later controllers carry their number as a suffix, while the first one's file is plain
    // "status".
    EXPECT_EQ(VhciSysfs(4, 13).statusPath(2), PlatformRoot::path("/sys/devices/platform/vhci_hcd.0/status.2"));

    int major = 0, minor = 0;
    ASSERT_TRUE(VhciSysfs::parseKernelRelease("4.15.0-20-generic", major, minor));
    EXPECT_EQ(major, 4);
    EXPECT_EQ(minor, 15);
    ASSERT_TRUE(VhciSysfs::parseKernelRelease("6.1.0-58-amd64", major, minor));
    EXPECT_EQ(major, 6);
    EXPECT_EQ(minor, 1);
    EXPECT_FALSE(VhciSysfs::parseKernelRelease("linux", major, minor));
    EXPECT_FALSE(VhciSysfs::parseKernelRelease(nullptr, major, minor));
}

TEST_F(VhciSysfsTest, NewLayoutPicksAFreePortOnTheHubOfTheSpeed) {
    // Ports 0 and 1 are taken on hs and 15 on ss, so the first free ones are 2 and 16.
    tree.write(std::string(kNewDir) + "/status", controllerStatus(0, {0, 1, 15}));
    tree.write(std::string(kNewDir) + "/status.1", controllerStatus(1));
    VhciSysfs vhci(6, 1);
    EXPECT_EQ(vhci.usbip_vhci_get_free_port(VhciSysfs::SPEED_FULL), 2);
    // Full, high and low speed all share the hs hub; only super speed goes to ss. Asking reserves
    // nothing, which is why the same port comes back each time.
    EXPECT_EQ(vhci.usbip_vhci_get_free_port(VhciSysfs::SPEED_HIGH), 2);
    EXPECT_EQ(vhci.usbip_vhci_get_free_port(VhciSysfs::SPEED_LOW), 2);
    EXPECT_EQ(vhci.usbip_vhci_get_free_port(VhciSysfs::SPEED_SUPER), 16);
    EXPECT_TRUE(log.records().empty());

    // Every port of the first controller taken: the search goes on in the
    // next controller's file.
    std::vector<int> all;
    for (int p = 0; p < 30; ++p)
        all.push_back(p);
    tree.write(std::string(kNewDir) + "/status", controllerStatus(0, all));
    EXPECT_EQ(vhci.usbip_vhci_get_free_port(VhciSysfs::SPEED_HIGH), 30);
    EXPECT_EQ(vhci.usbip_vhci_get_free_port(VhciSysfs::SPEED_SUPER), 45);
}

TEST_F(VhciSysfsTest, NewLayoutSkipsFilesWithFreePortsOnlyOnTheOtherHub) {
    tree.write(std::string(kNewDir) + "/status",
               std::string(kNewHeader) + newLine("hs", 0, 6) + newLine("ss", 1, 4) + newLine("ss", 2, 4));
    tree.write(std::string(kNewDir) + "/status.1",
               std::string(kNewHeader) + newLine("hs", 16, 6) + newLine("hs", 17, 4));
    // The free ss ports 1 and 2 must not satisfy a high-speed request, nor end the search in the
    // first file. The result 17 is read from the port column; counting rows would give another
    // number.
    EXPECT_EQ(VhciSysfs(5, 4).usbip_vhci_get_free_port(VhciSysfs::SPEED_HIGH), 17);
    // "004" is free, "006" is not; runs of blanks count as one separator.
    tree.write(std::string(kNewDir) + "/status",
               std::string(kNewHeader) + "hs \t 0003   006 000\nhs 0004 004 000\n");
    // The rows stop after a few columns, so hub, port and status must be enough. status.1 still
    // offers port 17, and 4 shows that the earlier file wins.
    EXPECT_EQ(VhciSysfs(5, 4).usbip_vhci_get_free_port(VhciSysfs::SPEED_HIGH), 4);
}

TEST_F(VhciSysfsTest, NewLayoutWithEveryPortTakenSaysSo) {
    std::vector<int> all;
    for (int p = 0; p < 30; ++p)
        all.push_back(p);
    tree.write(std::string(kNewDir) + "/status", controllerStatus(0, all));
    // There is no status.1, and its absence ends the search quietly: the one error logged is that
    // of the exhausted ports.
    EXPECT_EQ(VhciSysfs(4, 13).usbip_vhci_get_free_port(VhciSysfs::SPEED_HIGH), -1);
    ASSERT_EQ(log.texts(wxLOG_Error).size(), 1u);
    EXPECT_EQ(log.texts(wxLOG_Error)[0], "There are no more free vhci_hcd ports, this device cant be attached!");
}

TEST_F(VhciSysfsTest, NewLayoutReadFailures) {
    VhciSysfs vhci(6, 1);
    // No vhci_hcd at all: the first file is missing.
    EXPECT_EQ(vhci.usbip_vhci_get_free_port(VhciSysfs::SPEED_HIGH), -1);
    // In this layout a missing first file gives the same message as a full one, unlike the older
    // layout, which reports the errno.
    EXPECT_EQ(log.texts(wxLOG_Error).back(), "There are no more free vhci_hcd ports, this device cant be attached!");

    // A status file that opens but reads nothing.
    tree.mkdir(std::string(kNewDir) + "/status");
    log.clear();
    EXPECT_EQ(vhci.usbip_vhci_get_free_port(VhciSysfs::SPEED_HIGH), -1);
    ASSERT_EQ(log.texts(wxLOG_Error).size(), 1u);
    // A directory can be opened for reading, but reading it fails with EISDIR, 21 on Linux.
    EXPECT_EQ(log.texts(wxLOG_Error)[0], "Error 21 determining free virtual port");

    // A status file that cannot be opened for another reason than its absence.
    std::filesystem::remove(tree.path(std::string(kNewDir) + "/status"));
    // The link points to its own name, so opening it fails with ELOOP, 40 on Linux. The directory
    // of that name had to go first.
    tree.symlink("status", std::string(kNewDir) + "/status");
    log.clear();
    EXPECT_EQ(vhci.usbip_vhci_get_free_port(VhciSysfs::SPEED_HIGH), -1);
    // This failure is logged as a message, not an error, and the search stops without also
    // claiming that the ports ran out.
    ASSERT_EQ(log.texts(wxLOG_Message).size(), 1u);
    EXPECT_EQ(log.texts(wxLOG_Message)[0], "Error 40 reading vhci_hcd status");
    EXPECT_TRUE(log.texts(wxLOG_Error).empty());
}

TEST_F(VhciSysfsTest, FreePortBeyondTheFirstTwoKilobytesIsFound) {
    // 60 ports taken before the free one: the file is longer than 2 KiB.
    std::string s = kNewHeader;
    // The header has 45 characters and 60 rows of 37 make 2220, so the free row begins at offset
    // 2265, past a 2048-byte buffer.
    for (int p = 0; p < 60; ++p)
        s += newLine("hs", p, 6);
    s += newLine("hs", 60, 4);
    ASSERT_GT(s.size(), 2048u);
    tree.write(std::string(kNewDir) + "/status", s);
    EXPECT_EQ(VhciSysfs(6, 1).usbip_vhci_get_free_port(VhciSysfs::SPEED_HIGH), 60);
}

TEST_F(VhciSysfsTest, OldLayoutReadsPortAndStatusColumns) {
    VhciSysfs vhci(4, 12);
    // No file: the driver is not loaded.
    EXPECT_EQ(vhci.usbip_vhci_get_free_port(VhciSysfs::SPEED_HIGH), -1);
    ASSERT_EQ(log.texts(wxLOG_Error).size(), 1u);
    EXPECT_EQ(log.texts(wxLOG_Error)[0], "Error 2 reading vhci_hcd status, is the vhci_hcd driver loaded?");

    // An empty file.
    tree.write(std::string(kOldDir) + "/status", "");
    log.clear();
    EXPECT_EQ(vhci.usbip_vhci_get_free_port(VhciSysfs::SPEED_HIGH), -1);
    // Reading nothing from an empty file is not a failure of the system call, hence errno 0 in the
    // text.
    EXPECT_EQ(log.texts(wxLOG_Error), std::vector<std::string>{"Error 0 reading free virtual port"});

    // The speed plays no part; the first free port wins, a short line is passed over.
    tree.write(std::string(kOldDir) + "/status",
               std::string(kOldHeader) + oldLine(0, 6) + "001\n" + oldLine(2, 4) + oldLine(3, 4));
    // Cleared once for all three searches below; the empty log checked at the end covers the two
    // successes as well as the full table.
    log.clear();
    EXPECT_EQ(vhci.usbip_vhci_get_free_port(VhciSysfs::SPEED_SUPER), 2);
    EXPECT_EQ(vhci.usbip_vhci_get_free_port(VhciSysfs::SPEED_FULL), 2);

    // Every port taken: -1 without a log line.
    tree.write(std::string(kOldDir) + "/status", std::string(kOldHeader) + oldLine(0, 6) + oldLine(1, 6));
    EXPECT_EQ(vhci.usbip_vhci_get_free_port(VhciSysfs::SPEED_FULL), -1);
    EXPECT_TRUE(log.records().empty());
}

TEST_F(VhciSysfsTest, AttachAndDetachLinesForBothLayouts) {
    struct Case {
        int major, minor;
        const char* dir;
    } cases[] = {{6, 1, kNewDir}, {3, 10, kOldDir}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        const std::string attach = std::string(c.dir) + "/attach";
        const std::string detach = std::string(c.dir) + "/detach";
        VhciSysfs vhci(c.major, c.minor);

        // The file has to exist beforehand, as a missing one makes the call fail with an open
        // error.
        tree.write(attach, "");
        EXPECT_EQ(vhci.usbip_vhci_attach_device(5, 23, 4, 3), 0);
        // The arguments are written in call order, in decimal, with single spaces and no line end.
        EXPECT_EQ(tree.read(attach), "5 23 4 3");

        // The whole port number, not its low eight bits.
        tree.write(attach, "");
        // Cut to eight bits, 260 would become 4 and address a different port.
        EXPECT_EQ(vhci.usbip_vhci_attach_device(260, 7, 65538, 2), 0);
        EXPECT_EQ(tree.read(attach), "260 7 65538 2");

        tree.write(detach, "");
        EXPECT_EQ(vhci.usbip_vhci_detach_device(260), 0);
        EXPECT_EQ(tree.read(detach), "260");
        EXPECT_TRUE(log.records().empty());
    }
}

TEST_F(VhciSysfsTest, FailedOpenOrWriteIsAFailure) {
    VhciSysfs vhci(6, 1);
    // Nothing has been created in the tree, so both opens fail with ENOENT, 2.
    EXPECT_EQ(vhci.usbip_vhci_attach_device(0, 3, 1, 2), -1);
    EXPECT_EQ(vhci.usbip_vhci_detach_device(0), -1);
    EXPECT_EQ(log.texts(wxLOG_Error),
              (std::vector<std::string>{"Open error 2 while attaching device to the virtual host controller",
                                        "Open error 2 when detaching device from virtual host controller"}));

    // A file that takes no data: the kernel refuses a line the same way.
    tree.symlink("/dev/full", std::string(kNewDir) + "/attach");
    tree.symlink("/dev/full", std::string(kNewDir) + "/detach");
    log.clear();
    EXPECT_EQ(vhci.usbip_vhci_attach_device(0, 3, 1, 2), -1);
    EXPECT_EQ(vhci.usbip_vhci_detach_device(0), -1);
    EXPECT_EQ(log.texts(wxLOG_Error),
              (std::vector<std::string>{"Write error 28 while attaching device to the virtual host controller",
                                        "Write error 28 when detaching device from virtual host controller"}));
}

TEST_F(VhciSysfsTest, ListPortsWalksEveryControllerFile) {
    tree.write(std::string(kNewDir) + "/status", controllerStatus(0, {3}));
    tree.write(std::string(kNewDir) + "/status.1", controllerStatus(1, {45}));
    std::vector<VhciSysfs::PortStatus> ports = VhciSysfs(6, 1).listPorts();
    ASSERT_EQ(ports.size(), 60u);
    for (int i = 0; i < 60; ++i) {
        // Index and port agree over all 60 entries, so headers are dropped and the files are
        // joined in controller order.
        EXPECT_EQ(ports[i].port, i);
        EXPECT_EQ(ports[i].hub, (i % 30) < 15 ? "hs" : "ss");
        // Taken ports are listed too, unlike in the search for a free one.
        EXPECT_EQ(ports[i].status, (i == 3 || i == 45) ? 6 : 4);
    }
    tree.write(std::string(kOldDir) + "/status", std::string(kOldHeader) + oldLine(0, 4) + oldLine(1, 6));
    // The newer layout's files are still in the tree; two entries show that only the older
    // directory is read.
    ports = VhciSysfs(4, 4).listPorts();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[1].port, 1);
    EXPECT_EQ(ports[1].status, 6);
    // With no hub column to read, the hub stays empty.
    EXPECT_EQ(ports[1].hub, "");
}
