#pragma once
// The script engine as the host uses it: one object with all state of one
// script program (its globals and functions), the standard library, and the
// registration of host functions, types, base classes and values.
//
//   harlune::script::Engine e;
//   e.addType<Widget>("Widget");
//   e.addBaseClass<Widget, Button>();              // a Button* passes for a Widget*
//   e.add("Click", &Button::click);                // member: Click(b) or b.Click()
//   e.add("Log", [](const std::string& s) { ... });
//   e.eval(scriptText, "__EVAL__");
//   e.function<void(std::string)>("buttonClicked")("ok");
//
// Errors: EvalError (parse and evaluation errors), std::out_of_range,
// std::range_error, std::runtime_error (arithmetic, JSON) and whatever host
// functions throw arrive as themselves (all std::exception); a value thrown
// by a script's throw() that is not an exception arrives as ScriptThrow.
#include "admin/script/HostBinding.h"
#include "admin/script/Interpreter.h"
#include "admin/script/ScriptThrow.h"

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

namespace harlune::script {

class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Evaluates a script text; the file name appears in parse errors.
    Value eval(const std::string& text, const std::string& file = "__EVAL__");
    // The result as T, strictly (an int result is not a double or a size_t).
    template <class T> T evalAs(const std::string& text, const std::string& file = "__EVAL__") {
        Value v = eval(text, file);
        return HostArg<T>::strict(in_, v);
    }

    // A host function under a name; more under one name become overloads,
    // chosen by arity and parameter types. Member function pointers take the
    // object (by pointer) as their first argument.
    template <class F> void add(const std::string& name, F f) {
        checkName(name);
        CallablePtr fn = detail::makeHost(in_, std::move(f), name);
        static_cast<HostFunction&>(*fn).watched = true;
        in_.addFunction(name, fn);
    }
    // A host type under its script name (type_name, typed parameters, catch).
    template <class T> void addType(const std::string& name) {
        in_.registerHostType(std::type_index(typeid(T)), name);
    }
    // What an object of the type, made by a host function and held by the
    // script by value, holds in memory: charged to the engine's memory
    // account for as long as the script holds it.
    template <class T> void addTypeSize(std::function<size_t(const T&)> size) {
        in_.setHostSize(in_.hostTypeId(std::type_index(typeid(T))),
                        [size](const void* p) { return size(*static_cast<const T*>(p)); });
    }
    // Derived objects may be passed where Base is expected. Exactly this pair:
    // relations are not transitive.
    template <class Base, class Derived> void addBaseClass() {
        int d = in_.hostTypeId(std::type_index(typeid(Derived)));
        int b = in_.hostTypeId(std::type_index(typeid(Base)));
        in_.addBaseClass(d, b, [](void* p) -> void* { return static_cast<Base*>(static_cast<Derived*>(p)); });
    }
    // A constant global, visible everywhere.
    template <class T> void addConstant(const std::string& name, T v) {
        Value val = toScript(in_, std::move(v));
        val.constant = true;
        in_.addGlobal(name, val);
    }
    // A global variable (throws when the name exists) and its overwrite.
    template <class T> void addGlobal(const std::string& name, T v) { in_.addGlobal(name, toScript(in_, std::move(v))); }
    template <class T> void setGlobal(const std::string& name, T v) { in_.setGlobal(name, toScript(in_, std::move(v))); }
    // A variable of the outermost scope (like `var` at the top level: script
    // functions do not see it).
    template <class T> void addVariable(const std::string& name, T v) {
        in_.addTopLevel(name, toScript(in_, std::move(v)));
    }

    // Evaluates a name (or any expression giving a function) and returns a
    // C++ callable for it. Overloads are resolved at each call; errors of the
    // call propagate from it.
    template <class Sig> std::function<Sig> function(const std::string& expr, const std::string& file = "__EVAL__") {
        Value fn = eval(expr, file);
        if (!fn.isFunction()) throw EvalError("'" + expr + "' is not a function.");
        return HostArg<std::function<Sig>>::get(in_, fn, N_Function);
    }
    // Calls the script function of that name with host values.
    template <class... A> Value call(const std::string& name, A&&... a) {
        std::vector<Value> args{toScript(in_, std::forward<A>(a))...};
        return callValues(name, args);
    }
    Value callValues(const std::string& name, std::vector<Value>& args);

    bool functionExists(const std::string& name) const;
    std::string typeName(const Value& v) const { return in_.typeName(v); }
    std::string toString(const Value& v);
    // Where use() and eval_file() look for files ("" is the working directory).
    void setUsePaths(std::vector<std::string> paths) { in_.usePaths = std::move(paths); }
    // Where print() and puts() write (standard output when unset).
    void setOutput(std::function<void(const std::string&)> out) { in_.output = std::move(out); }

    Interpreter& interpreter() { return in_; }

private:
    void checkName(const std::string& name) const;
    Interpreter in_;
};

} // namespace harlune::script
