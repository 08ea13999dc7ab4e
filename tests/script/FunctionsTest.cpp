// Functions, lambdas, bind, dispatch, guards, operator overloads, classes,
// dynamic objects and method_missing.
#include "ScriptTestUtil.h"

#include <gtest/gtest.h>

using scripttest::Case;
using scripttest::run;

// Table-driven checks of the script language: a row pairs a piece of source with the text that
// run() must give for it. That text names the type before the value, as in "int 3" against "size_t
// 3", or the kind of error before its message, so a change of result type fails a row just as a
// wrong value does. The tests go from calls and binding through dispatch, objects, control flow
// and exceptions to recursion depth, and later rows build on language rules that earlier tests pin
// down.
TEST(ScriptFunctions, CallsLambdasAndBind) {
    // In bind, _ marks a hole that a later call fills from left to right. With g = bind(f, 1, _,
    // 3, _), g(2, 4) calls f(1, 2, 3, 4) and gives 1234; bind(g, _, 5)(9) fills g's holes with 9
    // and 5 and gives 1935. The hole is an ordinary value that a variable can hold. Arity -1 means
    // any number of arguments, as for the built-in `+`. Rebinding f to bind(f, _) does not make it
    // call itself, since the function is captured, not the variable. Wrapping 500 deep still runs;
    // 2000 is refused.
    const Case cases[] = {
        {"def f { 3 } f()", "int 3"},
        {"def add(a, b) { a + b } add(1, 2)", "int 3"},
        {"fun(x) { x * 2 }(4)", "int 8"},
        {"var g = fun(x) { x * 2 }; g(5)", "int 10"},
        {"var g = print; type_name(g)", "string Function"},
        {"var f = `+`; f(1, 2)", "int 3"},
        {"print == print", "bool true"},
        {"call(fun(a, b) { a * b }, [3, 4])", "int 12"},
        {"bind(fun(x, y, z) { x + y + z }, _, 2, _)(1, 3)", "int 6"},
        {"bind(fun(x, y) { x + y }, 1)", "eval_error: Incorrect number of parameters. expected 2 got 1"},
        // a bound function: its arity is its holes', any number for a function of any number
        {"def f(a, b, c, d) { a * 1000 + b * 100 + c * 10 + d } var g = bind(f, 1, _, 3, _); "
         "[g.get_arity(), g(2, 4), bind(g, _, 5)(9), bind(g, _, 5).get_arity(), bind(f, 1, 2, 3, 4)()]",
         "Vector [2, 1234, 1935, 1, 1234]"},
        {"bind(fun(x, y) { x - y }, _, 1)(5, 6)", "eval_error: Incorrect number of parameters. expected 1 got 2"},
        {"[bind(`+`, 1, _).get_arity(), bind(`+`, 1, _)(2), bind(`+`, \"a\", _)(\"b\")]", "Vector [-1, 3, ab]"},
        {"var p = _; bind(fun(x, y) { x - y }, p, 1)(5)", "int 4"},
        // the function is bound, not the variable that held it
        {"var f = fun(x) { x * 2 }; f = bind(f, _); f(4)", "int 8"},
        {"var f = fun(x) { x }; for (var i = 0; i < 2000; ++i) { var g = bind(f, _); f := g }",
         "eval_error: Bound functions nested too deeply"},
        {"var f = fun(x) { x }; for (var i = 0; i < 500; ++i) { var g = bind(f, _); f := g } f(7)", "int 7"},
        {"var a = 1; var f = fun[a](x) { a = x }; f(5); a", "int 5"},
        {"fun(x, y) { x }.get_arity()", "int 2"},
        {"def f(int x) : x > 0 { x } f.has_guard()", "bool true"},
        {"def f(x) { x } def f(x) { x }", "eval_error: Function redefined 'f'"},
        {"def f(x) { x } f(1, 2)", "eval_error: Error with function dispatch for function 'f'"},
        {"var x = 3; x.f()", "eval_error: 'f' is not a function."},
        {"var g = fun(a) { a }; 1.g()", "eval_error: 'g' is not a function."},
        {"def twice(x) { x * 2 } 4.twice()", "int 8"},
        {"[1, 2, 3].size", "size_t 3"},
        {"def f(n) { if (n == 0) { 0 } else { n + f(n - 1) } } f(100)", "int 5050"},
        {"def f(a) { a } f(fun() { 9 })()", "int 9"},
        {"function_exists(\"print\")", "bool true"},
        {"call_exists(`+`, 1, 2)", "bool true"},
        {"call_exists(`+`, 1, \"a\")", "bool false"},
        // looking into function objects: built-ins, dispatch functions, script and bound functions
        {"`<`.get_param_types()", "Vector [bool, Object, Object]"},
        {"[`+`.get_param_types(), `-`.get_param_types(), `!`.get_param_types(), `==`.get_param_types()]",
         "Vector [[Object], [Number], [bool, bool], [bool, Object, Object]]"},
        {"bind(`<`, 1, _).get_param_types()", "Vector [bool, Object]"},
        // a method or constructor of a class holds the function of its body
        {"def int::twice() { this * 2 } [twice.get_arity(), twice.get_param_types(), "
         "twice.get_contained_functions().size(), twice.get_contained_functions()[0](4)]",
         "Vector [1, [Object, int], 1, 8]"},
        {"class P { def P() { } def m(x) { x } } [P.get_contained_functions().size(), "
         "m.get_contained_functions().size()]",
         "Vector [1, 1]"},
        {"`<`.get_annotation()", "string Multiple method dispatch function wrapper."},
        {"`<`.get_contained_functions().size() > 1", "bool true"},
        {"`<`.get_contained_functions()[0].get_arity()", "int 2"},
        {"def f(int x, y) { x } f.get_param_types()", "Vector [Object, int, Object]"},
        {"def f(int x) { x } def f(double x) { x } f.get_param_types()", "Vector [Object, Object]"},
        {"def f(int x) { x } def f(double x) { x } f.get_contained_functions().size()", "size_t 2"},
        {"def f(x) { x } f.get_contained_functions().size()", "size_t 0"},
        {"# says hello\ndef f() { 1 } f.get_annotation()", "string # says hello"},
        {"bind(fun(x, y) { x + y }, _, 1).get_param_types().size()", "size_t 2"},
        {"bind(fun(int x, y) { x + y }, _, 1).get_param_types()[1] == int_type", "bool true"},
        {"bind(fun(x, y) { x + y }, _, 1).get_contained_functions()[0](2, 3)", "int 5"},
        {"def f(int x) : x > 1 { x } var g = f.get_guard(); [g(5), g(1), f.has_guard()]",
         "Vector [true, false, true]"},
        {"def f(x) { x } f.get_guard()", "eval_error: Function does not have a guard"},
        {"print.has_guard()", "bool false"},
        {"[`+`.call_match([1, 2]), `+`.call_match([1, \"a\"]), fun(x) { x }.call_match([1, 2])]",
         "Vector [true, false, false]"},
        {"def f(string s) { s } [f.call_match([\"a\"]), f.call_match([1])]", "Vector [true, false]"},
    };
    // Rows must not see one another's definitions: many define f or P anew, while a second
    // identical f within one source is expected to fail as redefined.
    for (const Case& c : cases) EXPECT_EQ(run(c.code), c.expected) << c.code;
}

