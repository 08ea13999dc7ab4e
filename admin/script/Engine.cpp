/*
 * Passes the host's requests on to the interpreter. A call by name tries a global value first and
 * a named function second, so a global hides a function of the same name.
 */
#include "admin/script/Engine.h"

namespace harlune::script {

Engine::Engine() = default;
Engine::~Engine() = default;

Value Engine::eval(const std::string& text, const std::string& file) { return in_.eval(text, file); }

Value Engine::callValues(const std::string& name, std::vector<Value>& args) {
    Interpreter::Entry entry(in_);
    int id = in_.names.intern(name);
    Value fn;
    if (!in_.lookupGlobal(id, fn)) {
        if (!in_.hasFunction(id)) throw EvalError("Can not find object: " + name);
        return in_.callNamed(id, args);
    }
    return in_.call(fn, args);
}

// Asks only about named functions: for a global that holds a lambda, callValues() tries the
// global, but this does not look there.
bool Engine::functionExists(const std::string& name) const {
    int id = in_.names.find(name);
    return id >= 0 && in_.hasFunction(id);
}

std::string Engine::toString(const Value& v) {
    Interpreter::Entry entry(in_);
    return in_.toString(v);
}

void Engine::checkName(const std::string& name) const {
    static const char* const reserved[] = {"def", "fun", "while", "for", "if", "else", "auto", "return", "break",
                                           "true", "false", "class", "attr", "var", "global", "GLOBAL", "_", "&&",
                                           "||", ","};
    // Words must match in full, so "format" passes although it starts with "for", while "::" is
    // refused at any position.
    for (const char* r : reserved)
        if (name == r) throw EvalError("Reserved word used as function name '" + name + "'");
    if (name.find("::") != std::string::npos) throw EvalError("Invalid function name '" + name + "'");
}

} // namespace harlune::script
