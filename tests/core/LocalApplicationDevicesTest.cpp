// The core's device handlers driven through application events: use and
// release with real hook commands, failed binds, the unbind answer, stop
// requests, the hook store, the lookup switches and the debug extract.
#include "CoreHandlerFixture.h"
#include "core/DebugLogExtract.h"
#include "core/HookCommand.h"
#include "core/LocalApplication.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/BindAckEvent.h"
#include "foundation/ConfigKey.h"
#include "foundation/DelayedPosts.h"
#include "foundation/LookupStateControlEvent.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/RequestDevicePasswordPayload.h"
#include "foundation/StringPayload.h"
#include "foundation/UnbindAckEvent.h"
#include "tests/harness/EventPump.h"
#include "tests/harness/EventRecorder.h"
#include "tests/harness/LogCapture.h"
#include "tests/harness/TempTree.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/log.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened reads as an empty string, so a hook that never ran shows up as a
// failed comparison in the test and not as an error here.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

// A fixture with one logged-in server "hub" (connection 7) and its devices.
class DeviceHandlers : public testutil::CoreHandlerFixture {
protected:
    // A device of connection id; bound to this client when mine.
    DeviceEvent device(uint16_t connectionId, uint32_t address, uint8_t state, bool mine = false) {
        // The vendor and product ids set here come back in the hook keys as 0a5c.2101 and in the
        // rule keys of the tests below, so a change here has to be made there too.
        DeviceEvent d;
        d.connectionId = connectionId;
        d.address = address;
        d.idVendor = 0x0a5c;
        d.idProduct = 0x2101;
        d.state = state;
        d.product = "Dongle";
        d.serverSerial = "SN-1";
        // Ownership rests on these two identifiers: they are equal for a device of this client and
        // differ for one that is free or held by someone else.
        d.connectionUUID.fill(1);
        d.boundConnectionUUID.fill(mine ? 1 : 0);
        return d;
    }
    // Hooks run in a shell of their own, so they leave their traces as files in the fixture's
    // directory, where the test reads them back.
    std::string marker(const std::string& name) const { return dir + "/" + name; }
};

// Three forms of one hook are stored, from the port form through the device form to the server
// form. The before-bind step runs all three, unlike the hooks in the next test, where the first
// form found ends the search.
TEST_F(DeviceHandlers, UseRunsEveryBeforeBindHookInOrderThenAsksTheServer) {
    report(device(7, 5, 1));
    const std::string out = marker("order");
    // Each command appends with >>, so the order of lines in the one shared file is the order in
    // which the hooks ran, and a skipped hook leaves a missing line.
    app.configWriteString(ConfigKey::hookDevicePort("onClientBeforeBind", 0x0a5c, 0x2101, 5, "hub"),
                          wxString::Format("echo first >> %s", out));
    app.configWriteString(ConfigKey::hookDevice("onClientBeforeBind", 0x0a5c, 0x2101),
                          wxString::Format("echo second >> %s", out));
    app.configWriteString(ConfigKey::hookServer("onClientBeforeBind", "hub"),
                          wxString::Format("echo third >> %s", out));
    testutil::EventRecorder recorder({APP_EVENT_PERFORM_USE_DEVICE});

    // The payload takes the address first and the connection second, the reverse of device().
    AppEventBus::post(APP_EVENT_USE_DEVICE, QualifiedAddressPayload(5, 7));
    ASSERT_TRUE(testutil::pumpUntil([&] { return recorder.count() == 1; }));
    // The file is read with no further wait: the hooks must have finished by the time the request
    // is posted, or lines would be missing here.
    EXPECT_EQ(readFile(out), "first\nsecond\nthird\n");
    const auto sent = recorder.get(APP_EVENT_PERFORM_USE_DEVICE)->GetPayload<QualifiedAddressPayload>();
    EXPECT_EQ(sent.address, 5u);
    EXPECT_EQ(sent.connectionId, 7u);

    // An unknown device, or one of an unknown connection, is not asked for.
    AppEventBus::post(APP_EVENT_USE_DEVICE, QualifiedAddressPayload(6, 7));
    AppEventBus::post(APP_EVENT_USE_DEVICE, QualifiedAddressPayload(5, 8));
    // Nothing signals that a request was dropped, so the test pumps for a fixed time and then
    // checks that the count has not moved from 1.
    testutil::pumpFor(100);
    EXPECT_EQ(recorder.count(), 1u);
}

