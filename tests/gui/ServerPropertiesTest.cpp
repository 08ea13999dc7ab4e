// The server properties dialog on the screen: its fields by connection
// state, address kind, TLS and server version, the connected-for count,
// the rename prompt and configuration changes, the links and the Configure
// button, and self-closing.
#include "DialogFixture.h"

#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/ConnectionEvent.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/RenameServerPayload.h"
#include "foundation/ServerConfigChangedEvent.h"
#include "gui/ServerPropertiesController.h"
#include "gui/ServerPropertiesRules.h"
#include "harness/EventRecorder.h"

#include <wx/display.h>
#include <wx/tooltip.h>

#include <algorithm>

using namespace testutil;

namespace {

// Shows the server properties dialog for hand-made connection records and compares its widgets
// with them. The records start from a logged-in connection with id 5, and a test alters the fields
// it is about; run then constructs the controller, which blocks until the dialog has ended, while
// the given actions work on the open dialog. Events sent with deliver or the event bus play the
// core's part, and recorders collect what the dialog posts. Posted events are queued, so the tests
// process pending events before they count requests. Application values such as the peer
// certificate must be set before run.
ConnectionEvent server(const wxString& host, int32_t state = 3) {
    ConnectionEvent c;
    c.serverName = "Bench Hub";
    c.serverSerial = "SER-4711";
    c.host = host;
    c.port = 5500;
    c.interfaceName = "eth0";
    c.serverMajor = 6;
    c.serverMinor = 2;
    c.serverRevision = 10;
    c.connectionId = 5;
    c.state = state;
    c.connectedTime = int32_t(serverpropertiesrules::localSeconds() - 42);
    c.transportId.fill(1);
    c.ondrelId.fill(2);
    return c;
}

// Carries just the id and state 8, which is enough for the dialog of that connection to end
// itself.
ConnectionEvent closed(uint16_t id) {
    ConnectionEvent c;
    c.connectionId = id;
    c.state = 8;
    return c;
}

// Reads the number in front of the first space, so "42 sec" gives 42; an empty text gives -1 and
// cannot pass for a count of zero.
long seconds(const wxString& text) {
    long n = -1;
    text.BeforeFirst(' ').ToLong(&n);
    return n;
}

class ServerPropertiesTest : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        // Id 5 is the connectionId that server() fills in; the address appears in brackets behind
        // a host name.
        app.setConnectionIp(5, "192.168.1.9");
        // The %s is there to show that the text is displayed as data and not used as a format.
        app.setSslPeerInfo(5, "CN=bench hub, O=Lab %s");
    }
    // Runs the dialog; `act` runs once it is on the screen (shot under the
    // name first) and may end it; otherwise the Close button ends it.
    int run(const ConnectionEvent& c, const wxString& shot, std::function<void(wxDialog*)> act) {
        // Checked after the controller returns, so a dialog that never came up fails the test
        // instead of skipping its checks.
        bool acted = false;
        expectDialogOnScreen(shot, act, acted);
        ServerPropertiesController controller(&app, frame, ConnectionTreeItemData(c));
        EXPECT_TRUE(acted);
        return controller.getResult();
    }
    static bool shown(wxDialog* d, const char* name) { return control(d, name)->IsShown(); }
};

} // namespace

