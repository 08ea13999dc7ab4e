#pragma once

// The list dialogs on the screen: each runs modally inside its
// controller's constructor; the test acts on it while it is shown, answers
// its prompts and message boxes through the toolkit's dialog expectations
// and records the events it posts.

#include "GuiFixture.h"

#include "harness/EventRecorder.h"
#include "harness/Shots.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textdlg.h>
#include <wx/timer.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <functional>
#include <string>
#include <vector>

namespace testutil {

// A text prompt: its initial value checked, then the text typed and OK, or
// Cancel (which leaves the initial value, as the toolkit's prompt does).
class ExpectListPrompt : public wxExpectModalBase<wxTextEntryDialog, ExpectListPrompt> {
public:
    ExpectListPrompt(const wxString& initial, const wxString& typed, int answer = wxID_OK)
        : initial(initial), typed(typed), answer(answer) {}

protected:
    int OnInvoked(wxTextEntryDialog* dialog) const override {
        EXPECT_EQ(dialog->GetTitle(), "Harlune");
        EXPECT_EQ(dialog->GetValue(), initial);
        if (answer == wxID_OK)
            dialog->SetValue(typed);
        return answer;
    }
    wxString GetDefaultDescription() const override { return "a text prompt"; }

private:
    wxString initial, typed;
    int answer;
};

// A message box with that text, the product's caption and the error icon.
class ExpectErrorBox : public wxExpectModalBase<wxMessageDialog, ExpectErrorBox> {
public:
    explicit ExpectErrorBox(const wxString& text) : text(text) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override {
        EXPECT_EQ(dialog->GetMessage(), text);
        EXPECT_EQ(dialog->GetCaption(), "Harlune");
        EXPECT_TRUE(dialog->GetMessageDialogStyle() & wxICON_ERROR);
        return wxID_OK;
    }
    wxString GetDefaultDescription() const override { return "an error message box"; }

private:
    wxString text;
};

class ListDialogFixture : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        build();
        ASSERT_TRUE(controller->isUserInterfaceLoaded());
        // The dialogs open over the shown main window, as in the client.
        controller->start();
        ASSERT_TRUE(pumpUntil([this] { return frame()->IsShownOnScreen(); }));
    }

    using Step = std::function<void(wxDialog*)>;

    // `open` builds the controller whose constructor runs the dialog; the
    // steps act on the dialog while it runs, one after the other, each from
    // the dialog's own loop a moment after the one before (so that the
    // screen shows what a step changed). Whatever the steps leave open is
    // ended afterwards. Answers whether every step ran.
    bool run(const std::function<void()>& open, std::vector<Step> steps) {
        size_t done = 0;
        wxTimer timer;
        wxDialog* current = nullptr;
        auto finish = [&](wxDialog* d) {
            if (done < steps.size()) {
                timer.StartOnce(300);
                return;
            }
            if (d->IsModal())
                d->EndModal(wxID_CANCEL);
        };
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (!current || !current->IsModal())
                return;
            steps[done++](current);
            finish(current);
        });
        expectModalDialog("", [&](wxDialog* d) {
            current = d;
            steps[done++](d);
            finish(d);
        });
        open();
        timer.Stop();
        wxTheApp->ProcessPendingEvents();
        return done == steps.size();
    }
    bool run(const std::function<void()>& open, const Step& step) { return run(open, std::vector<Step>{step}); }

    // A step that shoots the dialog as the screen shows it. The screen is
    // read from outside: the toolkit's own screen copy can miss what was
    // drawn after the dialog first came up.
    static Step shot(const wxString& name) {
        return [name](wxDialog* d) {
            const wxString path = shotPath(name);
            if (path.empty())
                return;
            d->Raise();
            d->Update();
            pumpFor(200);
            const wxRect r = d->GetScreenRect();
            const wxString command = wxString::Format("import -window root -crop %dx%d%+d%+d png:'%s'", r.width,
                                                      r.height, r.x, r.y, path);
            EXPECT_EQ(wxExecute(command, wxEXEC_SYNC | wxEXEC_NODISABLE), 0) << command;
        };
    }

    // Whether a control of the dialog lies whole within the dialog's client
    // area as the screen shows it; waits up to five seconds for it, since
    // the dialog may be fitted again after it is shown.
    static bool becomesWhole(wxDialog* d, int id) {
        wxWindow* w = d->FindWindow(id);
        if (!w)
            return false;
        return pumpUntil([d, w] {
            const wxRect client(d->ClientToScreen(wxPoint(0, 0)), d->GetClientSize());
            return w->IsShownOnScreen() && client.Contains(w->GetScreenRect());
        });
    }

    template <typename T> static T* control(wxDialog* d, const char* name) {
        T* w = dynamic_cast<T*>(d->FindWindow(XRCID(name)));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // A click on a button of the dialog, as the toolkit delivers it.
    static void click(wxDialog* d, int id) {
        wxWindow* button = d->FindWindow(id);
        ASSERT_NE(button, nullptr);
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(event);
    }
    static void click(wxDialog* d, const char* name) { click(d, XRCID(name)); }
    // A key as the dialog's char hook sees it.
    static void key(wxDialog* d, int code) {
        wxKeyEvent event(wxEVT_CHAR_HOOK);
        event.m_keyCode = code;
        event.SetEventObject(d);
        d->GetEventHandler()->ProcessEvent(event);
    }
    static void flush() { wxTheApp->ProcessPendingEvents(); }

    static std::vector<std::string> rows(wxItemContainerImmutable* list) {
        std::vector<std::string> out;
        for (unsigned i = 0; i < list->GetCount(); ++i)
            out.push_back(std::string(list->GetString(i).utf8_str()));
        return out;
    }
};

using Rows = std::vector<std::string>;

inline std::string str(const wxString& s) {
    return std::string(s.utf8_str());
}

} // namespace testutil
