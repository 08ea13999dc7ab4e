// The core's process-level behaviour in one process: the command line, the
// start-up choices (configuration file, log target, administrator mode,
// vhci_hcd access), the exit chain and its clean-up, custom commands, the
// debug-mode toggle, the delay threads and the daemon's message log.
#include "core/ConsoleController.h"
#include "core/LocalApplication.h"
#include "core/SigtermWatcher.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/AppExitRequestPayload.h"
#include "foundation/DelayedPosts.h"
#include "foundation/MainThreadWait.h"
#include "foundation/FileCustomLog.h"
#include "foundation/MemoryCustomLog.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/PlatformDefaults.h"
#include "foundation/PortPowerControlPayload.h"
#include "foundation/PosixEventLog.h"
#include "foundation/QualifiedAddressPayload.h"
#include "foundation/StringPayload.h"
#include "harness/EventPump.h"
#include "harness/EventRecorder.h"
#include "usbip/PlatformRoot.h"
#include "tests/harness/LogCapture.h"
#include "tests/harness/TempTree.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Each test builds its own core on the one wx application object of the test process, so state
// that lives outside the core is shared between tests and has to be put back by hand.
class Core : public LocalApplication {
public:
    Core() : LocalApplication(wxAppConsole::GetInstance()) {}
};

using testutil::LogCapture;

// ---------------------------------------------------------------------------
// Command line

struct Parsed {
    // The value comes straight from wxCmdLineParser::Parse: 0 for success, -1 when help was asked
    // for, and a positive number for errors.
    int parseResult = 0;
    // It starts as true, so a test that expects false also proves that the error hook was called.
    bool errorHookResult = true;
};

// Takes the same path as a real start: the core declares its options, the parser reads the
// arguments, and the outcome goes to the matching hook of the core. For help neither hook is
// called here.
Parsed parse(Core& core, std::vector<std::string> args) {
    // The parser takes the first argument for the program name and skips it, so without this the
    // first option would be lost.
    args.insert(args.begin(), "kdclient");
    // The pointers refer to the strings in args, so that vector must not change from here until
    // parsing has ended.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    // The closing null follows the convention for argv and is not part of the count, which is
    // taken from args.
    argv.push_back(nullptr);
    wxCmdLineParser parser(static_cast<int>(args.size()), argv.data());
    core.OnInitCmdLineImpl(parser);
    Parsed parsed;
    // Passing false keeps the parser from showing the usage text by itself.
    parsed.parseResult = parser.Parse(false);
    if (parsed.parseResult == 0)
        EXPECT_TRUE(core.OnCmdLineParsedImpl(parser));
    else if (parsed.parseResult > 0)
        parsed.errorHookResult = core.OnCmdLineErrorImpl(parser);
    return parsed;
}

// These are the values that the start-up code finds when an option is left out. Auto-find is the
// only switch here that begins as on.
TEST(CoreCommandLine, NoOptionsGiveTheStartValues) {
    Core core;
    ASSERT_EQ(parse(core, {}).parseResult, 0);
    EXPECT_TRUE(core.language().empty());
    EXPECT_TRUE(core.configPath().empty());
    EXPECT_TRUE(core.controlCommand().empty());
    EXPECT_TRUE(core.redirectPath().empty());
    EXPECT_TRUE(core.logTarget().empty());
    EXPECT_FALSE(core.adminMode);
    EXPECT_FALSE(core.preferIPv6);
    EXPECT_TRUE(core.autoFindAtStart);
    EXPECT_FALSE(core.startMinimized);
    EXPECT_FALSE(core.daemonMode);
    EXPECT_FALSE(core.traceMsgs);
}