// Both the device form and the server form exist for each of the three hooks. As the device form
// is found first, the server form must stay silent, and each file must hold exactly one line.
TEST_F(DeviceHandlers, AfterBindAndUnbindHooksRunOnlyTheFirstExistingForm) {
    report(device(7, 5, 3, true));
    for (const char* hook : {"onClientAfterBind", "onClientBeforeUnbind", "onClientAfterUnbind"}) {
        const std::string out = marker(hook);
        // Stored in capitals: entry names are compared ignoring case.
        app.configWriteString(wxString("/Events/") + wxString(hook).Upper() + ".0A5C.2101",
                              wxString::Format("echo device >> %s", out));
        app.configWriteString(ConfigKey::hookServer(hook, "hub"), wxString::Format("echo server >> %s", out));
    }
    testutil::EventRecorder recorder({APP_EVENT_PERFORM_STOP_USING_DEVICE});
    // The three events stand for one life of a binding: the answer with result 0 runs the
    // after-bind hook, the stop request runs the before-unbind hook, and the unbind answer runs
    // the after-unbind hook.
    AppEventBus::post(APP_EVENT_BIND_ACK, BindAckEvent(5, 7, 0));
    AppEventBus::post(APP_EVENT_STOP_USING_DEVICE, QualifiedAddressPayload(5, 7));
    AppEventBus::post(APP_EVENT_UNBIND_ACK, UnbindAckEvent(5, 7, 0));
    ASSERT_TRUE(testutil::pumpUntil([&] { return recorder.count() == 1; }));
    // The wait above ends on the stop request alone. The unbind answer posts nothing that is
    // recorded here, so it gets some extra time.
    testutil::pumpFor(50);
    EXPECT_EQ(readFile(marker("onClientAfterBind")), "device\n");
    EXPECT_EQ(readFile(marker("onClientBeforeUnbind")), "device\n");
    EXPECT_EQ(readFile(marker("onClientAfterUnbind")), "device\n");

    // A bind answer for address 0 runs nothing.
    AppEventBus::post(APP_EVENT_BIND_ACK, BindAckEvent(0, 7, 0));
    testutil::pumpFor(50);
    // The hook appends, so a second run would have made this two lines.
    EXPECT_EQ(readFile(marker("onClientAfterBind")), "device\n");
}

