// The "Specify Reverse Clients" dialog: the server's list, adding with the
// default port of the server's kind, removing, and the answers heard only
// while it is open.
#include "ListDialogFixture.h"

#include "foundation/ListReverseClientsAckPayload.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/ReversePayload.h"
#include "foundation/StringPayload.h"
#include "gui/ReverseClientsDialogController.h"

using namespace testutil;

namespace {

// Drives the reverse clients dialog through the event bus, with no server behind it: answer plays
// the server's reply, and EventRecorder catches the requests that the dialog posts. Both open
// overloads end in the base fixture's run, which gets a factory that constructs the controller and
// the steps to perform while the dialog is up. Posted events wait in a queue, so flush has to come
// between an action and a check of its effect. Rows change at once on adding or removing, without
// waiting for a new answer.
class ReverseClientsDialog : public ListDialogFixture {
protected:
    bool open(std::vector<Step> steps, bool secure = false) {
        return run([this, secure] { ReverseClientsDialogController dialog(frame(), secure, "SER-A"); },
                   std::move(steps));
    }
    bool open(const Step& step, bool secure = false) { return open(std::vector<Step>{step}, secure); }
    wxListBox* list(wxDialog* d) { return control<wxListBox>(d, "listBox"); }
    // Flushes before it returns, so the caller can look at the rows straight away.
    static void answer(const wxString& text, const wxString& key = "SER-A") {
        AppEventBus::post(APP_EVENT_LIST_REVERSE_CLIENTS_ACK, ListReverseClientsAckPayload(key, text));
        flush();
    }
    static std::string added(const EventRecorder& events, int id, size_t n = 0) {
        const auto p = events.get(id, n)->GetPayload<ReversePayload>();
        return str(p.serverSerial) + " " + str(p.clientHost) + " " + std::to_string(p.clientPort);
    }
};

} // namespace

TEST_F(ReverseClientsDialog, ListsTheServersAnswerAndAddsWithThePlainPort) {
    EventRecorder events({APP_EVENT_LIST_REVERSE_CLIENTS, APP_EVENT_ADD_REVERSE_CLIENT,
                          APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX});
    EXPECT_TRUE(open([&](wxDialog* d) {
        EXPECT_EQ(d->GetTitle(), "Specify Reverse Clients");
        EXPECT_EQ(d->GetSize(), d->FromDIP(wxSize(450, 400)));
        // Opening the dialog is enough to request the list, before any button is pressed.
        ASSERT_EQ(events.count(APP_EVENT_LIST_REVERSE_CLIENTS), 1u);
        EXPECT_EQ(events.get(APP_EVENT_LIST_REVERSE_CLIENTS)->GetPayload<StringPayload>().string, "SER-A");

        // Rows as received, in order; the key is not compared.
        answer("10.0.0.5:17600,10.0.0.6:17599", "SER-OTHER");
        EXPECT_EQ(rows(list(d)), (Rows{"10.0.0.5:17600", "10.0.0.6:17599"}));
        // An answer replaces all rows, and an empty one clears the list rather than leaving one
        // blank row.
        answer("");
        EXPECT_EQ(list(d)->GetCount(), 0u);
        answer("b:1,a:2");
        EXPECT_EQ(rows(list(d)), (Rows{"b:1", "a:2"}));

        // The comma expression keeps the click and the flush inside the hook that answers the
        // prompt, and the request has reached the recorder when the counts are checked.
        wxTEST_DIALOG((click(d, "addButton"), flush()), ExpectListPrompt("client_ip", "10.0.0.7"));
        ASSERT_EQ(events.count(APP_EVENT_ADD_REVERSE_CLIENT), 1u);
        // The typed address had no port, so 17600 was appended for a server that is not secure;
        // the new row shows it as well.
        EXPECT_EQ(added(events, APP_EVENT_ADD_REVERSE_CLIENT), "SER-A 10.0.0.7 17600");
        EXPECT_EQ(rows(list(d)), (Rows{"b:1", "a:2", "10.0.0.7:17600"}));

        // The same value twice: two rows, two requests.
        for (int i = 0; i < 2; ++i)
            wxTEST_DIALOG((click(d, "addButton"), flush()), ExpectListPrompt("client_ip", "10.0.0.7:9000"));
        EXPECT_EQ(events.count(APP_EVENT_ADD_REVERSE_CLIENT), 3u);
        // Index 2 is the third request, the second of the two equal ones; a port that was typed is
        // kept.
        EXPECT_EQ(added(events, APP_EVENT_ADD_REVERSE_CLIENT, 2), "SER-A 10.0.0.7 9000");
        EXPECT_EQ(rows(list(d)), (Rows{"b:1", "a:2", "10.0.0.7:17600", "10.0.0.7:9000", "10.0.0.7:9000"}));

        // Cancel, or the initial value left: nothing.
        wxTEST_DIALOG((click(d, "addButton"), flush()), ExpectListPrompt("client_ip", "x:1", wxID_CANCEL));
        wxTEST_DIALOG((click(d, "addButton"), flush()), ExpectListPrompt("client_ip", "client_ip"));
        EXPECT_EQ(events.count(APP_EVENT_ADD_REVERSE_CLIENT), 3u);
        EXPECT_EQ(list(d)->GetCount(), 5u);

        // Values the server's list cannot keep, or that can never connect.
        for (const char* value : {"a:1,b:2", "", ":9000", "h:0"}) {
            // "a:1,b:2" holds a comma, the character that separates entries in the server's
            // answer, so it would come back as two rows.
            SCOPED_TRACE(value);
            wxTEST_DIALOG((click(d, "addButton"), flush()), ExpectListPrompt("client_ip", value),
                          ExpectErrorBox("Enter the address of the client to reverse connect to:"));
        }
        EXPECT_EQ(events.count(APP_EVENT_ADD_REVERSE_CLIENT), 3u);
        // One box for each of the four refused values, while requests and rows stay at 3 and 5.
        EXPECT_EQ(events.count(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX), 4u);
        EXPECT_EQ(list(d)->GetCount(), 5u);
    }));
}

