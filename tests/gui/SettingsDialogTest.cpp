// The Advanced Settings dialog on the screen: its pages and controls, Save
// with its question and the fourteen writes, Cancel, Restore Default
// Settings, the browse buttons and the front end of a service.
#include "GuiFixture.h"

#include "core/IPCClient.h"
#include "foundation/AppExitRequestPayload.h"
#include "gui/SettingsDialogController.h"
#include "harness/EventRecorder.h"
#include "harness/Shots.h"
#include "harness/TempTree.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace testutil;

namespace {

// Opens the real dialog through SettingsDialogController and acts on it while its modal run is
// replaced by a test hook. A test first stores values in a WriteLog, then calls run() inside
// wxTEST_DIALOG; ExpectSettings receives the dialog, edits controls and presses buttons, and the
// return code left there becomes the controller's result. What the dialog did is then read from
// three places: the ordered write list, the restart and delete flags of the application, and the
// recorded exit requests. Writes made while preparing a test land in the same list, so they are
// cleared before run().
template <typename Control>
Control* control(wxDialog* dialog, const char* name) {
    return wxDynamicCast(dialog->FindWindow(XRCID(name)), Control);
}

// The failed expectation names the missing control, which a plain null pointer in the calling line
// would not tell.
wxTextCtrl* text(wxDialog* d, const char* name) {
    wxTextCtrl* t = control<wxTextCtrl>(d, name);
    EXPECT_NE(t, nullptr) << name;
    return t;
}

// Sends the click straight to the button's handler, so no mouse, focus or event loop is involved.
// ProcessEvent is synchronous: when press() returns, the handler has finished, including a message
// box or file dialog it opened on the way.
void press(wxDialog* dialog, const char* name) {
    wxWindow* button = dialog->FindWindow(XRCID(name));
    ASSERT_NE(button, nullptr) << name;
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

// The settings dialog: instead of its modal run the test acts on it; the
// run ends with the result the buttons pressed there chose (cancel when
// none did).
class ExpectSettings : public wxExpectModalBase<wxDialog, ExpectSettings> {
public:
    explicit ExpectSettings(std::function<void(wxDialog*)> act) : act(std::move(act)) {}

protected:
    int OnInvoked(wxDialog* dialog) const override {
        // Set before act runs, so a result chosen by a button handler replaces it. It also marks a
        // dialog that nothing has ended yet, which the tests use to tell "still open" and "no
        // button" from the Cancel button's 0.
        dialog->SetReturnCode(wxID_CANCEL);
        act(dialog);
        return dialog->GetReturnCode();
    }
    wxString GetDefaultDescription() const override { return "the settings dialog"; }

private:
    std::function<void(wxDialog*)> act;
};

// A file dialog answered with a path (or cancelled); it checks the
// dialog's message and wildcard on the way.
class ExpectFile : public wxExpectModalBase<wxFileDialog, ExpectFile> {
public:
    ExpectFile(const wxString& path, int answer) : path(path), answer(answer) {}

protected:
    int OnInvoked(wxFileDialog* dialog) const override {
        // Only the end of the wildcard is compared, so the descriptive text in front of the
        // pattern may vary.
        EXPECT_TRUE(dialog->GetWildcard().EndsWith("(*.pem)|*.pem")) << dialog->GetWildcard();
        EXPECT_TRUE(dialog->HasFlag(wxFD_OPEN) && dialog->HasFlag(wxFD_FILE_MUST_EXIST));
        // A cancelled dialog leaves before a path is set, which is why callers may pass an empty
        // path with wxID_CANCEL.
        if (answer != wxID_OK)
            return answer;
        dialog->SetPath(path);
        // The native file dialog may take up a path only after some events have been handled, so
        // the wait pumps them for up to ten seconds before the path is checked and handed back.
        pumpUntil([&] { return dialog->GetPath() == path; }, 10000);
        EXPECT_EQ(dialog->GetPath(), path);
        return answer;
    }
    wxString GetDefaultDescription() const override { return "a file dialog"; }

private:
    wxString path;
    int answer;
};

// Every configuration write, in order.
class WriteLog : public RecordingApplication {
public:
    // The memory configuration stores booleans and numbers as texts through
    // its own string write: only the outermost call is a write of the
    // caller's.
    bool configWriteString(const wxString& key, const wxString& value) override {
        // For example, configWriteInt with PingInterval and 5 records "/Transport/PingInterval=5"
        // and then comes through here with "5" while nested is set; without this test the list
        // would hold the entry twice and the positions the tests rely on would shift.
        if (nested)
            return RecordingApplication::configWriteString(key, value);
        writes.push_back(std::string(key.utf8_str()) + "=" + std::string(value.utf8_str()));
        return RecordingApplication::configWriteString(key, value);
    }
    bool configWriteBool(const wxString& key, bool value) override {
        writes.push_back(std::string(key.utf8_str()) + "=" + (value ? "true" : "false"));
        nested = true;
        const bool ok = RecordingApplication::configWriteBool(key, value);
        nested = false;
        return ok;
    }
    bool configWriteInt(const wxString& key, long value, bool flush) override {
        writes.push_back(std::string(key.utf8_str()) + "=" + std::to_string(value));
        nested = true;
        const bool ok = RecordingApplication::configWriteInt(key, value, flush);
        nested = false;
        return ok;
    }
    // Entries have the form key=value and keep their order. Tests address them by position, so the
    // order is part of what is checked.
    std::vector<std::string> writes;
    bool nested = false;
};

class SettingsDialogTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        parent = new wxFrame(nullptr, wxID_ANY, "parent");
        // The user interface is loaded by the desktop controller.
        build();
    }
    void TearDown() override {
        parent->Destroy();
        GuiFixture::TearDown();
    }
    // The controller's constructor shows the dialog and returns after it has ended, so the result
    // is ready at once. Pending events are processed first so that an exit request queued by the
    // dialog has reached the recorder before the test counts it.
    int run(WriteLog& application) {
        SettingsDialogController settings(frame(), &application);
        wxTheApp->ProcessPendingEvents();
        return settings.getResult();
    }
    // The count runs over the whole test and is not reset by run(); a test that opens the dialog
    // twice sees the sum.
    size_t exitRequests() { return exits.count(APP_EVENT_EXIT_REQUEST); }

