#include "core/LocalApplication.h"

#include "core/ConfigLoadLog.h"
#include "core/ConsoleController.h"
#include "core/IPCClient.h"
#include "core/IPCText.h"
#include "core/ModalLoops.h"
#include "core/PosixIPCServer.h"
#include "core/SigtermWatcher.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/AppExitRequestPayload.h"
#include "foundation/ConfigKeyTable.h"
#include "foundation/DelayedPosts.h"
#include "foundation/MainThreadWait.h"
#include "foundation/FileCustomLog.h"
#include "foundation/MemoryCustomLog.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/PlatformDefaults.h"
#include "foundation/PortPowerControlPayload.h"
#include "foundation/PosixEventLog.h"
#include "foundation/ProductInfo.h"
#include "foundation/QualifiedAddressPayload.h"
#include "foundation/SetDebugLevelPayload.h"
#include "foundation/StringPayload.h"
#include "foundation/Translation.h"
#include "server/ConnectionManager.h"
#include "usbip/ClientDriverPreload.h"
#include "usbip/LinuxClientDriver.h"
#include "usbip/PlatformRoot.h"
#include "usbip/VhciSysfs.h"

#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <execinfo.h>
#include <fstream>
#include <fcntl.h>
#include <spawn.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

LocalApplication::LocalApplication(wxAppConsole* owner) : ownerApp(owner) {
    // A peer that goes away mid-write must give an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The desktop session's end leaves at once.
    if (owner)
        sessionEvents.bind(ownerApp, wxEVT_QUERY_END_SESSION, &LocalApplication::exitNow, this);
}

LocalApplication::~LocalApplication() {
    // Normally the exit path has stopped and deleted everything; after a
    // start that failed half-way nothing may keep running past the core.
    unbindEvents();
    SigtermWatcher::uninstall();
    // A manager that no shutdown chain ended closes its connections itself.
    deleteServices();
}

wxEvtHandler* LocalApplication::eventSource() const {
    if (ownerApp)
        return ownerApp;
    return wxAppConsole::GetInstance();
}

void LocalApplication::deleteServices() {
    if (ipcServer) {
        ipcServer->stop();
        delete ipcServer;
        ipcServer = nullptr;
    }
    delete controller;
    controller = nullptr;
    // The driver bridge stops its threads as it is deleted.
    driverBridge.stop();
    driverBridge.setSink(nullptr);
    delete connectionManager;
    connectionManager = nullptr;
}

void LocalApplication::openConfigFile(const wxString& path) {
    options.configPath = store.open(path);
}

void LocalApplication::setConfig(std::unique_ptr<PrivateFileConfig> newConfig) {
    store.replace(std::move(newConfig));
}

bool LocalApplication::configWriteString(const wxString& key, const wxString& value) {
    return store.writeString(key, value);
}

bool LocalApplication::configWriteBool(const wxString& key, bool value) {
    return store.writeBool(key, value);
}

bool LocalApplication::configWriteInt(const wxString& key, long value, bool flush) {
    return store.writeInt(key, value, flush);
}

bool LocalApplication::configReadString(const wxString& key, wxString& out) {
    return store.readString(key, out);
}

bool LocalApplication::configReadStringDefault(const wxString& key, wxString& out, const wxString& def) {
    return store.readStringDefault(key, out, def);
}

wxString LocalApplication::configGetString(const wxString& key, const wxString& def) {
    wxString value;
    store.readStringDefault(key, value, def);
    return value;
}

bool LocalApplication::configReadLong(const wxString& key, long& out, long def) {
    return store.readLong(key, out, def);
}

long LocalApplication::configGetLong(const wxString& key, long def) {
    long value = def;
    store.readLong(key, value, def);
    return value;
}

int LocalApplication::configGetInt(const wxString& key, int def) {
    return static_cast<int>(configGetLong(key, def));
}

bool LocalApplication::configGetBool(const wxString& key, bool def) {
    return store.getBool(key, def);
}

bool LocalApplication::configDeleteEntry(const wxString& key) {
    return store.deleteEntry(key);
}

bool LocalApplication::configDeleteGroup(const wxString& group) {
    return store.deleteGroup(group);
}

bool LocalApplication::configFlush() {
    return store.flush();
}

// ---------------------------------------------------------------------------
// Connection queries

wxString LocalApplication::getConnectionIpAsString(uint16_t connectionId) {
    return connectionManager ? connectionManager->getConnectionIpAsString(connectionId) : wxString();
}

