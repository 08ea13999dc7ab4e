#pragma once
// The functions every engine offers: types and conversions, strings,
// containers and ranges, the prelude algorithms, runtime reflection, JSON.
#include "admin/script/Callable.h"

#include <functional>
#include <string>
#include <vector>

namespace harlune::script {

class Interpreter;

class StandardLibrary {
public:
    using Body = std::function<Value(Interpreter&, std::vector<Value>&)>;
    static void install(Interpreter& in);

    // Parameter forms for built-ins.
    static ParamSpec any() { return ParamSpec{-1, nullptr}; }
    static ParamSpec number();
    static ParamSpec type(int id) { return ParamSpec{id, nullptr}; }
    // A built-in; its result type is what get_param_types() lists first.
    static void def(Interpreter& in, const std::string& name, std::vector<ParamSpec> params, Body body,
                    int resultType = N_Object);

    // The elements of a Vector, Map (as Map_Pairs) or range.
    static std::vector<Value> elements(Interpreter& in, const Value& c);

private:
    static void installCore(Interpreter& in);
    static void installStrings(Interpreter& in);
    static void installContainers(Interpreter& in);
    static void installPrelude(Interpreter& in);
    static void installRuntime(Interpreter& in);
    static void installParseTrees(Interpreter& in);
};

} // namespace harlune::script
