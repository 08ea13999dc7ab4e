// The hub and device tree fed with snapshot sequences and read back from
// the tree control.
#include "GuiFixture.h"

#include "foundation/AddressConnIdStringPayload.h"
#include "gui/ConnectionTreeItemData.h"
#include "gui/DeviceTreeItemData.h"
#include "harness/Shots.h"

#include <functional>

using namespace testutil;

namespace {

using Rows = std::vector<std::string>;

// Checks the hub tree as text: a test sends hub, device and port name events, then compares the
// tree with strings holding two spaces of indent per level, the label in brackets, the image
// number and, where it applies, "bold". A hub has to be sent before its devices, because a device
// whose connection has no row is dropped. Rows keep state between snapshots (image, bold, port
// name), so the order and the repetition of the calls are part of what each test checks.
class HubTreeTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        build();
    }
    // Takes the connection first, like the snapshot helpers, while the payload wants the address
    // first. Both are plain integers, so a swapped pair would compile and simply match no row.
    void portName(uint16_t connectionId, uint32_t address, const wxString& port) {
        deliver(APP_EVENT_DEVICE_COM_PORT_NAME, AddressConnIdStringPayload(address, connectionId, port));
    }
    // Counts from zero and follows the label order shown, not the order of arrival. With n = 2 the
    // loop steps twice and stops on the third child; with too few children it ends early and
    // returns an invalid id. The cookie holds the position, so both calls must share it.
    wxTreeItemId child(const wxTreeItemId& parent, size_t n) {
        wxTreeItemIdValue cookie;
        wxTreeItemId item = tree()->GetFirstChild(parent, cookie);
        while (item.IsOk() && n--)
            item = tree()->GetNextChild(parent, cookie);
        return item;
    }
    wxTreeItemId root() { return tree()->GetRootItem(); }
};

} // namespace

TEST_F(HubTreeTest, ServerRowsFollowTheirSnapshots) {
    ConnectionEvent c = hub(1, "Lab");
    c.state = 4 | 1; // connecting wins over connected
    connection(c);
    EXPECT_EQ(rows(), (Rows{"[USB Hubs] 14", "  [Connecting to USB hub...] 1"}));

    // Same connection id, so the existing row is relabelled instead of a second one being added.
    // The serial set by hub() is still in the event and stands in for the emptied name.
    c.state = 3;
    c.serverName = "";
    connection(c);
    EXPECT_EQ(rows(), (Rows{"[USB Hubs] 14", "  [SN-Lab] 2"})) << "an empty name shows the serial";

    c.serverName = "Lab";
    c.secure = true;
    connection(c);
    EXPECT_EQ(rows(), (Rows{"[USB Hubs] 14", "  [Lab] 3"}));
    // The cast gives null if the row carries another kind of data, so the assertion has to stop
    // the test before the pointer is used.
    auto* data = dynamic_cast<ConnectionTreeItemData*>(tree()->GetItemData(child(root(), 0)));
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->secure) << "the row carries a copy of the last snapshot";

    // Puts a row under the hub so that the error below has something to remove; without it the
    // missing device line would prove nothing.
    device(gadget(1, 1, "Stick"));
    c.error = true;
    connection(c);
    EXPECT_EQ(rows(), (Rows{"[USB Hubs] 14", "  [Lab] 0"})) << "error: red row, no devices";

    // The error is cleared first, so the row can only leave because of state 8.
    c.error = false;
    c.state = 8;
    connection(c);
    EXPECT_EQ(rows(), (Rows{"[USB Hubs] 14"})) << "a closed connection leaves";
}

TEST_F(HubTreeTest, UnknownConnectionsAndDevicesChangeNothing) {
    connection(hub(1, "Lab"));
    const Rows before = rows();
    connection(hub(9, "Gone", 8));
    EXPECT_EQ(rows(), before) << "a closed connection without a row";
    device(gadget(9, 1, "Stick"));
    EXPECT_EQ(rows(), before) << "a device of a connection without a row";
    portName(9, 1, "ttyUSB0");
    // Here the connection is known and only the address is not, whereas the call before fails on
    // the connection already.
    portName(1, 5, "ttyUSB0");
    EXPECT_EQ(rows(), before) << "a port name for no row";
    DeviceEvent gone = gadget(1, 4, "Stick");
    gone.state = 0;
    device(gone);
    EXPECT_EQ(rows(), before) << "a state-0 snapshot of an unknown device adds no row";
}