wxString LocalApplication::getSslPeerInfoString(uint16_t connectionId) {
    return connectionManager ? connectionManager->getSSLPeerInfoString(connectionId) : wxString();
}

size_t LocalApplication::openConnectionCount() const {
    return connectionManager ? connectionManager->getConnectionCount() : 0;
}

// ---------------------------------------------------------------------------
// Names

wxString LocalApplication::getApplicationName() {
    return wxString::FromUTF8(PRODUCT_NAME);
}

const char* LocalApplication::getVersionText() {
    return PRODUCT_VERSION;
}

// ---------------------------------------------------------------------------
// Command line

namespace {

// A path given on the command line, made absolute against the directory
// the process was started in (the daemon changes to "/" before using it).
wxString absoluteAgainstStartDirectory(const wxString& path) {
    if (path.empty())
        return path;
    wxFileName name(path);
    name.Normalize(wxPATH_NORM_TILDE | wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    return name.GetFullPath();
}

} // namespace

void LocalApplication::OnInitCmdLineImpl(wxCmdLineParser& parser) {
    const wxString name = getApplicationName();
    parser.SetLogo(wxString::Format("%s %s, %s", name, getVersionText(), name));
    parser.SetSwitchChars("-");
    parser.AddSwitch("h", "help", "Display this help", wxCMD_LINE_OPTION_HELP | wxCMD_LINE_PARAM_MULTIPLE);
    parser.AddOption("c", "config", "configuration file to use");
    parser.AddSwitch("a", "admin", "administrator mode");
    parser.AddOption("t", "control", "Issue command to running client");
    parser.AddSwitch("p", "preferipv6", "Prefer IPv6/IPv4 dual-stack");
    parser.AddOption("q", "language", "Set language [EN-US, ZH-CN, FR-FR, RU-RU, DE-DE, IT-IT, ES-AR]");
    parser.AddSwitch("e", "autofind-off", "Start with auto-find off");
    parser.AddSwitch("g", "start-minimized", "Start the client minimized");
    parser.AddOption("r", "redirect",
                     wxString("When used with ") + "argument t" + ", redirect output to file instead of console");
    parser.AddOption("l", "log", "log file to write (\"OSEventLog\"=syslog)");
    parser.AddSwitch("m", wxEmptyString, "log every message between the servers and the USB/IP bridge");
    parser.AddSwitch("n", "daemon", "run as a daemon");
}

bool LocalApplication::OnCmdLineParsedImpl(wxCmdLineParser& parser) {
    wxString value;
    options.language = parser.Found("q", &value) ? value.Upper() : wxString();
    if (parser.Found("c", &value))
        options.configPath = value;
    else
        options.configPath = PlatformDefaults::isAndroid ? wxString("/data/data/kdclient.ini") : wxString();
    options.controlCommand = parser.Found("t", &value) ? value : wxString();
    options.redirectPath = parser.Found("r", &value) ? value : wxString();
    adminMode = parser.Found("a");
    preferIPv6 = parser.Found("p");
    if (parser.Found("e"))
        autoFindAtStart = false;
    startMinimized = parser.Found("g");
    daemonMode = parser.Found("n");
    if (parser.Found("l", &value))
        options.logTarget = value;
    else
        options.logTarget = daemonMode ? wxString("OSEventLog") : wxString();
    traceMsgs = parser.Found("m");
    wxArrayString& again = options.restartArguments;
    again.clear();
    if (parser.Found("c", &value)) {
        again.push_back("-c");
        again.push_back(absoluteAgainstStartDirectory(value));
    }
    if (parser.Found("l", &value)) {
        again.push_back("-l");
        again.push_back(value == "OSEventLog" ? value : absoluteAgainstStartDirectory(value));
    }
    for (const char* flag : {"m", "a", "n", "p", "e"})
        if (parser.Found(flag))
            again.push_back(wxString("-") + flag);
    return true;
}

bool LocalApplication::OnCmdLineErrorImpl(wxCmdLineParser& parser) {
    // The parser has printed its error; the usage follows, and the process
    // ends unsuccessfully.
    parser.Usage();
    PlatformDefaults::exitCode = 2;
    return false;
}

bool LocalApplication::runToolkitInit() {
    return ownerApp && ownerApp->wxAppConsoleBase::OnInit();
}

void LocalApplication::showStartFailure(const wxString&) {}

// ---------------------------------------------------------------------------
// Process entry: one-shot command, hand-over, daemon

namespace {
bool initImplEntered = false;
}

bool LocalApplication::initialisationRan() {
    return initImplEntered;
}

bool LocalApplication::OnInitImpl() {
    initImplEntered = true;
    if (ownerApp && ownerApp->argc > 0)
        invocationName = ownerApp->argv[0];
    if (invocationName.empty())
        invocationName = "kdclient";
    // Fatal signals become the crash report. Only the real shells ask for
    // it: the process is theirs.
    wxHandleFatalExceptions(true);

    if (!runToolkitInit())
        return false;

    if (!options.controlCommand.empty()) {
        // Nothing is sent when its answer could not be kept.
        if (!checkRedirectWritable()) {
            PlatformDefaults::exitCode = 2;
            return false;
        }
        IPCReplyBuffer received;
        wxString error;
        if (IPCClient::sendIpcRequestUtf8(options.controlCommand, received, error)) {
            const std::string_view reply = received.view();
            // The instance's replies are UTF-8 and go out as they came (a
            // reply may be tens of megabytes); anything else is printed as
            // the text it decodes to.
            if (IPCText::isUtf8(reply))
                responseOutputterUtf8(reply);
            else
                responseOutputter(IPCText::decode(std::string(reply)));
            if (reply.compare(0, 6, "FAILED") == 0)
                PlatformDefaults::exitCode = 1;
            else if (reply.compare(0, 5, "ERROR") == 0)
                PlatformDefaults::exitCode = 2;
        } else {
            responseOutputter(error);
            PlatformDefaults::exitCode = 2;
        }
        if (redirectFailed)
            PlatformDefaults::exitCode = 2;
        return false;
    }

    // From here on every refusal and every failed start ends the process
    // with a non-zero status: a script or a service manager must not take
    // it for a started client.
    wxString reply, error;
    if (!IPCClient::sendIpcRequest("IS SERVICE", reply, error)) {
        if (!daemonMode) {
            if (start())
                return true;
            PlatformDefaults::exitCode = 1;
            return false;
        }
        if (isVhciUnavailable() && ::geteuid() != 0) {
            responseOutputter("Please run with sudo");
            PlatformDefaults::exitCode = 1;
            return false;
        }
        options.configPath = absoluteAgainstStartDirectory(options.configPath);
        if (!options.logTarget.empty() && options.logTarget != "OSEventLog")
            options.logTarget = absoluteAgainstStartDirectory(options.logTarget);
        options.redirectPath = absoluteAgainstStartDirectory(options.redirectPath);
        // Checked while the user still sees the standard streams: once
        // detached, a log that cannot be written would swallow every line.
        if (!checkLogFileWritable()) {
            PlatformDefaults::exitCode = 1;
            return false;
        }
        const bool started = daemonize() && start();
        if (!started) {
            // A daemon that did not start leaves no pid file behind.
            removePidFile();
            PlatformDefaults::exitCode = 1;
        }
        reportDaemonStart(started);
        return started;
    }

    const wxString name = getApplicationName();
    if (daemonMode) {
        wxLogError("An instance of %s service is already running!", name);
        PlatformDefaults::exitCode = 1;
        return false;
    }
    if (reply == "TRUE") {
        responseOutputter(wxString::Format(
            "%s is currently running as a service, run:\n\n%s -t \"HELP\"\n\non the command line for help.", name,
            invocationName));
        return false;
    }
    if (!startMinimized) {
        wxString ignoredReply, ignoredError;
        IPCClient::sendIpcRequest("SHOW", ignoredReply, ignoredError);
    }
    return false;
}

void LocalApplication::responseOutputter(const wxString& text) {
    responseOutputterUtf8(text.utf8_string());
}

void LocalApplication::responseOutputterUtf8(std::string_view bytes) {
    if (!options.redirectPath.empty()) {
        FILE* file = std::fopen(options.redirectPath.fn_str(), "w");
        if (!file) {
            const int error = errno;
            wxLogMessage("%s", wxString::FromUTF8(bytes.data(), bytes.size()));
            reportRedirectFailure(error);
            return;
        }
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fputc('\n', file);
        std::fclose(file);
        return;
    }
    if (daemonMode) {
        std::fwrite(bytes.data(), 1, bytes.size(), stderr);
        if (bytes.empty() || bytes.back() != '\n')
            std::fputc('\n', stderr);
        std::fflush(stderr);
        return;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void LocalApplication::OnFatalExceptionImpl() {
    const wxScopedCharBuffer name = getApplicationName().utf8_str();
    syslog(LOG_ERR, "%s crashed, backtrace follows...", name.data());
    void* frames[16];
    const int count = backtrace(frames, 16);
    if (char** symbols = backtrace_symbols(frames, count)) {
        for (int i = 0; i < count; ++i)
            syslog(LOG_ERR, "[bt]: %s", symbols[i]);
        std::free(symbols);
    }
    syslog(LOG_ERR, "%s backtrace complete", name.data());
    responseOutputter(wxString::Format("Unfortunately %s has crashed.\n\nPlease see syslog for more information.", PRODUCT_NAME));
}

bool LocalApplication::isVhciUnavailable() {
    // The layout that the driver bridge will use on this kernel: from Linux
    // 4.13 on the controller is "vhci_hcd.0". A kernel release that cannot
    // be read is taken as an old one.
    int major = 0;
    int minor = 0;
    struct utsname name;
    if (::uname(&name) != 0 || !VhciSysfs::parseKernelRelease(name.release, major, minor)) {
        major = 0;
        minor = 0;
    }
    const VhciSysfs layout(major, minor);
    const std::string driver = PlatformRoot::path("/sys/bus/platform/drivers/vhci_hcd");
    const std::string platform = layout.platformDir();
    if (::access(driver.c_str(), F_OK) != 0)
        return true;
    if (::access((platform + "/attach").c_str(), W_OK) != 0)
        return true;
    if (::access((platform + "/detach").c_str(), W_OK) != 0)
        return true;
    return ::access(layout.statusPath(0).c_str(), R_OK) != 0;
}

namespace {

// Opens a file that the process is to write (flags as its writer will use),
// and closes it again. An error number, or 0; ENOTSUP for what is not a
// regular file when only one will do: a device, a pipe, or a kernel
// interface file that takes no log.
int writableFileError(const wxString& path, int flags, bool regularOnly) {
    const int fd = ::open(path.fn_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK,
                          S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
    if (fd < 0)
        return errno;
    int error = 0;
    if (regularOnly) {
        struct stat st {};
        struct statfs fs {};
        if (::fstat(fd, &st) != 0 || ::fstatfs(fd, &fs) != 0)
            error = errno;
        else if (!S_ISREG(st.st_mode) || fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC)
            error = ENOTSUP;
    }
    ::close(fd);
    return error;
}

} // namespace

bool LocalApplication::checkLogFileWritable() {
    if (options.logTarget.empty() || options.logTarget == "OSEventLog")
        return true;
    // Opened as the file log target opens it; a file made here is the one
    // that the log then writes.
    const int error = writableFileError(options.logTarget, O_APPEND, true);
    if (error == 0)
        return true;
    if (error == ENOTSUP)
        responseOutputter(wxString::Format("The log file %s is not a regular file: %s was not started",
                                           options.logTarget, getApplicationName()));
    else
        responseOutputter(wxString::Format("The log file %s cannot be opened, error %d (%s): %s was not started",
                                           options.logTarget, error, wxString::FromUTF8(std::strerror(error)),
                                           getApplicationName()));
    return false;
}

bool LocalApplication::checkRedirectWritable() {
    if (options.redirectPath.empty())
        return true;
    const int error = writableFileError(options.redirectPath, O_TRUNC, false);
    if (error == 0)
        return true;
    reportRedirectFailure(error);
    return false;
}

void LocalApplication::reportRedirectFailure(int error) {
    std::fprintf(stderr, "The answer cannot be written to %s, error %d (%s)\n",
                 options.redirectPath.utf8_str().data(), error, std::strerror(error));
    std::fflush(stderr);
    redirectFailed = true;
}

bool LocalApplication::daemonize() {
    std::fflush(stdout);
    std::fflush(stderr);
    // The starting process stays until the daemon has started (or failed
    // to), so that its exit status and the start's messages reach the user.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "Failed to create daemon (pid), %s\n", std::strerror(errno));
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        std::fprintf(stderr, "Failed to create daemon (pid), %s\n", std::strerror(errno));
        ::close(ready[0]);
        ::close(ready[1]);
        return false;
    }
    if (child > 0) {
        ::close(ready[1]);
        unsigned char status = 1;
        ssize_t got;
        do {
            got = ::read(ready[0], &status, 1);
        } while (got < 0 && errno == EINTR);
        if (got != 1) {
            std::fprintf(stderr, "%s ended before it had started\n", getApplicationName().utf8_str().data());
            status = 1;
        }
        ::_exit(status);
    }
    ::close(ready[0]);
    startReportFd = ready[1];

    ::umask(022);
    if (::setsid() < 0) {
        std::fprintf(stderr, "Failed to continue daemon execute, %s\n", std::strerror(errno));
        return false;
    }
    if (::chdir("/") != 0) {
        std::fprintf(stderr, "Failed to set working path in daemon, %s\n", std::strerror(errno));
        return false;
    }

    struct stat runDirectory;
    if (::stat("/var/run", &runDirectory) == 0 && S_ISDIR(runDirectory.st_mode)) {
        // Named after the base name under which the program was invoked;
        // never through a symbolic link planted at that name.
        wxString shortName = wxFileName(invocationName).GetFullName();
        if (shortName.empty())
            shortName = "kdclient";
        std::string path = "/var/run/" + std::string(shortName.utf8_str().data()) + ".pid";
        if (path.size() > 254)
            path.resize(254);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "Error %d creating daemon pid file, %s", errno, std::strerror(errno));
        } else {
            pidFilePath = wxString::FromUTF8(path.c_str());
            char text[32];
            const int length = std::snprintf(text, sizeof text, "%d", static_cast<int>(::getpid()));
            if (::write(fd, text, length) != length)
                std::fprintf(stderr, "Error %d writing daemon pid file, %s", errno, std::strerror(errno));
            ::close(fd);
        }
    }
    return true;
}

void LocalApplication::reportDaemonStart(bool started) {
    if (startReportFd < 0)
        return;
    if (started) {
        // The standard streams point at /dev/null rather than being closed,
        // so that the next sockets and files do not get descriptors 0 to 2
        // and stray output to them lands nowhere.
        std::fflush(nullptr);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            if (null > STDERR_FILENO)
                ::close(null);
        }
    } else {
        std::fflush(nullptr);
    }
    const unsigned char status = started ? 0 : 1;
    ssize_t written;
    do {
        written = ::write(startReportFd, &status, 1);
    } while (written < 0 && errno == EINTR);
    ::close(startReportFd);
    startReportFd = -1;
}

