/*
 * Shows a live latency graph and, while its box is checked, appends each latency sample to a CSV
 * file. The logging flag and the event subscription change together: checking the box sets both,
 * and stopLogging resets both, whether called by the box, the close handler or the destructor.
 * Samples reach the file only through that subscription.
 */
#include "gui/StatisticsViewer.h"

#include "foundation/AppEventId.h"
#include "foundation/ConnectionLatencyStatisticPayload.h"
#include "foundation/Translation.h"
#include "gui/LatencyGraph.h"
#include "gui/LatencyRules.h"

#include <wx/checkbox.h>
#include <wx/datetime.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stdpaths.h>

namespace {
const char CSV_FILE_NAME[] = "sv_statistics.csv";
}

StatisticsViewer::StatisticsViewer(wxWindow* parent, int pingInterval)
    : wxDialog(parent, wxID_ANY, translate("STATISTICS_BUTTON_LABEL"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxMAXIMIZE_BOX | wxRESIZE_BORDER, "dialog") {
    auto* column = new wxBoxSizer(wxVERTICAL);
    graph = new LatencyGraph(pingInterval, this);
    // Proportion 1 gives the graph all spare height; the check box row has 0 and keeps its own.
    column->Add(graph, 1, wxEXPAND, 0);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    logCheckBox = new wxCheckBox(this, LOG_CHECK_BOX_ID, translate("LOG_TO_FILE_LABEL"), wxDefaultPosition,
                                 wxDefaultSize, 0, wxDefaultValidator, "check");
    row->Add(logCheckBox, 0, wxALL, 10);
    column->Add(row, 0, 0, 0);
    Bind(wxEVT_CHECKBOX, &StatisticsViewer::onLogToFile, this, LOG_CHECK_BOX_ID);
    Bind(wxEVT_CLOSE_WINDOW, &StatisticsViewer::onClose, this);
    SetSizer(column);
    SetSize(FromDIP(wxSize(600, 300)));
    SetAutoLayout(true);
    Show(true);
    csvPath = wxStandardPaths::Get().GetDocumentsDir() + wxFileName::GetPathSeparator() + CSV_FILE_NAME;
}

StatisticsViewer::~StatisticsViewer() {
    if (logging)
        stopLogging();
}

void StatisticsViewer::onLogToFile(wxCommandEvent&) {
    if (logCheckBox->GetValue()) {
        logCheckBox->SetLabel(wxString::Format(translate("LOGGING_DATA_TO"), csvPath));
        // Subscribes only on the change from off to on, and lets a new logging session report an
        // open failure afresh.
        if (!logging) {
            openFailureReported = false;
            loggingEvents.on(APP_EVENT_LATENCY_STATISTIC, &StatisticsViewer::handleLatencyStatistic, this);
            logging = true;
        }
    } else {
        stopLogging();
        logCheckBox->SetLabel(translate("LOG_TO_FILE_LABEL"));
    }
    // The two labels differ in length, so the sizer has to measure the check box again.
    Layout();
}

void StatisticsViewer::stopLogging() {
    loggingEvents.clear();
    logging = false;
}

void StatisticsViewer::handleLatencyStatistic(wxThreadEvent& event) {
    // Lets other handlers of the same event have the sample too.
    event.Skip();
    // Opened and closed for every sample: nothing waits in a buffer. The
    // file layer logs why a file could not be opened, once: every sample
    // tries again, quietly, until one is written.
    wxFile file;
    bool opened = false;
    if (openFailureReported) {
        // Silences wxWidgets log messages until this block ends, so the open has to happen inside
        // it.
        wxLogNull quiet;
        opened = file.Open(csvPath, wxFile::write_append);
    } else {
        opened = file.Open(csvPath, wxFile::write_append);
    }
    // For the outcomes fail, fail, success, fail, the first and last failures are logged and the
    // second is quiet.
    openFailureReported = !opened;
    if (!opened)
        return;
    const ConnectionLatencyStatisticPayload sample = event.GetPayload<ConnectionLatencyStatisticPayload>();
    file.Write(latencyrules::csvLine(wxDateTime::Now(), sample.connectionName, sample.connectionId, sample.latency),
               wxConvUTF8);
    file.Close();
}

void StatisticsViewer::onClose(wxCloseEvent& event) {
    if (logging)
        stopLogging();
    Unbind(wxEVT_CLOSE_WINDOW, &StatisticsViewer::onClose, this);
    // Passes the event on, so that the normal close handling still takes place.
    event.Skip();
}
