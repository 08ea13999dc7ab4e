#pragma once

#include <wx/string.h>

#include <functional>

class wxDialog;
class wxWindow;

// Screenshots of the desktop tests, for review only (never compared). They
// land in $HARLUNE_SHOT_DIR as <XRC object or window>[-<variant>].png;
// without that variable nothing is written.
namespace testutil {

// The file a shot of that name goes to, or empty when shots are off or the
// name is empty (a dialog handled without a shot).
wxString shotPath(const wxString& name);

// Shows nothing itself: copies the window's screen rectangle (title bar
// included when the window manager draws one) into a PNG. The window must
// be shown; the helper lets the screen settle first. Answers whether a file
// was written.
bool shootWindow(wxWindow* window, const wxString& name);

// Modal dialogs (XRC dialogs shown with ShowModal): the next dialog that
// enters its modal loop is shot under the given name once it is on the
// screen, then `then` runs with it (act on its controls and end it there);
// without `then` the dialog is ended with wxID_CANCEL. An empty name takes
// no shot. One expectation at a
// time; it is used up by the first modal dialog. Native message boxes are
// never shot: answer them with wxTEST_DIALOG.
void expectModalDialog(const wxString& shotName, std::function<void(wxDialog*)> then = {});

// Whether the last expectation has been met (its dialog came and was
// handled).
bool modalDialogHandled();

// The test main installs and removes the hook that serves the above.
void installShotHook();
void removeShotHook();

} // namespace testutil
