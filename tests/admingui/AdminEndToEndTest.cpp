// The whole road of server administration with real parts in one process:
// a logged-in connection with its protocol handler to a simulated hub that
// offers remote administration, the desktop that opens the package, the
// server properties dialog's Configure button, the password prompt, the
// dialog's controls, the requests the hub deciphers and answers, and the
// password change.
#include "AdminFixture.h"
#include "server/HubLinkKit.h"

#include "HubControlService.h"
#include "HubRequests.h"
#include "HubServerMessages.h"
#include "admin/StringTriple.h"
#include "foundation/ConnectionEvent.h"
#include "gui/GUIController.h"
#include "gui/GUIFrame.h"
#include "gui/ServerPropertiesController.h"
#include "gui/ConnectionTreeItemData.h"
#include "harness/Shots.h"

#include <wx/button.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>

#include <optional>

namespace admintest {
namespace {

using linktest::HubLink;
using Strings = HubAdminCipher::Strings;

std::string text(const wxString& s) { return std::string(s.utf8_str()); }

// A message's payload deciphered under a password with the client's own
// cipher code.
std::vector<uint8_t> deciphered(const HubMessage& m, const std::string& password) {
    std::vector<uint8_t> plain(m.length());
    EXPECT_TRUE(adminDecrypt(password, m.payload(), plain.data(), plain.size()));
    return plain;
}

// What the sample's settings read in its set-up.
const char sampleSettings[] = "name=Lab hub;mode=fast;speed=normal;sharing=1;logging=0;link=wireless";

class AdminEndToEnd : public AdminFixture {
protected:
    void TearDown() override {
        link.reset();
        AdminFixture::TearDown();
    }
    // The latest snapshot of a logged-in connection, or none.
    std::optional<ConnectionEvent> connection(uint16_t id) {
        std::optional<ConnectionEvent> found;
        for (const auto& e : seen.events)
            if (e->GetPayload<ConnectionEvent>().state == 3 && e->GetPayload<ConnectionEvent>().connectionId == id)
                found = e->GetPayload<ConnectionEvent>();
        return found;
    }

    // The nth message of a type that the hub received (0 = first), waited
    // for while the client's events are handled.
    bool hubGot(uint8_t type, size_t nth, HubMessage& out) {
        if (!testutil::pumpUntil([&] { return link->hub().receivedOfType(type).size() > nth; }, 20000))
            return false;
        out = link->hub().receivedOfType(type).at(nth);
        return true;
    }

