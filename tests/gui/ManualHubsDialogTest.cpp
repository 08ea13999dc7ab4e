// The "Specify Hubs" dialog: the stored list, adding and removing hubs, the
// reverse switches, and the real manual lookup service behind it.
#include "ListDialogFixture.h"

#include "foundation/HostPortPayload.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/StringPayload.h"
#include "gui/SpecifyHubsDialogController.h"
#include "server/FoundServers.h"
#include "server/ManualLookupService.h"

#include <wx/notebook.h>

using namespace testutil;

namespace {

// A list entry without a port. It is stored and shown as it stands, and adding or removing it is
// posted as a single string under events of its own, not as host and port.
const char ondrel[] = "abcdefghij-klmnopqrstu";
// What the Add prompt starts with. Pressing OK without changing it adds nothing and shows no
// error.
const char initial[] = "server.local:17602";

class ManualHubsDialog : public ListDialogFixture {
protected:
    // The dialog runs inside the constructor, so the controller is finished as soon as the lambda
    // returns. The answer is false when a step never ran, for instance because an earlier one
    // closed the dialog, so the callers check it.
    bool open(std::vector<Step> steps) {
        return run([this] { SpecifyHubsDialogController dialog(frame(), &app); }, std::move(steps));
    }
    bool open(const Step& step) { return open(std::vector<Step>{step}); }
    wxListBox* list(wxDialog* d) { return control<wxListBox>(d, "listBox"); }
    // Adds to the current selection, since the list allows several selected rows; a caller that
    // needs a clean start must clear it first. The search respects letter case, so the texts must
    // be given exactly as listed.
    void select(wxDialog* d, std::initializer_list<const char*> texts) {
        for (const char* t : texts) {
            const int i = list(d)->FindString(t, true);
            ASSERT_NE(i, wxNOT_FOUND) << t;
            list(d)->SetSelection(i, true);
        }
    }
};

} // namespace

TEST_F(ManualHubsDialog, ShowsTheStoredListSortedAndTheSwitches) {
    // Stored out of order on purpose. In the sorted list "a:7575" comes before the address
    // starting with "ab", because the colon sorts before letters.
    app.configWriteString("/Settings/ManualHubs", wxString("b:7575,") + ondrel + ",a:7575");
    app.configWriteBool("/General/ReverseLookup", true);
    // The Close button is whole before each shot: within the client area
    // that the toolkit reckons with (and crops the shot by).
    const Step closeWhole = [](wxDialog* d) { EXPECT_TRUE(becomesWhole(d, wxID_OK)); };
    // The steps run in this order on one open dialog. The page is changed at the end of the third
    // step, so that the following ones wait for, and then shoot, the second page. The last step
    // closes the dialog itself.
    EXPECT_TRUE(open({closeWhole, shot("specifyHubsDialog-hubs"), [&](wxDialog* d) {
        EXPECT_EQ(d->GetTitle(), "Specify Hubs");
        EXPECT_EQ(rows(list(d)), (Rows{"a:7575", ondrel, "b:7575"}));
        EXPECT_TRUE(list(d)->HasMultipleSelection());
        EXPECT_TRUE(control<wxCheckBox>(d, "reverseCheckBox")->GetValue());
        // Its key was not written, so the switch starts cleared.
        EXPECT_FALSE(control<wxCheckBox>(d, "sslReverseCheckBox")->GetValue());
        wxNotebook* pages = control<wxNotebook>(d, "notebook");
        EXPECT_EQ(pages->GetSelection(), 0);
        pages->SetSelection(1);
    }, closeWhole, shot("specifyHubsDialog-advanced"), [&](wxDialog* d) {
        click(d, wxID_OK);
        EXPECT_FALSE(d->IsModal());
    }}));

    // An empty stored text must give an empty list, not one row with an empty name.
    app.configWriteString("/Settings/ManualHubs", "");
    EXPECT_TRUE(open([&](wxDialog* d) { EXPECT_EQ(rows(list(d)), Rows{}); }));
}

