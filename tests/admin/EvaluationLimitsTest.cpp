// The bounds on one evaluation of an administration script, on the real
// engine: steps, running time without the time spent in prompts, the number
// of prompts, and the memory the script's values hold. Past a bound the
// evaluation ends with a script error and the engine stays usable.
#include "admin/EvaluationLimits.h"

#include "admin/script/Engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using harlune::script::Engine;
using namespace std::chrono_literals;

// Evaluates under one Evaluation scope; answers the error text, or "" when
// the evaluation ended normally.
std::string evalError(Engine& e, EvaluationLimits& limits, const std::string& code) {
    EvaluationLimits::Evaluation evaluation(limits);
    try {
        e.eval(code);
    } catch (const std::exception& x) {
        return x.what();
    } catch (const harlune::script::ScriptThrow& t) {
        return "thrown " + t.describe();
    }
    return "";
}

EvaluationLimits::Bounds bounds(uint64_t steps, std::chrono::milliseconds time, int prompts, size_t memory) {
    EvaluationLimits::Bounds b;
    b.steps = steps;
    b.time = time;
    b.prompts = prompts;
    b.memory = memory;
    return b;
}

TEST(EvaluationLimits, StepsEndARunawayLoopAndTheNextEvaluationStartsAfresh) {
    Engine e;
    EvaluationLimits limits(e.interpreter(), bounds(100000, 60s, 20, 1 << 20));
    EXPECT_NE(evalError(e, limits, "while (true) {}").find("Step limit exceeded"), std::string::npos);
    EXPECT_NE(evalError(e, limits, "def f(n) { return f(n + 1); } f(0);").find("exceeded"), std::string::npos);
    // A script that catches the error cannot keep going: every further step fails too.
    EXPECT_NE(evalError(e, limits, "while (true) { try { while (true) {} } catch (e) {} }").find("Step limit"),
              std::string::npos);
    EXPECT_EQ(evalError(e, limits, "var n = 0; for (var i = 0; i < 1000; ++i) { n += i; }"), "");
    EXPECT_EQ(e.evalAs<int>("n"), 499500);
}

TEST(EvaluationLimits, TimeCountsTheScriptButNotItsPrompts) {
    Engine e;
    EvaluationLimits limits(e.interpreter(), bounds(0, 300ms, 20, 1 << 20));
    int shown = 0;
    e.add("Prompt", [&] {
        EvaluationLimits::Prompt prompt(limits);
        ++shown;
        std::this_thread::sleep_for(250ms);  // the user reading the box
    });
    // Four prompts take a second of the user's time; the script's own time
    // stays far below its budget.
    EXPECT_EQ(evalError(e, limits, "for (var i = 0; i < 4; ++i) { Prompt(); }"), "");
    EXPECT_EQ(shown, 4);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(evalError(e, limits, "while (true) {}").find("Time limit exceeded"), std::string::npos);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(evalError(e, limits, "1 + 1"), "");
}

TEST(EvaluationLimits, PromptsAreCountedForTheDialogUntilTheUserActsAgain) {
    Engine e;
    EvaluationLimits limits(e.interpreter(), bounds(20000, 60s, 20, 1 << 20));
    int shown = 0;
    e.add("InfoMsgBox", [&](const std::string&) {
        EvaluationLimits::Prompt prompt(limits);
        ++shown;
    });
    EXPECT_NE(evalError(e, limits, "for (var i = 0; i < 25; ++i) { InfoMsgBox(\"hi\"); }").find("Prompt limit"),
              std::string::npos);
    EXPECT_EQ(shown, 20);
    // Neither catching the error nor a new evaluation (a hub's reply) buys
    // more boxes.
    shown = 0;
    EXPECT_NE(evalError(e, limits, "while (true) { try { InfoMsgBox(\"x\"); } catch (e) {} }"), "");
    EXPECT_NE(evalError(e, limits, "InfoMsgBox(\"reply\")"), "");
    EXPECT_EQ(shown, 0);
    // The user's next action starts the count again.
    limits.renewPrompts();
    EXPECT_EQ(evalError(e, limits, "InfoMsgBox(\"again\")"), "");
    EXPECT_EQ(shown, 1);
}

TEST(EvaluationLimits, EvaluationsInsideAPromptShareTheCountAndTheLastPromptToEndIsReported) {
    Engine e;
    EvaluationLimits limits(e.interpreter(), bounds(1000000, 60s, 3, 1 << 20));
    int shown = 0, ended = 0;
    limits.afterPrompts = [&] {
        ++ended;
        EXPECT_FALSE(limits.promptOpen());
    };
    // Replies handled while the script's box is open, each an evaluation of
    // its own that opens a box too: they nest no deeper than the one count.
    std::vector<std::string> inner;
    e.add("BoxWithReply", [&] {
        EvaluationLimits::Prompt prompt(limits);
        EXPECT_TRUE(limits.promptOpen());
        ++shown;
        inner.push_back(evalError(e, limits, "BoxWithReply();"));
    });
    EXPECT_EQ(evalError(e, limits, "BoxWithReply();"), "");
    EXPECT_EQ(shown, 3);
    ASSERT_EQ(inner.size(), 3u);
    EXPECT_NE(inner[0].find("Prompt limit"), std::string::npos) << inner[0];
    EXPECT_EQ(inner[1], "");
    // Reported once, as the outermost box ended.
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(limits.promptOpen());
}

