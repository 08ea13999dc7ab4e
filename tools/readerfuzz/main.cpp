// Fuzz driver of the readers of outside input (see FuzzTargets.h): a
// deterministic mutation of seed inputs, so that a run is repeated exactly
// by its reader, count and seed.
//
//   readerfuzz READER [COUNT [SEED]] [--verbose]   mutated inputs (default 100000, seed 1)
//   readerfuzz READER --replay FILE...             the given inputs, one file each
//
// CI runs each reader briefly; a long run by hand is, for example,
//   readerfuzz frames 5000000 $RANDOM
// in the sanitizer build. Prints the count and exits 0 unless an input
// crashed the process (which the sanitizer build reports with the input
// being run saved to readerfuzz-crash.bin).
#include "tools/readerfuzz/FuzzTargets.h"
#include "tools/readerfuzz/Mutator.h"

#include "foundation/AssertHandler.h"

#include <wx/log.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Log records of the readers (every malformed input is logged) are dropped
// unless asked for.
class DropLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override {}
};

std::vector<uint8_t> current;

void saveCurrent(int signal) {
    if (FILE* f = std::fopen("readerfuzz-crash.bin", "wb")) {
        if (!current.empty())
            std::fwrite(current.data(), 1, current.size(), f);
        std::fclose(f);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

int usage() {
    std::fprintf(stderr, "usage: readerfuzz frames|usbip|mdns|api [COUNT [SEED]] [--verbose]\n"
                         "       readerfuzz READER --replay FILE...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage();
    const std::string reader = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    bool verbose = false;
    for (auto it = args.begin(); it != args.end();) {
        if (*it == "--verbose") {
            verbose = true;
            it = args.erase(it);
        } else {
            ++it;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    for (int s : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
        std::signal(s, saveCurrent);
    // Toolkit assertions are logged and the program goes on, as in the
    // client. The log target is in place before a reader starts: the
    // frames reader's connection logs from its own thread at once.
    wxSetAssertHandler(assertHandler);
    if (!verbose)
        delete wxLog::SetActiveTarget(new DropLog);
    if (!readerfuzz::begin(reader))
        return usage();

    unsigned long count = 0;
    if (!args.empty() && args[0] == "--replay") {
        for (size_t i = 1; i < args.size(); ++i) {
            std::ifstream in(args[i], std::ios::binary);
            current.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            readerfuzz::runOne(reader, current.data(), current.size());
            wxLog::FlushActive();
            ++count;
        }
    } else {
        const unsigned long iterations = args.size() > 0 ? std::strtoul(args[0].c_str(), nullptr, 10) : 100000;
        const unsigned long seed = args.size() > 1 ? std::strtoul(args[1].c_str(), nullptr, 10) : 1;
        const std::vector<std::vector<uint8_t>> seeds = readerfuzz::seeds(reader);
        // The seeds as they are first, then mutations of them.
        for (const auto& s : seeds) {
            current = s;
            readerfuzz::runOne(reader, current.data(), current.size());
            ++count;
        }
        readerfuzz::Mutator mutator(seed);
        for (unsigned long i = 0; i < iterations; ++i) {
            current = mutator.next(seeds);
            readerfuzz::runOne(reader, current.data(), current.size());
            // Records of other threads wait for the main thread.
            wxLog::FlushActive();
            ++count;
            if (verbose && (i + 1) % 10000 == 0)
                std::fprintf(stderr, "%lu inputs\n", i + 1);
        }
    }
    readerfuzz::end(reader);
    std::printf("readerfuzz %s: %lu inputs, no crash\n", reader.c_str(), count);
    return 0;
}
