// The "Ignored Devices" dialog: the server's list as rows, Unignore, and the
// list's answers heard only while the dialog is open.
#include "ListDialogFixture.h"

#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/MessageBoxEvent.h"
#include "gui/ManageIgnoresDialogController.h"

using namespace testutil;

namespace {

class IgnoredDevicesDialog : public ListDialogFixture {
protected:
    bool open(std::vector<Step> steps, uint16_t connectionId = 7) {
        return run([this, connectionId] { ManageIgnoresDialogController dialog(frame(), connectionId); },
                   std::move(steps));
    }
    bool open(const Step& step) { return open(std::vector<Step>{step}); }
    wxListBox* list(wxDialog* d) { return control<wxListBox>(d, "listBox"); }
    static void answer(const wxString& text) {
        AppEventBus::postString(APP_EVENT_IGNORE_LIST, text);
        flush();
    }
};

} // namespace

TEST_F(IgnoredDevicesDialog, RowsOfTheServersListAndUnignore) {
    EventRecorder events({APP_EVENT_GET_IGNORE_LIST, APP_EVENT_REMOVE_IGNORED_DEVICE,
                          APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX});
    EXPECT_TRUE(open([&](wxDialog* d) {
        EXPECT_EQ(d->GetTitle(), "Ignored Devices");
        EXPECT_EQ(control<wxStaticText>(d, "manageIgnoresColumnHeading")->GetLabel(),
                  "Vendor Id\tProduct Id\tSerial Number");
        EXPECT_EQ(list(d)->GetFont().GetFamily(), wxFONTFAMILY_TELETYPE);
        // Asked once on opening, for the dialog's connection.
        ASSERT_EQ(events.count(APP_EVENT_GET_IGNORE_LIST), 1u);
        const auto asked = events.get(APP_EVENT_GET_IGNORE_LIST)->GetPayload<AddressConnIdStringPayload>();
        EXPECT_EQ(asked.connectionId, 7);
        EXPECT_EQ(asked.address, 0u);
        EXPECT_EQ(asked.string, "");
        EXPECT_EQ(list(d)->GetCount(), 0u);

        answer("1a/2b/S1,3c/4d");
        EXPECT_EQ(rows(list(d)), (Rows{"0x001a       0x002b       S1", "0x003c       0x004d       "}));
        // Malformed entries give no row; each answer replaces the rows.
        answer("zz/1,5,0781/5567/SN-9,1a/2b/S1");
        EXPECT_EQ(rows(list(d)), (Rows{"0x0781       0x5567       SN-9", "0x001a       0x002b       S1"}));
        answer("");
        EXPECT_EQ(list(d)->GetCount(), 0u);
        answer("1a/2b/S1,3c/4d");

        // Unignore without a selection: the message, nothing else.
        wxTEST_DIALOG((click(d, "delButton"), flush()),
                      ExpectErrorBox("Please select an item from the list before clicking this Delete button."));
        EXPECT_EQ(events.count(APP_EVENT_REMOVE_IGNORED_DEVICE), 0u);
        EXPECT_EQ(list(d)->GetCount(), 2u);

        // The entry goes back to the server as it came.
        list(d)->SetSelection(0);
        click(d, "delButton");
        flush();
        ASSERT_EQ(events.count(APP_EVENT_REMOVE_IGNORED_DEVICE), 1u);
        const auto removed = events.get(APP_EVENT_REMOVE_IGNORED_DEVICE)->GetPayload<AddressConnIdStringPayload>();
        EXPECT_EQ(removed.string, "1a/2b/S1");
        EXPECT_EQ(removed.connectionId, 7);
        EXPECT_EQ(removed.address, 0u);
        EXPECT_EQ(rows(list(d)), Rows{"0x003c       0x004d       "});
        // The list is not asked for again.
        EXPECT_EQ(events.count(APP_EVENT_GET_IGNORE_LIST), 1u);
    }));
    EXPECT_EQ(events.count(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX), 1u);
}

// Close, Escape and the close box all end the dialog and stop it hearing
// the list's answers; none reach it after it is gone either.
TEST_F(IgnoredDevicesDialog, EveryWayOfClosingStopsTheAnswers) {
    const struct {
        const char* way;
        std::function<void(wxDialog*)> close;
    } ways[] = {
        {"close button", [](wxDialog* d) { click(d, wxID_OK); }},
        {"Escape", [](wxDialog* d) { key(d, WXK_ESCAPE); }},
        {"close box", [](wxDialog* d) { d->Close(); }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        EXPECT_TRUE(open([&](wxDialog* d) {
            answer("1/2");
            ASSERT_EQ(list(d)->GetCount(), 1u);
            w.close(d);
            EXPECT_FALSE(d->IsModal());
            answer("1/2,3/4,5/6");
            EXPECT_EQ(list(d)->GetCount(), 1u);
        }));
        answer("7/8");
    }
}

// The desktop opens the dialog for the connection of the request.
TEST_F(IgnoredDevicesDialog, OpenedByTheDesktopForTheRequestsConnection) {
    EventRecorder events({APP_EVENT_GET_IGNORE_LIST});
    EXPECT_TRUE(run([] {
        AppEventBus::post(APP_EVENT_MANAGE_IGNORED_DEVICES, AddressConnIdStringPayload(9, 4, "x"));
        flush();
    }, [&](wxDialog* d) {
        EXPECT_EQ(d->GetParent(), frame());
        ASSERT_EQ(events.count(APP_EVENT_GET_IGNORE_LIST), 1u);
        EXPECT_EQ(events.get(APP_EVENT_GET_IGNORE_LIST)->GetPayload<AddressConnIdStringPayload>().connectionId, 4);
    }));
}