    wxFrame* parent = nullptr;
    WriteLog config;
    EventRecorder exits{APP_EVENT_EXIT_REQUEST};
};

// What Save writes when the stored values are the defaults, in the order of writing. The tests
// depend on these positions: 2 is QualifyByName, 4 the auto-use delay, 6 to 11 the six numbers, 12
// the language and 13 the port.
const std::vector<std::string> defaultsWritten = {
    "/General/SSLClientCert=",           "/General/SSLCAFile=",
    "/General/QualifyByName=false",      "/General/QualifyByInterface=false",
    "/General/AutoUseDelaySec=0",        "/General/RetryAutoUseDelaySec=2",
    "/Transport/PingInterval=3",         "/Transport/PingTimeout=10",
    "/Transport/CompressionLimit=384",   "/General/AutoRefreshLookupPeriod=30",
    "/General/BonjourLookupTimeout=4",   "/General/BonjourResolverTimeout=2",
    "/General/Language=EN-US",           "/General/SSLPort=17601",
};

} // namespace

TEST_F(SettingsDialogTest, SevenPagesShowTheStoredValues) {
    config.qualifyByInterface = true;
    config.configWriteString("/General/SSLCAFile", "/etc/ssl/hub-ca.pem");
    config.configWriteInt("/Transport/PingInterval", 5, true);
    config.configWriteInt("/Transport/CompressionLimit", -1, true);
    config.configWriteString("/General/Language", "DE-DE");
    // The preparation above went through the logged writes too; without clearing, the final check
    // that opening and cancelling writes nothing would fail.
    config.writes.clear();
    const char* pages[] = {"language", "ssl", "autouse", "ping", "transport", "lookup", "defaults"};
    bool seen = false;
    expectModalDialog("", [&](wxDialog* d) {
        seen = true;
        EXPECT_EQ(d->GetTitle(), "Advanced Settings");
        auto* notebook = control<wxNotebook>(d, "ID_NOTEBOOK");
        ASSERT_NE(notebook, nullptr);
        ASSERT_EQ(notebook->GetPageCount(), 7u);
        const char* labels[] = {"Language", "SSL", "Auto-Use", "Ping", "Transport", "Lookup", "Defaults"};
        const char* panels[] = {"settingsLanguagePanel", "sslPanel",    "autoUsePanel",         "pingPanel",
                                "transportPanel",        "lookupPanel", "settingsDefaultsPanel"};
        for (size_t i = 0; i < 7; ++i) {
            EXPECT_EQ(notebook->GetPageText(i), labels[i]);
            EXPECT_EQ(notebook->GetPage(i)->GetId(), XRCID(panels[i]));
        }
        auto* choice = control<wxChoice>(d, "languageChoice");
        ASSERT_NE(choice, nullptr);
        ASSERT_EQ(choice->GetCount(), 7u);
        EXPECT_EQ(choice->GetString(0), "English");
        EXPECT_EQ(choice->GetString(6), "Spanish-S.America");
        // The stored code DE-DE appears as its display name. Values not stored by this test, such
        // as the ping timeout of 10, show their defaults.
        EXPECT_EQ(choice->GetStringSelection(), "German");
        EXPECT_EQ(text(d, "clientCertFileTextCtrl")->GetValue(), "");
        EXPECT_EQ(text(d, "caAuthFileTextCtrl")->GetValue(), "/etc/ssl/hub-ca.pem");
        EXPECT_EQ(text(d, "sslPortTextCtrl")->GetValue(), "17601");
        EXPECT_FALSE(control<wxCheckBox>(d, "autoUseQualifyNameCheckBox")->GetValue());
        EXPECT_TRUE(control<wxCheckBox>(d, "autoUseQualifyInterfaceCheckBox")->GetValue());
        EXPECT_EQ(text(d, "settingsAutoUseDelayTextCtrl")->GetValue(), "0");
        EXPECT_EQ(text(d, "settingsAutoUseRetryDelayTextCtrl")->GetValue(), "2");
        EXPECT_EQ(text(d, "serverPingPeriodTextCtrl")->GetValue(), "5");
        EXPECT_EQ(text(d, "serverPingTimeoutTextCtrl")->GetValue(), "10");
        EXPECT_EQ(text(d, "compressionThresholdTextCtrl")->GetValue(), "-1");
        EXPECT_EQ(text(d, "settingsLookupPeriodTextCtrl")->GetValue(), "30");
        EXPECT_EQ(text(d, "settingsLookupWaitTextCtrl")->GetValue(), "4");
        EXPECT_EQ(text(d, "settingsLookupResolutionTextCtrl")->GetValue(), "2");
        EXPECT_TRUE(control<wxButton>(d, "settingsDefaultsButton")->HasFlag(wxBU_EXACTFIT));
        EXPECT_EQ(control<wxButton>(d, "settingsSaveButton")->GetLabel(), "Save");
        EXPECT_EQ(control<wxButton>(d, "settingsCancelButton")->GetLabel(), "Cancel");
        // The two delays take three characters at most.
        for (const char* name : {"settingsAutoUseDelayTextCtrl", "settingsAutoUseRetryDelayTextCtrl"}) {
            // The characters are written one by one, as typing would bring them: "1", "2" and "3"
            // are taken and the "4" is dropped, leaving "123".
            wxTextCtrl* delay = text(d, name);
            delay->SetValue("");
            for (const char* typed : {"1", "2", "3", "4"})
                delay->WriteText(typed);
            EXPECT_EQ(delay->GetValue(), "123") << name;
        }
        for (size_t i = 0; i < 7; ++i) {
            // A notebook shows one page at a time, so each is selected before its picture is
            // taken.
            notebook->SetSelection(i);
            shootWindow(d, wxString("settingsDialog-") + pages[i]);
        }
        d->EndModal(wxID_CANCEL);
    });
    EXPECT_EQ(run(config), wxID_CANCEL);
    // The checks on the controls live in the callback, so if it never ran they would all pass
    // unnoticed; this flag rules that out.
    EXPECT_TRUE(seen);
    EXPECT_TRUE(config.writes.empty());
    EXPECT_EQ(exitRequests(), 0u);
}

