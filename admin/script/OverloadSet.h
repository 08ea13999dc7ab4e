#pragma once
// All functions of one name, in dispatch order: host functions, then guarded
// script functions, then unguarded ones, each in the order they were added.
#include "admin/script/Callable.h"

namespace harlune::script {

class OverloadSet : public Callable {
public:
    OverloadSet(int nameId) : Callable(Origin::Set, -1), nameId(nameId) {}
    bool invoke(Interpreter& in, std::vector<Value>& args, Value& result) override;
    // Adds f in its place; throws EvalError when an equal unguarded script
    // function exists already.
    void add(const CallablePtr& f, const std::string& name);
    void updateArity();

    int nameId;
    std::vector<CallablePtr> fns;
};

} // namespace harlune::script
