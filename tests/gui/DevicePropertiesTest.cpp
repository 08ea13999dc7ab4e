// The device properties dialog on the screen: what it shows for each kind
// of use, the time in use asked from newer servers and counted up, refreshes
// and self-closing from the application events, and the rename prompt.
#include "DialogFixture.h"

#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/ConnectionEvent.h"
#include "foundation/GetTimeInUseAckPayload.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/SetDeviceNicknamePayload.h"
#include "gui/DevicePropertiesController.h"
#include "gui/DevicePropertiesRules.h"
#include "harness/EventRecorder.h"

#include <wx/statbmp.h>
#include <wx/sizer.h>

using namespace testutil;

namespace {

struct Version {
    uint8_t major, minor, revision;
};

std::array<uint8_t, 16> uuidOf(uint8_t b) {
    std::array<uint8_t, 16> u{};
    u.fill(b);
    return u;
}

// A device on connection 3 with no holder set. The tests pass state 1 for a free device, 3 for one
// in use and 0 for one that is gone. Address 131073 and connection 3 must match the acks and
// connection events posted below, because the dialog is expected to ignore events whose ids
// differ.
DeviceEvent stick(uint8_t state) {
    DeviceEvent d;
    d.vendor = "SanDisk Corp.";
    d.product = "Cruzer Blade";
    d.idVendor = 0x0781;
    d.idProduct = 0x5567;
    d.address = 131073;
    d.connectionId = 3;
    d.state = state;
    d.deviceSerial = "4C530001";
    d.connectionUUID = uuidOf(3);
    return d;
}

// What makes the use "ours" is the bound UUID being equal to the device's own connection UUID;
// state 3 alone only says that somebody has it.
DeviceEvent usedHere() {
    DeviceEvent d = stick(3);
    d.boundConnectionUUID = d.connectionUUID;
    return d;
}

// The bound UUID is filled with 0x77 and the connection's own with 3, so the two differ and the
// holder is someone else. The holder's details are filled in even when `hidden` is set, so a test
// can tell that the flag suppresses them and not missing data.
DeviceEvent usedElsewhere(bool hidden) {
    DeviceEvent d = stick(3);
    d.boundConnectionUUID = uuidOf(0x77);
    d.clientId = "alice";
    d.boundClientHostname = "alice-pc";
    d.boundConnectionIp = {192, 168, 10, 44};
    d.hideClientInfo = hidden;
    return d;
}

// The tests pass state 8 for a connection that has closed; the id decides whether the dialog takes
// the event as its own.
ConnectionEvent connectionState(uint16_t id, int32_t state) {
    ConnectionEvent c;
    c.connectionId = id;
    c.state = state;
    return c;
}

class DevicePropertiesTest : public DialogFixture {
protected:
    // Runs the dialog; `act` runs once it is on the screen (shot under the
    // name first) and may end it; otherwise the Close button ends it.
    int run(const DeviceEvent& device, Version v, const wxString& shot, std::function<void(wxDialog*)> act) {
        // The screen callback keeps a reference to this flag, so it has to outlive the dialog. It
        // also catches a dialog that never opened, in which case none of the checks in `act` would
        // have run.
        bool acted = false;
        // The expectation has to be in place before the controller is built: the dialog runs
        // modally inside the constructor, which returns only once the dialog has ended.
        expectDialogOnScreen(shot, act, acted);
        DevicePropertiesController controller(&app, frame, DeviceTreeItemData(device, "ttyUSB0"), v.major,
                                              v.minor, v.revision);
        EXPECT_TRUE(acted);
        return controller.getResult();
    }
};

} // namespace

