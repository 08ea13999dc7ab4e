// The tree's popup menus, prepared without popping up, and the commands of
// their items read back as posted application events.
#include "GuiFixture.h"

#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/AppExitRequestPayload.h"
#include "foundation/ConfigKey.h"
#include "foundation/QualifiedAddressPayload.h"
#include "foundation/ToggleAutoUsePayload.h"
#include "harness/EventRecorder.h"
#include "harness/Shots.h"

#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/textdlg.h>
#include <wx/xrc/xmlres.h>

using namespace testutil;

namespace {

using Labels = std::vector<std::string>;

// Answers a text prompt with a value and OK, or cancels it.
class ExpectTextEntry : public wxExpectModalBase<wxTextEntryDialog> {
public:
    ExpectTextEntry(const wxString& value, bool ok) : value(value), ok(ok) {}

protected:
    // The code returned here becomes the result of ShowModal() in the code under test. The value
    // is written even for a cancel, so a test can show that a cancelled text goes nowhere.
    int OnInvoked(wxTextEntryDialog* dialog) const override {
        dialog->SetValue(value);
        return ok ? wxID_OK : wxID_CANCEL;
    }
    wxString value;
    bool ok;
};

// Prepares menus without popping them up and sends their commands straight to the frame. A test
// writes its settings first, then makes the controller, then calls fill(), because the menus and
// the tree exist only once there is a controller.
class TreeMenuTest : public GuiFixture {
protected:
    // Turns a menu into comparable text: each separator becomes "---", and GetItemLabelText()
    // drops the mnemonic and accelerator marks. One comparison thus covers labels, order and
    // separators.
    Labels labels(wxMenu* menu) {
        Labels out;
        for (wxMenuItem* item : menu->GetMenuItems())
            out.push_back(item->IsSeparator() ? "---" : std::string(item->GetItemLabelText().utf8_str()));
        return out;
    }
    // Looks an item up by its resource name, so it works in any language. The result is null when
    // the item was removed from the menu; only the tests for hidden items expect that, the others
    // dereference it.
    wxMenuItem* item(wxMenu* menu, const char* name) { return menu->FindItem(XRCID(name)); }
    // Delivers the command synchronously to the frame's handler. It looks at neither the item's
    // enabled state nor its presence in a menu, so what the command acts on must be set up
    // beforehand through the tree's selection.
    void choose(const char* name) {
        wxCommandEvent event(wxEVT_MENU, XRCID(name));
        frame()->GetEventHandler()->ProcessEvent(event);
    }
    // Counts from 0: for n = 2 it takes the first child and steps on twice, giving the third. With
    // too few children the loop stops at an invalid id, which is returned.
    wxTreeItemId child(const wxTreeItemId& parent, size_t n) {
        wxTreeItemIdValue cookie;
        wxTreeItemId item = tree()->GetFirstChild(parent, cookie);
        while (item.IsOk() && n--)
            item = tree()->GetNextChild(parent, cookie);
        return item;
    }
    // A server "a/b" (connection 1) with devices: 1 free, 2 free, 3 in use
    // by another client, 4 in use here.
    void fill() {
        app.qualifyByName = true; // as the core reads /General/QualifyByName
        // The slash in the name matters: it is also the path separator of the settings, so keys
        // built from this name have to be escaped.
        ConnectionEvent c = hub(1, "a/b");
        connection(c);
        DeviceEvent d1 = gadget(1, 1, "A Stick");
        d1.serverName = "a/b";
        d1.idVendor = 0x1209;
        d1.idProduct = 0x4861;
        device(d1);
        // A copy of the first device, so vendor and product ids are equal and just address and
        // name differ. A port key can tell the two apart, a device key cannot.
        DeviceEvent d2 = d1;
        d2.address = 2;
        d2.product = "B Stick";
        device(d2);
        DeviceEvent d3 = usedBy(d1, "alice (Alice)", "alice-pc");
        d3.address = 3;
        d3.product = "C Used";
        device(d3);
        DeviceEvent d4 = usedHere(d1);
        d4.address = 4;
        d4.product = "D Mine";
        device(d4);
        // Taken after the events above, since the row does not exist before them. Below it,
        // child(server, n) is the device with address n + 1, which the tests rely on.
        server = child(tree()->GetRootItem(), 0);
    }
    wxTreeItemId server;
};

} // namespace

