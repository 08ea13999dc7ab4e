// The parser and evaluator survive random, mutated, truncated and deeply
// nested input: a short, fixed-seed run (the long one is tools/scriptfuzz).
#include "tools/scriptfuzz/ScriptFuzzer.h"

#include "admin/script/Engine.h"
#include "admin/script/EvalError.h"

#include <gtest/gtest.h>

// Feeds the engine generated, cut and deeply nested source and expects a result or an error, not a
// crash. The first two tests leave evaluation to ScriptFuzzer::exercise and use only its yes or
// no; the others drive an Engine directly to check its nesting and step limits.
TEST(ScriptFuzz, ThousandsOfHostileInputsEndInAResultOrAnError) {
    scriptfuzz::ScriptFuzzer fuzzer(20261217);
    int parsed = 0;
    for (int i = 0; i < 2000; ++i) {
        if (scriptfuzz::ScriptFuzzer::exercise(fuzzer.next())) ++parsed;
    }
    // Guards the test itself: were no input accepted, the run would say little.
    EXPECT_GT(parsed, 0);
}

TEST(ScriptFuzz, EveryTruncationOfTheCorpusIsHandled) {
    for (const std::string& s : scriptfuzz::ScriptFuzzer::corpus()) {
        // Runs from the empty string to the whole text.
        for (size_t n = 0; n <= s.size(); ++n) scriptfuzz::ScriptFuzzer::exercise(s.substr(0, n));
        EXPECT_TRUE(scriptfuzz::ScriptFuzzer::exercise(s)) << s;
    }
}

TEST(ScriptFuzz, DeepNestingIsRefusedNotFatal) {
    const std::string deep[] = {std::string(100000, '(') + "1", std::string(100000, '[') + "1",
                                std::string(100000, '{'), std::string(100000, '-') + "1",
                                std::string(50000, '!') + "true"};
    for (const std::string& s : deep) {
        harlune::script::Engine e;
        EXPECT_THROW(e.eval(s), harlune::script::EvalError);
    }
    std::string chain = "1";
    // Without brackets, a chain this long is refused too.
    for (int i = 0; i < 100000; ++i) chain += "+1";
    harlune::script::Engine e;
    EXPECT_THROW(e.eval(chain), harlune::script::EvalError);
    // Moderate nesting still works.
    EXPECT_EQ(e.evalAs<int>(std::string(100, '(') + "7" + std::string(100, ')')), 7);
}

TEST(ScriptFuzz, StepLimitEndsEndlessLoops) {
    harlune::script::Engine e;
    e.interpreter().stepLimit = 1000;
    EXPECT_THROW(e.eval("while (true) { }"), harlune::script::EvalError);
    // Building a range counts against the limit as well.
    EXPECT_THROW(e.eval("[1..100000000]"), harlune::script::EvalError);
    // Same engine: the steps spent above must not count here.
    EXPECT_EQ(e.evalAs<int>("var n = 0; while (n < 10) { ++n } n"), 10);
}
