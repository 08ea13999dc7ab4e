// Device commands that ask first (ignoring a device), the main window's key
// chords and the reverse-clients version gate, read back as posted events.
#include "GuiFixture.h"

#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/ConfigKey.h"
#include "foundation/IgnoreDevicePayload.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/StringPayload.h"
#include "harness/EventRecorder.h"

#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textdlg.h>
#include <wx/xrc/xmlres.h>

using namespace testutil;

namespace {

// The labels of a window's static texts, joined by newlines.
wxString staticTexts(wxWindow* window) {
    // Walks depth first: a child's own label comes before the labels inside it. The newline is
    // added only between texts, so a window without static texts gives an empty string.
    wxString out;
    for (wxWindow* child : window->GetChildren()) {
        if (auto* text = dynamic_cast<wxStaticText*>(child))
            out << (out.empty() ? "" : "\n") << text->GetLabel();
        const wxString inner = staticTexts(child);
        if (!inner.empty())
            out << (out.empty() ? "" : "\n") << inner;
    }
    return out;
}

// Answers a text prompt with a value and OK, or cancels it; remembers the
// prompt's message.
class ExpectTextEntry : public wxExpectModalBase<wxTextEntryDialog> {
public:
    // The message pointer may be null when the prompt's text does not matter; otherwise the string
    // has to outlive this object.
    ExpectTextEntry(const wxString& value, bool ok, wxString* message = nullptr)
        : value(value), ok(ok), message(message) {}

protected:
    int OnInvoked(wxTextEntryDialog* dialog) const override {
        if (message)
            *message = staticTexts(dialog);
        // The value is entered even when the answer is cancel, so a test can show that cancelled
        // text is dropped.
        dialog->SetValue(value);
        return ok ? wxID_OK : wxID_CANCEL;
    }
    wxString value;
    bool ok;
    wxString* message;
};

// Answers a message box with a button after reading its text.
class AnswerMessage : public wxExpectModalBase<wxMessageDialog> {
public:
    // Keeps a reference, so the caller's string has to live until the dialog has been answered.
    AnswerMessage(int answer, wxString& message) : answer(answer), message(message) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override {
        message = dialog->GetMessage();
        // Becomes the result of ShowModal; the box itself is not put on the screen.
        return answer;
    }
    int answer;
    wxString& message;
};

class DeviceCommandTest : public GuiFixture {
protected:
    // Server "hub" (connection 1, version as given) with device 1 free and a
    // serial, device 2 free without one, device 3 in use here.
    void fill(uint8_t major, uint8_t minor, uint8_t revision) {
        app.qualifyByName = true;
        ConnectionEvent c = hub(1, "hub");
        c.serverMajor = major;
        c.serverMinor = minor;
        c.serverRevision = revision;
        connection(c);
        DeviceEvent d1 = gadget(1, 1, "A Stick");
        d1.serverName = "hub";
        d1.idVendor = 0x1209;
        d1.idProduct = 0x4861;
        d1.deviceSerial = "S-1";
        device(d1);
        // A copy of the first device, so that only the address and the missing serial set the two
        // apart.
        DeviceEvent d2 = d1;
        d2.address = 2;
        d2.deviceSerial.clear();
        device(d2);
        DeviceEvent d3 = usedHere(d1);
        // Needs an address of its own before it is reported, since the copy still carries that of
        // the first device.
        d3.address = 3;
        device(d3);
        // Belongs to the tree of the current controller; after a rebuild fill() has to run again
        // to renew it.
        server = child(tree()->GetRootItem(), 0);
    }
    // Counts from 0: child(server, 2) takes the first row and steps on twice. With too few rows
    // the item returned is invalid.
    wxTreeItemId child(const wxTreeItemId& parent, size_t n) {
        wxTreeItemIdValue cookie;
        wxTreeItemId item = tree()->GetFirstChild(parent, cookie);
        while (item.IsOk() && n--)
            item = tree()->GetNextChild(parent, cookie);
        return item;
    }
    // Sets selection and focus together, so commands that go by either of them find the same row.
    // Unselecting first leaves just this row selected.
    void select(const wxTreeItemId& row) {
        tree()->UnselectAll();
        tree()->SelectItem(row);
        tree()->SetFocusedItem(row);
    }
    // Sends the menu command straight to the frame. No menu is opened, so whether the item would
    // be enabled plays no part.
    void choose(const char* name) {
        wxCommandEvent event(wxEVT_MENU, XRCID(name));
        frame()->GetEventHandler()->ProcessEvent(event);
    }
    // Sends a key to the main window's character hook; answers whether the
    // key went on to the window.
    bool key(int code, bool shift, bool alt) {
        wxKeyEvent event(wxEVT_CHAR_HOOK);
        event.m_keyCode = code;
        event.SetShiftDown(shift);
        event.SetAltDown(alt);
        event.SetEventObject(frame());
        frame()->GetEventHandler()->ProcessEvent(event);
        // A handler that keeps the key to itself leaves the event unskipped, so false means
        // consumed.
        return event.GetSkipped();
    }
    wxTreeItemId server;
};

} // namespace