TEST_F(TreeMenuTest, PrunedMenusInEnglish) {
    build();
    EXPECT_EQ(labels(controller->getRootMenu()),
              (Labels{"Auto-Find Hubs", "Specify Hubs...", "---", "Auto-Use All Devices", "Start minimized",
                      "Always On Top", "System Messages", "---", "Advanced Settings...", "About", "---", "Exit"}));
    EXPECT_EQ(labels(controller->getServerMenu()), (Labels{"Auto-Use all on this Hub", "---", "Properties"}));
    EXPECT_EQ(labels(controller->getDeviceMenu()),
              (Labels{"Use this device", "---", "Auto-Use Device", "Auto-Use Port", "Auto-Use Device/Port", "---",
                      "Custom Event Handler...", "---", "Properties"}));
    // The label lists cannot show whether an item is checkable, and the tests of check marks
    // further down depend on it.
    EXPECT_TRUE(item(controller->getRootMenu(), "autoFindMenuItem")->IsCheckable());
    EXPECT_TRUE(item(controller->getDeviceMenu(), "autoSharePortMenuItem")->IsCheckable());
}

TEST_F(TreeMenuTest, ShowMenuItemsCanAddUseAllOnThisHub) {
    // "Foo" matches no item and must leave no trace, while the name after the comma brings back an
    // item that the default menu lacks.
    app.configWriteString("/General/ShowMenuItems", "Foo,Use All on this Hub");
    build();
    EXPECT_EQ(labels(controller->getServerMenu()),
              (Labels{"Auto-Use all on this Hub", "Use All on this Hub", "---", "Properties"}));
}

TEST_F(TreeMenuTest, HiddenItemsAreRemovedInFrenchToo) {
    setLanguage("FR-FR");
    build();
    // French is needed just while the menus are built. They keep the labels they got then, which
    // the last check of this test relies on.
    setLanguage("EN-US");
    for (const char* name : {"ignoreDeviceMenuItem", "hotKeysMenuItem"})
        EXPECT_EQ(item(controller->getDeviceMenu(), name), nullptr) << name;
    EXPECT_EQ(item(controller->getServerMenu(), "reverseClientsMenuItem"), nullptr);
    EXPECT_EQ(item(controller->getServerMenu(), "shareServerMenuItem"), nullptr);
    // The same sizes as in English: two labels and a separator here, six labels and three
    // separators in the device menu. A removal that went by English label would leave more.
    EXPECT_EQ(controller->getServerMenu()->GetMenuItemCount(), 3u);
    EXPECT_EQ(controller->getDeviceMenu()->GetMenuItemCount(), 9u);
    EXPECT_NE(labels(controller->getDeviceMenu())[0], "Use this device") << "the labels are French";
}

TEST_F(TreeMenuTest, AutoUseAllChecksAndDisablesEveryAutoUseItem) {
    // The widest of the auto-use settings. It covers the narrower ones, so their items show as
    // checked but cannot be changed one by one.
    app.configWriteString(ConfigKey::autoShareAll(), "1");
    build();
    fill();
    wxMenu* menu = controller->prepareContextMenu(server);
    ASSERT_EQ(menu, controller->getServerMenu());
    EXPECT_TRUE(item(menu, "autoShareServerMenuItem")->IsChecked());
    EXPECT_FALSE(item(menu, "autoShareServerMenuItem")->IsEnabled());
    // Preparing a menu can change the selection, so it is cleared to have the device menu prepared
    // for this one row.
    tree()->UnselectAll();
    menu = controller->prepareContextMenu(child(server, 0));
    ASSERT_EQ(menu, controller->getDeviceMenu());
    for (const char* name : {"autoShareDeviceMenuItem", "autoSharePortMenuItem", "autoShareDevicePortMenuItem"}) {
        EXPECT_TRUE(item(menu, name)->IsChecked()) << name;
        EXPECT_FALSE(item(menu, name)->IsEnabled()) << name;
    }
    // The row is a free device, so it is the auto-use setting that disables the item and not the
    // device's state.
    EXPECT_FALSE(item(menu, "shareMenuItem")->IsEnabled());
}

