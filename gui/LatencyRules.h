#pragma once

// The figures and texts of the latency graph and of the latency file,
// decided without a screen: plain functions, so that tables test them.

#include <wx/datetime.h>
#include <wx/string.h>

#include <cstdint>

namespace latencyrules {

// Slots per series: the last 30 samples of one connection.
constexpr int SAMPLE_COUNT = 30;
// Colour names of the series, in the order new series take them.
constexpr int COLOUR_COUNT = 20;

// The colour-database name at that place of the sequence (taken modulo the
// sequence's length).
const char* colourName(unsigned index);

// The process-wide colour sequence: the name for the next new series; each
// call moves the sequence on by one, wrapping after the last name.
wxString takeNextColourName();

// The value at the top of the plot: 0 when the largest sample is 0 (or
// less), otherwise the next multiple of 10 strictly above its integer part.
unsigned scaleFor(float maxLatency);

// The value written beside horizontal grid line i (1 = top, 9 = bottom).
unsigned gridLabel(unsigned scale, int i);

// The seconds written at the plot's left edge and in its middle.
int oldestSeconds(int pingInterval);
int middleSeconds(int pingInterval);

// One record of the latency file, line feed included: local time, the
// connection name, its id and the latency with six decimals. Control
// characters in the name (a line feed would split the record) are written
// as blanks; commas stay.
wxString csvLine(const wxDateTime& when, const wxString& connectionName, uint16_t connectionId, float latency);

} // namespace latencyrules
