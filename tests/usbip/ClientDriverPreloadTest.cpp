// The kernel module preload against a temporary root and working directory,
// with a module loader that records what it was asked instead of touching
// the kernel; and the real module loader once, run without a shell.
#include "usbip/ClientDriverPreload.h"
#include "usbip/KernelModuleLoader.h"
#include "usbip/PlatformRoot.h"
#include "tests/harness/LogCapture.h"
#include "tests/harness/TempTree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testutil::LogCapture;
using testutil::TempTree;

namespace {

// Paths given to the tree start at its top, while the preload code sees the tree's root directory
// as the platform root. So this is /sys/bus/platform/drivers to the code under test.
const char* kDrivers = "root/sys/bus/platform/drivers";

// Notes each request before deciding its result, so a refused insertion still counts as an
// attempt. The hooks let a test make the driver directory appear at a chosen moment, which is the
// only way a load seems to succeed here.
class RecordingLoader : public KernelModuleLoader {
public:
    int runModprobe(const std::string& module) override {
        modprobed.push_back(module);
        if (onModprobe)
            onModprobe();
        return modprobeError;
    }
    // The image is copied by its size, as it may hold zero bytes and its buffer need not outlive
    // the call.
    long initModule(const void* image, size_t size, const char* params) override {
        images.emplace_back(static_cast<const char*>(image), size);
        paramTexts.emplace_back(params);
        // errno is set directly before returning, as with a system call, so that the caller reads
        // this value and not a leftover one. A refused image doesn't reach onInit.
        if (initResult != 0) {
            errno = initErrno;
            return initResult;
        }
        // The count includes the image just added: 1 for the first module, 2 for the second.
        if (onInit)
            onInit(images.size());
        return 0;
    }

    std::vector<std::string> modprobed;
    std::vector<std::string> images;
    std::vector<std::string> paramTexts;
    // An errno value, 0 when modprobe could be run. By itself 0 doesn't bring the driver: that
    // takes onModprobe.
    int modprobeError = 0;
    long initResult = 0;
    int initErrno = 0;
    std::function<void()> onModprobe;
    std::function<void(size_t)> onInit;
};

class ClientDriverPreloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        char buf[4096];
        ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
        savedCwd = buf;
        // A neighbouring driver gives the scan a directory to read and something that must not be
        // taken for vhci_hcd.
        tree.mkdir("root/sys/bus/platform/drivers/usbip-host");
        tree.mkdir("work");
        // Module files are looked up by bare name in the working directory, so the whole process
        // moves into the tree. The old directory has to be saved first for TearDown.
        ASSERT_EQ(::chdir(tree.path("work").c_str()), 0);
        PlatformRoot::setForTesting(tree.path("root"));
        KernelModuleLoader::setForTesting(&loader);
    }
    void TearDown() override {
        // The loader is a member of the fixture and dies with it, so the pointer to it must be
        // withdrawn. Leaving the working directory comes before the tree's own destruction for the
        // same reason.
        KernelModuleLoader::setForTesting(nullptr);
        PlatformRoot::setForTesting("");
        ASSERT_EQ(::chdir(savedCwd.c_str()), 0);
    }

    // A module file as a trusted one must be: root's, not writable by others.
    void writeModule(const std::string& rel, const std::string& content, mode_t mode = 0644) {
        tree.write(rel, content);
        // The mode is set after writing because the umask may have cut the mode the file was
        // created with. The owner is whoever runs the test, so cases that need an accepted file
        // are skipped unless that is root.
        ASSERT_EQ(::chmod(tree.path(rel).c_str(), mode), 0);
    }

    void driverAppears() { tree.mkdir(std::string(kDrivers) + "/vhci_hcd"); }

    // Collects the messages for the user in the order they come, for comparison with the log.
    bool preload() {
        return ClientDriverPreload::preloadClientDriver([this](const wxString& t) { shown.push_back(t.ToStdString()); });
    }

    TempTree tree;
    RecordingLoader loader;
    LogCapture log;
    std::vector<std::string> shown;
    std::string savedCwd;
};

} // namespace

TEST(ClientDriverPreloadPlatform, LinuxNeedsThePreloadAndNamesTheMissingModule) {
    EXPECT_TRUE(ClientDriverPreload::isClientDriverPreloadNeeded());
    EXPECT_TRUE(ClientDriverPreload::getClientDriverErrorText().StartsWith(
        "the kernel module vhci-hcd is not available: "));
}