TEST_F(DeviceCommandTest, IgnoringADeviceInUseAsksToStopFirst) {
    build();
    fill(4, 0, 0);
    EventRecorder events({APP_EVENT_IGNORE_DEVICE, APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX});
    // Row 2 is the third device, the one in use here.
    select(child(server, 2));
    wxString shown;
    // The message box is requested by a posted event, so the pending events have to be processed
    // inside the macro, which expects the dialog to appear while its code runs.
    wxTEST_DIALOG(choose("ignoreDeviceMenuItem"); wxTheApp->ProcessPendingEvents(), AnswerMessage(wxID_OK, shown));
    EXPECT_EQ(shown, "Please stop using the device before ignoring it");
    ASSERT_EQ(events.count(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX), 1u);
    EXPECT_EQ(events.get(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX)->GetPayload<MessageBoxEvent>().style, 516);
    // The request to ignore must not go out along with the message.
    EXPECT_EQ(events.count(APP_EVENT_IGNORE_DEVICE), 0u);
}

TEST_F(DeviceCommandTest, IgnoreAsksAllOrJustThisDeviceOnNewServersWithASerial) {
    build();
    // 3.6.7 here and 3.6.6 in the next test lie on either side of the version limit for the
    // question about a single device.
    fill(3, 6, 7);
    EventRecorder events({APP_EVENT_IGNORE_DEVICE});
    select(child(server, 0));
    wxString shown;
    // "All" sits in the yes place, "Just This" in the no place.
    wxTEST_DIALOG(choose("ignoreDeviceMenuItem"), AnswerMessage(wxID_YES, shown));
    EXPECT_EQ(shown, "Ignore all devices with VendorId/ProductId of 0x1209/0x4861?\n\nOR\n\n"
                     "Just this device (qualified by serial S-1)?");
    wxTEST_DIALOG(choose("ignoreDeviceMenuItem"), AnswerMessage(wxID_NO, shown));
    // Cancelling is the third answer and must post nothing, so two events remain from three
    // questions.
    wxTEST_DIALOG(choose("ignoreDeviceMenuItem"), AnswerMessage(wxID_CANCEL, shown));
    ASSERT_TRUE(pumpUntil([&] { return events.count() == 2; }));
    // A wait that ends at two events would miss a third one coming late; pumping a little longer
    // lets it show before the exact count.
    pumpFor(20);
    ASSERT_EQ(events.count(), 2u);
    const auto all = events.get(APP_EVENT_IGNORE_DEVICE, 0)->GetPayload<IgnoreDevicePayload>();
    const auto justThis = events.get(APP_EVENT_IGNORE_DEVICE, 1)->GetPayload<IgnoreDevicePayload>();
    EXPECT_FALSE(all.qualifyBySerial);
    EXPECT_TRUE(justThis.qualifyBySerial);
    // Both answers send the same ids and the serial; the flag alone tells whether the serial
    // counts.
    for (const auto& p : {all, justThis}) {
        EXPECT_EQ(p.idVendor, 0x1209);
        EXPECT_EQ(p.idProduct, 0x4861);
        EXPECT_EQ(p.connectionId, 1u);
        EXPECT_EQ(p.deviceSerial, "S-1");
    }
}