TEST_F(ManualHubsDialog, AddingPostsTheHubAndListsItOnce) {
    app.configWriteString("/Settings/ManualHubs", "Hub.Lan:17602");
    const wxString refused = translate("GET_HUB_TO_ADD");
    EXPECT_EQ(refused, "Enter the Hub to add in the format host:port");
    // The cases build on each other in one open dialog, so a case lists the rows left by those
    // above it and cannot be moved alone. A host typed without a port gets 17602. The order
    // ignores letter case: "Hub.Lan" stands after "[fe80::1]", whereas by plain character codes
    // the capital H would come before the bracket.
    const struct {
        const char* typed;
        int answer;
        int event;        // 0: nothing posted
        const char* host; // or the Ondrel address
        int port;
        Rows rows;
        bool refused;
    } cases[] = {
        {"192.168.1.20", wxID_OK, APP_EVENT_ADD_MANUAL_HUB, "192.168.1.20", 17602,
         {"192.168.1.20:17602", "Hub.Lan:17602"}, false},
        {"[fe80::1]:7575", wxID_OK, APP_EVENT_ADD_MANUAL_HUB, "[fe80::1]", 7575,
         {"192.168.1.20:17602", "[fe80::1]:7575", "Hub.Lan:17602"}, false},
        // Listed in another letter case: posted again, no second row.
        {"hub.lan", wxID_OK, APP_EVENT_ADD_MANUAL_HUB, "hub.lan", 17602,
         {"192.168.1.20:17602", "[fe80::1]:7575", "Hub.Lan:17602"}, false},
        {ondrel, wxID_OK, APP_EVENT_ADD_MANUAL_HUB_ONDREL, ondrel, 0,
         {"192.168.1.20:17602", "[fe80::1]:7575", ondrel, "Hub.Lan:17602"}, false},
        {"other:1", wxID_CANCEL, 0, "", 0, {"192.168.1.20:17602", "[fe80::1]:7575", ondrel, "Hub.Lan:17602"}, false},
        {initial, wxID_OK, 0, "", 0, {"192.168.1.20:17602", "[fe80::1]:7575", ondrel, "Hub.Lan:17602"}, false},
        // Values the stored list cannot keep, or that can never connect.
        {"a:1,b:2", wxID_OK, 0, "", 0, {"192.168.1.20:17602", "[fe80::1]:7575", ondrel, "Hub.Lan:17602"}, true},
        {"hub:0", wxID_OK, 0, "", 0, {"192.168.1.20:17602", "[fe80::1]:7575", ondrel, "Hub.Lan:17602"}, true},
        {"", wxID_OK, 0, "", 0, {"192.168.1.20:17602", "[fe80::1]:7575", ondrel, "Hub.Lan:17602"}, true},
    };
    EventRecorder events({APP_EVENT_ADD_MANUAL_HUB, APP_EVENT_ADD_MANUAL_HUB_ONDREL,
                          APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX});
    EXPECT_TRUE(open([&](wxDialog* d) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.typed);
            // Makes the counts below belong to this case alone.
            events.clear();
            if (c.refused) {
                // The click runs the prompt, and the error box comes from a posted event that
                // flush() handles. Both must happen inside the macro, which expects the dialogs in
                // this order.
                wxTEST_DIALOG((click(d, "addButton"), flush()), ExpectListPrompt(initial, c.typed, c.answer),
                              ExpectErrorBox(refused));
            } else {
                // One expectation only, so an error box that comes up here fails the case.
                wxTEST_DIALOG((click(d, "addButton"), flush()), ExpectListPrompt(initial, c.typed, c.answer));
            }
            EXPECT_EQ(rows(list(d)), c.rows);
            EXPECT_EQ(events.count(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX), c.refused ? 1u : 0u);
            if (!c.event) {
                EXPECT_EQ(events.count(APP_EVENT_ADD_MANUAL_HUB) + events.count(APP_EVENT_ADD_MANUAL_HUB_ONDREL), 0u);
                continue;
            }
            // The total is checked as well as the count by kind, so a second event of another
            // recorded kind is noticed too.
            ASSERT_EQ(events.count(), 1u);
            ASSERT_EQ(events.count(c.event), 1u);
            if (c.event == APP_EVENT_ADD_MANUAL_HUB) {
                const auto p = events.get(c.event)->GetPayload<HostPortPayload>();
                EXPECT_EQ(p.host, c.host);
                EXPECT_EQ(p.port, c.port);
            } else {
                EXPECT_EQ(events.get(c.event)->GetPayload<StringPayload>().string, c.host);
            }
        }
    }));
    // The dialog never writes the list itself.
    EXPECT_EQ(app.configGetString("/Settings/ManualHubs", ""), "Hub.Lan:17602");
}

TEST_F(ManualHubsDialog, RemovingPostsEachSelectedHub) {
    app.configWriteString("/Settings/ManualHubs", wxString("a:7575,[fe80::1]:17602,") + ondrel + ",d:1");
    EventRecorder events({APP_EVENT_REMOVE_MANUAL_HUB, APP_EVENT_REMOVE_MANUAL_HUB_ONDREL,
                          APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX});
    EXPECT_TRUE(open([&](wxDialog* d) {
        // Nothing selected: the message, nothing else.
        wxTEST_DIALOG((click(d, "delButton"), flush()),
                      ExpectErrorBox("Please select an item from the list before clicking this Delete button."));
        ASSERT_EQ(events.count(), 1u);
        EXPECT_EQ(events.get(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX)->GetPayload<MessageBoxEvent>().style,
                  wxOK | wxICON_ERROR);
        EXPECT_EQ(list(d)->GetCount(), 4u);

        events.clear();
        // The fourth row stays unselected, to show that the others leave the list and it does not.
        select(d, {"a:7575", "[fe80::1]:17602", ondrel});
        click(d, "delButton");
        flush();
        EXPECT_EQ(rows(list(d)), Rows{"d:1"});
        ASSERT_EQ(events.count(), 3u);
        ASSERT_EQ(events.count(APP_EVENT_REMOVE_MANUAL_HUB), 2u);
        // The events follow the order of the rows from top to bottom, not the order of selection:
        // "[fe80::1]" sorts before "a", although "a:7575" was selected first. The brackets stay
        // part of the host.
        const auto first = events.get(APP_EVENT_REMOVE_MANUAL_HUB, 0)->GetPayload<HostPortPayload>();
        const auto second = events.get(APP_EVENT_REMOVE_MANUAL_HUB, 1)->GetPayload<HostPortPayload>();
        EXPECT_EQ(str(first.host) + " " + std::to_string(first.port) + ", " + str(second.host) + " " +
                      std::to_string(second.port),
                  "[fe80::1] 17602, a 7575");
        EXPECT_EQ(events.get(APP_EVENT_REMOVE_MANUAL_HUB_ONDREL)->GetPayload<StringPayload>().string, ondrel);
    }));
}

