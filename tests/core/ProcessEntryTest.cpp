// The decisions taken before the toolkit starts: which shell, which
// platform paths.
#include "core/ProcessEntry.h"
#include "foundation/PlatformDefaults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Passes the strings on in the form main receives them. argc counts the strings only and the
// closing null comes on top, so {"kdclient", "-a", "-d"} gives argc 3 and four pointers. args is a
// copy of its own, so the writable pointers stay valid until the call returns.
bool scan(std::vector<std::string> args) {
    std::vector<char*> argv;
    // By reference, since the address of a loop copy would dangle after each pass.
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    return preScanConsoleOptions(static_cast<int>(args.size()), argv.data());
}

TEST(PreScanConsoleOptions, ConsoleOptionsInEveryFormSelectTheConsoleShell) {
    // The "-a" in front selects no console shell by itself, so the scan must get past it to the
    // option under test.
    for (const char* option : {"-d", "--drivers", "-i", "--install-service", "-w", "-u", "--uninstall-service",
                               "-t", "--control", "-n", "--daemon", "-h", "--help", "-tVERSION",
                               "--control=LIST"}) {
        EXPECT_TRUE(scan({"kdclient", "-a", option})) << option;
    }
    // What the parser rejects needs no display to say so.
    struct Case {
        std::vector<std::string> args;
    } rejected[] = {
        {{"kdclient", "-N"}}, // letter case counts
        {{"kdclient", "--Daemon"}},
        {{"kdclient", "--controls"}},
        {{"kdclient", "--deamon"}},
        {{"kdclient", "-x"}},
        {{"kdclient", "-gx"}},
        {{"kdclient", "--admin=yes"}},
        {{"kdclient", "-c"}}, // its value is missing
        {{"kdclient", "--log"}},
        {{"kdclient", "-g", "stray"}},
        {{"kdclient", "--"}},
    };
    for (const Case& c : rejected)
        EXPECT_TRUE(scan(c.args)) << c.args.back();
    // A word is accepted here only as an option's value: "x.ini" belongs to "-c", while "stray"
    // after "-g" above is rejected. "-ag" joins two options and "-lx.log" carries its value
    // attached.
    Case desktop[] = {
        {{"kdclient"}},
        {{"kdclient", "-c", "x.ini", "-g"}},
        {{"kdclient", "-cx.ini", "--config=y.ini", "--config", "z.ini"}},
        {{"kdclient", "-ag", "-e", "-p", "-m", "-q", "DE-DE", "-lx.log", "-r", "out"}},
        {{"kdclient", "--admin", "--preferipv6", "--autofind-off", "--start-minimized", "--language=FR-FR"}},
        {{"kdclient", "--display", ":1", "--display=:2", "--g-fatal-warnings"}},
    };
    for (const Case& c : desktop)
        EXPECT_FALSE(scan(c.args)) << c.args.back();
    // The program name itself is never an option.
    EXPECT_FALSE(scan({"-n"}));
}

// The steps share the static PlatformDefaults fields, so their order matters.
TEST(DetectPlatform, LinuxDefaultsAndAndroidDetection) {
    detectPlatform();
    // This machine is no Android device.
    EXPECT_EQ(PlatformDefaults::isAndroid, 0u);
    EXPECT_STREQ(PlatformDefaults::requestPipePath, "/tmp/kdclient");
    EXPECT_STREQ(PlatformDefaults::responsePipePath, "/tmp/kdclient_response");
    EXPECT_EQ(PlatformDefaults::exitCode, 0);

    applyPlatformIdentity("#1 SMP PREEMPT Tue Jan 1 00:00:00 UTC 2030", false);
    EXPECT_EQ(PlatformDefaults::isAndroid, 0u);
    EXPECT_STREQ(PlatformDefaults::requestPipePath, "/tmp/kdclient");

    // The version text is compared upper-cased.
    applyPlatformIdentity("#1 SMP PREEMPT android-mainline", false);
    EXPECT_EQ(PlatformDefaults::isAndroid, 1u);
    EXPECT_STREQ(PlatformDefaults::requestPipePath, "/data/data/kdclient_ipc");
    EXPECT_STREQ(PlatformDefaults::responsePipePath, "/data/data/kdclient_ipc_response");

    // Clears the 1 left by the step before. Otherwise the next check would pass even if the
    // directory flag had no effect.
    detectPlatform();
    applyPlatformIdentity("#1 SMP", true); // "/data/data" exists
    EXPECT_EQ(PlatformDefaults::isAndroid, 1u);
    EXPECT_STREQ(PlatformDefaults::requestPipePath, "/data/data/kdclient_ipc");

    // Detection also takes the Android values back, which leaves later tests in this process with
    // isAndroid at 0.
    detectPlatform();
    EXPECT_EQ(PlatformDefaults::isAndroid, 0u);
}

} // namespace