TEST_F(TreeMenuTest, TheServerKeyOfAnEscapedNameChecksTheDeviceItems) {
    // The key the core writes for the server "a/b".
    app.configWriteString(ConfigKey::autoShareServer("a/b"), "1");
    // Without the escape the name would add a path level, "/AutoShare/a/b". Checking the stored
    // key first separates a wrong key from a wrong menu.
    ASSERT_TRUE(app.has("/AutoShare/a%2Fb"));
    build();
    fill();
    wxMenu* menu = controller->prepareContextMenu(server);
    EXPECT_TRUE(item(menu, "autoShareServerMenuItem")->IsChecked());
    // The server's own item stays enabled, unlike under the setting for all devices, because this
    // key is the one it toggles. The device items below merely inherit the setting and are
    // therefore locked.
    EXPECT_TRUE(item(menu, "autoShareServerMenuItem")->IsEnabled());
    tree()->UnselectAll();
    menu = controller->prepareContextMenu(child(server, 0));
    for (const char* name : {"autoShareDeviceMenuItem", "autoSharePortMenuItem", "autoShareDevicePortMenuItem"}) {
        EXPECT_TRUE(item(menu, name)->IsChecked()) << name;
        EXPECT_FALSE(item(menu, name)->IsEnabled()) << name;
    }
    EXPECT_FALSE(item(menu, "shareMenuItem")->IsEnabled());
}

TEST_F(TreeMenuTest, OneDevicesOwnKeyAndTheUseLabel) {
    app.configWriteString(ConfigKey::autoSharePort("a/b", 2), "1");
    // The product id comes before the vendor id: fill() gives the devices vendor 0x1209 and
    // product 0x4861. With the two swapped, the key would match no row and the unchecked item
    // below would prove nothing.
    app.configWriteString(ConfigKey::autoShareDevice("a/b", 0x4861, 0x1209), "true"); // only "1" counts
    app.adminMode = false;
    build();
    fill();
    // The second row has address 2, the one named in the port key. Its device key exists as well,
    // but holds "true" and so leaves the item unchecked.
    wxMenu* menu = controller->prepareContextMenu(child(server, 1));
    EXPECT_FALSE(item(menu, "autoShareDeviceMenuItem")->IsChecked());
    EXPECT_TRUE(item(menu, "autoSharePortMenuItem")->IsChecked());
    EXPECT_FALSE(item(menu, "autoShareDevicePortMenuItem")->IsChecked());
    // A setting of the row's own, not one inherited from the server, so it can still be switched
    // off here.
    EXPECT_TRUE(item(menu, "autoSharePortMenuItem")->IsEnabled());
    EXPECT_EQ(item(menu, "shareMenuItem")->GetItemLabelText(), "Use this device");
    tree()->UnselectAll();
    menu = controller->prepareContextMenu(child(server, 2));
    EXPECT_EQ(item(menu, "shareMenuItem")->GetItemLabelText(), "In use elsewhere...");
    tree()->UnselectAll();
    menu = controller->prepareContextMenu(child(server, 3));
    EXPECT_EQ(item(menu, "shareMenuItem")->GetItemLabelText(), "Stop using this device");
}

