// Numbers, strings, conditions, copying and aliasing, scoping.
#include "ScriptTestUtil.h"

#include <gtest/gtest.h>

using scripttest::Case;
using scripttest::run;

// The one-argument run() makes a new engine for each row, so variables, globals and conversions
// made by one row cannot reach another. The expected text holds the type name as well as the
// value, so a row also fixes which type an operation yields: "1u + 1l" must be an int64_t, not
// merely 2.
TEST(ScriptSemantics, Numbers) {
    // Integer results wrap instead of failing: size_t(3) - 5 is -2 modulo 2^64, hence
    // 18446744073709551614, which takes a 64-bit size_t, and the smallest int divided by -1 stays
    // the smallest int. Division truncates toward zero, so -7 % 3 is -1 (-2 * 3 - 1 = -7).
    // Assigning to a variable keeps its type: 5 += 2.9 makes 7.9, stored as int 7. Doubles print
    // with six significant digits.
    const Case cases[] = {
        {"7/2", "int 3"},
        {"-7/2", "int -3"},
        {"-7 % 3", "int -1"},
        {"'a' + 1", "int 98"},
        {"-1 < 1u", "bool false"},
        {"size_t(3) - 5", "size_t 18446744073709551614"},
        {"2147483647 + 1", "int -2147483648"},
        {"1 / 0", "runtime_error: Arithmetic error: divide by zero"},
        {"1 % 0", "runtime_error: Arithmetic error: divide by zero"},
        {"1.0 / 0", "double inf"},
        {"1.5 % 1", "eval_error: Can not find appropriate '%' operator."},
        {"1.5 << 1", "eval_error: Can not find appropriate '<<' operator."},
        {"1 == 1.0", "bool true"},
        {"1 + 2.5", "double 3.5"},
        {"1 + 2.5f", "float 3.5"},
        {"1u + 1l", "int64_t 2"},
        {"1ul + 1", "size_t 2"},
        {"1 << 4", "int 16"},
        {"~0", "int -1"},
        {"var i = 0; i = 2.7; i", "int 2"},
        {"var c = 'c'; c = 66; c", "char B"},
        {"var i = 5; i += 2.9; i", "int 7"},
        {"var i = 5; ++i; i", "int 6"},
        {"var d = 1.5; --d; d", "double 0.5"},
        {"var s = \"a\"; s = 1", "eval_error: Unable to find appropriate'=' operator."},
        {"var b = true; b = 1", "eval_error: Unable to find appropriate'=' operator."},
        {"3.14159265", "double 3.14159"},
        {"1e20", "double 1e+20"},
        {"1234567.0", "double 1.23457e+06"},
        {"1.0", "double 1"},
        {"int(1.7)", "int 1"},
        {"double(3)", "double 3"},
        {"char(65)", "char A"},
        {"int(\"3\")", "eval_error: Error with function dispatch for function 'int'"},
        {"int8_t(65)", "int8_t 65"},
        {"-2147483647 - 1", "int -2147483648"},
        {"var x = -2147483647 - 1; x / -1", "int -2147483648"},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed code tells which
    // row failed. Error texts are compared whole, down to the missing blank in "appropriate'='
    // operator", so rewording a message in the engine means changing these rows too.
    for (const Case& c : cases) EXPECT_EQ(run(c.code), c.expected) << c.code;
}

TEST(ScriptSemantics, StringsBoolsAndConditions) {
    // The rows counting calls in n show that the left side of an assignment is evaluated once:
    // f()[0] = 5 and f()[0] += 1 together leave n at 2, where reading and writing through separate
    // calls would give 3. The conditional operator groups to the left: true ? 1 : false ? 2 : 3 is
    // (true ? 1 : false) ? 2 : 3, so the int 1 becomes a condition and is refused. The right side
    // of && and || is checked for being boolean only when it is reached.
    const Case cases[] = {
        {"\"a\" + \"b\"", "string ab"},
        {"\"a\" + 1", "eval_error: Can not find appropriate '+' operator."},
        {"1 + \"a\"", "eval_error: Can not find appropriate '+' operator."},
        {"\"a\" + 'b'", "eval_error: Can not find appropriate '+' operator."},
        {"\"ab\" * 2", "eval_error: Can not find appropriate '*' operator."},
        {"\"10\" < \"9\"", "bool true"},
        {"\"a\" == 'a'", "eval_error: Can not find appropriate '==' operator."},
        {"var s = \"abc\"; s[0] = 'X'; s", "string Xbc"},
        {"var s = \"abc\"; s[1]", "char b"},
        {"var s = \"abc\"; s[0] += 1; s", "string bbc"},
        {"global n = 0; def f() { n += 1; [0] } f()[0] = 5; f()[0] += 1; n", "int 2"},
        {"global n = 0; def g() { n += 1; Pair(1, 2) } g().first = 3; n", "int 1"},
        {"var s = \"abc\"; s[3]", "out_of_range"},
        {"true == 1", "eval_error: Can not find appropriate '==' operator."},
        {"true + 1", "eval_error: Can not find appropriate '+' operator."},
        {"true != false", "bool true"},
        {"if (1) { 2 }", "eval_error: Condition not boolean"},
        {"1 < 2 < 3", "eval_error: Can not find appropriate '<' operator."},
        {"while (1) { }", "eval_error: Condition not boolean"},
        {"1 ? 2 : 3", "eval_error: Condition not boolean"},
        {"!1", "eval_error: Condition not boolean"},
        {"true && 1", "eval_error: Condition not boolean"},
        {"false && 1", "bool false"},
        {"true || 1", "bool true"},
        {"add_type_conversion(type(\"int\"), type(\"bool\"), fun(int i) { i != 0 }); if (2) { 3 } else { 4 }",
         "int 3"},
        {"var n = 0; for (;;) { ++n; if (n == 3) { break } }; n", "int 3"},
        {"true ? 1 : false ? 2 : 3", "eval_error: Condition not boolean"},
        {"false ? true : false ? 2 : 3", "int 3"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.code), c.expected) << c.code;
}

TEST(ScriptSemantics, CopyingAssignmentAndAliasing) {
    // Plain = copies and := shares: after var b := a, setting b to 3 changes a, while after var b
    // = a it does not. Parameters share the caller's variable, so inc(i) turns 1 into 3, but
    // inc(1) fails because a literal is constant. Rebinding with := is accepted on an undefined
    // variable and refused when the types differ. A returned number or string cannot be assigned
    // to, yet an element of a returned vector can, as f()[0] = 3 shows.
    const Case cases[] = {
        {"var a = [1]; var b = a; b.push_back(2); a.size()", "size_t 1"},
        {"var a = [1]; var b = a; b[0] = 5; a[0]", "int 5"},
        {"var a = 1; var b = a; b = 2; a", "int 1"},
        {"var a = 1; var &r = a; r = 2; a", "int 2"},
        {"var a = 1; var b := a; b = 3; a", "int 3"},
        {"var a = 1; a := \"x\"", "eval_error: Mismatched types in equation"},
        {"var a; a := \"x\"; a", "string x"},
        {"var o = Dynamic_Object(); o.x := 2; o.x", "int 2"},
        {"Dynamic_Object().x := 2", "int 2"},
        {"def inc(x) { x += 2 } var i = 1; inc(i); i", "int 3"},
        {"def inc(x) { x += 2 } inc(1)", "eval_error: Error, cannot assign to constant value."},
        {"var p = Pair(1, 2); p = Pair(3, 4)", "eval_error: Unable to find appropriate'=' operator."},
        {"var v = [1]; var x = 2; v.push_back(x); x = 3; v[1]", "int 2"},
        {"var v = []; var x = 2; v.push_back_ref(x); x = 3; v[0]", "int 3"},
        {"var x; is_var_undef(x)", "bool true"},
        {"var x; x = 3; x", "int 3"},
        {"var x; print(x)", "eval_error: Error with function dispatch for function 'to_string'"},
        {"is_var_const(1)", "bool true"},
        {"var x = 1; is_var_const(x)", "bool false"},
        {"var m = [\"a\": 1]; var n = m; n[\"b\"] = 2; m.size()", "size_t 1"},
        {"var f = fun(x) { x * 2 }; var g = f; g = fun(x) { x * 3 }; f(2)", "int 4"},
        // a temporary is no place to assign to
        {"1 + 2 = 2", "eval_error: Error, cannot assign to temporary value."},
        {"to_string(5) = \"x\"", "eval_error: Error, cannot assign to temporary value."},
        {"var v = [1]; v.size() = 3", "eval_error: Error, cannot assign to temporary value."},
        {"def f(x) { x * 2 } f(1) += 1", "eval_error: Error, cannot assign to temporary value."},
        {"var s = \"a\"; s + \"b\" += \"c\"", "eval_error: Error, cannot assign to temporary value."},
        {"def f() { [1, 2] } f()[0] = 3", "int 3"},
        {"var m = Map(); m[\"k\"] = 1; m[\"k\"] += 2; m[\"k\"]", "int 3"},
        {"var o = Dynamic_Object(); o.x = 1; o.x += 1; o.x", "int 2"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.code), c.expected) << c.code;
}

// A function body sees globals but not the variables around its definition, and a lambda must name
// what it uses in its capture list. Text passed to eval differs: it runs in the caller's scope,
// reading y and leaving z behind.
TEST(ScriptSemantics, ScopingAndLookup) {
    // Sharing matters for globals as well: add_global(x, "g") followed by g = 5 changes x.
    // Repeating global g without a value keeps the old 1. A definition takes effect when execution
    // reaches it, so f() before its def fails, while inner() works once outer() has run. The last
    // row puts the empty interpolation in a branch that is not taken and still expects the error,
    // so the check cannot wait until the string is evaluated.
    const Case cases[] = {
        {"var x = 1; def f() { x }; f()", "eval_error: Can not find object: x"},
        {"global x = 1; def f() { x }; f()", "int 1"},
        {"global g = 1; global g = 2; g", "int 2"},
        {"global g = 1; global g; g", "int 1"},
        // globals made by scripts: add_global refuses an existing name, set_global overwrites
        {"add_global(3, \"g\"); def f() { g } f()", "int 3"},
        {"var x = 1; add_global(x, \"g\"); g = 5; x", "int 5"},
        {"add_global(3, \"g\"); add_global(4, \"g\")", "eval_error: Global variable redefined 'g'"},
        {"set_global(3, \"g\"); set_global(\"s\", \"g\"); def f() { g } f()", "string s"},
        {"global g = 1; set_global(2, \"g\"); g", "int 2"},
        {"var t = 0; for_each([1, 2], fun(e) { t += e }); t", "eval_error: Can not find object: t"},
        {"var t = 0; for_each([1, 2], fun[t](e) { t += e }); t", "int 3"},
        {"var x = 1; { var x = 2; } x", "int 1"},
        {"var x = 1; var x = 2", "eval_error: Variable redefined 'x'"},
        {"for (var i = 0; i < 3; ++i) { } i", "eval_error: Can not find object: i"},
        {"def size(x) { 42 } var size = 3; size", "int 3"},
        {"f(); def f() { 1 }", "eval_error: Can not find object: f"},
        {"def outer() { def inner() { 7 } } outer(); inner()", "int 7"},
        {"var y = 2; eval(\"y * 3\")", "int 6"},
        {"eval(\"var z = 5\"); z", "int 5"},
        {"def f() { return 1; 2 } f()", "int 1"},
        {"return 5; 6", "int 5"},
        {"break", "eval_error: Unexpected `break` statement outside of a loop"},
        {"var n = 0; while (true) { ++n; if (n > 4) { break } else { continue } } n", "int 5"},
        {"def f() {} f()", "bool true"},
        {"if (false) { 1 }", "undef"},
        {"try { 1 } finally { 2 }", "int 2"},
        // an empty text runs and gives no value (an empty block gives true);
        // an empty interpolation is an error
        {"", "undef"},
        {"\n\n", "undef"},
        {"// a comment only\n", "undef"},
        {"#!/usr/bin/env script-runner\n", "undef"},
        {"eval(\"\")", "undef"},
        {"eval(\";\")", "undef"},
        {"is_var_undef(eval(\"/* nothing */\"))", "bool true"},
        {"eval(parse(\"\"))", "undef"},
        {"\"a${}b\"", "eval_error: Empty interpolation '${}'"},
        {"\"a${ }b\"", "eval_error: Empty interpolation '${}'"},
        {"if (false) { \"${}\" } 1", "eval_error: Empty interpolation '${}'"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.code), c.expected) << c.code;
}