// The hook reports on its own shell: which descriptors it inherited and which signals it ignores.
// Its exit code then has to come back through the log.
TEST_F(DeviceHandlers, HookCommandGetsNoClientDescriptorAndDefaultSigpipeAndLogsTheWaitStatus) {
    testutil::LogCapture log(true);  // wxLogVerbose lines too
    report(device(7, 5, 1));
    // A descriptor without close-on-exec, as a library might leave one.
    const int opened = ::open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 must already be taken; otherwise the file opened here would itself be a
    // standard stream and the later close would disturb it.
    ASSERT_GE(opened, 3);
    // dup2 leaves close-on-exec clear on the copy, and 57 lies well away from the numbers allowed
    // below, so a leak into the hook cannot be mistaken for one of the shell's own descriptors.
    const int leaked = ::dup2(opened, 57);
    ::close(opened);
    ASSERT_EQ(leaked, 57);
    const std::string fds = marker("fds");
    const std::string ignored = marker("sigign");
    // The shell replaces $$ with its own process id, so both commands look at the shell that runs
    // the hook, not at ls or grep. The final exit 3 gives the wait status a known value.
    app.configWriteString(ConfigKey::hookServer("onClientBeforeBind", "hub"),
                          wxString::Format("ls /proc/$$/fd > %s; grep SigIgn /proc/$$/status > %s; exit 3",
                                           fds, ignored));
    testutil::EventRecorder recorder({APP_EVENT_PERFORM_USE_DEVICE});
    AppEventBus::post(APP_EVENT_USE_DEVICE, QualifiedAddressPayload(5, 7));
    ASSERT_TRUE(testutil::pumpUntil([&] { return recorder.count() == 1; }));
    ::close(leaked);

    std::istringstream list(readFile(fds));
    std::string fd;
    std::vector<std::string> open;
    // With its output going to a file, ls writes one name per line, and reading by whitespace
    // yields the descriptor numbers one at a time.
    while (list >> fd)
        open.push_back(fd);
    // The standard streams, and at most the shell's own copy of one that it
    // keeps while redirecting (fd 10 in dash).
    ASSERT_GE(open.size(), 3u);
    for (const std::string& n : open)
        EXPECT_TRUE(n == "0" || n == "1" || n == "2" || n == "10") << "descriptor " << n << " reached the hook";
    // SIGPIPE (13) is bit 12 of the ignored-signal mask.
    const std::string mask = readFile(ignored);
    // Without the label, find would return npos, adding 1 would wrap to 0, and the parse below
    // would start at the wrong text.
    ASSERT_NE(mask.find("SigIgn:"), std::string::npos);
    // The kernel prints the mask in hexadecimal without a 0x prefix, hence the explicit base 16.
    // An ignored SIGPIPE alone would read as 1000.
    const unsigned long long bits = std::strtoull(mask.substr(mask.find(':') + 1).c_str(), nullptr, 16);
    EXPECT_EQ(bits & (1ull << 12), 0ull);
    // The log shows the wait status as system() gives it: exit 3 is 768.
    EXPECT_TRUE(log.contains("Executed /Events/onClientBeforeBind.hub \"ls /proc/$$/fd"));
    // A normal exit puts the code in the second byte of the wait status: 3 * 256 = 768.
    EXPECT_TRUE(log.contains("returned 768"));
    // Death by a signal puts the signal number in the low bits, with no shift, so a shell that
    // kills itself with signal 9 gives plain 9.
    EXPECT_EQ(HookCommand::run("kill -9 $$"), 9);
}

// Server names become part of hook keys, and a name holding slashes and dots could climb out of
// its own entry. Both names here aim at the hook of hub, one with a longer path and one relative
// to the events group.
TEST_F(DeviceHandlers, AServerNameCannotReachAnotherServersHook) {
    const std::string out = marker("hub-hook");
    // Both hooks of hub touch the same file, so its mere existence shows that either of them ran.
    app.configWriteString(ConfigKey::hookServer("onClientBeforeBind", "hub"), wxString::Format("touch %s", out));
    app.configWriteString(ConfigKey::hookServer("onClientAfterBind", "hub"), wxString::Format("touch %s", out));
    // Unescaped, this name would make the key /Events/onClientBeforeBind.hub.
    addServer(9, "x/../../Events/onClientBeforeBind.hub", "SN-9");
    addServer(10, "../onClientBeforeBind.hub", "SN-10");
    report(device(9, 5, 1));
    report(device(10, 5, 1));
    testutil::EventRecorder recorder({APP_EVENT_PERFORM_USE_DEVICE});
    AppEventBus::post(APP_EVENT_USE_DEVICE, QualifiedAddressPayload(5, 9));
    AppEventBus::post(APP_EVENT_USE_DEVICE, QualifiedAddressPayload(5, 10));
    // The after-bind step builds its key separately, so it is driven for one of these names as
    // well.
    AppEventBus::post(APP_EVENT_BIND_ACK, BindAckEvent(5, 9, 0));
    // Both requests must still reach the server, which shows that the hook was left out while the
    // devices themselves were handled as usual.
    ASSERT_TRUE(testutil::pumpUntil([&] { return recorder.count() == 2; }));
    testutil::pumpFor(50);
    struct stat st;
    // A result other than 0 from stat means the file does not exist.
    EXPECT_NE(::stat(out.c_str(), &st), 0) << "another server's name ran the hook of hub";
}

