// The front end over the local API with the real desktop on the screen,
// against a stand-in instance on a real unix socket: its message boxes, the
// tree filled from the instance's documents, a setting written there, and
// the exit.
#include "core/IPCClient.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppExitRequestPayload.h"
#include "foundation/Translation.h"
#include "gui/GUIController.h"
#include "gui/GUIFrame.h"
#include "gui/ServiceFrontEnd.h"
#include "harness/EventPump.h"
#include "harness/FakeServicePeer.h"
#include "harness/Shots.h"

#include <gtest/gtest.h>

#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/treectrl.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace {

using testutil::FakeServicePeer;

// A message box with this text, the product name as caption, OK and the icon.
class ExpectMessage : public wxExpectModal<wxMessageDialog> {
public:
    // The wxID_OK handed to the base class is the expectation's default result, the same answer
    // that OnInvoked gives.
    ExpectMessage(const std::string& text, long icon) : wxExpectModal<wxMessageDialog>(wxID_OK), text(text), icon(icon) {}

protected:
    // Called by the modal hook in place of showing the box; the returned id becomes the result of
    // ShowModal, so the test never waits for a click.
    int OnInvoked(wxMessageDialog* dialog) const override {
        EXPECT_EQ(dialog->GetMessage().utf8_string(), text);
        EXPECT_EQ(dialog->GetTitle(), "Harlune");
        const long style = dialog->GetMessageDialogStyle();
        EXPECT_TRUE(style & icon) << style;
        EXPECT_FALSE(style & (wxYES_NO | wxCANCEL)) << style;
        return wxID_OK;
    }

private:
    std::string text;
    long icon;
};

// The device belongs to the hub through connectionId 3. Its product name holds %s and %n, which
// would be damaged if it were ever used as a format.
const char oneHub[] =
    "<state>\n"
    "    <server>\n"
    "        <connection connectionId=\"3\" serverName=\"Desk Hub\" serverSerial=\"SIM-1\" state=\"3\"/>\n"
    "        <device connectionId=\"3\" address=\"17\" product=\"Stick %s %n\" vendor=\"Acme\" state=\"1\" "
    "numConfigurations=\"1\" firstInterfaceClass=\"8\"/>\n"
    "    </server>\n"
    "</state>\n";

class FrontendOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixes the language, since the message texts are compared word for word.
        setLanguage("EN-US");
        ASSERT_TRUE(peer.ready());
        IPCClient::setChannelPaths("", "", wxString::FromUTF8(peer.directory()));
        peer.setAnswerer([this](const std::string& request) {
            // The lock covers the whole answer, because a test replaces the state document while
            // polling goes on.
            std::lock_guard<std::mutex> lock(mutex);
            if (request == "GET CLIENT STATE")
                return state;
            if (request == "CONFIG_READ_STRING,/General/Language,EN-US")
                return std::string("EN-US");
            // The request text ends with the default value, and the comparison is exact, so a read
            // with another default would fall through to "OK".
            if (request == "CONFIG_READ_BOOL,/General/AlwaysOnTop,0")
                return std::string(alwaysOnTop ? "TRUE" : "FALSE");
            // The last character is the new value: a request ending in ",1" sets the flag, and
            // later reads then answer TRUE. The write itself is answered by the final "OK".
            if (request.rfind("CONFIG_WRITE_BOOL,/General/AlwaysOnTop,", 0) == 0)
                alwaysOnTop = request.back() == '1';
            if (request == "VERSION")
                return version;
            if (request == "IS SERVICE")
                return std::string("TRUE");
            return std::string("OK");
        });
    }
    void TearDown() override {
        // These settings are static and would otherwise carry over into the next test.
        IPCClient::setChannelPaths("", "", "");
        IPCClient::setIpcUseSocket(false);
        testutil::pumpFor(50);
    }

    std::vector<std::string> labels(GUIController* controller) {
        std::vector<std::string> out;
        wxTreeCtrl* tree = controller->getTreeCtrl();
        // Walks the tree breadth first with a queue, starting at the root. An empty tree gives an
        // invalid root, which is skipped, and the result is an empty list.
        std::vector<wxTreeItemId> pending{tree->GetRootItem()};
        while (!pending.empty()) {
            const wxTreeItemId item = pending.front();
            pending.erase(pending.begin());
            if (!item.IsOk())
                continue;
            out.push_back(tree->GetItemText(item).utf8_string());
            wxTreeItemIdValue cookie;
            for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk(); c = tree->GetNextChild(item, cookie))
                pending.push_back(c);
        }
        return out;
    }
    // Compares beginnings only, so a row matches when more text follows the name; "Stick" finds
    // "Stick %s %n".
    static bool has(const std::vector<std::string>& list, const std::string& prefix) {
        return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    }

    FakeServicePeer peer;
    std::mutex mutex;
    std::string state = oneHub;
    // New enough to pass the version check; the test of the upgrade message lowers it.
    std::string version = "5.4.9";
    bool alwaysOnTop = false;
};

} // namespace

