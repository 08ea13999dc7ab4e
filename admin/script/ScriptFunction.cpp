/*
 * Runs a function defined in a script: invoke() sets up the object, a new frame, the arguments and
 * the captures, then evaluates the guard and the body. A guard that does not give true makes it
 * return false and leave result untouched. The Depth and Leave destructors undo the set-up on
 * every way out, exceptions included.
 */
#include "admin/script/ScriptFunction.h"

#include "admin/script/Interpreter.h"

namespace harlune::script {

// The base reads d before def takes it over, as bases are initialised before members.
ScriptFunction::ScriptFunction(NodePtr d, int cls, bool ctor)
    : Callable(Origin::Script, static_cast<int>(d->paramNames.size())), def(std::move(d)), classId(cls),
      constructor(ctor) {
    for (int t : def->paramTypes) params.push_back(ParamSpec{t, nullptr});
    hasGuard = def->guard != nullptr;
    annotation = def->annotation;
}

bool ScriptFunction::invoke(Interpreter& in, std::vector<Value>& args, Value& result) {
    in.checkStack();
    in.step();
    if (in.callDepth_ >= Interpreter::MAX_CALL_DEPTH) throw EvalError("Call stack depth exceeded (endless recursion?)");
    ++in.callDepth_;
    struct Depth {
        Interpreter& in;
        ~Depth() { --in.callDepth_; }
    } depth{in};
    // Taken and cleared at once, so that calls made from the body do not inherit this object.
    Value self = std::move(in.pendingSelf_);
    in.pendingSelf_ = Value();
    Value obj;
    if (constructor) {
        auto o = std::make_shared<DynObject>();
        o->classId = classId;
        auto it = in.classAttrs.find(classId);
        if (it != in.classAttrs.end())
            for (int a : it->second) o->attrs.emplace(in.names.name(a), Value::undefined());
        obj = makeValue(std::move(o));
        obj.temp = false;
        self = obj;
    } else if (!self.cell && !args.empty()) {
        self = args[0];
    }
    in.pushFrame(self);
    NodePtr savedRoot = std::move(in.currentRoot_);
    in.currentRoot_ = def;
    struct Leave {
        Interpreter& in;
        NodePtr saved;
        ~Leave() {
            in.popFrame();
            in.currentRoot_ = std::move(saved);
        }
    } leave{in, std::move(savedRoot)};
    for (size_t i = 0; i < args.size() && i < def->paramNames.size(); ++i)
        in.vars_.emplace_back(def->paramNames[i], args[i].stored());
    for (auto& c : captures) in.vars_.emplace_back(c.first, c.second);
    if (guardOnly) {
        result = in.evalNode(def->guard.get());
        return true;
    }
    if (def->guard) {
        Value g = in.evalNode(def->guard.get());
        if (!g.isBool() || !g.asBool()) return false;
    }
    Value v = in.evalNode(def->body.get());
    // Consumes the return, so that it ends this call and not the caller's code too.
    if (in.ctl == Interpreter::Ctl::Return) {
        v = std::move(in.retVal);
        in.retVal = Value();
        in.ctl = Interpreter::Ctl::None;
    }
    // A constructor yields the new object, whatever its body returned.
    if (constructor) {
        obj.temp = true;
        result = obj;
    } else {
        result = std::move(v);
    }
    return true;
}

} // namespace harlune::script
