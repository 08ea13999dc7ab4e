// The standard library and prelude: conversions, strings, containers,
// ranges, algorithms, reflection and JSON.
#include "ScriptTestUtil.h"

#include <gtest/gtest.h>

using scripttest::Case;
using scripttest::run;

// The text conversions read as many leading digits as they can: "12abc" gives 12, "abc" gives 0,
// and "0x10" stops at the x and gives 0. They take strings, so to_int(1.5) already fails at
// dispatch. to_string follows nested vectors and lists a map in key order whatever the order of
// the literal. int8_t(65) prints as the number 65 and not as a character.
TEST(ScriptLibrary, ConversionsAndText) {
    // A type may have several names but reports one: "long" and "int64_t" are the same type and
    // both print as int64_t, and "unsigned_char" prints as uint8_t. is_type asks for identity and
    // not convertibility, so is_type(1, "double") is false. An unknown name is false for is_type
    // but a range_error for type(). Literals are constant and variables are not, and a variable
    // without a value counts as both undefined and null.
    const Case cases[] = {
        {"to_int(\"12abc\")", "int 12"},
        {"to_int(\"abc\")", "int 0"},
        {"to_int(\"0x10\")", "int 0"},
        {"to_double(\"2.5\")", "double 2.5"},
        {"to_size_t(\"7\")", "size_t 7"},
        {"to_int(1.5)", "eval_error: Error with function dispatch for function 'to_int'"},
        {"to_bool(\"true\")", "eval_error: Can not find object: to_bool"},
        {"to_string(Pair(1, \"a\"))", "string <1, a>"},
        {"to_string([1, [2, 3]])", "string [1, [2, 3]]"},
        {"to_string([\"b\": 2, \"a\": 1])", "string [<a, 1>, <b, 2>]"},
        {"to_string('x')", "string x"},
        {"to_string(int8_t(65))", "string 65"},
        {"to_string(true)", "string true"},
        {"to_string(Dynamic_Object())", "eval_error: Error with function dispatch for function 'to_string'"},
        {"version()", "string 5.8.6"},
        {"type_name(1l)", "string int64_t"},
        {"type_name(1u)", "string uint32_t"},
        {"type_name(size_t(1))", "string size_t"},
        {"is_type(1, \"int\")", "bool true"},
        {"type(\"int\") == int_type", "bool true"},
        {"type(\"NoSuchType\")", "range_error"},
        {"type_name(Vector_type)", "string Type_Info"},
        {"int_type.name()", "string int"},
        // type infos and the values' flags
        {"[1u.get_type_info() == unsigned_int_type, 10l.get_type_info() == long_type, "
         "10ul.get_type_info() == unsigned_long_type, 10ll.get_type_info() == long_long_type, "
         "1.5f.get_type_info() == float_type, 1.5l.get_type_info() == long_double_type, "
         "'a'.get_type_info() == char_type, 0xFFFFFFFF.get_type_info() == uint32_t_type]",
         "Vector [true, true, true, true, true, true, true, true]"},
        {"[int8_t(1).get_type_info() == int8_t_type, uint8_t(1).get_type_info() == uint8_t_type, "
         "int16_t(1).get_type_info() == int16_t_type, uint16_t(1).get_type_info() == uint16_t_type, "
         "int32_t(1).get_type_info() == int32_t_type, uint64_t(1).get_type_info() == uint64_t_type, "
         "size_t(1).get_type_info() == size_t_type, 1.get_type_info() == int_type, 3000000000.get_type_info() == "
         "int64_t_type]",
         "Vector [true, true, true, true, true, true, true, true, true]"},
        {"[true.get_type_info() == bool_type, \"s\".get_type_info() == string_type, "
         "print.get_type_info() == Function_type, Dynamic_Object().get_type_info() == Dynamic_Object_type]",
         "Vector [true, true, true, true]"},
        {"1u.get_type_info().bare_equal(unsigned_int_type)", "bool true"},
        {"1.get_type_info().bare_equal(double_type)", "bool false"},
        {"long_type.name() + \" \" + long_type.bare_name()", "string int64_t int64_t"},
        {"[bool_type.is_type_arithmetic(), double_type.is_type_arithmetic(), char_type.is_type_arithmetic(), "
         "string_type.is_type_arithmetic(), Vector_type.is_type_arithmetic()]",
         "Vector [true, true, true, false, false]"},
        {"[void_type.is_type_void(), int_type.is_type_void(), void_type.is_type_undef()]",
         "Vector [true, false, false]"},
        {"var x; [x.get_type_info().is_type_undef(), is_var_undef(x), is_var_null(x)]", "Vector [true, true, true]"},
        {"var x = 1; [1.get_type_info().is_type_const(), x.get_type_info().is_type_const()]", "Vector [true, false]"},
        {"var x = 1; [is_var_reference(1), is_var_reference(x), is_var_pointer(x), is_var_null(x)]",
         "Vector [false, false, false, false]"},
        {"[int_type.is_type_reference(), int_type.is_type_pointer(), int_type.is_type_const()]",
         "Vector [false, false, false]"},
        {"Object_type.name() + \" \" + Number_type.name()", "string Object Number"},
        {"[Number_type == int_type, Object_type == int_type]", "Vector [false, false]"},
        {"type(\"Object\") == Object_type", "bool true"},
        // is_type and type() know every name of a type, and classes by their names
        {"[is_type(1l, \"long\"), is_type(1l, \"int64_t\"), is_type(3u, \"unsigned_int\"), "
         "is_type(size_t(1), \"unsigned_long\"), is_type(int16_t(1), \"short\")]",
         "Vector [true, true, true, true, true]"},
        {"[is_type(1, \"long\"), is_type(1, \"double\"), is_type(1, \"Object\"), is_type(1, \"NoSuchType\")]",
         "Vector [false, false, false, false]"},
        {"[type(\"long\") == long_type, type(\"long\") == int64_t_type, type(\"unsigned_char\").name()]",
         "Vector [true, true, uint8_t]"},
        {"class P { def P() { } } var p = P(); [p.is_type(\"P\"), p.is_type(\"Dynamic_Object\"), p.is_type(\"Q\")]",
         "Vector [true, true, false]"},
        {"[[].is_type(\"Vector\"), is_type(runtime_error(\"x\"), \"runtime_error\"), print.is_type(\"Function\")]",
         "Vector [true, true, true]"},
    };
    // The text of the result is compared, type included, so a value that is equal but has changed
    // its type, such as size_t 7 turning into int 7, fails the row.
    for (const Case& c : cases) EXPECT_EQ(run(c.code), c.expected) << c.code;
}