// Device 5 is held by this client and device 6 by someone else. Only the stop for device 5 may go
// through, and it also switches off the rules that would take the device straight back.
TEST_F(DeviceHandlers, StopRequestsClearTheDevicesRulesOrNeedAdministratorOrDaemonMode) {
    report(device(7, 5, 3, true));
    report(device(7, 6, 3, false));
    app.configWriteString("/AutoShare/All", "1");
    app.configWriteString(ConfigKey::autoSharePort("hub", 5), "1");
    app.configWriteString(ConfigKey::autoSharePort("hub", 6), "1");
    testutil::EventRecorder recorder({APP_EVENT_PERFORM_STOP_USING_DEVICE});

    AppEventBus::post(APP_EVENT_STOP_USING_DEVICE, QualifiedAddressPayload(5, 7));
    AppEventBus::post(APP_EVENT_STOP_USING_DEVICE, QualifiedAddressPayload(6, 7));  // someone else's
    AppEventBus::post(APP_EVENT_STOP_USING_DEVICE, QualifiedAddressPayload(99, 7)); // unknown
    testutil::pumpFor(100);
    // Three requests went in; those for device 6 and for the unknown address 99 must be dropped.
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.get(APP_EVENT_PERFORM_STOP_USING_DEVICE)->GetPayload<QualifiedAddressPayload>().address, 5u);
    // The rule for all devices covers device 5 too, so it goes off with the port rule, while the
    // rule for port 6 is untouched because that request was refused.
    EXPECT_EQ(config("/AutoShare/All"), "0");
    EXPECT_EQ(config(ConfigKey::autoSharePort("hub", 5)), "0");
    EXPECT_EQ(config(ConfigKey::autoSharePort("hub", 6)), "1");

    // In daemon mode the ownership check is skipped, even for an address that no device list
    // knows.
    app.daemonMode = true;
    AppEventBus::post(APP_EVENT_STOP_USING_DEVICE, QualifiedAddressPayload(99, 7));
    testutil::pumpFor(50);
    // The recorder was not cleared, so this is the earlier stop plus the new one.
    EXPECT_EQ(recorder.count(), 2u);
}

// The three devices differ in owner and state. The filtered request takes all of them when the
// server matches; the local one takes only the device bound to this client.
TEST_F(DeviceHandlers, StopUsingAllMatchesTheFilterAndLocalOnlyThisClientsDevices) {
    report(device(7, 5, 3, true));
    report(device(7, 6, 3, false));
    report(device(7, 8, 0x04));
    // An empty filter matches every server, and a host alone matches whatever the port. With a
    // colon, the port must be there, be a number and equal 7575; an empty or unreadable port
    // matches nothing.
    struct Case {
        const char* filter;
        size_t posts;
    } cases[] = {{"", 3}, {"10.0.0.5", 3}, {"10.0.0.5:7575", 3}, {"10.0.0.5:7574", 0},
                 {"10.0.0.5:abc", 0}, {"10.0.0.6", 0}, {"10.0.0.5:", 0}};
    for (const Case& c : cases) {
        // A new recorder for each filter starts its count at zero, so the cases cannot add up.
        testutil::EventRecorder recorder({APP_EVENT_PERFORM_STOP_USING_DEVICE});
        AppEventBus::post(APP_EVENT_STOP_USING_ALL, StringPayload(c.filter));
        testutil::pumpFor(30);
        EXPECT_EQ(recorder.count(), c.posts) << c.filter;
    }
    testutil::EventRecorder recorder({APP_EVENT_PERFORM_STOP_USING_DEVICE});
    AppEventBus::post(APP_EVENT_STOP_USING_ALL_LOCAL);
    testutil::pumpFor(30);
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.get(APP_EVENT_PERFORM_STOP_USING_DEVICE)->GetPayload<QualifiedAddressPayload>().address, 5u);
}

