/*
 * Turns latency samples into the numbers and texts that the graph and the latency file show.
 * scaleFor picks the top of the plot and gridLabel divides that result into tenths, so the two
 * belong together. Results depend on the arguments alone, except in takeNextColourName, which
 * advances one process-wide counter without locking and so needs its callers on a single thread.
 */
#include "gui/LatencyRules.h"


namespace latencyrules {

namespace {
const char* const COLOUR_NAMES[COLOUR_COUNT] = {
    "AQUAMARINE",      "BLACK",           "BLUE",           "BLUE VIOLET",     "BROWN",
    "CADET BLUE",      "CORAL",           "CORNFLOWER BLUE", "CYAN",            "DARK GREY",
    "DARK GREEN",      "DARK OLIVE GREEN", "DARK ORCHID",   "DARK SLATE BLUE", "DARK SLATE GREY",
    "DARK TURQUOISE",  "DIM GREY",        "FIREBRICK",      "FOREST GREEN",    "TAN",
};

// Shared by every graph of the process; never reset.
uint8_t colourCounter = 0;
} // namespace

const char* colourName(unsigned index) {
    return COLOUR_NAMES[index % COLOUR_COUNT];
}

wxString takeNextColourName() {
    // The counter is stored already wrapped, so it is a valid index here without a modulo.
    const wxString name = COLOUR_NAMES[colourCounter];
    colourCounter = uint8_t((colourCounter + 1) % COLOUR_COUNT);
    return name;
}

unsigned scaleFor(float maxLatency) {
    // Written as a negation so that NaN also gives 0 instead of reaching the conversion to
    // unsigned.
    if (!(maxLatency > 0.0f))
        return 0;
    // The largest float is far above what a ping can measure; keep the
    // arithmetic inside unsigned range all the same.
    const float capped = maxLatency < 4.0e9f ? maxLatency : 4.0e9f;
    const unsigned whole = unsigned(capped);
    // Integer division drops the last digit: 37.9 gives 30 + 10 = 40, and exactly 40 gives 50, so
    // a sample stays below the top line.
    return whole / 10 * 10 + 10;
}

unsigned gridLabel(unsigned scale, int i) {
    return unsigned(scale - scale / 10 * unsigned(i));
}

int oldestSeconds(int pingInterval) {
    return pingInterval * SAMPLE_COUNT;
}

int middleSeconds(int pingInterval) {
    return int(pingInterval * SAMPLE_COUNT * 0.5);
}

wxString csvLine(const wxDateTime& when, const wxString& connectionName, uint16_t connectionId, float latency) {
    wxString name;
    name.reserve(connectionName.length());
    for (wxUniChar c : connectionName) {
        const wxUint32 code = c.GetValue();
        // Besides the ASCII controls this catches DEL, the C1 range and the Unicode line and
        // paragraph separators, which some readers also take as line ends.
        name += (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0) || code == 0x2028 || code == 0x2029)
                    ? wxUniChar(' ')
                    : c;
    }
    return wxString::Format("%s,%s,%u,%f%s", when.Format("%Y-%m-%d %H:%M:%S"), name, unsigned(connectionId),
                            double(latency), "\n");
}

} // namespace latencyrules
