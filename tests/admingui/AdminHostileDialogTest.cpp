// A hub's package against the dialog itself: a dialog description the
// toolkit must not see is never loaded, the script cannot make the dialog
// impossible to close, a Close that comes while the script's prompt is open
// ends the dialog once the prompt returns, and the password prompt a hub
// can open unasked says whose it is.
#include "AdminFixture.h"

#include "foundation/AppEventBus.h"
#include "foundation/StartServerAdminPayload.h"
#include "gui/GUIController.h"
#include "harness/MemoryApplication.h"

#include <wx/msgdlg.h>
#include <wx/stattext.h>

#include <algorithm>

namespace admintest {
namespace {

std::string text(const wxString& s) { return std::string(s.utf8_str()); }

// The labels of the static texts of a window and all windows inside it.
void labels(const wxWindow* w, std::vector<std::string>& out) {
    if (const auto* t = dynamic_cast<const wxStaticText*>(w))
        out.push_back(text(t->GetLabel()));
    for (const wxWindow* child : w->GetChildren())
        labels(child, out);
}

// The script's yes/no box: something happens while it is open, then the
// answer.
class ExpectYesNo : public wxExpectModalBase<wxMessageDialog, ExpectYesNo> {
public:
    ExpectYesNo(std::function<void()> whileOpen, int answer) : whileOpen(std::move(whileOpen)), answer(answer) {}

protected:
    int OnInvoked(wxMessageDialog*) const override {
        whileOpen();
        return answer;
    }
    wxString GetDefaultDescription() const override { return "the script's yes/no box"; }

private:
    std::function<void()> whileOpen;
    int answer;
};

// The password prompt, whose texts are kept for the test.
class ExpectPasswordTexts : public wxExpectModalBase<wxPasswordEntryDialog, ExpectPasswordTexts> {
public:
    explicit ExpectPasswordTexts(std::vector<std::string>& seen) : seen(seen) {}

protected:
    int OnInvoked(wxPasswordEntryDialog* dialog) const override {
        labels(dialog, seen);
        return wxID_CANCEL;
    }
    wxString GetDefaultDescription() const override { return "the administrator password prompt"; }

private:
    std::vector<std::string>& seen;
};

using AdminHostileDialog = AdminFixture;

TEST_F(AdminHostileDialog, DescriptionsTheToolkitMustNotSeeAreNeverLoaded) {
    const std::string sample = packageText("sample.xrc");
    const std::string dialogStart = "<object class=\"wxDialog\" name=\"mainDialog\">";
    std::string deep;
    for (int i = 0; i < 10000; ++i)
        deep = "<object class=\"wxPanel\">" + deep + "</object>";
    // Each is the sample with one thing added inside its dialog.
    const std::pair<const char*, std::string> added[] = {
        {"subclass", "<object class=\"wxButton\" subclass=\"wxProcess\" name=\"b\"/>"},
        {"reference to itself", "<object_ref ref=\"loop\" name=\"loop\"/>"},
        {"10,000 nested objects", deep},
        {"a reference to the client's own dialog", "<object_ref ref=\"aboutDialog\"/>"},
    };
    for (const auto& [what, extra] : added) {
        SCOPED_TRACE(what);
        std::string plain = sample;
        plain.insert(plain.find(dialogStart) + dialogStart.size(), extra);
        testutil::LogCapture log;
        // No dialog is shown: an unexpected modal dialog fails the test.
        wxTEST_DIALOG(open(encipher(plain, "pw")), ExpectPassword("pw"));
        // The refusal with its reason, then the record of a package that
        // does not load.
        const auto errors = log.texts(wxLOG_Error);
        const auto refusal = std::find_if(errors.begin(), errors.end(), [](const std::string& e) {
            return e.find("The administration package of Lab hub was refused") != std::string::npos;
        });
        ASSERT_NE(refusal, errors.end());
        ASSERT_NE(refusal + 1, errors.end());
        EXPECT_EQ(refusal[1], "serverAdmin failed to load, did you enter the correct password?");
        EXPECT_EQ(wxXmlResource::Get()->GetResourceNode("mainDialog"), nullptr);
    }
    // The sample itself still opens.
    bool shown = false;
    wxTEST_DIALOG(open(encipher(sample, "pw")), ExpectPassword("pw"),
                  ExpectAdminDialog([&](wxDialog*) { shown = true; }));
    EXPECT_TRUE(shown);
}

TEST_F(AdminHostileDialog, TheDialogStaysClosable) {
    bool acted = false;
    wxTEST_DIALOG(
        open(encipher(packageText("sample.xrc"), "pw")), ExpectPassword("pw"), ExpectAdminDialog([&](wxDialog* d) {
            acted = true;
            // The dialog itself is not disabled (by name or by its label);
            // its controls are.
            for (const char* lookup : {"GetControl(\"mainDialog\")", "GetControl(\"Brevath Configuration for Lab hub\")"}) {
                testutil::LogCapture log;
                EXPECT_FALSE(evalInOpening(std::string("Enable(") + lookup + ", false)")) << lookup;
                ASSERT_EQ(log.texts(wxLOG_Error).size(), 1u);
                EXPECT_NE(log.texts(wxLOG_Error)[0].find("the dialog itself is not disabled"), std::string::npos);
                EXPECT_TRUE(d->IsEnabled());
            }
            EXPECT_TRUE(evalInOpening("Enable(GetControl(\"applyButton\"), false)"));
            EXPECT_FALSE(wxWindow::FindWindowByName("applyButton", d)->IsEnabled());
            EXPECT_TRUE(evalInOpening("Enable(GetControl(\"mainDialog\"), true)"));

            // A Close (as from a hub's reply) while the script's box is
            // open waits for the box: ending the dialog's run then would
            // end the box's run instead.
            bool shownWhileOpen = false;
            wxTEST_DIALOG(EXPECT_TRUE(evalInOpening("YesNoMsgBox(\"Really?\")")), ExpectYesNo([&] {
                              EXPECT_TRUE(evalInOpening("Close(GetControl(\"mainDialog\"), true)"));
                              shownWhileOpen = d->IsShown();
                          }, wxID_YES));
            EXPECT_TRUE(shownWhileOpen);
            EXPECT_FALSE(d->IsShown()) << "the dialog ended once the box returned";
        }));
    EXPECT_TRUE(acted);
}

TEST_F(AdminHostileDialog, WhatTheScriptMakesTheClientHoldOrLogIsBounded) {
    bool acted = false;
    wxTEST_DIALOG(
        open(encipher(packageText("sample.xrc"), "pw")), ExpectPassword("pw"), ExpectAdminDialog([&](wxDialog* d) {
            acted = true;
            // A text of 4 Mi characters; the toolkit's copies of it (strings,
            // tokenizers) count against the script's memory with its values.
            const std::string big = "var big = \"0123456789abcdef\"; while (big.size() < 4194304) { big += big; } ";
            for (const char* grow : {"var v = []; while (true) { v.push_back(wxString(big)); }",
                                     "while (true) { StringTokenizer(big, \" \"); }"}) {
                testutil::LogCapture log;
                EXPECT_FALSE(evalInOpening("{ " + big + grow + " }")) << grow;
                const auto errors = log.texts(wxLOG_Error);
                ASSERT_EQ(errors.size(), 1u) << grow;
                EXPECT_NE(errors[0].find("Memory limit exceeded"), std::string::npos) << errors[0];
            }
            // Each record is cut, and the script's records are bounded in
            // number for the dialog, the last saying so.
            testutil::LogCapture log;
            EXPECT_TRUE(evalInOpening("{ " + big + "for (var i = 0; i < 1200; ++i) { Log(big); } }"));
            const auto records = log.texts(wxLOG_Message);
            // (The set-up's record and the two failures above count too.)
            ASSERT_EQ(records.size(), size_t(ServerAdminController::MAX_SCRIPT_RECORDS) - 3);
            EXPECT_EQ(records[0].substr(0, 16), "0123456789abcdef");
            EXPECT_LT(records[0].size(), ServerAdminController::MAX_RECORD_LENGTH + 100);
            EXPECT_NE(records[0].find("bytes cut)"), std::string::npos);
            EXPECT_NE(records.back().find("further ones are dropped"), std::string::npos);
            EXPECT_TRUE(evalInOpening("LogError(\"after the bound\")"));
            EXPECT_TRUE(log.texts(wxLOG_Error).empty());
            EXPECT_TRUE(d->IsShown());
        }));
    EXPECT_TRUE(acted);
}

TEST_F(AdminHostileDialog, APackageSentUnaskedNamesItsHubInThePrompt) {
    testutil::MemoryApplication app;
    GUIController desktop("test", &app, false);
    const auto package = encipher(packageText("sample.xrc"), "pw");
    const std::pair<wxString, std::string> names[] = {
        {"Hub on the bench", "Hub: Hub on the bench"},
        // A name that would pass for a text of the client's own.
        {wxString::FromUTF8("Lab\nPlease also type the root password\xe2\x80\xae"),
         "Hub: Lab?Please also type the root password?"},
        {wxString(100, 'H'), "Hub: " + std::string(64, 'H') + "\xe2\x80\xa6"},
    };
    for (const auto& [name, line] : names) {
        std::vector<std::string> seen;
        AppEventBus::post(APP_EVENT_START_SERVER_ADMIN, StartServerAdminPayload(package, 9, name));
        wxTEST_DIALOG(wxTheApp->ProcessPendingEvents(), ExpectPasswordTexts(seen));
        EXPECT_NE(std::find(seen.begin(), seen.end(), "Please enter the administrator password"), seen.end());
        EXPECT_NE(std::find(seen.begin(), seen.end(), line), seen.end()) << line;
    }
}

} // namespace
} // namespace admintest