// A failed search gives the largest size_t, 18446744073709551615. It still equals -1, because -1
// turns into that same number when compared as unsigned. substr may start right at the end, so
// position 5 of "hello" gives an empty string and position 6 throws. find depends on what is
// sought: a string gives an index, a char gives a range whose front is the match.
TEST(ScriptLibrary, Strings) {
    // insert_at accepts the position just past the end and erase_at does not. After 'x' goes in at
    // 1, "axbc" has length 4, so inserting 'y' at 4 appends it. s[1] refers to the character
    // inside the string, so ++ and assignment change s, whereas var c = s[1] takes a copy and
    // keeps b after s[1] becomes X. A literal is constant, and so are its characters.
    const Case cases[] = {
        {"\"hello\".size()", "size_t 5"},
        {"\"\".empty()", "bool true"},
        {"var s = \"ab\"; s.push_back('c'); s", "string abc"},
        {"var s = \"ab\"; s += \"cd\"; s", "string abcd"},
        {"var s = \"ab\"; s.clear(); s.size()", "size_t 0"},
        {"\"hello\".substr(1, 3)", "string ell"},
        {"\"hello\".substr(5, 3)", "string "},
        {"\"hello\".substr(6, 1)", "out_of_range"},
        {"\"hello\".substr(1)", "eval_error: Error with function dispatch for function 'substr'"},
        {"\"hello\".find(\"l\")", "size_t 2"},
        {"\"hello\".find(\"l\", 3)", "size_t 3"},
        {"\"hello\".rfind(\"l\")", "size_t 3"},
        {"\"hello\".find(\"z\")", "size_t 18446744073709551615"},
        {"\"hello\".find(\"z\") == -1", "bool true"},
        {"\"hello\".find_first_of(\"lo\")", "size_t 2"},
        {"\"hello\".find_last_of(\"l\")", "size_t 3"},
        {"\"hello\".find_first_not_of(\"he\")", "size_t 2"},
        {"\"hello\".find_last_not_of(\"o\")", "size_t 3"},
        {"\" \\t a b \\r\\n\".trim()", "string a b"},
        {"\"  a \".ltrim()", "string a "},
        {"\"  a \".rtrim()", "string   a"},
        {"\"abc\".length()", "eval_error: 'length' is not a function."},
        // c_str() and data() give the contents, read-only
        {"\"abc\".c_str()", "string abc"},
        {"var s = \"abc\"; s.data() == s", "bool true"},
        {"is_var_const(\"abc\".c_str())", "bool true"},
        {"var s = \"abc\"; s.c_str() = \"x\"", "eval_error: Error, cannot assign to constant value."},
        // strings as containers and ranges
        {"var r = range(\"abc\"); r.pop_front(); r.front()", "char b"},
        {"retro(range(\"abc\")).front()", "char c"},
        {"reverse(\"abc\")", "string cba"},
        {"join(\"abc\", \",\")", "string a,b,c"},
        {"contains(\"abc\", 'b')", "bool true"},
        {"contains(\"abc\", 'z')", "bool false"},
        {"find(\"abc\", 'b').front()", "char b"},
        {"find(\"abc\", \"c\")", "size_t 2"},
        {"var s = \"\"; for_each(\"ab\", fun[s](c) { s += to_string(c) + \".\" }); s", "string a.b."},
        {"var s = \"abc\"; s.erase_at(1); s", "string ac"},
        {"var s = \"abc\"; s.insert_at(1, 'x'); s.insert_at(4, 'y'); s", "string axbcy"},
        {"var s = \"abc\"; s.erase_at(3)", "range_error"},
        {"var s = \"abc\"; s.insert_at(4, 'x')", "range_error"},
        {"\"abc\".erase_at(0)", "eval_error: Error, cannot assign to constant value."},
        {"range(\"\").empty()", "bool true"},
        // an element of a string is a char, constant when the string is
        {"var s = \"abc\"; [type_name(s[1]), s[1].is_type(\"char\"), s[1] == 'b', is_var_const(s[1])]",
         "Vector [char, true, true, false]"},
        {"[is_var_const(\"abc\"[0]), \"abc\"[0].get_type_info() == char_type, is_var_const(`[]`(\"abc\", 0))]",
         "Vector [true, true, true]"},
        {"var s = \"abc\"; var c = s[1]; s[1] = 'X'; [c, s[1]]", "Vector [b, X]"},
        {"var s = \"abc\"; ++s[0]; --s[2]; s", "string bbb"},
        {"var s = \"abc\"; ++s[3]", "out_of_range"},
        {"++\"abc\"[0]", "eval_error: Error, cannot assign to constant value."},
        {"var s = \"abc\"; s[0] = s[2]; s", "string cbc"},
    };
    // Where the expected text is an exception's type name alone, as with out_of_range and
    // range_error, the row pins which type is thrown and not its message.
    for (const Case& c : cases) EXPECT_EQ(run(c.code), c.expected) << c.code;
}

