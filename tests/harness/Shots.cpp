#include "harness/Shots.h"

#include "harness/EventPump.h"

#include <wx/bitmap.h>
#include <wx/graphics.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/dialog.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <memory>

#include <dlfcn.h>

namespace testutil {

namespace {

bool isLiveTopLevel(wxWindow* window) {
    for (wxWindow* w : wxTopLevelWindows)
        if (w == window)
            return !w->IsBeingDeleted();
    return false;
}

// The screen's drawing surface keeps a copy of what it last handed out,
// and the X server's own changes to the screen never invalidate it: without
// this, every shot after the first of a process repeats the first one's
// pixels. The surface library is already loaded by the toolkit; its two
// calls are looked up rather than linked (its headers are not installed).
void forgetScreenCopy(wxScreenDC& screen) {
    using GetTarget = void* (*)(void*);
    using MarkDirty = void (*)(void*);
    static const auto getTarget = reinterpret_cast<GetTarget>(dlsym(RTLD_DEFAULT, "cairo_get_target"));
    static const auto markDirty = reinterpret_cast<MarkDirty>(dlsym(RTLD_DEFAULT, "cairo_surface_mark_dirty"));
    wxGraphicsContext* context = screen.GetGraphicsContext();
    if (!getTarget || !markDirty || !context || !context->GetNativeContext())
        return;
    if (void* surface = getTarget(context->GetNativeContext()))
        markDirty(surface);
}

bool captureRect(const wxRect& rect, const wxString& path) {
    if (rect.width <= 0 || rect.height <= 0)
        return false;
    wxBitmap bitmap(rect.width, rect.height, 24);
    {
        wxScreenDC screen;
        forgetScreenCopy(screen);
        wxMemoryDC memory(bitmap);
        memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
        memory.SelectObject(wxNullBitmap);
    }
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    return bitmap.ConvertToImage().SaveFile(path, wxBITMAP_TYPE_PNG);
}

// Serves expectModalDialog: arms a timer when the expected dialog enters
// its modal loop; the timer shoots it and runs the test's steps inside the
// loop.
class ShotHook : public wxModalDialogHook {
public:
    ShotHook() {
        timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { act(); });
    }

    struct Expectation {
        wxString shotName;
        std::function<void(wxDialog*)> then;
    };

    int Enter(wxDialog* dialog) override {
        // Native message boxes cannot be captured or ended from here.
        if (!pending || dynamic_cast<wxMessageDialogBase*>(dialog))
            return wxID_NONE;
        current = std::move(pending);
        pending.reset();
        target = dialog;
        timer.StartOnce(400);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        if (dialog == target) {
            timer.Stop();
            target = nullptr;
        }
    }

    void act() {
        // Another hook (wxTEST_DIALOG) may have answered the dialog without
        // showing it; then it may be gone already.
        if (!target || !isLiveTopLevel(target) || !target->IsModal()) {
            target = nullptr;
            return;
        }
        wxDialog* dialog = target;
        std::unique_ptr<Expectation> e = std::move(current);
        if (!e)
            return;
        dialog->Raise();
        dialog->Update();
        wxSafeYield(nullptr, true);
        const wxString path = e->shotName.empty() ? wxString() : shotPath(e->shotName);
        if (!path.empty())
            captureRect(dialog->GetScreenRect(), path);
        handled = true;
        if (e->then)
            e->then(dialog);
        else if (dialog->IsModal())
            dialog->EndModal(wxID_CANCEL);
    }

    std::unique_ptr<Expectation> pending;
    std::unique_ptr<Expectation> current;
    wxDialog* target = nullptr;
    wxTimer timer;
    bool handled = false;
};

ShotHook* hook = nullptr;

} // namespace

wxString shotPath(const wxString& name) {
    wxString dir;
    if (name.empty())
        return wxString();
    if (!wxGetEnv("HARLUNE_SHOT_DIR", &dir) || dir.empty())
        return wxString();
    if (!wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL))
        return wxString();
    return wxFileName(dir, name + ".png").GetFullPath();
}

bool shootWindow(wxWindow* window, const wxString& name) {
    const wxString path = shotPath(name);
    if (path.empty() || !window || !window->IsShown())
        return false;
    window->Raise();
    window->Refresh();
    window->Update();
    // Let the window manager map and draw the window.
    pumpUntil([window] { return window->IsShownOnScreen(); }, 5000);
    pumpFor(300);
    window->Update();
    wxRect rect = window->GetScreenRect();
    if (window->IsTopLevel()) {
        // The frame's decorations belong to the shot.
        const wxRect client(window->ClientToScreen(wxPoint(0, 0)), window->GetClientSize());
        rect.Union(client);
    }
    return captureRect(rect, path);
}

void expectModalDialog(const wxString& shotName, std::function<void(wxDialog*)> then) {
    if (!hook)
        return;
    hook->pending.reset(new ShotHook::Expectation{shotName, std::move(then)});
    hook->handled = false;
}

bool modalDialogHandled() {
    return hook && hook->handled;
}

void installShotHook() {
    if (hook)
        return;
    hook = new ShotHook;
    hook->Register();
}

void removeShotHook() {
    if (!hook)
        return;
    hook->Unregister();
    delete hook;
    hook = nullptr;
}

} // namespace testutil