TEST_F(TreeMenuTest, AdministratorModeOffersToDisconnectTheUser) {
    app.startMinimized = false;
    // Made directly, with true as the third argument, in place of build(). The row that reads "In
    // use elsewhere..." when app.adminMode is false now offers to disconnect its user.
    controller = std::make_unique<GUIController>("test", &app, true);
    fill();
    wxMenu* menu = controller->prepareContextMenu(child(server, 2));
    EXPECT_EQ(item(menu, "shareMenuItem")->GetItemLabelText(), "Disconnect from user");
}

TEST_F(TreeMenuTest, TwoDevicesSelectedDisableTheOneRowItems) {
    build();
    fill();
    // The first row is selected beforehand and the menu is opened on the second, so both take part
    // in it.
    tree()->SelectItem(child(server, 0));
    wxMenu* menu = controller->prepareContextMenu(child(server, 1));
    wxArrayTreeItemIds selected;
    EXPECT_EQ(tree()->GetSelections(selected), 2u) << "the row is added to the selection";
    for (const char* name : {"autoShareDeviceMenuItem", "autoSharePortMenuItem", "autoShareDevicePortMenuItem",
                             "deviceCustomEventHandlerMenuItem", "devicePropertiesMenuItem"})
        EXPECT_FALSE(item(menu, name)->IsEnabled()) << name;
    // Using devices works on several rows at once, so this item stays enabled while those that
    // need exactly one row do not.
    EXPECT_TRUE(item(menu, "shareMenuItem")->IsEnabled());
}

TEST_F(TreeMenuTest, OpeningAMenuOnAServerWithADeviceSelectedClearsTheSelection) {
    build();
    fill();
    tree()->SelectItem(child(server, 0));
    controller->prepareContextMenu(server);
    wxArrayTreeItemIds selected;
    // Zero and not one: the device is dropped from the selection and the server row does not take
    // its place.
    EXPECT_EQ(tree()->GetSelections(selected), 0u);
}

TEST_F(TreeMenuTest, RootMenuChecksFollowTheSettings) {
    app.configWriteBool("/General/AutoFind", false);
    app.configWriteBool("/General/AutoMinimize", true);
    app.configWriteString(ConfigKey::autoShareAll(), "1");
    build();
    wxMenu* menu = controller->prepareContextMenu(tree()->GetRootItem());
    ASSERT_EQ(menu, controller->getRootMenu());
    EXPECT_FALSE(item(menu, "autoFindMenuItem")->IsChecked());
    EXPECT_TRUE(item(menu, "autoMinimizeMenuItem")->IsChecked());
    EXPECT_TRUE(item(menu, "autoShareAllMenuItem")->IsChecked());
    // This setting is not written above; the item shows its state without a stored value.
    EXPECT_FALSE(item(menu, "alwaysOnTopMenuItem")->IsChecked());
}

TEST_F(TreeMenuTest, RootMenuCommandsPostTheirEvents) {
    build();
    // Created after build(), so that events posted while the window is being made are not counted.
    // The indexes below follow the order in which the commands are chosen.
    EventRecorder events({APP_EVENT_EXIT_REQUEST, APP_EVENT_SHOW_ABOUT, APP_EVENT_SHOW_LOG_VIEWER,
                          APP_EVENT_TOGGLE_AUTO_FIND, APP_EVENT_TOGGLE_AUTO_USE_ALL});
    // The desktop answers the About event with its modal box: close it.
    wxString modal;
    expectModalDialog("", [&](wxDialog* dialog) {
        modal = dialog->GetName();
        dialog->EndModal(wxID_OK);
    });
    for (const char* name : {"exitMenuItem", "aboutMenuItem", "systemMessagesMenuItem", "autoFindMenuItem",
                             "autoShareAllMenuItem"})
        choose(name);
    ASSERT_TRUE(pumpUntil([&] { return events.count() == 5; }));
    // Leaving through the menu asks for confirmation when devices are in use, and the payload
    // carries that wish.
    EXPECT_TRUE(events.get(APP_EVENT_EXIT_REQUEST)->GetPayload<AppExitRequestPayload>().confirmIfInUse);
    EXPECT_EQ(events.events[1]->GetId(), APP_EVENT_SHOW_ABOUT);
    EXPECT_EQ(events.events[2]->GetId(), APP_EVENT_SHOW_LOG_VIEWER);
    EXPECT_EQ(events.events[3]->GetId(), APP_EVENT_TOGGLE_AUTO_FIND);
    EXPECT_EQ(events.events[4]->GetId(), APP_EVENT_TOGGLE_AUTO_USE_ALL);
    // The fifth event can be recorded before the box has been handled, so this is waited for
    // separately. The handler also writes to the local variable and must have run before the test
    // returns.
    ASSERT_TRUE(pumpUntil([] { return modalDialogHandled(); }));
    EXPECT_EQ(modal, "aboutDialog");
}

