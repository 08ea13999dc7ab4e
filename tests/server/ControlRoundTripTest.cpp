// Control requests and their answers end to end: the client's request
// events go to a simulated hub that answers like a hub, and the answers come
// back as the events the core and the dialogs wait for.

#include "HubLinkKit.h"
#include "TransportTestKit.h"
#include "harness/BuildPaths.h"

#include "HubControlService.h"
#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/BindAckEvent.h"
#include "foundation/DeviceEvent.h"
#include "foundation/EncryptedRequest.h"
#include "foundation/GetTimeInUseAckPayload.h"
#include "foundation/IgnoreDevicePayload.h"
#include "foundation/ListReverseClientsAckPayload.h"
#include "foundation/PortPowerControlPayload.h"
#include "foundation/RemoteExecResponse.h"
#include "foundation/RenameServerPayload.h"
#include "foundation/ReversePayload.h"
#include "foundation/ServerConfigChangedEvent.h"
#include "foundation/SetDeviceNicknamePayload.h"
#include "foundation/StartServerAdminPayload.h"
#include "foundation/StringPayload.h"
#include "foundation/ToggleOndrelPayload.h"
#include "harness/EventRecorder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

// Drives control requests from AppEventBus::post to the events that answer them, first against a
// hub inside the test process and then against the simhub program in a process of its own. Both
// tests work the same way: an EventRecorder listens before the first request is posted, pumpUntil
// runs the event loop until enough answers are in, and the payloads are then checked. The steps of
// the first test build on each other, because the hub keeps its state: a new name set early shows
// up in the later device and administration events.
extern char** environ;

using linktest::HubLink;
using linktest::md5sum;
using testutil::EventRecorder;

