#pragma once

#include <wx/string.h>

class wxCommandEvent;
class wxDialog;
class wxListCtrl;
class wxMouseEvent;
class wxWindow;

// The window that collects merged messages as rows, one per message, each
// with the icon of its style. Shown and raised by the first row after it was
// cleared; its OK button deletes every row and hides it. Built once from
// the "ListMsgBox" description; main thread only.
class ListMessageBox {
public:
    ListMessageBox(wxWindow* parent, const wxString& title);
    ~ListMessageBox();
    ListMessageBox(const ListMessageBox&) = delete;
    ListMessageBox& operator=(const ListMessageBox&) = delete;

    // Adds a row (texts are never compared: an identical text is a row of
    // its own) and shows the window when it was hidden.
    void add(const wxString& text, long style);
    void handleOkButton(wxCommandEvent& event);
    void handleListMotion(wxMouseEvent& event);

    wxDialog* getDialog() const { return dialog; }
    wxListCtrl* getListCtrl() const { return list; }
    long getCount() const { return count; }

private:
    wxDialog* dialog = nullptr;
    wxListCtrl* list = nullptr;
    long count = 0;         // rows listed, the index of the next one
    bool needsShow = true;  // the next row shows and raises the window
};