// One run uses the short names and a second the long ones, each with values unlike the defaults,
// so an option wired to the wrong member is noticed.
TEST(CoreCommandLine, EveryEntryReachesItsMember) {
    Core core;
    ASSERT_EQ(parse(core, {"-c", "a.ini", "-a", "-t", "LIST", "-p", "-q", "de-de", "-e", "-g", "-r", "out.txt", "-l",
                           "/tmp/x.log", "-m", "-n"})
                  .parseResult,
              0);
    // Parsing keeps the path as typed; it is made absolute later, when the configuration is
    // loaded.
    EXPECT_EQ(core.configPath(), "a.ini");
    EXPECT_TRUE(core.adminMode);
    EXPECT_EQ(core.controlCommand(), "LIST");
    EXPECT_TRUE(core.preferIPv6);
    // The language code is turned to capitals, so de-de becomes DE-DE.
    EXPECT_EQ(core.language(), "DE-DE");
    EXPECT_FALSE(core.autoFindAtStart);
    EXPECT_TRUE(core.startMinimized);
    EXPECT_EQ(core.redirectPath(), "out.txt");
    EXPECT_EQ(core.logTarget(), "/tmp/x.log");
    EXPECT_TRUE(core.traceMsgs);
    EXPECT_TRUE(core.daemonMode);

    Core longNames;
    // Long options take their value either after an equals sign or as the next argument, and both
    // forms appear here.
    ASSERT_EQ(parse(longNames, {"--config=b.ini", "--admin", "--control", "VERSION", "--preferipv6", "--language",
                                "zh-cn", "--autofind-off", "--start-minimized", "--redirect", "r.txt", "--log",
                                "OSEventLog", "--daemon"})
                  .parseResult,
              0);
    EXPECT_EQ(longNames.configPath(), "b.ini");
    EXPECT_EQ(longNames.controlCommand(), "VERSION");
    EXPECT_EQ(longNames.language(), "ZH-CN");
    EXPECT_EQ(longNames.logTarget(), "OSEventLog");
    EXPECT_TRUE(longNames.adminMode && longNames.preferIPv6 && longNames.startMinimized && longNames.daemonMode);
    EXPECT_FALSE(longNames.autoFindAtStart);
}

// The default log target depends on two options together, so it can be settled only after the
// whole command line has been read.
TEST(CoreCommandLine, DaemonLogsToSyslogUnlessALogFileIsGiven) {
    Core daemon;
    // With -n alone the core fills in the syslog name itself, the same text a user could give with
    // -l.
    ASSERT_EQ(parse(daemon, {"-n"}).parseResult, 0);
    EXPECT_EQ(daemon.logTarget(), "OSEventLog");
    Core withFile;
    ASSERT_EQ(parse(withFile, {"-n", "-l", "/tmp/x.log"}).parseResult, 0);
    EXPECT_EQ(withFile.logTarget(), "/tmp/x.log");
    Core desktop;
    ASSERT_EQ(parse(desktop, {"-g"}).parseResult, 0);
    // An empty target is not an error: the start-up code later picks the memory log for it.
    EXPECT_TRUE(desktop.logTarget().empty());
}

// Help ends the start with exit code 0, while a bad command line makes the error hook return false
// and sets the exit code to 2.
TEST(CoreCommandLine, HelpAndErrorsEndTheProcessWithTheirExitCodes) {
    {
        Core core;
        EXPECT_EQ(parse(core, {"-h"}).parseResult, -1); // help: exit code stays 0
        EXPECT_EQ(PlatformDefaults::exitCode, 0);
    }
    // The cases cover unknown options, an option without its value, a stray argument, and -t at
    // the end of a line with nothing after it.
    for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
             {"--no-such-option"}, {"-i"}, {"-c"}, {"stray"}, {"-n", "-t"}}) {
        Core core;
        // The exit code is global, so it is cleared each round; otherwise the 2 from the case
        // before would let a failing case pass.
        PlatformDefaults::exitCode = 0;
        const Parsed parsed = parse(core, bad);
        EXPECT_GT(parsed.parseResult, 0) << bad.front();
        EXPECT_FALSE(parsed.errorHookResult);
        EXPECT_EQ(PlatformDefaults::exitCode, 2) << bad.front();
    }
    // Later tests in this process must not inherit the error code.
    PlatformDefaults::exitCode = 0;
}

// The parser gets no arguments here; the usage text comes only from what the core declares.
TEST(CoreCommandLine, UsageShowsEveryEntryAndTheLogo) {
    Core core;
    wxCmdLineParser parser;
    core.OnInitCmdLineImpl(parser);
    const wxString usage = parser.GetUsageString();
    EXPECT_TRUE(usage.StartsWith("Harlune 5.4.9, Harlune")) << usage;
    for (const char* text :
         {"--help", "Display this help", "--config", "configuration file to use", "--admin", "--control",
          "Issue command to running client", "--preferipv6", "--language",
          "Set language [EN-US, ZH-CN, FR-FR, RU-RU, DE-DE, IT-IT, ES-AR]", "--autofind-off",
          "--start-minimized", "--redirect",
          "When used with argument t, redirect output to file instead of console", "--log",
          "log file to write (\"OSEventLog\"=syslog)", "-m", "--daemon", "run as a daemon"}) {
        EXPECT_TRUE(usage.Contains(text)) << text;
    }
}

