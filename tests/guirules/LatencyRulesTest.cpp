// The latency graph's scale and labels, the colour sequence and the latency
// file's records, without a screen.
#include "gui/LatencyRules.h"

#include <gtest/gtest.h>

#include <wx/colour.h>
#include <wx/gdicmn.h>

#include <vector>

using namespace latencyrules;

TEST(LatencyRulesTest, ScaleIsTheNextMultipleOfTenAboveTheLargestSample) {
    const struct {
        float max;
        unsigned scale;
    } cases[] = {{0.0f, 0}, {-3.0f, 0}, {0.5f, 10}, {7.3f, 10}, {9.99f, 10}, {10.0f, 20},
                 {10.5f, 20}, {19.0f, 20}, {123.4f, 130}, {1e30f, 4000000010u}};
    for (const auto& c : cases)
        EXPECT_EQ(scaleFor(c.max), c.scale) << c.max;
}

TEST(LatencyRulesTest, GridLabelsRunDownFromTheTop) {
    std::vector<unsigned> ten, twenty;
    for (int i = 1; i <= 9; ++i) {
        ten.push_back(gridLabel(10, i));
        twenty.push_back(gridLabel(20, i));
    }
    EXPECT_EQ(ten, (std::vector<unsigned>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(twenty, (std::vector<unsigned>{18, 16, 14, 12, 10, 8, 6, 4, 2}));
    EXPECT_EQ(gridLabel(130, 1), 117u);
}

TEST(LatencyRulesTest, TimeTextsCoverThirtyIntervals) {
    EXPECT_EQ(oldestSeconds(3), 90);
    EXPECT_EQ(middleSeconds(3), 45);
    EXPECT_EQ(oldestSeconds(1), 30);
    EXPECT_EQ(middleSeconds(1), 15);
}

TEST(LatencyRulesTest, TwentyColourNamesKnownToTheColourDatabaseThenTheSequenceRepeats) {
    wxColourDatabase database;
    for (unsigned i = 0; i < COLOUR_COUNT; ++i)
        EXPECT_TRUE(database.Find(colourName(i)).IsOk()) << colourName(i);
    EXPECT_STREQ(colourName(0), "AQUAMARINE");
    EXPECT_STREQ(colourName(19), "TAN");
    EXPECT_STREQ(colourName(20), "AQUAMARINE");
    // The process-wide sequence: wherever it stands now, the name after 20
    // more is the same one again.
    const wxString first = takeNextColourName();
    for (int i = 0; i < COLOUR_COUNT - 1; ++i)
        takeNextColourName();
    EXPECT_EQ(takeNextColourName(), first);
}

TEST(LatencyRulesTest, CsvRecordsOneLinePerSample) {
    const wxDateTime when(31, wxDateTime::Jan, 2024, 14, 5, 9, 250);
    const struct {
        const char* name;
        uint16_t id;
        float latency;
        const char* line;
    } cases[] = {
        {"hub1", 3, 12.5f, "2024-01-31 14:05:09,hub1,3,12.500000\n"},
        {"", 65535, 0.0f, "2024-01-31 14:05:09,,65535,0.000000\n"},
        // Commas are not quoted: the other fields have fixed forms.
        {"a,b", 1, 0.1f, "2024-01-31 14:05:09,a,b,1,0.100000\n"},
        // A line break or another control character would split the record.
        {"two\nlines\r\tand\x1b", 2, 1.25f, "2024-01-31 14:05:09,two lines  and ,2,1.250000\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(csvLine(when, wxString::FromUTF8(c.name), c.id, c.latency), wxString::FromUTF8(c.line)) << c.name;
    // Names beyond ASCII stay as they are.
    EXPECT_EQ(csvLine(when, wxString::FromUTF8("Büro-Hub"), 4, 2.0f),
              wxString::FromUTF8("2024-01-31 14:05:09,Büro-Hub,4,2.000000\n"));
}