TEST_F(SettingsDialogTest, SaveUntouchedAsksAndWritesNothing) {
    // Only the settings dialog is expected here. A question box would be an unexpected modal
    // dialog and fail the test, so this proves that Save without a change closes with 1 and asks
    // nothing.
    wxTEST_DIALOG(EXPECT_EQ(run(config), 1), ExpectSettings([](wxDialog* d) { press(d, "settingsSaveButton"); }));
    EXPECT_TRUE(config.writes.empty());
    EXPECT_EQ(exitRequests(), 0u);
    EXPECT_FALSE(config.restartOnExit);
}

TEST_F(SettingsDialogTest, OneChangedBoxAsksAndYesWritesAllFourteenThenExitsToRestart) {
    // Expectations are used up in the order the dialogs open: the settings dialog first, then the
    // question, which appears inside press() while the settings dialog is still being handled.
    wxTEST_DIALOG(EXPECT_EQ(run(config), 1), ExpectSettings([](wxDialog* d) {
                      control<wxCheckBox>(d, "autoUseQualifyNameCheckBox")->SetValue(true);
                      press(d, "settingsSaveButton");
                  }),
                  wxExpectModal<wxMessageDialog>(wxYES).Describe("the restart question"));
    // One ticked box does not lead to a single write: the whole set is written again, and only
    // entry 2 differs from the defaults.
    std::vector<std::string> expected = defaultsWritten;
    expected[2] = "/General/QualifyByName=true";
    EXPECT_EQ(config.writes, expected);
    for (const char* key : {"/Transport/PingInterval", "/Transport/PingTimeout", "/Transport/CompressionLimit",
                            "/General/AutoRefreshLookupPeriod", "/General/BonjourLookupTimeout",
                            "/General/BonjourResolverTimeout"})
        EXPECT_TRUE(config.flushed[key]) << key;
    EXPECT_TRUE(config.restartOnExit);
    EXPECT_FALSE(config.deleteConfigOnExit);
    // A fatal check, because the next line reads the payload of the last recorded request and
    // needs one to exist.
    ASSERT_EQ(exitRequests(), 1u);
    EXPECT_FALSE(exits.last(APP_EVENT_EXIT_REQUEST)->GetPayload<AppExitRequestPayload>().confirmIfInUse);
}