TEST_F(ReverseClientsDialog, ASecureServerGetsTheSecurePort) {
    EventRecorder events({APP_EVENT_ADD_REVERSE_CLIENT});
    EXPECT_TRUE(open(
        [&](wxDialog* d) {
            wxTEST_DIALOG((click(d, "addButton"), flush()), ExpectListPrompt("client_ip", "10.0.0.7"));
            ASSERT_EQ(events.count(APP_EVENT_ADD_REVERSE_CLIENT), 1u);
            // The same typed address as in the plain case now gets 17599, because the dialog was
            // opened with secure set.
            EXPECT_EQ(added(events, APP_EVENT_ADD_REVERSE_CLIENT), "SER-A 10.0.0.7 17599");
            EXPECT_EQ(rows(list(d)), Rows{"10.0.0.7:17599"});
        },
        true));
}

TEST_F(ReverseClientsDialog, RemovingTakesTheRowApartAtItsLastColon) {
    EventRecorder events({APP_EVENT_REMOVE_REVERSE_CLIENT, APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX});
    EXPECT_TRUE(open([&](wxDialog* d) {
        // Three shapes of row: a host with colons of its own, a plain host with a port, and a text
        // without a colon.
        answer("[fe80::1]:17600,host.lan:17599,bare");
        wxTEST_DIALOG((click(d, "delButton"), flush()),
                      ExpectErrorBox("Please select an item from the list before clicking this Delete button."));
        EXPECT_EQ(events.count(APP_EVENT_REMOVE_REVERSE_CLIENT), 0u);
        EXPECT_EQ(list(d)->GetCount(), 3u);

        list(d)->SetSelection(0);
        click(d, "delButton");
        // Index 1 now means "bare": after row 0 is gone, "host.lan:17599" has moved up to index 0.
        list(d)->SetSelection(1);
        click(d, "delButton");
        flush();
        ASSERT_EQ(events.count(APP_EVENT_REMOVE_REVERSE_CLIENT), 2u);
        // Splitting at the first colon would have cut the host to "[fe80".
        EXPECT_EQ(added(events, APP_EVENT_REMOVE_REVERSE_CLIENT, 0), "SER-A [fe80::1] 17600");
        // With no colon the whole text is the host and the port is 0.
        EXPECT_EQ(added(events, APP_EVENT_REMOVE_REVERSE_CLIENT, 1), "SER-A bare 0");
        EXPECT_EQ(rows(list(d)), Rows{"host.lan:17599"});
    }));
}

TEST_F(ReverseClientsDialog, EveryWayOfClosingStopsTheAnswers) {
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
            answer("a:1");
            ASSERT_EQ(list(d)->GetCount(), 1u);
            w.close(d);
            // The dialog has left its modal loop, but its list can still be read here, which makes
            // the next check possible.
            EXPECT_FALSE(d->IsModal());
            // Two entries are sent so that a dialog still listening would show 2 rows instead of
            // 1.
            answer("a:1,b:2");
            EXPECT_EQ(list(d)->GetCount(), 1u);
        }));
        // By now open has returned and the controller is gone, so this answer must not reach it.
        answer("c:3");
    }
}
