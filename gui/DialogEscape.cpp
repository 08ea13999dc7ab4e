#include "gui/DialogEscape.h"

#include <wx/dialog.h>

void DialogEscape::closeOnEscape(wxDialog& dialog) {
    // Bound for the dialog's whole life: it goes with the dialog.
    dialog.Bind(wxEVT_CHAR_HOOK, [&dialog](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE && !event.HasAnyModifiers()) {
            dialog.Close();
            return;
        }
        event.Skip();
    });
}