TEST_F(SettingsDialogTest, NumbersAreRaisedToTheirBoundsAndTextsKeptAsTyped) {
    // Each row gives the typed texts and the six values expected in the configuration. A ping
    // period of "1" is raised to 2, a timeout of "0" to 1, a lookup period of "5" to 10, and both
    // Bonjour times from "1" to 2. Compression has no such floor, as -1 stays -1. Text without a
    // number counts as 0 before the bound applies, so "letters" gives 2 for ping but 0 for
    // compression. "7 abc" keeps its leading 7, and twenty nines end at the largest 64-bit signed
    // value.
    const struct {
        const char* ping;
        const char* timeout;
        const char* compression;
        const char* lookup;
        const char* wait;
        const char* resolver;
        const char* written[6];
    } cases[] = {
        {"1", "0", "-1", "5", "1", "1", {"2", "1", "-1", "10", "2", "2"}},
        {"0", "0", "letters", "5", "1", "1", {"2", "1", "0", "10", "2", "2"}},
        {"letters", "3", "0", "60", "9", "9", {"2", "3", "0", "60", "9", "9"}},
        {"7 abc", "99999999999999999999", "384", "30", "4", "2", {"7", "9223372036854775807", "384", "30", "4", "2"}},
    };
    // The configuration is kept between rounds, so each dialog opens with what the previous round
    // stored. The texts of a row must differ from those values, or Save would not ask and the
    // expected question would be missing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ping);
        config.writes.clear();
        wxTEST_DIALOG(run(config), ExpectSettings([&](wxDialog* d) {
                          text(d, "serverPingPeriodTextCtrl")->SetValue(c.ping);
                          text(d, "serverPingTimeoutTextCtrl")->SetValue(c.timeout);
                          text(d, "compressionThresholdTextCtrl")->SetValue(c.compression);
                          text(d, "settingsLookupPeriodTextCtrl")->SetValue(c.lookup);
                          text(d, "settingsLookupWaitTextCtrl")->SetValue(c.wait);
                          text(d, "settingsLookupResolutionTextCtrl")->SetValue(c.resolver);
                          // The delay and the port are stored as text: neither the letters nor the
                          // blanks around "port" are changed, unlike the six numbers above.
                          text(d, "settingsAutoUseDelayTextCtrl")->SetValue("ab");
                          text(d, "sslPortTextCtrl")->SetValue(" port ");
                          text(d, "clientCertFileTextCtrl")->SetValue("");
                          press(d, "settingsSaveButton");
                      }),
                      wxExpectModal<wxMessageDialog>(wxYES));
        ASSERT_EQ(config.writes.size(), 14u);
        EXPECT_EQ(config.writes[4], "/General/AutoUseDelaySec=ab");
        EXPECT_EQ(config.writes[13], "/General/SSLPort= port ");
        const char* keys[] = {"/Transport/PingInterval",         "/Transport/PingTimeout",
                              "/Transport/CompressionLimit",     "/General/AutoRefreshLookupPeriod",
                              "/General/BonjourLookupTimeout",   "/General/BonjourResolverTimeout"};
        // The numbers follow six other entries, so i = 0 compares writes[6], the ping interval,
        // and i = 5 compares writes[11], the resolver timeout.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(config.writes[size_t(6 + i)], std::string(keys[i]) + "=" + c.written[i]);
        // The next opening shows what was written.
        config.restartOnExit = false;
    }
}

