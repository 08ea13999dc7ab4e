/*
 * Draws the latency of each connection as a coloured line in a panel. A connection's first latency
 * event creates its series and later ones push samples into it; a connection event whose state
 * lacks the connected bit removes the series. Both handlers only change the data and request a
 * repaint, and the paint handler then redraws the whole graph. The vertical scale comes from the
 * largest sample held, so it is worked out anew on every drawing.
 */
#include "gui/LatencyGraph.h"

#include "foundation/AppEventId.h"
#include "foundation/ConnectionEvent.h"
#include "foundation/ConnectionLatencyStatisticPayload.h"
#include "foundation/Translation.h"

#include <wx/dcclient.h>
#include <wx/pen.h>

namespace {
const wxColour gridColour(240, 240, 240);
const wxColour greyText(200, 200, 200);
constexpr int CONNECTED_BIT = 1;

// The height of a sample above the zero line, truncated. A sample that is
// not a number counts as the top of the plot, and one far below zero stops
// a plot's height below it, so that no conversion leaves the int range.
int heightOf(float plotH, float sample, unsigned scale) {
    float share = sample / float(scale);
    // The negated test also catches NaN, for which the comparison is false. The scale must not be
    // 0; drawGraph returns before drawing any series in that case. With plotH 200, a sample of 50
    // at scale 100 gives 100 pixels.
    if (!(share <= 1.0f))
        share = 1.0f;
    else if (share < -1.0f)
        share = -1.0f;
    return int(plotH * share);
}
} // namespace