TEST_F(DevicePropertiesTest, AUsedDeviceShowsSinceWhenAndCountsUp) {
    EventRecorder requests({APP_EVENT_GET_TIME_IN_USE});
    // The hub's answer is on its way when the dialog opens.
    AppEventBus::post(APP_EVENT_TIME_IN_USE_ACK, GetTimeInUseAckPayload(131073, 3, 26 * 3600 + 3 * 60 + 5));
    // Taken before the dialog can handle the queued answer, so it is a lower bound for the moment
    // the answer arrives.
    const wxDateTime opened = wxDateTime::Now();
    const int result = run(usedHere(), {5, 0, 0}, "devicePropertiesDialog-you", [&](wxDialog* d) {
        EXPECT_EQ(d->GetTitle(), "Device Properties");
        EXPECT_EQ(d->GetParent(), frame);
        EXPECT_EQ(value(d, "nameTextCtrl"), "Cruzer Blade");
        EXPECT_EQ(value(d, "vendorTextCtrl"), "SanDisk Corp.");
        EXPECT_EQ(value(d, "productTextCtrl"), "Cruzer Blade");
        EXPECT_EQ(value(d, "vendorIdTextCtrl"), "0x0781");
        EXPECT_EQ(value(d, "productIdTextCtrl"), "0x5567");
        EXPECT_EQ(value(d, "serialTextCtrl"), "4C530001");
        EXPECT_EQ(value(d, "addressTextCtrl"), "131073");
        auto* image = wxDynamicCast(control(d, "bitmapImage"), wxStaticBitmap);
        ASSERT_NE(image, nullptr);
        EXPECT_TRUE(image->GetBitmap().IsOk());

        // Opening the dialog sends exactly one request, carrying the device's address and
        // connection id. A failed ASSERT in this lambda leaves only the lambda; the fixture then
        // still presses Close, so the test does not hang in the modal loop.
        ASSERT_EQ(requests.count(), 1u);
        const auto asked = requests.events[0]->GetPayload<AddressConnIdStringPayload>();
        EXPECT_EQ(asked.address, 131073u);
        EXPECT_EQ(asked.connectionId, 3);
        EXPECT_EQ(asked.string, "");

        const wxString text = label(d, "inUseLabel");
        EXPECT_TRUE(text.StartsWith("You are using this device\nSince ")) << text;
        // Since: the time of the answer less the time in use. The answer
        // came between the opening and now (a minute may turn meanwhile).
        const wxTimeSpan inUse(26, 3, 5);
        // The second line reads "Since " and then a timestamp. Mid(6, 19) skips those six
        // characters and takes the 19 of "YYYY-MM-DD HH:MM:SS", leaving out the bracketed duration
        // that follows.
        wxDateTime since;
        wxString::const_iterator end;
        ASSERT_TRUE(since.ParseFormat(text.AfterFirst('\n').Mid(6, 19), "%Y-%m-%d %H:%M:%S", &end)) << text;
        // The label holds whole seconds only, so one extra second is allowed below for the part
        // cut off.
        const wxDateTime earliest = opened - inUse - wxTimeSpan(0, 0, 1);
        const wxDateTime latest = wxDateTime::Now() - inUse;
        EXPECT_TRUE(since.IsBetween(earliest, latest))
            << text << " not between " << earliest.FormatISOCombined(' ') << " and "
            << latest.FormatISOCombined(' ');
        // One second per second, from the answer on.
        EXPECT_TRUE(pumpUntil([&] { return label(d, "inUseLabel").EndsWith(" (26:03:07 ago)"); }, 10000))
            << label(d, "inUseLabel");
        // Each tick must replace the "Since" line; appending to the label would add a line break
        // per second.
        EXPECT_EQ(label(d, "inUseLabel").Freq('\n'), 1u);
    });
    EXPECT_EQ(result, wxID_OK);
}

TEST_F(DevicePropertiesTest, OnlyServersAfter437AreAsked) {
    // The cases sit on both sides of the boundary. 4.4.0 is there because its revision 0 is below
    // 7: comparing revisions without first comparing the minor number would wrongly leave that
    // server unasked.
    const struct {
        Version v;
        bool asks;
    } cases[] = {{{4, 3, 7}, false}, {{4, 3, 8}, true}, {{4, 4, 0}, true}, {{5, 0, 0}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.v.major) << "." << int(c.v.minor) << "." << int(c.v.revision));
        // A new recorder for each case starts its count at zero, so requests of the previous
        // dialog are not counted again.
        EventRecorder requests({APP_EVENT_GET_TIME_IN_USE});
        run(usedHere(), c.v, "", [&](wxDialog* d) {
            EXPECT_EQ(requests.count(), c.asks ? 1u : 0u);
            EXPECT_EQ(label(d, "inUseLabel"), "You are using this device");
        });
    }
    // A device nobody uses asks nothing of any server.
    EventRecorder requests({APP_EVENT_GET_TIME_IN_USE});
    run(stick(1), {6, 0, 0}, "", [&](wxDialog* d) {
        EXPECT_EQ(requests.count(), 0u);
        EXPECT_EQ(label(d, "inUseLabel"), "No one is using this device");
    });
}

TEST_F(DevicePropertiesTest, ANeverAnsweredRequestLeavesTheTextAndRunsNoTimer) {
    run(usedHere(), {6, 2, 0}, "", [&](wxDialog* d) {
        // Longer than a tick of the timer, had one been started.
        pumpFor(1300);
        EXPECT_EQ(label(d, "inUseLabel"), "You are using this device");
    });
}

