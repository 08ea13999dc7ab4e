// Literals, escapes, comments, separators and operator parsing.
#include "ScriptTestUtil.h"

#include <gtest/gtest.h>

using scripttest::Case;
using scripttest::run;

TEST(ScriptLexical, LiteralsAndTheirTypes) {
    // Each row pairs a script with its result as text: the type, a space, the value. 010 is octal,
    // and 09 ends at the 9, leaving 0. 3000000000 does not fit an int and becomes int64_t, while
    // the hex form stays 32 bits wide. "\x414" takes two hex digits, A, and keeps the 4.
    const Case cases[] = {
        {"1", "int 1"},
        {"010", "int 8"},
        {"09", "int 0"},
        {"0x10", "int 16"},
        {"0b101", "int 5"},
        {"3000000000", "int64_t 3000000000"},
        {"0xFFFFFFFF", "uint32_t 4294967295"},
        {"10u", "uint32_t 10"},
        {"10l", "int64_t 10"},
        {"10ul", "size_t 10"},
        {"10ll", "long_long 10"},
        {"1.5", "double 1.5"},
        {".5", "double 0.5"},
        {"1e3", "double 1000"},
        {"1.5e-3", "double 0.0015"},
        {"1.5f", "float 1.5"},
        {"1.5l", "long_double 1.5"},
        {"1.to_string()", "string 1"},
        {"'a'", "char a"},
        {"'ab'", "char a"},
        {"\"a\\tb\"", "string a\tb"},
        {"\"\\x414\"", "string A4"},
        {"\"\\101\"", "string A"},
        {"\"\\$x\"", "string $x"},
        {"\"$x\"", "string $x"},
        {"\"a${1+2}b\"", "string a3b"},
        {"\"a${\"q\"}b\"", "string aqb"},
        {"var x = 4; \"<${x * 2}>\"", "string <8>"},
        {"true", "bool true"},
        {"Infinity", "double inf"},
        {"`+`(1, 2)", "int 3"},
        {"\"a\nb\"", "string a\nb"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.code), c.expected) << c.code;
}

TEST(ScriptLexical, ParseErrors) {
    const char* bad[] = {
        "\"\\q\"",            // unknown escape
        "1 2",                // two expressions on one line
        "var x = 1 var y = 2",
        "i++",                // no postfix increment
        "(x = 3)",            // no assignment inside parentheses
        "var x = 0; if (x = 3) { }",
        "for (x : [1]) { }",  // no ranged for
        "if (true) 1",        // braces are mandatory
        "var a = (1\n+ 2)",   // no newline inside grouping
        "def while() { }",    // reserved word as function name
        "\"abc",              // unclosed string
        "1 + # annotation\n 2",
        "/* unclosed",
        "[1, 2",
        "def f(",
        "{",
    };
    // run hands errors back as text, so the test looks for a prefix. Evaluation errors carry the
    // same prefix, so each script here should be wrong in its syntax and nothing else.
    for (const char* code : bad) EXPECT_EQ(run(code).rfind("eval_error: ", 0), 0u) << code << " -> " << run(code);
}

TEST(ScriptLexical, SeparatorsCommentsAndContinuation) {
    // A newline ends a complete expression, so "+ 2" on its own line leaves a at 1, while a
    // trailing '+' carries on and gives 3. A method call binds tighter than unary minus, so
    // -1.to_string() negates a string. == binds tighter than &, so 1 & 3 == 3 applies & to an int
    // and a bool.
    const Case cases[] = {
        {"var a = 1\n+ 2\na", "int 1"},
        {"var a = 1 +\n 2\na", "int 3"},
        {"var a = [1,\n2,\n3]\na.size()", "size_t 3"},
        {"def f(a,\n b) { a + b }\nf(1,\n 2)", "int 3"},
        {"// comment\n1 /* inline */ + 1", "int 2"},
        {"#!/usr/bin/env script-runner\n5", "int 5"},
        {"# just a comment\n6", "int 6"},
        {"#doc\ndef f() { 1 }\nf.get_annotation()", "string #doc"},
        {"if (true) { 1 } else { 2 }; 3", "int 3"},
        {"if (false) { 1 }\nelse { 2 }", "int 2"},
        {"def f() { 1 } def g() { 2 } f() + g()", "int 3"},
        {"1<-1", "bool false"},
        {"var x = -1; x==-1", "bool true"},
        {"-1.to_string()", "eval_error: Can not find appropriate unary '-' operator."},
        {"true ? 1 : 2", "int 1"},
        {"1 & 3 == 3", "eval_error: Can not find appropriate '&' operator."},
        {"(3 & 1) == 1", "bool true"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, and the script printed with it tells which
    // row failed.
    for (const Case& c : cases) EXPECT_EQ(run(c.code), c.expected) << c.code;
}