TEST_F(SettingsDialogTest, NoToTheQuestionCancelAndTheCloseBoxWriteNothing) {
    wxTEST_DIALOG(run(config), ExpectSettings([](wxDialog* d) {
                      text(d, "sslPortTextCtrl")->SetValue("17602");
                      press(d, "settingsSaveButton");
                  }),
                  wxExpectModal<wxMessageDialog>(wxNO));
    // Cancel gives 0 and no question is expected, although the port was changed.
    wxTEST_DIALOG(EXPECT_EQ(run(config), 0), ExpectSettings([](wxDialog* d) {
                      text(d, "sslPortTextCtrl")->SetValue("17602");
                      press(d, "settingsCancelButton");
                  }));
    // No button is pressed, so the wxID_CANCEL set by ExpectSettings stands, as it would after the
    // close box.
    wxTEST_DIALOG(EXPECT_EQ(run(config), wxID_CANCEL), ExpectSettings([](wxDialog* d) {
                      text(d, "sslPortTextCtrl")->SetValue("17602");
                  }));
    EXPECT_TRUE(config.writes.empty());
    EXPECT_FALSE(config.restartOnExit);
    EXPECT_EQ(exitRequests(), 0u);
}

TEST_F(SettingsDialogTest, AStoredLanguageOutsideTheListSelectsNothingAndSavesEmpty) {
    // Neither code matches an entry of the list. The stored value is set anew in each round
    // because the Save of the round before has emptied it.
    for (const char* stored : {"fr-fr", "PT-BR"}) {
        SCOPED_TRACE(stored);
        config.configWriteString("/General/Language", stored);
        config.writes.clear();
        // The test touches nothing before Save, yet the question is expected: having no selection
        // counts as a change from the stored code.
        wxTEST_DIALOG(run(config), ExpectSettings([](wxDialog* d) {
                          EXPECT_EQ(control<wxChoice>(d, "languageChoice")->GetSelection(), wxNOT_FOUND);
                          press(d, "settingsSaveButton");
                      }),
                      wxExpectModal<wxMessageDialog>(wxYES));
        ASSERT_EQ(config.writes.size(), 14u);
        EXPECT_EQ(config.writes[12], "/General/Language=");
    }
    // A chosen language is stored as its code.
    config.writes.clear();
    wxTEST_DIALOG(run(config), ExpectSettings([](wxDialog* d) {
                      // Index 6 is the last entry, Spanish-S.America, which is stored as ES-AR.
                      control<wxChoice>(d, "languageChoice")->SetSelection(6);
                      press(d, "settingsSaveButton");
                  }),
                  wxExpectModal<wxMessageDialog>(wxYES));
    ASSERT_EQ(config.writes.size(), 14u);
    EXPECT_EQ(config.writes[12], "/General/Language=ES-AR");
}