// The cases build on each other: the rules and the saved password left by one step are the
// starting point of the next, so their order matters.
TEST_F(DeviceHandlers, FailedBindRetriesTurnsRulesOffOrAsksForAPassword) {
    testutil::LogCapture log(true);  // wxLogVerbose lines too
    report(device(7, 5, 1));
    const wxString server = "hub";
    // The rule keys take the product id before the vendor id, the reverse of the hook keys used
    // above.
    const wxString devicePort = ConfigKey::autoShareDevicePort(server, 0x2101, 0x0a5c, 5);
    const wxString deviceKey = ConfigKey::autoShareDevice(server, 0x2101, 0x0a5c);
    const wxString port = ConfigKey::autoSharePort(server, 5);
    testutil::EventRecorder recorder({APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX, APP_EVENT_PERFORM_USE_DEVICE,
                                      APP_EVENT_REQUEST_DEVICE_PASSWORD, APP_EVENT_USE_DEVICE_WITH_PASSWORD});

    // Result 1 under "all": a log line and, after the retry delay, a new
    // use request; no message box.
    app.configWriteString("/AutoShare/All", "1");
    // The delay is cut to one second to keep the test short; the wait below allows ten.
    app.configWriteString("/General/RetryAutoUseDelaySec", "1");
    AppEventBus::post(APP_EVENT_BIND_ACK, BindAckEvent(5, 7, 1));
    ASSERT_TRUE(testutil::pumpUntil([&] { return recorder.count(APP_EVENT_PERFORM_USE_DEVICE) == 1; }, 10000));
    EXPECT_EQ(recorder.count(APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX), 0u);
    EXPECT_TRUE(log.contains("Retrying to use device at address 5 on server hub (10.0.0.5:7575)"));

    // Result 4 under the server's rule: the device-level rules go off, the
    // server's stays, and only the log tells.
    app.configWriteString("/AutoShare/All", "0");
    app.configWriteString(ConfigKey::autoShareServer(server), "1");
    app.configWriteString(port, "1");
    AppEventBus::post(APP_EVENT_BIND_ACK, BindAckEvent(5, 7, 4));
    testutil::pumpFor(50);
    EXPECT_EQ(config(ConfigKey::autoShareServer(server)), "1");
    // This test never wrote the two device keys, so reading 0 and not the absent marker shows that
    // the handler stores an explicit off value.
    EXPECT_EQ(config(devicePort), "0");
    EXPECT_EQ(config(deviceKey), "0");
    EXPECT_EQ(config(port), "0");
    EXPECT_EQ(recorder.count(APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX), 0u);

    // Result 6 under "all" with no saved password: every rule goes off and
    // the user is asked (no user name); result 7 asks with a user name.
    app.configWriteString("/AutoShare/All", "1");
    // Unlike result 4, this one also turns off the server's own rule, since retrying without a
    // password would be refused again.
    AppEventBus::post(APP_EVENT_BIND_ACK, BindAckEvent(5, 7, 6));
    AppEventBus::post(APP_EVENT_BIND_ACK, BindAckEvent(5, 7, 7));
    ASSERT_TRUE(testutil::pumpUntil([&] { return recorder.count(APP_EVENT_REQUEST_DEVICE_PASSWORD) == 2; }));
    EXPECT_EQ(config("/AutoShare/All"), "0");
    EXPECT_EQ(config(ConfigKey::autoShareServer(server)), "0");
    EXPECT_FALSE(recorder.get(APP_EVENT_REQUEST_DEVICE_PASSWORD, 0)->GetPayload<RequestDevicePasswordPayload>().askUserName);
    EXPECT_TRUE(recorder.get(APP_EVENT_REQUEST_DEVICE_PASSWORD, 1)->GetPayload<RequestDevicePasswordPayload>().askUserName);

    // A saved password is sent once; a second refusal asks the user.
    app.configWriteString("/General/PresavedPasswords", "hub.5,secret");
    // The entry names the server and the address, then the password after the comma, so it applies
    // to address 5 on hub.
    AppEventBus::post(APP_EVENT_BIND_ACK, BindAckEvent(5, 7, 6));
    ASSERT_TRUE(testutil::pumpUntil([&] { return recorder.count(APP_EVENT_USE_DEVICE_WITH_PASSWORD) == 1; }));
    EXPECT_EQ(recorder.get(APP_EVENT_USE_DEVICE_WITH_PASSWORD)->GetPayload<AddressConnIdStringPayload>().string,
              "secret");
    EXPECT_TRUE(log.contains("Sending presaved password for device 5 on connection 7"));
    AppEventBus::post(APP_EVENT_BIND_ACK, BindAckEvent(5, 7, 6));
    ASSERT_TRUE(testutil::pumpUntil([&] { return recorder.count(APP_EVENT_REQUEST_DEVICE_PASSWORD) == 3; }));
    // Still one: the second refusal went to the user and did not send the same password again.
    EXPECT_EQ(recorder.count(APP_EVENT_USE_DEVICE_WITH_PASSWORD), 1u);
    // The password must not show in any captured line, including the verbose ones.
    for (const testutil::LogCapture::Record& line : log.records())
        EXPECT_EQ(line.text.find("secret"), std::string::npos) << line.text;

    // No rule: result 1 shows the error box, result 4 the refusal; a bind
    // answer for address 0 shows the error box whatever its result.
    AppEventBus::post(APP_EVENT_BIND_ACK, BindAckEvent(5, 7, 1));
    AppEventBus::post(APP_EVENT_BIND_ACK, BindAckEvent(5, 7, 4));
    AppEventBus::post(APP_EVENT_BIND_ACK, BindAckEvent(0, 7, 6));
    ASSERT_TRUE(testutil::pumpUntil([&] { return recorder.count(APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX) == 3; }));
    // All three boxes carry the same style, whether they tell of an error or of a refusal.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(recorder.get(APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX, i)->GetPayload<MessageBoxEvent>().style,
                  0x204);
}

