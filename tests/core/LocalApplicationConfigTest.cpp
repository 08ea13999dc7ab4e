// The configuration store of the client core: defaults, stored forms, flush
// rules, file mode, environment expansion, server-named keys and access from
// many threads.
#include "CoreHandlerFixture.h"
#include "core/LocalApplication.h"
#include "foundation/ConfigKey.h"
#include "foundation/ConfigKeyTable.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// The core without a connection manager: no connection has any id.
using testutil::CoreUnderTest;

// Checks the configuration store from two sides: through app, which sees values in memory at once,
// and through the file, which shows only what has been flushed. SetUp opens a path in a temporary
// tree without creating the file, so its existence tells a test that something was saved. Tests
// write with the operation for a value's kind, read it back through app, and use onDisk for the
// raw stored text. Dropping the configuration with setConfig(nullptr) also saves pending values,
// which some tests rely on.
class ConfigStore : public ::testing::Test {
protected:
    void SetUp() override {
        dir = tree.root();
        path = dir + "/kdclient.ini";
        app.openConfigFile(wxString::FromUTF8(path.c_str()));
    }
    void TearDown() override {
        // Closing can still write the file, so it happens here while the temporary directory
        // exists.
        app.setConfig(nullptr);
    }

    bool fileExists() const {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    }
    // A missing file gives an empty text, as the stream then has nothing to copy.
    std::string fileText() const {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // A missing file gives 0, so a comparison with 0600 also proves that the file is there. The
    // mask removes the file type bits.
    unsigned fileMode() const {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
    // What a fresh reader of the file on disk sees.
    wxString onDisk(const wxString& key) {
        // A separate object parses the file anew on each call, so values that app holds only in
        // memory stay unseen.
        wxFileConfig other(wxEmptyString, wxEmptyString, wxString::FromUTF8(path.c_str()), wxEmptyString,
                           wxCONFIG_USE_LOCAL_FILE);
        // With expansion off, a stored $HOME comes back as those five characters and not as a
        // path.
        other.SetExpandEnvVars(false);
        // Read leaves the variable alone when the key is missing, so this marker tells an absent
        // entry from an empty one.
        wxString value = "<absent>";
        other.Read(key, &value);
        return value;
    }

    // Declared before app: members are destroyed in reverse order, so the directory outlives the
    // core that writes into it.
    testutil::TempTree tree;
    std::string dir;
    std::string path;
    CoreUnderTest app;
};

TEST_F(ConfigStore, EveryTableKeyReadsItsDefaultAndIsStoredInItsForm) {
    for (const ConfigKeyInfo& e : ConfigKeyTable::entries()) {
        const wxString def = e.defaultValue;
        long number = 0;
        switch (e.kind) {
        case ConfigValueKind::Boolean:
            // The store is empty, so this shows that a missing key gives back the default it was
            // handed, for each kind.
            EXPECT_EQ(app.configGetBool(e.key, def == "1"), def == "1") << e.key;
            break;
        case ConfigValueKind::Integer:
            // Defaults are held as text; one that doesn't parse fully as a number ends the test.
            ASSERT_TRUE(def.ToLong(&number));
            EXPECT_EQ(app.configGetLong(e.key, number), number) << e.key;
            break;
        case ConfigValueKind::Text:
            EXPECT_EQ(app.configGetString(e.key, def), def) << e.key;
            break;
        }
    }
    // Reads never write: the file does not even exist yet.
    EXPECT_FALSE(fileExists());

    // Each kind written with its own operation lands in the file in its
    // stored form.
    for (const ConfigKeyInfo& e : ConfigKeyTable::entries()) {
        switch (e.kind) {
        case ConfigValueKind::Boolean:
            // Writes the opposite of the default, so a default handed back can't pass for a stored
            // value: a default of "1" must end up as "0" in the file.
            ASSERT_TRUE(app.configWriteBool(e.key, wxString(e.defaultValue) != "1"));
            EXPECT_EQ(onDisk(e.key), wxString(e.defaultValue) == "1" ? "0" : "1") << e.key;
            break;
        case ConfigValueKind::Integer:
            // The last argument asks for a flush, without which onDisk would find nothing.
            ASSERT_TRUE(app.configWriteInt(e.key, -1234, true));
            EXPECT_EQ(onDisk(e.key), "-1234") << e.key;
            break;
        case ConfigValueKind::Text:
            ASSERT_TRUE(app.configWriteString(e.key, "text, with comma"));
            EXPECT_EQ(onDisk(e.key), "text, with comma") << e.key;
            break;
        }
    }
}

TEST_F(ConfigStore, ReadsReportExistenceAndNeverWrite) {
    wxString out = "untouched";
    // Without a default, a missing key leaves the variable as it was.
    EXPECT_FALSE(app.configReadString("/General/SSLCAFile", out));
    EXPECT_EQ(out, "untouched");
    // This variant fills in the default but still returns false, so the result tells a default
    // from a stored value.
    EXPECT_FALSE(app.configReadStringDefault("/General/SSLCAFile", out, "dflt"));
    EXPECT_EQ(out, "dflt");
    long n = 5;
    EXPECT_FALSE(app.configReadLong("/Transport/PingTimeout", n, 10));
    EXPECT_EQ(n, 10);
    EXPECT_FALSE(app.configGetBool("/General/ReverseLookup", false));
    EXPECT_FALSE(fileExists());

    ASSERT_TRUE(app.configWriteString("/General/SSLCAFile", "/etc/ca.pem"));
    // Taken before the reads of missing keys below. The flush after them would bring any default
    // recorded by a read into the file and change the text.
    const std::string before = fileText();
    EXPECT_FALSE(app.configGetBool("/General/ReverseLookup", false));
    EXPECT_EQ(app.configGetLong("/General/ReverseLookupPort", 17600), 17600);
    ASSERT_TRUE(app.configFlush());
    EXPECT_EQ(fileText(), before); // a read added nothing
    EXPECT_TRUE(app.configReadString("/General/SSLCAFile", out));
    EXPECT_EQ(out, "/etc/ca.pem");
}

TEST_F(ConfigStore, BooleansAndNumbersInTheirTextForms) {
    ASSERT_TRUE(app.configWriteBool("/General/AutoFind", true));
    // A boolean is stored as "1" or "0", so it can be read as text or as a number too.
    EXPECT_EQ(app.configGetString("/General/AutoFind", ""), "1");
    ASSERT_TRUE(app.configWriteBool("/General/AutoFind", false));
    EXPECT_EQ(app.configGetString("/General/AutoFind", ""), "0");
    EXPECT_FALSE(app.configGetBool("/General/AutoFind", true));

    struct Case {
        const char* stored;
        bool asBool;    // read with default true
        long asLong;    // read with default 77
        bool found;
    };
    // Blanks around a number are accepted, but the whole rest must be numeric: " 42 " gives 42,
    // while "12abc" counts as not found and gives 77. As a boolean, a number is true unless it is
    // 0, so "-7" is true.
    const Case cases[] = {
        {"1", true, 1, true},   {"0", false, 0, true},  {"2", true, 2, true}, {" 42 ", true, 42, true},
        {"-7", true, -7, true}, {"yes", true, 77, false}, {"", true, 77, false}, {"12abc", true, 77, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(app.configWriteString("/General/Value", c.stored));
        // Starts at 0, not 77, so the default must really be written even when the read returns
        // false.
        long n = 0;
        EXPECT_EQ(app.configGetBool("/General/Value", true), c.asBool) << c.stored;
        EXPECT_EQ(app.configReadLong("/General/Value", n, 77), c.found) << c.stored;
        EXPECT_EQ(n, c.asLong) << c.stored;
        EXPECT_EQ(app.configGetInt("/General/Value", 77), static_cast<int>(c.asLong)) << c.stored;
    }
}

TEST_F(ConfigStore, StringAndBoolWritesFlushIntegerWritesOnlyWhenAsked) {
    // Without a flush the value stays in memory; window sizes written this way cause no file
    // access of their own.
    ASSERT_TRUE(app.configWriteInt("/General/MainFrameWidth", 640, false));
    EXPECT_FALSE(fileExists());
    EXPECT_EQ(app.configGetLong("/General/MainFrameWidth", 400), 640); // in memory at once

    ASSERT_TRUE(app.configWriteString("/Settings/ManualHubs", "a:1,b:2"));
    EXPECT_EQ(onDisk("/Settings/ManualHubs"), "a:1,b:2");
    // A flush saves the whole store, not just the entry written with it, so the pending width
    // reaches the file here.
    EXPECT_EQ(onDisk("/General/MainFrameWidth"), "640"); // saved by the next flushed write

    ASSERT_TRUE(app.configWriteInt("/General/MainFrameHeight", 480, false));
    EXPECT_EQ(onDisk("/General/MainFrameHeight"), "<absent>");
    ASSERT_TRUE(app.configWriteBool("/General/AlwaysOnTop", true));
    EXPECT_EQ(onDisk("/General/AlwaysOnTop"), "1");
    EXPECT_EQ(onDisk("/General/MainFrameHeight"), "480");

    ASSERT_TRUE(app.configWriteInt("/Transport/PingInterval", 5, true));
    EXPECT_EQ(onDisk("/Transport/PingInterval"), "5");
}

// A process that ends before the next flush loses an unflushed integer; a
// flushed string survives. The writes run in a child process that ends
// without any clean-up.
TEST_F(ConfigStore, UnflushedIntegerIsLostWhenTheProcessDies) {
    // The child gets its own copy of the open store but writes to the same path, so the parent can
    // look at what was left behind.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        app.configWriteString("/General/Language", "DE-DE");
        // Must come after the string: written before it, the integer would be saved by the
        // string's flush.
        app.configWriteInt("/General/MainFrameX", 99, false);
        // Ends the child without destructors or exit handlers; a normal close of the store would
        // save the pending integer.
        _exit(0);
    }
    int status = 0;
    // Waits until the child is gone, so the file is read only after its last write.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(onDisk("/General/Language"), "DE-DE");
    EXPECT_EQ(onDisk("/General/MainFrameX"), "<absent>");
}

TEST_F(ConfigStore, FileIsOwnerOnlyWhateverTheMask) {
    // An empty mask takes no permission bits away, so a mode of 0600 can come only from the store
    // itself.
    const mode_t old = umask(0);
    ASSERT_TRUE(app.configWriteString("/General/PresavedPasswords", "Office.3,secret"));
    EXPECT_EQ(fileMode(), 0600u);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(app.configWriteInt("/General/MainFrameX", i, true));
        // Deleting rewrites the file just as writing does, so the mode is checked after repeated
        // saves and not only after the first.
        ASSERT_TRUE(app.configDeleteEntry("/General/MainFrameX"));
        EXPECT_EQ(fileMode(), 0600u);
    }
    // A file removed behind our back is created owner-only again.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_TRUE(app.configWriteBool("/General/AdminMode", true));
    EXPECT_EQ(fileMode(), 0600u);
    // An unflushed value saved when the configuration goes also creates the
    // file owner-only.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_TRUE(app.configWriteInt("/General/MainFrameY", 3, false));
    EXPECT_FALSE(fileExists());
    // This save must happen while the mask is still 0, so the old mask is restored only
    // afterwards.
    app.setConfig(nullptr);
    umask(old);
    EXPECT_EQ(fileMode(), 0600u);
    EXPECT_EQ(onDisk("/General/MainFrameY"), "3");
}

TEST_F(ConfigStore, PasswordsAndHookCommandsReadBackExactlyOtherTextsExpand) {
    // Set for the whole process, so it is removed again at the end of the test.
    ASSERT_TRUE(wxSetEnv("HARLUNE_TEST_VAR", "expanded"));
    const wxString home = wxGetHomeDir();
    // Expanding the "$HOME" in this password would change it, and the login text read back would
    // differ from the one saved.
    ASSERT_TRUE(app.configWriteString("/General/PresavedPasswords", "Office.3,p$HOME"));
    ASSERT_TRUE(app.configWriteString("/Events/onClientAfterBind.0781.5567", "logger \"$HOME ${HARLUNE_TEST_VAR}\""));
    ASSERT_TRUE(app.configWriteString("/General/SSLCAFile", "$HOME/ca.pem"));
    ASSERT_TRUE(app.configWriteString("/General/ShowMenuItems", "${HARLUNE_TEST_VAR}"));

    // Every spelling of the same entry comes back unchanged.
    for (const char* key : {"/General/PresavedPasswords", "/general/presavedpasswords", "General/PresavedPasswords",
                            "/General/./PresavedPasswords", "/Events/../General/PresavedPasswords",
                            "//General//PresavedPasswords"}) {
        // The exception from expansion must go by the entry that a key resolves to, not by its
        // spelling: "/Events/../General/PresavedPasswords" leaves Events again and ends at the
        // same entry.
        EXPECT_EQ(app.configGetString(key, ""), "Office.3,p$HOME") << key;
    }
    wxString out;
    // Both reading variants are tried, as each must leave a hook command unexpanded for the shell
    // variables in it to survive.
    ASSERT_TRUE(app.configReadString("/EVENTS/onClientAfterBind.0781.5567", out));
    EXPECT_EQ(out, "logger \"$HOME ${HARLUNE_TEST_VAR}\"");
    ASSERT_TRUE(app.configReadStringDefault("/Events/onClientAfterBind.0781.5567", out, ""));
    EXPECT_EQ(out, "logger \"$HOME ${HARLUNE_TEST_VAR}\"");

    // Other texts are expanded as they are read, and the file keeps the variable.
    EXPECT_EQ(app.configGetString("/General/SSLCAFile", ""), home + "/ca.pem");
    EXPECT_EQ(app.configGetString("/General/ShowMenuItems", ""), "expanded");
    // The stored text itself is untouched.
    EXPECT_EQ(onDisk("/General/SSLCAFile"), "$HOME/ca.pem");
    wxUnsetEnv("HARLUNE_TEST_VAR");
}

TEST_F(ConfigStore, ServerNamesCannotReachOtherGroups) {
    ASSERT_TRUE(app.configWriteString("/General/Foo", "original"));
    // Put into a key unchanged, "/AutoShare/x/../../General/Foo" would step out of x and AutoShare
    // to the root and end at /General/Foo.
    const wxString hostile = "x/../../General/Foo";

    // Covers names placed both at the end of a rule key and inside hook keys, since each helper
    // must keep the name within its own group.
    const wxString keys[] = {
        ConfigKey::autoShareServer(hostile),
        ConfigKey::autoSharePort(hostile, 1),
        ConfigKey::hookServer("onClientBeforeBind", hostile),
        ConfigKey::hookDevicePort("onClientBeforeBind", 1, 2, 3, hostile),
    };
    for (const wxString& key : keys) {
        ASSERT_TRUE(app.configWriteString(key, "hostile"));
        EXPECT_EQ(app.configGetString(key, ""), "hostile") << key;
    }
    EXPECT_EQ(app.configGetString("/General/Foo", ""), "original");
    EXPECT_EQ(onDisk("/General/Foo"), "original");
    // Deleting has to stay within the group as well, or it would remove the entry of another one.
    ASSERT_TRUE(app.configDeleteEntry(ConfigKey::autoShareServer(hostile)));
    EXPECT_EQ(onDisk("/General/Foo"), "original");

    // Line breaks and blanks at the ends of a name keep the file readable
    // and the entries apart.
    const wxString names[] = {"a\nb", "a\r\n[General]\nFoo=evil", " padded ", "tab\there"};
    for (const wxString& name : names)
        ASSERT_TRUE(app.configWriteString(ConfigKey::autoShareServer(name), name));
    // Closing and reopening forces the names through the file text; read from memory, a broken
    // line would go unnoticed.
    app.setConfig(nullptr);
    app.openConfigFile(wxString::FromUTF8(path.c_str()));
    for (const wxString& name : names)
        EXPECT_EQ(app.configGetString(ConfigKey::autoShareServer(name), "<absent>"), name);
    EXPECT_EQ(app.configGetString("/General/Foo", ""), "original");
}

TEST_F(ConfigStore, DeletingAnEntryAndAGroup) {
    ASSERT_TRUE(app.configWriteString(ConfigKey::autoShareAll(), "1"));
    ASSERT_TRUE(app.configWriteString(ConfigKey::autoShareServer("Office"), "1"));
    ASSERT_TRUE(app.configWriteString("/Events/onClientBeforeBind.Office", "true"));
    ASSERT_TRUE(app.configDeleteEntry("/Events/onClientBeforeBind.Office"));
    // The second deletion finds nothing and reports false.
    EXPECT_FALSE(app.configDeleteEntry("/Events/onClientBeforeBind.Office"));
    EXPECT_EQ(onDisk("/Events/onClientBeforeBind.Office"), "<absent>");
    // The deleted hook was the only entry in Events, so the group header must be gone from the
    // text too.
    EXPECT_EQ(fileText().find("[Events]"), std::string::npos); // the empty group went too
    // Removes the group with both of its entries and saves at once, as onDisk shows without a
    // separate flush.
    ASSERT_TRUE(app.configDeleteGroup("/AutoShare"));
    EXPECT_EQ(onDisk("/AutoShare/All"), "<absent>");
    EXPECT_EQ(onDisk("/AutoShare/Office"), "<absent>");
}

TEST_F(ConfigStore, RelativeConfigPathIsMadeAbsoluteAgainstTheWorkingDirectory) {
    const wxString cwd = wxGetCwd();
    ASSERT_TRUE(wxSetWorkingDirectory(wxString::FromUTF8(dir.c_str())));
    // The "sub/.." part is folded away, although no directory sub was made.
    app.openConfigFile("sub/../relative.ini");
    // Changed back before the first write, so the file lands in the right place only if the path
    // was fixed when it was opened.
    wxSetWorkingDirectory(cwd);
    EXPECT_EQ(app.configPath(), wxString::FromUTF8((dir + "/relative.ini").c_str()));
    ASSERT_TRUE(app.configWriteString("/General/Language", "FR-FR"));
    struct stat st;
    EXPECT_EQ(::stat((dir + "/relative.ini").c_str(), &st), 0);
}

TEST(ConfigStoreWithoutFile, OperationsBeforeTheFileIsOpenGiveDefaults) {
    // A core of its own, on which openConfigFile is never called. Writes and flushes then return
    // false, and reads give the default handed in.
    CoreUnderTest app;
    EXPECT_FALSE(app.configWriteString("/General/Language", "DE-DE"));
    EXPECT_FALSE(app.configWriteBool("/General/AutoFind", true));
    EXPECT_FALSE(app.configWriteInt("/Transport/PingInterval", 1, true));
    EXPECT_EQ(app.configGetString("/General/Language", "EN-US"), "EN-US");
    EXPECT_TRUE(app.configGetBool("/General/AutoFind", true));
    EXPECT_EQ(app.configGetLong("/Transport/PingInterval", 3), 3);
    EXPECT_FALSE(app.configFlush());
    // The flags of a new core.
    EXPECT_TRUE(app.autoFindAtStart);
    EXPECT_FALSE(app.daemonMode);
    EXPECT_FALSE(app.traceMsgs);
    EXPECT_EQ(app.controller, nullptr);
    EXPECT_EQ(app.owner(), wxAppConsole::GetInstance());
}

// Many threads read and write at once: each owns some keys and checks that
// it reads back what it wrote, all share one key that they keep
// overwriting, and every flush writes a consistent file.
TEST_F(ConfigStore, ManyThreadsReadAndWriteAtOnce) {
    constexpr int threads = 8;
    constexpr int rounds = 150;
    // The toolkit's home directory lookup is not safe from several threads.
    const wxString home = wxGetHomeDir();
    std::atomic<int> mismatches{0};
    std::mutex noteMutex;
    std::vector<std::string> notes;
    // Worker threads only collect text under the lock; the main thread turns it into test failures
    // after they have ended.
    auto note = [&](const wxString& what) {
        ++mismatches;
        std::lock_guard<std::mutex> lock(noteMutex);
        notes.push_back(std::string(what.utf8_str().data()));
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop changes it; the rest is captured
        // by reference and outlives the threads, which are joined below.
        workers.emplace_back([&, t] {
            const wxString own = wxString::Format("/Thread%d/Value", t);
            const wxString flag = wxString::Format("/Thread%d/Flag", t);
            const wxString count = wxString::Format("/Thread%d/Count", t);
            for (int i = 0; i < rounds; ++i) {
                const wxString text = wxString::Format("t%d-i%d $HOME", t, i);
                app.configWriteString(own, text);
                app.configWriteBool(flag, i % 2 == 0);
                // Only one round in ten flushes the count, yet the read further down must see the
                // new number each time.
                app.configWriteInt(count, i, i % 10 == 0);
                // The value tells thread and round: 3042 is thread 3 in round 42. This holds as
                // long as there are fewer than 1000 rounds.
                app.configWriteInt("/Shared/Last", t * 1000 + i, false);
                wxString back;
                // The home directory stands where "$HOME" was written, so the read is checked
                // together with its expansion.
                if (!app.configReadString(own, back) || back != wxString::Format("t%d-i%d ", t, i) + home)
                    note(own + " read " + back);
                // The default is the opposite of what was written, so a lost entry shows up as a
                // wrong flag.
                if (app.configGetBool(flag, i % 2 != 0) != (i % 2 == 0))
                    note(flag + " wrong");
                const long n = app.configGetLong(count, -1);
                if (n != i)
                    note(wxString::Format("%s read %ld for %d", count, n, i));
                const long shared = app.configGetLong("/Shared/Last", -1);
                // Another thread may have overwritten the key meanwhile, so any value that some
                // thread could have written is accepted.
                if (shared < 0 || shared % 1000 >= rounds || shared / 1000 >= threads)
                    note(wxString::Format("shared read %ld", shared));
                // The result is not checked; the read only adds an entry that is exempt from
                // expansion to the mix.
                app.configGetString("/General/PresavedPasswords", "");
            }
        });
    }
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(mismatches.load(), 0);
    for (const std::string& n : notes)
        ADD_FAILURE() << n;
    // The last round is 149, whose count is written without a flush, so the check on disk needs
    // this one.
    ASSERT_TRUE(app.configFlush());
    for (int t = 0; t < threads; ++t) {
        // The raw text is expected here: for thread 0 the file must hold "t0-i149 $HOME",
        // unexpanded.
        EXPECT_EQ(onDisk(wxString::Format("/Thread%d/Value", t)), wxString::Format("t%d-i%d $HOME", t, rounds - 1));
        EXPECT_EQ(onDisk(wxString::Format("/Thread%d/Count", t)), wxString::Format("%d", rounds - 1));
    }
    EXPECT_EQ(fileMode(), 0600u);
}

} // namespace
