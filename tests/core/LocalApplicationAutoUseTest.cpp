// The core's auto-use rules, saved device passwords and custom device
// events, driven through application events.
#include "CoreHandlerFixture.h"
#include "core/LocalApplication.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/BindAckEvent.h"
#include "foundation/ClearAutoUsePayload.h"
#include "foundation/ConfigKey.h"
#include "foundation/DelayedPosts.h"
#include "foundation/GetPasswordPayload.h"
#include "foundation/PortPowerControlPayload.h"
#include "foundation/SetDeviceNicknamePayload.h"
#include "foundation/ToggleAutoUsePayload.h"
#include "tests/harness/EventPump.h"
#include "tests/harness/EventRecorder.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

// Exercises the client core by reporting devices and posting application events, then checking
// what it posts in return and what it stores. Reports come in on connection 7, whose server
// appears as "hub" in the configuration keys. Most handlers run while the event loop is pumped, so
// a test pumps before it looks at a recorder or a stored value. The steps in a test build on each
// other: recorder counts add up until cleared, and stored rules and passwords carry over. State 1
// is a free device, state 3 one in use.
class AutoUse : public testutil::CoreHandlerFixture {
protected:
    // The test framework runs the constructor before SetUp, so the flag is already set when any
    // SetUp code runs.
    AutoUse() { daemonMode = true; }
    // Vendor, product and device serial are fixed, so two devices of a test differ only in
    // connection, address, state or server serial. A rule by vendor and product therefore fits
    // them all, while a port rule picks out one address.
    DeviceEvent device(uint16_t connectionId, uint32_t address, uint8_t state, const wxString& serial = "SN-1") {
        DeviceEvent d;
        d.connectionId = connectionId;
        d.address = address;
        d.idVendor = 0x0a5c;
        d.idProduct = 0x2101;
        d.state = state;
        // This one replaces $SERVER_SERIAL$ in hook texts, while the device serial below is passed
        // on by a qualified rename.
        d.serverSerial = serial;
        d.deviceSerial = "D-42";
        return d;
    }
};

TEST_F(AutoUse, ARuleUsesAFreeDeviceAfterTheDelayAndNotOneInUse) {
    app.configWriteString(ConfigKey::autoShareDevicePort("hub", 0x2101, 0x0a5c, 5), "1");
    // The helper takes the product before the vendor and writes both in decimal: 0x2101 is 8449
    // and 0x0a5c is 2652.
    EXPECT_EQ(ConfigKey::autoShareDevicePort("hub", 0x2101, 0x0a5c, 5), "/AutoShare/hub.8449.2652.5");
    testutil::EventRecorder recorder({APP_EVENT_USE_DEVICE});
    report(device(7, 5, 3)); // in use: nothing
    report(device(7, 6, 1)); // no rule: nothing
    EXPECT_EQ(recorder.count(), 0u);
    // No delay has been written yet, so the request is already recorded when report returns.
    report(device(7, 5, 1));
    EXPECT_EQ(recorder.count(), 1u);

    // The delay is in seconds. Reporting the same free device again is enough to start another
    // request, now a postponed one.
    app.configWriteString("/General/AutoUseDelaySec", "1");
    recorder.clear();
    // The time is taken before the report, so the measured span can't come out shorter than the
    // real delay.
    const auto before = std::chrono::steady_clock::now();
    report(device(7, 5, 1));
    EXPECT_EQ(recorder.count(), 0u);
    ASSERT_TRUE(testutil::pumpUntil([&] { return recorder.count() == 1; }, 10000));
    // The limit of 900 ms leaves room for a timer that fires slightly early on a delay of 1000 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(900));
}

