// bridgebench: bulk transfers through the client's USB/IP bridge to the
// simulated hub and back, next to a plain byte relay between the same two
// endpoints. Loopback only; every run is bounded in count and time.
//
//   bridgebench [--sizes 512,16384,65536] [--depth 8] [--count N] [--rounds N]
//               [--seconds S] [--repeat R] [--data mixed|pattern|random]
//               [--compression both|plain|lz4] [--verbose]
//
// Prints the results as a table on standard output, progress on standard
// error. Exit status 0 when every run completed, 1 when one failed, 2 for a
// bad option.
#include "BridgeBench.h"

#include <wx/app.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

const char USAGE[] =
    "usage: bridgebench [--sizes 512,16384,65536] [--depth 8] [--count N] [--rounds N]\n"
    "                   [--seconds S] [--repeat R] [--data mixed|pattern|random]\n"
    "                   [--compression both|plain|lz4] [--verbose]\n";

bool parseNumber(const std::string& text, double low, double high, double& out) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || !end || *end || !(v >= low && v <= high))
        return false;
    out = v;
    return true;
}

} // namespace

class BenchApp : public wxAppConsole {
public:
    bool OnInit() override {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i].ToStdString();
            if (a == "--verbose") {
                verbose = true;
                continue;
            }
            if (i + 1 >= argc)
                return usage();
            const std::string v = argv[++i].ToStdString();
            double n = 0;
            if (a == "--sizes") {
                options.sizes.clear();
                std::stringstream list(v);
                std::string item;
                while (std::getline(list, item, ',')) {
                    if (!parseNumber(item, 1, 1 << 20, n))
                        return usage();
                    options.sizes.push_back(uint32_t(n));
                }
                if (options.sizes.empty())
                    return usage();
            } else if (a == "--depth" && parseNumber(v, 1, 1024, n)) {
                options.depth = uint32_t(n);
            } else if (a == "--count" && parseNumber(v, 1, 1e9, n)) {
                options.count = uint64_t(n);
            } else if (a == "--rounds" && parseNumber(v, 1, 1e9, n)) {
                options.rounds = uint64_t(n);
            } else if (a == "--seconds" && parseNumber(v, 0.01, 3600, n)) {
                options.seconds = n;
            } else if (a == "--repeat" && parseNumber(v, 1, 100, n)) {
                options.repeat = int(n);
            } else if (a == "--data" && (v == "mixed" || v == "pattern" || v == "random")) {
                options.data = v;
            } else if (a == "--compression" && (v == "both" || v == "plain" || v == "lz4")) {
                options.plain = v != "lz4";
                options.lz4 = v != "plain";
            } else {
                return usage();
            }
        }
        // The client's own notices (connections opening and closing) would
        // only get in the way of the table.
        if (!verbose)
            wxLog::SetLogLevel(wxLOG_Warning);
        return true;
    }

    int OnRun() override {
        if (badUsage)
            return 2;
        BridgeBench bench(options);
        int status = 1;
        if (bench.start()) {
            std::thread worker([&] {
                status = bench.run();
                CallAfter([this] { ExitMainLoop(); });
            });
            wxAppConsole::OnRun();
            worker.join();
        }
        bench.stop();
        return status;
    }

private:
    bool usage() {
        std::fputs(USAGE, stderr);
        badUsage = true;
        return true;
    }

    BridgeBench::Options options;
    bool verbose = false;
    bool badUsage = false;
};

wxIMPLEMENT_APP_CONSOLE(BenchApp);