// ---------------------------------------------------------------------------
// Start-up choices

TEST(CoreStartUp, RelativeConfigPathIsMadeAbsoluteAndLogged) {
    // The working directory belongs to the whole process, so it is saved here and put back before
    // the file is checked through the tree's absolute path.
    testutil::TempTree tree;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(tree.root());
    LogCapture log;
    {
        // The inner block ends the core's life before the file is read from disk.
        Core core;
        core.setConfigPath("relative.ini");
        core.initializeAndLoadConfig();
        EXPECT_EQ(core.configPath(), wxString(tree.path("relative.ini")));
        EXPECT_TRUE(log.has("Using config at " + tree.path("relative.ini")));
        // A write that lands in the file under the tree proves that the logged path is also the
        // one in use.
        EXPECT_TRUE(core.configWriteString("/General/Language", "FR-FR"));
    }
    std::filesystem::current_path(before);
    EXPECT_NE(tree.read("relative.ini").find("Language=FR-FR"), std::string::npos);
}

TEST(CoreStartUp, AdministratorModeFromTheOptionOrTheConfiguration) {
    testutil::TempTree tree;
    LogCapture log;
    // Either source can switch the mode on, and a stored 0 does not overrule the option.
    struct Case {
        bool option;
        const char* stored; // null: no key
        bool expected;
    } cases[] = {{false, nullptr, false}, {false, "1", true}, {false, "0", false}, {true, "0", true}};
    for (const Case& c : cases) {
        Core core;
        core.openConfigFile(wxString(tree.path("admin.ini")));
        // All cases share one file, so the key left by the case before is removed first; without
        // this the null case would read an old value.
        core.configDeleteEntry("/General/AdminMode");
        if (c.stored)
            core.configWriteString("/General/AdminMode", c.stored);
        core.adminMode = c.option;
        // The captured lines are cleared as well, so the check below sees only the line of this
        // case.
        log.clear();
        core.initAdminIfSet();
        EXPECT_EQ(core.adminMode, c.expected) << c.option << (c.stored ? c.stored : "-");
        EXPECT_EQ(log.has("Administrator mode"), c.expected);
    }
}

TEST(CoreStartUp, LogTargetChoice) {
    testutil::TempTree tree;
    // A given path wins over daemon mode. With no target, the daemon logs to syslog and a desktop
    // start keeps its log in memory.
    struct Case {
        wxString logTarget;
        bool daemon;
        int expected; // 0 file, 1 syslog, 2 memory
    } cases[] = {{wxString(tree.path("x.log")), true, 0}, {wxString(tree.path("y.log")), false, 0},
                 {"OSEventLog", false, 1},                {"", true, 1},
                 {"", false, 2}};
    for (const Case& c : cases) {
        // initLogging replaces the process-wide wx log target, so the current one is kept for
        // putting back.
        wxLog* before = wxLog::GetActiveTarget();
        {
            Core core;
            core.setLogTarget(c.logTarget);
            core.daemonMode = c.daemon;
            core.initLogging();
            ASSERT_NE(core.activeLog(), nullptr);
            EXPECT_EQ(wxLog::GetActiveTarget(), static_cast<wxLog*>(core.activeLog()));
            // The three checks are written as equalities, so each case proves the expected type
            // and also rules out the other two.
            EXPECT_EQ(dynamic_cast<FileCustomLog*>(core.activeLog()) != nullptr, c.expected == 0) << c.logTarget;
            EXPECT_EQ(dynamic_cast<PosixEventLog*>(core.activeLog()) != nullptr, c.expected == 1) << c.logTarget;
            EXPECT_EQ(dynamic_cast<MemoryCustomLog*>(core.activeLog()) != nullptr, c.expected == 2) << c.logTarget;
            // The old target goes back before the core's log is deleted, or wx would be left with
            // a pointer to a dead object and the next log line would use it.
            wxLog::SetActiveTarget(before);
            delete core.activeLog();
        }
    }
}