TEST_F(AutoUse, TogglesFlipTheirKeyAndClearTheOtherDeviceLevelRules) {
    // One free device and one in use: a rule that covers both must still give a single request.
    report(device(7, 5, 1));
    report(device(7, 6, 3));
    testutil::EventRecorder recorder({APP_EVENT_USE_DEVICE});
    AppEventBus::post(APP_EVENT_TOGGLE_AUTO_USE_ALL);
    testutil::pumpFor(30);
    EXPECT_EQ(config("/AutoShare/All"), "1");
    EXPECT_EQ(recorder.count(), 1u); // the free device only
    AppEventBus::post(APP_EVENT_TOGGLE_AUTO_USE_ALL);
    testutil::pumpFor(30);
    // Switching off stores "0" and keeps the key, and it requests nothing, so the count stays at
    // 1.
    EXPECT_EQ(config("/AutoShare/All"), "0");
    EXPECT_EQ(recorder.count(), 1u);

    // Three rules that all fit device 5, by port and device, by device on any port, and by port
    // whatever the device.
    const wxString devicePort = ConfigKey::autoShareDevicePort("hub", 0x2101, 0x0a5c, 5);
    const wxString deviceKey = ConfigKey::autoShareDevice("hub", 0x2101, 0x0a5c);
    const wxString port = ConfigKey::autoSharePort("hub", 5);
    app.configWriteString(devicePort, "1");
    // The stored text is not "1", yet the toggle below must still turn it into "0".
    app.configWriteString(deviceKey, "yes");
    // The payload is the address, then the connection id. The port rule goes on, the two others go
    // off, and free device 5 is requested once, which takes the count from 1 to 2.
    AppEventBus::post(APP_EVENT_AUTO_USE_PORT_BY_ADDRESS, QualifiedAddressPayload(5, 7));
    testutil::pumpFor(30);
    EXPECT_EQ(config(port), "1");
    EXPECT_EQ(config(devicePort), "0");
    EXPECT_EQ(config(deviceKey), "0");
    EXPECT_EQ(recorder.count(), 2u);
    AppEventBus::post(APP_EVENT_AUTO_USE_PORT_BY_ADDRESS, QualifiedAddressPayload(5, 7));
    testutil::pumpFor(30);
    EXPECT_EQ(config(port), "0");

    // A hub toggled by name covers its devices; an unknown name does nothing.
    AppEventBus::postString(APP_EVENT_AUTO_USE_HUB_BY_NAME, "nohub");
    // Both names are handled in the one pump below, so the single new request can be told apart
    // only by the keys checked after it.
    AppEventBus::postString(APP_EVENT_AUTO_USE_HUB_BY_NAME, "hub");
    testutil::pumpFor(50);
    EXPECT_EQ(config(ConfigKey::autoShareServer("hub")), "1");
    EXPECT_EQ(config(ConfigKey::autoShareServer("nohub")), "<absent>");
    EXPECT_EQ(recorder.count(), 3u);

    // "AUTO USE CLEAR ALL" removes the group.
    AppEventBus::post(APP_EVENT_CLEAR_AUTO_USE, ClearAutoUsePayload("*"));
    testutil::pumpFor(20);
    // Clearing removes the key itself, unlike a toggle, which leaves "0" behind.
    EXPECT_EQ(config(ConfigKey::autoShareServer("hub")), "<absent>");
}

// No auto-use rule is set here, so a request can come only from the deferral. It is used up by the
// first free report, which is why the second one gives nothing.
TEST_F(AutoUse, ADeferredDeviceIsRequestedWhenItComesBackFree) {
    report(device(7, 5, 3));
    AppEventBus::post(APP_EVENT_BIND_DEFERRED, QualifiedAddressPayload(5, 7));
    testutil::pumpFor(20);
    // Created after the deferral, so it counts only what the device's return sets off.
    testutil::EventRecorder recorder({APP_EVENT_USE_DEVICE});
    report(device(7, 5, 1));
    EXPECT_EQ(recorder.count(), 1u);
    EXPECT_TRUE(app.autoUseRules().deferredUses().empty());
    report(device(7, 5, 1));
    EXPECT_EQ(recorder.count(), 1u);
}

