// The device menu's auto-use toggle against the real core: the core flips
// the rule of a server whose name holds a slash, and the next prepared menu
// shows the rule on.
#include "foundation/ConfigKey.h"
#include "foundation/Translation.h"
#include "gui/GUIController.h"
#include "gui/GUIFrame.h"
#include "tests/core/CoreHandlerFixture.h"

#include <wx/menu.h>
#include <wx/treectrl.h>
#include <wx/xrc/xmlres.h>

namespace {

// Follows one menu choice all the way round: the command goes through the frame to the core, the
// core stores the rule in the configuration, and a menu prepared later reads it back as a check
// mark. The answer comes through events, so the test pumps until the key holds "1" before it
// prepares that menu.
class CoreMenuTest : public testutil::CoreHandlerFixture {};

} // namespace

TEST_F(CoreMenuTest, DeviceAutoUseToggleIsHandledByTheCoreAndShownChecked) {
    setLanguage("EN-US");
    auto controller = std::make_unique<GUIController>("test", &app, false);
    addServer(8, "a/b", "SN-AB");
    DeviceEvent d;
    d.connectionId = 8;
    d.address = 5;
    d.state = 1;
    d.product = "Stick";
    d.serverName = "a/b";
    d.serverSerial = "SN-AB";
    d.idVendor = 0x1209;
    d.idProduct = 0x4861;
    d.numConfigurations = 1;
    report(d);
    wxTreeCtrl* tree = controller->getTreeCtrl();
    wxTreeItemIdValue cookie;
    wxTreeItemId server;
    // Finds the server's row by its text; without a match the item stays invalid and the assertion
    // below stops the test.
    for (wxTreeItemId c = tree->GetFirstChild(tree->GetRootItem(), cookie); c.IsOk();
         c = tree->GetNextChild(tree->GetRootItem(), cookie))
        if (tree->GetItemText(c) == "a/b")
            server = c;
    ASSERT_TRUE(server.IsOk());
    const wxTreeItemId row = tree->GetFirstChild(server, cookie);
    ASSERT_TRUE(row.IsOk());

    wxMenu* menu = controller->prepareContextMenu(row);
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(menu->FindItem(XRCID("autoShareDeviceMenuItem"))->IsChecked());
    wxCommandEvent choose(wxEVT_MENU, XRCID("autoShareDeviceMenuItem"));
    controller->getFrame()->GetEventHandler()->ProcessEvent(choose);
    // The product id comes before the vendor id here.
    const wxString key = ConfigKey::autoShareDevice("a/b", 0x4861, 0x1209);
    ASSERT_TRUE(testutil::pumpUntil([&] { return config(key) == "1"; })) << key;
    // A slash separates paths in wxConfig keys, so the one in the name is escaped.
    EXPECT_TRUE(key.Contains("a%2Fb")) << key;
    menu = controller->prepareContextMenu(row);
    EXPECT_TRUE(menu->FindItem(XRCID("autoShareDeviceMenuItem"))->IsChecked());
    EXPECT_FALSE(menu->FindItem(XRCID("autoSharePortMenuItem"))->IsChecked());
    // The controller goes before the fixture's core does.
    controller.reset();
    testutil::pumpFor(20);
}
