// The host side: registering functions, types and base classes, values,
// calling script functions by name, and the errors the host sees.
#include "admin/script/Engine.h"
#include "admin/script/EvalError.h"
#include "admin/script/ScriptThrow.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using harlune::script::Engine;
using harlune::script::EvalError;
using harlune::script::ScriptThrow;
using harlune::script::Value;

namespace {

struct Widget {
    virtual ~Widget() = default;
    std::string name = "w";
    bool enabled = false;
    // The result is true whatever is passed, so a true result shows just that the call arrived.
    // The tests read enabled to learn which object it reached.
    bool enable(bool on) {
        enabled = on;
        return true;
    }
};
struct Container {
    virtual ~Container() = default;
    std::vector<std::string> items;
    void append(const std::string& s) { items.push_back(s); }
};
// Multiple inheritance: the Container part sits at an offset.
struct Combo : Widget, Container {
    std::string value;
};
// Adds nothing of its own. It is a third level, so going from Special to Widget would take two
// registered steps, Special to Combo and Combo to Widget.
struct Special : Combo {};

// GoogleTest builds a new fixture for each TEST_F, so every such test starts with a fresh engine
// and with combo and special untouched. What one test registers or changes does not reach the
// next.
class EngineWithTypes : public ::testing::Test {
protected:
    void SetUp() override {
        e.addType<Widget>("Widget");
        e.addType<Container>("Container");
        e.addType<Combo>("Combo");
        e.addType<Special>("Special");
        // The base comes first and the derived class second. Each call registers one direct step,
        // and the tests below depend on no Special to Widget step being added here.
        e.addBaseClass<Widget, Combo>();
        e.addBaseClass<Container, Combo>();
        e.addBaseClass<Combo, Special>();
        // A member function pointer becomes a script function whose first argument is the object.
        // The script can write Append(GetCombo(), "one") or GetCombo().Append("two") for the same
        // function.
        e.add("Enable", &Widget::enable);
        e.add("Append", &Container::append);
        // Hands out the address of the fixture's member, not a copy, so what a script does to it
        // can be checked in combo afterwards.
        e.add("GetCombo", [this]() { return &combo; });
        e.add("GetSpecial", [this]() { return &special; });
        // The cast gives the lambda the return type Widget*. A plain nullptr would make it
        // std::nullptr_t, and the null would no longer be a null Widget.
        e.add("NoWidget", []() { return static_cast<Widget*>(nullptr); });
        // Takes the pointer itself and handles null in the lambda, in contrast to Enable, which
        // needs a real object.
        e.add("Name", [](Widget* w) { return w ? w->name : std::string("none"); });
    }
    Engine e;
    Combo combo;
    Special special;
};

} // namespace

TEST(ScriptHost, OverloadsByArityAndParameterTypes) {
    Engine e;
    std::vector<std::string> calls;
    // The leading digit records which overload ran, so the test sees the choice as well as the
    // arguments and their order.
    e.add("RemoteExec", [&](const std::string& a, const std::string& b, const std::string& c) {
        calls.push_back("3:" + a + b + c);
    });
    e.add("RemoteExec", [&](const std::string& a, const std::string& b) { calls.push_back("2:" + a + b); });
    e.add("RemoteExec", [&](const std::string& a) { calls.push_back("1:" + a); });
    // These three overloads take one argument each, so the count cannot decide between them and
    // the choice rests on the argument's type.
    e.add("Kind", [](int) { return std::string("int"); });
    e.add("Kind", [](const std::string&) { return std::string("string"); });
    e.add("Kind", [](bool) { return std::string("bool"); });
    e.eval("RemoteExec(\"a\", \"b\", \"c\"); RemoteExec(\"a\", \"b\"); RemoteExec(\"a\")");
    EXPECT_EQ(calls, (std::vector<std::string>{"3:abc", "2:ab", "1:a"}));
    EXPECT_EQ(e.evalAs<std::string>("Kind(1) + Kind(\"x\") + Kind(true)"), "intstringbool");
    // The count fits the one-argument overload, but an int does not turn into a string, so
    // dispatch fails just as it does for no arguments.
    EXPECT_THROW(e.eval("RemoteExec(1)"), EvalError);
    EXPECT_THROW(e.eval("RemoteExec()"), EvalError);
}

