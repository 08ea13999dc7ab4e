// ipcpeer: serves the local text API on the default channels with a core
// that knows one simulated hub, and prints every application event that a
// request posts (tools/ipcpeer/ipcsend is the matching client).
//
//   ipcpeer serve <config-file> [--service] [--devices <n>]
//       Prints "READY" once the channels are open, then one line
//       "EVENT <id> <payload>" per posted event. Device 5 of hub1 becomes
//       used by this client when a use request for it arrives (and free on
//       a stop-using request); device 6 never does. --devices adds a second
//       hub, hub2, with n devices. Ends on "EXIT" or SIGTERM, after
//       stopping the channels.
#include "core/LocalApplication.h"
#include "core/PosixIPCServer.h"
#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/AppExitRequestPayload.h"
#include "foundation/ClearAutoUsePayload.h"
#include "foundation/DeviceEvent.h"
#include "foundation/HostPortPayload.h"
#include "foundation/PlatformDefaults.h"
#include "foundation/QualifiedAddressPayload.h"
#include "foundation/RenameServerByHostnamePortEvent.h"
#include "foundation/ReversePayload.h"
#include "foundation/StringPayload.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <pthread.h>

namespace {

class PeerCore : public LocalApplication {
public:
    explicit PeerCore(wxAppConsole* owner) : LocalApplication(owner) {}
    wxString getConnectionIpAsString(uint16_t) override { return "192.0.2.10"; }
    wxString getSslPeerInfoString(uint16_t) override { return ""; }
};

DeviceEvent hubDevice(uint32_t address, const char* product, bool inUse, bool ours) {
    DeviceEvent d;
    d.vendor = "Acme";
    d.product = product;
    d.idVendor = 0x1234;
    d.idProduct = uint16_t(0x5600 + address);
    d.address = address;
    d.connectionId = 1;
    d.state = inUse ? 3 : 1;
    d.serverName = "Hub One";
    d.serverSerial = "SER123";
    d.connectionUUID[0] = 7;
    if (inUse) {
        d.clientId = ours ? "me" : "alice";
        d.boundConnectionUUID[0] = ours ? 7 : 8;
        d.boundConnectionIp = {192, 0, 2, 20};
    }
    return d;
}

wxString describe(const wxThreadEvent& event) {
    const int id = event.GetId();
    const char* cls = appEventPayloadClass(id);
    const std::string name = cls ? cls : "";
    wxString what;
    if (name == "QualifiedAddressPayload")
        what = event.GetPayload<QualifiedAddressPayload>().toXml(id);
    else if (name == "AddressConnIdStringPayload")
        what = event.GetPayload<AddressConnIdStringPayload>().toXml(id);
    else if (name == "StringPayload")
        what = event.GetPayload<StringPayload>().toXml(id);
    else if (name == "HostPortPayload")
        what = event.GetPayload<HostPortPayload>().toXml(id);
    else if (name == "ReversePayload")
        what = event.GetPayload<ReversePayload>().toXml(id);
    else if (name == "RenameServerByHostnamePortEvent") {
        const auto p = event.GetPayload<RenameServerByHostnamePortEvent>();
        what << "RenameServerByHostnamePortEvent " << p.hostname << ":" << p.port << " " << p.newName;
    } else if (name == "ClearAutoUsePayload")
        what << "ClearAutoUsePayload " << event.GetPayload<ClearAutoUsePayload>().pattern;
    else if (name == "AppExitRequestPayload")
        what << "AppExitRequestPayload " << int(event.GetPayload<AppExitRequestPayload>().confirmIfInUse);
    else if (name.empty())
        what = event.GetString().empty() ? wxString("-") : event.GetString();
    else
        what = name;
    return wxString::Format("EVENT %d ", id) + what;
}

class PeerApp : public wxAppConsole {
public:
    PeerApp(const wxString& configPath, bool service, int extraDevices)
        : configPath(configPath), service(service), extraDevices(extraDevices) {}