// Which overload runs when several share a name, and how the failures differ: no fitting
// parameters, no passing guard, or no single best match.
TEST(ScriptFunctions, DispatchAndGuards) {
    // A typed overload wins over an untyped one in either order of definition. A lone f(int)
    // accepts 2.7 and cuts it to 2, but with an untyped f beside it 1.5 goes to that one. For 1u,
    // int and double are equally good, so the call is ambiguous. A guard that gives false passes
    // the call on to the next overload: f(1) + f(-1) joins "pos" and "other"; with no overload
    // left it is a guard error, not a dispatch error. Redefining `+` for two ints leaves 1 + 2 at
    // 3.
    const Case cases[] = {
        {"def f(int x) { \"int\" } def f(x) { \"any\" } f(1)", "string int"},
        {"def f(x) { \"any\" } def f(int x) { \"int\" } f(1)", "string int"},
        {"def f(int x) { \"int\" } def f(x) { \"any\" } f(1.5)", "string any"},
        {"def f(int x) { x } f(2.7)", "int 2"},
        {"def f(int x) { 1 } def f(double x) { 2 } f(1u)", "eval_error: Ambiguous function call for function 'f'"},
        {"def f(x) : x > 0 { \"pos\" } def f(x) { \"other\" } f(1) + f(-1)", "string posother"},
        {"def f(x) : x > 0 { 1 } f(-1)", "eval_error: Guard evaluation failed"},
        {"def f(string s) { s } f(1)", "eval_error: Error with function dispatch for function 'f'"},
        {"def f(Vector v) { v.size() } f([1, 2])", "size_t 2"},
        {"class P { def P() { } } def f(P p) { 1 } def f(Dynamic_Object o) { 2 } f(P())", "int 1"},
        {"def f(Dynamic_Object o) { 2 } f(Dynamic_Object())", "int 2"},
        {"def f(Object o) { 2 } f(1)", "eval_error: Error with function dispatch for function 'f'"},
        {"class P { var x; def P(v) { this.x = v } } def `+`(P a, P b) { P(a.x + b.x) } (P(1) + P(2)).x", "int 3"},
        {"class P { var x; def P(v) { this.x = v } } def `-`(P a) { P(-a.x) } (-P(4)).x", "int -4"},
        {"class P { var x; def P(v) { this.x = v } } def `==`(P a, P b) { a.x == b.x } P(1) == P(1)", "bool true"},
        {"def `+`(int a, int b) { 0 } 1 + 2", "int 3"},
    };
    // Error messages are compared as well as values, so rewording one in the engine means updating
    // the rows that quote it.
    for (const Case& c : cases) EXPECT_EQ(run(c.code), c.expected) << c.code;
}