// Both levels are sent out of order. By character code B (66) comes before Z (90) and Z before a
// (97), so "alpha" ends last although a sort ignoring case would put it first.
TEST_F(HubTreeTest, ServersAndDevicesAreSortedByLabel) {
    connection(hub(1, "Zeta"));
    connection(hub(2, "alpha"));
    connection(hub(3, "Beta"));
    device(gadget(3, 1, "Stick"));
    device(gadget(3, 2, "Mouse"));
    device(gadget(3, 3, "ipad"));
    EXPECT_EQ(rows(), (Rows{"[USB Hubs] 14", "  [Beta] 2", "    [Mouse ] 7", "    [Stick ] 7", "    [ipad ] 6",
                            "  [Zeta] 2", "  [alpha] 2"}))
        << "plain text order, capitals first";
    // A renamed device moves.
    DeviceEvent renamed = gadget(3, 1, "Stick");
    renamed.nickname = "Archive";
    device(renamed);
    // Mouse was the first child until now; "Archive" sorts before it, so the changed row is found
    // at index 0. The 2 is the depth, which gives the four leading spaces.
    EXPECT_EQ(row(child(child(root(), 0), 0), 2), "    [Archive ] 7") << "nickname replaces the product";
}

TEST_F(HubTreeTest, DeviceRowsShowWhoUsesThem) {
    connection(hub(1, "Lab"));
    device(gadget(1, 1, "A Free"));
    // The user is shown only up to the bracketed full name: "alice (Alice Smith)" becomes "alice".
    device(usedBy(gadget(1, 2, "B Used"), "alice (Alice Smith)", "alice-pc"));
    // Nothing precedes the bracket here, so cutting would leave no user. The text is shown whole,
    // and its own leading space causes the double space after "by". The empty host name makes the
    // row fall back to the bound address.
    DeviceEvent whole = usedBy(gadget(1, 3, "C Whole"), " (Service)", "");
    whole.boundConnectionIp = {192, 0, 2, 9};
    device(whole);
    DeviceEvent ip6 = usedBy(gadget(1, 4, "D Six"), "bob", "");
    ip6.boundConnectionIp6 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    device(ip6);
    DeviceEvent hidden = usedBy(gadget(1, 5, "E Hidden"), "carol", "c-pc");
    // User and host are both filled in, which shows that the flag overrides them and not that they
    // were missing.
    hidden.hideClientInfo = true;
    device(hidden);
    device(usedBy(gadget(1, 6, "F %s%n"), "%s%n", "%d")); // server texts are never a format
    EXPECT_EQ(rows(), (Rows{"[USB Hubs] 14", "  [Lab] 2", "    [A Free ] 7",
                            "    [B Used (In use by alice at alice-pc)] 7",
                            "    [C Whole (In use by  (Service) at 192.0.2.9)] 7",
                            "    [D Six (In use by bob at fe80::1)] 7", "    [E Hidden (In use elsewhere)] 7",
                            "    [F %s%n (In use by %s%n at %d)] 7"}));
}

TEST_F(HubTreeTest, BoldOnlyFromTheSecondSnapshotOfADeviceBoundHere) {
    connection(hub(1, "Lab"));
    const DeviceEvent mine = usedHere(gadget(1, 1, "Stick"));
    device(mine);
    EXPECT_EQ(row(child(child(root(), 0), 0), 2), "    [Stick (In use by you)] 7") << "a new row is never bold";
    // The identical snapshot is sent again on purpose: the first adds the row, and bold is set
    // only when an existing row is updated.
    device(mine);
    EXPECT_EQ(row(child(child(root(), 0), 0), 2), "    [Stick (In use by you)] 7 bold");
    device(gadget(1, 1, "Stick"));
    EXPECT_EQ(row(child(child(root(), 0), 0), 2), "    [Stick ] 7") << "released: plain again";
    DeviceEvent gone = gadget(1, 1, "Stick");
    gone.state = 0;
    device(gone);
    EXPECT_EQ(rows(), (Rows{"[USB Hubs] 14", "  [Lab] 2"}));
}

TEST_F(HubTreeTest, ImageIsChosenOnceWhenTheRowIsAdded) {
    connection(hub(1, "Lab"));
    // The name decides before the interface class: "iPAD" matches in any case and gives image 6
    // despite class 14.
    DeviceEvent pad = gadget(1, 1, "Apple iPAD");
    pad.firstInterfaceClass = 14;
    device(pad);
    DeviceEvent twoConfigs = gadget(1, 2, "Camera");
    twoConfigs.firstInterfaceClass = 14;
    // With two configurations a class 14 device gets image 4; the webcam in the last test, which
    // has the same class and leaves this field alone, gets 5.
    twoConfigs.numConfigurations = 2;
    device(twoConfigs);
    EXPECT_EQ(rows(), (Rows{"[USB Hubs] 14", "  [Lab] 2", "    [Apple iPAD ] 6", "    [Camera ] 4"}));
    // The label no longer contains the text that chose image 6, yet the image stays. The row does
    // move: "Plain" sorts after "Camera", hence index 1 below.
    pad.product = "Plain";
    device(pad);
    EXPECT_EQ(row(child(child(root(), 0), 1), 2), "    [Plain ] 6");
}

