// The log targets: the file target's line format, its clear and its
// fallback to standard error; the in-memory target's events; the syslog
// target's priority and text; the assertion line.
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/AssertHandler.h"
#include "foundation/FileCustomLog.h"
#include "foundation/LogItemEvent.h"
#include "foundation/MemoryCustomLog.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/PlatformDefaults.h"
#include "foundation/PosixEventLog.h"
#include "foundation/Translation.h"
#include "harness/EventPump.h"
#include "harness/EventRecorder.h"
#include "harness/TempTree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <syslog.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A file that cannot be opened gives an empty string, so the tests can poll a path without
// checking first that it exists.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A line feed at the end does not add an empty line: "a\nb\n" gives two lines. Without one, end is
// npos and the length passed to substr is cut to what remains, so the last piece is kept as well.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        out.push_back(text.substr(pos, end - pos));
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return out;
}

// True when the line is "YYYY-MM-DD HH:MM:SS " followed by exactly `rest`.
bool matches(const std::string& line, const std::string& rest) {
    const std::string shape = "dddd-dd-dd dd:dd:dd ";
    // With the lengths equal, the loop below cannot index past the end of the line, and nothing
    // may follow the expected text.
    if (line.size() != shape.size() + rest.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool ok = shape[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == shape[i];
        if (!ok)
            return false;
    }
    return line.compare(shape.size(), std::string::npos, rest) == 0;
}

// Makes a target the active one for a scope.
class ActiveTarget {
public:
    // SetActiveTarget returns the target that was active before, which is kept and put back later.
    // The given target is not owned. It has to outlive this object, or wxLog would be left with a
    // dangling pointer.
    explicit ActiveTarget(wxLog* target) : previous(wxLog::SetActiveTarget(target)) {}
    ~ActiveTarget() { wxLog::SetActiveTarget(previous); }

private:
    wxLog* previous;
};

// Sends standard error to a file for a scope.
class CapturedStderr {
public:
    explicit CapturedStderr(const std::string& file) : file(file) {
        // Text still buffered belongs to the real standard error, so it is flushed before
        // descriptor 2 is pointed at the file. The duplicate kept in saved is the way back.
        std::fflush(stderr);
        saved = dup(2);
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~CapturedStderr() { restore(); }
    // Ends the capture before reading, because the flush in restore is what brings buffered text
    // into the file.
    std::string text() {
        restore();
        return readFile(file);
    }

private:
    void restore() {
        // A value of -1 marks a finished capture, so the destructor does nothing after text() has
        // been called.
        if (saved < 0)
            return;
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        saved = -1;
    }
    std::string file;
    int saved = -1;
};

// Sets the language for a scope. The old code is stored in the initialiser, before the body
// changes it, and comes back even when an ASSERT leaves the test early.
class LanguageScope {
public:
    explicit LanguageScope(const wxString& code) : saved(getLanguage()) { setLanguage(code); }
    ~LanguageScope() { setLanguage(saved); }

private:
    wxString saved;
};

} // namespace

TEST(FileCustomLog, LevelPrefixes) {
    // Each prefix is seven characters long, padded before the colon, so that the messages line up.
    EXPECT_EQ(FileCustomLog::levelPrefix(wxLOG_FatalError), "FATAL :");
    EXPECT_EQ(FileCustomLog::levelPrefix(wxLOG_Error), "ERROR :");
    EXPECT_EQ(FileCustomLog::levelPrefix(wxLOG_Warning), "WARN  :");
    // Every level tried here other than the three above shares one prefix, wxLOG_Max included.
    for (wxLogLevel level : {wxLOG_Message, wxLOG_Status, wxLOG_Info, wxLOG_Debug, wxLOG_Trace, wxLOG_Max})
        EXPECT_EQ(FileCustomLog::levelPrefix(level), "INFO  :") << level;
}

TEST(FileCustomLog, WritesTimestampedLinesAfterTheExistingContent) {
    const testutil::TempTree dir;
    const std::string path = dir.root() + "/client.log";
    {
        std::ofstream old(path);
        old << "an older line\n";
    }
    FileCustomLog log(wxString::FromUTF8(path.c_str()));
    // The first line is on the disk as soon as the target exists.
    auto l = lines(readFile(path));
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0], "an older line");
    EXPECT_TRUE(matches(l[1], "INFO  :Log Started")) << l[1];

    {
        ActiveTarget active(&log);
        wxLogWarning("disk %d is %s", 3, "full");
        wxLogError("cannot bind %s", "port");
        wxLogMessage("plain message");
        // The generic call takes the level as an argument. wxLogDebug would not do here, as it can
        // be compiled out of release builds.
        wxLogGeneric(wxLOG_Debug, "debug detail");
        wxLogMessage("%s", wxString::FromUTF8("naïve café ✓"));
    }
    // Read while the log object still exists, so the lines must have reached the file without
    // waiting for its destructor.
    const std::string text = readFile(path);
    EXPECT_EQ(text.back(), '\n');
    l = lines(text);
    // The older line, the start line and the five records.
    ASSERT_EQ(l.size(), 7u);
    EXPECT_TRUE(matches(l[2], "WARN  :disk 3 is full")) << l[2];
    EXPECT_TRUE(matches(l[3], "ERROR :cannot bind port")) << l[3];
    EXPECT_TRUE(matches(l[4], "INFO  :plain message")) << l[4];
    EXPECT_TRUE(matches(l[5], "INFO  :debug detail")) << l[5];
    EXPECT_TRUE(matches(l[6], "INFO  :naïve café ✓")) << l[6];
}

