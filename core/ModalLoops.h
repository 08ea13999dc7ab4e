#pragma once

#include <wx/eventfilter.h>
#include <wx/modalhook.h>
#include <wx/weakref.h>

#include <functional>
#include <vector>

class wxDialog;
class wxMenu;
class wxTimer;
class wxTimerEvent;

// The nested loops that run on the main thread's stack above the main loop:
// modal dialogs (the toolkit's message boxes and text prompts among them)
// and popup menus. A dialog lives on the stack of the handler that opened
// it, as a child of the main window; deleting that window while the loop
// runs frees the dialog under its own feet. So the exit, whatever asks for
// it (the menu, "EXIT", SIGTERM, a lost service), first ends every such
// loop and deletes windows only once they have all returned.
//
// install registers the process's watch (the desktop shells call it): a
// modal-dialog hook that keeps the open dialogs, innermost last, and an
// event filter that keeps the open popup menus.
//
// Main thread only.
class ModalLoops : public wxModalDialogHook, public wxEventFilter {
public:
    static void install();
    static void uninstall();

    // Ends every open modal dialog and message box as cancelled and closes
    // every open popup menu, innermost first. From then on a dialog that
    // is asked to show returns cancelled at once and a popup menu closes as
    // it opens, until allowNew: the handlers on the stack must not open the
    // next one as they unwind.
    static void endAll();
    static void allowNew();
    // True while a modal dialog, a message box, a popup menu or any other
    // nested event loop runs.
    static bool anyRunning();
    // Runs then on the main thread, from the main loop, once no nested loop
    // runs any more: at once when none runs.
    static void whenUnwound(std::function<void()> then);

    ModalLoops(const ModalLoops&) = delete;
    ModalLoops& operator=(const ModalLoops&) = delete;

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;
    int FilterEvent(wxEvent& event) override;

private:
    ModalLoops();
    ~ModalLoops() override;
    static ModalLoops& instance();
    bool running() const;
    void end();
    void checkUnwound(wxTimerEvent& event);

    bool installed = false;
    bool refusing = false;
    // Set when endAll ended a loop, until a later pass of the main loop
    // found none running.
    bool unwinding = false;
    // Weak: a dialog that another hook kept from showing never reaches
    // Exit, and goes with its handler's stack frame.
    std::vector<wxWeakRef<wxDialog>> dialogs;
    std::vector<wxMenu*> popups;
    std::vector<std::function<void()>> waiting;
    wxTimer* unwoundTimer = nullptr;
};
