#pragma once

// Openings of the administration dialog on the screen: packages enciphered
// under a password, the prompts and file dialogs answered through the
// toolkit's dialog expectations, and the dialog itself handed to the test
// while it is shown.

#include "admin/AdminKey.h"
#include "admin/ServerAdminController.h"
#include "admin/script/Engine.h"
#include "foundation/AppEventId.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/ResourcePack.h"
#include "harness/EventPump.h"
#include "harness/EventRecorder.h"
#include "tests/harness/LogCapture.h"
#include "tests/harness/TempTree.h"
#include "harness/BuildPaths.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/filesys.h>
#include <wx/frame.h>
#include <wx/fs_mem.h>
#include <wx/testing.h>
#include <wx/textdlg.h>
#include <wx/xrc/xmlres.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace admintest {

// The password prompt answered with a text (and OK, or another button).
class ExpectPassword : public wxExpectModalBase<wxPasswordEntryDialog, ExpectPassword> {
public:
    explicit ExpectPassword(const wxString& password, int answer = wxID_OK) : password(password), answer(answer) {}

protected:
    int OnInvoked(wxPasswordEntryDialog* dialog) const override {
        EXPECT_EQ(dialog->GetTitle(), "Enter Password");
        EXPECT_EQ(dialog->GetValue(), "");
        dialog->SetValue(password);
        return answer;
    }
    wxString GetDefaultDescription() const override { return "the administrator password prompt"; }

private:
    wxString password;
    int answer;
};

// A text prompt (GetTextInput): the text typed, then OK or Cancel.
class ExpectTextInput : public wxExpectModalBase<wxTextEntryDialog, ExpectTextInput> {
public:
    ExpectTextInput(const wxString& typed, int answer) : typed(typed), answer(answer) {}

protected:
    int OnInvoked(wxTextEntryDialog* dialog) const override {
        EXPECT_EQ(dialog->GetTitle(), "Harlune");
        dialog->SetValue(typed);
        return answer;
    }
    wxString GetDefaultDescription() const override { return "a text prompt"; }

private:
    wxString typed;
    int answer;
};

// A file dialog: the path chosen and OK, or Cancel. The toolkit's native
// chooser takes the path in its own time, so the answer waits until the
// dialog reports it.
class ExpectFile : public wxExpectModalBase<wxFileDialog, ExpectFile> {
public:
    explicit ExpectFile(const wxString& path, int answer = wxID_OK) : path(path), answer(answer) {}

protected:
    int OnInvoked(wxFileDialog* dialog) const override {
        if (answer != wxID_OK)
            return answer;
        dialog->SetPath(path);
        testutil::pumpUntil([&] { return dialog->GetPath() == path; }, 10000);
        EXPECT_EQ(dialog->GetPath(), path);
        return answer;
    }
    wxString GetDefaultDescription() const override { return "a file dialog"; }

private:
    wxString path;
    int answer;
};

// The administration dialog: instead of its modal run, the test acts on the
// shown dialog; the answer ends the run.
class ExpectAdminDialog : public wxExpectModalBase<wxDialog, ExpectAdminDialog> {
public:
    explicit ExpectAdminDialog(std::function<void(wxDialog*)> act) : act(std::move(act)) {}

protected:
    int OnInvoked(wxDialog* dialog) const override {
        EXPECT_NE(ServerAdminController::active(), nullptr);
        testutil::pumpFor(100);  // let it be drawn
        act(dialog);
        return wxID_CANCEL;
    }
    wxString GetDefaultDescription() const override { return "the administration dialog"; }

private:
    std::function<void(wxDialog*)> act;
};

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline std::string packageText(const std::string& name) {
    return slurp(std::string(HARLUNE_SOURCE_DIR) + "/tests/admin/packages/" + name);
}

inline std::vector<uint8_t> encipher(const std::string& plain, const std::string& password) {
    std::vector<uint8_t> out(plain.size());
    if (!adminEncrypt(password, reinterpret_cast<const uint8_t*>(plain.data()), out.data(), plain.size()))
        ADD_FAILURE() << "cannot encipher under that password";
    return out;
}

// The running controller's script, evaluated as one guarded entry.
inline bool evalInOpening(const std::string& code) {
    ServerAdminController* c = ServerAdminController::active();
    if (!c)
        return false;
    return c->runGuarded([&] { c->getEngine()->eval(code); }, "test entry failed: %s");
}

template <typename T> T evalAs(const std::string& code) {
    try {
        return ServerAdminController::active()->getEngine()->evalAs<T>(code);
    } catch (const std::exception& e) {
        ADD_FAILURE() << code << ": " << e.what();
    }
    return T();
}

class AdminFixture : public ::testing::Test {
protected:
    void SetUp() override {
        static bool once = false;
        if (!once) {
            once = true;
            wxXmlResource::Get()->InitAllHandlers();
            if (!wxFileSystem::HasHandlerForPath("memory:probe"))
                wxFileSystem::AddHandler(new wxMemoryFSHandler);
        }
        // The client's own resources are loaded first, as the desktop does.
        if (!wxXmlResource::Get()->GetResourceNode("aboutDialog")) {
            const wxString ui = getResource("UserInterface.xrc");
            const wxScopedCharBuffer xrc = ui.utf8_str();
            wxMemoryFSHandler::AddFile("AdminTestUserInterface.xrc", xrc.data(), xrc.length());
            ASSERT_TRUE(wxXmlResource::Get()->Load("memory:AdminTestUserInterface.xrc"));
        }
        // The hub directories go below a home of the test's own.
        const char* home = std::getenv("HOME");
        savedHome = home ? home : "";
        setenv("HOME", tree.root().c_str(), 1);
        frame = new wxFrame(nullptr, wxID_ANY, "admin test parent");
        frame->Show();
    }
    void TearDown() override {
        frame->Destroy();
        testutil::pumpFor(50);
        setenv("HOME", savedHome.c_str(), 1);
        // Nothing of an opening outlives it.
        EXPECT_EQ(ServerAdminController::active(), nullptr);
        EXPECT_EQ(wxXmlResource::Get()->GetResourceNode("mainDialog"), nullptr);
        wxFileSystem fs;
        std::unique_ptr<wxFSFile> left(fs.OpenFile("memory:ServerAdmin.xrc"));
        EXPECT_EQ(left, nullptr);
    }

    std::string hubDir(const wxString& server) const {
        return AdminFileAccess::defaultHubDirectory(server);
    }

    // One opening, its constructor and destructor; returns when both ran.
    void open(const std::vector<uint8_t>& package, const wxString& server = "Lab hub", int connectionId = 7) {
        ServerAdminController controller(frame, package.data(), package.size(), connectionId, server);
    }

    testutil::TempTree tree;
    std::string savedHome;
    wxFrame* frame = nullptr;
};

} // namespace admintest