TEST_F(HubTreeTest, SerialPortPrefixIsKeptWhileBoundHereAndDroppedAfter) {
    connection(hub(1, "Lab"));
    const DeviceEvent modem = usedHere(gadget(1, 7, "Modem"));
    device(modem);
    portName(1, 7, "ttyUSB0");
    // This id is used until the end of the test, so it also relies on snapshots updating the row
    // in place; a row deleted and added again would leave it stale.
    const wxTreeItemId item = child(child(root(), 0), 0);
    EXPECT_EQ(row(item, 2), "    [(ttyUSB0) Modem (In use by you)] 7");
    device(modem);
    EXPECT_EQ(row(item, 2), "    [(ttyUSB0) Modem (In use by you)] 7 bold") << "the prefix stays";
    device(usedBy(gadget(1, 7, "Modem"), "dave", "d-pc"));
    EXPECT_EQ(row(item, 2), "    [Modem (In use by dave at d-pc)] 7") << "not bound here: prefix dropped";
    auto* data = dynamic_cast<DeviceTreeItemData*>(tree()->GetItemData(item));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->comPortName, "") << "and the port name forgotten";
    // Bold comes back with a single snapshot this time, because the row already exists.
    device(modem);
    EXPECT_EQ(row(item, 2), "    [Modem (In use by you)] 7 bold") << "bound again: no old prefix comes back";
}

