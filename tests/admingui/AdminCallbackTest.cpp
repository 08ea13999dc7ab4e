// The administration dialog driven from both sides: which controls of the
// sample dialog call the script, the failure records of the callbacks, the
// server's replies (well formed, malformed, hostile) and the password
// change.
#include "AdminFixture.h"

#include "admin/AdminTraffic.h"
#include "foundation/AppEventBus.h"
#include "foundation/EncryptedRequest.h"
#include "foundation/RemoteExecResponse.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

namespace admintest {
namespace {

// Gives UTF-8 bytes, so that toolkit text compares with the script's strings and prints readably
// in a failure.
std::string text(const wxString& s) { return std::string(s.utf8_str()); }

// The sample package with another script in place of its own.
std::string sampleWithScript(const std::string& script) {
    // Only the first CDATA section is exchanged, so the script has to be the first one in the
    // package. The new script must not contain "]]>", which would end the section early and leave
    // the rest as markup.
    std::string xrc = packageText("sample.xrc");
    const std::string open = "<![CDATA[", close = "]]>";
    const size_t from = xrc.find(open);
    const size_t to = xrc.find(close, from);
    EXPECT_NE(from, std::string::npos);
    EXPECT_NE(to, std::string::npos);
    // Both markers are kept: the head runs to the end of the opening one, and the tail begins at
    // the closing one.
    return xrc.substr(0, from + open.size()) + script + xrc.substr(to);
}

// Callbacks that only say what they were given.
const char recordingScript[] = R"(
def buttonClicked(name) { Log("button " + name); }
def radioButtonClicked(name) { Log("radio " + name); }
def choiceSelected(name, selection) { Log("choice " + name + " " + selection); }
def checkClicked(name, checked) { Log("check " + name + " " + to_string(checked)); }
)";

// What the toolkit sends when the user works a control: the event comes
// from the control and climbs to the dialog. Answers whether a handler
// kept it.
bool work(wxWindow* control, wxEventType type, int integer = 0, const wxString& string = wxString()) {
    // The control itself is not changed by this. Whatever a handler should learn, such as a ticked
    // box or the chosen text, has to be passed in as the integer and the string.
    wxCommandEvent event(type, control->GetId());
    event.SetEventObject(control);
    event.SetInt(integer);
    event.SetString(string);
    // For a handler that calls Skip() the answer is false, just as when there is no handler at
    // all.
    return control->GetEventHandler()->ProcessEvent(event);
}

// The search is confined to the dialog and its children, so a window of the same name elsewhere in
// the application is not taken.
wxWindow* named(wxDialog* d, const char* name) {
    wxWindow* w = wxWindow::FindWindowByName(name, d);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

std::vector<std::string> messages(const testutil::LogCapture& log) { return log.texts(wxLOG_Message); }
std::vector<std::string> errors(const testutil::LogCapture& log) { return log.texts(wxLOG_Error); }

// A reply as the server sends it: the three strings enciphered under the
// password.
std::vector<uint8_t> reply(const std::string& password, const std::string& result, const std::string& callback,
                           const std::string& extra) {
    // Copied by iterators because the encoded lengths are full of zero bytes, at which a C string
    // would end.
    const std::vector<uint8_t> plain = StringTriple(result, callback, extra).encode();
    return encipher(std::string(plain.begin(), plain.end()), password);
}

// Pending events are run before returning, so that a test can look at the reply's effect on its
// next line.
void deliverReply(const std::vector<uint8_t>& bytes) {
    AppEventBus::post(APP_EVENT_REMOTE_EXEC_RESPONSE, RemoteExecResponse(bytes));
    wxTheApp->ProcessPendingEvents();
}

// Enciphering keeps the length, so the size of the request's data also serves for the output
// buffer. The result may hold zero bytes and is compared as a std::string of explicit length.
std::string plaintext(const EncryptedRequest& request, const std::string& password) {
    std::vector<uint8_t> plain(request.data.size());
    EXPECT_TRUE(adminDecrypt(password, request.data.data(), plain.data(), plain.size()));
    return std::string(plain.begin(), plain.end());
}

using AdminCallback = AdminFixture;

TEST_F(AdminCallback, WiringOfTheSampleDialog) {
    // With the recording script in place, a wired control leaves one message and changes nothing
    // else, so the cases do not influence each other.
    const auto package = encipher(sampleWithScript(recordingScript), "letmein");
    testutil::LogCapture log;
    // Set inside the dialog's lambda. The check at the end of the test fails if the lambda was
    // never entered, when none of the checks in it would have run.
    bool seen = false;
    wxTEST_DIALOG(open(package), ExpectPassword("letmein"), ExpectAdminDialog([&](wxDialog* d) {
                      seen = true;
                      // This button has no name to search by, so its label has to identify it.
                      wxWindow* unnamed = wxWindow::FindWindowByLabel("Unnamed", d);
                      ASSERT_NE(unnamed, nullptr);
                      struct Case {
                          wxWindow* control;
                          wxEventType type;
                          int integer;
                          const char* string;
                          const char* call;  // what the script was given, or null: not wired
                      };
                      // The script gets a choice as its text, not its index: index 2 with "fast"
                      // is logged as "choice speedChoice fast". A check box's integer arrives as a
                      // boolean, 1 as true and 0 as false.
                      const std::vector<Case> cases = {
                          {named(d, "saveButton"), wxEVT_BUTTON, 0, "", "button saveButton"},
                          {named(d, "applyButton"), wxEVT_BUTTON, 0, "", "button applyButton"},
                          {named(d, "wxID_OK"), wxEVT_BUTTON, 0, "", "button wxID_OK"},
                          {named(d, "sharingCheck"), wxEVT_CHECKBOX, 1, "", "check sharingCheck true"},
                          {named(d, "sharingCheck"), wxEVT_CHECKBOX, 0, "", "check sharingCheck false"},
                          {named(d, "loggingCheck"), wxEVT_CHECKBOX, 1, "", "check loggingCheck true"},
                          {named(d, "speedChoice"), wxEVT_CHOICE, 2, "fast", "choice speedChoice fast"},
                          {named(d, "wiredRadio"), wxEVT_RADIOBUTTON, 1, "", "radio wiredRadio"},
                          {named(d, "wirelessRadio"), wxEVT_RADIOBUTTON, 1, "", "radio wirelessRadio"},
                          // A bitmap button, a button without a name and
                          // other classes are not wired; nor is another event
                          // of a wired control.
                          {named(d, "logoButton"), wxEVT_BUTTON, 0, "", nullptr},
                          {unnamed, wxEVT_BUTTON, 0, "", nullptr},
                          {named(d, "modeCombo"), wxEVT_COMBOBOX, 0, "slow", nullptr},
                          {named(d, "hubName"), wxEVT_TEXT, 0, "", nullptr},
                          {named(d, "speedChoice"), wxEVT_BUTTON, 0, "", nullptr},
                      };
                      for (const Case& c : cases) {
                          // The event type is part of the description because a control can occur
                          // twice: speedChoice is wired for its choice event and not for a button
                          // event.
                          const std::string what = text(c.control->GetName()) + " " +
                                                   text(wxString::Format("%d", int(c.type)));
                          // Emptied for each case, so that the messages compared below come from
                          // this one event.
                          log.clear();
                          const bool kept = work(c.control, c.type, c.integer, c.string);
                          // A wired event must be kept from the toolkit, and an unwired one must
                          // be left to it. For wxID_OK this matters most, since wxDialog's own
                          // handling of that button would end the dialog.
                          EXPECT_EQ(kept, c.call != nullptr) << what;
                          if (c.call)
                              EXPECT_EQ(messages(log), std::vector<std::string>{c.call}) << what;
                          else
                              EXPECT_TRUE(messages(log).empty()) << what << ": " << messages(log)[0];
                          EXPECT_TRUE(errors(log).empty()) << what << ": " << errors(log)[0];
                      }
                      // The button named after the standard OK id was the
                      // script's: the dialog did not end.
                      EXPECT_TRUE(d->IsShown());
                      // The close box still ends it, although the toolkit
                      // would turn it into a click on that button.
                      log.clear();
                      d->Close();
                      EXPECT_FALSE(d->IsShown());
                      // Had closing gone through the script's button, "button wxID_OK" would stand
                      // in the log here.
                      EXPECT_TRUE(messages(log).empty()) << messages(log)[0];
                  }));
    EXPECT_TRUE(seen);
}

TEST_F(AdminCallback, ControlsOfAScriptWithoutCallbacksLogTheFailure) {
    // This script is valid and the dialog opens, but it defines none of the four callbacks. The
    // failure therefore comes only when a control is worked.
    const auto package = encipher(sampleWithScript("Log(\"no callbacks here\");"), "letmein");
    testutil::LogCapture log;
    bool seen = false;
    wxTEST_DIALOG(open(package), ExpectPassword("letmein"), ExpectAdminDialog([&](wxDialog* d) {
                      seen = true;
                      struct Case {
                          const char* control;
                          wxEventType type;
                          int integer;
                          const char* string;
                          // The record shows what was passed, with a check box's state as a
                          // number: checkClicked(sharingCheck, 1), where a script would receive
                          // true. Only the button's record has a space before the parenthesis, and
                          // the comparison is exact.
                          const char* record;  // the start of the error record
                      };
                      const std::vector<Case> cases = {
                          {"applyButton", wxEVT_BUTTON, 0, "", "buttonClicked (applyButton) script failed, "},
                          {"wxID_OK", wxEVT_BUTTON, 0, "", "buttonClicked (wxID_OK) script failed, "},
                          {"wiredRadio", wxEVT_RADIOBUTTON, 1, "", "radioButtonClicked(wiredRadio) script failed, "},
                          {"speedChoice", wxEVT_CHOICE, 0, "slow", "choiceSelected(speedChoice, slow) script failed, "},
                          {"sharingCheck", wxEVT_CHECKBOX, 1, "", "checkClicked(sharingCheck, 1) script failed, "},
                          {"loggingCheck", wxEVT_CHECKBOX, 0, "", "checkClicked(loggingCheck, 0) script failed, "},
                      };
                      for (const Case& c : cases) {
                          log.clear();
                          // The event counts as handled even though the script failed. Otherwise
                          // the wxID_OK case would go on to the toolkit and end the dialog.
                          EXPECT_TRUE(work(named(d, c.control), c.type, c.integer, c.string)) << c.control;
                          const auto e = errors(log);
                          ASSERT_EQ(e.size(), 1u) << c.control;
                          // Searching backwards from position 0 can match only at the start, which
                          // makes this a test for a prefix.
                          EXPECT_EQ(e[0].rfind(c.record, 0), 0u) << e[0];
                          // Then the engine's own text.
                          EXPECT_GT(e[0].size(), std::string(c.record).size()) << e[0];
                          EXPECT_TRUE(d->IsShown()) << c.control;
                      }
                  }));
    EXPECT_TRUE(seen);
}

TEST_F(AdminCallback, RepliesReachTheFunctionsTheyName) {
    const auto package = encipher(packageText("sample.xrc"), "letmein");
    testutil::LogCapture log;
    bool seen = false;
    wxTEST_DIALOG(
        open(package), ExpectPassword("letmein"), ExpectAdminDialog([&](wxDialog* d) {
            seen = true;
            // wxDynamicCast passes a null pointer through, so the check that follows catches a
            // missing control as well as one of another class.
            wxTextCtrl* replyText = wxDynamicCast(named(d, "replyText"), wxTextCtrl);
            ASSERT_NE(replyText, nullptr);
            std::vector<uint8_t> plain = StringTriple("ok", "statusReply", "").encode();
            // The first length was 2 and now claims 200, while the whole text has 12 + 2 + 11 = 25
            // bytes. It is changed before enciphering, so the password still fits and the length
            // alone is at fault.
            plain[0] = 200;
            const std::vector<uint8_t> firstLengthPastTheEnd = encipher(std::string(plain.begin(), plain.end()), "letmein");
            struct Case {
                const char* name;
                std::vector<uint8_t> bytes;
                const char* shown;   // the reply box afterwards
                const char* failure; // the start of the one error record, or null: none
            };
            // The number of arguments depends on the extra string. With an empty one the function
            // is called with the result alone, otherwise with both, so statusReply, which takes
            // one argument, fails when "x" is added. The callback text is evaluated as an
            // expression, which is why a whole "fun(r) { ... }" can stand where a name is
            // expected.
            const std::vector<Case> cases = {
                {"one string for an empty extra", reply("letmein", "ready", "statusReply", ""), "ready", nullptr},
                {"two strings for an extra", reply("letmein", "done", "applied", "now"), "done (now)", nullptr},
                {"an empty callback name calls nothing", reply("letmein", "ready", "", "x"), "", nullptr},
                {"eleven bytes", encipher(std::string(11, '\0'), "letmein"), "", nullptr},
                {"first length past the end", firstLengthPastTheEnd, "", nullptr},
                {"another key", reply("not the password", "ready", "statusReply", ""), "", nullptr},
                {"a function the script lacks", reply("letmein", "ready", "noSuchFunction", ""), "",
                 "handleRemoteExecResponse script failed, "},
                {"a function of one argument given two", reply("letmein", "ready", "statusReply", "x"), "",
                 "handleRemoteExecResponse script failed, "},
                {"a callback that throws", reply("letmein", "ready", "fun(r) { throw(3); }", ""), "",
                 "handleRemoteExecResponse script failed, 3"},
            };
            for (const Case& c : cases) {
                // The box keeps the text of the case before; without clearing it, a dropped reply
                // could not be told from one that was shown.
                replyText->SetValue("");
                log.clear();
                deliverReply(c.bytes);
                EXPECT_EQ(text(replyText->GetValue()), c.shown) << c.name;
                const auto e = errors(log);
                // Replies that cannot be read and those that name no callback are dropped without
                // a record. A reply that reaches the script and fails there leaves exactly one.
                if (c.failure) {
                    ASSERT_EQ(e.size(), 1u) << c.name;
                    EXPECT_EQ(e[0].rfind(c.failure, 0), 0u) << c.name << ": " << e[0];
                } else {
                    EXPECT_TRUE(e.empty()) << c.name << ": " << e[0];
                }
                EXPECT_TRUE(log.texts(wxLOG_Message).empty()) << c.name;
                EXPECT_TRUE(d->IsShown()) << c.name;
            }
        }));
    EXPECT_TRUE(seen);
    // With the dialog gone, a reply reaches no handler and does no harm.
    testutil::LogCapture after;
    // Password and callback are both right, so this reply would have been shown while the dialog
    // was open. The capture is looked at for records of every level, not only errors.
    deliverReply(reply("letmein", "late", "statusReply", ""));
    EXPECT_TRUE(after.records().empty());
}

// A callback that the server names as an expression: a loop, in the name
// itself or in the function it gives, is ended by the bounds, and the dialog
// goes on working.
TEST_F(AdminCallback, EndlessRepliesAreEndedAndTheDialogStaysUsable) {
    const auto package = encipher(packageText("sample.xrc"), "letmein");
    testutil::LogCapture log;
    bool seen = false;
    wxTEST_DIALOG(open(package), ExpectPassword("letmein"), ExpectAdminDialog([&](wxDialog* d) {
                      seen = true;
                      wxTextCtrl* replyText = wxDynamicCast(named(d, "replyText"), wxTextCtrl);
                      ASSERT_NE(replyText, nullptr);
                      // The two loops sit at different stages. The first expression ends at once
                      // and gives a function that loops when called; the second never gives a
                      // function, so the evaluation of the name itself has to be bounded too.
                      for (const char* callback : {"fun(r) { while (true) { } }", "while (true) { }"}) {
                          log.clear();
                          deliverReply(reply("letmein", "spin", callback, ""));
                          const auto e = errors(log);
                          ASSERT_EQ(e.size(), 1u) << callback;
                          EXPECT_EQ(e[0].rfind("handleRemoteExecResponse script failed, ", 0), 0u) << e[0];
                          // This word ties the failure to a limit; a syntax error or an unknown
                          // name would carry the same prefix.
                          EXPECT_NE(e[0].find("exceeded"), std::string::npos) << e[0];
                          // The bounds must start afresh for the next evaluation. If they stayed
                          // used up, this harmless reply would fail as well.
                          deliverReply(reply("letmein", "after the loop", "statusReply", ""));
                          EXPECT_EQ(text(replyText->GetValue()), "after the loop") << callback;
                          EXPECT_TRUE(d->IsShown());
                      }
                  }));
    EXPECT_TRUE(seen);
}

TEST_F(AdminCallback, PasswordChangeTakesEffectAtOnce) {
    const auto package = encipher(packageText("sample.xrc"), "letmein");
    testutil::LogCapture log;
    bool seen = false;
    wxTEST_DIALOG(
        open(package, "Lab hub", 7), ExpectPassword("letmein"), ExpectAdminDialog([&](wxDialog* d) {
            seen = true;
            // Created after the script's set-up has run, so that the single request counted below
            // is the RemoteExec of this test and not the set-up's own.
            testutil::EventRecorder sent({APP_EVENT_SET_ADMIN_PASSWORD, APP_EVENT_REMOTE_EXEC_REQUEST});
            // Both calls stand in one evaluation, which shows that the new password holds from the
            // next statement on and not only after the script returns.
            ASSERT_TRUE(evalInOpening("SetAdminPassword(\"hello\"); RemoteExec(\"a\");"));
            wxTheApp->ProcessPendingEvents();
            ASSERT_EQ(sent.count(APP_EVENT_SET_ADMIN_PASSWORD), 1u);
            const auto& change = sent.get(APP_EVENT_SET_ADMIN_PASSWORD)->GetPayload<EncryptedRequest>();
            EXPECT_EQ(change.connectionId, 7);
            // The new password travels under the old one and with its closing zero, hence 6 bytes
            // for "hello".
            EXPECT_EQ(plaintext(change, "letmein"), std::string("hello\0", 6));
            ASSERT_EQ(sent.count(APP_EVENT_REMOTE_EXEC_REQUEST), 1u);
            const auto& request = sent.get(APP_EVENT_REMOTE_EXEC_REQUEST)->GetPayload<EncryptedRequest>();
            EXPECT_EQ(request.connectionId, 7);
            // Twelve bytes of lengths, 1, 0 and 0, are followed by the "a": 13 bytes, readable
            // only under the new password.
            EXPECT_EQ(plaintext(request, "hello"), std::string("\1\0\0\0\0\0\0\0\0\0\0\0a", 13));
            EXPECT_EQ(evalAs<std::string>("GetAdminPassword()"), "hello");

            // Replies follow the new password; one under the old is dropped.
            wxTextCtrl* replyText = wxDynamicCast(named(d, "replyText"), wxTextCtrl);
            ASSERT_NE(replyText, nullptr);
            replyText->SetValue("");
            // The old key is tried first, while the box is still empty, so that a reply wrongly
            // accepted would show.
            deliverReply(reply("letmein", "old key", "statusReply", ""));
            EXPECT_EQ(text(replyText->GetValue()), "");
            deliverReply(reply("hello", "new key", "statusReply", ""));
            EXPECT_EQ(text(replyText->GetValue()), "new key");

            // A password the cipher cannot take: nothing sent, the old one
            // kept, an error record and a script error.
            sent.clear();
            log.clear();
            // The limit is 56 characters, so 57 is the shortest password that must be refused.
            EXPECT_FALSE(evalInOpening("SetAdminPassword(\"" + std::string(57, 'x') + "\")"));
            wxTheApp->ProcessPendingEvents();
            EXPECT_EQ(sent.count(), 0u);
            EXPECT_EQ(evalAs<std::string>("GetAdminPassword()"), "hello");
            // The first record comes from the refusal itself, the second from evalInOpening, which
            // reports the script error that the refusal raised. Their order is part of the check.
            ASSERT_EQ(errors(log).size(), 2u);
            EXPECT_NE(errors(log)[0].find("too long"), std::string::npos) << errors(log)[0];
            EXPECT_EQ(errors(log)[1].rfind("test entry failed: ", 0), 0u) << errors(log)[1];
        }));
    EXPECT_TRUE(seen);
}

} // namespace
} // namespace admintest