LatencyGraph::LatencyGraph(int pingInterval, wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      pingInterval(pingInterval) {
    Bind(wxEVT_PAINT, &LatencyGraph::onPaint, this);
    events.on(APP_EVENT_LATENCY_STATISTIC, &LatencyGraph::handleLatencyStatistic, this);
    events.on(APP_EVENT_CONNECTION_STATE, &LatencyGraph::handleConnectionEvent, this);
}

// The subscription unbinds both application events.
LatencyGraph::~LatencyGraph() = default;

void LatencyGraph::handleLatencyStatistic(wxThreadEvent& event) {
    event.Skip();
    const ConnectionLatencyStatisticPayload sample = event.GetPayload<ConnectionLatencyStatisticPayload>();
    auto found = series.find(sample.connectionId);
    // Looked up first, so that a colour is taken only for a connection without a series; name and
    // colour then stay as set here.
    if (found == series.end())
        found = series
                    .emplace(sample.connectionId,
                             LatencyEntry(sample.connectionName, latencyrules::takeNextColourName()))
                    .first;
    found->second.push(sample.latency);
    Refresh(true);
}

void LatencyGraph::handleConnectionEvent(wxThreadEvent& event) {
    event.Skip();
    const ConnectionEvent connection = event.GetPayload<ConnectionEvent>();
    if (connection.state & CONNECTED_BIT)
        return;
    // An id without a series is no error. If the connection comes back, its next sample starts a
    // new series with empty slots.
    series.erase(connection.connectionId);
    Refresh(true);
}

void LatencyGraph::onPaint(wxPaintEvent&) {
    // A paint handler has to create its wxPaintDC on every call; on Windows the area would
    // otherwise stay invalid and be repainted endlessly.
    wxPaintDC dc(this);
    drawGraph(dc);
}

float LatencyGraph::getMaxLatency() const {
    // Starting at 0 means that negative samples and NaN do not count, and that no series gives 0.
    float max = 0.0f;
    for (const auto& s : series)
        for (float sample : s.second.samples)
            if (sample > max)
                max = sample;
    return max;
}

wxString LatencyGraph::legendText(uint16_t connectionId, const LatencyEntry& entry) const {
    return wxString::Format("%s (%u)", entry.name, unsigned(connectionId));
}

int LatencyGraph::getMaxLegendWidth(wxDC& dc) const {
    int widest = 0;
    for (const auto& s : series) {
        const int width = dc.GetTextExtent(legendText(s.first, s.second)).GetWidth();
        if (width > widest)
            widest = width;
    }
    return widest;
}

void LatencyGraph::drawGraph(wxDC& dc) {
    drawGraph(dc, GetClientSize());
}

void LatencyGraph::drawGraph(wxDC& dc, const wxSize& size) {
    const int W = size.GetWidth();
    const int H = size.GetHeight();
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    const int L = getMaxLegendWidth(dc);

    const wxString title = translate("LATENCY_GRAPH_TITLE");
    const wxSize titleSize = dc.GetTextExtent(title);
    const int tw = titleSize.GetWidth();
    const int th = titleSize.GetHeight();
    dc.SetPen(*wxBLACK_PEN);
    dc.SetTextForeground(*wxBLACK);
    dc.DrawText(title, (W - tw) / 2, 5);

    // Below the margins the plot would have no room (its sizes would go
    // negative): the title is all there is to show.
    if (W < L + 50 || H < th + 50)
        return;

    dc.SetBrush(*wxWHITE_BRUSH);
    // With W 400, H 300, L 80 and th 15 the box starts at (40, 25) and measures 271 by 236, one
    // pixel more each way than the plot's 270 by 235, because it includes both borders. The zero
    // line is then at y 260.
    dc.DrawRectangle(40, th + 10, W - L - 49, H - th - 49);

    dc.SetPen(wxPen(gridColour, 1, wxPENSTYLE_SOLID));
    dc.SetTextForeground(greyText);
    const float plotH = float(H - th - 50);
    const float yStep = plotH / 10;
    const unsigned scale = latencyrules::scaleFor(getMaxLatency());
    for (int i = 1; i <= 9; ++i) {
        const float y = float(th + 10) + float(i) * yStep;
        dc.DrawLine(41, int(y), W - L - 11, int(y));
        if (scale != 0) {
            const wxString label = wxString::Format("%u", latencyrules::gridLabel(scale, i));
            const wxSize extent = dc.GetTextExtent(label);
            dc.DrawText(label, 35 - extent.GetWidth(), int(y - float(extent.GetHeight()) / 2));
        }
    }
    const float plotW = float(W - L - 50);
    // The newest of the 30 slots lies one step short of the right border: with plotW 270 the step
    // is 9 and slot 29 stands at x 301.
    const float xStep = plotW / latencyrules::SAMPLE_COUNT;
    for (int j = 1; j < latencyrules::SAMPLE_COUNT; ++j) {
        const int x = int(float(j) * xStep + 40);
        dc.DrawLine(x, th + 11, x, H - 41);
    }
    // heightOf divides by the scale, so with 0 the drawing ends at the bare grid.
    if (scale == 0)
        return;

    dc.SetPen(*wxBLACK_PEN);
    dc.SetTextForeground(*wxBLACK);
    dc.DrawText("0ms", 5, (H - 40) - th / 2);
    dc.DrawLine(35, H - 40, 40, H - 40);
    dc.DrawLine(40, H - 40, 40, H - 35);
    dc.DrawText(wxString::Format("%ums", scale), 5, (th + 10) - th / 2);
    dc.DrawLine(35, th + 10, 40, th + 10);

    const int xNow = int(float(latencyrules::SAMPLE_COUNT - 1) * xStep + 40);
    const wxString now = translate("LATENCY_NOW");
    dc.DrawText(now, xNow - dc.GetTextExtent(now).GetWidth() / 2, H - 35);
    dc.DrawLine(xNow, H - 40, xNow, H - 35);

    const wxString ago = translate("LATENCY_NSEC_AGO");
    // The translated text is itself the format string, here and for the middle label, so each
    // translation needs a conversion that fits the number passed.
    dc.DrawText(wxString::Format(ago, latencyrules::oldestSeconds(pingInterval)), 40, H - 35);
    dc.SetTextForeground(greyText);
    const wxString middle = wxString::Format(ago, latencyrules::middleSeconds(pingInterval));
    dc.DrawText(middle, int(40 - dc.GetTextExtent(middle).GetWidth() / 2 + plotW / 2), H - 35);

    int k = 0;
    for (const auto& s : series) {
        const LatencyEntry& entry = s.second;
        const wxColour colour = colourTable.Find(entry.colourName);
        dc.SetPen(wxPen(colour, 1, wxPENSTYLE_SOLID));
        dc.SetTextForeground(colour);
        dc.DrawText(legendText(s.first, entry), W - 5 - L, k * th + th + 10);
        for (int i = 0; i + 1 < latencyrules::SAMPLE_COUNT; ++i) {
            const float a = entry.samples[size_t(i)];
            const float b = entry.samples[size_t(i) + 1];
            // A segment needs two samples, so a connection's first sample shows no line until the
            // second arrives, and empty slots are not drawn as zero latency.
            if (a == 0.0f || b == 0.0f)
                continue;
            dc.DrawLine(int(float(i) * xStep + 40), (H - 40) - heightOf(plotH, a, scale),
                        int(float(i + 1) * xStep + 40), (H - 40) - heightOf(plotH, b, scale));
        }
        ++k;
    }
}