// Script classes are dynamic objects with a type name, so type_name gives Dynamic_Object where
// get_type_name gives P. A bare Dynamic_Object can take any name without a class behind it.
TEST(ScriptFunctions, ClassesAndDynamicObjects) {
    // Attributes are reached through this: a bare x in a method yields a Function, not the value.
    // Assigning an unknown attribute creates it unless set_explicit(true) was called, and reading
    // one gives undefined. Initialising b from a copies, so b.v = 2 leaves a.v at 1; assigning to
    // an existing P with = is refused, while := rebinds it. A function stored in an attribute gets
    // the object as this: k + y is 10 + 1. Constructors can be guarded, so P(-1) falls to the
    // second. In "foo2" the 2 is the number of arguments passed to method_missing.
    const Case cases[] = {
        {"class P { var x; def P(v) { this.x = v } def get() { this.x } } P(3).get()", "int 3"},
        {"attr P::x; def P::P(v) { this.x = v } def P::get() { this.x } var p = P(4); p.get()", "int 4"},
        {"class P { var x; def P() { this.x = 1 } def bare() { x } } type_name(P().bare())", "string Function"},
        {"class P { def P() { } } var p = P(); type_name(p) + \" \" + p.get_type_name()",
         "string Dynamic_Object P"},
        {"class P { def P() { } } P().is_type(\"P\")", "bool true"},
        {"var o = Dynamic_Object(); o.y = 2; o.y", "int 2"},
        {"var o = Dynamic_Object(); o.set_explicit(true); o.y = 2", "eval_error: 'y' is not a function."},
        {"var o = Dynamic_Object(); is_var_undef(o.nosuch)", "bool true"},
        {"var o = Dynamic_Object(); is_var_undef(o.nosuch())", "bool true"},
        {"var o = Dynamic_Object(); o.k = 10; o.f = fun(y) { this.k + y }; o.f(1)", "int 11"},
        {"var o = Dynamic_Object(); o.x = 5; o[\"x\"]", "int 5"},
        {"var o = Dynamic_Object(); o.x = 1; o.y = \"a\"; o.get_attrs().size()", "size_t 2"},
        {"var a = Dynamic_Object(); a.v = 1; var b = a; b.v = 2; a.v", "int 1"},
        {"var a = Dynamic_Object(); a.v = 1; var b = clone(a); b.v = 2; a.v", "int 1"},
        {"class P { def P() { } } var a = P(); a = P()", "eval_error: Unable to find appropriate'=' operator."},
        {"class P { def P() { } } var a = P(); a := P(); a.get_type_name()", "string P"},
        {"class P { def P() { } } print(P())", "eval_error: Error with function dispatch for function 'to_string'"},
        {"class P { def P() { } def to_string() { \"P!\" } } to_string(P())", "string P!"},
        {"class P { var v; def P(x) : x > 0 { this.v = 1 } def P(x) { this.v = 2 } } P(-1).v", "int 2"},
        {"def string::shout() { this + \"!\" } \"hi\".shout()", "string hi!"},
        {"def method_missing(o, name, Vector args) { name + to_string(args.size()) } 1.foo(2, 3)", "string foo2"},
        {"def method_missing(o, name) { name } 1.foo", "string foo"},
        {"class P { def P() { } } Dynamic_Object(\"Q\").get_type_name()", "string Q"},
        {"def f() { class Q { } }", "eval_error: Class definitions must be at the top level"},
        {"class P { var x; def P() { } } var p = P(); p.x = 3; p.x", "int 3"},
    };
    // A mismatch is recorded without ending the loop, and the source is printed with it, so one
    // run shows all failing rows.
    for (const Case& c : cases) EXPECT_EQ(run(c.code), c.expected) << c.code;
}