// A typed password first waits as pending and enters the stored list only when a bind of that
// device succeeds.
TEST_F(AutoUse, ATypedPasswordIsSavedAfterTheBindAndFoundAgain) {
    report(device(7, 5, 1));
    report(device(7, 7, 1));
    // Pumps after posting so that the handler has run before the caller reads the configuration.
    auto save = [](uint32_t address, uint16_t connectionId, const wxString& text) {
        AppEventBus::post(APP_EVENT_SAVE_DEVICE_PASSWORD, AddressConnIdStringPayload(address, connectionId, text));
        testutil::pumpFor(10);
    };
    // A third argument of 0 means the bind succeeded; the 6 used further down is a failure.
    auto bound = [](uint32_t address) {
        AppEventBus::post(APP_EVENT_BIND_ACK, BindAckEvent(address, 7, 0));
        testutil::pumpFor(10);
    };
    // A file that others may read (written by hand, say) is narrowed before
    // the first password reaches it.
    app.configWriteString("/General/Language", "EN");
    // The write above makes sure that the file exists, as chmod fails on a missing one.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    // The text holds one backslash; the second is only C++ escaping.
    save(5, 7, "user\\pw1");
    EXPECT_EQ(config("/General/PresavedPasswords"), "<absent>");
    AppEventBus::post(APP_EVENT_BIND_ACK, BindAckEvent(5, 7, 6)); // a failed bind keeps it waiting
    testutil::pumpFor(10);
    bound(5);
    // The list is flat: server name, dot and address, a comma, then the password. The comma
    // separates all parts, so it can't be part of a password.
    EXPECT_EQ(config("/General/PresavedPasswords"), "hub.5,user\\pw1");
    save(7, 7, "pw7");
    bound(7);
    EXPECT_EQ(config("/General/PresavedPasswords"), "hub.5,user\\pw1,hub.7,pw7");
    save(5, 7, "other");
    bound(5);
    // A new password replaces the old one in its place, and the order of the entries stays.
    EXPECT_EQ(config("/General/PresavedPasswords"), "hub.5,other,hub.7,pw7");
    EXPECT_EQ(app.savedPasswords().saved(7, 7), "pw7");
    // Connection 8 has no server at this point, and the lookup gives an empty text.
    EXPECT_EQ(app.savedPasswords().saved(5, 8), "");

    // The file is its owner's alone after every write of the list, whoever
    // made it readable in between.
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask 07777 drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
    // Another letter case and a doubled slash still name the same entry, so this spelling must
    // narrow the file mode too.
    app.configWriteString("/general//PRESAVEDPASSWORDS", "hub.5,other,hub.7,pw7");
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A comma cannot be held by the list.
    save(7, 7, "a,b");
    bound(7);
    // The bind succeeded, but the earlier password of device 7 is kept.
    EXPECT_EQ(config("/General/PresavedPasswords"), "hub.5,other,hub.7,pw7");

    // Another server's entry at the same address is not touched.
    addServer(8, "myhub", "SN-8");
    // "myhub.5" ends in "hub.5", so a plain text search for the entry would hit the wrong server.
    app.configWriteString("/General/PresavedPasswords", "myhub.5,m,hub.5,other,hub.7,pw7");
    // An empty text deletes the saved password at once, with no bind needed.
    save(5, 7, "");
    EXPECT_EQ(config("/General/PresavedPasswords"), "myhub.5,m,hub.7,pw7");
    app.configWriteString("/General/PresavedPasswords", "hub.5,x,hub.7,pw7");
    save(5, 7, "");
    // Removing the first entry takes its comma along, so the list doesn't begin with an empty
    // part.
    EXPECT_EQ(config("/General/PresavedPasswords"), "hub.7,pw7");
    save(7, 7, "");
    // Removing the last entry leaves an empty value, not an absent key.
    EXPECT_EQ(config("/General/PresavedPasswords"), "");
    save(5, 7, "waiting");
    // Address 0 on connection 0 with an empty text drops the password that still waits for device
    // 5.
    save(0, 0, "");
    EXPECT_TRUE(app.savedPasswords().pending().empty());
}

