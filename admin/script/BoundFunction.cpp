#include "admin/script/BoundFunction.h"

#include "admin/script/Interpreter.h"

namespace harlune::script {

BoundFunction::BoundFunction(Value t, std::vector<Value> b, std::vector<bool> h)
    : Callable(Origin::Bound, 0), target(std::move(t)), bound(std::move(b)), holes(std::move(h)) {
    int n = 0;
    for (bool x : holes)
        if (x) ++n;
    arity = n;
    params.resize(static_cast<size_t>(n));
}

bool BoundFunction::invoke(Interpreter& in, std::vector<Value>& args, Value& result) {
    std::vector<Value> full;
    full.reserve(bound.size());
    size_t next = 0;
    for (size_t i = 0; i < bound.size(); ++i) full.push_back(holes[i] ? args[next++] : bound[i]);
    result = in.call(target, full);
    return true;
}

} // namespace harlune::script