TEST(FileCustomLog, ClearLeavesOnlyANewLogStartedLine) {
    const testutil::TempTree dir;
    const std::string path = dir.root() + "/client.log";
    FileCustomLog log(wxString::FromUTF8(path.c_str()));
    {
        ActiveTarget active(&log);
        wxLogMessage("before the clear");
    }
    // The start line and one record. With two lines present, the wait for a single line below
    // cannot succeed before the clear has been handled.
    ASSERT_EQ(lines(readFile(path)).size(), 2u);

    AppEventBus::post(APP_EVENT_CLEAR_LOG);
    ASSERT_TRUE(testutil::pumpUntil([&] { return lines(readFile(path)).size() == 1; }, 10000));
    const auto l = lines(readFile(path));
    EXPECT_TRUE(matches(l[0], "INFO  :Log Started")) << l[0];
    {
        // The target must go on writing to the emptied file.
        ActiveTarget active(&log);
        wxLogMessage("after the clear");
    }
    EXPECT_TRUE(matches(lines(readFile(path)).back(), "INFO  :after the clear"));
}

TEST(FileCustomLog, RecordFromAWorkerThreadIsWrittenByTheMainThread) {
    const testutil::TempTree dir;
    const std::string path = dir.root() + "/client.log";
    FileCustomLog log(wxString::FromUTF8(path.c_str()));
    // Stays active to the end of the test. wxLog holds back records from other threads until the
    // main thread flushes them, and by then this target must still be the active one.
    ActiveTarget active(&log);
    std::thread worker([] { wxLogMessage("from a worker"); });
    // Joined before the pump starts, so the record is already waiting and only the main thread is
    // left to write it.
    worker.join();
    ASSERT_TRUE(testutil::pumpUntil([&] { return readFile(path).find("from a worker") != std::string::npos; },
                                    10000));
    EXPECT_TRUE(matches(lines(readFile(path)).back(), "INFO  :from a worker"));
}

TEST(FileCustomLog, UnopenableFileTellsTheUserAndFallsBackToStandardError) {
    // The box text is compared word for word with the English, so the language must not depend on
    // the tests that ran before.
    LanguageScope english("EN-US");
    const testutil::TempTree dir;
    // The directory is never made, so opening fails with error 2, no such file or directory. This
    // is the number expected in the box text.
    const std::string path = dir.root() + "/missing-dir/client.log";
    testutil::EventRecorder boxes({APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX});
    // Set up before the log target, so that all it writes to standard error from its construction
    // on is caught.
    CapturedStderr captured(dir.root() + "/stderr.txt");
    {
        FileCustomLog log(wxString::FromUTF8(path.c_str()));
        ASSERT_TRUE(testutil::pumpUntil([&] { return boxes.count() == 1; }));
        const auto box = boxes.get(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX)->GetPayload<MessageBoxEvent>();
        EXPECT_EQ(box.text, wxString::FromUTF8(("The log file " + path + " cannot be opened (2)").c_str()));
        EXPECT_EQ(box.style, 516);

        {
            ActiveTarget active(&log);
            wxLogWarning("first");
            wxLogMessage("second");
        }
        // A clear tries again and tells the user again.
        AppEventBus::post(APP_EVENT_CLEAR_LOG);
        ASSERT_TRUE(testutil::pumpUntil([&] { return boxes.count() == 2; }));
    }
    // The target is gone by now. The extra time would bring out a third box if one were still
    // queued.
    testutil::pumpFor(50);
    EXPECT_EQ(boxes.count(), 2u);
    const auto l = lines(captured.text());
    // Only the two records: no "Log Started" line goes to standard error.
    ASSERT_EQ(l.size(), 2u);
    EXPECT_TRUE(matches(l[0], "WARN  :first")) << l[0];
    EXPECT_TRUE(matches(l[1], "INFO  :second")) << l[1];
}

