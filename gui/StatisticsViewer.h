#pragma once

#include "foundation/AppEventSubscription.h"

#include <wx/dialog.h>
#include <wx/string.h>

class LatencyGraph;
class wxCheckBox;
class wxCloseEvent;
class wxCommandEvent;
class wxThreadEvent;

// The statistics window: the latency graph and, below it, a check box that
// appends every latency sample to "sv_statistics.csv" in the user's
// documents directory while it is checked. Not modal; the desktop
// controller keeps at most one. Main thread only.
class StatisticsViewer : public wxDialog {
public:
    // The id of the log check box.
    static constexpr int LOG_CHECK_BOX_ID = 1;

    // Builds and shows the window; the interval (seconds between pings)
    // labels the graph's time axis.
    StatisticsViewer(wxWindow* parent, int pingInterval);
    ~StatisticsViewer() override;

    void onLogToFile(wxCommandEvent& event);
    // One latency sample while logging: one line appended to the file.
    void handleLatencyStatistic(wxThreadEvent& event);
    void stopLogging();
    void onClose(wxCloseEvent& event);

    const wxString& getCsvPath() const { return csvPath; }
    bool isLogging() const { return logging; }
    wxCheckBox* getLogCheckBox() const { return logCheckBox; }
    LatencyGraph* getGraph() const { return graph; }

private:
    wxString csvPath;
    bool logging = false;
    // The file could not be opened since logging was switched on or since
    // the last sample that was written: said once, then quiet.
    bool openFailureReported = false;
    wxCheckBox* logCheckBox = nullptr;
    LatencyGraph* graph = nullptr;
    AppEventSubscription loggingEvents; // the samples, while logging
};