TEST_F(DevicePropertiesTest, InUseElsewhereShowsTheHolder) {
    run(usedElsewhere(false), {6, 2, 0}, "devicePropertiesDialog-elsewhere", [&](wxDialog* d) {
        EXPECT_EQ(label(d, "inUseLabel"),
                  "This device is being used by:\n\nUSER: alice\nHOST: alice-pc\nIP: 192.168.10.44\n");
    });
    // Mnemonic and format characters of a server's texts are shown as they are.
    DeviceEvent odd = usedElsewhere(false);
    odd.clientId = "R&D %s";
    odd.nickname = "A&B %d";
    run(odd, {6, 2, 0}, "", [&](wxDialog* d) {
        // label() reads with GetLabelText, which strips mnemonics: a raw "R&D" set as the label
        // would come back as "RD". The full text matches only if the ampersand was escaped when
        // the label was set.
        EXPECT_EQ(label(d, "inUseLabel"),
                  "This device is being used by:\n\nUSER: R&D %s\nHOST: alice-pc\nIP: 192.168.10.44\n");
        EXPECT_EQ(value(d, "nameTextCtrl"), "A&B %d");
    });
}

// (Shots are taken of the first dialog of a test: ctest runs each test in a
// process of its own.)
TEST_F(DevicePropertiesTest, AServerThatHidesTheHolderSaysInUseElsewhere) {
    run(usedElsewhere(true), {6, 2, 0}, "devicePropertiesDialog-hidden", [&](wxDialog* d) {
        EXPECT_EQ(label(d, "inUseLabel"), "In use elsewhere");
    });
}

TEST_F(DevicePropertiesTest, DeviceEventsRefreshTheSameDeviceAndAskAgainOthersAreIgnored) {
    // Listens next to the dialog, to show at the end that the dialog passes on the events it
    // handles as well as those it ignores.
    EventRecorder seen({APP_EVENT_DEVICE_STATE, APP_EVENT_CONNECTION_STATE});
    EventRecorder requests({APP_EVENT_GET_TIME_IN_USE});
    run(usedHere(), {6, 2, 0}, "", [&](wxDialog* d) {
        ASSERT_EQ(requests.count(), 1u);
        deliver(APP_EVENT_TIME_IN_USE_ACK, GetTimeInUseAckPayload(131073, 3, 5));
        // One line break means that the "Since" line has been added, so the counter is running
        // before the refreshes below are tried.
        ASSERT_TRUE(pumpUntil([&] { return label(d, "inUseLabel").Freq('\n') == 1; }));

        // Another device of the same server, the same address on another
        // connection: nothing changes.
        DeviceEvent other = usedHere();
        other.address = 7;
        other.nickname = "other";
        deliver(APP_EVENT_DEVICE_STATE, other);
        other = usedHere();
        // Same address but connection 4, and state 0, which would end the dialog if devices were
        // matched by address alone.
        other.connectionId = 4;
        other.state = 0;
        deliver(APP_EVENT_DEVICE_STATE, other);
        deliver(APP_EVENT_CONNECTION_STATE, connectionState(4, 8));
        EXPECT_EQ(value(d, "nameTextCtrl"), "Cruzer Blade");
        EXPECT_EQ(requests.count(), 1u);
        EXPECT_TRUE(d->IsModal());

        // The same device, renamed: the fields follow, the label starts
        // again from the in-use text and a new request goes out.
        DeviceEvent renamed = usedHere();
        renamed.nickname = "Bench stick";
        deliver(APP_EVENT_DEVICE_STATE, renamed);
        // The nickname takes over the name box, while the product box keeps the product name.
        EXPECT_EQ(value(d, "nameTextCtrl"), "Bench stick");
        EXPECT_EQ(value(d, "productTextCtrl"), "Cruzer Blade");
        EXPECT_EQ(requests.count(), 2u);
        const wxString afterRefresh = label(d, "inUseLabel");
        EXPECT_TRUE(afterRefresh == "You are using this device" || afterRefresh.StartsWith("\nSince "))
            << afterRefresh;

        // Released: the label says so and the counting stops.
        deliver(APP_EVENT_DEVICE_STATE, stick(1));
        EXPECT_EQ(label(d, "inUseLabel"), "No one is using this device");
        EXPECT_EQ(requests.count(), 2u);
        // Longer than one tick, so a timer left running would have written its "Since" line over
        // the text by now.
        pumpFor(1300);
        EXPECT_EQ(label(d, "inUseLabel"), "No one is using this device");
    });
    // Every event went on to the other listeners.
    EXPECT_EQ(seen.count(APP_EVENT_DEVICE_STATE), 4u);
    EXPECT_EQ(seen.count(APP_EVENT_CONNECTION_STATE), 1u);
}

