#pragma once

#include "core/ClientRecords.h"
#include "core/ConfigStore.h"
#include "core/Controller.h"
#include "core/PrivateFileConfig.h"
#include "core/SavedPasswords.h"
#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/AppEventSubscription.h"
#include "foundation/BindAckEvent.h"
#include "foundation/Application.h"
#include "foundation/QualifiedAddressPayload.h"
#include "server/ConnectionState.h"

#include <wx/string.h>
#include <wx/thread.h>

#include <map>
#include <atomic>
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
// interface. Both application shells derive from it. The configuration
// operations are those of its ConfigStore (any thread may call them).
class LocalApplication : public Application {
public:
    // owner: the toolkit application object that owns the core and on which
    // all application events are bound.
    explicit LocalApplication(wxAppConsole* owner);
    ~LocalApplication() override;
    LocalApplication(const LocalApplication&) = delete;
    LocalApplication& operator=(const LocalApplication&) = delete;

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

    // --- Device use and release, hooks, auto-use, passwords, custom events --
    // (LocalApplicationDevices.cpp, LocalApplicationAutoUse.cpp,
    // LocalApplicationPasswords.cpp, LocalApplicationCustomEvents.cpp).
    // bindDeviceEvents is part of bindEvents, unbindDeviceEvents of
    // unbindEvents. Every handler runs on the main thread and lets the event
    // go on to the other handlers.
    void bindDeviceEvents();
    void unbindDeviceEvents();
    void handleToggleAutoFind(wxThreadEvent& event);
    void handleToggleReverseLookup(wxThreadEvent& event);
    void handleToggleSSLReverseLookup(wxThreadEvent& event);
    void handleAutoFindOff(wxThreadEvent& event);
    void handleUseDevice(wxThreadEvent& event);
    void handleStopUsingDevice(wxThreadEvent& event);
    void handleStopUsingAll(wxThreadEvent& event);
    void handleStopUsingAllLocal(wxThreadEvent& event);
    void handleBindAck(wxThreadEvent& event);
    void handleBindAckSucceeded(const BindAckEvent& ack);
    void handleBindAckFailed(const BindAckEvent& ack);
    void handleUnbindAck(wxThreadEvent& event);
    void handleBindDeferred(wxThreadEvent& event);
    void handleIgnoreDevice(wxThreadEvent& event);
    void handleUserCommand(wxThreadEvent& event);
    void handleSetClientDeviceEvent(wxThreadEvent& event);
    void handleClearAutoUse(wxThreadEvent& event);
    void handleInstallUninstallService(wxThreadEvent& event);
    void handleDebugModeFinished(wxThreadEvent& event);
    // Runs one hook command through "/bin/sh -c" and logs the outcome.
    void executeClientHook(const wxString& key, const wxString& command);
    // Runs the hooks of one kind ("onClientBeforeBind", ...) for a device:
    // every existing key form when allForms, else only the first existing.
    void runClientHooks(const wxString& hook, const DeviceEvent& device, const ConnectionEvent& connection,
                        bool allForms);
    // The "STOP USING ALL" filter: empty, a host, or a host and a port.
    bool serverMatches(const wxString& filter, const ConnectionEvent& connection);
    // Where the debug run's extract is read from and written to.
    wxString debugSyslogPath = "/var/log/syslog";
    wxString debugExtractPath = "/tmp/selvane_driver.log";

    // Auto-use rules (LocalApplicationAutoUse.cpp).
    void handleToggleAutoUseAll(wxThreadEvent& event);
    void handleToggleAutoUseHub(wxThreadEvent& event);
    void handleToggleAutoUseDevicePort(wxThreadEvent& event);
    void handleToggleAutoUseDevice(wxThreadEvent& event);
    void handleToggleAutoUsePort(wxThreadEvent& event);
    void handleAutoUseDevicePortByAddress(wxThreadEvent& event);
    void handleAutoUseDeviceByAddress(wxThreadEvent& event);
    void handleAutoUsePortByAddress(wxThreadEvent& event);
    void handleAutoUseHubByName(wxThreadEvent& event);
    // The rule part of the device-state handler, after the record changes.
    void applyAutoUseRules(const DeviceEvent& device);
    void postToggleAutoUse(uint32_t address, uint16_t connectionId, AppEvent<ToggleAutoUsePayload> event);
    wxString toggleAutoUseSetting(const wxString& key);
    void clearAutoUseForDevice(const wxString& serverSerial, const wxString& serverName,
                               const wxString& interfaceName, uint16_t idProduct, uint16_t idVendor,
                               uint32_t address);
    // configReadString, but an entry whose name differs from the key's only
    // in letter case is found too (the first such entry of the group);
    // storedKey, when given, receives the key as it is stored.
    bool configReadStringAnyCase(const wxString& key, wxString& out, wxString* storedKey = nullptr);
    // True when the key holds exactly "1"; storedKey as above.
    bool isAutoUseRuleOn(const wxString& key, wxString* storedKey = nullptr);
    // A use request at once, or after /General/AutoUseDelaySec.
    void useNowOrLater(uint32_t address, uint16_t connectionId);
    static void startDelayedUse(uint32_t address, uint16_t connectionId, long seconds);