    testutil::EventRecorder seen{APP_EVENT_CONNECTION_STATE};
    // The service outlives the link, whose hub holds its handlers.
    HubControlService control;
    std::unique_ptr<HubLink> link;
};

TEST_F(AdminEndToEnd, ConfigureOpensTheHubsDialogWhoseScriptTalksToTheHub) {
    SimHubOptions options;
    options.serverName = "Lab hub";
    options.remoteAdmin = true;
    options.devices = SimDevice::defaultSet(1);
    options.devices[0].state = 1;
    control.setAdminPackage(encipher(packageText("sample.xrc"), "letmein"));
    control.setAdminPasswordText("letmein");
    // The sample's requests are (command, the function that takes the
    // answer, a tag); the hub answers each command it knows.
    control.setRemoteExecStrings([](const Strings& r) -> Strings {
        if (r[0] == "status")
            return {"Hub ready", r[1], ""};
        if (r[0].rfind("apply;", 0) == 0)
            return {"Settings applied", r[1], r[2]};
        return {"", "", ""};
    });
    // A second hub, without administration, whose answers reach the open
    // dialog all the same: replies carry no connection.
    SimHubOptions other;
    other.serverName = "Other hub";
    other.devices = SimDevice::defaultSet(1);
    other.devices[0].state = 1;
    link = std::make_unique<HubLink>(std::vector<SimHubOptions>{options, other});
    ASSERT_TRUE(link->ok());
    control.install(link->hub());
    ASSERT_TRUE(testutil::pumpUntil([&] { return connection(1).has_value(); }, 20000));
    const ConnectionEvent hub = *connection(1);
    ASSERT_TRUE(hub.remoteAdmin);

    GUIController desktop("test", &link->app, false);
    bool propertiesSeen = false, promptSeen = false, adminSeen = false;
    // The dialogs come one after the other, each in its own modal run.
    auto onAdminDialog = [&](wxDialog* d) {
        adminSeen = true;
        ServerAdminController* opening = ServerAdminController::active();
        ASSERT_NE(opening, nullptr);
        EXPECT_EQ(opening->getConnectionId(), int(hub.connectionId));
        EXPECT_EQ(d->GetTitle(), "Brevath Configuration for Lab hub");
        wxTextCtrl* replyText = wxDynamicCast(wxWindow::FindWindowByName("replyText", d), wxTextCtrl);
        ASSERT_NE(replyText, nullptr);
        // The set-up's status request, answered by the hub.
        EXPECT_TRUE(testutil::pumpUntil([&] { return replyText->GetValue() == "Hub ready"; }, 20000))
            << text(replyText->GetValue());
        HubMessage request;
        ASSERT_TRUE(hubGot(HUB_REMOTE_EXEC, 0, request));
        EXPECT_EQ(deciphered(request, "letmein"), StringTriple("status", "statusReply", "").encode());
        testutil::shootWindow(d, "mainDialog-before-reply");

        // A click on a wired button: the script's request reaches the hub,
        // whose reply reaches the script's callback.
        wxButton* apply = wxDynamicCast(wxWindow::FindWindowByName("applyButton", d), wxButton);
        ASSERT_NE(apply, nullptr);
        wxCommandEvent click(wxEVT_BUTTON, apply->GetId());
        click.SetEventObject(apply);
        apply->GetEventHandler()->ProcessEvent(click);
        ASSERT_TRUE(hubGot(HUB_REMOTE_EXEC, 1, request));
        EXPECT_EQ(deciphered(request, "letmein"),
                  StringTriple(std::string("apply;") + sampleSettings, "applied", "settings").encode());
        EXPECT_TRUE(testutil::pumpUntil(
            [&] { return replyText->GetValue() == "Settings applied (settings)"; }, 20000))
            << text(replyText->GetValue());
        testutil::shootWindow(d, "mainDialog-after-reply");

        // The password change: under the old key, the new bytes and a zero.
        ASSERT_TRUE(evalInOpening("SetAdminPassword(\"hello\")"));
        HubMessage change;
        ASSERT_TRUE(hubGot(HUB_SET_ADMIN_PASSWORD, 0, change));
        EXPECT_EQ(deciphered(change, "letmein"), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o', 0}));
        EXPECT_TRUE(testutil::pumpUntil([&] { return control.adminPasswordText() == "hello"; }, 20000));
        // The next request goes under the new key, and so does its answer.
        replyText->SetValue("");
        ASSERT_TRUE(evalInOpening("RemoteExec(\"status\", \"statusReply\")"));
        ASSERT_TRUE(hubGot(HUB_REMOTE_EXEC, 2, request));
        EXPECT_EQ(deciphered(request, "hello"), StringTriple("status", "statusReply", "").encode());
        EXPECT_TRUE(testutil::pumpUntil([&] { return replyText->GetValue() == "Hub ready"; }, 20000))
            << text(replyText->GetValue());
        EXPECT_EQ(control.remoteExecRequests().size(), 3u);
        link->send(HubServerMessages::remoteExecResponse(HubAdminCipher::encipher(
                       "hello", HubAdminCipher::joinStrings({"From the other hub", "statusReply", ""}))),
                   1);
        EXPECT_TRUE(testutil::pumpUntil([&] { return replyText->GetValue() == "From the other hub"; }, 20000))
            << text(replyText->GetValue());

        // The package's own Close button: the script ends the dialog.
        wxButton* close = wxDynamicCast(wxWindow::FindWindowByName("wxID_OK", d), wxButton);
        ASSERT_NE(close, nullptr);
        wxCommandEvent closing(wxEVT_BUTTON, close->GetId());
        closing.SetEventObject(close);
        close->GetEventHandler()->ProcessEvent(closing);
        EXPECT_FALSE(d->IsModal());
        if (d->IsModal())
            d->EndModal(wxID_CANCEL);
    };
    auto onPrompt = [&](wxDialog* d) {
        promptSeen = true;
        auto* prompt = dynamic_cast<wxPasswordEntryDialog*>(d);
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(prompt->GetTitle(), "Enter Password");
        prompt->SetValue("letmein");
        testutil::expectModalDialog("", onAdminDialog);
        prompt->EndModal(wxID_OK);
    };
    testutil::expectModalDialog("", [&](wxDialog* d) {
        propertiesSeen = true;
        wxWindow* configure = d->FindWindow(XRCID("configureButton"));
        ASSERT_NE(configure, nullptr);
        EXPECT_TRUE(configure->IsShown());
        testutil::expectModalDialog("", onPrompt);
        wxCommandEvent press(wxEVT_BUTTON, XRCID("configureButton"));
        press.SetEventObject(configure);
        d->GetEventHandler()->ProcessEvent(press);
        EXPECT_FALSE(d->IsModal()) << "Configure ends the properties dialog";
    });
    {
        ServerPropertiesController properties(&link->app, desktop.getFrame(), ConnectionTreeItemData(hub));
    }
    EXPECT_TRUE(propertiesSeen);
    // Message 54, header only, then the package comes and the desktop opens it.
    HubMessage asked;
    ASSERT_TRUE(hubGot(HUB_SERVER_ADMIN_REQUEST, 0, asked));
    EXPECT_EQ(HubRequests::difference(HubRequests::serverAdminRequest(), asked), "");
    ASSERT_TRUE(testutil::pumpUntil([&] { return adminSeen && !ServerAdminController::active(); }, 60000));
    EXPECT_TRUE(promptSeen);
    // With the dialog gone, a late answer reaches the client and no handler.
    testutil::LogCapture log;
    testutil::EventRecorder late({APP_EVENT_REMOTE_EXEC_RESPONSE});
    link->send(HubServerMessages::remoteExecResponse(
        HubAdminCipher::encipher("hello", HubAdminCipher::joinStrings({"late", "statusReply", ""}))));
    EXPECT_TRUE(testutil::pumpUntil([&] { return late.count() == 1; }, 20000));
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(log.texts(wxLOG_Error).empty());
}

} // namespace
} // namespace admintest