// Loops and switch, including how break and continue act when a switch stands inside a loop, and
// what a statement yields as a value.
TEST(ScriptFunctions, ControlFlowAndSwitch) {
    // The first row sums 0, 1, 2 and 4: continue still runs the step, or the loop would stay at 3.
    // A switch falls through as in C, so 2 collects "bc" unless a break stops it. A default is
    // entered where it stands and falls through too: 5 gives "d" and then the "b" of the case
    // below. Cases compare as numbers, so 1 matches 1.0. A continue inside a switch goes to the
    // enclosing loop. An if yields the value of its branch, but a finished while yields undef.
    const Case cases[] = {
        {"var s = 0; for (var i = 0; i < 5; ++i) { if (i == 3) { continue } s += i } s", "int 7"},
        {"var s = 0; for (var i = 0\n i < 3\n ++i) { s += i } s", "int 3"},
        {"var r = \"\"; switch (2) { case (1) { r += \"a\" } case (2) { r += \"b\" } case (3) { r += \"c\" } } r",
         "string bc"},
        {"var r = \"\"; switch (2) { case (1) { r += \"a\" } case (2) { r += \"b\"; break } case (3) { r += \"c\" } } r",
         "string b"},
        {"var r = \"\"; switch (5) { case (1) { r += \"a\" } default { r += \"d\" } case (2) { r += \"b\"; break } } r",
         "string db"},
        {"var r = \"\"; switch (1) { case (1.0) { r += \"x\"; break } } r", "string x"},
        {"switch (1) { }", "undef"},
        {"var n = 0; while (n < 10) { ++n; switch (n) { case (2) { continue } } } n", "int 10"},
        {"if (false) { 1 } else if (true) { 2 } else { 3 }", "int 2"},
        {"var x = 0; while (x < 3) { ++x }", "undef"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.code), c.expected) << c.code;
}

