#pragma once
// Anything a script can call: host functions, script functions and lambdas,
// overload sets and bound functions.
#include "admin/script/Value.h"

#include <memory>
#include <string>
#include <vector>

namespace harlune::script {

class Interpreter;

// How one parameter accepts an argument: 0 = exactly its type, 1 = after a
// conversion (numbers, base classes), 2 = untyped, -1 = not at all.
using ParamMatcher = int (*)(Interpreter&, const Value&, int typeId);

struct ParamSpec {
    int typeId = -1;                // -1: untyped
    ParamMatcher matcher = nullptr; // host parameters decide themselves
};

class Callable {
public:
    enum class Origin : uint8_t { Host, Script, Set, Bound };

    Callable(Origin o, int arity) : origin(o), arity(arity) {}
    virtual ~Callable() = default;

    // Runs the function with arguments that passed the type check. Returns
    // false, without running the body, when the guard rejects the arguments.
    virtual bool invoke(Interpreter& in, std::vector<Value>& args, Value& result) = 0;

    Origin origin;
    int arity;                      // -1: any number of arguments
    std::vector<ParamSpec> params;  // empty for variadic functions
    bool hasGuard = false;
    int resultType = N_Object;      // the type of its result (Object: any value)
    std::string annotation;
};

using CallablePtr = std::shared_ptr<Callable>;

} // namespace harlune::script
