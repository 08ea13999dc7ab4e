#include "core/ModalLoops.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include <algorithm>
#include <dlfcn.h>

namespace {

// How often a waiting exit looks whether the loops have returned.
const int UNWOUND_CHECK_MS = 10;

#ifdef __WXGTK__
// The toolkit has no call that ends a native message box or a popup menu
// from outside: both run GTK's own loop until GTK says they are done. The
// two GTK calls that say so are taken from the GTK library the toolkit has
// loaded.
const int GTK_RESPONSE_CANCEL = -6;

void* gtkFunction(const char* name) {
    return dlsym(RTLD_DEFAULT, name);
}

void respondCancel(void* dialogWidget) {
    static const auto respond = reinterpret_cast<void (*)(void*, int)>(gtkFunction("gtk_dialog_response"));
    if (respond && dialogWidget)
        respond(dialogWidget, GTK_RESPONSE_CANCEL);
}

void popdown(void* menuWidget) {
    static const auto popdownMenu = reinterpret_cast<void (*)(void*)>(gtkFunction("gtk_menu_popdown"));
    if (popdownMenu && menuWidget)
        popdownMenu(menuWidget);
}
#endif

// A native message box runs GTK's dialog loop, not the toolkit's: it is
// running while it has its window.
bool isNativeMessageBox(wxDialog* dialog) {
    return dynamic_cast<wxMessageDialogBase*>(dialog) && !dialog->IsModal();
}

void endDialog(wxDialog* dialog) {
    if (dialog->IsModal()) {
        dialog->EndModal(wxID_CANCEL);
        return;
    }
#ifdef __WXGTK__
    if (isNativeMessageBox(dialog))
        respondCancel(dialog->GetHandle());
#endif
}

void closePopup(wxMenu* menu) {
#ifdef __WXGTK__
    if (menu->m_popupShown)
        popdown(menu->m_menu);
#else
    (void)menu;
#endif
}

} // namespace

ModalLoops::ModalLoops() = default;

ModalLoops::~ModalLoops() = default;

ModalLoops& ModalLoops::instance() {
    // Never destroyed: the hook and the filter may be asked until the
    // toolkit's very end.
    static ModalLoops* loops = new ModalLoops;
    return *loops;
}

void ModalLoops::install() {
    ModalLoops& loops = instance();
    if (loops.installed)
        return;
    loops.installed = true;
    loops.Register();
    wxEvtHandler::AddFilter(&loops);
}

void ModalLoops::uninstall() {
    ModalLoops& loops = instance();
    if (!loops.installed)
        return;
    loops.installed = false;
    loops.Unregister();
    wxEvtHandler::RemoveFilter(&loops);
    loops.dialogs.clear();
    loops.popups.clear();
    delete loops.unwoundTimer;
    loops.unwoundTimer = nullptr;
}

int ModalLoops::Enter(wxDialog* dialog) {
    if (refusing)
        return wxID_CANCEL;
    dialogs.emplace_back(dialog);
    return wxID_NONE;
}

void ModalLoops::Exit(wxDialog* dialog) {
    dialogs.erase(std::remove_if(dialogs.begin(), dialogs.end(),
                                 [dialog](const wxWeakRef<wxDialog>& d) { return !d || d.get() == dialog; }),
                  dialogs.end());
}

int ModalLoops::FilterEvent(wxEvent& event) {
    const wxEventType type = event.GetEventType();
    if (type != wxEVT_MENU_OPEN && type != wxEVT_MENU_CLOSE)
        return Event_Skip;
    wxMenu* menu = static_cast<wxMenuEvent&>(event).GetMenu();
    if (!menu)
        return Event_Skip;
    popups.erase(std::remove(popups.begin(), popups.end(), menu), popups.end());
    if (type == wxEVT_MENU_OPEN) {
        popups.push_back(menu);
        if (refusing)
            closePopup(menu);
    }
    return Event_Skip;
}

void ModalLoops::endAll() {
    instance().end();
}

void ModalLoops::end() {
    refusing = true;
    if (running())
        unwinding = true;
    // Innermost first: an outer loop returns only after the inner ones.
    for (auto it = popups.rbegin(); it != popups.rend(); ++it)
        closePopup(*it);
    const std::vector<wxWeakRef<wxDialog>> open = dialogs;
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        if (wxDialog* dialog = it->get())
            endDialog(dialog);
}

void ModalLoops::allowNew() {
    instance().refusing = false;
}

bool ModalLoops::running() const {
    for (const wxWeakRef<wxDialog>& dialog : dialogs)
        if (dialog)
            return true;
    if (!popups.empty())
        return true;
    // Any other nested loop of the toolkit's (a dialog that no hook saw).
    const wxEventLoopBase* active = wxEventLoopBase::GetActive();
    const wxEventLoopBase* main = wxTheApp ? wxTheApp->GetMainLoop() : nullptr;
    return active && main && active != main;
}

bool ModalLoops::anyRunning() {
    return instance().running();
}

void ModalLoops::whenUnwound(std::function<void()> then) {
    ModalLoops& loops = instance();
    if (!loops.running() && !loops.unwinding) {
        then();
        return;
    }
    loops.waiting.push_back(std::move(then));
    if (!loops.unwoundTimer) {
        loops.unwoundTimer = new wxTimer;
        loops.unwoundTimer->Bind(wxEVT_TIMER, [&loops](wxTimerEvent& event) { loops.checkUnwound(event); });
    }
    if (!loops.unwoundTimer->IsRunning())
        loops.unwoundTimer->Start(UNWOUND_CHECK_MS);
}

void ModalLoops::checkUnwound(wxTimerEvent&) {
    // A later pass of the loop than the one that ended the loops: a popup
    // menu's own loop returns at the end of the pass in which it closed.
    if (running())
        return;
    unwinding = false;
    unwoundTimer->Stop();
    std::vector<std::function<void()>> ready;
    ready.swap(waiting);
    for (auto& then : ready)
        then();
}