// Result 2 in an unbind answer means the device was taken away. Only a device this client held is
// remembered, and that entry later triggers one delayed attempt to get it back.
TEST_F(DeviceHandlers, AKickedOffDeviceIsNotedAndAnsweredAfterThreeSeconds) {
    testutil::LogCapture log(true);  // wxLogVerbose lines too
    report(device(7, 5, 3, true));
    report(device(7, 6, 3, false));
    AppEventBus::post(APP_EVENT_UNBIND_ACK, UnbindAckEvent(5, 7, 2));
    AppEventBus::post(APP_EVENT_UNBIND_ACK, UnbindAckEvent(6, 7, 2));
    testutil::pumpFor(50);
    EXPECT_TRUE(log.contains("You were just kicked off 'Dongle'"));
    // Device 6 belonged to someone else, so its answer leaves no entry.
    ASSERT_EQ(app.autoUseRules().takenAwayDevices().size(), 1u);
    EXPECT_EQ(app.autoUseRules().takenAwayDevices()[0].address, 5u);

    // Free again under a rule: one delayed request, and the entry is used.
    app.configWriteString("/AutoShare/All", "1");
    testutil::EventRecorder recorder({APP_EVENT_USE_DEVICE});
    report(device(7, 5, 1));
    // Half a second is well short of the three-second pause, so no request may have come yet.
    testutil::pumpFor(500);
    EXPECT_EQ(recorder.count(), 0u);
    // The entry goes when the pause starts, not when the request is posted, so it cannot answer a
    // second report of the same device.
    EXPECT_TRUE(app.autoUseRules().takenAwayDevices().empty());
    EXPECT_TRUE(testutil::pumpUntil([&] { return recorder.count() == 1; }, 10000));
}

TEST_F(DeviceHandlers, TheHookStoreWritesRemovesAndKeepsTheTypedSpelling) {
    // The text is one line of key and command joined by an equals sign.
    auto store = [](const wxString& text) {
        AppEventBus::post(APP_EVENT_SET_CLIENT_DEVICE_EVENT, AddressConnIdStringPayload(5, 7, text));
        testutil::pumpFor(20);
    };
    store("onclientbeforebind.0781.5567=logger hi");
    EXPECT_EQ(config("/Events/onclientbeforebind.0781.5567"), "logger hi");
    // Only the exact word in capitals deletes the entry; the lower-case word further down is
    // stored as an ordinary command.
    store("onclientbeforebind.0781.5567=REMOVE");
    EXPECT_EQ(config("/Events/onclientbeforebind.0781.5567"), "<absent>");
    store("onclientbeforebind.0781.5567=remove");
    EXPECT_EQ(config("/Events/onclientbeforebind.0781.5567"), "remove");
    store("x=y");
    // A key that does not look like a hook name is stored at the root and not under the events
    // group.
    EXPECT_EQ(config("/x"), "y");
    // Without an equals sign there is no key to write, so the text is dropped.
    store("no equals sign");
    EXPECT_EQ(config("/no equals sign"), "<absent>");
}