void LocalApplication::removePidFile() {
    if (pidFilePath.empty())
        return;
    if (::unlink(pidFilePath.fn_str()) != 0 && errno != ENOENT)
        std::fprintf(stderr, "Error %d,  unlinking daemon pid file, %s", errno, std::strerror(errno));
    pidFilePath.clear();
}

// ---------------------------------------------------------------------------
// Start-up

bool LocalApplication::start() {
    bindEvents();
    // SIGTERM asks for the exit chain from now on; before this point there
    // is nothing to shut down and the signal keeps its default effect.
    SigtermWatcher::install(&LocalApplication::onSigterm);
    initLogging();

    const wxString name = getApplicationName();
    wxLogMessage("%s %s starting (Compiled: %s %s)", name, getVersionText(), __DATE__, __TIME__);
    if (PlatformDefaults::isAndroid)
        wxLogMessage("Android detected");
    else
        wxLogMessage("Client OS is %s", wxGetOsDescription());

    std::vector<wxString> configComplaints;
    {
        ConfigLoadLog loadLog;
        initializeAndLoadConfig();
        configComplaints = loadLog.messages();
    }
    reportConfigProblems(configComplaints);
    warnIfConfigNotWritable();

    setLanguage(!options.language.empty() ? options.language : configGetString("/General/Language", "EN-US"));
    if (!autoFindAtStart)
        configWriteBool("/General/AutoFind", false);
    initAdminIfSet();

    bool result = true;
    if (isVhciUnavailable() && ::geteuid() != 0) {
        responseOutputter("Please run with sudo");
        result = false;
    }
    if (ClientDriverPreload::isClientDriverPreloadNeeded() &&
        !ClientDriverPreload::preloadClientDriver([this](const wxString& text) { responseOutputter(text); })) {
        const wxString text =
            wxString::Format("Error preloading client driver, %s", ClientDriverPreload::getClientDriverErrorText());
        responseOutputter(text);
        wxLogError("%s", text);
        showStartFailure(text);
        return false;
    }
    if (!result)
        return false;

    qualifyByName = configGetBool("/General/QualifyByName", true);
    qualifyByInterface = configGetBool("/General/QualifyByInterface", false);

    wxString ipcFailure;
    const bool ok = startIPCServer(ipcFailure);
    if (daemonMode) {
        if (!ok) {
            if (!ipcFailure.empty())
                responseOutputter(ipcFailure);
            responseOutputter(wxString::Format("%s cannot be started", name));
            return false;
        }
        controller = buildController(ControllerKind::console);
        wxLogMessage("%s is running as a service", name);
    } else {
        controller = buildController(ControllerKind::desktop);
    }
    // The connection manager with its discovery services; the services
    // start as their settings say. The protocol layer reaches the driver
    // bridge through clientDriverSlot, read anew for every message.
    connectionManager = new ConnectionManager(this, driverBridge.ref());
    // A bridge started from now on sends the servers' messages to it.
    driverBridge.setSink(connectionManager);
    if (controller)
        controller->start();
    return true;
}

