// The latency graph: its series from samples and snapshots, and what it
// paints, read back from a bitmap.
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/ConnectionEvent.h"
#include "foundation/ConnectionLatencyStatisticPayload.h"
#include "foundation/Translation.h"
#include "gui/LatencyGraph.h"
#include "gui/LatencyRules.h"
#include "harness/EventPump.h"
#include "harness/EventRecorder.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>

#include <memory>
#include <vector>

using namespace testutil;

namespace {

class LatencyGraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        setLanguage("EN-US");
        parent = new wxFrame(nullptr, wxID_ANY, "graph");
    }
    void TearDown() override {
        parent->Destroy();
        pumpFor(20);
    }
    LatencyGraph* makeGraph(int interval = 3) { return new LatencyGraph(interval, parent); }

    static void sample(uint16_t id, float latency, const wxString& name) {
        AppEventBus::post(APP_EVENT_LATENCY_STATISTIC, ConnectionLatencyStatisticPayload(id, latency, name));
        wxTheApp->ProcessPendingEvents();
    }
    static void state(uint16_t id, int32_t s) {
        ConnectionEvent c;
        c.connectionId = id;
        c.state = s;
        AppEventBus::post(APP_EVENT_CONNECTION_STATE, c);
        wxTheApp->ProcessPendingEvents();
    }

    // The graph painted on a bitmap of that size.
    static wxImage paint(LatencyGraph* graph, int w, int h) {
        wxBitmap bitmap(std::max(w, 1), std::max(h, 1), 24);
        {
            wxMemoryDC dc(bitmap);
            graph->drawGraph(dc, wxSize(w, h));
            dc.SelectObject(wxNullBitmap);
        }
        return bitmap.ConvertToImage();
    }
    static wxColour at(const wxImage& image, int x, int y) {
        return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
    }
    // Pixels of the rectangle that differ from the background.
    static int inked(const wxImage& image, const wxRect& r, const wxColour& background) {
        int n = 0;
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x)
                n += at(image, x, y) != background;
        return n;
    }
    static int count(const wxImage& image, const wxRect& r, const wxColour& colour) {
        int n = 0;
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x)
                n += at(image, x, y) == colour;
        return n;
    }
    static int titleHeight() {
        wxBitmap bitmap(10, 10, 24);
        wxMemoryDC dc(bitmap);
        return dc.GetTextExtent(translate("LATENCY_GRAPH_TITLE")).GetHeight();
    }
    // Gives connection id a series whose colour stands apart from the black
    // of the frame and the greys of the grid (the colour sequence is the
    // process's, so the next colour may be any).
    void distinctSeries(LatencyGraph* graph, uint16_t id, float latency) {
        for (int i = 0; i < 20; ++i) {
            sample(id, latency, "hub");
            const wxString name = graph->getSeries().at(id).colourName;
            if (name != "BLACK" && !name.Contains("GREY"))
                return;
            state(id, 8);
        }
    }
    wxColour colourOf(LatencyGraph* graph, uint16_t id) {
        return database.Find(graph->getSeries().at(id).colourName);
    }

    wxFrame* parent = nullptr;
    wxColourDatabase database;
};

} // namespace

// The connections post their samples only while something listens for
// them: a graph listens for as long as it lives.
TEST_F(LatencyGraphTest, AGraphIsListenedForWhileItLives) {
    ASSERT_FALSE(AppEventBus::hasListener(APP_EVENT_LATENCY_STATISTIC.id));
    LatencyGraph* graph = makeGraph();
    EXPECT_TRUE(AppEventBus::hasListener(APP_EVENT_LATENCY_STATISTIC.id));
    delete graph;
    EXPECT_FALSE(AppEventBus::hasListener(APP_EVENT_LATENCY_STATISTIC.id));
}

