#pragma once

#include "foundation/AppEventSubscription.h"

#include <wx/event.h>
#include <wx/string.h>
#include <wx/weakref.h>

class wxClipboard;
class wxDialog;
class wxTextCtrl;
class wxWindow;

// The "System Messages" window: one line for every record of the in-memory
// log target, buttons to clear the log, copy the text and hide the window.
// Built hidden with the main window; error and warning records bring it to
// the front. With the log redirected (-l) it shows only a note naming the
// target. Main thread only.
class CustomLogViewerController : public wxEvtHandler {
public:
    // parent: the main frame; logTarget: the -l value (empty when the
    // in-memory target is in use).
    CustomLogViewerController(wxWindow* parent, const wxString& logTarget);
    ~CustomLogViewerController() override;
    CustomLogViewerController(const CustomLogViewerController&) = delete;
    CustomLogViewerController& operator=(const CustomLogViewerController&) = delete;

    void bindAppEvents();
    void unbindAppEvents();

    // Shows, de-iconises, raises and focuses the window, then asks for the
    // last line to be scrolled into view.
    void showViewer();
    // Whether an error or warning waits for the modal dialog over which it
    // was not shown to close.
    bool isShowPending() const { return showPending; }

    // The window (null once its parent has destroyed it).
    wxDialog* getDialog() const { return dialog.get(); }
    wxTextCtrl* getText() const { return text; }
    // For tests: the clipboard to copy to instead of the system's.
    void setClipboardForTesting(wxClipboard* clipboard) { this->clipboard = clipboard; }

    void handleLogItem(wxThreadEvent& event);
    void handleLogCleared(wxThreadEvent& event);
    void handleShowViewer(wxThreadEvent& event);
    void handleScrollToEnd(wxThreadEvent& event);
    void handleClearButton(wxCommandEvent& event);
    void handleCopyButton(wxCommandEvent& event);
    void handleCloseButton(wxCommandEvent& event);
    void handleClose(wxCloseEvent& event);
    // While a show waits: shows the window once no modal dialog runs.
    void handleIdle(wxIdleEvent& event);

private:
    // A modal dialog other than this window runs: raised over it, the
    // window could not be used until the dialog has closed.
    bool modalDialogRuns() const;

    wxWeakRef<wxDialog> dialog; // the parent destroys it with itself
    wxTextCtrl* text = nullptr;
    wxClipboard* clipboard = nullptr;
    AppEventSubscription events; // the application events
    bool showPending = false;    // handleIdle is bound to the application
};