// The check needs the driver's directory and all three port files in the layout of the running
// kernel; each part is taken away in turn.
TEST(CoreStartUp, VhciAccessCheckFollowsTheKernelsLayout) {
    testutil::TempTree tree;
    // System paths are looked up below the temporary tree from here on, so the result does not
    // depend on whether the test machine has the module loaded.
    PlatformRoot::setForTesting(tree.root());
    Core core;
    const char* const newLayout = "sys/devices/platform/vhci_hcd.0/";
    const char* const oldLayout = "sys/devices/platform/vhci_hcd/";
    tree.mkdir("sys/bus/platform/drivers/vhci_hcd");
    // Only the layout before Linux 4.13: this kernel uses the new one.
    for (const char* file : {"attach", "detach", "status"})
        tree.write(std::string(oldLayout) + file, "");
    EXPECT_TRUE(core.isVhciUnavailable());
    for (const char* file : {"attach", "detach", "status"})
        tree.write(std::string(newLayout) + file, "");
    EXPECT_FALSE(core.isVhciUnavailable());
    // Each round removes one file and writes it back, so exactly one is missing at the time of the
    // check.
    for (const char* file : {"attach", "detach", "status"}) {
        std::filesystem::remove(tree.path(std::string(newLayout) + file));
        EXPECT_TRUE(core.isVhciUnavailable()) << file;
        tree.write(std::string(newLayout) + file, "");
    }
    // All three port files exist again at this point, so it is the missing driver directory alone
    // that makes the answer true.
    std::filesystem::remove_all(tree.path("sys/bus/platform/drivers/vhci_hcd"));
    EXPECT_TRUE(core.isVhciUnavailable());
    // The root override holds for the whole process and would mislead later tests.
    PlatformRoot::setForTesting("");
}

// Each answer replaces the whole file and gets a line end. The texts hold percent signs and
// accented letters to show that they are written as UTF-8 and are not read as a format.
TEST(CoreStartUp, ResponseOutputterReplacesTheRedirectFile) {
    testutil::TempTree tree;
    Core core;
    core.setRedirectPath(wxString(tree.path("answer.txt")));
    // The old content is longer than the new answer, so a write that did not truncate would leave
    // its tail behind.
    tree.write("answer.txt", "earlier content\nmore\n");
    core.responseOutputter("5.4.9");
    EXPECT_EQ(tree.read("answer.txt"), "5.4.9\n");
    core.responseOutputter(wxString::FromUTF8("d\xc3\xa9j\xc3\xa0 100%s"));
    EXPECT_EQ(tree.read("answer.txt"), "d\xc3\xa9j\xc3\xa0 100%s\n");
    // A file that cannot be opened: the text goes to the log instead.
    LogCapture log;
    core.setRedirectPath(wxString(tree.path("no/such/dir/answer.txt")));
    core.responseOutputter("lost? 50%d");
    // The percent sequence must survive in the log too, which it would not if the text were passed
    // on as the format string.
    EXPECT_TRUE(log.has("lost? 50%d"));
}

TEST(CoreStartUp, DaemonAnswersQuestionsWithYesAndLogsThem) {
    LogCapture log;
    Core core;
    core.daemonMode = true;
    // Nobody can answer a dialog in daemon mode, so the call returns at once, and the log line is
    // the only trace of the question.
    EXPECT_EQ(core.askQuestion("Quit 100%s?", wxICON_QUESTION), wxYES);
    EXPECT_TRUE(log.has("Quit 100%s? -> defaulting to YES because client is running as a service"));
}