// An existing driver ends the preload before modprobe is asked, not only before the files are
// read.
TEST_F(ClientDriverPreloadTest, DriverAlreadyPresentRunsNothing) {
    driverAppears();
    EXPECT_TRUE(preload());
    EXPECT_TRUE(loader.modprobed.empty());
    EXPECT_TRUE(loader.images.empty());
    EXPECT_TRUE(shown.empty());
}

TEST_F(ClientDriverPreloadTest, PresenceCountsDirectoriesOnlyNotLinks) {
    // Five steps up from drivers lead to the top of the tree, so the link resolves to the real
    // directory made next. It is passed over for being a link, not for dangling.
    tree.symlink("../../../../../elsewhere", std::string(kDrivers) + "/vhci_hcd");
    tree.mkdir("elsewhere");
    EXPECT_FALSE(ClientDriverPreload::isVhciDriverPresent());
    // The longer name counts too: the match is not on the exact name vhci_hcd.
    tree.mkdir(std::string(kDrivers) + "/vhci_hcd_legacy");
    EXPECT_TRUE(ClientDriverPreload::isVhciDriverPresent());
}

TEST_F(ClientDriverPreloadTest, ModuleLoaderThatBringsTheDriverIsEnough) {
    // Module files lie ready in the working directory, yet none is inserted, since the presence
    // check after modprobe already succeeds. Only vhci-hcd is requested, as modprobe loads
    // dependencies itself.
    loader.onModprobe = [this] { driverAppears(); };
    writeModule("work/usbip-core.ko", "core");
    writeModule("work/vhci-hcd.ko", "vhci");
    EXPECT_TRUE(preload());
    EXPECT_EQ(loader.modprobed, std::vector<std::string>{"vhci-hcd"});
    EXPECT_TRUE(loader.images.empty());
}

TEST_F(ClientDriverPreloadTest, ModuleFilesFromTheWorkingDirectoryInOrder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "module files must be root's; the test is not running as root";
    loader.modprobeError = ENOENT; // no module loader on this system
    // The driver appears only with the second image, so success needs both insertions, the core
    // first because vhci-hcd depends on it.
    loader.onInit = [this](size_t n) {
        if (n == 2)
            driverAppears();
    };
    // The literal is split because E is a hex digit and would be read into the \x7f escape. The
    // length is 1 + 8 + 1 + 5 = 15, and the zero byte inside shows that the image isn't treated as
    // a C string.
    writeModule("work/usbip-core.ko", std::string("\x7f" "ELF core\0image", 15));
    writeModule("work/vhci-hcd.ko", "vhci image");
    // The system copies differ in content, so the images compared below prove which directory was
    // used.
    writeModule("root/system/lib/modules/usbip-core.ko", "other core");
    writeModule("root/system/lib/modules/vhci-hcd.ko", "other vhci");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(preload());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error 2 modprobing vhci, No such file or directory\n");
    ASSERT_EQ(loader.images.size(), 2u);
    EXPECT_EQ(loader.images[0], std::string("\x7f" "ELF core\0image", 15));
    EXPECT_EQ(loader.images[1], "vhci image");
    EXPECT_EQ(loader.paramTexts, (std::vector<std::string>{"", ""}));
    EXPECT_TRUE(shown.empty());
}

TEST_F(ClientDriverPreloadTest, IncompleteWorkingDirectoryFallsBackToSystemModules) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "module files must be root's; the test is not running as root";
    // One file of the pair isn't enough: the core found here is left alone and both modules come
    // from the system directory, so that two builds are never mixed.
    writeModule("work/usbip-core.ko", "core");
    writeModule("root/system/lib/modules/usbip-core.ko", "system core");
    writeModule("root/system/lib/modules/vhci-hcd.ko", "system vhci");
    // Both inserted, yet no driver appears: the presence test decides.
    EXPECT_FALSE(preload());
    EXPECT_EQ(loader.images, (std::vector<std::string>{"system core", "system vhci"}));
}

TEST_F(ClientDriverPreloadTest, NoModuleFilesAnywhereFailsSilently) {
    EXPECT_FALSE(preload());
    // Modprobe ran without bringing the driver, and that alone is no reason to tell the user
    // anything.
    EXPECT_EQ(loader.modprobed.size(), 1u);
    EXPECT_TRUE(loader.images.empty());
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(log.records().empty());
}

