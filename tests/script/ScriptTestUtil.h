#pragma once
// Runs a snippet in a fresh engine and describes its result for table tests:
// "<type> <text>" for a value, "undef" for an undefined value, or the error:
// "eval_error: <reason>", "out_of_range", "range_error", "runtime_error: <what>",
// "throw: <value>".
#include "admin/script/Engine.h"
#include "admin/script/EvalError.h"
#include "admin/script/ScriptThrow.h"

#include <stdexcept>
#include <string>

namespace scripttest {

inline std::string describe(harlune::script::Engine& e, const harlune::script::Value& v) {
    if (v.isUndef()) return "undef";
    std::string text;
    try {
        text = e.toString(v);
    } catch (const std::exception&) {
        text = "?";
    }
    return e.typeName(v) + " " + text;
}

inline std::string run(harlune::script::Engine& e, const std::string& code) {
    try {
        return describe(e, e.eval(code));
    } catch (const harlune::script::EvalError& x) {
        return "eval_error: " + x.reason();
    } catch (const std::out_of_range&) {
        return "out_of_range";
    } catch (const std::range_error&) {
        return "range_error";
    } catch (const std::runtime_error& x) {
        return std::string("runtime_error: ") + x.what();
    } catch (const harlune::script::ScriptThrow& t) {
        return "throw: " + t.describe();
    }
}

inline std::string run(const std::string& code) {
    harlune::script::Engine e;
    e.setOutput([](const std::string&) {});
    return run(e, code);
}

struct Case {
    const char* code;
    const char* expected;
};

} // namespace scripttest