TEST_F(ServerPropertiesTest, APlainServerByHostNameAndItsCount) {
    run(server("hub.lan"), "serverPropertiesDialog-plain", [&](wxDialog* d) {
        EXPECT_EQ(d->GetTitle(), "Server Properties");
        EXPECT_EQ(value(d, "nameTextCtrl"), "Bench Hub");
        EXPECT_EQ(value(d, "versionTextCtrl"), "6.2.10");
        EXPECT_EQ(value(d, "stateTextCtrl"), "Logged in");
        // The brackets hold the IP address with the port repeated; the peer text from SetUp does
        // not appear, because this connection is not secure.
        EXPECT_EQ(value(d, "addressTextCtrl"), "hub.lan:5500 (192.168.1.9:5500)");
        EXPECT_EQ(value(d, "connectionIdTextCtrl"), "5");
        EXPECT_EQ(value(d, "serverNetworkInterfaceTextCtrl"), "eth0");
        EXPECT_EQ(value(d, "serialNumberTextCtrl"), "SER-4711");
        EXPECT_TRUE(shown(d, "renameServerLink"));
        EXPECT_TRUE(shown(d, "latencyLink"));
        EXPECT_TRUE(shown(d, "ignoredDevicesLabel"));
        EXPECT_TRUE(shown(d, "manageIgnoresLink"));
        // wxDefaultSize means no limit on the size. The row for servers that are too old is
        // collapsed with a maximum of 0 by 0 instead.
        EXPECT_EQ(control(d, "manageIgnoresLink")->GetMaxSize(), wxDefaultSize);
        EXPECT_EQ(wxDynamicCast(control(d, "manageIgnoresLink"), wxHyperlinkCtrl)->GetLabel(), "(Unignore)");
        EXPECT_FALSE(shown(d, "configureButton"));
        for (const char* ondrel : {"ondrelLabelLink", "ondrelTextCtrl", "ondrelLink", "ondrelStatusLink"})
            EXPECT_FALSE(shown(d, ondrel)) << ondrel;
        // The seconds since connecting, one more each second.
        const long first = seconds(value(d, "connectedForTextCtrl"));
        // The record says it connected 42 seconds ago; the upper limit of 60 leaves 18 seconds for
        // the dialog to appear.
        EXPECT_GE(first, 42);
        EXPECT_LE(first, 60);
        EXPECT_TRUE(value(d, "connectedForTextCtrl").EndsWith(" sec"));
        // Two more seconds must show up while the test does nothing but pump, so the count has to
        // advance by itself.
        EXPECT_TRUE(pumpUntil([&] { return seconds(value(d, "connectedForTextCtrl")) == first + 2; }, 10000))
            << value(d, "connectedForTextCtrl");
        // Every link keeps its click from the toolkit; the Ondrel ones do
        // nothing else.
        EventRecorder any({APP_EVENT_SHOW_STATISTICS, APP_EVENT_MANAGE_IGNORED_DEVICES, APP_EVENT_RENAME_SERVER});
        for (const char* ondrel : {"ondrelLabelLink", "ondrelLink", "ondrelStatusLink"})
            EXPECT_TRUE(clickLink(d, ondrel)) << ondrel;
        wxTheApp->ProcessPendingEvents();
        // Zero means something here because the pending events have just been processed: a request
        // posted by one of the clicks would have been recorded.
        EXPECT_EQ(any.count(), 0u);
        EXPECT_TRUE(d->IsModal());
    });
}

TEST_F(ServerPropertiesTest, ATlsServerByAddressShowsThePeerCertificate) {
    ConnectionEvent c = server("10.0.0.7");
    c.secure = true;
    c.port = 5543;
    app.setSslPeerInfo(5, "CN=bench hub, O=Lab %s");
    run(c, "serverPropertiesDialog-tls", [&](wxDialog* d) {
        // For a secure connection the certificate text takes the place of the IP address in the
        // brackets, with its %s unchanged.
        EXPECT_EQ(value(d, "addressTextCtrl"), "10.0.0.7:5543 (CN=bench hub, O=Lab %s)");
    });
}

// The peer certificate of a real TLS hub is several lines of text
// thousands of pixels wide: the dialog stays within the screen with its
// buttons and links on it, and the whole address is the value's tooltip
// (and in the value itself, where it scrolls).
TEST_F(ServerPropertiesTest, ALongPeerCertificateKeepsTheDialogWithinTheScreen) {
    ConnectionEvent c = server("10.0.0.7");
    c.secure = true;
    c.port = 5543;
    wxString certificate;
    // Forty long lines make the text both wider and taller than a screen, so the limits checked
    // below are really put under strain.
    for (int i = 0; i < 40; ++i)
        certificate << wxString::Format("cert. version     : 3, serial number %02d : 5C:2A:91:0F:77:E3:08:1B, issuer name "
                                        "CN=Harlune Test Authority, O=Bench, C=XX\n",
                                        i);
    // Replaces the short text from SetUp; this has to happen before run, since the dialog is built
    // from it.
    app.setSslPeerInfo(5, certificate);
    run(c, "serverPropertiesDialog-tls-long", [&](wxDialog* d) {
        const wxString address = "10.0.0.7:5543 (" + certificate + ")";
        EXPECT_EQ(value(d, "addressTextCtrl"), address);
        wxWindow* box = control(d, "addressTextCtrl");
        // Stops here when there is no tooltip, because the next line dereferences it.
        ASSERT_NE(box->GetToolTip(), nullptr);
        EXPECT_EQ(box->GetToolTip()->GetTip(), address);
        // GetFromWindow gives -1 when the window is on no display, and max turns that into display
        // 0. The client area leaves out space taken by things such as task bars.
        const wxRect screen = wxDisplay(unsigned(std::max(0, wxDisplay::GetFromWindow(d)))).GetClientArea();
        EXPECT_LE(d->GetSize().GetWidth(), screen.GetWidth());
        EXPECT_LE(d->GetSize().GetHeight(), screen.GetHeight());
        // A dialog of the right size could still have pushed its widgets out of view, so their
        // rectangles are compared in screen coordinates.
        for (const char* name : {"closeButton", "renameServerLink", "latencyLink", "manageIgnoresLink"}) {
            const wxRect rect = control(d, name)->GetScreenRect();
            EXPECT_TRUE(screen.Contains(rect)) << name << " at " << rect.x << "," << rect.y << " " << rect.width
                                                << "x" << rect.height;
        }
    });
}

