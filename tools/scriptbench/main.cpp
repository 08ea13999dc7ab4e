// Benchmark of the script engine: a few typical workloads, each run several
// times; prints the median and the best time of each (the median is the
// steadier figure on a shared machine). Usage: scriptbench [repeats]
#include "admin/script/Engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Takes the vector by value, so sorting leaves the caller's run order alone. An even count
// averages the two middle values: 4, 1, 9, 2 sorts to 1, 2, 4, 9 and gives 3. The vector must not
// be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Workload {
    const char* name;
    const char* script;
};

// HostAdd in the host function script is the lambda that main registers, so the two names must
// match.
const Workload WORKLOADS[] = {
    {"arithmetic loop (1M iterations)",
     "var s = 0; for (var i = 0; i < 1000000; ++i) { s += i * 2 % 7 } s"},
    {"recursive calls (fib 25, 243k calls)",
     "def fib(n) { if (n < 2) { n } else { fib(n - 1) + fib(n - 2) } } fib(25)"},
    {"string building (100k appends)",
     "var s = \"\"; for (var i = 0; i < 100000; ++i) { s += to_string(i % 10) } s.size()"},
    {"Vector push/index (200k)",
     "var v = []; for (var i = 0; i < 100000; ++i) { v.push_back(i) } var t = 0; "
     "for (var i = 0; i < v.size(); ++i) { t += v[i] } t"},
    {"Map insert/lookup (50k)",
     "var m = Map(); for (var i = 0; i < 50000; ++i) { m[to_string(i)] = i } var t = 0; "
     "for (var i = 0; i < 50000; ++i) { t += m[to_string(i)] } t"},
    {"host function calls (500k)",
     "var t = 0; for (var i = 0; i < 500000; ++i) { t = HostAdd(t, i % 3) } t"},
    {"prelude map/filter/foldl (100k)",
     "foldl(filter(map([1..100000], fun(x) { x * 3 }), fun(x) { x % 2 == 0 }), `+`, 0)"},
};

} // namespace

int main(int argc, char** argv) {
    int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
    // atoi returns 0 for text that is no number, so that and a negative count both become one run;
    // median and min_element below need at least one time.
    if (repeats < 1) repeats = 1;
    std::printf("| workload | median of %d (ms) | best (ms) |\n|---|---:|---:|\n", repeats);
    for (const Workload& w : WORKLOADS) {
        std::vector<double> times;
        for (int r = 0; r < repeats; ++r) {
            // A new engine for each run keeps the variables and functions of the previous run out
            // of this one. Its construction and the HostAdd registration stay outside the timed
            // span, which covers eval alone.
            harlune::script::Engine e;
            e.add("HostAdd", [](int a, int b) { return a + b; });
            auto t0 = std::chrono::steady_clock::now();
            e.eval(w.script);
            auto t1 = std::chrono::steady_clock::now();
            times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        std::printf("| %s | %.1f | %.1f |\n", w.name, median(times),
                    *std::min_element(times.begin(), times.end()));
    }
    {
        std::vector<double> times;
        for (int r = 0; r < repeats; ++r) {
            auto t0 = std::chrono::steady_clock::now();
            // Here the construction itself is timed. The engine is destroyed at the end of the
            // loop body, after t1 is taken, so its tear-down is not counted.
            harlune::script::Engine e;
            auto t1 = std::chrono::steady_clock::now();
            times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        std::printf("| engine creation (standard library) | %.2f | %.2f |\n", median(times),
                    *std::min_element(times.begin(), times.end()));
    }
    return 0;
}