TEST(ScriptHost, NumericArgumentsConvertLikeACast) {
    Engine e;
    e.add("SizeT", [](unsigned int v) { return v; });
    e.add("Twice", [](size_t v) { return v * 2; });
    e.add("Half", [](int v) { return v / 2; });
    e.add("Flag", [](bool b) { return b; });
    e.add("Text", [](std::string s) { return s; });
    e.add("Amb", [](int) { return 1; });
    e.add("Amb", [](double) { return 2; });
    // The conversion wraps modulo 2 to the 32nd: 4294967296 - 1 = 4294967295.
    EXPECT_EQ(e.evalAs<unsigned int>("SizeT(-1)"), 4294967295u);
    EXPECT_EQ(e.evalAs<size_t>("Twice(3)"), 6u);
    // 7.9 is cut to 7 before the call and 7 / 2 is 3. Rounding to 8 would have given 4.
    EXPECT_EQ(e.evalAs<int>("Half(7.9)"), 3);
    // The host function's size_t result keeps its type in the script; it is not narrowed to int
    // although the argument was one.
    EXPECT_EQ(e.evalAs<std::string>("type_name(Twice(3))"), "size_t");
    EXPECT_THROW(e.eval("Flag(1)"), EvalError);     // int is not bool
    EXPECT_THROW(e.eval("Text(1)"), EvalError);     // nor a string
    EXPECT_THROW(e.eval("Text('c')"), EvalError);
    EXPECT_EQ(e.evalAs<int>("Amb(1)"), 1);          // exact match wins
    EXPECT_THROW(e.eval("Amb(1u)"), EvalError);     // two conversions: ambiguous
}

TEST(ScriptHost, ReferencesContainersAndCallbacks) {
    Engine e;
    // A reference parameter binds to the script variable itself, so the change is visible after
    // the call: 1 + 10 = 11.
    e.add("Bump", [](int& i) { i += 10; });
    e.add("Shout", [](std::string& s) { s += "!"; });
    e.add("Total", [](const std::vector<Value>& v) { return static_cast<int>(v.size()); });
    e.add("Keys", [](const std::map<std::string, Value>& m) { return static_cast<int>(m.size()); });
    // The script's fun arrives as an ordinary std::function, and calling it runs script code from
    // inside the host function: 5 * 3 = 15.
    e.add("Apply", [](const std::function<int(int)>& f, int x) { return f(x); });
    e.add("Any", [](const Value& v) { return v.isString(); });
    EXPECT_EQ(e.evalAs<int>("var i = 1; Bump(i); i"), 11);
    EXPECT_THROW(e.eval("Bump(1)"), EvalError);  // a literal is const
    EXPECT_EQ(e.evalAs<std::string>("var s = \"a\"; Shout(s); s"), "a!");
    // The vector has three elements and the map one entry, so the sizes add up to 4.
    EXPECT_EQ(e.evalAs<int>("Total([1, 2, 3]) + Keys([\"a\": 1])"), 4);
    EXPECT_EQ(e.evalAs<int>("Apply(fun(x) { x * 3 }, 5)"), 15);
    EXPECT_TRUE(e.evalAs<bool>("Any(\"s\")"));
}