TEST_F(DevicePropertiesTest, TheDialogEndsWhenItsDeviceOrItsConnectionGoes) {
    const struct {
        const char* name;
        std::function<void()> post;
    } cases[] = {
        {"device gone", [] { AppEventBus::post(APP_EVENT_DEVICE_STATE, stick(0)); }},
        {"connection closed", [] { AppEventBus::post(APP_EVENT_CONNECTION_STATE, connectionState(3, 8)); }},
        {"both at once", [] {
             // Both events are queued before either is handled, so the second one can reach a
             // dialog that is already ending; it must still end once, with the same result.
             AppEventBus::post(APP_EVENT_DEVICE_STATE, stick(0));
             AppEventBus::post(APP_EVENT_CONNECTION_STATE, connectionState(3, 8));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool ended = false;
        const int result = run(usedHere(), {6, 2, 0}, "", [&](wxDialog* d) {
            c.post();
            // If the dialog stayed open, the fixture would press Close and the result would be
            // wxID_OK all the same. Only this flag, set before that fallback, shows that the event
            // itself ended the dialog.
            ended = pumpUntil([&] { return !d->IsModal(); });
        });
        EXPECT_TRUE(ended);
        EXPECT_EQ(result, wxID_OK);
    }
}

TEST_F(DevicePropertiesTest, RenamePromptAnswers) {
    DeviceEvent named = stick(1);
    named.nickname = "Stick";
    // Each row gives the prompt's answer and what must be posted. An unchanged nickname or Cancel
    // posts nothing, a comma brings only a message box, and an emptied text is still sent. Naming
    // by address sends 0xFFFF for both ids and no serial; otherwise the real ids and the serial go
    // out.
    const struct {
        const char* name;
        DeviceEvent device;
        const char* typed;
        int answer;
        const char* qualifyByAddress; // nullptr: no key (true)
        int nicknames;
        int boxes;
        uint16_t idVendor;
        const char* serial;
    } cases[] = {
        {"same nickname", named, "Stick", wxID_OK, nullptr, 0, 0, 0, ""},
        {"cancel", named, "", wxID_CANCEL, nullptr, 0, 0, 0, ""},
        {"comma", named, "A,B", wxID_OK, nullptr, 0, 1, 0, ""},
        {"emptied", named, "", wxID_OK, nullptr, 1, 0, 0xFFFF, ""},
        {"by address", stick(1), "Key", wxID_OK, "1", 1, 0, 0xFFFF, ""},
        {"by ids and serial", stick(1), "Key", wxID_OK, "0", 1, 0, 0x0781, "4C530001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The configuration lives as long as the test, so a value written by an earlier row would
        // otherwise stand in for the default in rows that set none.
        app.erase("/General/QualifyNicknameByAddress");
        if (c.qualifyByAddress)
            app.configWriteString("/General/QualifyNicknameByAddress", c.qualifyByAddress);
        EventRecorder posted({APP_EVENT_SET_DEVICE_NICKNAME, APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX});
        wxString initial;
        run(c.device, {6, 2, 0}, "", [&](wxDialog* d) {
            // The prompt is modal and opens inside the click, so its answer has to be registered
            // around the click itself.
            wxTEST_DIALOG(EXPECT_TRUE(clickLink(d, "renameDeviceLink")), ExpectPrompt(c.typed, c.answer, &initial));
            // Delivers what the rename posted while the dialog is still open, so the check below
            // would notice a name box that changed without a device event.
            wxTheApp->ProcessPendingEvents();
            // The name box waits for the server's next device event.
            EXPECT_EQ(value(d, "nameTextCtrl"), c.device.nickname.empty() ? c.device.product : c.device.nickname);
        });
        // The prompt starts from the nickname alone: for a device without one it is empty,
        // although the name box shows the product.
        EXPECT_EQ(initial, c.device.nickname);
        // These are ASSERTs because the code below reads recorded events, which must exist first.
        ASSERT_EQ(posted.count(APP_EVENT_SET_DEVICE_NICKNAME), size_t(c.nicknames));
        ASSERT_EQ(posted.count(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX), size_t(c.boxes));
        if (c.boxes) {
            // Index 0 is the message box because the row that expects one expects no nickname
            // event.
            const auto box = posted.events[0]->GetPayload<MessageBoxEvent>();
            EXPECT_EQ(box.text, "Sorry, the nickname cannot contain a comma.");
            EXPECT_EQ(box.style, 260);
        }
        if (c.nicknames) {
            const auto p = posted.last(APP_EVENT_SET_DEVICE_NICKNAME)->GetPayload<SetDeviceNicknamePayload>();
            EXPECT_EQ(p.address, 131073u);
            EXPECT_EQ(p.connectionId, 3);
            EXPECT_EQ(p.idVendor, c.idVendor);
            // The product id follows the vendor id: both are real or both are 0xFFFF.
            EXPECT_EQ(p.idProduct, c.idVendor == 0xFFFF ? 0xFFFF : 0x5567);
            EXPECT_EQ(p.deviceSerial, c.serial);
            EXPECT_EQ(p.nickname, c.typed);
        }
    }
}