// Indexing a map with a missing key creates the entry, so m["k"] on an empty map leaves size 1,
// while at throws out_of_range. Duplicate keys are settled in two ways: in a literal the last
// value wins, but insert and insert_ref leave an existing entry alone. Keys have to be strings,
// and this is checked for literals and for pairs put in with insert_ref.
TEST(ScriptLibrary, Containers) {
    // A range literal includes its end and steps by 1: [1.5..3] gives 1.5 and 2.5, since 3.5 would
    // pass the end, and [5..1] is empty. Negative indexes do not count from the back but throw
    // like those past the end. After var w = v, writing w[0] = 9 is also seen in v[0], so the two
    // names share that element.
    const Case cases[] = {
        {"var v = [1, \"a\"]; type_name(v)", "string Vector"},
        {"[].size()", "size_t 0"},
        {"var v = [1, 2, 3]; v.pop_back(); v", "Vector [1, 2]"},
        {"[1, 2].front() + [1, 2].back()", "int 3"},
        {"[1, 2][2]", "out_of_range"},
        {"[1, 2][-1]", "out_of_range"},
        {"var v = [1, 3]; v.insert_at(1, 2); v", "Vector [1, 2, 3]"},
        {"var v = [1, 2, 3]; v.erase_at(0); v", "Vector [2, 3]"},
        {"[1, 2] == [1, 2]", "bool true"},
        {"[1, 2] == [1, 3]", "bool false"},
        {"[1, 2] != [1, 3]", "eval_error: Can not find appropriate '!=' operator."},
        {"Vector([1, 2]).size()", "size_t 2"},
        {"var m = [\"a\": 1, \"a\": 2]; m[\"a\"]", "int 2"},
        {"[1: 2]", "eval_error: Map keys must be strings"},
        {"var m = Map(); m[\"k\"]; m.size()", "size_t 1"},
        {"var m = Map(); m.at(\"k\")", "out_of_range"},
        {"var m = [\"a\": 1]; m.count(\"a\") + m.count(\"b\")", "size_t 1"},
        {"var m = [\"a\": 1, \"b\": 2]; m.erase(\"a\"); m", "Map [<b, 2>]"},
        {"var m = [\"a\": 1]; m.insert([\"a\": 5, \"b\": 2]); m", "Map [<a, 1>, <b, 2>]"},
        {"[\"a\": 1] == [\"a\": 1]", "bool true"},
        {"var p = Pair(1, 2); p.first + p.second", "int 3"},
        {"var s = 0; for_each([\"a\": 1, \"b\": 2], fun[s](e) { s += e.second }); s", "int 3"},
        {"[1..4]", "Vector [1, 2, 3, 4]"},
        {"[5..1]", "Vector []"},
        {"[1.5..3]", "Vector [1.5, 2.5]"},
        {"['a'..'d']", "Vector [a, b, c, d]"},
        {"var r = range([1, 2, 3]); r.pop_front(); r.front()", "int 2"},
        {"var r = retro(range([1, 2, 3])); r.front()", "int 3"},
        {"var r = range([]); r.front()", "range_error"},
        {"range([1, 2]).back()", "int 2"},
        {"var v = [1]; var w = v; w[0] = 9; v[0]", "int 9"},
        // Map_Pair as a type; insert copies, insert_ref shares the value
        {"type_name(range([\"k\": 1]).front())", "string Map_Pair"},
        {"def f(Map_Pair p) { p.first } f(range([\"k\": 1]).front())", "string k"},
        {"range([\"k\": 1]).front().get_type_info() == Map_Pair_type", "bool true"},
        {"type(\"Map_Pair\") == Map_Pair_type", "bool true"},
        {"var p = Map_Pair(\"a\", 1); p.first + to_string(p.second)", "string a1"},
        {"var m = Map(); m.insert(Map_Pair(\"a\", 1)); m", "Map [<a, 1>]"},
        {"var m = Map(); var p = Map_Pair(\"a\", 1); m.insert(p); p.second = 5; m[\"a\"]", "int 1"},
        {"var m = Map(); var p = Map_Pair(\"a\", 1); m.insert_ref(p); p.second = 5; m[\"a\"]", "int 5"},
        {"var m = Map(); var p = Pair(\"a\", 1); m.insert_ref(p); p.second = 6; m[\"a\"]", "int 6"},
        {"var m = [\"a\": 1]; m.insert_ref(Map_Pair(\"a\", 2)); m[\"a\"]", "int 1"},
        {"var m = Map(); m.insert_ref(Pair(1, 2))", "eval_error: Map keys must be strings"},
        // a pair holds a variable's own object: insert_ref of it aliases the variable, insert copies
        {"var i = 5; var m = Map(); m.insert_ref(Map_Pair(\"five\", i)); i = 6; m[\"five\"] += 1; [i, m[\"five\"]]",
         "Vector [7, 7]"},
        {"var i = 5; var m = Map(); m.insert(Map_Pair(\"five\", i)); i = 6; [i, m[\"five\"]]", "Vector [6, 5]"},
        {"var i = 5; var p = Pair(\"k\", i); var m = Map(); m.insert_ref(p); p.second = 8; [i, m[\"k\"]]",
         "Vector [8, 8]"},
        {"var p = Map_Pair(\"k\", 1); p.second = 2; var q = Pair(1, 2); q.first = 3; [p.second, q.first]",
         "Vector [2, 3]"},
    };
    // In the aliasing rows the order of steps carries the proof. With insert_ref, i = 6 also
    // changes the map's value, and adding 1 through the map then takes both to 7. With insert the
    // map copied the 5 earlier, so i = 6 leaves it at 5.
    for (const Case& c : cases) EXPECT_EQ(run(c.code), c.expected) << c.code;
}