TEST_F(TreeMenuTest, UseDirectionComesFromTheRightClickedRow) {
    build();
    fill();
    // Both kinds of stop event are recorded, so a release by either way shows up in the total
    // count.
    EventRecorder events({APP_EVENT_USE_DEVICE, APP_EVENT_STOP_USING_DEVICE, APP_EVENT_PERFORM_STOP_USING_DEVICE});
    // Two free devices and the one in use here, all selected (as a
    // control-click leaves them, the focus on the last one clicked); the
    // tree keeps the focus where it was when a selected row is
    // right-clicked.
    const wxTreeItemId freeOne = child(server, 0), freeTwo = child(server, 1), inUse = child(server, 3);
    // The focus is set last because selecting a row can move it.
    const auto selectThree = [&](const wxTreeItemId& focused) {
        tree()->UnselectAll();
        for (const wxTreeItemId& row : {freeOne, freeTwo, inUse})
            tree()->SelectItem(row);
        tree()->SetFocusedItem(focused);
    };
    struct Case {
        wxTreeItemId rightClicked, focused;
    };
    // A free one right-clicked, the focus on the one in use: "Use this
    // device" uses the two free ones and releases nothing.
    for (const Case& c : {Case{freeTwo, inUse}, Case{freeOne, freeTwo}}) {
        events.clear();
        selectThree(c.focused);
        wxMenu* menu = controller->prepareContextMenu(c.rightClicked);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(item(menu, "shareMenuItem")->GetItemLabelText(), "Use this device");
        wxArrayTreeItemIds selected;
        // Opening the menu on a row that is already selected keeps the whole selection. Were it
        // reduced to one row, the test would no longer show how a mixed selection is handled.
        ASSERT_EQ(tree()->GetSelections(selected), 3u);
        choose("shareMenuItem");
        ASSERT_TRUE(pumpUntil([&] { return events.count() == 2; })) << events.count();
        // The wait above ends at the second event. This extra time lets a third one, such as a
        // release of device 4, arrive and fail the total below.
        pumpFor(20);
        ASSERT_EQ(events.count(APP_EVENT_USE_DEVICE), 2u) << "the two free devices";
        // The events follow the order of the rows, not the click: in the first case the second row
        // was right-clicked, and address 1 still comes first.
        EXPECT_EQ(events.get(APP_EVENT_USE_DEVICE, 0)->GetPayload<QualifiedAddressPayload>().address, 1u);
        EXPECT_EQ(events.get(APP_EVENT_USE_DEVICE, 1)->GetPayload<QualifiedAddressPayload>().address, 2u);
        EXPECT_EQ(events.count(), 2u);
    }
    // The one in use right-clicked, the focus on a free one: "Stop using
    // this device" releases only it.
    for (const wxTreeItemId& focused : {freeOne, inUse}) {
        events.clear();
        selectThree(focused);
        wxMenu* menu = controller->prepareContextMenu(inUse);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(item(menu, "shareMenuItem")->GetItemLabelText(), "Stop using this device");
        choose("shareMenuItem");
        ASSERT_TRUE(pumpUntil([&] { return events.count() == 1; }));
        pumpFor(20);
        ASSERT_EQ(events.count(APP_EVENT_STOP_USING_DEVICE), 1u);
        EXPECT_EQ(events.get(APP_EVENT_STOP_USING_DEVICE)->GetPayload<QualifiedAddressPayload>().address, 4u);
        EXPECT_EQ(events.count(), 1u);
    }
}