TEST_F(ServerPropertiesTest, OndrelAddressAndItsRowStaysHidden) {
    ConnectionEvent c = server("hub.lan");
    c.ondrelAvailable = true;
    c.ondrelEnabled = true;
    // Equal ids make the address read "via Ondrel"; server() fills the two with different bytes,
    // so the other tests get the host and port.
    c.ondrelId = c.transportId;
    run(c, "", [&](wxDialog* d) {
        EXPECT_EQ(value(d, "addressTextCtrl"), "via Ondrel");
        for (const char* ondrel : {"ondrelLabelLink", "ondrelTextCtrl", "ondrelLink", "ondrelStatusLink"})
            EXPECT_FALSE(shown(d, ondrel)) << ondrel;
        // A configuration change hides them again.
        ServerConfigChangedEvent changed;
        // The id must match the dialog's connection, or the change would be ignored and the checks
        // below would prove nothing.
        changed.connectionId = 5;
        changed.serverName = "Bench Hub";
        changed.ondrelAvailable = true;
        changed.ondrelEnabled = true;
        deliver(APP_EVENT_SERVER_CONFIG_CHANGED, changed);
        for (const char* ondrel : {"ondrelLabelLink", "ondrelTextCtrl", "ondrelLink", "ondrelStatusLink"})
            EXPECT_FALSE(shown(d, ondrel)) << ondrel;
    });
}

TEST_F(ServerPropertiesTest, ConnectingAndErrorStates) {
    ConnectionEvent connecting = server("hub.lan", 4);
    connecting.connectedTime = 0;
    run(connecting, "", [&](wxDialog* d) {
        EXPECT_EQ(value(d, "stateTextCtrl"), "Connecting");
        // The record does hold a version and a serial number, but the dialog leaves both fields
        // empty while connecting.
        EXPECT_EQ(value(d, "versionTextCtrl"), "");
        EXPECT_EQ(value(d, "connectedForTextCtrl"), "");
        EXPECT_EQ(value(d, "serialNumberTextCtrl"), "");
        EXPECT_FALSE(shown(d, "renameServerLink"));
        EXPECT_FALSE(shown(d, "latencyLink"));
        // An empty count stays empty.
        pumpFor(1300);
        // The 1300 ms wait covers at least one tick of the one-second count, which must not put a
        // number into the empty field.
        EXPECT_EQ(value(d, "connectedForTextCtrl"), "");
    });
    ConnectionEvent failing = server("hub.lan", 3);
    failing.error = true;
    run(failing, "", [&](wxDialog* d) { EXPECT_EQ(value(d, "stateTextCtrl"), "Logged in (error)"); });
    ConnectionEvent connected = server("hub.lan", 1);
    // State 1 already offers the rename and latency links, so they do not depend on the login
    // being complete.
    run(connected, "", [&](wxDialog* d) {
        EXPECT_EQ(value(d, "stateTextCtrl"), "Connected");
        EXPECT_TRUE(shown(d, "renameServerLink"));
        EXPECT_TRUE(shown(d, "latencyLink"));
    });
}