TEST_F(FrontendOnScreen, StartMessagesAreModalBoxes) {
    {
        ServiceFrontEnd frontEnd;
        // One step below the required 3.9.7, so the check is tried right at its limit.
        version = "3.9.6";
        wxTEST_DIALOG(EXPECT_FALSE(frontEnd.checkService()),
                      ExpectMessage("You need to upgrade your client/service to at least version 3.9.7 to use the "
                                    "service GUI. The service is running 3.9.6",
                                    wxICON_ERROR));
    }
    // With nobody answering, the same call must report a service that is not running, as a warning
    // instead of an error.
    peer.stop();
    ServiceFrontEnd frontEnd;
    wxTEST_DIALOG(EXPECT_FALSE(frontEnd.checkService()),
                  ExpectMessage("The Harlune service is not currently running.\n\nPlease install/start the service first",
                                wxICON_WARNING));
}

TEST_F(FrontendOnScreen, TheDesktopShowsTheInstancesStateWritesItsSettingsThereAndEnds) {
    ServiceFrontEnd frontEnd;
    ASSERT_TRUE(frontEnd.checkService());
    ASSERT_TRUE(frontEnd.initialise());
    // The front end holds the controller under a more general type, and the checks below need the
    // desktop one.
    auto* controller = dynamic_cast<GUIController*>(frontEnd.controller);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->name, "service");
    EXPECT_TRUE(controller->adminMode);
    EXPECT_TRUE(controller->getFrame()->IsShown());

    // The device's name is data: its percent signs stay as they are.
    ASSERT_TRUE(testutil::pumpUntil(
        [&] {
            const std::vector<std::string> rows = labels(controller);
            return has(rows, "Desk Hub") && has(rows, "Stick %s %n");
        },
        30000))
        << ::testing::PrintToString(labels(controller));

    // The vanished device leaves the tree.
    {
        // Guards against the answerer reading the document while it is being replaced.
        std::lock_guard<std::mutex> lock(mutex);
        state = "<state>\n    <server>\n        <connection connectionId=\"3\" serverName=\"Desk Hub\" "
                "serverSerial=\"SIM-1\" state=\"3\"/>\n    </server>\n</state>\n";
    }
    // Nothing tells the front end about the change; it learns of it from the next document that it
    // polls.
    ASSERT_TRUE(testutil::pumpUntil([&] { return !has(labels(controller), "Stick"); }, 30000))
        << ::testing::PrintToString(labels(controller));
    EXPECT_TRUE(has(labels(controller), "Desk Hub"));

    // A setting of the desktop is the instance's.
    wxCommandEvent menu(wxEVT_MENU, XRCID("alwaysOnTopMenuItem"));
    // Runs the menu handler directly, without opening the menu on the screen.
    controller->getFrame()->GetEventHandler()->ProcessEvent(menu);
    // The setting was read as FALSE, so choosing the item switches it on and the write must end in
    // 1.
    ASSERT_TRUE(peer.waitFor([](const std::vector<std::string>& r) {
        return std::find(r.begin(), r.end(), "CONFIG_WRITE_BOOL,/General/AlwaysOnTop,1") != r.end();
    }));

    // The Exit menu's request: no question, the window goes, the instance
    // hears only the window's geometry.
    peer.clearRequests();
    AppEventBus::post(APP_EVENT_EXIT_REQUEST, AppExitRequestPayload(true));
    ASSERT_TRUE(testutil::pumpUntil([&] { return frontEnd.hasExited(); }, 30000));
    EXPECT_EQ(frontEnd.controller, nullptr);
    EXPECT_FALSE(frontEnd.isPolling());
    // Polls and reads may still be under way during the exit, so they are allowed too; any other
    // request fails the test and is printed.
    for (const std::string& r : peer.requests())
        EXPECT_TRUE(r == "GET CLIENT STATE" || r.rfind("CONFIG_WRITE_INT,/General/MainFrame", 0) == 0 ||
                    r.rfind("CONFIG_READ_", 0) == 0)
            << r;
}

TEST_F(FrontendOnScreen, ALostServiceIsOneBoxThenTheEnd) {
    ServiceFrontEnd frontEnd;
    ASSERT_TRUE(frontEnd.initialise());
    // Waits for the first poll, so that stopping the peer breaks a running connection and not the
    // start.
    ASSERT_TRUE(peer.waitFor([](const std::vector<std::string>& r) {
        return std::find(r.begin(), r.end(), "GET CLIENT STATE") != r.end();
    }));
    peer.stop();
    // The pumping takes place inside the hook because the box appears while events are processed.
    // Error 2 is reported since the socket file no longer exists.
    wxTEST_DIALOG(ASSERT_TRUE(testutil::pumpUntil([&] { return frontEnd.hasExited(); }, 30000)),
                  ExpectMessage("Polling service failed (IPC client AF_UNIX connect error 2 (No such file or directory))",
                                wxICON_ERROR));
    EXPECT_EQ(frontEnd.controller, nullptr);
}
