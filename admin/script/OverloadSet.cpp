/*
 * Keeps the functions of one name in dispatch order and passes calls on to the interpreter. add
 * refuses duplicates before it changes anything, inserts by rank and calls updateArity, which
 * derives arity, params and hasGuard from fns; code that changes fns directly must call it too.
 */
#include "admin/script/OverloadSet.h"

#include "admin/script/EvalError.h"
#include "admin/script/Interpreter.h"

namespace harlune::script {

bool OverloadSet::invoke(Interpreter& in, std::vector<Value>& args, Value& result) {
    bool guardFailed = false;
    if (!in.tryDispatch(*this, args, result, guardFailed)) in.dispatchError(nameId, args, guardFailed);
    return true;
}

void OverloadSet::add(const CallablePtr& f, const std::string& name) {
    auto rank = [](const Callable& c) {
        if (c.origin != Origin::Script) return 0;
        return c.hasGuard ? 1 : 2;
    };
    for (auto& g : fns) {
        if (g == f) throw EvalError("Function redefined '" + name + "'");
        if (f->origin == Origin::Script && g->origin == Origin::Script && !f->hasGuard && !g->hasGuard &&
            f->arity == g->arity) {
            bool same = true;
            for (size_t i = 0; i < f->params.size(); ++i)
                if (f->params[i].typeId != g->params[i].typeId) same = false;
            if (same) throw EvalError("Function redefined '" + name + "'");
        }
    }
    int r = rank(*f);
    // Skips entries of equal or lower rank: a guarded function added to ranks 0, 1, 2 lands just
    // before the 2.
    auto pos = fns.begin();
    while (pos != fns.end() && rank(**pos) <= r) ++pos;
    fns.insert(pos, f);
    updateArity();
}

void OverloadSet::updateArity() {
    // Arities 2 and 2 give 2, while 2 and 3 give -1.
    arity = fns.empty() ? -1 : fns.front()->arity;
    for (auto& f : fns)
        if (f->arity != arity) arity = -1;
    params.clear();
    if (fns.size() == 1) params = fns.front()->params;
    hasGuard = false;
    for (auto& f : fns)
        if (f->hasGuard) hasGuard = true;
}

} // namespace harlune::script