TEST_F(TreeMenuTest, ActivatingAServerOrTheRootDoesNothing) {
    build();
    fill();
    EventRecorder events({APP_EVENT_USE_DEVICE, APP_EVENT_STOP_USING_DEVICE});
    for (const wxTreeItemId& row : {server, tree()->GetRootItem()}) {
        tree()->UnselectAll();
        tree()->SelectItem(row);
        wxTreeEvent event(wxEVT_TREE_ITEM_ACTIVATED, tree(), row);
        frame()->GetEventHandler()->ProcessEvent(event);
    }
    // Nothing can be waited for when no event is expected, so the loop simply runs for a while
    // before the count is read.
    pumpFor(50);
    EXPECT_EQ(events.count(), 0u);
    // The counterpart: the same kind of event for a device row does post a use. It shows that the
    // zero above does not come from events that never reach the handler.
    tree()->UnselectAll();
    tree()->SelectItem(child(server, 0));
    wxTreeEvent event(wxEVT_TREE_ITEM_ACTIVATED, tree(), child(server, 0));
    frame()->GetEventHandler()->ProcessEvent(event);
    EXPECT_TRUE(pumpUntil([&] { return events.count(APP_EVENT_USE_DEVICE) == 1; }));
}

TEST_F(TreeMenuTest, KickQuestionAnswers) {
    app.startMinimized = false;
    controller = std::make_unique<GUIController>("test", &app, true);
    fill();
    // Never cleared in this test, so the counts add up: 0 after "No", then 1, 2 and 3.
    EventRecorder events({APP_EVENT_PERFORM_STOP_USING_DEVICE});
    // The device menu of the row in use elsewhere.
    ASSERT_NE(controller->prepareContextMenu(child(server, 2)), nullptr);
    // "No" (the cancel place) skips the device.
    wxTEST_DIALOG(choose("shareMenuItem"), wxExpectModal<wxMessageDialog>(wxID_CANCEL));
    pumpFor(30);
    EXPECT_EQ(events.count(), 0u);
    // "Yes" disconnects and keeps asking.
    wxTEST_DIALOG(choose("shareMenuItem"), wxExpectModal<wxMessageDialog>(wxID_YES));
    ASSERT_TRUE(pumpUntil([&] { return events.count() == 1; }));
    EXPECT_EQ(events.get(APP_EVENT_PERFORM_STOP_USING_DEVICE)->GetPayload<QualifiedAddressPayload>().address, 3u);
    // A plain "Yes" must not write the setting at all, which is stricter than finding it still
    // true.
    EXPECT_FALSE(app.has("/General/KickUserPrompt"));
    // "Yes, never prompt" (the no place) disconnects and switches the prompt off.
    wxTEST_DIALOG(choose("shareMenuItem"), wxExpectModal<wxMessageDialog>(wxID_NO));
    ASSERT_TRUE(pumpUntil([&] { return events.count() == 2; }));
    // The default passed here is true, so false can only come from a stored value.
    EXPECT_FALSE(app.configGetBool("/General/KickUserPrompt", true));
    // Without the prompt: no question (an unexpected dialog would fail).
    choose("shareMenuItem");
    EXPECT_TRUE(pumpUntil([&] { return events.count() == 3; }));
}

