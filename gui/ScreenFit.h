#pragma once

// Keeping windows within the screen: long values are cut where they are
// shown (the whole text stays at hand in a tooltip or the control itself),
// quoted documents are cut to a readable length, and a window is never
// larger than the screen's work area. Main thread only.

#include <wx/gdicmn.h>
#include <wx/string.h>

class wxTextCtrl;
class wxTopLevelWindow;
class wxWindow;

namespace screenfit {

// The most characters of a document quoted in a message.
constexpr size_t QUOTE_CHARS = 400;

// The text cut after maxChars characters, with " …" and the number of
// characters left out; unchanged when it is not longer.
wxString quoted(const wxString& text, size_t maxChars = QUOTE_CHARS);

// The work area of the display that shows the window (of the first display
// when it is on none).
wxRect workArea(const wxWindow* window);

// Shows the text in a one-line, read-only text control, wide enough for
// the whole text up to maxWidth pixels; a longer text is scrolled inside
// the control and given whole as its tooltip.
void showValue(wxTextCtrl* control, const wxString& text, int maxWidth);

// Widens the window, within its work area, until its title fits in the
// title bar beside the window manager's buttons.
void widenForTitle(wxTopLevelWindow& window);

// Shrinks a window larger than its work area to the work area and moves it
// back inside it.
void keepWithinScreen(wxTopLevelWindow& window);

// Keeps a window that is sized from its sizer whole: it is fitted again once
// it is on the screen, and whenever its client area becomes smaller than
// its sizer needs (the toolkit takes the window manager's decorations off a
// window it has already sized, after it is shown, and so can cut the
// bottom row of buttons). A size that a fit did not change is not fitted
// again.
void keepFitted(wxTopLevelWindow& window);

} // namespace screenfit