TEST_F(DeviceCommandTest, IgnoreAsksYesOrNoOnOlderServersOrWithoutASerial) {
    build();
    fill(3, 6, 6);
    EventRecorder events({APP_EVENT_IGNORE_DEVICE});
    select(child(server, 0));
    wxString shown;
    // Answering no must post nothing, so the one event awaited below belongs to the yes that
    // follows.
    wxTEST_DIALOG(choose("ignoreDeviceMenuItem"), AnswerMessage(wxID_NO, shown));
    EXPECT_EQ(shown, "Ignore all devices with VendorId/ProductId of 0x1209/0x4861 on this server?");
    wxTEST_DIALOG(choose("ignoreDeviceMenuItem"), AnswerMessage(wxID_YES, shown));
    ASSERT_TRUE(pumpUntil([&] { return events.count() == 1; }));
    EXPECT_FALSE(events.get(APP_EVENT_IGNORE_DEVICE)->GetPayload<IgnoreDevicePayload>().qualifyBySerial);
    // A new server, a device without a serial: the same question.
    controller.reset();
    // Lets work left over from the old controller finish before a new one is built.
    pumpFor(20);
    build();
    fill(4, 0, 0);
    select(child(server, 1));
    wxTEST_DIALOG(choose("ignoreDeviceMenuItem"), AnswerMessage(wxID_YES, shown));
    EXPECT_EQ(shown, "Ignore all devices with VendorId/ProductId of 0x1209/0x4861 on this server?");
    // The recorder lives on across the rebuild, so its count goes on from 1 to 2.
    ASSERT_TRUE(pumpUntil([&] { return events.count() == 2; }));
}

TEST_F(DeviceCommandTest, ShiftF9ClearsOnlyASavedPasswordOfTheFocusedDevice) {
    // "hub.12" and a password that reads "hub.1" are no entry of hub.1.
    app.configWriteString("/General/PresavedPasswords", "hub.12,pw1,hub.2,hub.1");
    build();
    fill(4, 0, 0);
    EventRecorder events({APP_EVENT_SAVE_DEVICE_PASSWORD, APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX});
    select(child(server, 0));
    EXPECT_FALSE(key(WXK_F9, true, false)) << "consumed";
    // There is no event to wait for, so the test pumps for a fixed time before it claims that none
    // came.
    pumpFor(50);
    // Read in pairs, the list holds pw1 for hub.12 and the password "hub.1" for hub.2; the focused
    // device, hub.1, has no entry.
    EXPECT_EQ(events.count(), 0u);
    // With a pair of its own: cleared, then told.
    app.configWriteString("/General/PresavedPasswords", "hub.12,pw1,hub.1,secret");
    wxString shown;
    wxTEST_DIALOG(key(WXK_F9, true, false); wxTheApp->ProcessPendingEvents(), AnswerMessage(wxID_OK, shown));
    EXPECT_EQ(shown, "Cleared the locally saved password for this device");
    ASSERT_EQ(events.count(), 2u);
    // The order matters: the password is cleared first and the message follows.
    EXPECT_EQ(events.events[0]->GetId(), APP_EVENT_SAVE_DEVICE_PASSWORD);
    const auto clear = events.events[0]->GetPayload<AddressConnIdStringPayload>();
    EXPECT_EQ(clear.address, 1u);
    EXPECT_EQ(clear.connectionId, 1u);
    // Clearing uses the same event as saving, with an empty string as the password.
    EXPECT_EQ(clear.string, "");
    EXPECT_EQ(events.events[1]->GetPayload<MessageBoxEvent>().style, 2052);
    // F9 alone, and Shift+F9 on the server row, do nothing and F9 alone goes
    // on to the window.
    events.clear();
    EXPECT_TRUE(key(WXK_F9, false, false));
    select(server);
    // Consumed on the server row too, although there is no device whose password could be cleared.
    EXPECT_FALSE(key(WXK_F9, true, false));
    pumpFor(50);
    EXPECT_EQ(events.count(), 0u);
}

