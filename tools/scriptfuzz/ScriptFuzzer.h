/*
 * Builds script texts from a seeded random generator and runs them through the script engine. Half
 * of the six equally likely kinds of text start from the corpus of snippets, the others are put
 * together from tokens, repeated openers or raw bytes. Building and running are separate: next
 * only returns a text, and exercise evaluates one in an engine of its own without drawing random
 * numbers. The sequence of texts therefore depends on the seed and the number of calls to next,
 * not on what the scripts did.
 */
#pragma once
// Generates hostile script texts from a seed: truncations and byte mutations
// of valid snippets, token soups, and deeply nested constructs. Each text is
// parsed and (with a step limit) evaluated; any outcome but a crash or a
// hang is acceptable.
#include "admin/script/Engine.h"
#include "admin/script/ScriptThrow.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace scriptfuzz {

class ScriptFuzzer {
public:
    explicit ScriptFuzzer(uint32_t seed) : rng_(seed) {}

    // Built on the first call and shared by all instances. It must not become empty, since next
    // indexes it with pick(c.size()), which is 0 for an empty list.
    static const std::vector<std::string>& corpus() {
        static const std::vector<std::string> c = {
            "var x = 1 + 2 * 3; x",
            "def f(a, b) { a + b } f(1, 2)",
            "def f(int x) : x > 0 { x } def f(x) { -1 } f(2) + f(-2)",
            "class P { var x; def P(v) { this.x = v } def get() { this.x } } P(3).get()",
            "var v = [1, 2, 3]; v.push_back(4); for (var i = 0; i < v.size(); ++i) { v[i] = v[i] * 2 } v",
            "var m = [\"a\": 1, \"b\": [1, 2]]; m[\"c\"] = \"x\"; to_json(m)",
            "try { throw(3) } catch (int e) { e } catch (e) { 0 } finally { 1 }",
            "switch (2) { case (1) { 1 } case (2) { 2; break } default { 3 } }",
            "var s = \"a${1 + 1}b\\n\\x41\\101\"; s.substr(1, 2)",
            "map(filter([1..10], even), fun(x) { x * x })",
            "var o = Dynamic_Object(); o.f = fun(y) { this.k + y }; o.k = 1; o.f(2)",
            "bind(fun(x, y, z) { x + y + z }, _, 2, _)(1, 3)",
            "var a = 0x1F + 010 + 0b11 + 1u + 2l + 3.5f + 'c'; a",
            "global g = 1; def h() { g += 1 } h(); g",
            "var t = 0; for_each([1, 2], fun[t](e) { t += e }); t",
            "from_json(\"{\\\"a\\\": [1, 2.5, true, null]}\")",
            "if (1 < 2 && !false || true) { \"y\" } else if (false) { \"n\" } else { \"z\" }",
            "var r = retro(range([1, 2, 3])); r.pop_front(); r.front()",
            "#annotation\ndef doc() { 1 }\ndoc.get_annotation()",
            "eval(\"var q = 5\"); q",
            "def `+`(Dynamic_Object a, Dynamic_Object b) { 1 } Dynamic_Object() + Dynamic_Object()",
            "attr P::y; def P::P() { this.y = 2 } def P::get() { this.y } P().get()",
            "var x := 1; x = 2.5; x",
            "while (true) { break }",
            "var p = ChaiScript_Parser(); p.parse(\"3 + 4\", \"x\"); var a = p.ast(); var s = a.children[0]; "
            "s.replace_child(s.children[0], parse(\"9\")); eval(a)",
            "var i = 1; var m = Map(); m.insert_ref(Map_Pair(\"k\", i)); i = 2; var s = \"ab\"; ++s[0]; "
            "[m[\"k\"], is_type(1l, \"long\"), `<`.get_param_types().size(), s]",
        };
        return c;
    }

    // The next input to try.
    std::string next() {
        const auto& c = corpus();
        switch (pick(6)) {
        case 0: {  // truncation
            const std::string& s = c[pick(c.size())];
            // The length runs from 0 to the full size, so both the empty text and the unchanged
            // snippet can come out.
            return s.substr(0, pick(s.size() + 1));
        }
        case 1: {  // byte mutations
            std::string s = c[pick(c.size())];
            // One to four mutations, each applied to the result of the one before.
            size_t n = 1 + pick(4);
            for (size_t k = 0; k < n; ++k) mutate(s);
            return s;
        }
        case 2: {  // splice of two snippets
            const std::string& a = c[pick(c.size())];
            const std::string& b = c[pick(c.size())];
            // The start in b may equal its size, where substr gives an empty tail; one position
            // further would throw std::out_of_range.
            return a.substr(0, pick(a.size() + 1)) + b.substr(pick(b.size() + 1));
        }
        case 3: return soup();
        case 4: return nested();
        // Up to 63 bytes of any value, so a NUL can stand in the middle of the text.
        default: {
            std::string s;
            size_t n = pick(64);
            for (size_t k = 0; k < n; ++k) s += static_cast<char>(pick(256));
            return s;
        }
        }
    }

