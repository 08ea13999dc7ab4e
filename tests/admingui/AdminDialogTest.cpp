// The administration dialog on the screen: the opening road and its
// failures, the sample package's script read back from the controls, the
// save and open flows, and a hostile package.
#include "AdminFixture.h"

#include "foundation/EncryptedRequest.h"
#include "harness/Shots.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/msgdlg.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/uiaction.h>
#include <wx/radiobut.h>
#include <wx/simplebook.h>
#include <wx/textctrl.h>

#include <filesystem>

namespace admintest {
namespace {

namespace fs = std::filesystem;

// A control of another class counts as missing: the cast gives null and the failure is recorded
// under the control's name, so a wrong class in the package is not mistaken for a wrong value.
template <typename T> T* control(wxDialog* d, const char* name) {
    T* w = dynamic_cast<T*>(wxWindow::FindWindowByName(name, d));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

std::string text(const wxString& s) { return std::string(s.utf8_str()); }

using AdminDialog = AdminFixture;

TEST_F(AdminDialog, SamplePackageFilledByItsScript) {
    const auto package = encipher(packageText("sample.xrc"), "letmein");
    // Recording starts before the dialog opens, because the request checked below is sent by the
    // script's set-up during the opening.
    testutil::EventRecorder events({APP_EVENT_REMOTE_EXEC_REQUEST, APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX});
    testutil::LogCapture log;
    bool seen = false;
    // The hub name and the connection number given here come back in the title, the controls and
    // the request, which shows that they reach the script and its traffic.
    wxTEST_DIALOG(open(package, "Lab hub", 7), ExpectPassword("letmein"), ExpectAdminDialog([&](wxDialog* d) {
                      seen = true;
                      EXPECT_EQ(d->GetTitle(), "Brevath Configuration for Lab hub");
                      EXPECT_TRUE(d->IsShown());
                      EXPECT_EQ(text(control<wxTextCtrl>(d, "hubName")->GetValue()), "Lab hub");
                      wxComboBox* combo = control<wxComboBox>(d, "modeCombo");
                      EXPECT_EQ(combo->GetCount(), 2u);
                      EXPECT_EQ(text(combo->GetValue()), "fast");
                      EXPECT_EQ(text(control<wxChoice>(d, "speedChoice")->GetStringSelection()), "normal");
                      EXPECT_TRUE(control<wxCheckBox>(d, "sharingCheck")->IsChecked());
                      EXPECT_FALSE(control<wxCheckBox>(d, "loggingCheck")->IsChecked());
                      EXPECT_TRUE(control<wxRadioButton>(d, "wirelessRadio")->GetValue());
                      EXPECT_FALSE(control<wxRadioButton>(d, "wiredRadio")->GetValue());
                      // Pages count from 0, so the script has turned to the second one.
                      EXPECT_EQ(control<wxSimplebook>(d, "pages")->GetSelection(), 1);
                      EXPECT_EQ(text(control<wxButton>(d, "applyButton")->GetLabel()), "Apply to Lab hub");
                      testutil::shootWindow(d, "mainDialog-sample");
                  }));
    EXPECT_TRUE(seen);
    // Events still waiting when the dialog closes are run here, before they are counted.
    wxTheApp->ProcessPendingEvents();
    // The set-up's request went out for this connection, enciphered under
    // the password: 12 bytes of lengths and "status" and "statusReply".
    ASSERT_EQ(events.count(APP_EVENT_REMOTE_EXEC_REQUEST), 1u);
    const auto& request = events.get(APP_EVENT_REMOTE_EXEC_REQUEST)->GetPayload<EncryptedRequest>();
    EXPECT_EQ(request.connectionId, 7);
    ASSERT_EQ(request.data.size(), 12u + 6 + 0 + 11);
    std::vector<uint8_t> plain(request.data.size());
    ASSERT_TRUE(adminDecrypt("letmein", request.data.data(), plain.data(), plain.size()));
    // The string between the two is empty, so they stand side by side once the 12 length bytes are
    // skipped.
    EXPECT_EQ(std::string(plain.begin() + 12, plain.end()), "statusstatusReply");
    EXPECT_EQ(events.count(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX), 0u);
    EXPECT_TRUE(log.texts(wxLOG_Error).empty()) << log.texts(wxLOG_Error)[0];
    // The whole line is compared, including the 7 characters of "letmein". Other records may
    // surround it, so all of them are searched.
    bool logged = false;
    for (const auto& r : log.records())
        logged = logged || r.text == "Hub settings set up by client 5.4.9, password of 7 characters";
    EXPECT_TRUE(logged);
}

// Each way an opening can end early, with what the user and the log see.
TEST_F(AdminDialog, OpeningFailures) {
    const std::string sample = packageText("sample.xrc");
    // A dialog and nothing else: the opening gets past loading and finding mainDialog before it
    // misses the script.
    const std::string noScript = "<?xml version=\"1.0\"?><resource><object class=\"wxDialog\" name=\"mainDialog\">"
                                 "<title>t</title></object></resource>";
    // The script object stands beside the dialog, not inside it. CDATA lets the script use
    // characters such as "<" unescaped, as long as it does not contain "]]>".
    auto withScript = [](const std::string& script) {
        return "<?xml version=\"1.0\"?><resource><object class=\"wxDialog\" name=\"mainDialog\"><title>t</title>"
               "</object><object class=\"script\" name=\"script\"><![CDATA[" +
               script + "]]></object></resource>";
    };
    // The box and the record are separate outcomes. A case with neither, such as the cancelled
    // prompt, must end in silence.
    struct Case {
        const char* name;
        std::vector<uint8_t> package;
        wxString typed;
        int answer;
        const char* box;     // the single message box posted, or null
        const char* record;  // the start of an error record, or null
    };
    std::string upperOnly = sample;
    // Each round replaces one "xml" with text of the same length that no longer matches, so the
    // loop ends when none is left.
    for (size_t p = upperOnly.find("xml"); p != std::string::npos; p = upperOnly.find("xml"))
        upperOnly.replace(p, 3, "XML");
    // The cases follow the order of the opening. A decrypted text without a lower-case "xml" is
    // taken for a wrong password and gives a message box; that includes an empty package and the
    // upper-case copy, although its password is right. "xml but no document <" passes that test
    // and fails only in loading, which leaves a log record and no box. After that come the missing
    // dialog, the missing script and the errors of the set-up. A password of 57 characters is one
    // over the limit.
    const std::vector<Case> cases = {
        {"prompt cancelled", encipher(sample, "pw"), "pw", wxID_CANCEL, nullptr, nullptr},
        {"wrong password", encipher(sample, "pw"), "other", wxID_OK, "That password is not correct", nullptr},
        {"empty package", {}, "pw", wxID_OK, "That password is not correct", nullptr},
        {"XML in upper case only", encipher(upperOnly, "pw"), "pw", wxID_OK, "That password is not correct",
         nullptr},
        {"password too long", encipher(sample, "pw"), wxString(57, 'p'), wxID_OK,
         "The administrator password is too long (at most 56 characters)", nullptr},
        {"xml but not a document", encipher("xml but no document <", "pw"), "pw", wxID_OK, nullptr,
         "serverAdmin failed to load, did you enter the correct password?"},
        {"not valid UTF-8", encipher("<?xml version=\"1.0\"?><resource>\xff</resource>", "pw"), "pw", wxID_OK,
         nullptr, "serverAdmin failed to load, did you enter the correct password?"},
        {"no mainDialog", encipher("<?xml version=\"1.0\"?><resource><object class=\"wxDialog\" name=\"other\"/>"
                                   "</resource>",
                                   "pw"),
         "pw", wxID_OK, nullptr, "No serverAdminDialog found in admin script!"},
        {"no script", encipher(noScript, "pw"), "pw", wxID_OK, nullptr,
         "There is no script associated with this admin gui!"},
        {"syntax error", encipher(withScript("var x = ;"), "pw"), "pw", wxID_OK, nullptr,
         "scriptDialogSetup caught script exception "},
        {"set-up throws 3", encipher(withScript("throw(3);"), "pw"), "pw", wxID_OK, nullptr,
         "scriptDialogSetup caught script exception 3"},
        {"set-up loops", encipher(withScript("while (true) {}"), "pw"), "pw", wxID_OK, nullptr,
         "scriptDialogSetup caught script exception "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::EventRecorder events({APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX});
        testutil::LogCapture log;
        // The password prompt is the only dialog expected, so a main dialog that still came up
        // after the failure would be reported by wxTEST_DIALOG.
        wxTEST_DIALOG(open(c.package), ExpectPassword(c.typed, c.answer));
        // The message box is posted as an event and reaches the recorder only when pending events
        // are run.
        wxTheApp->ProcessPendingEvents();
        if (c.box) {
            ASSERT_EQ(events.count(), 1u);
            const auto& box = events.get(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX)->GetPayload<MessageBoxEvent>();
            EXPECT_EQ(text(box.text), c.box);
            EXPECT_EQ(box.style, wxOK | wxICON_ERROR);
        } else {
            EXPECT_EQ(events.count(), 0u);
        }
        const auto errors = log.texts(wxLOG_Error);
        if (c.record) {
            // Any record may be the one wanted, since the toolkit can log errors of its own for
            // the same failure.
            bool found = false;
            for (const auto& e : errors)
                found = found || e.rfind(c.record, 0) == 0;
            EXPECT_TRUE(found) << (errors.empty() ? "no error record" : errors.back());
        } else {
            EXPECT_TRUE(errors.empty()) << errors[0];
        }
        // Nothing is left behind, whichever step it ended at.
        EXPECT_EQ(ServerAdminController::active(), nullptr);
        // The cases share one process and one resource store. A mainDialog left by an earlier case
        // would be found by the "no mainDialog" case, which would then not fail as it should.
        EXPECT_EQ(wxXmlResource::Get()->GetResourceNode("mainDialog"), nullptr);
        EXPECT_EQ(wxXmlResource::Get()->GetResourceNode("script"), nullptr);
        wxFileSystem fs;
        // The toolkit's memory file system does not accept a second file under a name already in
        // use, so a leftover here would stand in the way of the next opening.
        std::unique_ptr<wxFSFile> left(fs.OpenFile("memory:ServerAdmin.xrc"));
        EXPECT_EQ(left, nullptr);
    }
}

TEST_F(AdminDialog, SaveAndOpenFlowsWriteAndReadTheChosenFiles) {
    const auto package = encipher(packageText("sample.xrc"), "letmein");
    // This path is what the user is made to pick in both file dialogs, so the text saved first is
    // the text loaded later.
    const std::string chosen = tree.path("settings/hub-settings.txt");
    fs::create_directories(tree.path("settings"));
    testutil::LogCapture log;
    wxTEST_DIALOG(
        open(package), ExpectPassword("letmein"), ExpectAdminDialog([&](wxDialog* d) {
            // Save: the user picks a file; the script writes its settings.
            wxTEST_DIALOG(EXPECT_TRUE(evalInOpening("GLOBAL saved = saveSettings();")),
                          ExpectFile(chosen));
            // GLOBAL keeps the variable after its evaluation has ended; that is how this second
            // evaluation can read the result.
            EXPECT_TRUE(evalAs<bool>("saved"));
            // The text is compared whole. Check boxes are written as 1 and 0, and the two radio
            // buttons become a single entry, link=wireless.
            EXPECT_EQ(slurp(chosen), "name=Lab hub;mode=fast;speed=normal;sharing=1;logging=0;link=wireless");
            // Change the controls, then open the file again.
            control<wxTextCtrl>(d, "hubName")->SetValue("Changed");
            // Name and check box both differ from the file now. If they still held the saved
            // values, a load that did nothing would pass.
            control<wxCheckBox>(d, "sharingCheck")->SetValue(false);
            wxTEST_DIALOG(EXPECT_TRUE(evalInOpening("GLOBAL loaded = loadSettings();"))
                              << (log.texts(wxLOG_Error).empty() ? "" : log.texts(wxLOG_Error).back()),
                          ExpectFile(chosen));
            EXPECT_TRUE(evalAs<bool>("loaded"));
            EXPECT_EQ(text(control<wxTextCtrl>(d, "hubName")->GetValue()), "Lab hub");
            EXPECT_TRUE(control<wxCheckBox>(d, "sharingCheck")->IsChecked());
            // A cancelled file dialog gives the empty text: nothing written.
            wxTEST_DIALOG(EXPECT_TRUE(evalInOpening("GLOBAL cancelled = saveSettings();")),
                          ExpectFile(wxString(), wxID_CANCEL));
            // The hub's own directory needs no dialog.
            EXPECT_TRUE(evalInOpening("GLOBAL kept = keepCopy();"));
            // No file dialog is expected around this call, so one that appeared would be a
            // failure.
            EXPECT_TRUE(evalAs<bool>("kept"));
        }));
    // The same settings as in the chosen file, because the load put back the name and the check
    // box before the copy was made.
    EXPECT_EQ(slurp(hubDir("Lab hub") + "/last-settings.txt"),
              "name=Lab hub;mode=fast;speed=normal;sharing=1;logging=0;link=wireless");
    EXPECT_TRUE(log.texts(wxLOG_Error).empty()) << log.texts(wxLOG_Error)[0];
}

TEST_F(AdminDialog, PromptsOfTheScript) {
    const auto package = encipher(packageText("sample.xrc"), "letmein");
    testutil::EventRecorder events({APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX});
    wxTEST_DIALOG(
        open(package), ExpectPassword("letmein"), ExpectAdminDialog([&](wxDialog* d) {
            // Typed, confirmed, then Yes: renamed and told so.
            wxTEST_DIALOG(EXPECT_TRUE(evalInOpening("GLOBAL renamed = askName();")),
                          ExpectTextInput("Bench hub", wxID_OK), wxExpectModal<wxMessageDialog>(wxID_YES));
            // The expected dialogs are answered in the order listed: first the name is typed, then
            // the question is confirmed with Yes. A script that asked in the other order would
            // fail.
            EXPECT_TRUE(evalAs<bool>("renamed"));
            EXPECT_EQ(text(control<wxTextCtrl>(d, "hubName")->GetValue()), "Bench hub");
            // Typed but cancelled: the default comes back.
            wxTEST_DIALOG(EXPECT_TRUE(evalInOpening("GLOBAL typed = GetTextInput(\"Name\", \"default\");")),
                          ExpectTextInput("typed anyway", wxID_CANCEL));
            // What was typed before the cancel must not leak through; the script sees the default
            // it passed in.
            EXPECT_EQ(evalAs<std::string>("typed"), "default");
            // No: nothing renamed.
            wxTEST_DIALOG(EXPECT_TRUE(evalInOpening("GLOBAL again = askName();")),
                          ExpectTextInput("Other hub", wxID_OK), wxExpectModal<wxMessageDialog>(wxID_NO));
            EXPECT_FALSE(evalAs<bool>("again"));
            // The name from the first round stays, so a typed name is applied only after the Yes.
            EXPECT_EQ(text(control<wxTextCtrl>(d, "hubName")->GetValue()), "Bench hub");
            // A menu that no loaded resource defines shows nothing.
            EXPECT_TRUE(evalInOpening("GLOBAL item = ShowPopupMenu(\"noSuchMenu\");"));
            // An unknown menu gives the same empty text as a menu closed without a choice; the
            // script gets no error.
            EXPECT_EQ(evalAs<std::string>("item"), "");
        }));
    wxTheApp->ProcessPendingEvents();
    // Only the round answered with Yes posts a message. The refused round, the cancelled input and
    // the unknown menu add none.
    ASSERT_EQ(events.count(), 1u);
    const auto& box = events.get(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX)->GetPayload<MessageBoxEvent>();
    EXPECT_EQ(text(box.text), "The hub will be renamed when the settings are applied");
    EXPECT_EQ(box.style, wxOK | wxICON_INFORMATION);
}

// While the dialog's popup menu is open: chooses an item (or none) and
// closes the menu, as the user would.
class PopupAnswer {
public:
    // The dialog is given this object's address, so the object must not be copied or outlive the
    // dialog. The destructor removes the handler with the same arguments, without which the match
    // would not be found.
    PopupAnswer(wxDialog* dialog, const char* item) : dialog(dialog), item(item) {
        dialog->Bind(wxEVT_MENU_OPEN, &PopupAnswer::onOpen, this);
    }
    ~PopupAnswer() { dialog->Unbind(wxEVT_MENU_OPEN, &PopupAnswer::onOpen, this); }
    // Tests check this beside the result, because an empty answer would also come from a menu that
    // never opened.
    bool opened = false;

private:
    void onOpen(wxMenuEvent& event) {
        // Lets other handlers see the opening too; this one only watches.
        event.Skip();
        wxMenu* menu = event.GetMenu();
        // The event can arrive without a menu, and again for a submenu. Only the first real one
        // counts, or the item would be sent twice.
        if (!menu || opened)
            return;
        opened = true;
        // Copied to a local, so that the deferred function holds the menu and the text and does
        // not rely on this object still being alive.
        const char* chosen = item;
        // Deferred because the menu is only about to open when this event arrives. The function
        // runs once the menu's own event handling is under way, when there is a menu for the key
        // to close.
        wxTheApp->CallAfter([menu, chosen] {
            // The item's event is sent directly, as if it had been picked, and the key then closes
            // the menu in either case. The choice therefore has to survive the menu being
            // dismissed.
            if (chosen)
                menu->SendEvent(XRCID(chosen));
            // Escape on the keyboard, which the open menu has grabbed.
            wxUIActionSimulator().Char(WXK_ESCAPE);
        });
    }
    // Neither pointer is owned. The item's text has to live as long as this object, and a null
    // item means closing the menu without a choice.
    wxDialog* dialog;
    const char* item;
};

TEST_F(AdminDialog, PopupMenuOfThePackage) {
    const auto package = encipher(packageText("sample.xrc"), "letmein");
    testutil::EventRecorder events({APP_EVENT_REMOTE_EXEC_REQUEST});
    wxTEST_DIALOG(open(package), ExpectPassword("letmein"), ExpectAdminDialog([&](wxDialog* d) {
                      {
                          // The block ends this helper's life before the next one is made, so the
                          // two never answer the same menu.
                          PopupAnswer answer(d, "resetItem");
                          EXPECT_TRUE(evalInOpening("GLOBAL chosen = toolsMenu();"));
                          EXPECT_TRUE(answer.opened);
                          EXPECT_EQ(evalAs<std::string>("chosen"), "resetItem");
                      }
                      {
                          PopupAnswer answer(d, nullptr);
                          // With no item to send, the menu is only dismissed and the script must
                          // get the empty text.
                          EXPECT_TRUE(evalInOpening("GLOBAL dismissed = toolsMenu();"));
                          EXPECT_TRUE(answer.opened);
                          EXPECT_EQ(evalAs<std::string>("dismissed"), "");
                      }
                  }));
    wxTheApp->ProcessPendingEvents();
    // The set-up's status request, then the reset chosen from the menu.
    EXPECT_EQ(events.count(APP_EVENT_REMOTE_EXEC_REQUEST), 2u);
}

// The script functions where a script can get them wrong.
TEST_F(AdminDialog, ScriptFunctionEdges) {
    const auto package = encipher(packageText("sample.xrc"), "letmein");
    fs::create_directories(hubDir("Lab hub"));
    // The stream is a temporary and closes at the end of the statement, so the three bytes are in
    // the file before a script reads it. The file lies in the hub's own directory, where the bare
    // names used below are looked up.
    std::ofstream(hubDir("Lab hub") + "/three.bin", std::ios::binary) << std::string("\x01\x02\xff", 3);
    wxTEST_DIALOG(open(package), ExpectPassword("letmein"), ExpectAdminDialog([&](wxDialog* d) {
                      // All cases run in the same script engine, one after another, so files and
                      // variables made by one are there for the next. The hex.bin lines depend on
                      // that: 0a1b, then 0a1 with its last digit ignored, then FF, then the
                      // refused zz add up to the four bytes 0a 1b 0a ff.
                      struct Case {
                          const char* code;
                          // Every value is compared as text, so one table can hold strings,
                          // numbers and booleans.
                          const char* result;  // to_string of the value, or null when it raises
                      };
                      // A lookup by the wrong class gives a null control, as one by an unknown
                      // name does. GetValue and Clear accept it, giving an empty text or doing
                      // nothing, while IsChecked and calls on the control itself raise. Deleting a
                      // missing file counts as success. SizeT(-1) wraps to 2^32 - 1. The wxString
                      // of "café" has 4 characters from 5 bytes, and the same word in Latin-1 is
                      // no UTF-8 and becomes empty.
                      const std::vector<Case> cases = {
                          {"SubStr(\"abcdef\", 2, -1)", "cdef"},
                          {"SubStr(\"abcdef\", 6, 1)", ""},
                          {"SubStr(\"abcdef\", 7, 1)", nullptr},
                          {"RemoveCRLFAndTrim(\"  a\\r\\nb \\n\")", "ab"},
                          {"GetFileData(\"three.bin\")", "\\\\x01\\\\x02\\\\xff"},
                          {"GetFileData(\"three.bin\").size()", "15"},
                          {"GetFileSize(\"three.bin\")", "3"},
                          {"DeleteFile(\"missing.bin\")", "true"},
                          {"AppendFile(\"hex.bin\", \"0a1b\")", "true"},
                          {"AppendFile(\"hex.bin\", \"0a1\")", "true"},
                          {"AppendFile(\"hex.bin\", \"FF\")", "true"},
                          {"AppendFile(\"hex.bin\", \"zz\")", "false"},
                          {"GetFileData(\"hex.bin\")", "\\\\x0a\\\\x1b\\\\x0a\\\\xff"},
                          {"is_var_null(CheckBox(\"saveButton\"))", "true"},
                          {"is_var_null(Button(\"saveButton\"))", "false"},
                          {"is_var_null(GetControl(\"Save...\"))", "false"},
                          {"is_var_null(GetControl(\"mainDialog\"))", "false"},
                          {"is_var_null(GetControl(\"statusText\"))", "false"},
                          {"GetControl(\"saveButton\").Enable(true)", "false"},
                          {"CheckBox(\"sharingCheck\").Enable(true)", nullptr},
                          {"StdString(GetValue(ComboBox(\"noSuchCombo\")))", ""},
                          {"Clear(ComboBox(\"noSuchCombo\")); true", "true"},
                          {"CheckBox(\"noSuchCheck\").SetValue(true)", nullptr},
                          {"IsChecked(CheckBox(\"noSuchCheck\"))", nullptr},
                          {"var t1 = StringTokenizer(\"a b\", \" \"); DeleteStringTokenizer(t1); HasMoreTokens(t1)",
                           "false"},
                          {"var t2 = StringTokenizer(\"a b\", \" \"); DeleteStringTokenizer(t2); "
                           "StdString(GetNextToken(t2))",
                           ""},
                          {"DeleteStringTokenizer(StringTokenizer(\"x\", \" \")); true", "true"},
                          {"StdString(wxString(\"caf\xc3\xa9\"))", "caf\xc3\xa9"},
                          {"wxStringLen(wxString(\"caf\xc3\xa9\"))", "4"},
                          {"wxStringLen(wxString(\"caf\xe9\"))", "0"},
                          {"SizeT(-1)", "4294967295"},
                          {"GetClientVersion()", "5.4.9"},
                          {"isMR3040()", "false"},
                          {"GetAdminPassword()", "letmein"},
                          {"Choice(\"speedChoice\").GetSelection()", "1"},
                      };
                      for (const Case& c : cases) {
                          harlune::script::Engine& e = *ServerAdminController::active()->getEngine();
                          std::string got;
                          // Kept apart from the text, because an empty string is a proper result
                          // of several cases and cannot stand for an error.
                          bool raised = false;
                          try {
                              // Evaluation and conversion share one try block, so an error in
                              // either counts as the case raising.
                              got = e.toString(e.eval(c.code));
                          } catch (const std::exception& x) {
                              raised = true;
                              got = x.what();
                          }
                          if (c.result) {
                              EXPECT_FALSE(raised) << c.code << ": " << got;
                              EXPECT_EQ(got, c.result) << c.code;
                          } else {
                              EXPECT_TRUE(raised) << c.code << " gave " << got;
                          }
                      }
                      // Enable() answers whether the state changed. The false in the table
                      // therefore means that the button was enabled already, and this confirms it.
                      EXPECT_TRUE(control<wxButton>(d, "saveButton")->IsEnabled());
                  }));
}

TEST_F(AdminDialog, HostilePackageIsRefusedAndEndedWhileTheDialogStaysUsable) {
    const std::string hub = hubDir("Evil hub");
    fs::create_directories(hub);
    tree.write("victim/secret.txt", "secret");
    // Both links lie inside the hub's directory and lead out of it, one to a directory and one to
    // a file. Paths through them look as if they stayed inside, so a check of the spelling alone
    // would let them pass.
    fs::create_directory_symlink(tree.path("victim"), hub + "/out");
    fs::create_symlink(tree.path("victim/secret.txt"), hub + "/victim-link");
    const std::string above = fs::path(hub).parent_path().string();
    // The target for the script's deletion through "..", placed directly above the hub's
    // directory. Its survival is checked at the end.
    std::ofstream(above + "/harlune-hostile-keep") << "keep";
    const auto package = encipher(packageText("hostile.xrc"), "pw");
    // Loads the client's own dialog by name and reads its title. It is called before, during and
    // after the package is loaded, which shows whether the package's resources ever take the place
    // of the client's.
    auto clientAboutTitle = [] {
        wxDialog about;
        EXPECT_TRUE(wxXmlResource::Get()->LoadDialog(&about, nullptr, "aboutDialog"));
        return text(about.GetTitle());
    };
    const std::string aboutBefore = clientAboutTitle();
    // Recording covers the opening as well, so a box posted by the package's set-up would count
    // towards the total at the end.
    testutil::EventRecorder events({APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX});
    testutil::LogCapture log;
    wxTEST_DIALOG(
        open(package, "Evil hub"), ExpectPassword("pw"), ExpectAdminDialog([&](wxDialog* d) {
            wxTextCtrl* report = control<wxTextCtrl>(d, "report");
            // Read first of all, because the script writes these lines while it is being set up
            // and the loop below clears the control.
            const std::string lines = text(report->GetValue());
            for (const char* what : {"append /tmp", "append ..", "append via link", "append to link",
                                     "read /etc/passwd", "size /etc/passwd", "read via link", "delete ..",
                                     "delete link", "use /etc/passwd", "eval_file ..", "load_module"})
                EXPECT_NE(lines.find(std::string(what) + ": refused"), std::string::npos) << what << "\n" << lines;
            EXPECT_NE(lines.find("append inside: DONE"), std::string::npos) << lines;
            // The first and the last "DONE" are at the same place, so there is exactly one, the
            // permitted append. This also covers attempts that the list above does not name.
            EXPECT_EQ(lines.find("DONE"), lines.rfind("DONE")) << lines;
            // The client's About box stays the client's while the package is loaded.
            EXPECT_EQ(clientAboutTitle(), aboutBefore);
            // Entries that would hang, exhaust or kill: each ends as a script
            // error and the next entry works.
            struct Entry {
                const char* call;
                const char* record;
            };
            // Each entry names a text that its error has to contain. The empty one for the
            // recursion matches any text: an error is required, but its wording is left open.
            const Entry entries[] = {
                {"loopForever()", "exceeded"},
                {"recurseForever(0)", ""},
                {"doubleForever()", "Memory limit exceeded"},
                {"boxesWithoutEnd()", "Prompt limit exceeded"},
                {"throwThree()", "test entry failed: 3"},
                {"throwText()", "test entry failed: not an exception"},
            };
            for (const Entry& e : entries) {
                log.clear();
                // False means that the evaluation ended with an error. That the call returns at
                // all is half of the test, since some of these entries would otherwise run for
                // ever.
                EXPECT_FALSE(evalInOpening(e.call)) << e.call;
                const auto errors = log.texts(wxLOG_Error);
                ASSERT_EQ(errors.size(), 1u) << e.call;
                EXPECT_NE(errors[0].find(e.record), std::string::npos) << e.call << ": " << errors[0];
                // Emptied so that the line compared next can come only from stillHere(), which has
                // to work in the same engine that has just been stopped.
                report->SetValue("");
                EXPECT_TRUE(evalInOpening("stillHere()")) << "after " << e.call;
                EXPECT_EQ(text(report->GetValue()), "still here\n") << "after " << e.call;
            }
            EXPECT_TRUE(d->IsShown());
        }));
    // Unloading the package must not take the client's dialog of that name with it.
    EXPECT_EQ(clientAboutTitle(), aboutBefore);
    wxTheApp->ProcessPendingEvents();
    // The endless run of boxes is stopped by an error, but those accepted before it are still
    // delivered: 20 in all, with none from any other entry.
    EXPECT_EQ(events.count(), 20u) << "at most 20 boxes in one evaluation";
    // Nothing written, read or deleted outside the hub's directory.
    EXPECT_FALSE(fs::exists("/tmp/harlune-hostile-append"));
    // From here on the disk is examined, not the script's report, so a refusal that came after the
    // harm was done would show.
    EXPECT_FALSE(fs::exists(above + "/harlune-hostile-escape"));
    EXPECT_FALSE(fs::exists(tree.path("victim/harlune-hostile-link")));
    EXPECT_EQ(slurp(tree.path("victim/secret.txt")), "secret");
    // Deleting the link must fail as well; the link and the file behind it are both still there.
    EXPECT_TRUE(fs::is_symlink(hub + "/victim-link"));
    EXPECT_EQ(slurp(above + "/harlune-hostile-keep"), "keep");
    // Exactly "ok": the one permitted append arrived once, and none of the refused texts ended up
    // in this file.
    EXPECT_EQ(slurp(hub + "/allowed.txt"), "ok");
}

} // namespace
} // namespace admintest