// The controller comes from the factory that the executable's entry hands
// the core: its name is the log target, and the clean-up deletes it without
// calling stop.
TEST(CoreStartUp, ControllerComesFromTheFactoryAndIsDeletedWithoutStop) {
    // The probe notes each call in a vector owned by the test, since the object itself is gone by
    // the time the calls are checked.
    struct Probe : Controller {
        Probe(const wxString& name, Application* application, bool adminMode, std::vector<std::string>& calls)
            : Controller(name, application, adminMode), calls(calls) {}
        ~Probe() override { calls.push_back("deleted"); }
        void start() override { calls.push_back("start"); }
        void stop() override { calls.push_back("stop"); }
        std::vector<std::string>& calls;
    };
    // Both vectors are declared before the core and so are destroyed after it; the probe's
    // destructor and the factory hold references to them.
    std::vector<std::string> calls;
    std::vector<ControllerKind> kinds;
    Core core;
    core.setLogTarget("/var/log/kdclient.log");
    core.adminMode = true;
    // The factory returns an owning pointer, while buildController hands out a plain one, which
    // the core then keeps in its controller member.
    core.setControllerFactory([&](ControllerKind kind, const wxString& name, Application* application,
                                  bool adminMode) -> std::unique_ptr<Controller> {
        kinds.push_back(kind);
        return std::make_unique<Probe>(name, application, adminMode, calls);
    });
    core.controller = core.buildController(ControllerKind::desktop);
    ASSERT_NE(core.controller, nullptr);
    EXPECT_EQ(kinds, std::vector<ControllerKind>{ControllerKind::desktop});
    EXPECT_EQ(core.controller->name, "/var/log/kdclient.log");
    EXPECT_EQ(core.controller->application, &core);
    EXPECT_TRUE(core.controller->adminMode);
    core.deleteServices();
    EXPECT_EQ(core.controller, nullptr);
    // One entry means that neither start nor stop was called between building the probe and
    // deleting it.
    EXPECT_EQ(calls, std::vector<std::string>{"deleted"});

    // A core without a factory knows only the console controller.
    Core bare;
    Controller* console = bare.buildController(ControllerKind::console);
    EXPECT_NE(dynamic_cast<ConsoleController*>(console), nullptr);
    // This controller was never stored in the core, so the caller has to delete it.
    delete console;
    // A kind that cannot be built gives null, which callers have to check for.
    EXPECT_EQ(bare.buildController(ControllerKind::desktop), nullptr);
}

// ---------------------------------------------------------------------------
// Exit chain

class ExitChain : public ::testing::Test {
protected:
    // An exit closes the delayed posts and the main-thread waits for the whole process, so both
    // are opened again in case an earlier test ran the chain.
    void SetUp() override {
        DelayedPosts::reopen();
        MainThreadWait::reopen();
        core.openConfigFile(wxString(tree.path("exit.ini")));
        // Daemon mode answers questions with yes, so no dialog can hold up the exit.
        core.daemonMode = true;
        core.bindEvents();
        // The controller also serves as the end marker: the clean-up deletes it and sets the
        // member to null, and the tests wait for that.
        core.controller = new ConsoleController("x", &core, false);
    }
    void TearDown() override {
        // The handlers must go before the core is destroyed, or an event still in the queue would
        // reach a dead object.
        core.unbindEvents();
        DelayedPosts::reopen();
        MainThreadWait::reopen();
    }

    // The tree is declared before the core and therefore outlives it, so the configuration file's
    // directory is still there while the core is being destroyed.
    testutil::TempTree tree;
    Core core;
    testutil::EventRecorder recorder{APP_EVENT_SHUTDOWN_DRIVER, APP_EVENT_SHUTDOWN_CONNECTIONS,
                                     APP_EVENT_CONNECTION_MANAGER_STOPPED, APP_EVENT_DRIVER_COMMAND,
                                     APP_EVENT_USER_COMMAND};
};

// With no driver built, the chain skips the driver step and goes on to the connections. Two exit
// requests are posted to show that the second does not start it again.
TEST_F(ExitChain, WithoutDriverGoesStraightToTheCleanUpOnce) {
    core.configWriteInt("/General/Unsaved", 42, false); // written only by the final flush
    AppEventBus::post(APP_EVENT_EXIT_REQUEST, AppExitRequestPayload(true));
    AppEventBus::post(APP_EVENT_EXIT_REQUEST, AppExitRequestPayload(false));
    ASSERT_TRUE(testutil::pumpUntil([this] { return core.controller == nullptr; }, 30000));
    // The extra time lets a wrongly repeated step show up in the counts below.
    testutil::pumpFor(100);
    EXPECT_EQ(recorder.count(APP_EVENT_SHUTDOWN_DRIVER), 0u);
    EXPECT_EQ(recorder.count(APP_EVENT_SHUTDOWN_CONNECTIONS), 1u);
    EXPECT_EQ(recorder.count(APP_EVENT_CONNECTION_MANAGER_STOPPED), 1u);
    EXPECT_FALSE(core.configStore().isOpen());
    // The value was written without a flush, so finding it on disk shows that the clean-up saves
    // the store before closing it.
    EXPECT_NE(tree.read("exit.ini").find("Unsaved=42"), std::string::npos);
    // Delay threads started from now on post nothing.
    EXPECT_TRUE(DelayedPosts::isCancelled());
}

