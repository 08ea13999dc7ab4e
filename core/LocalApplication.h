#pragma once

#include "core/AutoUseRules.h"
#include "core/ClientRecords.h"
#include "core/ConfigStore.h"
#include "core/Controller.h"
#include "core/DeviceUse.h"
#include "core/DriverBridge.h"
#include "core/IPCCore.h"
#include "core/PrivateFileConfig.h"
#include "core/SavedPasswords.h"
#include "foundation/AppEventSubscription.h"
#include "foundation/Application.h"
#include "server/ConnectionState.h"

#include <wx/arrstr.h>
#include <wx/string.h>
#include <string_view>

#include <memory>
#include <vector>

class wxAppConsole;
class wxCloseEvent;
class wxCmdLineParser;
class wxThreadEvent;
class ClientDriver;
class ConnectionManager;
class CustomLog;
class PosixIPCServer;

// The client core: the in-process implementation of the application
// interface, and the owner of the start-up and exit chain. Both application
// shells derive from it. What it owns does the work: the configuration
// store (any thread may call the configuration operations), the
// connection-state records, the saved passwords, the auto-use rules, device
// use and release, and the driver bridge (each with its lock rule in its
// header); the local text API reaches the core through IPCCore.
//
// Lock rule: none of its own. Apart from the configuration operations and
// the two connection questions, every method runs on the main thread.
class LocalApplication : public Application, public IPCCore {
public:
    // owner: the toolkit application object that owns the core and on which
    // all application events are bound.
    explicit LocalApplication(wxAppConsole* owner);
    ~LocalApplication() override;
    LocalApplication(const LocalApplication&) = delete;
    LocalApplication& operator=(const LocalApplication&) = delete;

    // --- Configuration ------------------------------------------------------

    bool configWriteString(const wxString& key, const wxString& value) override;
    bool configWriteBool(const wxString& key, bool value) override;
    bool configWriteInt(const wxString& key, long value, bool flush) override;
    bool configReadString(const wxString& key, wxString& out) override;
    bool configReadStringDefault(const wxString& key, wxString& out, const wxString& def) override;
    wxString configGetString(const wxString& key, const wxString& def) override;
    bool configReadLong(const wxString& key, long& out, long def) override;
    long configGetLong(const wxString& key, long def) override;
    int configGetInt(const wxString& key, int def) override;
    bool configGetBool(const wxString& key, bool def) override;

    // Deletes one entry (and its group when that becomes empty), or a whole
    // group, and flushes; false when there was nothing to delete.
    bool configDeleteEntry(const wxString& key);
    bool configDeleteGroup(const wxString& group);
    // Writes every unsaved value (integers written without flush) to the
    // file.
    bool configFlush();

    // Opens the configuration file at path (the -c option): "~", "." and
    // ".." are resolved and the path is made absolute against the current
    // directory, without expanding environment variables; the file is the
    // per-user file, read and written, with no system-wide file. configPath
    // becomes the full path. A missing file is created, owner-only, by the
    // first flush. Replaces a configuration opened before.
    void openConfigFile(const wxString& path);
    // Takes over a configuration built elsewhere (the file next to the
    // executable, or the per-user and system-wide pair).
    void setConfig(std::unique_ptr<PrivateFileConfig> newConfig);
    ConfigStore& configStore() { return store; }

    // The two questions about server connections; an empty text while no
    // connection has that id.
    wxString getConnectionIpAsString(uint16_t connectionId) override;
    wxString getSslPeerInfoString(uint16_t connectionId) override;

    // --- What the core owns -------------------------------------------------

    ClientRecords& clientRecords() { return records; }
    SavedPasswords& savedPasswords() { return passwords; }
    AutoUseRules& autoUseRules() { return autoUse; }
    // The running driver bridge, or null.
    ClientDriver* clientDriver() const { return driverBridge.driver(); }
    // The log target chosen by initLogging (null before).
    CustomLog* activeLog() const { return logTargetObject; }
    // The owning toolkit application.
    wxAppConsole* owner() const { return ownerApp; }

    // --- Process entry, start-up and exit ----------------------------------

    // The display name "Harlune" and the version text "5.4.9".
    static wxString getApplicationName();
    static const char* getVersionText();

