#pragma once

class wxDialog;

// Escape for the dialogs whose buttons carry none of the toolkit's ids
// that Escape would press (cancel, or OK when there is no cancel): there it
// closes the dialog as its close box does.
class DialogEscape {
public:
    static void closeOnEscape(wxDialog& dialog);
};