TEST_F(DeviceHandlers, LookupSwitchesFlipTheirKeysAndStartOrStopTheServices) {
    testutil::EventRecorder recorder({APP_EVENT_LOOKUP_STATE_CONTROL});
    AppEventBus::post(APP_EVENT_TOGGLE_REVERSE_LOOKUP);
    testutil::pumpFor(20);
    // The fallback is the opposite of the expected value here and in the checks at the end, so a
    // key that was never written fails the test.
    EXPECT_TRUE(app.configGetBool("/General/ReverseLookup", false));
    AppEventBus::post(APP_EVENT_TOGGLE_REVERSE_LOOKUP);
    AppEventBus::post(APP_EVENT_AUTO_FIND_OFF);
    // Four events are due: one for each of the two toggles and two for the auto-find switch, which
    // stops the plain and the SSL service.
    ASSERT_TRUE(testutil::pumpUntil([&] { return recorder.count() == 4; }));
    auto at = [&](size_t n) { return recorder.get(APP_EVENT_LOOKUP_STATE_CONTROL, n)->GetPayload<LookupStateControlEvent>(); };
    EXPECT_EQ(at(0).serviceName, "Reverse");
    // Command 0 starts a service and 1 stops it: the first toggle turns the lookup on, the second
    // turns it off.
    EXPECT_EQ(at(0).command, 0);
    EXPECT_EQ(at(1).command, 1);
    EXPECT_EQ(at(2).serviceName, "Bonjour");
    EXPECT_EQ(at(3).serviceName, "Bonjour SSL");
    EXPECT_EQ(at(3).command, 1);
    EXPECT_FALSE(app.configGetBool("/General/ReverseLookup", true));
    EXPECT_FALSE(app.configGetBool("/General/AutoFind", true));
}

// The extract runs from the line that switches debugging on for the given id to the line that
// switches it off, both included.
TEST(DebugLogExtractTest, CopiesTheRunsLinesIntoAFreshOwnerOnlyFile) {
    const testutil::TempTree tree;
    const std::string dir = tree.root();
    const std::string log = dir + "/syslog";
    // The line for 99 lies inside the run of 123 and must be copied: the id marks the ends and
    // does not filter what lies between.
    std::ofstream(log) << "before\nDriver debug 123, 1\nurb one\nother 99, 1\nDriver debug 123, 0\nafter\n";
    const std::string out = dir + "/extract.log";
    std::ofstream(out) << "stale text of an earlier run that is longer\n";
    ::chmod(out.c_str(), 0644);
    int error = 0;
    ASSERT_TRUE(DebugLogExtract::write(log, "123", out, error)) << error;
    EXPECT_EQ(readFile(out), "Driver debug 123, 1\nurb one\nother 99, 1\nDriver debug 123, 0\n");
    struct stat st;
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // The earlier file was readable by everyone; the mode must now be 0600, which shows that the
    // old permissions were not carried over.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link at the path is neither followed nor removed.
    const std::string target = dir + "/target";
    std::ofstream(target) << "keep\n";
    // symlink fails when the name is taken, so the extract has to go first.
    ASSERT_EQ(::unlink(out.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), out.c_str()), 0);
    EXPECT_FALSE(DebugLogExtract::write(log, "123", out, error));
    // EEXIST shows that the file is created exclusively, so a link planted at the path stops the
    // write before its target is touched.
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(readFile(target), "keep\n");
    EXPECT_FALSE(DebugLogExtract::write(dir + "/missing", "123", dir + "/x", error));
    // Here the source log is missing, and the caller gets that errno instead.
    EXPECT_EQ(error, ENOENT);
}