TEST_F(TreeMenuTest, AutoUseTogglesCarryTheRowsFields) {
    build();
    fill();
    EventRecorder events({APP_EVENT_TOGGLE_AUTO_USE_HUB, APP_EVENT_TOGGLE_AUTO_USE_DEVICE,
                          APP_EVENT_TOGGLE_AUTO_USE_PORT, APP_EVENT_TOGGLE_AUTO_USE_DEVICE_PORT});
    // The commands read the selection, so selecting the row is enough and no menu is prepared.
    tree()->SelectItem(server);
    choose("autoShareServerMenuItem");
    tree()->UnselectAll();
    tree()->SelectItem(child(server, 2));
    choose("autoShareDeviceMenuItem");
    choose("autoSharePortMenuItem");
    choose("autoShareDevicePortMenuItem");
    ASSERT_TRUE(pumpUntil([&] { return events.count() == 4; }));
    const auto hubToggle = events.get(APP_EVENT_TOGGLE_AUTO_USE_HUB)->GetPayload<ToggleAutoUsePayload>();
    EXPECT_EQ(hubToggle.serverName, "a/b");
    EXPECT_EQ(hubToggle.serverSerial, "SN-a/b");
    // A hub toggle names its hub by name and serial number alone; address and connection id stay
    // 0. The three device toggles below carry both.
    EXPECT_EQ(hubToggle.address, 0u);
    EXPECT_EQ(hubToggle.connectionId, 0u);
    for (int id : {APP_EVENT_TOGGLE_AUTO_USE_DEVICE, APP_EVENT_TOGGLE_AUTO_USE_PORT,
                   APP_EVENT_TOGGLE_AUTO_USE_DEVICE_PORT}) {
        const auto t = events.get(id)->GetPayload<ToggleAutoUsePayload>();
        EXPECT_EQ(t.serverName, "a/b");
        EXPECT_EQ(t.idVendor, 0x1209);
        EXPECT_EQ(t.idProduct, 0x4861);
        // The third row, in use by another client: address 3 on connection 1, with the ids copied
        // from the first device.
        EXPECT_EQ(t.address, 3u);
        EXPECT_EQ(t.connectionId, 1u);
        EXPECT_EQ(t.state, 3);
    }
}

TEST_F(TreeMenuTest, UseAllOnAHubPostsOneUsePerDeviceRow) {
    build();
    fill();
    EventRecorder events({APP_EVENT_USE_DEVICE});
    tree()->SelectItem(server);
    // The default server menu lacks this item, but choose() goes through the frame's handler and
    // needs no visible item.
    choose("shareServerMenuItem");
    // Four events for four rows: the devices already in use, here or elsewhere, are asked for as
    // well.
    ASSERT_TRUE(pumpUntil([&] { return events.count() == 4; }));
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(events.get(APP_EVENT_USE_DEVICE, i)->GetPayload<QualifiedAddressPayload>().address, i + 1);
}

TEST_F(TreeMenuTest, ACancelledCustomEventForTheSecondRowSendsTheFirstOnly) {
    build();
    fill();
    EventRecorder events({APP_EVENT_CUSTOM_DEVICE_EVENT});
    // Two rows are selected, so the command prompts twice. The expected dialogs are answered in
    // their order: OK for the first, cancel for the second.
    tree()->SelectItem(child(server, 0));
    tree()->SelectItem(child(server, 1));
    wxTEST_DIALOG(choose("deviceCustomEventHandlerMenuItem"), ExpectTextEntry("POWER CYCLE", true),
                  ExpectTextEntry("ignored", false));
    ASSERT_TRUE(pumpUntil([&] { return events.count() == 1; }));
    pumpFor(20);
    EXPECT_EQ(events.count(), 1u);
    const auto sent = events.get(APP_EVENT_CUSTOM_DEVICE_EVENT)->GetPayload<AddressConnIdStringPayload>();
    // Address 1 shows that the first prompt belonged to the first row, and that its event is sent
    // although the second prompt was cancelled.
    EXPECT_EQ(sent.address, 1u);
    EXPECT_EQ(sent.string, "POWER CYCLE");
    // An empty text sends nothing.
    tree()->UnselectAll();
    tree()->SelectItem(child(server, 0));
    wxTEST_DIALOG(choose("deviceCustomEventHandlerMenuItem"), ExpectTextEntry("", true));
    pumpFor(30);
    // Still the one event from the first part, since the recorder was not cleared.
    EXPECT_EQ(events.count(), 1u);
}