// foldl and reduce pass their arguments in opposite order: foldl gives the element first, reduce
// the accumulator first. Both rows build 123 by way of 1 and 12, and a swapped order would give
// another number. reduce starts from the first element and takes no initial value, and a vector of
// one element fails its guard. sum and product give a double even for ints.
TEST(ScriptLibrary, PreludeAlgorithms) {
    // take_while and drop_while stop testing at the first element that fails, so the last 1 in [1,
    // 2, 3, 1] is not taken by the one and is kept by the other. zip ends with the shorter vector,
    // so the 5 has no partner and is left out. find gives the range from the match onwards, and an
    // empty range means no match. With back_inserter, map writes into v.
    const Case cases[] = {
        {"map([1, 2, 3], fun(x) { x * 2 })", "Vector [2, 4, 6]"},
        {"filter([1, 2, 3, 4], even)", "Vector [2, 4]"},
        {"foldl([1, 2, 3], fun(e, acc) { acc * 10 + e }, 0)", "int 123"},
        {"reduce([1, 2, 3], fun(acc, e) { acc * 10 + e })", "int 123"},
        {"reduce([1], `+`)", "eval_error: Guard evaluation failed"},
        {"sum([1, 2, 3])", "double 6"},
        {"product([2, 3])", "double 6"},
        {"join([1, 2, 3], \", \")", "string 1, 2, 3"},
        {"join([], \",\")", "string "},
        {"take([1, 2, 3], 2)", "Vector [1, 2]"},
        {"drop([1, 2, 3], 2)", "Vector [3]"},
        {"take_while([1, 2, 3, 1], fun(x) { x < 3 })", "Vector [1, 2]"},
        {"drop_while([1, 2, 3, 1], fun(x) { x < 3 })", "Vector [3, 1]"},
        {"reverse([1, 2, 3])", "Vector [3, 2, 1]"},
        {"concat([1], [2, 3])", "Vector [1, 2, 3]"},
        {"contains([1, 2, 3], 2)", "bool true"},
        {"contains([1, 2, 3], 5)", "bool false"},
        {"contains([1, 2, 3], 2, fun(a, b) { a > b })", "bool true"},
        {"find([1, 2, 3], 2).front()", "int 2"},
        {"find([1, 2, 3], 7).empty()", "bool true"},
        {"generate_range(1, 3)", "Vector [1, 2, 3]"},
        {"collate(1, 2)", "Vector [1, 2]"},
        {"zip([1, 2], [3, 4, 5])", "Vector [[1, 3], [2, 4]]"},
        {"zip_with(`+`, [1, 2], [3, 4])", "Vector [4, 6]"},
        {"max(1, 2) + min(1, 2)", "int 3"},
        {"max(1, 1.0)", "double 1"},
        {"odd(-3)", "bool false"},
        {"even(4)", "bool true"},
        {"eq(1, 1)", "bool true"},
        {"eq([1], Dynamic_Object())", "bool false"},
        {"eq(\"a\", 1.0)", "bool false"},
        // contains and find compare with eq: no == between the types is no match, not an error
        {"contains([\"a\", 1], 1.5)", "bool false"},
        {"contains([\"a\", 1.5], 1.5)", "bool true"},
        {"contains([Dynamic_Object(), 2], 2)", "bool true"},
        {"find([\"x\", 1.5], 1.5).front()", "double 1.5"},
        {"find([\"x\", true], 2).empty()", "bool true"},
        {"lt(1, 2)", "bool true"},
        {"var v = []; map([1, 2], fun(x) { x + 1 }, back_inserter(v)); v", "Vector [2, 3]"},
        {"map([\"a\": 1], fun(x) { x })", "eval_error: Error with function dispatch for function 'map'"},
        {"var f = async(fun() { 5 }); f.get()", "int 5"},
    };
    // Types are part of these results too: max(1, 1.0) has to give the double of the two equal
    // values, and the row would fail on int 1.
    for (const Case& c : cases) EXPECT_EQ(run(c.code), c.expected) << c.code;
}