    // Device passwords (LocalApplicationPasswords.cpp).
    void handleSaveDevicePassword(wxThreadEvent& event);
    void handleGetSslPassword(wxThreadEvent& event);

    // Custom device events, port power, rename (LocalApplicationCustomEvents.cpp).
    void handleCustomDeviceEvent(wxThreadEvent& event);
    void handlePowerCyclePort(wxThreadEvent& event);
    void handleRenameDevice(wxThreadEvent& event);

    // The two questions about server connections; an empty text while no
    // connection has that id.
    wxString getConnectionIpAsString(uint16_t connectionId) override;
    wxString getSslPeerInfoString(uint16_t connectionId) override;

    // --- Process entry, start-up and exit ----------------------------------

    // The display name "Harlune" and the version text "5.4.9".
    static wxString getApplicationName();
    static const char* getVersionText();

    // The command line: fills the parser and reads its result into the
    // members below. OnCmdLineErrorImpl runs for an unrecognised option, a
    // missing value or a stray argument: the usage follows the parser's
    // error and the process ends with exit code 2.
    void OnInitCmdLineImpl(wxCmdLineParser& parser);
    bool OnCmdLineParsedImpl(wxCmdLineParser& parser);
    bool OnCmdLineErrorImpl(wxCmdLineParser& parser);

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
    // Builds the start's controller through controllerFactory (the console
    // controller without one); the controller's name is the log target.
    Controller* buildController(ControllerKind kind);
    // Set by the executable's entry before the toolkit starts the shell.
    ControllerFactory controllerFactory;
    bool startIPCServer();
    // The steps of the start that choose the log target, the configuration
    // file and administrator mode.
    void initLogging();
    void initializeAndLoadConfig();
    void initAdminIfSet();
    // Tells the user on standard error (and the log) when the configuration
    // file cannot be written, so that changes will not be kept.
    void warnIfConfigNotWritable();

    // Shows one text to the person who started the process: standard
    // output, standard error in daemon mode, or the -r file.
    void responseOutputter(const wxString& text);
    // A yes/no question (wxYES or wxNO); a daemon answers wxYES itself.
    int askQuestion(const wxString& text, long style);

    // True when the kernel's USB/IP virtual host controller cannot be used
    // (its driver directory, attach, detach and status files, in the sysfs
    // layout of the running kernel).
    bool isVhciUnavailable();
    // Detaches into the background and writes the pid file; true in the
    // child, false on failure. The parent waits until the child reports its
    // start with reportDaemonStart and exits with 0 when it started, 1 when
    // not (or when the child ended without a report).
    bool daemonize();
    // Tells the waiting parent how the start went; after a start the
    // standard streams are pointed at /dev/null first. Nothing without a
    // waiting parent.
    void reportDaemonStart(bool started);
    // A log file target (-l) that cannot be opened for writing is reported
    // to the user; false then.
    bool checkLogFileWritable();
    // The end of the exit chain; returns only in daemon mode.
    void cleanupAndExit();
    // Stops the local API, then deletes the controller, the driver bridge and
    // the connection manager, in that order.
    void deleteServices();
    // Runs the executable again, without options, and waits for it.
    void restartSelf();
    // Ends the process at once (the desktop session's end).
    void exitNow(wxCloseEvent& event);

    // Builds and starts the driver bridge when there is none; false when it
    // could not start (the user is told).
    bool createClientDriver();