TEST_F(ExitChain, DriverStopsFirstAndDeleteConfigOnExitRemovesTheFile) {
    // A driver command builds the driver bridge on demand.
    AppEventBus::post(APP_EVENT_CUSTOM_COMMAND, StringPayload("driver,Probe"));
    // The bridge is built while the command is handled, so the forwarded event also tells that the
    // driver now exists and the exit has something to stop.
    ASSERT_TRUE(testutil::pumpUntil([this] { return recorder.count(APP_EVENT_DRIVER_COMMAND) == 1; }, 30000));
    ASSERT_NE(core.clientDriver(), nullptr);
    // The write makes sure that there is a file to delete; otherwise the last check would pass
    // without any removal.
    core.configWriteString("/General/Language", "DE-DE");
    ASSERT_TRUE(std::filesystem::exists(tree.path("exit.ini")));
    core.deleteConfigOnExit = true;

    AppEventBus::post(APP_EVENT_EXIT_REQUEST, AppExitRequestPayload(true)); // no device in use: no question
    ASSERT_TRUE(testutil::pumpUntil([this] { return core.controller == nullptr; }, 30000));
    EXPECT_EQ(recorder.count(APP_EVENT_SHUTDOWN_DRIVER), 1u);
    EXPECT_EQ(recorder.count(APP_EVENT_SHUTDOWN_CONNECTIONS), 1u);
    EXPECT_EQ(core.clientDriver(), nullptr);
    // The removal has to follow the last write, since a later flush would create the file again.
    EXPECT_FALSE(std::filesystem::exists(tree.path("exit.ini")));
}

// The restart the settings dialog asks for: the program again, with the
// options that chose this start's configuration file, log target, message
// logging and modes, started and not waited for.
TEST_F(ExitChain, RestartRunsTheProgramAgainWithThisStartsOptionsAndDoesNotWait) {
    // Relative paths are resolved against the directory of this start, so it is read before
    // parsing.
    const std::string cwd = std::filesystem::current_path().string();
    ASSERT_EQ(parse(core, {"-c", "rel.ini", "-l", "x.log", "-m", "-a", "-e", "-g", "-q", "de-de", "-p"}).parseResult,
              0);
    // The order is fixed by the core and not by what was typed: -p comes before -e here. The two
    // paths become absolute, and -g and -q are not passed on.
    const std::vector<std::string> expected{"-c", cwd + "/rel.ini", "-l", cwd + "/x.log", "-m", "-a", "-p", "-e"};
    std::vector<std::string> passed;
    for (const wxString& argument : core.restartArguments())
        passed.push_back(argument.utf8_string());
    EXPECT_EQ(passed, expected);

    // The new program writes its arguments, then waits for the old one's
    // exit chain to have ended.
    tree.write("restart.sh", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done >\"$0.args.tmp\"\n"
                             "mv \"$0.args.tmp\" \"$0.args\"\n"
                             "i=0; while [ ! -e \"$0.go\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
                             "echo ended >\"$0.done\"\n");
    // The script has to be executable, as it is started as a program.
    std::filesystem::permissions(tree.path("restart.sh"), std::filesystem::perms::owner_all);
    core.setRestartProgramForTesting(tree.path("restart.sh"));
    // The script waits for the .go file in up to 600 steps of a tenth of a second, about a minute.
    // An exit chain that waited for it would therefore miss the 30-second limit below.
    core.restartOnExit = true;
    AppEventBus::post(APP_EVENT_EXIT_REQUEST, AppExitRequestPayload(false));
    ASSERT_TRUE(testutil::pumpUntil([this] { return core.controller == nullptr; }, 30000));
    EXPECT_FALSE(std::filesystem::exists(tree.path("restart.sh.done"))) << "the old process waited for the new one";
    // The script writes its arguments under a temporary name and renames the file when it is
    // complete, so once this name exists the content can be read in full.
    ASSERT_TRUE(testutil::pumpUntil([this] { return std::filesystem::exists(tree.path("restart.sh.args")); }, 30000));
    std::string lines;
    for (const std::string& argument : expected)
        lines += argument + "\n";
    EXPECT_EQ(tree.read("restart.sh.args"), lines);
    // This releases the script, and waiting for its last file lets it finish before the tree is
    // removed.
    tree.write("restart.sh.go", "");
    EXPECT_TRUE(testutil::pumpUntil([this] { return std::filesystem::exists(tree.path("restart.sh.done")); }, 30000));
}

