// Values that own other values (containers, captured lambdas, objects, bound
// arguments, parse trees), chained far deeper than a native stack could free
// one inside the other. Each chain is built on a thread with a small stack,
// with a tracked host object at its far end, and must be freed whole: at the
// end of its block (the memory account back where it was) and with the
// engine (a variable of the outermost scope).
#include "tests/script/ScriptTestUtil.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

namespace {

using harlune::script::Engine;

struct Tracked {
    static int live;
    Tracked() { ++live; }
    Tracked(const Tracked&) { ++live; }
    ~Tracked() { --live; }
};
int Tracked::live = 0;

// Freeing each chain one link inside the other overran this stack well
// before its depth below; the depths stay low enough for a loaded machine.
constexpr size_t SMALL_STACK = size_t(2) << 20;
constexpr int DEPTH = 40000;
constexpr int TREE_DEPTH = 100000;  // a node's destructor takes less stack than a value's

void* runFunction(void* fn) {
    (*static_cast<std::function<void()>*>(fn))();
    return nullptr;
}

void onSmallStack(std::function<void()> fn) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, SMALL_STACK), 0);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, runFunction, &fn), 0);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(pthread_join(t, nullptr), 0);
}

void prepare(Engine& e) {
    e.setOutput([](const std::string&) {});
    e.addType<Tracked>("Tracked");
    e.add("Tracked", [] { return Tracked(); });
    e.add("LiveTracked", [] { return Tracked::live; });
}

std::string withDepth(std::string code, int depth) {
    const std::string mark = "{N}";
    for (size_t p; (p = code.find(mark)) != std::string::npos;) code.replace(p, mark.size(), std::to_string(depth));
    return code;
}

// The class of the "class attributes" chain.
const char* const prelude = "class Link { var next; def Link() { } }\n";

struct Chain {
    const char* kind;
    const char* build;  // builds the chain from `bottom`
    int depth = DEPTH;
};

const Chain chains[] = {
    {"captured lambdas",
     "var f = fun[bottom](x) { x }; for (var i = 0; i < {N}; ++i) { var g = fun[f](x) { f(x) }; f := g }"},
    {"vectors by reference",
     "var v = [bottom]; for (var i = 0; i < {N}; ++i) { var w = []; w.push_back_ref(v); v := w }"},
    {"maps by insert_ref",
     "var m = [\"a\": bottom]; for (var i = 0; i < {N}; ++i) { var n = Map(); n.insert_ref(Map_Pair(\"a\", m)); m := n }"},
    {"map elements by reference",
     "var m = [\"a\": bottom]; for (var i = 0; i < {N}; ++i) { var n = Map(); n[\"a\"] := m; m := n }"},
    {"pairs", "var p = Pair(bottom, 0); for (var i = 0; i < {N}; ++i) { var q = Pair(p, 0); p := q }"},
    {"map pairs",
     "var p = Map_Pair(\"a\", bottom); for (var i = 0; i < {N}; ++i) { var q = Map_Pair(\"a\", p); p := q }"},
    {"dynamic object attributes",
     "var o = Dynamic_Object(); o.next := bottom; "
     "for (var i = 0; i < {N}; ++i) { var n = Dynamic_Object(); n.next := o; o := n }"},
    {"class attributes",
     "var o = Link(); o.next := bottom; "
     "for (var i = 0; i < {N}; ++i) { var n = Link(); n.next := o; o := n }"},
    {"bound arguments",
     "var b = bind(fun(f, y) { y }, bottom, _); "
     "for (var i = 0; i < {N}; ++i) { var c = bind(fun(f, y) { y }, b, _); b := c }"},
    {"back inserters", "var v = [bottom]; for (var i = 0; i < {N}; ++i) { var w = [back_inserter(v)]; v := w }"},
    {"futures",
     "var f = async(fun[bottom]() { bottom }); "
     "for (var i = 0; i < {N}; ++i) { var p = f; var q = async(fun[p]() { p }); f := q }"},
    {"ranges", "var r = range([bottom]); for (var i = 0; i < {N}; ++i) { var q = range([r]); r := q }"},
    {"parse trees kept by replace_child",
     "var t0 = parse(\"1 + 2\"); for (var i = 0; i < {N}; ++i) { var t = parse(\"1 + 2\"); "
     "replace_child(t, t.children()[0], t0); replace_child(t, t0, parse(\"3\")); t0 := t }",
     TREE_DEPTH},
};

} // namespace

TEST(ScriptRelease, LongChainsOfValuesAreFreedWhole) {
    for (const Chain& c : chains) {
        SCOPED_TRACE(c.kind);
        // The account keeps what the script's own text holds (its string
        // literals): a chain of one link is the measure.
        std::string result[2];
        size_t used[2] = {0, 0};
        const int depths[2] = {1, c.depth};
        for (int k = 0; k < 2; ++k) {
            const std::string build = withDepth(c.build, depths[k]);
            onSmallStack([&] {
                Engine e;
                prepare(e);
                result[k] = scripttest::run(e, prelude + std::string("{ var bottom = Tracked(); ") + build +
                                                   " }\nLiveTracked()");
                used[k] = e.interpreter().memoryUsed();
            });
        }
        EXPECT_EQ(result[0], "int 0");
        EXPECT_EQ(result[1], "int 0");
        EXPECT_EQ(used[1], used[0]);
        onSmallStack([&] {
            Engine e;
            prepare(e);
            result[0] = scripttest::run(e, prelude + std::string("var bottom = Tracked(); ") +
                                               withDepth(c.build, c.depth) + "\nLiveTracked()");
        });
        EXPECT_EQ(result[0], "int 1");
        EXPECT_EQ(Tracked::live, 0);
    }
}