    // Parses and runs one input in a fresh engine; true when it parsed.
    static bool exercise(const std::string& text) {
        harlune::script::Engine e;
        e.setOutput([](const std::string&) {});
        e.setUsePaths({"/nonexistent-script-dir"});
        // Ends scripts that would otherwise run forever, such as the corpus loop "while (true) {
        // break }" once a mutation has damaged its break.
        e.interpreter().stepLimit = 5000;
        try {
            e.eval(text, "__EVAL__");
            return true;
        } catch (const harlune::script::EvalError& x) {
            // Parsing and running happen in the one eval call, so isParseError has to tell the two
            // kinds of failure apart.
            return !x.isParseError();  // a runtime error: it parsed
        } catch (const std::exception&) {
            return true;
        } catch (const harlune::script::ScriptThrow&) {
            return true;
        }
    }

private:
    // Uniform in 0 to n - 1. Zero is handled first because n - 1 would wrap to the largest size_t.
    size_t pick(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

    // Replaces, inserts or erases at one position. The position may be the end of the text, where
    // only the insertion has an effect, so an empty string can grow but is otherwise left alone.
    void mutate(std::string& s) {
        static const char interesting[] = "{}()[]\"'`$\\;,.:?#/*+-=<>!&|~_0x1e\n\t ";
        size_t pos = pick(s.size() + 1);
        // One time in three any byte value, else a character from the list; the - 1 leaves out the
        // literal's terminating NUL.
        char ch = pick(3) == 0 ? static_cast<char>(pick(256)) : interesting[pick(sizeof(interesting) - 1)];
        switch (pick(3)) {
        case 0:
            if (pos < s.size()) s[pos] = ch;
            break;
        case 1: s.insert(pos, 1, ch); break;
        default:
            // Asks for one to three characters, and erase stops at the end: position 2 of "abc"
            // removes just the c.
            if (pos < s.size()) s.erase(pos, 1 + pick(3));
        }
    }

    // Joins 1 to 40 tokens with spaces, which keep neighbours such as 1 and 2.5 from fusing into
    // one number. The comment token carries its own newline, so the tokens after it are still
    // read.
    std::string soup() {
        static const char* const toks[] = {
            "var", "def", "fun", "class", "attr", "global", "if", "else", "while", "for", "switch", "case", "default",
            "try", "catch", "finally", "return", "break", "continue", "x", "y", "this", "_", "1", "2.5", "0x", "'a'",
            "\"s\"", "\"${x}\"", "(", ")", "[", "]", "{", "}", ",", ";", "\n", ".", "..", "::", ":", "?", "=", ":=",
            "+=", "+", "-", "*", "/", "%", "<<", "==", "!", "&&", "||", "++", "#c\n", "`+`", "print", "eval",
            "size", "Vector", "Map"};
        std::string s;
        size_t n = 1 + pick(40);
        for (size_t k = 0; k < n; ++k) {
            s += toks[pick(sizeof(toks) / sizeof(toks[0]))];
            s += ' ';
        }
        return s;
    }

    // Repeats a single opener 1 to 1000 times around a 1: "(" at depth 3 gives "(((1".
    std::string nested() {
        static const char* const opens[] = {"(", "[", "{", "-", "!", "fun(){", "if(true){", "\"${", "[1,", "f(",
                                            "1+", "var a=", "x.", "try{"};
        std::string open = opens[pick(sizeof(opens) / sizeof(opens[0]))];
        size_t depth = 1 + pick(1000);
        std::string s;
        s.reserve(open.size() * depth + 8);
        for (size_t k = 0; k < depth; ++k) s += open;
        s += "1";
        // Half of the texts stay unclosed. The others get one closer per level, each drawn at
        // random and so often of the wrong kind, as in "(((1)]}".
        if (pick(2)) {
            static const char closers[] = ")]}";
            for (size_t k = 0; k < depth; ++k) s += closers[pick(3)];
        }
        return s;
    }

    // Advances with the draws, so reaching the tenth text again takes the same seed and ten calls
    // to next.
    std::mt19937 rng_;
};

} // namespace scriptfuzz