// How errors are raised, matched to catch clauses and described, for script throws, engine errors
// and standard exceptions alike, with the positions a script can read from them.
TEST(ScriptFunctions, Exceptions) {
    const Case cases[] = {
        {"try { throw(3) } catch (e) { e + 1 }", "int 4"},
        {"try { throw(\"x\") } catch { 5 }", "int 5"},
        {"try { 1 / 0 } catch (e) { type_name(e) }", "string runtime_error"},
        {"try { 1 / 0 } catch (arithmetic_error e) { 1 } catch (runtime_error e) { 2 }", "int 2"},
        {"try { [1][5] } catch (out_of_range e) { \"oor\" }", "string oor"},
        {"try { nosuch } catch (eval_error e) { e.reason() }", "string Can not find object: nosuch"},
        {"try { throw(runtime_error(\"boom\")) } catch (e) { e.what() }", "string boom"},
        {"try { throw(3) } catch (string s) { 1 } catch (int i) { i * 2 }", "int 6"},
        {"try { throw(3) } catch (e) : e > 5 { 1 } catch (e) { 2 }", "int 2"},
        {"var r = 0; try { throw(1) } catch (e) { r = 1 } finally { r += 10 }; r", "int 11"},
        {"try { throw(1) } catch (string s) { 1 }; 7", "int 7"},
        {"def f() { try { return 5 } finally { } } f()", "int 5"},
        {"var r = 0; def f() { try { throw(1) } catch (e) { throw(e + 1) } } try { f() } catch (e) { r = e }; r",
         "int 2"},
        {"try { eval(\"1 +\") } catch (eval_error e) { \"parse\" }", "string parse"},
        {"throw(3)", "throw: 3"},
        {"throw(runtime_error(\"bad\"))", "runtime_error: bad"},
        {"[].pop_back()", "range_error"},
        {"[].front()", "range_error"},
        {"[].back()", "range_error"},
        {"[1].erase_at(3)", "range_error"},
        {"[1].insert_at(3, 1)", "range_error"},
        {"def f(n) { f(n + 1) } f(0)", "eval_error: Call stack depth exceeded (endless recursion?)"},
        {"def f(n) { f(n + 1) } try { f(0) } catch (e) { \"caught\" }", "string caught"},
        {"load_module(\"x\")", "eval_error: Loading native modules is not supported"},
        // an evaluation error's text is its reason (and parameters), a parse
        // error's says where; both keep where they happened and how it was reached
        {"try { nosuch } catch (e) { e.what() }", "string Error: \"Can not find object: nosuch\" "},
        {"try {\n  1 +\n   \"a\"\n} catch (e) { e.what() }",
         "string Error: \"Can not find appropriate '+' operator.\" With parameters: (const int, const string) "},
        {"try {\n  1 +\n   \"a\"\n} catch (e) { e.call_stack[0].start().line }", "int 2"},
        {"try { eval(\"1 +\") } catch (e) { e.what() }",
         "string Error: \"Incomplete expression\" during evaluation  at (1, 4)"},
        {"try { eval(\"\\n\\n nosuch\") } catch (e) { [e.what(), e.call_stack[0].start().line] }",
         "Vector [Error: \"Can not find object: nosuch\" , 3]"},
        // the call stack holds every node the error left: here the method call,
        // f's body, the call of f, g's body, the call of g and the try block
        {"def f(a) { a.nosuch() } def g(b) { f(b) } try { g(1) } catch (e) { e.call_stack.size() }", "size_t 6"},
        {"def f(a) {\n  a.nosuch()\n}\ndef g(b)\n{\n  f(b)\n}\ntry { g(1) } catch (e) { "
         "var lines = []; for_each(e.call_stack, fun[lines](n) { lines.push_back(n.start().line) }); lines }",
         "Vector [2, 1, 6, 5, 8, 8]"},
        {"def deep() {\n try {\n } finally {\n  if (2) { }\n }\n}\n"
         "def func() { deep(); }\n"
         "def doing() { for (var i = 0; i < 10; ++i) { func(); } }\n"
         "def while_doing() { while (true) { doing(); } }\n"
         "var f = fun() { while_doing(); }\n"
         "try { f() } catch (e) { var s = \"\"; for_each(e.call_stack, fun[s](n) { s += \"|\" + n.to_string() }); s }",
         "string |(If)  : 4, 3|(Block)  : 3, 12|(Try)  : 2, 2|(Block)  : 1, 12|(Call)  : 7, 14|(Block)  : 7, 12"
         "|(Call)  : 8, 46|(Block)  : 8, 44|(For)  : 8, 15|(Block)  : 8, 13|(Call)  : 9, 36|(Block)  : 9, 34"
         "|(While)  : 9, 21|(Block)  : 9, 19|(Call)  : 10, 17|(Block)  : 10, 15|(Call)  : 11, 7|(Block)  : 11, 5"},
        {"try { nosuch } catch (e) { e.pretty_print().find(\"at (1, 7)\") != -1 }", "bool true"},
        {"try { nosuch } catch (e) { e.call_stack[0].text }", "string nosuch"},
        {"try { [1][4] } catch (e) { e.what() }", "string Vector index out of range"},
        // a container holding itself: printing or comparing it ends in an error, not a crash
        {"var v = []; v.push_back_ref(v); var s = \"\"; try { to_string(v) } catch (e) { s = \"deep\" }; v.clear(); s",
         "string deep"},
        {"var v = [1]; v.push_back_ref(v); var s = \"\"; try { v == v } catch (e) { s = \"deep\" }; v.clear(); s",
         "string deep"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.code), c.expected) << c.code;
}