// However a device's row went (the device left, an error took its hub's
// rows, the hub closed), the device coming back is one row again, and that
// row takes its later snapshots and its port name; the same address on
// another hub is that hub's own row throughout.
TEST_F(HubTreeTest, ADeviceWhoseRowWentComesBackAsOneRowThatTakesLaterSnapshots) {
    DeviceEvent left = gadget(1, 5, "Stick");
    left.state = 0;
    ConnectionEvent failed = hub(1, "Lab");
    failed.error = true;
    // The lambdas capture by reference, so the events above must outlive the loop. Each one
    // removes the Stick row by a different route.
    const struct {
        const char* what;
        std::function<void()> removeRow;
    } cases[] = {
        {"the device left", [&] { device(left); }},
        {"an error took the hub's rows", [&] { connection(failed); }},
        {"the hub closed", [&] { connection(hub(1, "Lab", 8)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        connection(hub(1, "Lab"));
        connection(hub(2, "Other"));
        device(gadget(1, 5, "Stick"));
        device(gadget(2, 5, "Mouse"));
        c.removeRow();
        // What this does depends on the case: it refreshes a hub row that stayed, clears the
        // error, or adds the closed hub again. The device snapshots need that row to be there.
        connection(hub(1, "Lab"));
        device(gadget(1, 5, "Stick"));
        // A repeat must find the row just added. If the lookup still held the removed row, this
        // could add a second one or update nothing.
        device(gadget(1, 5, "Stick"));
        device(usedHere(gadget(1, 5, "Stick")));
        portName(1, 5, "ttyUSB3");
        EXPECT_EQ(rows(), (Rows{"[USB Hubs] 14", "  [Lab] 2", "    [(ttyUSB3) Stick (In use by you)] 7 bold",
                                "  [Other] 2", "    [Mouse ] 7"}));
        // Uses the same address 5 on hub 2, so a lookup by address alone would remove the Stick
        // row instead.
        DeviceEvent otherGone = gadget(2, 5, "Mouse");
        otherGone.state = 0;
        device(otherGone);
        EXPECT_EQ(rows(), (Rows{"[USB Hubs] 14", "  [Lab] 2", "    [(ttyUSB3) Stick (In use by you)] 7 bold",
                                "  [Other] 2"}));
        // All cases share one tree, so both hubs are closed to give the next case an empty one.
        // Lab still has its device here, which must go with it.
        connection(hub(1, "Lab", 8));
        connection(hub(2, "Other", 8));
        EXPECT_EQ(rows(), Rows{"[USB Hubs] 14"});
    }
}

TEST_F(HubTreeTest, RootStatusTextAndTheRootThatCannotStayCollapsed) {
    AppEventBus::postString(APP_EVENT_LOOKUP_STATUS_TEXT, "");
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(tree()->GetItemText(root()), "USB Hubs ");
    AppEventBus::postString(APP_EVENT_LOOKUP_STATUS_TEXT, "(%s searching)");
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(tree()->GetItemText(root()), "USB Hubs (%s searching)");

    connection(hub(1, "Lab"));
    device(gadget(1, 1, "Stick"));
    const wxTreeItemId server = child(root(), 0);
    ASSERT_TRUE(tree()->IsExpanded(root()));
    ASSERT_TRUE(tree()->IsExpanded(server));
    // The server is collapsed before the root so that the last check can tell a full expansion
    // from one of the root alone.
    tree()->Collapse(server);
    EXPECT_FALSE(tree()->IsExpanded(server)) << "other rows collapse normally";
    tree()->Collapse(root());
    EXPECT_TRUE(tree()->IsExpanded(root()));
    EXPECT_TRUE(tree()->IsExpanded(server)) << "the whole tree is expanded again";
}

TEST_F(HubTreeTest, AutoExpandTreeOffExpandsNothing) {
    // SetUp has already built a controller with the setting at its default, so that one is dropped
    // and a new one built after the setting is written.
    controller.reset();
    app.configWriteBool("/General/AutoExpandTree", false);
    build();
    connection(hub(1, "Lab"));
    device(gadget(1, 1, "Stick"));
    EXPECT_FALSE(tree()->IsExpanded(root()));
    EXPECT_FALSE(tree()->IsExpanded(child(root(), 0)));
}

TEST_F(HubTreeTest, ASelectionHoldsOneKindOfRow) {
    connection(hub(1, "Lab"));
    connection(hub(2, "Office"));
    device(gadget(1, 1, "Stick"));
    device(gadget(1, 2, "Mouse"));
    const wxTreeItemId lab = child(root(), 0);
    const wxTreeItemId office = child(root(), 1);
    tree()->SelectItem(child(lab, 0));
    tree()->SelectItem(child(lab, 1));
    wxArrayTreeItemIds selected;
    EXPECT_EQ(tree()->GetSelections(selected), 2u) << "two devices";
    tree()->UnselectAll();
    tree()->SelectItem(lab);
    tree()->SelectItem(office);
    EXPECT_EQ(tree()->GetSelections(selected), 2u) << "two servers";
    // Both servers are still selected at this point. The mixed selection is emptied completely,
    // the newly chosen device included.
    tree()->SelectItem(child(lab, 0));
    EXPECT_EQ(tree()->GetSelections(selected), 0u) << "servers and a device: cleared";
    tree()->SelectItem(root());
    tree()->SelectItem(child(lab, 1));
    EXPECT_EQ(tree()->GetSelections(selected), 0u) << "the root and a device: cleared";
}

TEST_F(HubTreeTest, ShotOfATreeWithTwoServersAndFiveDevices) {
    controller->start();
    ASSERT_TRUE(pumpUntil([this] { return frame()->IsShownOnScreen(); }));
    frame()->SetSize(frame()->FromDIP(wxSize(520, 300)));
    connection(hub(1, "Lab Hub"));
    connection(hub(2, "Secure Hub", 3, true));
    device(gadget(1, 1, "Flash Drive"));
    DeviceEvent modem = usedHere(gadget(1, 2, "Serial Adapter"));
    modem.firstInterfaceClass = 2;
    device(modem);
    // Sent twice to get the bold row, as a new row starts plain.
    device(modem);
    // The new label starts with "(", which sorts before "F", so a fresh sort would put this row
    // above Flash Drive.
    portName(1, 2, "ttyUSB0");
    DeviceEvent cam = usedBy(gadget(2, 3, "Webcam"), "alice (Alice Smith)", "alice-pc");
    cam.firstInterfaceClass = 14;
    device(cam);
    DeviceEvent printer = usedBy(gadget(2, 4, "Printer"), "bob", "bob-pc");
    printer.firstInterfaceClass = 7;
    printer.hideClientInfo = true;
    device(printer);
    DeviceEvent keys = gadget(2, 5, "USB Keyboard");
    keys.firstInterfaceClass = 3;
    keys.firstInterfaceProtocol = 1;
    keys.nickname = "Desk keyboard";
    device(keys);
    // A port name changes the label only; the rows are not sorted again.
    EXPECT_EQ(rows(), (Rows{"[USB Hubs] 14", "  [Lab Hub] 2", "    [Flash Drive ] 7",
                            "    [(ttyUSB0) Serial Adapter (In use by you)] 12 bold", "  [Secure Hub] 3", "    [Desk keyboard ] 10",
                            "    [Printer (In use elsewhere)] 8", "    [Webcam (In use by alice at alice-pc)] 5"}));
    tree()->ExpandAll();
    shootWindow(frame(), "mainFrame-tree");
}
