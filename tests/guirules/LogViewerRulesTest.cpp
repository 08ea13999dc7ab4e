// The lines of the system-messages window.
#include "foundation/Translation.h"
#include "gui/LogViewerRules.h"

#include <gtest/gtest.h>

#include <wx/datetime.h>

using namespace logviewerrules;

namespace {

// Builds the stamp from local calendar fields, so the expected lines hold in whatever time zone
// the test runs. The year comes first here, while the wxDateTime constructor takes day, month,
// year.
time_t localStamp(int year, wxDateTime::Month month, int day, int hour, int minute, int second) {
    return wxDateTime(wxDateTime::wxDateTime_t(day), month, year, wxDateTime::wxDateTime_t(hour),
                      wxDateTime::wxDateTime_t(minute), wxDateTime::wxDateTime_t(second))
        .GetTicks();
}

TEST(LogViewerRules, EachLevelHasItsPrefixAndTheLineItsLocalTime) {
    const time_t stamp = localStamp(2024, wxDateTime::May, 1, 14, 3, 7);
    // The five levels from message down to trace share the INFO prefix and do not open the viewer.
    // Prefixes are padded to one width, so WARN is followed by two spaces and the colons line up.
    const struct {
        wxLogLevel level;
        const char* line;
        bool shows;
    } cases[] = {
        {wxLOG_FatalError, "2024-05-01 14:03:07 FATAL :Connected\n", true},
        {wxLOG_Error, "2024-05-01 14:03:07 ERROR :Connected\n", true},
        {wxLOG_Warning, "2024-05-01 14:03:07 WARN  :Connected\n", true},
        {wxLOG_Message, "2024-05-01 14:03:07 INFO  :Connected\n", false},
        {wxLOG_Status, "2024-05-01 14:03:07 INFO  :Connected\n", false},
        {wxLOG_Info, "2024-05-01 14:03:07 INFO  :Connected\n", false},
        {wxLOG_Debug, "2024-05-01 14:03:07 INFO  :Connected\n", false},
        {wxLOG_Trace, "2024-05-01 14:03:07 INFO  :Connected\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(line(c.level, "Connected", stamp), c.line);
        EXPECT_EQ(showsViewer(c.level), c.shows);
    }
}

TEST(LogViewerRules, MessagesAndTargetsAreTakenAsText) {
    const time_t stamp = localStamp(2023, wxDateTime::Dec, 31, 23, 59, 59);
    // The percent signs must come out unchanged, which would fail if the message were used as a
    // format string.
    EXPECT_EQ(line(wxLOG_Error, "100% %s %n done", stamp), "2023-12-31 23:59:59 ERROR :100% %s %n done\n");
    // The note is compared with its English text, so the language is set before it is asked for.
    setLanguage("EN-US");
    EXPECT_EQ(redirectedNote("/var/log/kd%s.log"), "This log has been redirected to /var/log/kd%s.log");
    EXPECT_EQ(redirectedNote("OSEventLog"), "This log has been redirected to OSEventLog");
}

} // namespace
