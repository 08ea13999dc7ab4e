#pragma once

// Dialogs of the desktop on their own: the embedded user interface loaded
// in English as the desktop loads it, a frame as their parent, the
// in-memory configuration, and helpers that read and drive the controls of
// a shown dialog. No desktop controller runs, so the message boxes that a
// dialog asks for are only recorded.

#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/ResourcePack.h"
#include "foundation/Translation.h"
#include "harness/EventPump.h"
#include "harness/MemoryApplication.h"
#include "harness/Shots.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/filesys.h>
#include <wx/frame.h>
#include <wx/fs_mem.h>
#include <wx/hyperlink.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/xrc/xmlres.h>

#include <functional>
#include <string>

namespace testutil {

// A text prompt answered with a text and a button; the prompt's message
// and initial value are kept for the test to check.
class ExpectPrompt : public wxExpectModalBase<wxTextEntryDialog, ExpectPrompt> {
public:
    ExpectPrompt(const wxString& typed, int answer, wxString* initial = nullptr)
        : typed(typed), answer(answer), initial(initial) {}

protected:
    int OnInvoked(wxTextEntryDialog* dialog) const override {
        EXPECT_EQ(dialog->GetTitle(), "Harlune");
        if (initial)
            *initial = dialog->GetValue();
        // Cancel leaves the initial value in place.
        if (answer == wxID_OK)
            dialog->SetValue(typed);
        return answer;
    }
    wxString GetDefaultDescription() const override { return "a text prompt"; }

private:
    wxString typed;
    int answer;
    wxString* initial;
};

class DialogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        setLanguage("EN-US");
        static bool handlers = false;
        if (!handlers) {
            handlers = true;
            wxXmlResource::Get()->InitAllHandlers();
        }
        // A desktop controller of an earlier test removed the memory file
        // system it had added: each test brings its own when there is none.
        if (!wxFileSystem::HasHandlerForPath("memory:probe")) {
            memoryHandler = new wxMemoryFSHandler;
            wxFileSystem::AddHandler(memoryHandler);
        }
        // Loaded in English for this test only: left loaded, its objects
        // would be found before those of a desktop controller that a later
        // test of the same process builds.
        const wxString ui = translateKeysInText(getResource("UserInterface.xrc"));
        const wxScopedCharBuffer xrc = ui.utf8_str();
        wxMemoryFSHandler::AddFile(xrcFile, xrc.data(), xrc.length());
        ASSERT_TRUE(wxXmlResource::Get()->Load(wxString("memory:") + xrcFile));
        frame = new wxFrame(nullptr, wxID_ANY, "dialog test parent");
        frame->Show();
    }
    void TearDown() override {
        if (frame)
            frame->Destroy();
        pumpUntil([] { return wxTopLevelWindows.empty(); });
        wxXmlResource::Get()->Unload(wxString("memory:") + xrcFile);
        wxMemoryFSHandler::RemoveFile(xrcFile);
        if (memoryHandler)
            delete wxFileSystem::RemoveHandler(memoryHandler);
        memoryHandler = nullptr;
    }

    template <typename Carrier, typename Record>
    static void deliver(AppEvent<Carrier> event, const Record& record) {
        AppEventBus::post(event, record);
        wxTheApp->ProcessPendingEvents();
    }

    static wxString value(wxDialog* d, const char* name) {
        auto* text = wxDynamicCast(d->FindWindow(XRCID(name)), wxTextCtrl);
        EXPECT_NE(text, nullptr) << name;
        return text ? text->GetValue() : wxString();
    }
    static wxString label(wxDialog* d, const char* name) {
        auto* text = wxDynamicCast(d->FindWindow(XRCID(name)), wxStaticText);
        EXPECT_NE(text, nullptr) << name;
        return text ? text->GetLabelText() : wxString();
    }
    static wxWindow* control(wxDialog* d, const char* name) {
        wxWindow* w = d->FindWindow(XRCID(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    static void press(wxDialog* d, const char* name) {
        wxCommandEvent click(wxEVT_BUTTON, XRCID(name));
        click.SetEventObject(control(d, name));
        d->GetEventHandler()->ProcessEvent(click);
    }
    // A click on a link; answers whether a handler took it (a skipped event
    // would go on to the toolkit, which opens the link's address).
    static bool clickLink(wxDialog* d, const char* name) {
        auto* link = wxDynamicCast(control(d, name), wxHyperlinkCtrl);
        if (!link)
            return false;
        wxHyperlinkEvent click(link, link->GetId(), link->GetURL());
        const bool handled = d->GetEventHandler()->ProcessEvent(click);
        EXPECT_FALSE(click.GetSkipped()) << name << " passes its click on";
        return handled;
    }

    // The next modal dialog: shot under `shot` (unless empty), then `act`,
    // which may end it; otherwise its Close button ends it. `acted` tells
    // the caller afterwards that the dialog came.
    void expectDialogOnScreen(const wxString& shot, std::function<void(wxDialog*)> act, bool& acted) {
        acted = false;
        expectModalDialog("", [shot, act, &acted](wxDialog* d) {
            acted = true;
            if (!shot.empty())
                shootWindow(d, shot);
            act(d);
            if (d->IsModal())
                press(d, "closeButton");
        });
    }

    MemoryApplication app;
    wxFrame* frame = nullptr;

private:
    static constexpr const char* xrcFile = "DialogTestUserInterface.xrc";
    wxFileSystemHandler* memoryHandler = nullptr;
};

} // namespace testutil