TEST_F(SettingsDialogTest, RestoreDefaultsNoStaysOpenYesEndsWithoutSavingAndDeletesAtExit) {
    bool stayed = false;
    wxTEST_DIALOG(EXPECT_EQ(run(config), SettingsDialogController::RESULT_DEFAULTS), ExpectSettings([&](wxDialog* d) {
                      // An unsaved edit, there to show that restoring the defaults drops it
                      // instead of writing it.
                      text(d, "sslPortTextCtrl")->SetValue("1");
                      // The inner wxTEST_DIALOG puts its own expectations in front of the outer
                      // ones for the length of this press, so the question is answered here and
                      // the outer list still holds only the settings dialog.
                      wxTEST_DIALOG(press(d, "settingsDefaultsButton"), wxExpectModal<wxMessageDialog>(wxNO));
                      // After No the return code is still the preset one, so the handler has not
                      // ended the dialog.
                      stayed = d->GetReturnCode() == wxID_CANCEL;
                      EXPECT_EQ(exitRequests(), 0u);
                      wxTEST_DIALOG(press(d, "settingsDefaultsButton"), wxExpectModal<wxMessageDialog>(wxYES));
                  }));
    EXPECT_TRUE(stayed);
    EXPECT_TRUE(config.writes.empty());
    // The configuration is not rewritten with defaults; it is marked for deletion at exit, and the
    // restart then begins without it.
    EXPECT_TRUE(config.deleteConfigOnExit);
    EXPECT_TRUE(config.restartOnExit);
    ASSERT_EQ(exitRequests(), 1u);
    EXPECT_FALSE(exits.last(APP_EVENT_EXIT_REQUEST)->GetPayload<AppExitRequestPayload>().confirmIfInUse);
}