Controller* LocalApplication::buildController(ControllerKind kind) {
    if (controllerFactory)
        return controllerFactory(kind, options.logTarget, this, adminMode).release();
    // Without a factory (a core built on its own) the core knows only the
    // console controller.
    if (kind == ControllerKind::console)
        return new ConsoleController(options.logTarget, this, adminMode);
    return nullptr;
}

bool LocalApplication::startIPCServer(wxString& failure) {
    auto* server = new PosixIPCServer(this, daemonMode, this);
    ipcServer = server;
    if (server->start()) {
        wxLogMessage("IPC available at %s", PlatformDefaults::requestPipePath);
        return true;
    }
    failure = server->startError();
    server->stop();
    delete server;
    ipcServer = nullptr;
    return false;
}

void LocalApplication::initLogging() {
    CustomLog* target = nullptr;
    if (!options.logTarget.empty() && options.logTarget != "OSEventLog")
        target = new FileCustomLog(options.logTarget);
    else if (options.logTarget == "OSEventLog" || daemonMode)
        target = new PosixEventLog;
    else
        target = new MemoryCustomLog;
    logTargetObject = target;
    // The previous target stays alive: others may still hold it.
    wxLog::SetActiveTarget(target);
}

void LocalApplication::initializeAndLoadConfig() {
    if (!options.configPath.empty()) {
        openConfigFile(options.configPath);
        wxLogInfo("Using config at %s", options.configPath);
        return;
    }
    const wxFileName besideExecutable(wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath(), "kdcl",
                                      "ini");
    if (besideExecutable.FileExists()) {
        options.configPath = besideExecutable.GetFullPath();
        setConfig(std::make_unique<PrivateFileConfig>(wxEmptyString, wxEmptyString, wxEmptyString, options.configPath,
                                                      wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE));
        wxLogInfo("Found config in executable path, using %s", options.configPath);
        return;
    }
    auto perUser = std::make_unique<PrivateFileConfig>("kdcl", wxEmptyString, wxEmptyString, wxEmptyString,
                                                       wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE);
    options.configPath = perUser->localFilePath();
    setConfig(std::move(perUser));
    wxLogInfo("Using config at %s", options.configPath);
}

