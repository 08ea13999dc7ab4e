#pragma once
// A function, method, constructor or lambda written in the script.
#include "admin/script/AstNode.h"
#include "admin/script/Callable.h"

#include <utility>

namespace harlune::script {

class ScriptFunction : public Callable {
public:
    ScriptFunction(NodePtr def, int classId, bool constructor);
    bool invoke(Interpreter& in, std::vector<Value>& args, Value& result) override;

    NodePtr def;                                   // the def or lambda node (kept alive here)
    int classId;                                   // class of a constructor, else -1
    bool constructor;
    bool guardOnly = false;                        // evaluates only the guard (get_guard())
    std::vector<std::pair<int, Value>> captures;   // lambda captures (aliases)
};

} // namespace harlune::script