TEST_F(AutoUse, CustomDeviceEventsBecomePortRequestsHooksOrServerTexts) {
    report(device(7, 5, 1));
    testutil::EventRecorder recorder({APP_EVENT_SET_PORT_POWER, APP_EVENT_CLAIM_PORT, APP_EVENT_RELEASE_PORT,
                                      APP_EVENT_SEND_CUSTOM_DEVICE_EVENT, APP_EVENT_SET_CLIENT_DEVICE_EVENT,
                                      APP_EVENT_SET_DEVICE_NICKNAME});
    auto custom = [](uint32_t address, const wxString& text) {
        AppEventBus::post(APP_EVENT_CUSTOM_DEVICE_EVENT, AddressConnIdStringPayload(address, 7, text));
        testutil::pumpFor(20);
    };
    // Port words are matched as a whole and in any letter case; a text that is no port word or
    // hook goes to the server.
    custom(5, "Port=On");
    custom(5, "port=off");
    custom(5, "CLAIM_PORT");
    custom(5, "release_port");
    custom(5, "port=on "); // not a port word
    custom(5, "say $VENDOR_ID$ $ADDRESS$");
    custom(6, "port=on"); // unknown device
    ASSERT_EQ(recorder.count(APP_EVENT_SET_PORT_POWER), 2u);
    EXPECT_TRUE(recorder.get(APP_EVENT_SET_PORT_POWER, 0)->GetPayload<PortPowerControlPayload>().on);
    EXPECT_FALSE(recorder.get(APP_EVENT_SET_PORT_POWER, 1)->GetPayload<PortPowerControlPayload>().on);
    EXPECT_EQ(recorder.count(APP_EVENT_CLAIM_PORT), 1u);
    EXPECT_EQ(recorder.count(APP_EVENT_RELEASE_PORT), 1u);
    // The two are "port=on " with its trailing blank and the "say" text; the event for unknown
    // device 6 gives none.
    ASSERT_EQ(recorder.count(APP_EVENT_SEND_CUSTOM_DEVICE_EVENT), 2u);
    // The vendor id goes in as four lower-case hex digits. $ADDRESS$ stays as it is in a server
    // text, though a hook key below does get it replaced.
    EXPECT_EQ(recorder.get(APP_EVENT_SEND_CUSTOM_DEVICE_EVENT, 1)->GetPayload<AddressConnIdStringPayload>().string,
              "say 0a5c $ADDRESS$");

    // A power cycle: off at once, on again about a second later.
    recorder.clear();
    // With the recorder cleared, index 0 is the switch-off and index 1 the delayed switch-on.
    custom(5, "power_cycle_port");
    ASSERT_TRUE(testutil::pumpUntil([&] { return recorder.count(APP_EVENT_SET_PORT_POWER) == 2; }, 10000));
    EXPECT_FALSE(recorder.get(APP_EVENT_SET_PORT_POWER, 0)->GetPayload<PortPowerControlPayload>().on);
    EXPECT_TRUE(recorder.get(APP_EVENT_SET_PORT_POWER, 1)->GetPayload<PortPowerControlPayload>().on);

    // A hook text is stored with its placeholders replaced.
    custom(5, "onclientBeforeBind.$VENDOR_ID$.$PRODUCT_ID$.$ADDRESS$.$SERVER_SERIAL$=echo hi");
    EXPECT_EQ(config("/Events/onClientBeforeBind.0a5c.2101.5.SN-1"), "echo hi");
    // A serial that could change the key or the command is not put in.
    report(device(7, 9, 1, "evil/../x;rm"));
    recorder.clear();
    custom(9, "onClientBeforeBind.$SERVER_SERIAL$=echo hi");
    custom(9, "onClientAfterBind.$VENDOR_ID$.$PRODUCT_ID$=echo ok");
    // The request with the unfit serial is dropped whole; the one counted here uses no serial.
    EXPECT_EQ(recorder.count(APP_EVENT_SET_CLIENT_DEVICE_EVENT), 1u);
    EXPECT_EQ(config("/Events/onClientAfterBind.0a5c.2101"), "echo ok");

    // A rename names the device; its serial only when asked to.
    AppEventBus::post(APP_EVENT_RENAME_DEVICE, AddressConnIdStringPayload(5, 7, "Printer"));
    ASSERT_TRUE(testutil::pumpUntil([&] { return recorder.count(APP_EVENT_SET_DEVICE_NICKNAME) == 1; }));
    // Written only after the first rename has gone through, so the two recorded renames show both
    // settings.
    app.configWriteBool("/General/QualifyNicknameBySerial", true);
    AppEventBus::post(APP_EVENT_RENAME_DEVICE, AddressConnIdStringPayload(5, 7, "Printer"));
    ASSERT_TRUE(testutil::pumpUntil([&] { return recorder.count(APP_EVENT_SET_DEVICE_NICKNAME) == 2; }));
    const auto first = recorder.get(APP_EVENT_SET_DEVICE_NICKNAME, 0)->GetPayload<SetDeviceNicknamePayload>();
    EXPECT_EQ(first.nickname, "Printer");
    EXPECT_EQ(first.deviceSerial, "");
    EXPECT_EQ(first.idVendor, 0x0a5cu);
    EXPECT_EQ(recorder.get(APP_EVENT_SET_DEVICE_NICKNAME, 1)->GetPayload<SetDeviceNicknamePayload>().deviceSerial,
              "D-42");
}

TEST_F(AutoUse, TheCertificateKeyPromptWithoutADesktopReleasesTheWaitingThread) {
    // A transport thread waits for the answer as it loads its key; with no
    // window to ask in, it is released with an empty answer.
    auto request = MainThreadRequest<wxString>::create();
    // Atomic because the main thread polls it while the waiter sets it; outcome is a plain
    // variable and is read only after join.
    std::atomic<bool> released{false};
    // Starts as a value the test doesn't expect, so an outcome that is never set can't pass.
    MainThreadWait::Outcome outcome = MainThreadWait::Outcome::TIMED_OUT;
    std::thread waiter([&] {
        AppEventBus::post(APP_EVENT_GET_SSL_PASSWORD, GetPasswordPayload("Enter the SSL certificate password:", request));
        outcome = request->wait();
        released = true;
    });
    // The prompt event is handled on this thread, so it must pump before it joins; joining first
    // would leave both threads waiting.
    const bool ok = testutil::pumpUntil([&] { return released.load(); }, 10000);
    if (!ok)
        request->cancel();  // let the thread go so that the test ends
    waiter.join();
    EXPECT_TRUE(ok);
    // ANSWERED shows that the thread got a real, though empty, answer and was not let go by a
    // timeout or the cancel above.
    EXPECT_EQ(outcome, MainThreadWait::Outcome::ANSWERED);
    const wxString answer = request->answer();
    EXPECT_TRUE(answer.empty());
}