TEST(EvaluationLimits, MemoryHeldByValues) {
    Engine e;
    EvaluationLimits limits(e.interpreter(), bounds(0, 60s, 20, 8 << 20));
    const size_t base = e.interpreter().memoryUsed();
    struct Case {
        const char* name;
        const char* code;
    };
    const Case cases[] = {
        {"doubling string", "var s = \"0123456789\"; while (true) { s = s + s; }"},
        {"appending string", "var s = \"0123456789\"; while (true) { s += s; }"},
        {"growing vector", "var v = []; while (true) { v.push_back(\"0123456789abcdef0123456789\"); }"},
        {"growing map", "var m = Map(); var i = 0; while (true) { m[to_string(i) + \"-key-of-some-length\"] = i; ++i; }"},
        {"strings in a vector", "var v = []; var s = \"x\"; while (true) { s = s + \"0123456789\"; v.push_back(s); }"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(evalError(e, limits, std::string("{ ") + c.code + " }").find("Memory limit exceeded"),
                  std::string::npos)
            << c.name;
        // What the ended evaluation made is freed and handed back.
        EXPECT_LT(e.interpreter().memoryUsed(), base + 64 * 1024) << c.name;
        EXPECT_LE(limits.memoryLeft(), static_cast<size_t>(8 << 20));
    }
    // Values kept in globals stay counted until they go.
    EXPECT_EQ(evalError(e, limits, "GLOBAL big = \"\"; for (var i = 0; i < 1000; ++i) { big += \"0123456789\"; }"), "");
    EXPECT_GE(e.interpreter().memoryUsed(), base + 10000);
    EXPECT_EQ(evalError(e, limits, "var ok = \"fine\" + \"!\""), "");
}

// A host object that holds a copy of a text, as a toolkit string does.
struct Held {
    std::string text;
};

TEST(EvaluationLimits, HostObjectsAndParseTreesCountAgainstTheMemory) {
    Engine e;
    EvaluationLimits limits(e.interpreter(), bounds(0, 60s, 20, 8 << 20));
    e.addType<Held>("Held");
    e.addTypeSize<Held>([](const Held& h) { return h.text.capacity(); });
    e.add("Hold", [](const std::string& t) { return Held{t}; });
    std::string expression = "1";
    for (int i = 0; i < 200000; ++i)
        expression += "+1";
    const size_t base = e.interpreter().memoryUsed();
    struct Case {
        const char* name;
        std::string code;
    };
    const Case cases[] = {
        {"host copies of a text", "var s = \"0123456789abcdef\"; while (s.size() < 1000000) { s += s; } "
                                  "var v = []; while (true) { v.push_back(Hold(s)); }"},
        {"the tree of an evaluated text", "eval(\"" + expression + "\")"},
        {"the tree of a parsed text", "var t = parse(\"" + expression + "\")"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(evalError(e, limits, "{ " + c.code + " }").find("Memory limit exceeded"), std::string::npos)
            << c.name;
        EXPECT_LT(e.interpreter().memoryUsed(), base + 64 * 1024) << c.name;
    }
    // A tree that outlives its evaluation (its functions are kept) stays
    // charged; the functions' texts are the package's, so it is small.
    const size_t before = e.interpreter().memoryUsed();
    EXPECT_EQ(evalError(e, limits, "eval(\"def kept() { return 1 + 2 + 3; }\")"), "");
    EXPECT_GT(e.interpreter().memoryUsed(), before);
    EXPECT_EQ(evalError(e, limits, "kept()"), "");
}

TEST(EvaluationLimits, EveryHostCallIsChargedToTheTime) {
    Engine e;
    EvaluationLimits limits(e.interpreter(), bounds(0, 200ms, 20, 1 << 20));
    int calls = 0;
    // Far fewer calls than the steps between two looks of the watchdog,
    // each one slow.
    e.add("Slow", [&] {
        ++calls;
        std::this_thread::sleep_for(20ms);
    });
    EXPECT_NE(evalError(e, limits, "for (var i = 0; i < 500; ++i) { Slow(); }").find("Time limit exceeded"),
              std::string::npos);
    EXPECT_LT(calls, 500);
    EXPECT_EQ(evalError(e, limits, "Slow()"), "");
}

TEST(EvaluationLimits, ScriptFilesGoThroughTheHostsReader) {
    Engine e;
    std::vector<std::string> asked;
    e.interpreter().fileReader = [&](const std::string& function, const std::string& name, std::string& found) {
        asked.push_back(function + ":" + name);
        if (name != "ok.chai")
            throw std::runtime_error(function + " refused " + name);
        found = name;
        return std::string("var fromFile = 7;");
    };
    EXPECT_THROW(e.eval("use(\"/etc/passwd\")"), std::exception);
    EXPECT_THROW(e.eval("eval_file(\"../x\")"), std::exception);
    e.eval("use(\"ok.chai\")");
    EXPECT_EQ(e.evalAs<int>("fromFile"), 7);
    EXPECT_EQ(asked, (std::vector<std::string>{"use:/etc/passwd", "eval_file:../x", "use:ok.chai"}));
    EXPECT_THROW(e.eval("load_module(\"x\")"), std::exception);
}

} // namespace