TEST_F(LatencyGraphTest, SamplesShiftIntoTheirSeriesAndTheFirstNameStays) {
    EventRecorder later({APP_EVENT_LATENCY_STATISTIC, APP_EVENT_CONNECTION_STATE});
    LatencyGraph* graph = makeGraph();
    EXPECT_EQ(graph->GetName(), "panel");
    EXPECT_EQ(graph->getMaxLatency(), 0.0f);

    sample(4, 7.3f, "hub-b");
    sample(2, 1.5f, "hub-a");
    sample(4, 2.0f, "renamed");
    ASSERT_EQ(graph->getSeries().size(), 2u);
    // Ascending connection id, whatever the arrival order.
    EXPECT_EQ(graph->getSeries().begin()->first, 2);
    const LatencyEntry& b = graph->getSeries().at(4);
    EXPECT_EQ(b.name, "hub-b");
    std::array<float, 30> expected{};
    expected[28] = 7.3f;
    expected[29] = 2.0f;
    EXPECT_EQ(b.samples, expected);
    EXPECT_FLOAT_EQ(graph->getMaxLatency(), 7.3f);
    // Thirty more samples push the first ones out.
    for (int i = 0; i < 30; ++i)
        sample(4, 1.0f, "hub-b");
    EXPECT_FLOAT_EQ(graph->getMaxLatency(), 1.5f);
    // Every event went on to the handler bound before the graph.
    EXPECT_EQ(later.count(APP_EVENT_LATENCY_STATISTIC), 33u);

    state(4, 3);
    EXPECT_EQ(graph->getSeries().size(), 2u) << "a connected snapshot changes nothing";
    state(9, 8);
    EXPECT_EQ(graph->getSeries().size(), 2u) << "an unknown connection changes nothing";
    const wxString before = graph->getSeries().at(4).colourName;
    state(4, 8);
    ASSERT_EQ(graph->getSeries().count(4), 0u);
    EXPECT_EQ(later.count(APP_EVENT_CONNECTION_STATE), 3u);
    // The connection comes back: a new series with the next colour.
    const wxString next = graph->getSeries().at(2).colourName;
    sample(4, 3.0f, "hub-b again");
    EXPECT_EQ(graph->getSeries().at(4).name, "hub-b again");
    EXPECT_NE(graph->getSeries().at(4).colourName, before);
    EXPECT_NE(graph->getSeries().at(4).colourName, next);

    // Destroyed with its window: no handler is left behind.
    graph->Destroy();
    sample(4, 3.0f, "x");
}

TEST_F(LatencyGraphTest, ColoursContinueAcrossGraphsAndRepeatAfterTwenty) {
    LatencyGraph* first = makeGraph();
    for (uint16_t id = 1; id <= 21; ++id)
        sample(id, 1.0f, wxString::Format("hub%u", unsigned(id)));
    EXPECT_EQ(first->getSeries().at(21).colourName, first->getSeries().at(1).colourName);
    for (uint16_t id = 2; id <= 20; ++id)
        EXPECT_NE(first->getSeries().at(id).colourName, first->getSeries().at(1).colourName);
    const wxString last = first->getSeries().at(21).colourName;
    unsigned lastIndex = 0;
    while (lastIndex < latencyrules::COLOUR_COUNT && last != latencyrules::colourName(lastIndex))
        ++lastIndex;
    ASSERT_LT(lastIndex, unsigned(latencyrules::COLOUR_COUNT));
    first->Destroy();
    pumpFor(10);
    // A second graph (a second statistics window) goes on with the sequence.
    LatencyGraph* second = makeGraph();
    sample(1, 1.0f, "hub1");
    EXPECT_EQ(second->getSeries().at(1).colourName, latencyrules::colourName(lastIndex + 1));
}

