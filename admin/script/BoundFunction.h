#pragma once
// The result of bind(f, a, _, c): f with some arguments fixed and `_` holes
// filled from the call's arguments in order.
#include "admin/script/Callable.h"

namespace harlune::script {

class BoundFunction : public Callable {
public:
    BoundFunction(Value target, std::vector<Value> bound, std::vector<bool> holes);
    bool invoke(Interpreter& in, std::vector<Value>& args, Value& result) override;

    Value target;
    std::vector<Value> bound;
    std::vector<bool> holes;
};

} // namespace harlune::script