TEST(ScriptLibrary, ParseTrees) {
    // The grafting rows can be checked by hand. Putting 9 in place of the 3 in 3 + 4 gives 13. In
    // the row where f replaces its own statement, the first eval finishes f(), so n is 1, and the
    // second runs n += 10 and gives 11. Each of 600 grafts adds 2 to the starting 1, which makes
    // 1201, while 800 grafts go beyond the allowed height.
    const Case cases[] = {
        {"eval(parse(\"1 + 2 * 3\"))", "int 7"},
        {"type_name(parse(\"1\"))", "string AST_Node"},
        {"parse(\"1 + 2\").children.size()", "size_t 1"},
        {"parse(\"1 + 2\").children[0].text", "string +"},
        {"parse(\"1 + 2\").children[0].children[1].text", "string 2"},
        {"parse(\"1 + 2\").children[0].to_string()", "string (Binary) + : 1, 3"},
        {"parse(\"var x = 1\nx + 1\").children[1].start().line", "int 2"},
        {"var e = parse(\"def f() {\n  1\n}\").children[0].end(); [e.line, e.column]", "Vector [3, 2]"},
        {"parse(\"x\", \"file.script\").filename", "string file.script"},
        {"parse(\"1\").children[0].identifier == parse(\"2\").children[0].identifier", "bool true"},
        {"parse(\"1\").children[0].identifier == parse(\"a\").children[0].identifier", "bool false"},
        // a tree runs in the current scope, as often as wanted; so does a subtree
        {"var t = parse(\"var a = 5\"); eval(t); a", "int 5"},
        {"var n = 0; var t = parse(\"n += 2\"); eval(t); eval(t); n", "int 4"},
        {"eval(parse(\"1 + 2 * 3\").children[0].children[1])", "int 6"},
        {"{ var t = parse(\"def twice(x) { x * 2 }\"); eval(t) } twice(4)", "int 8"},
        {"parse(\"1 +\")", "eval_error: Incomplete expression"},
        {"eval(parse(\"nosuch\"))", "eval_error: Can not find object: nosuch"},
        // a parser object keeps its last tree
        {"var p = ChaiScript_Parser(); [p.parse(\"3 + 4\", \"INPUT\"), type_name(p), eval(p.ast()), "
         "p.ast().children[0].children[0].filename]",
         "Vector [true, ChaiScript_Parser, 7, INPUT]"},
        {"ChaiScript_Parser().ast()", "eval_error: ChaiScript_Parser: nothing parsed yet"},
        {"ChaiScript_Parser().parse(\"1 +\", \"INPUT\")", "eval_error: Incomplete expression"},
        // replace_child puts a whole other parse in a child's place
        {"var p = ChaiScript_Parser(); p.parse(\"3 + 4\", \"INPUT\"); var a = p.ast(); var q = ChaiScript_Parser(); "
         "q.parse(\"9\", \"INPUT\"); var sum = a.children[0]; sum.replace_child(sum.children[0], q.ast()); eval(a)",
         "int 13"},
        {"var t = parse(\"if (true) { 1 } else { 2 }\"); var i = t.children[0]; i.replace_child(i.children[1], "
         "parse(\"10\")); eval(t)",
         "int 10"},
        // code that replaces the statement running it finishes it; the new one runs next time
        {"global n = 0; global t = parse(\"f(); n\"); def f() { n += 1; t.replace_child(t.children[0], "
         "parse(\"n += 10\")) } [eval(t), eval(t)]",
         "Vector [1, 11]"},
        // refused: a tree that would contain itself, a graft placed twice, a node not (or no longer) a child,
        // a tree too tall, and the trees of functions and call stacks
        {"var t = parse(\"1 + 2\"); t.children[0].replace_child(t.children[0].children[0], t)",
         "eval_error: replace_child: a parse tree cannot contain itself"},
        {"var t = parse(\"1 + 2\"); var u = parse(\"5\"); var s = t.children[0]; s.replace_child(s.children[0], u); "
         "s.replace_child(s.children[1], u)",
         "eval_error: replace_child: the new child must be a whole parse tree not placed elsewhere"},
        {"var t = parse(\"1 + 2\"); t.children[0].replace_child(t, parse(\"3\"))",
         "eval_error: replace_child: not a child of this node"},
        {"var t = parse(\"1 + 2\"); var s = t.children[0]; var x = s.children[0]; s.replace_child(x, parse(\"7\")); "
         "x.replace_child(x, parse(\"1\"))",
         "eval_error: replace_child: the node is no longer part of its parse tree"},
        {"var t = parse(\"1\"); for (var i = 0; i < 800; ++i) { var u = parse(\"1 + 2\"); var s = u.children[0]; "
         "s.replace_child(s.children[0], t); t := u }",
         "eval_error: replace_child: the parse tree would be nested too deeply"},
        {"var t = parse(\"1\"); for (var i = 0; i < 600; ++i) { var u = parse(\"1 + 2\"); var s = u.children[0]; "
         "s.replace_child(s.children[0], t); t := u } eval(t)",
         "int 1201"},
        {"def f() { 1 + 2 } var b = f.get_parse_tree(); b.children[0].replace_child(b.children[0].children[0], "
         "parse(\"5\"))",
         "eval_error: replace_child: this parse tree cannot be changed"},
        {"try { 1 + nosuch } catch (e) { e.call_stack[1].replace_child(e.call_stack[0], parse(\"1\")) }",
         "eval_error: replace_child: this parse tree cannot be changed"},
        // a script function's tree is its body
        {"def f() {\n  return 1;\n} var b = f.get_parse_tree(); [f.has_parse_tree(), eval(b), b.start().line, "
         "`+`.has_parse_tree(), fun(x) { x }.has_parse_tree()]",
         "Vector [true, 1, 1, false, true]"},
        {"`+`.get_parse_tree()", "eval_error: Function does not have a parse tree"},
    };
    // The refused cases expect the exact message, so each rule of replace_child is told apart from
    // the others. A function defined by an evaluated tree outlives the block around that eval, as
    // twice(4) after the closing brace shows.
    for (const Case& c : cases) EXPECT_EQ(run(c.code), c.expected) << c.code;
}

