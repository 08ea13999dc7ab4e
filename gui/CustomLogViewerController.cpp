/*
 * Collects log records in a text window that is hidden, not destroyed, when the user closes it.
 * Application events drive it: a log item appends a line and, if its level calls for it, brings
 * the window up through showViewer. While another dialog is modal the show is put off: showPending
 * is set and handleIdle stays bound to the application until no such dialog runs. The window
 * belongs to its parent and is held by a weak reference, so handlers check dialog before they
 * touch it or its text control.
 */
#include "gui/CustomLogViewerController.h"

#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/LogItemEvent.h"
#include "foundation/MessageBoxEvent.h"
#include "gui/LogViewerRules.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dialog.h>
#include <wx/log.h>
#include <wx/app.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>


CustomLogViewerController::CustomLogViewerController(wxWindow* parent, const wxString& logTarget) {
    auto* window = new wxDialog;
    if (!wxXmlResource::Get()->LoadDialog(window, parent, "customLogViewer")) {
        // Stands in for a description without the window, so that records
        // still have somewhere to go.
        wxLogError("The user interface has no \"customLogViewer\"");
        window->Create(parent, wxID_ANY, "System Messages", wxDefaultPosition, wxDefaultSize,
                       wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    }
    dialog = window;
    text = wxDynamicCast(window->FindWindow(XRCID("logTextCtrl")), wxTextCtrl);
    // A layout without the text control gets a plain read-only one, so text is not null from here
    // on.
    if (!text)
        text = new wxTextCtrl(window, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                              wxTE_MULTILINE | wxTE_READONLY);
    if (!logTarget.empty())
        text->AppendText(logviewerrules::redirectedNote(logTarget));
    bindAppEvents();
    window->Bind(wxEVT_CLOSE_WINDOW, &CustomLogViewerController::handleClose, this);
    window->Bind(wxEVT_BUTTON, &CustomLogViewerController::handleClearButton, this, XRCID("clearButton"));
    window->Bind(wxEVT_BUTTON, &CustomLogViewerController::handleCopyButton, this, XRCID("copyButton"));
    window->Bind(wxEVT_BUTTON, &CustomLogViewerController::handleCloseButton, this, XRCID("closeButton"));
    window->SetSize(window->FromDIP(wxSize(550, 250)));
    // Starts at the middle of the frame's width and 30 pixels above its top: a frame at (100, 200)
    // that is 800 wide puts the window at (500, 170).
    if (parent) {
        const wxRect frame = parent->GetRect();
        window->Move(frame.x + frame.width / 2, frame.y - 30);
    }
}

CustomLogViewerController::~CustomLogViewerController() {
    // Application events go first, so that none reaches a handler while the rest is taken down.
    unbindAppEvents();
    if (showPending && wxTheApp)
        wxTheApp->Unbind(wxEVT_IDLE, &CustomLogViewerController::handleIdle, this);
    // Null when the parent has already destroyed the window; its bindings went with it.
    if (wxDialog* window = dialog.get()) {
        window->Unbind(wxEVT_CLOSE_WINDOW, &CustomLogViewerController::handleClose, this);
        window->Unbind(wxEVT_BUTTON, &CustomLogViewerController::handleClearButton, this, XRCID("clearButton"));
        window->Unbind(wxEVT_BUTTON, &CustomLogViewerController::handleCopyButton, this, XRCID("copyButton"));
        window->Unbind(wxEVT_BUTTON, &CustomLogViewerController::handleCloseButton, this, XRCID("closeButton"));
        window->Destroy();
    }
}

void CustomLogViewerController::bindAppEvents() {
    // A second call while bound does nothing; without this test each handler would be registered
    // twice and each record printed twice. After unbindAppEvents the call binds again.
    if (!events.empty())
        return;
    events.on(APP_EVENT_LOG_ITEM, &CustomLogViewerController::handleLogItem, this);
    events.on(APP_EVENT_LOG_CLEARED, &CustomLogViewerController::handleLogCleared, this);
    events.on(APP_EVENT_SHOW_LOG_VIEWER, &CustomLogViewerController::handleShowViewer, this);
    events.on(APP_EVENT_LOG_VIEWER_SCROLL_TO_END, &CustomLogViewerController::handleScrollToEnd, this);
}

void CustomLogViewerController::unbindAppEvents() {
    events.clear();
}

void CustomLogViewerController::showViewer() {
    wxDialog* window = dialog.get();
    if (!window)
        return;
    window->Show(true);
    // Show alone does not restore a minimised window.
    if (window->IsIconized())
        window->Iconize(false);
    window->Raise();
    window->SetFocus();
    AppEventBus::post(APP_EVENT_LOG_VIEWER_SCROLL_TO_END);
}

void CustomLogViewerController::handleLogItem(wxThreadEvent& event) {
    // Skip lets other handlers of the same event see it too; the handlers below do the same.
    event.Skip();
    // The text control is a child of the dialog, so this one test covers both pointers.
    if (!dialog)
        return;
    const LogItemEvent item = event.GetPayload<LogItemEvent>();
    text->AppendText(logviewerrules::line(item.level, item.message, item.info.timestamp));
    if (!logviewerrules::showsViewer(item.level))
        return;
    if (!modalDialogRuns()) {
        showViewer();
        return;
    }
    // Shown once the dialog has closed.
    if (!showPending && wxTheApp) {
        showPending = true;
        wxTheApp->Bind(wxEVT_IDLE, &CustomLogViewerController::handleIdle, this);
    }
}

bool CustomLogViewerController::modalDialogRuns() const {
    // The viewer itself is left out, so that it could not hold back its own show.
    for (wxWindow* window : wxTopLevelWindows) {
        auto* other = wxDynamicCast(window, wxDialog);
        if (other && other != dialog.get() && other->IsModal())
            return true;
    }
    return false;
}

void CustomLogViewerController::handleIdle(wxIdleEvent& event) {
    event.Skip();
    // Stays bound and tries again at the next idle event, since one modal dialog may have opened
    // another.
    if (modalDialogRuns())
        return;
    // The flag and the binding change together: the destructor relies on the flag to know whether
    // there is a handler to remove.
    showPending = false;
    wxTheApp->Unbind(wxEVT_IDLE, &CustomLogViewerController::handleIdle, this);
    showViewer();
}

void CustomLogViewerController::handleLogCleared(wxThreadEvent& event) {
    event.Skip();
    if (dialog)
        text->Clear();
}

void CustomLogViewerController::handleShowViewer(wxThreadEvent& event) {
    event.Skip();
    showViewer();
}

void CustomLogViewerController::handleScrollToEnd(wxThreadEvent& event) {
    event.Skip();
    if (dialog)
        text->ShowPosition(text->GetLastPosition());
}

void CustomLogViewerController::handleClearButton(wxCommandEvent&) {
    // The active log target clears itself; the in-memory one then says so
    // and the window empties.
    AppEventBus::post(APP_EVENT_CLEAR_LOG);
}

void CustomLogViewerController::handleCopyButton(wxCommandEvent&) {
    wxClipboard* board = clipboard ? clipboard : wxTheClipboard;
    // The clipboard must be open before data is set, and another program may be holding it; the
    // user is then told and nothing is copied.
    if (!board->Open()) {
        AppEventBus::post(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX,
                          MessageBoxEvent("Failed to open the clipboard", wxOK | wxICON_ERROR));
        return;
    }
    // The clipboard takes ownership of the data object, so it is not deleted here.
    board->SetData(new wxTextDataObject(text->GetValue()));
    board->Close();
}

void CustomLogViewerController::handleCloseButton(wxCommandEvent&) {
    if (dialog)
        dialog->Hide();
}

void CustomLogViewerController::handleClose(wxCloseEvent& event) {
    // The window lives as long as the desktop and keeps collecting lines.
    if (event.CanVeto()) {
        event.Veto();
        if (dialog)
            dialog->Hide();
    } else {
        // A close that cannot be refused goes on to the default handling.
        event.Skip();
    }
}