    // The core's application events. bindEvents is the first step of the
    // start, unbindEvents the first of the clean-up.
    void bindEvents();
    void unbindEvents();
    void handleExitRequest(wxThreadEvent& event);
    void handleShutdownConnections(wxThreadEvent& event);
    void handleConnectionManagerStopped(wxThreadEvent& event);
    void handleCustomCommand(wxThreadEvent& event);
    void handleToggleDebugMode(wxThreadEvent& event);

    // --- Connection-state records and the local API's texts ----------------
    // Kept by records from the connection-state, device-state and
    // serial-port-name events. The three
    // handlers are bound by bindStateEvents (part of the core's bindings)
    // and let every event go on to the other handlers; applyConnectionState
    // and applyDeviceState are their record changes.
    void bindStateEvents();
    void unbindStateEvents();
    void handleConnectionState(wxThreadEvent& event);
    void handleDeviceState(wxThreadEvent& event);
    void handleDeviceComPortName(wxThreadEvent& event);
    void applyConnectionState(const ConnectionEvent& connection);
    void applyDeviceState(const DeviceEvent& device);
    // getQualifiedServerName: the Application's rule, shared with the desktop.
    // The connection whose server host name equals the text, ignoring case;
    // false when none has it, and also when more than one has it (then
    // ambiguous is set): a name must never pick one of several servers.
    bool findConnectionIdByName(const wxString& hostname, uint16_t& connectionId, bool* ambiguous = nullptr);
    // The texts of "LIST" (its body), "DEVICE INFO" and "SERVER INFO", and
    // the "GET CLIENT STATE" document; empty for an unknown device or
    // server. Control characters from servers are replaced.
    wxString getDeviceListText();
    wxString getDeviceInfoText(uint32_t address, uint16_t connectionId);
    wxString getServerInfoText(const wxString& serverName);
    wxString getClientStateXml();
    // The connection-state records (main thread only, as every handler and
    // text API command that reads them runs there).
    ClientRecords records{*this};

    // The owning toolkit application.
    wxAppConsole* owner = nullptr;

    // The configuration file; nothing is open until start-up opens it.
    ConfigStore configStore;

    // The device passwords, waiting and saved (main thread only).
    SavedPasswords passwords{*this, records};
    // Use requests that the server deferred.
    std::vector<QualifiedAddressPayload> deferredUses;
    // Devices that the server took away from this client.
    std::vector<QualifiedAddressPayload> kickedDevices;

    // Filled from the command line.
    wxString logTarget;
    wxString configPath;
    wxString language;
    wxString redirectPath;
    wxString controlCommand;
    // The start time of the current driver debug run, in microseconds since
    // 1970 as decimal text.
    wxString debugMarker;

    // Owned parts, created during start-up (the driver bridge on first
    // need) and deleted by the exit path.
    ConnectionManager* connectionManager = nullptr;
    ClientDriver* clientDriver = nullptr;
    // The driver bridge as the protocol layer reads it (through the
    // ClientDriverRef handed to the connection manager): set once a bridge
    // has started, cleared before it is deleted; otherwise equal to
    // clientDriver.
    std::atomic<ClientDriver*> clientDriverSlot{nullptr};
    PosixIPCServer* ipcServer = nullptr;
    CustomLog* activeLog = nullptr;

    // The daemon's end of the pipe on which its parent waits for the start
    // (-1 when none).
    int startReportFd = -1;
    // The pid file of the daemon (empty when none was written).
    wxString pidFilePath;
    // The invocation name of the program (first argument of the shell).
    wxString invocationName;
    // Set once the exit chain has begun; later exit requests do nothing.
    bool exitChainRunning = false;

protected:
    // The toolkit's standard initialisation of the owner shell (it parses
    // the command line through the shell's hooks). The shells override it
    // with their toolkit base's OnInit.
    virtual bool runToolkitInit();

private:
    // The SIGTERM action, on the watcher's thread: the syslog line and the
    // exit request.
    static void onSigterm();
    // The number of open server connections (none while no connection
    // manager exists).
    size_t openConnectionCount() const;
    void removePidFile();
    bool cleanedUp = false;
    // The application object the core's events are bound on: the owner, or
    // the current application object when the core has none.
    wxEvtHandler* eventSource() const;

private:
    // The core's bindings, last so that they unbind before the members
    // their handlers use go: the session's end (for the core's life), the
    // start-up and exit events, the state records' events, and the device
    // events.
    AppEventSubscription sessionEvents;
    AppEventSubscription coreEvents;
    AppEventSubscription stateEvents;
    AppEventSubscription deviceEvents;
};
