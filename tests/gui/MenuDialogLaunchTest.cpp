// The menu rows that open dialogs: each command runs its dialog modally for
// the selected row, and returns once the dialog has closed.
#include "GuiFixture.h"

#include "foundation/RequestDevicePasswordPayload.h"
#include "harness/EventRecorder.h"
#include "harness/Shots.h"
#include "gui/StatisticsViewer.h"

#include <wx/dialog.h>
#include <wx/hyperlink.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/xrc/xmlres.h>

#include <functional>

using namespace testutil;

namespace {

enum class Row { NONE, SERVER, DEVICE };

wxString textOf(wxDialog* dialog, const char* name) {
    auto* text = wxDynamicCast(dialog->FindWindow(XRCID(name)), wxTextCtrl);
    return text ? text->GetValue() : wxString("<no " + wxString(name) + ">");
}

class MenuDialogLaunchTest : public GuiFixture {
protected:
    // Two logged-in servers of version 5.0.0, "Alpha" (1) and "Beta" (2,
    // TLS), each with one free device; the second of each is the one
    // selected, so a command that takes the wrong row shows.
    void fill() {
        for (uint16_t id : {1, 2}) {
            ConnectionEvent c = hub(id, id == 1 ? "Alpha" : "Beta", 3, id == 2);
            c.serverMajor = 5;
            connection(c);
            DeviceEvent d = gadget(id, 1, id == 1 ? "A Stick" : "B Stick");
            d.serverName = c.serverName;
            d.serverSerial = c.serverSerial;
            device(d);
        }
        betaServer = controller->findConnectionItem(2);
        wxTreeItemIdValue cookie;
        betaDevice = tree()->GetFirstChild(betaServer, cookie);
    }
    void select(const wxTreeItemId& row) {
        tree()->UnselectAll();
        tree()->SelectItem(row);
        tree()->SetFocusedItem(row);
    }
    void choose(const char* name) {
        wxCommandEvent event(wxEVT_MENU, XRCID(name));
        frame()->GetEventHandler()->ProcessEvent(event);
    }
    // Runs the command and answers with the name of the modal dialog it
    // opened (empty when none came), closing that dialog.
    wxString runModal(const std::function<void()>& command, const std::function<void(wxDialog*)>& check = {},
                      wxSize* size = nullptr) {
        wxString seen;
        expectModalDialog("", [&](wxDialog* d) {
            seen = d->GetName();
            if (size)
                *size = d->GetSize();
            if (check)
                check(d);
            if (d->IsModal())
                d->EndModal(wxID_CANCEL);
        });
        command();
        wxTheApp->ProcessPendingEvents();
        return modalDialogHandled() ? seen : wxString();
    }

    // Selects the row, chooses the menu item and expects the named dialog,
    // checked while it runs and at its size in DIP when one is given.
    void expectLaunch(const char* menuItem, Row row, const char* dialog,
                      const std::function<void(wxDialog*)>& check = {}, wxSize dipSize = wxDefaultSize) {
        build();
        fill();
        ASSERT_TRUE(betaDevice.IsOk());
        if (row == Row::SERVER)
            select(betaServer);
        else if (row == Row::DEVICE)
            select(betaDevice);
        wxSize size;
        EXPECT_EQ(runModal([&] { choose(menuItem); }, check, &size), dialog);
        if (dipSize != wxDefaultSize) {
            // The window manager may take a few pixels of the height for
            // its frame.
            EXPECT_EQ(size.x, frame()->FromDIP(dipSize.x));
            EXPECT_NEAR(size.y, frame()->FromDIP(dipSize.y), 10);
        }
    }

    wxTreeItemId betaServer, betaDevice;
};


} // namespace

TEST_F(MenuDialogLaunchTest, ManualHubsOpensTheManualHubsDialog) {
    expectLaunch("manualHubsMenuItem", Row::NONE, "specifyHubsDialog");
}

TEST_F(MenuDialogLaunchTest, SettingsOpensTheSettingsDialog) {
    expectLaunch("settingsMenuItem", Row::NONE, "settingsDialog");
}

TEST_F(MenuDialogLaunchTest, ServerPropertiesOpensForTheSelectedServer) {
    expectLaunch("serverPropertiesMenuItem", Row::SERVER, "serverPropertiesDialog",
                 [](wxDialog* d) { EXPECT_EQ(textOf(d, "nameTextCtrl"), "Beta"); });
}

TEST_F(MenuDialogLaunchTest, DevicePropertiesOpensForTheSelectedDevice) {
    expectLaunch("devicePropertiesMenuItem", Row::DEVICE, "devicePropertiesDialog",
                 [](wxDialog* d) { EXPECT_EQ(textOf(d, "productTextCtrl"), "B Stick"); });
}

TEST_F(MenuDialogLaunchTest, ReverseClientsOpensForAServerOf245OrLater) {
    expectLaunch("reverseClientsMenuItem", Row::SERVER, "reverseClientsDialog", {}, wxSize(450, 400));
}

TEST_F(MenuDialogLaunchTest, HotKeysOpensAt400x300ForTheSelectedDevice) {
    expectLaunch("hotKeysMenuItem", Row::DEVICE, "hotKeysDialog",
                 [](wxDialog* d) { EXPECT_EQ(d->GetTitle(), "Hot Keys (B Stick)"); }, wxSize(400, 300));
}