TEST_F(DeviceCommandTest, ShiftF8ClearsEveryPasswordAndSaysSo) {
    build();
    EventRecorder events({APP_EVENT_SAVE_DEVICE_PASSWORD, APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX});
    wxString shown;
    // Starts with the value that would fail, so the check below proves that the key was really
    // handled inside the macro.
    bool skipped = true;
    wxTEST_DIALOG(skipped = key(WXK_F8, true, false); wxTheApp->ProcessPendingEvents(),
                  AnswerMessage(wxID_OK, shown));
    EXPECT_FALSE(skipped);
    EXPECT_EQ(shown, "Cleared all locally saved device passwords");
    ASSERT_EQ(events.count(), 2u);
    const auto clear = events.events[0]->GetPayload<AddressConnIdStringPayload>();
    // Address 0 and connection 0 with an empty string stand for all devices; the single-device
    // case carries the real numbers.
    EXPECT_EQ(clear.address, 0u);
    EXPECT_EQ(clear.connectionId, 0u);
    EXPECT_EQ(clear.string, "");
    EXPECT_EQ(events.events[1]->GetPayload<MessageBoxEvent>().style, 2052);
}

TEST_F(DeviceCommandTest, AltCSendsACustomCommandAndAltDTogglesDebugMode) {
    build();
    EventRecorder events({APP_EVENT_CUSTOM_COMMAND, APP_EVENT_TOGGLE_DEBUG_MODE});
    wxString message;
    bool skipped = true;
    wxTEST_DIALOG(skipped = key('C', false, true), ExpectTextEntry("LIST", true, &message));
    EXPECT_FALSE(skipped);
    EXPECT_EQ(message, "Please enter a custom command");
    // An empty text confirmed with OK and a text that is cancelled must both send nothing, so
    // "LIST" stays the only command.
    wxTEST_DIALOG(key('C', false, true), ExpectTextEntry("", true));
    wxTEST_DIALOG(key('C', false, true), ExpectTextEntry("SHOW", false));
    ASSERT_TRUE(pumpUntil([&] { return events.count() == 1; }));
    pumpFor(20);
    ASSERT_EQ(events.count(), 1u);
    EXPECT_EQ(events.get(APP_EVENT_CUSTOM_COMMAND)->GetPayload<StringPayload>().string, "LIST");
    events.clear();
    // Alt+D passes the key on after posting its event, whereas Alt+C above consumes it.
    EXPECT_TRUE(key('D', false, true)) << "the key goes on to the window";
    ASSERT_TRUE(pumpUntil([&] { return events.count(APP_EVENT_TOGGLE_DEBUG_MODE) == 1; }));
    // Without Alt neither letter does anything.
    events.clear();
    EXPECT_TRUE(key('C', false, false));
    EXPECT_TRUE(key('D', true, false));
    pumpFor(50);
    EXPECT_EQ(events.count(), 0u);
}

TEST_F(DeviceCommandTest, ShiftF10OpensTheMenuOfTheFocusedRowOrTheRoot) {
    build();
    fill(4, 0, 0);
    std::vector<wxMenu*> popped;
    // Takes the place of the real popup, which would wait for the user, and records which menu was
    // to be shown.
    controller->setMenuPopupForTesting([&popped](wxMenu* menu) { popped.push_back(menu); });
    tree()->UnselectAll();
    // With neither a selected nor a focused row left, Shift+F10 has to fall back to the root menu.
    tree()->ClearFocusedItem();
    EXPECT_FALSE(key(WXK_F10, true, false));
    select(child(server, 0));
    EXPECT_FALSE(key(WXK_F10, true, false));
    // F10 without Shift goes on to the window and opens nothing, so the count below stays at two.
    EXPECT_TRUE(key(WXK_F10, false, false));
    ASSERT_EQ(popped.size(), 2u);
    EXPECT_EQ(popped[0], controller->getRootMenu());
    EXPECT_EQ(popped[1], controller->getDeviceMenu());
}

TEST_F(DeviceCommandTest, ReverseClientsNeedServerVersion245) {
    build();
    // 2.4.4 is one revision below the version that the command requires.
    fill(2, 4, 4);
    EventRecorder events({APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX});
    select(server);
    wxString shown;
    // As with the other posted messages, the box appears only once the pending events are
    // processed.
    wxTEST_DIALOG(choose("reverseClientsMenuItem"); wxTheApp->ProcessPendingEvents(), AnswerMessage(wxID_OK, shown));
    EXPECT_EQ(shown, "Requires version 2.4.5 or later of the Server");
    ASSERT_EQ(events.count(), 1u);
    EXPECT_EQ(events.get(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX)->GetPayload<MessageBoxEvent>().style, 516);
}