TEST_F(ManualHubsDialog, TheDeleteKeyRemovesOtherKeysKeepTheirEffect) {
    app.configWriteString("/Settings/ManualHubs", "a:1,b:2,c:3");
    EventRecorder events({APP_EVENT_REMOVE_MANUAL_HUB, APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX});
    EXPECT_TRUE(open([&](wxDialog* d) {
        select(d, {"b:2"});
        key(d, WXK_DELETE);
        flush();
        EXPECT_EQ(rows(list(d)), (Rows{"a:1", "c:3"}));
        ASSERT_EQ(events.count(APP_EVENT_REMOVE_MANUAL_HUB), 1u);
        EXPECT_EQ(events.get(APP_EVENT_REMOVE_MANUAL_HUB)->GetPayload<HostPortPayload>().host, "b");
        events.clear();
        // With a row selected, a key wrongly taken for Delete would remove it and post an event,
        // so the two checks below can notice it.
        select(d, {"a:1"});
        for (int code : std::initializer_list<int>{WXK_TAB, WXK_DOWN, WXK_UP, WXK_LEFT, WXK_RIGHT, 'x'})
            key(d, code);
        flush();
        EXPECT_EQ(rows(list(d)), (Rows{"a:1", "c:3"}));
        EXPECT_EQ(events.count(), 0u);
        // None of the keys so far may close the dialog; Escape, sent next, must.
        EXPECT_TRUE(d->IsModal());
        // Escape closes the dialog as its close button does.
        key(d, WXK_ESCAPE);
        EXPECT_FALSE(d->IsModal());
    }));
}

TEST_F(ManualHubsDialog, EachSwitchClickPostsItsToggle) {
    EventRecorder events({APP_EVENT_TOGGLE_REVERSE_LOOKUP, APP_EVENT_TOGGLE_SSL_REVERSE_LOOKUP});
    EXPECT_TRUE(open([&](wxDialog* d) {
        for (const char* name : {"reverseCheckBox", "reverseCheckBox", "sslReverseCheckBox"}) {
            wxCheckBox* box = control<wxCheckBox>(d, name);
            // SetValue() sends no event, so the box is changed first and the event sent by hand,
            // in the order a real click has. The first box is clicked twice and ends as it began,
            // yet must post two toggles.
            box->SetValue(!box->GetValue());
            wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
            event.SetEventObject(box);
            event.SetInt(box->GetValue());
            box->GetEventHandler()->ProcessEvent(event);
        }
        flush();
    }));
    EXPECT_EQ(events.count(APP_EVENT_TOGGLE_REVERSE_LOOKUP), 2u);
    EXPECT_EQ(events.count(APP_EVENT_TOGGLE_SSL_REVERSE_LOOKUP), 1u);
    // The dialog only posts the toggle and leaves the key to whoever handles the event.
    EXPECT_FALSE(app.has("/General/ReverseLookup"));
}

// The dialog's events reach the manual lookup service, which keeps the
// list; the next opening shows what it stored.
TEST_F(ManualHubsDialog, TheLookupServiceStoresWhatTheDialogAdds) {
    // Created before the service so that it is there for the first connection and is destroyed
    // after the service.
    FoundServers found; // takes the connections the service starts
    ManualLookupService service(&app);
    // Written after the service was created; the added hub is still appended to this value.
    app.configWriteString("/Settings/ManualHubs", "old.lan:7000");
    EXPECT_TRUE(open([&](wxDialog* d) {
        wxTEST_DIALOG((click(d, "addButton"), flush()), ExpectListPrompt(initial, "New.Hub.Lan:7575"));
        // The new hub goes to the end of the stored text, unsorted, and its host is stored in
        // lower case. The value is there at once because flush() has delivered the event to the
        // service.
        EXPECT_EQ(app.configGetString("/Settings/ManualHubs", ""), "old.lan:7000,new.hub.lan:7575");
        select(d, {"old.lan:7000"});
        click(d, "delButton");
        flush();
        EXPECT_EQ(app.configGetString("/Settings/ManualHubs", ""), "new.hub.lan:7575");
    }));
    // A second dialog reads the list afresh, so it shows the spelling the service stored and not
    // the one that was typed.
    EXPECT_TRUE(open([&](wxDialog* d) { EXPECT_EQ(rows(list(d)), Rows{"new.hub.lan:7575"}); }));
    // Ends the service's part in the event traffic while both objects still exist, before they are
    // destroyed at the end of the test.
    service.unbindEvents();
}
