// Long fuzz run of the script engine: scriptfuzz [iterations] [seed]
#include "tools/scriptfuzz/ScriptFuzzer.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    // strtoul gives 0 for text that does not start with a number, so such a first argument makes
    // the loop run no inputs.
    unsigned long iterations = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    uint32_t seed = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 1;
    scriptfuzz::ScriptFuzzer fuzzer(seed);
    unsigned long parsed = 0;
    for (unsigned long i = 0; i < iterations; ++i) {
        std::string input = fuzzer.next();
        if (scriptfuzz::ScriptFuzzer::exercise(input)) ++parsed;
        if ((i + 1) % 10000 == 0) std::fprintf(stderr, "%lu inputs, %lu parsed\n", i + 1, parsed);
    }
    // Reached only when each input has returned, since a crash would end the process first.
    std::printf("%lu inputs (seed %u): %lu parsed, no crash\n", iterations, seed, parsed);
    return 0;
}