TEST_F(ClientDriverPreloadTest, EmptyCoreModuleStopsBeforeVhci) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "module files must be root's; the test is not running as root";
    writeModule("work/usbip-core.ko", "");
    writeModule("work/vhci-hcd.ko", "vhci");
    EXPECT_FALSE(preload());
    EXPECT_TRUE(loader.images.empty());
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], "Error, zero byte usbip-core.ko, its probably corrupt");
    // Only the start is compared, as the rest is an error text; rfind with position 0 matches
    // nowhere but at the beginning.
    EXPECT_EQ(shown[1].rfind("Cannot read 'usbip-core.ko': ", 0), 0u) << shown[1];
    // What the user is shown is also logged as an error, text for text and in the same order.
    EXPECT_EQ(log.texts(wxLOG_Error), shown);
}

TEST_F(ClientDriverPreloadTest, KernelRefusingTheModule) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "module files must be root's; the test is not running as root";
    writeModule("work/usbip-core.ko", "core");
    writeModule("work/vhci-hcd.ko", "vhci");
    loader.initResult = -1;
    loader.initErrno = EPERM;
    EXPECT_FALSE(preload());
    EXPECT_EQ(loader.images.size(), 1u); // vhci-hcd is not tried
    EXPECT_EQ(shown, std::vector<std::string>{
                         "init_module error inserting 'usbip-core.ko': -1 Operation not permitted. Your kernel "
                         "probably was not compiled with dynamic module loading functionality"});
    EXPECT_EQ(log.texts(wxLOG_Error), shown);
}

TEST_F(ClientDriverPreloadTest, UntrustedModuleFilesAreNotInserted) {
    struct Case {
        const char* what;
        mode_t mode;
        // In 0664 the group may write (020), in 0646 the others may (002). The third mode is fine,
        // so only the owner can cause the refusal.
        bool otherOwner;
    } cases[] = {{"group-writable", 0664, false}, {"world-writable", 0646, false}, {"not root's", 0644, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeModule("work/usbip-core.ko", "core", c.mode);
        if (c.otherOwner) {
            if (::geteuid() != 0)
                continue; // every file this test makes is someone else's already
            ASSERT_EQ(::chown(tree.path("work/usbip-core.ko").c_str(), 65534, 65534), 0);
        }
        // Each round reuses the same path and message list; without clearing, the second round
        // would see four messages instead of two.
        shown.clear();
        EXPECT_FALSE(ClientDriverPreload::loadModule("usbip-core.ko", [this](const wxString& t) {
            shown.push_back(t.ToStdString());
        }));
        EXPECT_TRUE(loader.images.empty());
        EXPECT_EQ(shown, (std::vector<std::string>{
                             "Refusing to load driver usbip-core.ko: it must be a file owned by root that group "
                             "and others cannot write",
                             "Cannot read 'usbip-core.ko': Operation not permitted"}));
    }
    // A directory in the module's place is no module either.
    std::filesystem::remove(tree.path("work/usbip-core.ko"));
    tree.mkdir("work/usbip-core.ko");
    // No callback is given, so the refusal has to work without anyone to show it to.
    EXPECT_FALSE(ClientDriverPreload::loadModule("usbip-core.ko", {}));
    EXPECT_TRUE(loader.images.empty());
}

TEST_F(ClientDriverPreloadTest, MissingModuleFileSaysWhy) {
    EXPECT_FALSE(ClientDriverPreload::loadModule("/nonexistent/vhci-hcd.ko", [this](const wxString& t) {
        shown.push_back(t.ToStdString());
    }));
    // The same errno is told twice, first with its number 2 by the opening step, then as the
    // reason the file couldn't be read.
    EXPECT_EQ(shown, (std::vector<std::string>{"Failed to load driver /nonexistent/vhci-hcd.ko, 2 (No such file or "
                                               "directory)",
                                               "Cannot read '/nonexistent/vhci-hcd.ko': No such file or directory"}));
}

// The real loader runs modprobe itself, without a shell, and reports only
// whether it could be run: a module that does not exist is no error here.
TEST(KernelModuleLoaderReal, RunsModprobeWithoutAShell) {
    const bool haveModprobe = ::access("/usr/sbin/modprobe", X_OK) == 0 || ::access("/sbin/modprobe", X_OK) == 0;
    if (!haveModprobe)
        GTEST_SKIP() << "modprobe (package kmod) is not installed";
    KernelModuleLoader real;
    testing::internal::CaptureStderr();
    // A shell would split this at the semicolon and run touch. Passed as one argument it is merely
    // an odd module name, which modprobe fails to find, and that still returns 0.
    EXPECT_EQ(real.runModprobe("harlune-no-such-module;touch /tmp/harlune-shell-ran"), 0);
    // Modprobe's complaint about the unknown module is swallowed to keep the test output quiet.
    testing::internal::GetCapturedStderr();
    EXPECT_NE(::access("/tmp/harlune-shell-ran", F_OK), 0);
}
