#pragma once

#include "gui/LatencyRules.h"

#include <wx/object.h>
#include <wx/string.h>

#include <array>

// One connection's series in the latency graph: its name as the first
// sample gave it, its colour and its last 30 samples in milliseconds, oldest
// first. A slot holding exactly 0 has no sample.
class LatencyEntry : public wxObject {
public:
    LatencyEntry() = default;
    LatencyEntry(const wxString& name, const wxString& colourName) : name(name), colourName(colourName) {}

    // Drops the oldest sample and puts this one last.
    void push(float latency) {
        for (int i = 0; i + 1 < latencyrules::SAMPLE_COUNT; ++i)
            samples[size_t(i)] = samples[size_t(i) + 1];
        samples[latencyrules::SAMPLE_COUNT - 1] = latency;
    }

    wxString name;
    wxString colourName;
    std::array<float, latencyrules::SAMPLE_COUNT> samples{};
};