TEST_F(ServerPropertiesTest, ServersBefore39GetNoIgnoredDevicesRow) {
    ConnectionEvent old = server("hub.lan");
    old.serverMajor = 3;
    old.serverMinor = 8;
    old.serverRevision = 9;
    run(old, "serverPropertiesDialog-old", [&](wxDialog* d) {
        EXPECT_EQ(value(d, "versionTextCtrl"), "3.8.9");
        // A maximum of 0 by 0 takes away the row's space as well, where hiding alone could leave a
        // gap.
        EXPECT_EQ(control(d, "ignoredDevicesLabel")->GetMaxSize(), wxSize(0, 0));
        EXPECT_EQ(control(d, "manageIgnoresLink")->GetMaxSize(), wxSize(0, 0));
        // Hidden: nothing to see. A busy toolkit may still report the one-pixel
        // size it gives a widget before its first layout.
        EXPECT_LE(control(d, "manageIgnoresLink")->GetSize().GetWidth(), 1);
        EXPECT_LE(control(d, "manageIgnoresLink")->GetSize().GetHeight(), 1);
    });
    // 3.9.0 is the first version with the row. Its revision is lower than that of 3.8.9, so a
    // comparison that lets the revision outweigh the minor number would fail here.
    ConnectionEvent nine = old;
    nine.serverMinor = 9;
    nine.serverRevision = 0;
    run(nine, "", [&](wxDialog* d) {
        EXPECT_EQ(control(d, "manageIgnoresLink")->GetMaxSize(), wxDefaultSize);
        EXPECT_TRUE(shown(d, "manageIgnoresLink"));
        EXPECT_GT(control(d, "manageIgnoresLink")->GetSize().GetWidth(), 0);
    });
}

TEST_F(ServerPropertiesTest, ConfigureAsksTheServerAndEndsOutsideTheFrontEnd) {
    ConnectionEvent admin = server("hub.lan");
    // Brings up the Configure button, which stays hidden for the plain record of the first test.
    admin.remoteAdmin = true;
    EventRecorder posted({APP_EVENT_CONFIGURE_SERVER, APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX});
    const int result = run(admin, "serverPropertiesDialog-configure", [&](wxDialog* d) {
        EXPECT_TRUE(shown(d, "configureButton"));
        // GetLabelText drops the mnemonic ampersand, so the comparison does not depend on a
        // keyboard shortcut.
        EXPECT_EQ(wxDynamicCast(control(d, "configureButton"), wxButton)->GetLabelText(), "Configure");
        press(d, "configureButton");
        EXPECT_FALSE(d->IsModal());
    });
    EXPECT_EQ(result, wxID_OK);
    wxTheApp->ProcessPendingEvents();
    ASSERT_EQ(posted.count(APP_EVENT_CONFIGURE_SERVER), 1u);
    // The connection id travels in both the int and the extra long of the event, with no payload
    // object read here.
    EXPECT_EQ(posted.events[0]->GetInt(), 5);
    EXPECT_EQ(posted.events[0]->GetExtraLong(), 5);
    EXPECT_EQ(posted.count(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX), 0u);

    // In the front end of a service the button only says why not.
    posted.clear();
    // Set before run because the dialog takes its layout from it: the latency link is missing in
    // this mode.
    app.isServiceFrontEnd = true;
    run(admin, "", [&](wxDialog* d) {
        EXPECT_FALSE(shown(d, "latencyLink"));
        press(d, "configureButton");
        wxTheApp->ProcessPendingEvents();
        // Unlike the first case the dialog stays open, and run ends it through the Close button.
        EXPECT_TRUE(d->IsModal());
    });
    EXPECT_EQ(posted.count(APP_EVENT_CONFIGURE_SERVER), 0u);
    ASSERT_EQ(posted.count(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX), 1u);
    const auto box = posted.events[0]->GetPayload<MessageBoxEvent>();
    EXPECT_EQ(box.text, "Currently unavailable when running the client as a service");
    EXPECT_EQ(box.style, 260);
}

TEST_F(ServerPropertiesTest, LatencyAndIgnoredDevicesLinksPostThenEnd) {
    const struct {
        const char* link;
        int id;
    } cases[] = {{"latencyLink", APP_EVENT_SHOW_STATISTICS}, {"manageIgnoresLink", APP_EVENT_MANAGE_IGNORED_DEVICES}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        // A new recorder for each case listens to that link's event, so the count of 1 cannot
        // include the other case.
        EventRecorder posted({c.id});
        const int result = run(server("hub.lan"), "", [&](wxDialog* d) {
            EXPECT_TRUE(clickLink(d, c.link));
            EXPECT_FALSE(d->IsModal());
        });
        EXPECT_EQ(result, wxID_OK);
        wxTheApp->ProcessPendingEvents();
        ASSERT_EQ(posted.count(), 1u);
        // The statistics event is only counted; this one also has its payload checked, which names
        // the connection and leaves the address 0 and the string empty.
        if (c.id == APP_EVENT_MANAGE_IGNORED_DEVICES) {
            const auto p = posted.events[0]->GetPayload<AddressConnIdStringPayload>();
            EXPECT_EQ(p.address, 0u);
            EXPECT_EQ(p.connectionId, 5);
            EXPECT_EQ(p.string, "");
        }
    }
}