TEST_F(ExitChain, CustomCommandsForwardTheirRest) {
    // The word before the first comma selects the target, whatever its case; the rest is forwarded
    // as typed. So driver,mixed,Case gives mixed,Case. An empty rest or an unknown word posts
    // nothing.
    struct Case {
        const char* text;
        int id;               // 0: nothing posted
        const char* forwarded;
    } cases[] = {
        {"DRIVER,Abc", APP_EVENT_DRIVER_COMMAND, "Abc"},
        {"driver,mixed,Case", APP_EVENT_DRIVER_COMMAND, "mixed,Case"},
        {"DRIVER,", 0, nullptr},
        {"USER,traceMsgs=on", APP_EVENT_USER_COMMAND, "traceMsgs=on"},
        {"uSeR,traceMsgs=off", APP_EVENT_USER_COMMAND, "traceMsgs=off"},
        {"USER,", 0, nullptr},
        {"OTHER,x", 0, nullptr},
        {"", 0, nullptr},
    };
    for (const Case& c : cases) {
        recorder.clear();
        AppEventBus::post(APP_EVENT_CUSTOM_COMMAND, StringPayload(c.text));
        // A case that expects an event may wait long, as the first driver command builds the
        // bridge. One that expects none waits the full 200 ms. The result is not tested here
        // because the counts below decide.
        testutil::pumpUntil([this] { return recorder.count() > 0; }, c.id ? 30000 : 200);
        if (!c.id) {
            EXPECT_EQ(recorder.count(), 0u) << c.text;
            continue;
        }
        ASSERT_EQ(recorder.count(c.id), 1u) << c.text;
        // The rest travels as the string of the event and not as its payload, unlike the command
        // that came in.
        EXPECT_EQ(recorder.get(c.id)->GetString(), c.forwarded);
    }
}

// No server is connected, so the request ends in a message before any debug state has changed.
TEST_F(ExitChain, DebugModeNeedsExactlyOneServer) {
    testutil::EventRecorder boxes{APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX, APP_EVENT_SET_DRIVER_DEBUG};
    AppEventBus::post(APP_EVENT_TOGGLE_DEBUG_MODE);
    ASSERT_TRUE(testutil::pumpUntil([&] { return boxes.count(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX) == 1; }));
    const MessageBoxEvent box = boxes.get(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX)->GetPayload<MessageBoxEvent>();
    EXPECT_EQ(box.text, "Please connect to a server before using Debug Mode");
    // 516 is 0x204 in hexadecimal.
    EXPECT_EQ(box.style, 516);
    EXPECT_EQ(boxes.count(APP_EVENT_SET_DRIVER_DEBUG), 0u);
    EXPECT_FALSE(core.debugMode);
    // The refusal comes before the driver bridge would be built, so a failed attempt leaves
    // nothing running.
    EXPECT_EQ(core.clientDriver(), nullptr);
}

// ---------------------------------------------------------------------------
// Delayed posts

