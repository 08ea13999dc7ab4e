// Messages of the background parts on the screen: the single modal box and
// the window that collects merged messages as rows.
#include "GuiFixture.h"

#include "foundation/MessageBoxEvent.h"
#include "gui/ListMessageBox.h"
#include "harness/Shots.h"

#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/tooltip.h>
#include <wx/xrc/xmlres.h>

using namespace testutil;

namespace {

// Answers a message box with OK after reading what it shows.
class ReadMessage : public wxExpectModalBase<wxMessageDialog> {
public:
    ReadMessage(wxString& message, wxString& caption, long& style)
        : message(message), caption(caption), style(style) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override {
        message = dialog->GetMessage();
        caption = dialog->GetCaption();
        style = dialog->GetMessageDialogStyle();
        return wxID_OK;
    }
    wxString& message;
    wxString& caption;
    long& style;
};

class MessageBoxTest : public GuiFixture {
protected:
    void merged(const wxString& text, int style) {
        deliver(APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX, MessageBoxEvent(text, style));
    }
    ListMessageBox* box() { return controller->getListMessageBox(); }
    std::vector<std::pair<std::string, int>> listed() {
        std::vector<std::pair<std::string, int>> out;
        wxListCtrl* list = box()->getListCtrl();
        for (long i = 0; i < list->GetItemCount(); ++i) {
            wxListItem item;
            item.SetId(i);
            item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_IMAGE);
            list->GetItem(item);
            out.emplace_back(std::string(item.GetText().utf8_str()), item.GetImage());
        }
        return out;
    }
    void pressOk() {
        wxCommandEvent click(wxEVT_BUTTON, XRCID("okButton"));
        wxWindow* button = box()->getDialog()->FindWindow(XRCID("okButton"));
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
    }
};

} // namespace

TEST_F(MessageBoxTest, SingleMessageHasTheProductCaptionAndTheStyle) {
    build();
    controller->start();
    wxString message, caption;
    long style = 0;
    wxTEST_DIALOG(deliver(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX,
                          MessageBoxEvent("Please stop using the device before ignoring it", 516)),
                  ReadMessage(message, caption, style));
    EXPECT_EQ(message, "Please stop using the device before ignoring it");
    EXPECT_EQ(caption, "Harlune");
    EXPECT_EQ(style & (wxOK | wxICON_ERROR), wxOK | wxICON_ERROR);
}

// A merged message far wider than the window: the window keeps its size,
// the row keeps the whole text, and the row under the pointer gives it
// whole as the tooltip.
TEST_F(MessageBoxTest, ALongMergedMessageIsWholeInItsRowsTooltip) {
    build();
    controller->start();
    wxString text = "Error using this device: ";
    for (int i = 0; i < 30; ++i)
        text << wxString::Format("the server answered with status %d and closed the request; ", i);
    merged(text, wxOK | wxICON_ERROR);
    ASSERT_NE(box(), nullptr);
    wxDialog* dialog = box()->getDialog();
    wxListCtrl* list = box()->getListCtrl();
    EXPECT_EQ(list->GetItemText(0), text);
    EXPECT_LE(dialog->GetSize().GetWidth(), dialog->FromDIP(550));
    wxRect rect;
    ASSERT_TRUE(list->GetItemRect(0, rect));
    wxMouseEvent motion(wxEVT_MOTION);
    motion.SetPosition(rect.GetPosition() + wxPoint(20, rect.GetHeight() / 2));
    motion.SetEventObject(list);
    list->GetEventHandler()->ProcessEvent(motion);
    ASSERT_NE(list->GetToolTip(), nullptr);
    EXPECT_EQ(list->GetToolTip()->GetTip(), text);
    shootWindow(dialog, "ListMsgBox-long");
    pressOk();
}

TEST_F(MessageBoxTest, MergedMessagesAreRowsOfOneWindowShownOnce) {
    build();
    controller->start();
    EXPECT_EQ(box(), nullptr) << "made with the first merged message";
    merged("The hub refused the connection", wxOK | wxICON_ERROR | wxICON_WARNING);
    ASSERT_NE(box(), nullptr);
    wxDialog* dialog = box()->getDialog();
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_EQ(dialog->GetTitle(), "Harlune");
    merged("The device is already in use", 260);
    merged("Cleared all locally saved device passwords", 2052);
    using Rows = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(listed(), (Rows{{"The hub refused the connection", 0},
                              {"The device is already in use", 1},
                              {"Cleared all locally saved device passwords", 2}}));
    EXPECT_EQ(box()->getCount(), 3);
    shootWindow(dialog, "ListMsgBox-three");
    // Shown once: a row added while it is still collecting does not show it
    // again.
    dialog->Hide();
    merged("The device is already in use", 260); // identical texts stay rows of their own
    EXPECT_FALSE(dialog->IsShown());
    EXPECT_EQ(box()->getCount(), 4);
    // OK clears and hides; the next message shows it with one row.
    dialog->Show();
    pressOk();
    EXPECT_FALSE(dialog->IsShown());
    EXPECT_EQ(box()->getListCtrl()->GetItemCount(), 0);
    merged("Another message", wxOK);
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_EQ(listed(), (Rows{{"Another message", 2}}));
    EXPECT_EQ(box(), controller->getListMessageBox()) << "made once";
}
