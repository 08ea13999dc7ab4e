/*
 * Gathers messages as rows of one reusable window. The constructor loads the window hidden, add
 * appends a row and shows the window if needed, and the OK button empties and hides it for the
 * next round. A null list marks a failed construction, and add then drops its text. The row count
 * and the needsShow flag carry the state between these steps and are reset together by the OK
 * button.
 */
#include "gui/ListMessageBox.h"

#include "gui/CommandRules.h"
#include "gui/GUIController.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/tooltip.h>
#include <wx/xrc/xmlres.h>

ListMessageBox::ListMessageBox(wxWindow* parent, const wxString& title) {
    dialog = new wxDialog;
    if (!wxXmlResource::Get()->LoadDialog(dialog, parent, "ListMsgBox")) {
        wxLogError("The user interface has no \"ListMsgBox\"");
        return;
    }
    auto* listCtrl = XRCCTRL(*dialog, "mainListCtrl", wxListCtrl);
    auto* okButton = XRCCTRL(*dialog, "okButton", wxButton);
    if (!listCtrl || !okButton) {
        wxLogError("The user interface's \"ListMsgBox\" is incomplete");
        return;
    }
    // Set only after both controls were found, so a non-null list means that the window is
    // completely set up.
    list = listCtrl;
    dialog->SetTitle(title);
    okButton->Bind(wxEVT_BUTTON, &ListMessageBox::handleOkButton, this);
    list->SetBackgroundColour(dialog->GetBackgroundColour());
    list->InsertColumn(0, "Message", wxLIST_FORMAT_LEFT);
    dialog->SetSize(dialog->FromDIP(wxSize(550, 80)));
    dialog->Centre(wxBOTH);
    // Image indexes follow commandrules::MessageIcon.
    auto* images = new wxImageList(24, 24, true, 3);
    for (const char* name : {"sign-error-icon.png", "sign-warning-icon.png", "sign-info-icon.png"}) {
        const wxIcon icon = GUIController::loadResourceIcon(name);
        wxBitmap bitmap = icon.IsOk() ? wxBitmap(icon) : wxBitmap(24, 24);
        // The image list was created for 24 by 24 images, so an icon of another size is scaled
        // before it is added. A missing icon still adds a blank bitmap, which keeps the later
        // indexes in place.
        if (bitmap.GetWidth() != 24 || bitmap.GetHeight() != 24)
            bitmap = wxBitmap(bitmap.ConvertToImage().Scale(24, 24, wxIMAGE_QUALITY_HIGH));
        images->Add(bitmap);
    }
    // Assigning, unlike setting, hands ownership to the control, which deletes the image list
    // itself.
    list->AssignImageList(images, wxIMAGE_LIST_SMALL);
    list->Bind(wxEVT_MOTION, &ListMessageBox::handleListMotion, this);
}

ListMessageBox::~ListMessageBox() {
    // Destroy lets wxWidgets put off deleting a top-level window until its pending events are
    // handled.
    if (dialog)
        dialog->Destroy();
}

void ListMessageBox::add(const wxString& text, long style) {
    if (!list)
        return;
    list->InsertItem(count, text, commandrules::messageIcon(style));
    ++count;
    // Fits the column to the longest text again, since the new row may be wider than the earlier
    // ones.
    list->SetColumnWidth(0, wxLIST_AUTOSIZE);
    list->Refresh();
    list->SetFocus();
    // While the window is already up, further rows neither show nor raise it again.
    if (needsShow) {
        needsShow = false;
        dialog->Show();
        dialog->Raise();
    }
}

void ListMessageBox::handleListMotion(wxMouseEvent& event) {
    // Lets the control's own motion handling run as well.
    event.Skip();
    // A row wider than the window scrolls sideways; its whole text is also
    // the tooltip of the row under the pointer.
    int flags = 0;
    const long row = list->HitTest(event.GetPosition(), flags);
    const wxString tip = row == wxNOT_FOUND ? wxString() : list->GetItemText(row);
    // Motion events come in a stream, so the tooltip is replaced only when the text under the
    // pointer differs.
    if (!list->GetToolTip() || list->GetToolTip()->GetTip() != tip)
        list->SetToolTip(tip);
}

void ListMessageBox::handleOkButton(wxCommandEvent&) {
    if (list)
        list->DeleteAllItems();
    // The next row is inserted at this index, so it has to return to 0 along with the deleted
    // rows.
    count = 0;
    dialog->Hide();
    needsShow = true;
}