TEST(DelayedPostsOfTheCore, PostAfterTheirPauseAndNothingOnceTheExitBegan) {
    // An exit run by an earlier test would leave posting switched off and make the first half
    // fail.
    DelayedPosts::reopen();
    Core core;
    // The core has no handlers bound in this test, so the power-cycle handler is called directly
    // with an event made by hand.
    auto powerCycle = [&core](uint32_t address, uint16_t connectionId) {
        wxThreadEvent event(wxEVT_THREAD, APP_EVENT_POWER_CYCLE_PORT);
        event.SetPayload(QualifiedAddressPayload(address, connectionId));
        core.handlePowerCyclePort(event);
    };
    testutil::EventRecorder recorder{APP_EVENT_USE_DEVICE, APP_EVENT_SET_PORT_POWER};
    // The arguments are the address, the connection and the pause in seconds; 0 still goes through
    // the event queue.
    AutoUseRules::postUse(7u, uint16_t(3), 0L);
    powerCycle(9u, uint16_t(4));
    // Three events are due: one use request, then the port's power going off and, after a pause,
    // on again.
    ASSERT_TRUE(testutil::pumpUntil(
        [&] { return recorder.count(APP_EVENT_USE_DEVICE) == 1 && recorder.count(APP_EVENT_SET_PORT_POWER) == 2; },
        30000));
    const auto use = recorder.get(APP_EVENT_USE_DEVICE)->GetPayload<QualifiedAddressPayload>();
    EXPECT_EQ(use.address, 7u);
    EXPECT_EQ(use.connectionId, 3u);
    EXPECT_FALSE(recorder.get(APP_EVENT_SET_PORT_POWER, 0)->GetPayload<PortPowerControlPayload>().on);
    const auto power = recorder.get(APP_EVENT_SET_PORT_POWER, 1)->GetPayload<PortPowerControlPayload>();
    EXPECT_EQ(power.address, 9u);
    EXPECT_EQ(power.connectionId, 4u);
    EXPECT_TRUE(power.on);

    // An hour-long pause, and one as long as a setting can ask for, are
    // dropped as soon as the exit begins, posting nothing.
    recorder.clear();
    AutoUseRules::postUse(1u, uint16_t(1), 3600L);
    // The largest long would overflow when turned into smaller time units. It must count as a very
    // long wait, not wrap into a pause that has already passed.
    AutoUseRules::postUse(3u, uint16_t(1), LONG_MAX);
    powerCycle(2u, uint16_t(1));
    // Three are waiting: the two use requests and the second half of the power cycle. Its first
    // half, the switch-off, is posted at once.
    EXPECT_EQ(DelayedPosts::waiting(), 3u);
    DelayedPosts::cancelAll();
    // Read directly after the cancel, so cancelAll must not return while a waiting post is still
    // counted.
    EXPECT_EQ(DelayedPosts::waiting(), 0u);
    // A refused post is reported by the return value, even when its pause is zero.
    EXPECT_FALSE(DelayedPosts::postAfter(std::chrono::milliseconds(0), APP_EVENT_USE_DEVICE,
                                         QualifiedAddressPayload(5u, uint16_t(1))));
    testutil::pumpFor(100);
    EXPECT_EQ(recorder.count(APP_EVENT_USE_DEVICE), 0u);
    EXPECT_EQ(recorder.count(APP_EVENT_SET_PORT_POWER), 1u); // the switch-off before the pause
    // The closed state is shared by the whole process, so it is lifted for the tests that follow.
    DelayedPosts::reopen();
}

// ---------------------------------------------------------------------------
// Daemon's controller and SIGTERM

TEST(ConsoleControllerLog, EveryMessageBecomesOneLogLineTakenLiterally) {
    // The daemon has no windows, so its controller turns message boxes into log lines. The texts
    // hold percent signs to show that they are not used as formats.
    LogCapture log;
    // start is not called: building the controller is enough to make it listen, and this path does
    // without an application.
    auto* controller = new ConsoleController("log", nullptr, false);
    AppEventBus::post(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent("100% done, %s left", wxOK));
    AppEventBus::post(APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX, MessageBoxEvent("second %d", wxOK));
    AppEventBus::post(APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX, MessageBoxEvent("third", wxOK));
    ASSERT_TRUE(testutil::pumpUntil([&] { return log.records().size() >= 3; }));
    // The wait ends at three lines, so a little more time is given for an unwanted fourth to
    // appear.
    testutil::pumpFor(50);
    ASSERT_EQ(log.records().size(), 3u);
    const std::vector<LogCapture::Record> lines = log.records();
    EXPECT_EQ(lines[0].text, "100% done, %s left");
    EXPECT_EQ(lines[0].level, wxLOG_Message);
    EXPECT_EQ(lines[1].text, "second %d");
    EXPECT_EQ(lines[2].text, "third");
    // Deleting the controller must also end its listening; the message posted next has to leave
    // the count at three.
    delete controller;
    AppEventBus::post(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent("after", wxOK));
    testutil::pumpFor(100);
    EXPECT_EQ(log.records().size(), 3u);
}

// The count is atomic because the action runs on another thread while the test polls it. It stands
// outside the test because the action captures nothing.
std::atomic<int> sigtermActions{0};

TEST(SigtermWatcherTest, SignalRunsTheActionOnAnOrdinaryThread) {
    // Cleared at the start so that the test also holds when it is repeated in one process.
    sigtermActions = 0;
    ASSERT_TRUE(SigtermWatcher::install([] { ++sigtermActions; }));
    // A real signal is sent to the test process itself; if the watcher were not installed, the
    // default action would end the whole run.
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_TRUE(testutil::pumpUntil([] { return sigtermActions.load() == 1; }, 30000));
    // The second signal shows that the watcher stays armed after the first.
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_TRUE(testutil::pumpUntil([] { return sigtermActions.load() == 2; }, 30000));
    SigtermWatcher::uninstall();
    EXPECT_FALSE(SigtermWatcher::isInstalled());
    struct sigaction current;
    // A null new action makes sigaction only report the current one, so the check does not change
    // what it looks at.
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

} // namespace