TEST_F(EngineWithTypes, BaseClassRelationsAreExactlyThoseRegistered) {
    // The Combo pointer is accepted where a Widget is wanted because that step is registered. The
    // next check makes sure the call reached the fixture's object and not a copy.
    EXPECT_TRUE(e.evalAs<bool>("Enable(GetCombo(), true)"));
    EXPECT_TRUE(combo.enabled);
    // Append needs the pointer moved to the Container part of Combo. Without that adjustment
    // push_back would work on the wrong bytes. Both call forms go through it.
    e.eval("Append(GetCombo(), \"one\"); GetCombo().Append(\"two\")");
    EXPECT_EQ(combo.items, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(e.evalAs<std::string>("type_name(GetCombo())"), "Combo");
    // Special -> Combo is registered, Special -> Widget is not: no transitivity.
    EXPECT_THROW(e.eval("Enable(GetSpecial(), true)"), EvalError);
    EXPECT_FALSE(special.enabled);
    // A null pointer arrives as null; a member function given none fails.
    EXPECT_TRUE(e.evalAs<bool>("is_var_null(NoWidget())"));
    // Name takes a pointer, so the null gets through to the lambda, which answers "none". Enable
    // in the next line needs an object to run on and is refused.
    EXPECT_EQ(e.evalAs<std::string>("Name(NoWidget())"), "none");
    EXPECT_THROW(e.eval("Enable(NoWidget(), true)"), EvalError);
    // Script-typed parameters and methods on host types.
    EXPECT_EQ(e.evalAs<int>("def f(Combo c) { 1 } def f(x) { 2 } f(GetCombo()) * 10 + f(1)"), 12);
    EXPECT_EQ(e.evalAs<std::string>("def Combo::label() { \"combo\" } GetCombo().label()"), "combo");
}

TEST_F(EngineWithTypes, HostPointersAndReferencesAreSeenAsSuch) {
    // Being static, it outlives the engine, which belongs to the fixture and is destroyed after
    // the test body's locals. A lambda can also use it without capturing it.
    static Widget shared;
    e.add("SharedWidget", []() -> Widget& { return shared; });
    // Returned by value, so the script owns a new Widget and neither the pointer nor the reference
    // flag is set.
    e.add("WidgetCopy", []() { return Widget(); });
    EXPECT_TRUE(e.evalAs<bool>("is_var_pointer(GetCombo()) && !is_var_reference(GetCombo())"));
    EXPECT_TRUE(e.evalAs<bool>("is_var_reference(SharedWidget()) && !is_var_pointer(SharedWidget())"));
    EXPECT_FALSE(e.evalAs<bool>("is_var_pointer(WidgetCopy()) || is_var_reference(WidgetCopy())"));
    EXPECT_TRUE(e.evalAs<bool>("GetCombo().get_type_info().is_type_pointer()"));
    EXPECT_TRUE(e.evalAs<bool>("SharedWidget().get_type_info().is_type_reference()"));
    EXPECT_TRUE(e.evalAs<bool>("is_var_pointer(NoWidget()) && is_var_null(NoWidget())"));
    // Type equality ignores the pointer: GetCombo returns Combo*, yet its type info equals the one
    // registered under the name.
    EXPECT_TRUE(e.evalAs<bool>("GetCombo().get_type_info() == type(\"Combo\")"));
    // a host function's parameter and result types, as the script sees them
    e.add("Count", [](const std::string&, double) { return 1u; });
    e.add("Forget", [](Widget*) {});
    // The list starts with the result type and the parameters follow. The const reference to a
    // string is shown as plain string.
    EXPECT_EQ(e.evalAs<std::string>("to_string(Count.get_param_types())"), "[uint32_t, string, double]");
    // The void result still takes the first place, and Widget* is shown without any pointer mark.
    // GetCombo below takes no arguments, so its list holds the result alone.
    EXPECT_EQ(e.evalAs<std::string>("to_string(Forget.get_param_types())"), "[void, Widget]");
    EXPECT_EQ(e.evalAs<std::string>("to_string(GetCombo.get_param_types())"), "[Combo]");
}

TEST(ScriptHost, ScriptConversionsApplyToHostAndBuiltInFunctions) {
    Engine e;
    e.add("Twice", [](int v) { return v * 2; });
    e.add("Shout", [](const std::string& s) { return s + "!"; });
    // Run before any conversion is registered, to show that the later success of the same call
    // comes from the conversion.
    EXPECT_THROW(e.eval("Twice(\"21\")"), EvalError);
    e.eval("add_type_conversion(type(\"string\"), type(\"int\"), fun(s) { to_int(s) })");
    e.eval("add_type_conversion(type(\"int\"), type(\"string\"), fun(i) { \"#\" + to_string(i) })");
    // The string is turned into 21 by the script function before Twice sees it, and 21 * 2 = 42.
    EXPECT_EQ(e.evalAs<int>("Twice(\"21\")"), 42);
    EXPECT_EQ(e.evalAs<std::string>("Shout(3)"), "#3!");
    EXPECT_EQ(e.evalAs<int>("Twice(4)"), 8);                    // no conversion where the type fits
    EXPECT_EQ(e.evalAs<std::string>("Shout(\"a\")"), "a!");
    // The separator 0 goes through the int to string conversion and becomes "#0". The elements are
    // put into text without it, so the result is 1, #0, 2 and not "#1#0#2".
    EXPECT_EQ(e.evalAs<std::string>("join([1, 2], 0)"), "1#02");  // a built-in's string parameter
    EXPECT_EQ(e.evalAs<int>("def f(int x) { x + 1 } f(\"4\")"), 5);
    EXPECT_THROW(e.eval("Twice(true)"), EvalError);              // none registered for bool
    // a conversion that gives the wrong type is an error, not a bad cast
    e.eval("add_type_conversion(type(\"bool\"), type(\"int\"), fun(b) { \"no\" })");
    // The same call failed above for lack of a conversion. Now one is found, but it returns a
    // string where an int is needed.
    EXPECT_THROW(e.eval("Twice(true)"), EvalError);
}

TEST(ScriptHost, ValuesConstantsAndGlobals) {
    Engine e;
    // Three kinds of name are set up: a constant that functions can read and nobody can assign, a
    // global that functions can read and change, and a variable that belongs to the top level.
    e.addConstant("LIMIT", 10);
    e.addGlobal("counter", 0);
    e.addVariable("topLevel", std::string("t"));
    EXPECT_EQ(e.evalAs<int>("def f() { LIMIT * 2 } f()"), 20);
    EXPECT_THROW(e.eval("LIMIT = 3"), EvalError);
    // Each call of g adds 1 to the engine's one counter, so the change outlives the function's
    // scope: 0 + 1 + 1 = 2.
    EXPECT_EQ(e.evalAs<int>("def g() { counter += 1 } g(); g(); counter"), 2);
    EXPECT_EQ(e.evalAs<std::string>("topLevel"), "t");
    EXPECT_THROW(e.eval("def h() { topLevel } h()"), EvalError);  // not visible inside functions
    // addGlobal refuses a name that exists and setGlobal replaces its value. Code that may run
    // twice has to use the latter.
    EXPECT_THROW(e.addGlobal("counter", 1), EvalError);
    e.setGlobal("counter", 5);
    EXPECT_EQ(e.evalAs<int>("counter"), 5);
    // Names are checked when they are registered: a reserved word and a name containing "::" are
    // both refused.
    EXPECT_THROW(e.add("while", []() {}), EvalError);
    EXPECT_THROW(e.add("a::b", []() {}), EvalError);
}

TEST(ScriptHost, StrictResultConversion) {
    Engine e;
    EXPECT_EQ(e.evalAs<int>("1"), 1);
    // Results are held to their exact type, unlike arguments: an int passed to a size_t parameter
    // converts, but an int result read as size_t or double throws.
    EXPECT_THROW(e.evalAs<double>("1"), std::exception);
    EXPECT_THROW(e.evalAs<size_t>("1"), std::exception);
    EXPECT_THROW(e.evalAs<std::string>("1"), std::exception);
    EXPECT_EQ(e.evalAs<std::string>("\"x\""), "x");
}

TEST(ScriptHost, CallingScriptFunctionsByName) {
    Engine e;
    // The functions report through the global got, since the host reads their effect with a
    // separate eval that cannot see their local variables.
    e.eval("global got = \"\"\n"
           "def buttonClicked(name) { got = \"clicked \" + name }\n"
           "def onReply(result) { got = \"one \" + result }\n"
           "def onReply(result, extra) { got = \"two \" + result + \"/\" + extra }\n"
           "def checkClicked(name, bool on) { got = name + (on ? \" on\" : \" off\") }",
           "__EVAL__");
    e.function<void(std::string)>("buttonClicked")("ok");
    EXPECT_EQ(e.evalAs<std::string>("got"), "clicked ok");
    // The number of arguments in the requested signature picks the onReply overload, so the same
    // name gives "one r" here and "two r/x" below.
    e.function<void(std::string)>("onReply")("r");
    EXPECT_EQ(e.evalAs<std::string>("got"), "one r");
    e.function<void(std::string, std::string)>("onReply")("r", "x");
    EXPECT_EQ(e.evalAs<std::string>("got"), "two r/x");
    e.function<void(std::string, bool)>("checkClicked")("box", true);
    EXPECT_EQ(e.evalAs<std::string>("got"), "box on");
    // The text may be any expression that yields a function, not just a name: 6 * 7 = 42.
    EXPECT_EQ(e.function<int(int, int)>("fun(a, b) { a * b }")(6, 7), 42);
    e.call("buttonClicked", std::string("direct"));
    EXPECT_EQ(e.evalAs<std::string>("got"), "clicked direct");

    // A missing function, the wrong arguments, a failing function: std::exception.
    EXPECT_THROW(e.function<void(std::string)>("noSuchCallback"), std::exception);
    EXPECT_THROW(e.function<void(std::string, std::string, std::string)>("onReply")("a", "b", "c"), std::exception);
    e.eval("def failing(x) { [1][x] }");
    // Index 4 is past the single element. The exact type std::out_of_range must come through the
    // call, not merely some std::exception.
    EXPECT_THROW(e.function<void(int)>("failing")(4), std::out_of_range);
    EXPECT_THROW(e.function<int(std::string)>("buttonClicked")("x"), std::exception);  // wrong result type
}

TEST(ScriptHost, ErrorsReachTheHost) {
    Engine e;
    try {
        e.eval("var x = 1 +", "__EVAL__");
        // FAIL records the failure and returns from the test. It does not throw, so the catch
        // below cannot swallow it.
        FAIL() << "no parse error";
    } catch (const std::exception& x) {
        // rfind with start 0 can match at position 0 alone, which makes this a test for a prefix.
        EXPECT_EQ(std::string(x.what()).rfind("Error: \"", 0), 0u) << x.what();
        EXPECT_NE(std::string(x.what()).find("during evaluation  at (1, "), std::string::npos) << x.what();
    }
    try {
        e.eval("nosuch(1)");
        FAIL();
    } catch (const EvalError& x) {
        // the text names no position (a parse error's does); the error has it
        EXPECT_EQ(std::string(x.what()), "Error: \"Can not find object: nosuch\" ");
        EXPECT_FALSE(x.isParseError());
        // The call starts the text, so both numbers are 1: lines and columns count from one.
        EXPECT_EQ(x.line(), 1);
        EXPECT_EQ(x.column(), 1);
    }
    EXPECT_THROW(e.eval("[1].at(4)"), std::out_of_range);
    EXPECT_THROW(e.eval("1 / 0"), std::runtime_error);
    try {
        e.eval("throw(3)");
        FAIL();
    } catch (const ScriptThrow& t) {
        // A thrown value that is no exception arrives wrapped in ScriptThrow, which keeps the
        // value itself and can put it into text.
        EXPECT_TRUE(t.value().isNumber());
        EXPECT_EQ(t.describe(), "3");
    }
    // A thrown runtime_error is a std::exception again.
    EXPECT_THROW(e.eval("throw(runtime_error(\"x\"))"), std::runtime_error);
    // A host function's own exception passes through the script unchanged.
    e.add("Fail", []() -> int { throw std::logic_error("host says no"); });
    EXPECT_THROW(e.eval("Fail()"), std::logic_error);
    // The script can catch the host's std::logic_error too and reads the same message from it.
    EXPECT_EQ(e.evalAs<std::string>("try { Fail() } catch (e) { e.what() }"), "host says no");
    // The engine stays usable after every error.
    EXPECT_EQ(e.evalAs<int>("1 + 1"), 2);
}

TEST(ScriptHost, EvaluationErrorsSayWhereAndHowThereWasReached) {
    Engine e;
    e.eval("def inner(a) {\n  a + \"x\"\n}\ndef outer(b) { inner(b) }", "handlers.script");
    // the innermost position, in the file of the failing code, and the calls on the way
    try {
        e.eval("var n = 1\nouter(n)");
        FAIL() << "no error";
    } catch (const EvalError& x) {
        EXPECT_EQ(std::string(x.what()),
                  "Error: \"Can not find appropriate '+' operator.\" With parameters: (int, const string) ");
        EXPECT_EQ(x.line(), 2);
        EXPECT_EQ(x.column(), 5);
        EXPECT_EQ(x.file(), "handlers.script");
        // every node on the way out: the '+', inner's body, the call of inner,
        // outer's body, the call of outer, the evaluated text
        std::vector<std::string> nodes;
        for (auto& n : x.callStack())
            nodes.push_back(*n->file + ":" + std::to_string(n->line) + ":" + std::to_string(n->col));
        // The order runs from the innermost node outwards. Columns 14 are the opening braces of
        // the two bodies, 4:16 is the call inner(b), and the last two entries belong to the text
        // given to eval.
        EXPECT_EQ(nodes, (std::vector<std::string>{"handlers.script:2:5", "handlers.script:1:14",
                                                   "handlers.script:4:16", "handlers.script:4:14", "__EVAL__:2:1",
                                                   "__EVAL__:1:1"}));
    }
    // a callback the host calls reports the same way
    try {
        e.function<void(int)>("outer")(1);
        FAIL() << "no error";
    } catch (const EvalError& x) {
        EXPECT_EQ(x.file(), "handlers.script");
        EXPECT_EQ(x.line(), 2);
        EXPECT_EQ(x.column(), 5);
    }
    // the script sees the same text, a call stack it can read, and keeps both when it throws the error on
    EXPECT_EQ(e.evalAs<std::string>("try { var n = 1; outer(n) } catch (e) { e.what() }"),
              "Error: \"Can not find appropriate '+' operator.\" With parameters: (int, const string) ");
    EXPECT_NE(e.evalAs<std::string>("try { outer(1) } catch (e) { e.pretty_print() }").find("handlers.script at (2, 5)"),
              std::string::npos);
    // size gives a size_t, and evalAs<int> would refuse that, so the script goes through text to
    // get an int.
    EXPECT_EQ(e.evalAs<int>("try { outer(1) } catch (e) { to_int(to_string(e.call_stack.size())) }"), 6);
    EXPECT_EQ(e.evalAs<std::string>("try { outer(1) } catch (e) { e.call_stack[2].start().line.to_string() }"), "4");
    try {
        // Throwing the caught error on gives the host an EvalError again, not a ScriptThrow, and
        // still with the place where it first arose.
        e.eval("try { outer(1) } catch (e) { throw(e) }");
        FAIL() << "no error";
    } catch (const EvalError& x) {
        EXPECT_EQ(x.line(), 2);
        // ASSERT leaves the test here if the stack is short, so the index below stays in range.
        ASSERT_GE(x.callStack().size(), 3u);
        EXPECT_EQ(x.callStack()[0]->col, 5);
    }
    // a parse error inside eval() keeps its own position and is marked as one
    try {
        e.eval("eval(\"1 +\")");
        FAIL() << "no error";
    } catch (const EvalError& x) {
        EXPECT_TRUE(x.isParseError());
        EXPECT_EQ(x.line(), 1);
        // The text "1 +" is three characters long, so column 4 is the place just past its end
        // where an operand was expected.
        EXPECT_EQ(x.column(), 4);
    }
    // an empty text is no error and gives no value
    EXPECT_TRUE(e.eval("").isUndef());
    EXPECT_TRUE(e.eval("  // nothing\n").isUndef());
}

TEST(ScriptHost, DeepRecursionRunsHostFunctionsOnTheCallingThread) {
    Engine e;
    // A default id stands for no thread, so the comparison below can succeed only if Here has run.
    std::thread::id seen;
    int calls = 0;
    e.add("Here", [&]() {
        seen = std::this_thread::get_id();
        ++calls;
    });
    e.add("Fail", []() -> int { throw std::logic_error("host says no"); });
    e.eval("def down(n) { if (n == 0) { Here(); 0 } else { 1 + down(n - 1) } }");
    // Each level adds 1 to the 0 from the bottom, so the result equals the depth. A lost or
    // repeated level would change the number, and calls would show a bottom reached twice.
    EXPECT_EQ(e.function<int(int)>("down")(7000), 7000);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, std::this_thread::get_id());
    // the host's own exception from the bottom arrives unchanged
    e.eval("def fail(n) { if (n == 0) { Fail() } else { 1 + fail(n - 1) } }");
    EXPECT_THROW(e.eval("fail(7000)"), std::logic_error);
    EXPECT_EQ(e.evalAs<int>("down(10)"), 10);
}