TEST(MemoryCustomLog, PostsEveryRecordAndOneClearedEvent) {
    testutil::EventRecorder rec({APP_EVENT_LOG_ITEM, APP_EVENT_LOG_CLEARED});
    MemoryCustomLog log;
    int line = 0;
    {
        ActiveTarget active(&log);
        // Holds the number of the next line, where the warning is logged. Nothing may be put
        // between the two, not even a comment, or the comparison with info.line fails.
        line = __LINE__ + 1;
        wxLogWarning("low on %s", "space");
        wxLogMessage("hello");
    }
    ASSERT_TRUE(testutil::pumpUntil([&] { return rec.count(APP_EVENT_LOG_ITEM) == 2; }));
    const auto first = rec.get(APP_EVENT_LOG_ITEM, 0)->GetPayload<LogItemEvent>();
    EXPECT_EQ(first.level, static_cast<wxLogLevel>(wxLOG_Warning));
    EXPECT_EQ(first.message, "low on space");
    EXPECT_EQ(first.info.line, line);
    // The name may come with a directory, depending on how the compiler was called, so only the
    // last part is looked for.
    EXPECT_NE(wxString(first.info.filename).find("LogTargetsTest.cpp"), wxString::npos);
    EXPECT_GT(first.info.timestamp, 0);
    EXPECT_EQ(rec.get(APP_EVENT_LOG_ITEM, 1)->GetPayload<LogItemEvent>().message, "hello");

    AppEventBus::post(APP_EVENT_CLEAR_LOG);
    ASSERT_TRUE(testutil::pumpUntil([&] { return rec.count(APP_EVENT_LOG_CLEARED) == 1; }));
    // The wait above ends at the first cleared event, so a little more time is given for a second
    // one to show itself.
    testutil::pumpFor(50);
    EXPECT_EQ(rec.count(APP_EVENT_LOG_CLEARED), 1u);
    EXPECT_EQ(rec.count(APP_EVENT_LOG_ITEM), 2u);
}

namespace {

class RecordingEventLog : public PosixEventLog {
public:
    std::vector<std::pair<int, std::string>> sent;

protected:
    // Takes the place of the real system log call, so the test can read the priority and text and
    // sends nothing to the machine's log.
    void writeSystemLog(int priority, const char* text) override { sent.emplace_back(priority, text); }
};

} // namespace

TEST(PosixEventLog, EveryLevelGoesOutAtAlertWithTheTextAlone) {
    // Listens for the events of the other targets and for message boxes. None may arrive, which
    // the last line of the test checks.
    testutil::EventRecorder rec({APP_EVENT_LOG_ITEM, APP_EVENT_LOG_CLEARED, APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX});
    RecordingEventLog log;
    {
        ActiveTarget active(&log);
        wxLogError("an error %d", 1);
        wxLogMessage("information");
        wxLogMessage("%s", wxString::FromUTF8("grüße"));
    }
    ASSERT_EQ(log.sent.size(), 3u);
    // The error and the plain message go out at the same priority, with no level prefix or time in
    // the text.
    EXPECT_EQ(log.sent[0], std::make_pair(int(LOG_ALERT), std::string("an error 1")));
    EXPECT_EQ(log.sent[1], std::make_pair(int(LOG_ALERT), std::string("information")));
    EXPECT_EQ(log.sent[2].second, "grüße");

    // Clearing changes nothing and posts nothing.
    AppEventBus::post(APP_EVENT_CLEAR_LOG);
    // There is no event to wait for, so the loop runs for a fixed time before the counts are
    // checked.
    testutil::pumpFor(100);
    EXPECT_EQ(log.sent.size(), 3u);
    EXPECT_EQ(rec.count(), 0u);
}

TEST(PosixEventLog, OnAndroidPrintsTimeAndMessageToStandardOutput) {
    const testutil::TempTree dir;
    const std::string file = dir.root() + "/stdout.txt";
    RecordingEventLog log;
    // Sends the test runner's own pending output to the real standard output before descriptor 1
    // is changed.
    std::fflush(stdout);
    const int saved = dup(1);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
    // A global switch, on only around the one log call, so that other tests do not run with it.
    PlatformDefaults::isAndroid = 1;
    {
        ActiveTarget active(&log);
        wxLogWarning("on the phone");
    }
    PlatformDefaults::isAndroid = 0;
    // The message may still sit in the stdio buffer. It must be flushed while descriptor 1 is the
    // file, or it would land on the real output.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);

    // On this path the printed line replaces the system log call and is not an addition to it.
    EXPECT_TRUE(log.sent.empty());
    const std::string out = readFile(file);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    const size_t sep = out.find(": on the phone\n");
    ASSERT_NE(sep, std::string::npos) << out;
    EXPECT_GT(sep, 0u) << "a local time stands before the message";
}

TEST(AssertHandler, LogsOneMessageLineWithTheTextsAsTheyAre) {
    const testutil::TempTree dir;
    const std::string path = dir.root() + "/client.log";
    FileCustomLog log(wxString::FromUTF8(path.c_str()));
    {
        ActiveTarget active(&log);
        // The message holds percent signs on purpose. Used as a format string it would read
        // arguments that do not exist, so it must come out character for character.
        assertHandler("src/x.cpp", 42, "doWork", "n > 0", "100% sure %s %d");
    }
    const auto l = lines(readFile(path));
    // The start line and a single assertion line, with its five parts joined by commas.
    ASSERT_EQ(l.size(), 2u);
    EXPECT_TRUE(matches(l[1], "INFO  :assert:src/x.cpp,42,doWork,n > 0,100% sure %s %d")) << l[1];
}