TEST_F(LatencyGraphTest, WithoutSamplesAboveZeroOnlyTitleFrameAndGridArePainted) {
    const int W = 400, H = 300;
    const int th = titleHeight();
    LatencyGraph* graph = makeGraph();
    const wxColour background = graph->GetBackgroundColour();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "no series" : "a series of zeros");
        const wxImage image = paint(graph, W, H);
        // Title at the top, centred.
        EXPECT_GT(inked(image, wxRect(0, 0, W, th + 6), background), 0);
        // The frame's left edge is black, its inside white with grid lines.
        EXPECT_EQ(at(image, 40, H / 2), *wxBLACK);
        EXPECT_EQ(at(image, W / 2, H - 40), *wxBLACK) << "the zero line";
        EXPECT_GT(count(image, wxRect(41, th + 11, 100, H - th - 52), wxColour(240, 240, 240)), 0);
        // Nothing beside or under the frame: no scale, no times, no legend.
        EXPECT_EQ(inked(image, wxRect(0, th + 6, 40, H - th - 6), background), 0);
        EXPECT_EQ(inked(image, wxRect(0, H - 39, W, 39), background), 0);
        sample(3, 0.0f, "idle hub");
    }
    EXPECT_EQ(graph->getSeries().size(), 1u);
}

TEST_F(LatencyGraphTest, SegmentsJoinNonZeroNeighboursOnly) {
    const int W = 400, H = 300;
    LatencyGraph* graph = makeGraph();
    const wxColour background = graph->GetBackgroundColour();
    // A first sample: its legend line, but no segment yet.
    distinctSeries(graph, 1, 5.0f);
    const wxColour colour = colourOf(graph, 1);
    wxImage image = paint(graph, W, H);
    wxBitmap probe(10, 10, 24);
    wxMemoryDC probeDc(probe);
    const int L = graph->getMaxLegendWidth(probeDc);
    const int th = titleHeight();
    const wxRect plot(41, th + 11, W - L - 51, H - th - 51);
    EXPECT_EQ(count(image, plot, colour), 0);
    EXPECT_GT(inked(image, wxRect(W - L - 9, th + 6, L + 9, 3 * th), background), 0) << "the legend";
    // The scale's texts appear left of the frame.
    EXPECT_GT(inked(image, wxRect(0, th + 6, 40, H - th - 6), background), 0);

    // Slots 26 to 29: 5, 5, 0, 5 with the scale 10.
    sample(1, 5.0f, "hub");
    sample(1, 0.0f, "hub");
    sample(1, 5.0f, "hub");
    image = paint(graph, W, H);
    const float plotH = float(H - th - 50);
    const float xStep = float(W - L - 50) / 30;
    const int y = (H - 40) - int(plotH * 5.0f / 10.0f);
    const int x26 = int(26 * xStep + 40), x27 = int(27 * xStep + 40), x29 = int(29 * xStep + 40);
    EXPECT_EQ(at(image, (x26 + x27) / 2, y), colour) << "the segment from slot 26 to 27";
    EXPECT_EQ(count(image, wxRect(x27 + 2, y - 3, x29 - x27 - 3, 7), colour), 0) << "no segment across the zero";
    EXPECT_EQ(count(image, plot, colour), count(image, wxRect(x26, y - 1, x27 - x26 + 1, 3), colour))
        << "nothing else of the series inside the plot";
}

TEST_F(LatencyGraphTest, PanelsSmallerThanTheMarginsShowTheTitleAtMost) {
    LatencyGraph* graph = makeGraph();
    sample(1, 4.0f, "a hub with a long name for a wide legend");
    sample(1, 6.0f, "a hub with a long name for a wide legend");
    const int th = titleHeight();
    for (const wxSize size : {wxSize(0, 0), wxSize(10, 10), wxSize(60, 40), wxSize(300, th + 49), wxSize(200, 300)}) {
        SCOPED_TRACE(::testing::Message() << size.x << "x" << size.y);
        const wxImage image = paint(graph, size.x, size.y);
        if (size.y > th + 6) {
            EXPECT_EQ(inked(image, wxRect(0, th + 6, std::max(size.x, 1), size.y - th - 6),
                            graph->GetBackgroundColour()),
                      0);
        }
    }
    // The panel itself, shrunk on the screen, repaints safely.
    parent->SetClientSize(20, 20);
    parent->Show();
    graph->SetSize(20, 20);
    graph->Refresh();
    graph->Update();
    pumpFor(20);
}