TEST(ScriptHost, ForeignExceptionsPassThroughTryButRunFinally) {
    // Has no std::exception base, so the script's catch has nothing it can present as an error
    // object, and the exception must go on to the host.
    struct NotStd {};
    Engine e;
    e.add("Boom", []() { throw NotStd(); });
    // ran is a global so that the next eval can still read it and prove that finally was executed
    // on the way out.
    EXPECT_THROW(e.eval("global ran = false\ntry { Boom() } catch (e) { 1 } finally { ran = true }"), NotStd);
    EXPECT_TRUE(e.evalAs<bool>("ran"));
    EXPECT_EQ(e.evalAs<int>("var ok = 2; ok"), 2);  // scopes were unwound
}

TEST(ScriptHost, HostValuesByValueAndByReference) {
    struct Text {
        std::string s;
    };
    Engine e;
    e.addType<Text>("Text");
    e.add("MakeText", [](const std::string& s) { return Text{s}; });
    e.add("TextOf", [](const Text& t) { return t.s; });
    // Changes its argument in place. With t it alters the script's own value, and with the result
    // of Shared() it alters the host's object.
    e.add("Grow", [](Text& t) { t.s += "+"; });
    static Text shared{"shared"};
    e.add("Shared", []() -> Text& { return shared; });
    EXPECT_EQ(e.evalAs<std::string>("var t = MakeText(\"a\"); Grow(t); TextOf(t)"), "a+");
    EXPECT_EQ(e.evalAs<std::string>("type_name(MakeText(\"b\"))"), "Text");
    e.eval("Grow(Shared())");
    EXPECT_EQ(shared.s, "shared+");
    // No conversion from string to Text is registered, and the host type having a string member
    // does not create one.
    EXPECT_THROW(e.eval("TextOf(\"plain\")"), EvalError);
}

TEST(ScriptHost, UseAndEvalFileReadFromTheUsePaths) {
    // The process id keeps test processes that run at the same time out of each other's directory.
    std::string dir = ::testing::TempDir() + "script_use_" + std::to_string(::getpid());
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
    {
        FILE* f = std::fopen((dir + "/lib.script").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("global loaded = 0\nloaded += 1\ndef helper(x) { x + 100 }\n", f);
        // Closing flushes the text to disk, which has to happen before the engine reads the file.
        std::fclose(f);
    }
    Engine e;
    // The scripts give bare file names, so the engine finds lib.script through this list.
    e.setUsePaths({dir});
    e.eval("use(\"lib.script\"); use(\"lib.script\")");
    EXPECT_EQ(e.evalAs<int>("loaded"), 1);
    // What the used file defines stays available to later evals: 1 + 100 = 101.
    EXPECT_EQ(e.evalAs<int>("helper(1)"), 101);
    EXPECT_THROW(e.eval("eval_file(\"missing.script\")"), std::runtime_error);
    std::system(("rm -rf " + dir).c_str());
}
