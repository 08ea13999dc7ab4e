/*
 * Merges the arguments fixed at binding time with those of a call and hands the full list to the
 * target through the interpreter.
 */
#include "admin/script/BoundFunction.h"

#include "admin/script/Interpreter.h"

namespace harlune::script {

BoundFunction::BoundFunction(CallablePtr t, std::vector<Value> b, std::vector<bool> h)
    : Callable(Origin::Bound, 0), bound(std::move(b)), holes(std::move(h)) {
    if (t->origin == Origin::Bound) nesting = static_cast<BoundFunction&>(*t).nesting + 1;
    if (nesting > MAX_NESTING) throw EvalError("Bound functions nested too deeply");
    int n = 0;
    for (bool x : holes)
        if (x) ++n;
    // a function of any number of arguments stays one
    arity = t->arity < 0 ? -1 : n;
    // Default specs are untyped, so a hole takes any value at this level.
    if (arity >= 0) params.resize(static_cast<size_t>(n));
    target = Value::fromFunction(std::move(t)).stored();
}

bool BoundFunction::invoke(Interpreter& in, std::vector<Value>& args, Value& result) {
    std::vector<Value> full;
    full.reserve(bound.size() + args.size());
    size_t next = 0;
    // With bound (a, _, c) and a call (x, y), `full` becomes a, x, c, y. A hole with no argument
    // left adds nothing.
    for (size_t i = 0; i < bound.size(); ++i) {
        if (!holes[i]) full.push_back(bound[i]);
        else if (next < args.size()) full.push_back(args[next++]);
    }
    for (; next < args.size(); ++next) full.push_back(args[next]);
    result = in.call(target, full);
    return true;
}

} // namespace harlune::script
