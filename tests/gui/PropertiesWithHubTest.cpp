// The properties dialogs over the real protocol stack: a logged-in
// connection with its protocol handler to an in-process simulated hub whose
// control service answers the time in use, nicknames and renames.
#include "DialogFixture.h"
#include "server/HubLinkKit.h"

#include "HubControlService.h"
#include "foundation/ConnectionEvent.h"
#include "foundation/DeviceEvent.h"
#include "gui/DevicePropertiesController.h"
#include "gui/ServerPropertiesController.h"
#include "harness/EventRecorder.h"

#include <memory>
#include <optional>

using linktest::HubLink;
using namespace testutil;

namespace {

// Opens the two properties dialogs on records that came from a live simulated hub. startHub brings
// the link up and returns once the recorder holds a record for device 1 and a logged-in
// connection; the tests copy their dialog input from those records. The callback given to
// expectModalDialog has to be registered before the controller is constructed, because the
// constructor runs the dialog and returns after it has closed. Inside the callback, pumpUntil
// keeps events flowing so that the hub's answers can reach the open dialog.
class PropertiesWithHub : public DialogFixture {
protected:
    void startHub() {
        options.devices = SimDevice::defaultSet(2);
        for (SimDevice& d : options.devices)
            d.state = 1;  // present, free
        options.serverName = "Lab Hub";
        options.serverSerial = "SER-LAB-1";
        // 93785 seconds, which the dialog shows as 26:03:05: the hours run past 24 instead of
        // turning into days.
        control.setSecondsInUse(1, 26 * 3600 + 3 * 60 + 5);
        link = std::make_unique<HubLink>(options);
        ASSERT_TRUE(link->ok());
        control.install(link->hub());
        ASSERT_TRUE(pumpUntil([&] { return device(1).has_value(); }, 20000));
        // Checked without further pumping, so the logged-in snapshot must have been recorded by
        // the time the device record arrives.
        ASSERT_TRUE(connection().has_value());
    }
    void TearDown() override {
        // The link goes down before the base fixture does.
        link.reset();
        DialogFixture::TearDown();
    }
    // The latest record of a device, or none.
    std::optional<DeviceEvent> device(uint32_t address) {
        // The loop runs to the end instead of stopping at the first match, so a later record
        // overwrites an earlier one.
        std::optional<DeviceEvent> found;
        for (const auto& e : seen.events)
            if (e->GetId() == APP_EVENT_DEVICE_STATE && e->GetPayload<DeviceEvent>().address == address)
                found = e->GetPayload<DeviceEvent>();
        return found;
    }
    // The logged-in connection's latest snapshot, or none.
    std::optional<ConnectionEvent> connection() {
        std::optional<ConnectionEvent> found;
        for (const auto& e : seen.events)
            if (e->GetId() == APP_EVENT_CONNECTION_STATE && e->GetPayload<ConnectionEvent>().state == 3)
                found = e->GetPayload<ConnectionEvent>();
        return found;
    }

    // Listens from the fixture's construction, before startHub runs, so the events of the login
    // itself are caught.
    EventRecorder seen{APP_EVENT_DEVICE_STATE, APP_EVENT_CONNECTION_STATE};
    SimHubOptions options;
    // The service outlives the link, whose hub holds its handlers.
    HubControlService control;
    std::unique_ptr<HubLink> link;
};

} // namespace

TEST_F(PropertiesWithHub, DevicePropertiesShowTheHubsTimeInUseAndItsNewNickname) {
    startHub();
    // The row of a device this client uses.
    DeviceEvent used = *device(1);
    // Marks the local copy as in use (1 | 2 = 3); together with its own connection's UUID as the
    // bound one, this yields the "You are using this device" text.
    used.state |= 2;
    used.boundConnectionUUID = used.connectionUUID;
    const ConnectionEvent hub = *connection();
    bool acted = false;
    expectModalDialog("", [&](wxDialog* d) {
        acted = true;
        EXPECT_TRUE(pumpUntil([&] { return label(d, "inUseLabel").Find(":03:0") != wxNOT_FOUND; }, 20000))
            << label(d, "inUseLabel");
        const wxString text = label(d, "inUseLabel");
        EXPECT_TRUE(text.StartsWith("You are using this device\nSince ")) << text;
        // The last digit stays open: 05 to 09 match, which leaves a few seconds for the answer to
        // arrive.
        EXPECT_NE(text.Find("(26:03:0"), wxNOT_FOUND) << text;

        wxTEST_DIALOG(EXPECT_TRUE(clickLink(d, "renameDeviceLink")), ExpectPrompt("Bench stick", wxID_OK));
        // The hub's device record brings the name.
        EXPECT_TRUE(pumpUntil([&] { return value(d, "nameTextCtrl") == "Bench stick"; }, 20000))
            << value(d, "nameTextCtrl");
        press(d, "closeButton");
    });
    DevicePropertiesController dialog(&link->app, frame, DeviceTreeItemData(used, ""), hub.serverMajor,
                                      hub.serverMinor, hub.serverRevision);
    EXPECT_TRUE(acted);
    EXPECT_EQ(dialog.getResult(), wxID_OK);
}

TEST_F(PropertiesWithHub, ServerPropertiesShowTheNameTheHubConfirms) {
    startHub();
    const ConnectionEvent hub = *connection();
    bool acted = false;
    expectModalDialog("", [&](wxDialog* d) {
        acted = true;
        EXPECT_EQ(value(d, "nameTextCtrl"), "Lab Hub");
        // The port is read from the running hub rather than fixed in the test.
        EXPECT_EQ(value(d, "addressTextCtrl"), wxString::Format("127.0.0.1:%u", unsigned(link->hub().port())));
        EXPECT_EQ(value(d, "serialNumberTextCtrl"), "SER-LAB-1");
        wxTEST_DIALOG(EXPECT_TRUE(clickLink(d, "renameServerLink")), ExpectPrompt("Werkbank", wxID_OK));
        EXPECT_TRUE(pumpUntil([&] { return value(d, "nameTextCtrl") == "Werkbank"; }, 20000))
            << value(d, "nameTextCtrl");
        press(d, "closeButton");
    });
    ServerPropertiesController dialog(&link->app, frame, ConnectionTreeItemData(hub));
    EXPECT_TRUE(acted);
    EXPECT_EQ(dialog.getResult(), wxID_OK);
}
