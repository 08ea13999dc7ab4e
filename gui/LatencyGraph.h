#pragma once

#include "foundation/AppEventSubscription.h"
#include "gui/LatencyEntry.h"

#include <wx/colour.h>
#include <wx/gdicmn.h>
#include <wx/panel.h>

#include <cstdint>
#include <map>

class wxDC;
class wxPaintEvent;
class wxThreadEvent;

// The plot of every server connection's round-trip latency over its last 30
// pings: one coloured line per connection, a title, a light grid, axis
// texts and a legend. It collects the samples that arrive while it exists
// and repaints on every change. Main thread only.
class LatencyGraph : public wxPanel {
public:
    LatencyGraph(int pingInterval, wxWindow* parent);
    ~LatencyGraph() override;

    // Application events (bound on the application object).
    void handleLatencyStatistic(wxThreadEvent& event);
    void handleConnectionEvent(wxThreadEvent& event);

    // Paints the whole graph on any device context: the panel's size, or
    // the given one (a bitmap's, in tests).
    void drawGraph(wxDC& dc);
    void drawGraph(wxDC& dc, const wxSize& size);

    // The largest sample of all series (0 without any).
    float getMaxLatency() const;
    // The widest legend text measured on that device context (0 without
    // any series).
    int getMaxLegendWidth(wxDC& dc) const;

    const std::map<uint16_t, LatencyEntry>& getSeries() const { return series; }

private:
    void onPaint(wxPaintEvent& event);
    wxString legendText(uint16_t connectionId, const LatencyEntry& entry) const;

    int pingInterval;
    wxColourDatabase colourTable;
    std::map<uint16_t, LatencyEntry> series;
    AppEventSubscription events; // last: unbound first
};
