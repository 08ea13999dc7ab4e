#pragma once
// The result of bind(f, a, _, c): f with some arguments fixed and `_` holes
// filled from the call's arguments in order. Arguments beyond the holes go
// after the bound ones (for a function of any number of arguments).
#include "admin/script/Callable.h"

namespace harlune::script {

class BoundFunction : public Callable {
public:
    // Binding a bound function nests; deeper than this is refused, so that
    // calling or releasing a chain of them cannot exhaust the stack.
    static constexpr int MAX_NESTING = 1000;

    // `target` is the function itself, never the variable that held it.
    BoundFunction(CallablePtr target, std::vector<Value> bound, std::vector<bool> holes);
    bool invoke(Interpreter& in, std::vector<Value>& args, Value& result) override;

    Value target;
    std::vector<Value> bound;
    std::vector<bool> holes;
    int nesting = 1;
};

} // namespace harlune::script