    bool OnInit() override {
        core = new PeerCore(this);
        core->openConfigFile(configPath);
        core->qualifyByName = true;
        core->bindStateEvents();
        ConnectionEvent hub;
        hub.connectionId = 1;
        hub.state = 3;
        hub.serverName = "Hub One";
        hub.hostname = "hub1";
        hub.host = "192.0.2.10";
        hub.port = 17602;
        hub.serverSerial = "SER123";
        hub.connectedTime = -1;
        core->applyConnectionState(hub);
        core->applyDeviceState(hubDevice(5, "Scanner", false, false));
        core->applyDeviceState(hubDevice(6, "Printer", false, false));
        core->applyDeviceState(hubDevice(7, "Camera", true, false));
        // A second hub with many devices, for replies of any length.
        if (extraDevices > 0) {
            hub.connectionId = 2;
            hub.serverName = "Hub Two";
            hub.hostname = "hub2";
            core->applyConnectionState(hub);
            for (int i = 0; i < extraDevices; ++i) {
                DeviceEvent d = hubDevice(uint32_t(100 + i), "Sensor", false, false);
                d.connectionId = 2;
                d.product = wxString::Format("Sensor %d with a name long enough to fill the reply quickly ", i) +
                            wxString('.', 100);
                core->applyDeviceState(d);
            }
        }
        Bind(wxEVT_THREAD, &PeerApp::onEvent, this, 1, 112);
        server = new PosixIPCServer(core, service, core);
        if (!server->start()) {
            std::printf("START FAILED\n");
            std::fflush(stdout);
            return false;
        }
        server->waitSocketReady(10000);
        std::printf("READY\n");
        std::fflush(stdout);
        return true;
    }

    int OnExit() override {
        if (server) {
            server->stop();
            delete server;
        }
        if (core) {
            core->unbindStateEvents();
            core->setConfig(nullptr);
            delete core;
        }
        return 0;
    }

private:
    void onEvent(wxThreadEvent& event) {
        event.Skip();
        const int id = event.GetId();
        if (id == APP_EVENT_IPC_REQUEST || id == APP_EVENT_DEVICE_STATE)
            return;
        std::printf("%s\n", describe(event).utf8_str().data());
        std::fflush(stdout);
        if (id == APP_EVENT_USE_DEVICE || id == APP_EVENT_STOP_USING_DEVICE) {
            const auto device = event.GetPayload<QualifiedAddressPayload>();
            if (device.address == 5 && device.connectionId == 1)
                AppEventBus::post(APP_EVENT_DEVICE_STATE,
                                  hubDevice(5, "Scanner", id == APP_EVENT_USE_DEVICE, true));
        } else if (id == APP_EVENT_EXIT_REQUEST) {
            // The channels end before the loop: a request still waiting is
            // answered.
            server->stop();
            ExitMainLoop();
        }
    }

    wxString configPath;
    bool service;
    int extraDevices;
    PeerCore* core = nullptr;
    PosixIPCServer* server = nullptr;
};

} // namespace

int main(int argc, char** argv) {
    std::strcpy(PlatformDefaults::requestPipePath, "/tmp/kdclient");
    std::strcpy(PlatformDefaults::responsePipePath, "/tmp/kdclient_response");
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 3 || std::strcmp(argv[1], "serve") != 0) {
        std::fprintf(stderr, "usage: ipcpeer serve <config-file> [--service] [--devices <n>]\n");
        return 2;
    }
    bool service = false;
    int extraDevices = 0;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--service") == 0)
            service = true;
        else if (std::strcmp(argv[i], "--devices") == 0 && i + 1 < argc)
            extraDevices = std::atoi(argv[++i]);
    }

    // SIGTERM becomes the exit request, delivered on the main thread.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    std::thread([term] {
        int signal = 0;
        if (sigwait(&term, &signal) == 0)
            AppEventBus::post(APP_EVENT_EXIT_REQUEST, AppExitRequestPayload(false));
    }).detach();

    PeerApp* app = new PeerApp(wxString::FromUTF8(argv[2]), service, extraDevices);
    wxAppConsole::SetInstance(app);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv))
        return 3;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    int rc = 3;
    if (app->CallOnInit()) {
        app->OnRun();
        rc = 0;
    }
    app->OnExit();
    wxEntryCleanup();
    return rc;
}