namespace {

TEST(ControlRoundTrip, RequestsAnsweredByTheHubComeBackAsEvents) {
    SimHubOptions options;
    options.devices = SimDevice::defaultSet(2);
    options.devices[0].deviceSerial = "SN-1";
    options.serverSerial = "SER-RT";
    options.ondrelAvailable = true;
    HubControlService control;
    // 5000000000 is above 4294967295, so a value cut to 32 bits would come back as 705032704.
    control.setSecondsInUse(1, 5000000000ull);
    control.setAdminPackage({1, 2, 3, 4, 5});
    // Reversing makes the answer differ from the request, so a mere echo cannot pass: {7, 0, 9}
    // becomes {9, 0, 7}.
    control.setRemoteExec([](const std::vector<uint8_t>& in) {
        std::vector<uint8_t> out(in.rbegin(), in.rend());
        return out;
    });
    const std::string digest = md5sum("geheim");
    // md5sum gives an empty text when the program cannot be run; stopping here keeps that from
    // looking like a refused password later.
    ASSERT_EQ(digest.size(), 32u);
    control.setPasswordDigest(2, digest);

    EventRecorder events({APP_EVENT_BIND_ACK, APP_EVENT_SERVER_CONFIG_CHANGED, APP_EVENT_DEVICE_STATE,
                          APP_EVENT_IGNORE_LIST, APP_EVENT_LIST_REVERSE_CLIENTS_ACK, APP_EVENT_TIME_IN_USE_ACK,
                          APP_EVENT_START_SERVER_ADMIN, APP_EVENT_REMOTE_EXEC_RESPONSE});
    // The service outlives the link, whose hub holds its handlers.
    auto link = std::make_unique<HubLink>(options);
    ASSERT_TRUE(link->ok());
    control.install(link->hub());
    // The count runs on from the last events.clear(), so a second answer of the same kind is
    // awaited with n = 2. Gives false after 20 seconds.
    auto waitFor = [&](int id, size_t n) {
        return testutil::pumpUntil([&] { return events.count(id) >= n; }, 20000);
    };

    // Device passwords: the right one binds (the user name travels along),
    // a wrong one is refused.
    AppEventBus::post(APP_EVENT_USE_DEVICE_WITH_PASSWORD, AddressConnIdStringPayload(2, 1, "ops\\geheim"));
    ASSERT_TRUE(waitFor(APP_EVENT_BIND_ACK, 1));
    EXPECT_EQ(events.get(APP_EVENT_BIND_ACK, 0)->GetPayload<BindAckEvent>().result, 0);
    // The text sent is ops\geheim: what stands before the backslash is the user, and the rest is
    // what the digest has to match.
    EXPECT_EQ(control.lastPasswordUser(), "ops");
    // Differs from the stored password only in the capital, and has no backslash, so the user name
    // is replaced by an empty one.
    AppEventBus::post(APP_EVENT_USE_DEVICE_WITH_PASSWORD, AddressConnIdStringPayload(2, 1, "Geheim"));
    ASSERT_TRUE(waitFor(APP_EVENT_BIND_ACK, 2));
    EXPECT_EQ(events.get(APP_EVENT_BIND_ACK, 1)->GetPayload<BindAckEvent>().result, 7);
    EXPECT_EQ(control.lastPasswordUser(), "");
    ASSERT_TRUE(testutil::pumpUntil([&] { return link->driver.count() >= 1; }, 20000));
    EXPECT_EQ(link->driver.messages()[0].bytes[0], HUB_DEVICE_BIND_ACK);

    // Renaming the hub: the configuration change names it anew, and the
    // connection takes the new name.
    AppEventBus::post(APP_EVENT_RENAME_SERVER, RenameServerPayload("SER-RT", "Werkbank"));
    ASSERT_TRUE(waitFor(APP_EVENT_SERVER_CONFIG_CHANGED, 1));
    const auto renamed = events.last(APP_EVENT_SERVER_CONFIG_CHANGED)->GetPayload<ServerConfigChangedEvent>();
    EXPECT_EQ(renamed.serverName, "Werkbank");
    EXPECT_EQ(renamed.serverSerial, "SER-RT");
    EXPECT_TRUE(renamed.ondrelAvailable);
    EXPECT_FALSE(renamed.ondrelEnabled);
    EXPECT_TRUE(testutil::pumpUntil([&] { return link->connection()->getServerName() == "Werkbank"; }, 20000));

    AppEventBus::post(APP_EVENT_TOGGLE_ONDREL, ToggleOndrelPayload(true, "SER-RT"));
    ASSERT_TRUE(waitFor(APP_EVENT_SERVER_CONFIG_CHANGED, 2));
    EXPECT_TRUE(events.last(APP_EVENT_SERVER_CONFIG_CHANGED)->GetPayload<ServerConfigChangedEvent>().ondrelEnabled);
    EXPECT_TRUE(control.ondrelEnabled());

    // A nickname comes back in the device's record.
    events.clear();
    AppEventBus::post(APP_EVENT_SET_DEVICE_NICKNAME, SetDeviceNicknamePayload(1, 1, 0x0781, 0x5567, "SN-1",
                                                                               wxString::FromUTF8(u8"Kästchen")));
    // The count starts over after clear(), so device records from before cannot satisfy this wait.
    ASSERT_TRUE(waitFor(APP_EVENT_DEVICE_STATE, 1));
    const DeviceEvent device = events.last(APP_EVENT_DEVICE_STATE)->GetPayload<DeviceEvent>();
    EXPECT_EQ(device.address, 1u);
    EXPECT_EQ(device.nickname, wxString::FromUTF8(u8"Kästchen"));
    EXPECT_EQ(device.serverName, "Werkbank");

    // The ignore list: an entry by serial, one for any device, one removed.
    AppEventBus::post(APP_EVENT_PERFORM_IGNORE_DEVICE, IgnoreDevicePayload(0x0781, 0x5567, 1, "SN-1", true));
    // Without a serial the entry is only vendor and product, each as four lower-case hexadecimal
    // digits: 046d/c31c.
    AppEventBus::post(APP_EVENT_PERFORM_IGNORE_DEVICE, IgnoreDevicePayload(0x046d, 0xc31c, 1, "", false));
    // The ignore requests are not awaited themselves; the list asked for after them shows their
    // effect, so the order of the requests must hold.
    AppEventBus::post(APP_EVENT_GET_IGNORE_LIST, AddressConnIdStringPayload(0, 1, ""));
    ASSERT_TRUE(waitFor(APP_EVENT_IGNORE_LIST, 1));
    EXPECT_EQ(events.last(APP_EVENT_IGNORE_LIST)->GetString(), "0781/5567/SN-1,046d/c31c");
    AppEventBus::post(APP_EVENT_REMOVE_IGNORED_DEVICE, AddressConnIdStringPayload(0, 1, "0781/5567/SN-1"));
    AppEventBus::post(APP_EVENT_GET_IGNORE_LIST, AddressConnIdStringPayload(0, 1, ""));
    ASSERT_TRUE(waitFor(APP_EVENT_IGNORE_LIST, 2));
    EXPECT_EQ(events.last(APP_EVENT_IGNORE_LIST)->GetString(), "046d/c31c");

    // Reverse clients.
    AppEventBus::post(APP_EVENT_ADD_REVERSE_CLIENT, ReversePayload("SER-RT", "10.0.0.5", 17600));
    AppEventBus::post(APP_EVENT_ADD_REVERSE_CLIENT, ReversePayload("SER-RT", "10.0.0.6", 17600));
    AppEventBus::post(APP_EVENT_REMOVE_REVERSE_CLIENT, ReversePayload("SER-RT", "10.0.0.5", 17600));
    AppEventBus::post(APP_EVENT_LIST_REVERSE_CLIENTS, StringPayload("SER-RT"));
    ASSERT_TRUE(waitFor(APP_EVENT_LIST_REVERSE_CLIENTS_ACK, 1));
    const auto reverse = events.last(APP_EVENT_LIST_REVERSE_CLIENTS_ACK)->GetPayload<ListReverseClientsAckPayload>();
    EXPECT_EQ(reverse.key, "SER-RT");
    EXPECT_EQ(reverse.result, "10.0.0.6:17600");

    // Time in use beyond 32 bits.
    AppEventBus::post(APP_EVENT_GET_TIME_IN_USE, AddressConnIdStringPayload(1, 1, ""));
    ASSERT_TRUE(waitFor(APP_EVENT_TIME_IN_USE_ACK, 1));
    const auto time = events.last(APP_EVENT_TIME_IN_USE_ACK)->GetPayload<GetTimeInUseAckPayload>();
    EXPECT_EQ(time.address, 1u);
    EXPECT_EQ(time.secondsInUse, 5000000000ull);

    // Administration: the package, then a request and its answer; the new
    // administrator password reaches the hub unchanged.
    AppEventBus::postConnectionId(APP_EVENT_CONFIGURE_SERVER, 1);
    ASSERT_TRUE(waitFor(APP_EVENT_START_SERVER_ADMIN, 1));
    const auto admin = events.last(APP_EVENT_START_SERVER_ADMIN)->GetPayload<StartServerAdminPayload>();
    EXPECT_EQ(admin.data, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(admin.serverName, "Werkbank");
    // The 0 in the middle would cut the data short if it were handled as a C string.
    AppEventBus::post(APP_EVENT_REMOTE_EXEC_REQUEST, EncryptedRequest(std::vector<uint8_t>{7, 0, 9}, 1));
    ASSERT_TRUE(waitFor(APP_EVENT_REMOTE_EXEC_RESPONSE, 1));
    EXPECT_EQ(events.last(APP_EVENT_REMOTE_EXEC_RESPONSE)->GetPayload<RemoteExecResponse>().data,
              (std::vector<uint8_t>{9, 0, 7}));
    AppEventBus::post(APP_EVENT_SET_ADMIN_PASSWORD, EncryptedRequest(std::vector<uint8_t>{0xAB, 0}, 1));
    // No event is awaited here, so the hub's copy is polled. Its size of 2 counts the final 0,
    // which handling as text would lose.
    EXPECT_TRUE(testutil::pumpUntil([&] { return control.adminPassword().size() == 2; }, 20000));

    // Port power: the answer is logged.
    prototest::LogCapture log;
    // The hub answers with this value, so it has to be set before the request; the capture above
    // already listens by then.
    control.setPowerResult(-3);
    AppEventBus::post(APP_EVENT_SET_PORT_POWER, PortPowerControlPayload(1, 1, true));
    EXPECT_TRUE(testutil::pumpUntil([&] { return log.has(wxLOG_Message, "Change port power returned -3"); }, 20000))
        << log.all();

    // Closes the connection and stops the hub while log still exists; left to the end of the
    // scope, log would go first because it is declared later.
    link.reset();
}

// The simhub program with --control answers as a second process.
TEST(ControlRoundTrip, TheSimhubProgramAnswersControlRequests) {
    std::string program = std::string(HARLUNE_BINARY_DIR) + "/tools/simhub/simhub";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Port 0 lets the system choose a free one, which the program then prints. The requests below
    // name the hub by the serial SER-P.
    std::vector<std::string> args = {program, "--port", "0", "--devices", "0", "--serial", "SER-P", "--control"};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change before the program is
    // started.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0) << program;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Ends the program when an assertion leaves the test early.
    struct Reaper {
        pid_t pid;
        // Set once the test has waited for the program itself; a kill after that could hit another
        // process that got the same pid.
        bool reaped = false;
        ~Reaper() {
            if (!reaped) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{pid};
    FILE* lines = fdopen(out[0], "r");
    unsigned port = 0;
    // Blocks until the program prints its port. With the test's own write end closed, a program
    // that ends early gives end of file here and fails the assertion instead of blocking without
    // end.
    ASSERT_EQ(std::fscanf(lines, "PORT %u", &port), 1);

    {
        // This inner scope ends the manager and its connection before the program is told to stop.
        EventRecorder events({APP_EVENT_LIST_REVERSE_CLIENTS_ACK, APP_EVENT_IGNORE_LIST});
        testutil::MemoryApplication app;
        conntest::ManagerDouble manager(&app);
        manager.connect("127.0.0.1", int(port));
        ASSERT_TRUE(manager.waitForState(1, 3));
        AppEventBus::post(APP_EVENT_ADD_REVERSE_CLIENT, ReversePayload("SER-P", "192.168.7.1", 17600));
        AppEventBus::post(APP_EVENT_LIST_REVERSE_CLIENTS, StringPayload("SER-P"));
        AppEventBus::post(APP_EVENT_PERFORM_IGNORE_DEVICE, IgnoreDevicePayload(0x1d6b, 0x0002, 1, "", false));
        AppEventBus::post(APP_EVENT_GET_IGNORE_LIST, AddressConnIdStringPayload(0, 1, ""));
        ASSERT_TRUE(testutil::pumpUntil([&] { return events.count() >= 2; }, 20000));
        EXPECT_EQ(events.get(APP_EVENT_LIST_REVERSE_CLIENTS_ACK)->GetPayload<ListReverseClientsAckPayload>().result,
                  "192.168.7.1:17600");
        EXPECT_EQ(events.get(APP_EVENT_IGNORE_LIST)->GetString(), "1d6b/0002");
        AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, 1);
        EXPECT_TRUE(manager.waitUntilDeleted(1));
    }

    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    reaper.reaped = true;
    // SIGTERM must lead to a regular end with code 0; a program killed by the signal fails
    // WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Closed only after the program has ended, so that a late print cannot hit a pipe without a
    // reader. This also closes out[0].
    std::fclose(lines);
}

} // namespace