    // The command line: fills the parser and reads its result into the
    // values below. OnCmdLineErrorImpl runs for an unrecognised option, a
    // missing value or a stray argument: the usage follows the parser's
    // error and the process ends with exit code 2.
    void OnInitCmdLineImpl(wxCmdLineParser& parser);
    bool OnCmdLineParsedImpl(wxCmdLineParser& parser);
    bool OnCmdLineErrorImpl(wxCmdLineParser& parser);
    // The values read from the command line (-c, -l, -r, -q, -t).
    const wxString& configPath() const { return options.configPath; }
    const wxString& logTarget() const { return options.logTarget; }
    const wxString& redirectPath() const { return options.redirectPath; }
    const wxString& language() const { return options.language; }
    const wxString& controlCommand() const { return options.controlCommand; }
    void setConfigPath(const wxString& path) { options.configPath = path; }
    void setLogTarget(const wxString& target) { options.logTarget = target; }
    void setRedirectPath(const wxString& path) { options.redirectPath = path; }
    // The options a restart passes on (the configuration file and log
    // target as absolute paths, message logging, administrator, daemon,
    // IPv6 and auto-find modes): not the one-shot command and its output
    // file, nor the start minimized and the language, which would hide the
    // window and override the language just saved.
    const wxArrayString& restartArguments() const { return options.restartArguments; }
    // For tests: the program a restart runs instead of this executable.
    void setRestartProgramForTesting(const wxString& path) { restartProgram = path; }

    // The shell's initialisation: the command line, then the one-shot
    // command (-t), the hand-over to a running instance, the daemon's
    // detaching and the start. True lets the event loop run.
    bool OnInitImpl();
    // Whether any shell reached OnInitImpl in this process (false when the
    // toolkit failed before, e.g. without a display).
    static bool initialisationRan();
    // The crash report of a fatal signal (syslog, then the user).
    void OnFatalExceptionImpl();

    // The start-up sequence; false ends the process.
    bool start();
    // Set by the executable's entry before the toolkit starts the shell.
    void setControllerFactory(ControllerFactory factory) { controllerFactory = std::move(factory); }
    // Builds the start's controller through the controller factory (the
    // console controller without one); the controller's name is the log
    // target.
    Controller* buildController(ControllerKind kind);
    // The steps of the start that choose the log target, the configuration
    // file and administrator mode.
    void initLogging();
    void initializeAndLoadConfig();
    void initAdminIfSet();

    // Shows one text to the person who started the process: standard
    // output, standard error in daemon mode, or the -r file.
    void responseOutputter(const wxString& text);
    // The same for text that is UTF-8 already.
    void responseOutputterUtf8(std::string_view bytes);
    // A yes/no question (wxYES or wxNO); a daemon answers wxYES itself.
    int askQuestion(const wxString& text, long style);

    // True when the kernel's USB/IP virtual host controller cannot be used
    // (its driver directory, attach, detach and status files, in the sysfs
    // layout of the running kernel).
    bool isVhciUnavailable();
    // Stops the local API, then deletes the controller, the driver bridge and
    // the connection manager, in that order.
    void deleteServices();

    // Builds and starts the driver bridge when there is none; false when it
    // could not start (the user is told).
    bool createClientDriver() override;

    // The core's application events. bindEvents is the first step of the
    // start, unbindEvents the first of the clean-up.
    void bindEvents();
    void unbindEvents();
    // The device handlers (DeviceUse, AutoUseRules and the core's smaller
    // ones); part of bindEvents and unbindEvents.
    void bindDeviceEvents();
    void unbindDeviceEvents();
    // The port power cycle: off at once, on again a second later.
    void handlePowerCyclePort(wxThreadEvent& event);

    // --- Connection-state records and the local API's texts ----------------
    // Kept by the records from the connection-state, device-state and
    // serial-port-name events. The three handlers are bound by
    // bindStateEvents (part of the core's bindings) and let every event go
    // on to the other handlers; applyConnectionState and applyDeviceState
    // are their record changes.
    void bindStateEvents();
    void unbindStateEvents();
    void applyConnectionState(const ConnectionEvent& connection);
    void applyDeviceState(const DeviceEvent& device);
    bool findConnectionIdByName(const wxString& hostname, uint16_t& connectionId,
                                bool* ambiguous = nullptr) override;
    wxString getDeviceListText();
    std::string getDeviceListUtf8() override;
    wxString getDeviceInfoText(uint32_t address, uint16_t connectionId) override;
    wxString getServerInfoText(const wxString& serverName) override;
    wxString getClientStateXml();
    std::string getClientStateUtf8() override;

protected:
    // The toolkit's standard initialisation of the owner shell (it parses
    // the command line through the shell's hooks). The shells override it
    // with their toolkit base's OnInit.
    virtual bool runToolkitInit();
    // Shows why the start failed where standard streams are not watched
    // (the desktop's message box); nothing by default.
    virtual void showStartFailure(const wxString& text);

private:
    // False with failure set (for the user) when the channels cannot be
    // started over a path of another user.
    bool startIPCServer(wxString& failure);
    // Tells the user on standard error what is wrong in the configuration
    // file: the toolkit's complaints while it was read (with file and line),
    // a path that is no regular file, and numbers and booleans of the key
    // table that do not read as one (with the line). Those of its own go to
    // the log too.
    void reportConfigProblems(const std::vector<wxString>& complaints);
    // Tells the user on standard error (and the log) when the configuration
    // file cannot be written, so that changes will not be kept.
    void warnIfConfigNotWritable();
    // Detaches into the background and writes the pid file; true in the
    // child, false on failure. The parent waits until the child reports its
    // start with reportDaemonStart and exits with 0 when it started, 1 when
    // not (or when the child ended without a report).
    bool daemonize();
    // Tells the waiting parent how the start went; after a start the
    // standard streams are pointed at /dev/null first. Nothing without a
    // waiting parent.
    void reportDaemonStart(bool started);
    // A log file target (-l) that cannot be opened for writing, or is not a
    // regular file, is reported to the user; false then.
    bool checkLogFileWritable();
    // The -r file that cannot be opened for writing is reported on standard
    // error; false then.
    bool checkRedirectWritable();
    // Says on standard error that the -r file cannot be written; the
    // one-shot road then ends with exit code 2.
    void reportRedirectFailure(int error);
    // The end of the exit chain; returns only in daemon mode.
    void cleanupAndExit();
    // Starts the executable again with the options of this start
    // (restartArguments) and does not wait for it.
    void restartSelf();
    // Ends the process at once (the desktop session's end).
    void exitNow(wxCloseEvent& event);
    // The SIGTERM action, on the watcher's thread: the syslog line and the
    // exit request.
    static void onSigterm();
    // The number of open server connections (none while no connection
    // manager exists).
    size_t openConnectionCount() const;
    void removePidFile();
    // The application object the core's events are bound on: the owner, or
    // the current application object when the core has none.
    wxEvtHandler* eventSource() const;