// Sets both ends of the depth limit: recursion of several thousand levels must finish, and endless
// recursion, through a function or through eval, must end in an error the script can catch.
TEST(ScriptFunctions, DeepRecursionCompletesAndEndlessRecursionEndsInAnError) {
    // The throw row starts at 0 and gains 1 in the catch of 5001 levels, n from 5000 down to 0.
    // For f(1000) the trace has four nodes for each of 1001 levels, plus the failing name and the
    // outer try block: 4006. For f(3000) the same sum is 12006, so the bound cuts it to 10000. The
    // row with f(4000) twice shows that a deep run leaves the limit unspent for the next one. In
    // the last row 3000 levels of f lie below 3000 of g, entered through eval, and their counts
    // add up to 6000.
    const Case cases[] = {
        {"def f(n) { if (n == 0) { 0 } else { 1 + f(n - 1) } } f(7000)", "int 7000"},
        {"def f(n) { try { if (n == 0) { 0 } else { 1 + f(n - 1) } } catch (e) { throw(e) } } f(5000)", "int 5000"},
        // an error from the bottom passes through every level's catch
        {"def f(n) { try { if (n == 0) { throw(0) } else { f(n - 1) } } catch (e) { throw(e + 1) } } "
         "try { f(5000) } catch (e) { e }",
         "int 5001"},
        // four nodes a level (the branch, the if, the body, the call), up to a bound of 10000
        {"def f(n) { if (n == 0) { nosuch } else { f(n - 1) } } try { f(1000) } catch (e) { e.call_stack.size() }",
         "size_t 4006"},
        {"def f(n) { if (n == 0) { nosuch } else { f(n - 1) } } try { f(3000) } catch (e) { e.call_stack.size() }",
         "size_t 10000"},
        {"var s = \"eval(s)\"; eval(s)", "eval_error: Call stack depth exceeded (endless recursion?)"},
        // deep twice in one engine, and shallow in between
        {"def f(n) { if (n == 0) { 0 } else { 1 + f(n - 1) } } var a = f(4000); var b = f(3); a + b + f(4000)",
         "int 8003"},
        {"def f(n) { if (n == 0) { eval(\"def g(x) { if (x == 0) { 0 } else { 1 + g(x - 1) } }\"); g(3000) } "
         "else { 1 + f(n - 1) } } f(3000)",
         "int 6000"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.code), c.expected) << c.code;
}