namespace {

// The line of path that sets key ("/Group/Name", letter case ignored as the
// configuration ignores it); 0 when none does.
size_t lineOfKey(const wxString& path, const wxString& key) {
    std::ifstream file(path.fn_str());
    std::string text;
    wxString group;
    for (size_t number = 1; std::getline(file, text); ++number) {
        wxString line = wxString::FromUTF8(text);
        line.Trim(true).Trim(false);
        if (line.StartsWith("[")) {
            group = line.Mid(1).BeforeFirst(']');
            continue;
        }
        const int equals = line.Find('=');
        if (equals == wxNOT_FOUND)
            continue;
        wxString name = line.Left(size_t(equals));
        name.Trim(true);
        if (("/" + group + "/" + name).IsSameAs(key, false))
            return number;
    }
    return 0;
}

void tellAboutConfig(const wxString& text) {
    std::fprintf(stderr, "%s\n", text.utf8_str().data());
    std::fflush(stderr);
}

} // namespace

void LocalApplication::reportConfigProblems(const std::vector<wxString>& complaints) {
    // The toolkit's own complaints about the file's lines are in the log
    // already.
    for (const wxString& complaint : complaints)
        tellAboutConfig("Configuration: " + complaint);
    const wxString path = store.localFilePath();
    struct stat st {};
    if (!path.empty() && ::stat(path.fn_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        const wxString text = wxString::Format(
            "The configuration file %s is not a regular file: no value is read from it and changes will not be kept",
            path);
        tellAboutConfig(text);
        wxLogWarning("%s", text);
        return;
    }
    // Numbers and booleans (stored as numbers) that do not read as one fall
    // back to their default without a word.
    for (const ConfigKeyInfo& entry : ConfigKeyTable::entries()) {
        if (entry.kind == ConfigValueKind::Text)
            continue;
        wxString value;
        long number = 0;
        if (!store.readString(entry.key, value) || store.readLong(entry.key, number, 0))
            continue;
        const size_t line = lineOfKey(path, entry.key);
        const wxString where = line ? wxString::Format("%s, line %zu", path, line) : path;
        const wxString text = wxString::Format(
            "The configuration file %s: %s is \"%s\", not %s; the default %s is used", where, entry.key, value,
            entry.kind == ConfigValueKind::Boolean ? "0 or 1" : "a whole number", entry.defaultValue);
        tellAboutConfig(text);
        wxLogWarning("%s", text);
    }
}

void LocalApplication::warnIfConfigNotWritable() {
    const wxString path = store.localFilePath();
    if (path.empty())
        return;
    // A flush writes a new file next to the old one and renames it over it:
    // the directory must take new files, and an existing file must be
    // writable too.
    const wxScopedCharBuffer file = path.fn_str();
    const std::string directory = wxFileName(path).GetPath().utf8_string();
    int error = 0;
    if (::faccessat(AT_FDCWD, directory.empty() ? "/" : directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        error = errno;
    else if (::faccessat(AT_FDCWD, file.data(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
        error = errno;
    if (error == 0)
        return;
    const wxString text =
        wxString::Format("The configuration file %s cannot be written, error %d (%s): changes will not be kept", path,
                         error, wxString::FromUTF8(std::strerror(error)));
    tellAboutConfig(text);
    wxLogWarning("%s", text);
}

void LocalApplication::initAdminIfSet() {
    if (!adminMode)
        adminMode = configGetBool("/General/AdminMode", false);
    if (adminMode)
        wxLogInfo("Administrator mode");
}

int LocalApplication::askQuestion(const wxString& text, long style) {
    if (daemonMode) {
        wxLogMessage("%s", text + " -> defaulting to YES because client is running as a service");
        return wxYES;
    }
    return wxMessageBox(text, getApplicationName(), style | wxYES_NO, nullptr);
}

// ---------------------------------------------------------------------------
// Application events of the start-up and exit

void LocalApplication::bindEvents() {
    if (!ownerApp || !coreEvents.empty())
        return;
    bindStateEvents();
    coreEvents.bind(ownerApp, wxEVT_THREAD, &LocalApplication::handleExitRequest, this, APP_EVENT_EXIT_REQUEST);
    coreEvents.bind(ownerApp, wxEVT_THREAD, &LocalApplication::handleShutdownConnections, this, APP_EVENT_SHUTDOWN_CONNECTIONS);
    coreEvents.bind(ownerApp, wxEVT_THREAD, &LocalApplication::handleConnectionManagerStopped, this, APP_EVENT_CONNECTION_MANAGER_STOPPED);
    coreEvents.bind(ownerApp, wxEVT_THREAD, &LocalApplication::handleCustomCommand, this, APP_EVENT_CUSTOM_COMMAND);
    coreEvents.bind(ownerApp, wxEVT_THREAD, &LocalApplication::handleToggleDebugMode, this, APP_EVENT_TOGGLE_DEBUG_MODE);
    bindDeviceEvents();
}

void LocalApplication::unbindEvents() {
    unbindStateEvents();
    coreEvents.clear();
    unbindDeviceEvents();
}

void LocalApplication::onSigterm() {
    syslog(LOG_INFO, "Caught SIGTERM, shutting down client");
    AppEventBus::post(APP_EVENT_EXIT_REQUEST, AppExitRequestPayload(false));
}

void LocalApplication::handleExitRequest(wxThreadEvent& event) {
    event.Skip();
    // One exit chain at a time: a second request while it runs would only
    // post its events again.
    if (exitChainRunning)
        return;
    const AppExitRequestPayload request = event.GetPayload<AppExitRequestPayload>();
    if (request.confirmIfInUse && driverBridge.hasBoundDevices()) {
        if (askQuestion(translate("QUIT_WHILE_USING_MSG"), wxICON_EXCLAMATION | wxNO_DEFAULT) == wxNO)
            return;
        // Another request (SIGTERM, "EXIT") may have begun the exit while
        // the question was open; it closed the question.
        if (exitChainRunning)
            return;
    }
    exitChainRunning = true;
    // Open dialogs, message boxes and menus close now, and no new one opens
    // while the chain runs.
    ModalLoops::endAll();
    // Delayed posts still waiting are dropped.
    DelayedPosts::cancelAll();
    if (driverBridge.driver())
        AppEventBus::post(APP_EVENT_SHUTDOWN_DRIVER);
    else
        AppEventBus::post(APP_EVENT_SHUTDOWN_CONNECTIONS);
}

void LocalApplication::handleShutdownConnections(wxThreadEvent& event) {
    event.Skip();
    // With no connection manager there is no connection to close: the
    // chain goes straight on to the clean-up.
    if (!connectionManager)
        AppEventBus::post(APP_EVENT_CONNECTION_MANAGER_STOPPED);
}

void LocalApplication::handleConnectionManagerStopped(wxThreadEvent& event) {
    event.Skip();
    cleanupAndExit();
}

bool LocalApplication::createClientDriver() {
    return driverBridge.start();
}

void LocalApplication::handleCustomCommand(wxThreadEvent& event) {
    event.Skip();
    // The command travels in the event's StringPayload (also when it comes
    // as "EVT" over the local API), not in the event's own text.
    const wxString text = event.GetPayload<StringPayload>().string;
    const wxString upper = text.Upper();
    const wxString rest = text.AfterFirst(',');
    if (upper.StartsWith("DRIVER,")) {
        if (rest.empty())
            return;
        if (!driverBridge.driver())
            createClientDriver();
        AppEventBus::postString(APP_EVENT_DRIVER_COMMAND, rest);
    } else if (upper.StartsWith("USER,")) {
        if (!rest.empty())
            AppEventBus::postString(APP_EVENT_USER_COMMAND, rest);
    }
}

void LocalApplication::handleToggleDebugMode(wxThreadEvent& event) {
    event.Skip();
    const size_t connections = openConnectionCount();
    if (connections != 1) {
        const wxString text = connections == 0 ? wxString("Please connect to a server before using Debug Mode")
                                               : wxString("Please connect to only *one* server before using Debug Mode");
        AppEventBus::post(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent(text, wxOK | wxICON_ERROR));
        return;
    }
    if (!debugMode &&
        askQuestion("Debug mode will log USB messages to disk for later analysis.\n\nWould you like to use Debug "
                    "Mode?",
                    wxICON_QUESTION) != wxYES)
        return;
    if (!driverBridge.driver())
        createClientDriver();
    debugMode = !debugMode;
    if (debugMode) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        debugMarker = wxString::Format(
            "%lld", static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
    }
    AppEventBus::post(APP_EVENT_SET_DRIVER_DEBUG, SetDebugLevelPayload(debugMode, debugMarker));
    if (!debugMode)
        AppEventBus::post(APP_EVENT_DEBUG_MODE_FINISHED);
}

// ---------------------------------------------------------------------------
// Exit

void LocalApplication::cleanupAndExit() {
    if (cleanedUp)
        return;
    // The controller's windows go below: not while a dialog or menu of
    // theirs still runs its loop on the stack.
    if (ModalLoops::anyRunning()) {
        ModalLoops::endAll();
        ModalLoops::whenUnwound([this] { cleanupAndExit(); });
        return;
    }
    cleanedUp = true;
    unbindEvents();
    SigtermWatcher::uninstall();
    DelayedPosts::cancelAll();
    // Nothing answers a thread's question to the main thread any more.
    MainThreadWait::cancelAll();
    // The manager's shutdown chain has ended: no connection and no service
    // is left.
    deleteServices();
    configFlush();
    // Both shells leave their event loop; the process then ends through the
    // toolkit's normal path with exit code 0.
    if (ownerApp)
        ownerApp->ExitMainLoop();
    store.close(deleteConfigOnExit);
    if (restartOnExit && !suppressRestart)
        restartSelf();
    if (daemonMode)
        removePidFile();
}

void LocalApplication::restartSelf() {
    wxString program = restartProgram;
    if (program.empty()) {
        char path[512];
        std::memset(path, 0, sizeof path);
        if (::readlink("/proc/self/exe", path, sizeof path - 1) < 0) {
            std::fprintf(stderr, "Error %d calling readlink self exe when async restarting client, %s", errno,
                         std::strerror(errno));
            return;
        }
        program = wxString::FromUTF8(path);
    }
    // Run directly, without a shell, so that nothing in a path is taken as
    // a command; with this start's options, so that the new instance reads
    // the same configuration file. It is not waited for: this process ends
    // now, and the new one is the client from here on.
    std::vector<std::string> words{program.utf8_string()};
    for (const wxString& argument : options.restartArguments)
        words.push_back(argument.utf8_string());
    std::vector<char*> arguments;
    for (std::string& word : words)
        arguments.push_back(&word[0]);
    arguments.push_back(nullptr);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, arguments[0], nullptr, nullptr, arguments.data(), environ);
    if (spawned != 0)
        std::fprintf(stderr, "Error %d async restarting client, %s", spawned, std::strerror(spawned));
}

void LocalApplication::exitNow(wxCloseEvent&) {
    std::_Exit(0);
}