TEST_F(SettingsDialogTest, BrowseFillsThePathAndCancelLeavesIt) {
    const TempTree tree;
    const wxString chosen = wxString(tree.path("client.pem"));
    // The file dialog accepts existing files only, so an empty one is made for it to choose.
    FILE* f = fopen(chosen.utf8_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    wxTEST_DIALOG(run(config), ExpectSettings([&](wxDialog* d) {
                      // A value already in the field shows that cancelling leaves it alone; with
                      // an empty field, a handler that cleared it would go unnoticed.
                      text(d, "clientCertFileTextCtrl")->SetValue("kept.pem");
                      wxTEST_DIALOG(press(d, "clientCertBrowseButton"), ExpectFile(wxString(), wxID_CANCEL));
                      EXPECT_EQ(text(d, "clientCertFileTextCtrl")->GetValue(), "kept.pem");
                      wxTEST_DIALOG(press(d, "caAuthFileButton"), ExpectFile(wxString(), wxID_CANCEL));
                      EXPECT_EQ(text(d, "caAuthFileTextCtrl")->GetValue(), "");
                      wxTEST_DIALOG(press(d, "caAuthFileButton"), ExpectFile(chosen, wxID_OK));
                      EXPECT_EQ(text(d, "caAuthFileTextCtrl")->GetValue(), chosen);
                  }));
    // Nothing is written until Save.
    EXPECT_TRUE(config.writes.empty());
}

namespace {

// A running instance's socket channel that answers every request with OK
// and remembers what it was asked.
class FakeInstance {
public:
    // The socket is bound and listening before the thread starts, so a client may connect as soon
    // as the constructor returns; until accept is reached it waits in the queue. The thread is
    // started last because it uses the listener at once.
    explicit FakeInstance(const std::string& directory) {
        ::mkdir(directory.c_str(), 0700);
        const std::string path = directory + "/socket";
        listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::chmod(path.c_str(), 0700);
        EXPECT_EQ(::listen(listener, 4), 0);
        thread = std::thread([this] { serve(); });
    }
    // Shutting the listener down makes the blocked accept fail, which ends serve(). The join must
    // follow before the members go, since the thread uses the mutex and the list, and destroying a
    // joinable thread would end the process.
    ~FakeInstance() {
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        thread.join();
    }
    // Returns a copy made under the lock, as the serving thread may be adding to the list.
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

private:
    // Handles one client at a time. A request is read byte by byte up to the character 4, which is
    // not kept, or to the end of the stream. It is recorded before the answer is sent, so a client
    // that has received OK can rely on finding its request in requests().
    void serve() {
        for (;;) {
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0)
                return;
            std::string request;
            char c;
            while (::read(client, &c, 1) == 1 && c != '\x04')
                request += c;
            {
                std::lock_guard<std::mutex> lock(mutex);
                received.push_back(request);
            }
            (void)!::write(client, "OK", 2);
            ::close(client);
        }
    }
    int listener = -1;
    std::thread thread;
    std::mutex mutex;
    std::vector<std::string> received;
};

} // namespace

TEST_F(SettingsDialogTest, TheFrontEndWritesThroughItsApplicationAndAsksTheInstanceToDeleteAtExit) {
    // From here on the same application acts as a service's front end; the default configuration
    // and the controller are otherwise as in the tests above.
    config.isServiceFrontEnd = true;
    // Save: the writes as they are, no restart flag, the exit request.
    wxTEST_DIALOG(run(config), ExpectSettings([](wxDialog* d) {
                      text(d, "serverPingTimeoutTextCtrl")->SetValue("20");
                      press(d, "settingsSaveButton");
                  }),
                  wxExpectModal<wxMessageDialog>(wxYES));
    EXPECT_EQ(config.writes.size(), 14u);
    EXPECT_FALSE(config.restartOnExit);
    EXPECT_EQ(exitRequests(), 1u);

    // Restore Default Settings: one request to the running instance.
    const TempTree tree;
    const std::string dir = tree.root();
    // The channel settings are static and shared with other tests in the process, so the socket
    // choice is remembered here and put back at the end.
    const bool usedSocket = IPCClient::ipcUseSocket();
    IPCClient::setChannelPaths(dir + "/request", dir + "/response", dir + "/ipc");
    IPCClient::setIpcUseSocket(true);
    {
        // The directory must match the third channel path, because the client has to find the
        // socket there. The block stops the instance before the channel settings are reset.
        FakeInstance instance(dir + "/ipc");
        wxTEST_DIALOG(EXPECT_EQ(run(config), SettingsDialogController::RESULT_DEFAULTS),
                      ExpectSettings([](wxDialog* d) {
                          wxTEST_DIALOG(press(d, "settingsDefaultsButton"), wxExpectModal<wxMessageDialog>(wxYES));
                      }));
        EXPECT_EQ(instance.requests(), std::vector<std::string>{"DELETE_CONFIG_ON_EXIT"});
    }
    IPCClient::setIpcUseSocket(usedSocket);
    IPCClient::setChannelPaths("", "", "");
    // The local flags stay clear: the deletion is left to the running instance, and only the exit
    // request is made here.
    EXPECT_FALSE(config.deleteConfigOnExit);
    EXPECT_FALSE(config.restartOnExit);
    // One request from the Save above and one from restoring the defaults.
    EXPECT_EQ(exitRequests(), 2u);
}