// Escape closes the dialogs that have no button of the toolkit's cancel id,
// as their close box does.
TEST_F(MenuDialogLaunchTest, EscapeClosesTheDialogsWithoutACancelButton) {
    const auto escape = [](wxDialog* d) {
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = WXK_ESCAPE;
        key.SetEventObject(d);
        d->GetEventHandler()->ProcessEvent(key);
        EXPECT_FALSE(d->IsModal()) << d->GetName();
    };
    const struct {
        const char* menuItem;
        Row row;
        const char* dialog;
    } cases[] = {
        {"settingsMenuItem", Row::NONE, "settingsDialog"},
        {"serverPropertiesMenuItem", Row::SERVER, "serverPropertiesDialog"},
        {"devicePropertiesMenuItem", Row::DEVICE, "devicePropertiesDialog"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialog);
        expectLaunch(c.menuItem, c.row, c.dialog, escape);
        controller.reset();
        pumpFor(50);
    }
    build();
    fill();
    EventRecorder posted({APP_EVENT_USE_DEVICE_WITH_PASSWORD, APP_EVENT_SAVE_DEVICE_PASSWORD});
    EXPECT_EQ(runModal([] { AppEventBus::post(APP_EVENT_REQUEST_DEVICE_PASSWORD, RequestDevicePasswordPayload(1, 2, false)); },
                       escape),
              "saveablePasswordDialog");
    pumpFor(20);
    EXPECT_EQ(posted.count(), 0u) << "closed as cancelled";
}

// Commands that need a row and find none open nothing.
TEST_F(MenuDialogLaunchTest, WithoutASelectedRowNothingOpens) {
    build();
    ConnectionEvent c = hub(1, "Alpha");
    c.serverMajor = 5;
    connection(c);
    tree()->UnselectAll();
    for (const char* item : {"serverPropertiesMenuItem", "devicePropertiesMenuItem", "reverseClientsMenuItem",
                             "hotKeysMenuItem"}) {
        expectModalDialog("", [](wxDialog* d) {
            ADD_FAILURE() << "opened " << d->GetName();
            d->EndModal(wxID_CANCEL);
        });
        choose(item);
        wxTheApp->ProcessPendingEvents();
        EXPECT_FALSE(modalDialogHandled()) << item;
    }
}

// Without administrator mode, using a device that another client holds
// shows its properties instead.
TEST_F(MenuDialogLaunchTest, UsingADeviceInUseElsewhereShowsItsProperties) {
    build();
    ConnectionEvent c = hub(1, "Alpha");
    c.serverMajor = 5;
    connection(c);
    DeviceEvent d = usedBy(gadget(1, 4, "Held Stick"), "alice", "alice-pc");
    device(d);
    wxTreeItemIdValue cookie;
    const wxTreeItemId row = tree()->GetFirstChild(controller->findConnectionItem(1), cookie);
    ASSERT_TRUE(row.IsOk());
    select(row);
    ASSERT_NE(controller->prepareContextMenu(row), nullptr);
    EventRecorder uses({APP_EVENT_USE_DEVICE, APP_EVENT_STOP_USING_DEVICE, APP_EVENT_PERFORM_STOP_USING_DEVICE});
    EXPECT_EQ(runModal([&] { choose("shareMenuItem"); },
                       [](wxDialog* dialog) { EXPECT_EQ(textOf(dialog, "productTextCtrl"), "Held Stick"); }),
              "devicePropertiesDialog");
    EXPECT_EQ(uses.count(), 0u);
}

// The server properties' links end that dialog first; the window each asks
// for opens after it, through the desktop's own handlers.
TEST_F(MenuDialogLaunchTest, ServerPropertiesLinksOpenTheirWindowsAfterTheDialog) {
    build();
    fill();
    const auto clickLink = [](wxDialog* d, const char* name) {
        auto* link = wxDynamicCast(d->FindWindow(XRCID(name)), wxHyperlinkCtrl);
        ASSERT_NE(link, nullptr) << name;
        wxHyperlinkEvent click(link, link->GetId(), link->GetURL());
        d->GetEventHandler()->ProcessEvent(click);
    };
    select(betaServer);
    // Ignored devices: a second modal dialog, for the same connection, once
    // the first has gone.
    wxString second;
    bool propertiesGone = false;
    expectModalDialog("", [&](wxDialog* d) {
        clickLink(d, "manageIgnoresLink");
        EXPECT_FALSE(d->IsModal());
        EXPECT_TRUE(second.empty());
        expectModalDialog("", [&](wxDialog* next) {
            second = next->GetName();
            propertiesGone = true;
            for (wxWindow* window : wxTopLevelWindows)
                if (window->GetName() == "serverPropertiesDialog")
                    propertiesGone = false;
            next->EndModal(wxID_CANCEL);
        });
    });
    choose("serverPropertiesMenuItem");
    ASSERT_TRUE(pumpUntil([] { return modalDialogHandled(); }));
    EXPECT_EQ(second, "manageIgnoresDialog");
    EXPECT_TRUE(propertiesGone);
    // Latency: the statistics window, not modal, after the dialog ended.
    ASSERT_EQ(controller->getStatisticsViewer(), nullptr);
    EXPECT_EQ(runModal([&] { choose("serverPropertiesMenuItem"); },
                       [&](wxDialog* d) {
                           clickLink(d, "latencyLink");
                           EXPECT_FALSE(d->IsModal());
                       }),
              "serverPropertiesDialog");
    ASSERT_TRUE(pumpUntil([&] { return controller->getStatisticsViewer() != nullptr; }));
    EXPECT_TRUE(controller->getStatisticsViewer()->IsShown());
}