TEST_F(ServerPropertiesTest, RenameAndConfigurationChanges) {
    EventRecorder renames({APP_EVENT_RENAME_SERVER});
    run(server("hub.lan"), "", [&](wxDialog* d) {
        wxString initial;
        // The same name, or Cancel: nothing.
        wxTEST_DIALOG(EXPECT_TRUE(clickLink(d, "renameServerLink")), ExpectPrompt("Bench Hub", wxID_OK, &initial));
        wxTEST_DIALOG(EXPECT_TRUE(clickLink(d, "renameServerLink")), ExpectPrompt("", wxID_CANCEL));
        // Without this, a rename posted by mistake would still be in the queue and the zero below
        // would pass unnoticed.
        wxTheApp->ProcessPendingEvents();
        EXPECT_EQ(initial, "Bench Hub");
        EXPECT_EQ(renames.count(), 0u);
        // Another name goes to the core as typed; the box waits.
        wxTEST_DIALOG(EXPECT_TRUE(clickLink(d, "renameServerLink")), ExpectPrompt("Werk%sbank, 2", wxID_OK));
        wxTheApp->ProcessPendingEvents();
        ASSERT_EQ(renames.count(), 1u);
        auto p = renames.events[0]->GetPayload<RenameServerPayload>();
        EXPECT_EQ(p.serverSerial, "SER-4711");
        EXPECT_EQ(p.serverName, "Werk%sbank, 2");
        // The field is not changed ahead of time: the old name stays until a configuration change
        // for this connection arrives.
        EXPECT_EQ(value(d, "nameTextCtrl"), "Bench Hub");
        EXPECT_TRUE(d->IsModal());

        // Changes of another connection are ignored; this one's name shows,
        // an empty one too, and the prompt starts from it.
        ServerConfigChangedEvent other;
        other.connectionId = 6;
        other.serverName = "Other";
        deliver(APP_EVENT_SERVER_CONFIG_CHANGED, other);
        EXPECT_EQ(value(d, "nameTextCtrl"), "Bench Hub");
        ServerConfigChangedEvent mine;
        mine.connectionId = 5;
        mine.serverName = "Werk%sbank, 2";
        deliver(APP_EVENT_SERVER_CONFIG_CHANGED, mine);
        EXPECT_EQ(value(d, "nameTextCtrl"), "Werk%sbank, 2");
        mine.serverName = "";
        deliver(APP_EVENT_SERVER_CONFIG_CHANGED, mine);
        EXPECT_EQ(value(d, "nameTextCtrl"), "");
        // The prompt starts from the name now displayed, not from the one in the record that
        // opened the dialog.
        wxTEST_DIALOG(EXPECT_TRUE(clickLink(d, "renameServerLink")), ExpectPrompt("", wxID_CANCEL, &initial));
        EXPECT_EQ(initial, "");
        // An empty name from a non-empty one is sent too.
        deliver(APP_EVENT_SERVER_CONFIG_CHANGED, other);
        mine.serverName = "Named";
        deliver(APP_EVENT_SERVER_CONFIG_CHANGED, mine);
        // Empty differs from the current "Named", so it counts as a change, while confirming an
        // unchanged name sent nothing.
        wxTEST_DIALOG(EXPECT_TRUE(clickLink(d, "renameServerLink")), ExpectPrompt("", wxID_OK));
        wxTheApp->ProcessPendingEvents();
        // The cancelled prompt in between added no request.
        ASSERT_EQ(renames.count(), 2u);
        EXPECT_EQ(renames.events[1]->GetPayload<RenameServerPayload>().serverName, "");
    });
}

TEST_F(ServerPropertiesTest, TheDialogEndsWhenItsConnectionCloses) {
    EventRecorder seen({APP_EVENT_CONNECTION_STATE});
    const int result = run(server("hub.lan"), "", [&](wxDialog* d) {
        deliver(APP_EVENT_CONNECTION_STATE, closed(6));
        EXPECT_TRUE(d->IsModal());
        // An event for the dialog's own connection is not enough to end it; the state has to be
        // the closed one.
        deliver(APP_EVENT_CONNECTION_STATE, server("hub.lan", 1));
        EXPECT_TRUE(d->IsModal());
        // Posted to the queue instead of delivered directly, so the dialog is given time to close
        // while events are pumped.
        AppEventBus::post(APP_EVENT_CONNECTION_STATE, closed(5));
        EXPECT_TRUE(pumpUntil([&] { return !d->IsModal(); }));
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(seen.count(), 3u) << "every event goes on to the other listeners";
}