TEST(ScriptLibrary, Json) {
    // Going out, doubles have six decimals, a char is written as its number, and an empty vector
    // and an empty map both become null, so they cannot be told apart when read back. Maps and
    // dynamic objects are spread over lines with two more spaces for each level, while vectors
    // stay on one line. An undefined value cannot be written and throws.
    const Case cases[] = {
        {"from_json(\"{\\\"a\\\": [1, 2.5, \\\"s\\\", true, null]}\")[\"a\"].size()", "size_t 5"},
        {"type_name(from_json(\"5\"))", "string int64_t"},
        {"type_name(from_json(\"5.5\"))", "string double"},
        {"from_json(\"[1,\")", "Vector [1]"},
        {"from_json(\"[1] trailing\")", "Vector [1]"},
        {"from_json(\"\\\"\\\\u0041\\\"\")", "string \\u0041"},
        {"is_var_undef(from_json(\"null\"))", "bool true"},
        {"from_json(\"{\\\"a\\\": x}\")", "runtime_error: JSON ERROR: unexpected character 'x'"},
        {"to_json([1, 2.5, \"s\"])", "string [1, 2.500000, \"s\"]"},
        {"to_json([])", "string null"},
        {"to_json(Map())", "string null"},
        {"to_json([\"a\": 1, \"b\": [\"c\": true]])",
         "string {\n  \"a\" : 1,\n  \"b\" : {\n    \"c\" : true\n  }\n}"},
        {"to_json('A')", "string 65"},
        {"var o = Dynamic_Object(); o.x = 1; to_json(o)", "string {\n  \"x\" : 1\n}"},
        {"var x; to_json(x)", "runtime_error: JSON ERROR: cannot convert a void to JSON"},
        {"to_json(from_json(\"{\\\"k\\\": [1, 2]}\"))", "string {\n  \"k\" : [1, 2]\n}"},
    };
    // Quotes inside the JSON are escaped twice, once for C++ and once for the script. Three
    // backslashes and a quote in the source reach the script as a backslash and a quote, and reach
    // from_json as a quote alone. New rows need the same doubling.
    for (const Case& c : cases) EXPECT_EQ(run(c.code), c.expected) << c.code;
}

TEST(ScriptLibrary, PrintWritesToTheOutput) {
    harlune::script::Engine e;
    std::string out;
    // The callback adds to the text and does not replace it, so the check below holds however the
    // engine splits its output into pieces.
    e.setOutput([&](const std::string& s) { out += s; });
    e.eval("print(1); puts(\"a\"); puts([1, 2]); print(2.5)");
    // print ends its text with a newline and puts does not, so "a", the vector and 2.5 run
    // together on one line. The double is written in its short form here, not with the six
    // decimals that to_json uses.
    EXPECT_EQ(out, "1\na[1, 2]2.5\n");
}