    // The start-up and exit events.
    void handleExitRequest(wxThreadEvent& event);
    void handleShutdownConnections(wxThreadEvent& event);
    void handleConnectionManagerStopped(wxThreadEvent& event);
    void handleCustomCommand(wxThreadEvent& event);
    void handleToggleDebugMode(wxThreadEvent& event);
    // The records' events.
    void handleConnectionState(wxThreadEvent& event);
    void handleDeviceState(wxThreadEvent& event);
    void handleDeviceComPortName(wxThreadEvent& event);
    // The smaller device handlers (LocalApplicationSettings.cpp,
    // LocalApplicationCustomEvents.cpp).
    void handleToggleAutoFind(wxThreadEvent& event);
    void handleToggleReverseLookup(wxThreadEvent& event);
    void handleToggleSSLReverseLookup(wxThreadEvent& event);
    void handleAutoFindOff(wxThreadEvent& event);
    void handleIgnoreDevice(wxThreadEvent& event);
    void handleUserCommand(wxThreadEvent& event);
    void handleInstallUninstallService(wxThreadEvent& event);
    void handleDebugModeFinished(wxThreadEvent& event);
    void handleCustomDeviceEvent(wxThreadEvent& event);
    void handleRenameDevice(wxThreadEvent& event);

    // The owning toolkit application.
    wxAppConsole* ownerApp = nullptr;

    // Filled from the command line.
    struct Options {
        wxString logTarget;
        wxString configPath;
        wxString language;
        wxString redirectPath;
        wxString controlCommand;
        wxArrayString restartArguments;
    } options;
    wxString restartProgram;
    ControllerFactory controllerFactory;

    // The configuration file; nothing is open until start-up opens it.
    ConfigStore store;
    // The connection-state records (main thread only, as every handler and
    // text API command that reads them runs there).
    ClientRecords records{*this, &store};
    // The device passwords, waiting and saved (main thread only).
    SavedPasswords passwords{*this, records};
    DriverBridge driverBridge{*this, [this](const wxString& text) { responseOutputter(text); }};
    AutoUseRules autoUse{*this, store, records};
    DeviceUse deviceUse{*this, store, records, passwords, autoUse, driverBridge};

    // Where the debug run's extract is read from and written to.
    wxString debugSyslogPath = "/var/log/syslog";
    wxString debugExtractPath = "/tmp/selvane_driver.log";
    // The start time of the current driver debug run, in microseconds since
    // 1970 as decimal text.
    wxString debugMarker;

    // Owned parts, created during start-up and deleted by the exit path.
    ConnectionManager* connectionManager = nullptr;
    PosixIPCServer* ipcServer = nullptr;
    CustomLog* logTargetObject = nullptr;

    // The daemon's end of the pipe on which its parent waits for the start
    // (-1 when none).
    int startReportFd = -1;
    // The pid file of the daemon (empty when none was written).
    wxString pidFilePath;
    // The invocation name of the program (first argument of the shell).
    wxString invocationName;
    // An answer for the -r file could not be written there.
    bool redirectFailed = false;
    // Set once the exit chain has begun; later exit requests do nothing.
    bool exitChainRunning = false;
    bool cleanedUp = false;

    // The core's bindings, last so that they unbind before the members
    // their handlers use go: the session's end (for the core's life), the
    // start-up and exit events, the state records' events, and the device
    // events.
    AppEventSubscription sessionEvents;
    AppEventSubscription coreEvents;
    AppEventSubscription stateEvents;
    AppEventSubscription deviceEvents;
};
