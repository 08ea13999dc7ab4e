/*
 * Evaluates scripts by walking their syntax tree. eval turns text into a tree, evalTree enters the
 * interpreter through an Entry (memory account, stack limits, control state), and evalNode
 * recurses by node kind, sending operators and calls through tryDispatch when no built-in case
 * fits. Variables sit in one flat vector, vars_, which marks_ cuts into scopes and frames_ into
 * calls, so leaving either just shortens it. Break, continue and return travel as the flag ctl,
 * with retVal as the returned value, so code that runs statements has to look at ctl afterwards.
 * Errors travel as C++ exceptions and pick up their position on the way out.
 */
#include "admin/script/Interpreter.h"

#include "admin/script/ArithmeticError.h"
#include "admin/script/DeepStack.h"
#include "admin/script/EvalError.h"
#include "admin/script/HostFunction.h"
#include "admin/script/Parser.h"
#include "admin/script/ScriptFunction.h"
#include "admin/script/ScriptThrow.h"
#include "admin/script/StandardLibrary.h"

#include <pthread.h>

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace harlune::script {



namespace {
// Stack kept free below the deepest script call, for the host functions the
// script calls and for the error handling itself.
constexpr size_t STACK_RESERVE = 512 * 1024;
// Evaluation moves to a stack of its own this far above that reserve, so
// that deep recursion is not bounded by the (usually 8 MiB) thread stack.
constexpr size_t SWITCH_MARGIN = 256 * 1024;
// Deep evaluation goes on on stacks of this size, one after the other as
// each is used up (memory is only taken as it is used). With the address
// sanitizer, every throw clears the shadow of the stack in use: small
// segments keep that cheap (and within what it cleans at all).
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t DEEP_STACK_SIZE = size_t(2) << 20;
#else
// The bound below follows from this size: 1 GiB / 16 MiB allows 64 stacks, and the 2 MiB segments
// above allow 512.
constexpr size_t DEEP_STACK_SIZE = size_t(16) << 20;
#endif
// A last bound for recursion that no call counts (host functions): 1 GiB.
constexpr int MAX_DEEP_STACKS = static_cast<int>((size_t(1) << 30) / DEEP_STACK_SIZE);
// An error's call stack keeps at most this many nodes (endless recursion).
constexpr size_t MAX_CALL_STACK_NODES = 10000;

// Opens a scope for as long as the guard lives: it notes the current length of vars and cuts back
// to it at the end, also when an exception passes. With 5 variables on entry and 2 declared
// inside, the destructor resizes to 5. Guards must end in reverse order of their making, since the
// destructor drops whichever mark is last.
struct ScopeGuard {
    std::vector<std::pair<int, Value>>& vars;
    std::vector<size_t>& marks;
    size_t mark;
    ScopeGuard(std::vector<std::pair<int, Value>>& v, std::vector<size_t>& m) : vars(v), marks(m), mark(v.size()) {
        marks.push_back(mark);
    }
    ~ScopeGuard() {
        vars.resize(mark);
        marks.pop_back();
    }
};
} // namespace

// Gives the id under which dispatch, conversions and catch clauses know a value's type. A handle
// without a cell counts as void, just like an undefined value, so callers need no null check
// first.
int typeIdOf(const Value& v) {
    if (!v.cell) return N_void;
    switch (v.cell->kind()) {
    case Kind::Undef: return N_void;
    case Kind::Bool: return N_bool;
    // Needs the fixed numeric names to be numbered in the same order as NumType. tryDispatch does
    // the reverse, subtracting N_char from a parameter's type id to get the NumType back.
    case Kind::Number: return N_char + static_cast<int>(v.num().type);
    case Kind::String: return N_string;
    case Kind::Vector: return N_Vector;
    case Kind::Map: return N_Map;
    case Kind::Pair: return N_Pair;
    case Kind::MapPair: return N_Map_Pair;
    case Kind::Function: return N_Function;
    // Objects of different classes share this one id. Code that cares about the class compares
    // classId as well, as matchParamDirect, convert and evalTry do.
    case Kind::Object: return N_Dynamic_Object;
    case Kind::Host: return std::get<HostObj>(v.cell->v).typeId;
    case Kind::TypeInfo: return N_Type_Info;
    case Kind::Range: return N_Range;
    case Kind::Error: return std::get<ErrorT>(v.cell->v).typeId;
    case Kind::Future: return N_future;
    case Kind::Node: return N_AST_Node;
    }
    return N_void;
}

// The base frame and its mark must exist before anything is looked up or declared: findVar reads
// frames_.back() and declare reads marks_.back() without checking for an empty vector.
Interpreter::Interpreter() : memory_(new MemoryAccount) {
    frames_.push_back(Frame{0, 0, Value()});
    marks_.push_back(0);
    StandardLibrary::install(*this);
}

Interpreter::~Interpreter() {
    // Break the cycles between functions, captured values and globals.
    vars_.clear();
    globals_.clear();
    functions_.clear();
    // Gives up the interpreter's own reference. Trees made by parse hold references of their own,
    // so a tree that outlives the interpreter can still give its bytes back.
    memory_->release();
}

// Brackets one evaluation: it saves the control state and the thread's current account, then
// installs this interpreter's. The outermost entry also resets the step count and works out the
// stack limits. A nested entry must leave the limits as they are, because it may be running on a
// deep stack whose limits evalOnDeepStack has set.
Interpreter::Entry::Entry(Interpreter& i)
    : in(i), savedCtl(static_cast<uint8_t>(i.ctl)), savedAccount(MemoryAccount::current()) {
    MemoryAccount::setCurrent(in.memory_);
    if (in.evalDepth_++ == 0) {
        in.steps_ = 0;
        pthread_attr_t attr;
        void* addr = nullptr;
        size_t size = 0;
        in.stackLimit_ = nullptr;
        // The attribute object is filled in by a successful call, so it is destroyed inside this
        // branch and nowhere else.
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            // addr is the lowest address of the stack, which grows down towards it. A stack of 1
            // MiB or less (twice the reserve) is not measured this way and takes the estimate
            // below.
            if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr && size > 2 * STACK_RESERVE)
                in.stackLimit_ = static_cast<char*>(addr) + STACK_RESERVE;
            pthread_attr_destroy(&attr);
        }
        if (!in.stackLimit_) {
            // Unknown stack: allow 1 MiB below this point.
            in.stackLimit_ = static_cast<char*>(__builtin_frame_address(0)) - 1024 * 1024;
        }
        // With an 8 MiB thread stack the hard limit lies 512 KiB above the bottom and the switch
        // 768 KiB above it, which leaves about 7.25 MiB for evaluation before the first deep stack
        // is needed.
        in.switchLimit_ = in.stackLimit_ + SWITCH_MARGIN;
        in.deepStacks_ = 0;
    }
    // A nested evaluation has to start clean: with a flag left over from the surrounding script,
    // evalStatements would stop after its first statement. The destructor puts the old flag back.
    in.ctl = Ctl::None;
}

Interpreter::Entry::~Entry() {
    --in.evalDepth_;
    in.ctl = static_cast<Ctl>(savedCtl);
    MemoryAccount::setCurrent(savedAccount);
}

// The stack grows downwards, so an address below the limit means that the reserve has been
// reached. The reserve is what lets this throw and its handlers still run.
void Interpreter::checkStack() {
    if (static_cast<char*>(__builtin_frame_address(0)) < stackLimit_)
        throw EvalError("Call stack depth exceeded (endless recursion?)");
}

// Parses text and returns a tree that carries its own memory charge. eval calls this before there
// is an Entry, so the thread may have no current account, and the interpreter's own is used then.
NodePtr Interpreter::parse(const std::string& text, const std::string& file) {
    // A tree takes many times the size of its text, and a large text long to
    // parse: the parse is charged to the memory account as it grows, the
    // tree for as long as it lives, and the watchdog looks as it goes.
    MemoryAccount* account = MemoryAccount::current() ? MemoryAccount::current() : memory_;
    // The bytes are held and given back at once, so the account sees the amount reported without
    // staying charged. The lasting charge is taken after the parse, when treeBytes() gives the
    // final size.
    auto progress = [this, account](size_t bytes) {
        account->hold(bytes);
        account->unhold(bytes);
        if (watchdog) watchdog();
    };
    Parser p(names, text, file, progress);
    NodePtr tree = p.parseFile();
    const size_t bytes = p.treeBytes();
    account->hold(bytes);
    // Ties the tree to its charge: when the last pointer into the tree goes, the bytes are
    // returned and the account reference is dropped. Copying is forbidden because two copies would
    // return the same bytes twice. While account is null the destructor does nothing.
    struct Held {
        NodePtr tree;
        MemoryAccount* account = nullptr;
        size_t bytes = 0;
        Held() = default;
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() {
            if (!account) return;
            account->unhold(bytes);
            account->release();
        }
    };
    auto held = std::make_shared<Held>();
    held->tree = tree;
    held->bytes = bytes;
    // The reference is taken before account is set, so the release in the destructor has a retain
    // to match it.
    account->retain();
    held->account = account;
    // By now held owns the charge, so an exception from the watchdog gives the bytes back while it
    // unwinds.
    if (watchdog) watchdog();
    // This pointer shares ownership of held but points at the root node. Pointers to inner nodes
    // built from it, as evalDef and evalLambda do, therefore keep the whole tree and its charge
    // alive.
    return NodePtr(held, tree.get());
}

Value Interpreter::eval(const std::string& text, const std::string& file) { return evalTree(parse(text, file)); }

// Runs a parsed tree and gives its value. A return at the top level ends the script with that
// value, while a break or continue that no loop has taken becomes an error.
Value Interpreter::evalTree(const NodePtr& root) {
    Entry entry(*this);
    // an evaluation inside another counts as a call: eval() can recurse too
    bool nested = evalDepth_ > 1;
    // This check comes before the count is raised, so a refused call leaves callDepth_ as it was.
    if (nested && callDepth_ >= MAX_CALL_DEPTH) throw EvalError("Call stack depth exceeded (endless recursion?)");
    // The bool adds 1 for a nested evaluation and 0 for the outermost one, and Depth subtracts the
    // same amount on the way out, also after an exception.
    callDepth_ += nested;
    struct Depth {
        Interpreter& in;
        bool nested;
        ~Depth() { in.callDepth_ -= nested; }
    } depth{*this, nested};
    // currentRoot_ has to own the tree being walked, because evalDef, evalLambda and noteError
    // build their node pointers from it. Restore brings the outer tree back when a nested
    // evaluation ends or throws.
    NodePtr savedRoot = std::move(currentRoot_);
    currentRoot_ = root;
    struct Restore {
        NodePtr& slot;
        NodePtr saved;
        ~Restore() { slot = std::move(saved); }
    } restore{currentRoot_, std::move(savedRoot)};
    Value v = evalNode(root.get());
    // Clearing retVal drops the interpreter's handle on the result. Otherwise the value would stay
    // alive here, and its use count would stay raised for callers that test for a sole owner.
    if (ctl == Ctl::Return) {
        v = retVal;
        retVal = Value();
    } else if (ctl == Ctl::Break) {
        throw EvalError("Unexpected `break` statement outside of a loop");
    } else if (ctl == Ctl::Continue) {
        throw EvalError("Unexpected `continue` statement outside of a loop");
    }
    ctl = Ctl::None;
    return v;
}

// ---------------------------------------------------------------- registration

OverloadSet* Interpreter::functionSet(int nameId) {
    // The pointer is borrowed from functions_. Code that evaluates script arguments between lookup
    // and call, such as evalCall, copies the shared_ptr instead.
    auto it = functions_.find(nameId);
    return it == functions_.end() ? nullptr : it->second.get();
}

void Interpreter::addFunction(const std::string& name, const CallablePtr& f) { addFunction(names.intern(name), f); }

// The first function under a name creates its overload set, and later ones join that set, so
// dispatch sees them together.
void Interpreter::addFunction(int nameId, const CallablePtr& f) {
    auto& set = functions_[nameId];
    if (!set) set = std::make_shared<OverloadSet>(nameId);
    set->add(f, names.name(nameId));
}

void Interpreter::addBuiltin(const std::string& name, std::vector<int> paramTypes,
                             std::function<Value(Interpreter&, std::vector<Value>&)> body) {
    std::vector<ParamSpec> ps;
    // Without a matcher the parameter is judged by its type id alone, and a negative id accepts
    // whatever value comes.
    for (int t : paramTypes) ps.push_back(ParamSpec{t, nullptr});
    addFunction(name, std::make_shared<HostFunction>(std::move(ps), std::move(body)));
}

// The true flag gives the function arity -1, which fits a call of whatever length. tryDispatch
// scores it as if no parameter were typed, so with 2 arguments a fixed overload with one typed
// parameter (score 1) is tried before it (score 2).
void Interpreter::addVariadic(const std::string& name, std::function<Value(Interpreter&, std::vector<Value>&)> body) {
    addFunction(name, std::make_shared<HostFunction>(std::vector<ParamSpec>{}, std::move(body), true));
}

// Adds or replaces a variable of the base frame. It is refused during an evaluation because
// inserting at the front moves the variables, while running ScopeGuards and evalTry hold positions
// in vars_ as plain numbers.
void Interpreter::addTopLevel(const std::string& name, const Value& v) {
    if (evalDepth_ > 0) throw EvalError("Top-level variables cannot be added while a script runs");
    int id = names.intern(name);
    // The search ends where the second frame begins, so a variable of the same name in a later
    // frame is left alone. With just the base frame it covers the whole vector.
    for (size_t i = 0; i < vars_.size() && i < (frames_.size() > 1 ? frames_[1].varBase : vars_.size()); ++i)
        if (vars_[i].first == id) {
            vars_[i].second = v;
            return;
        }
    // The new variable goes to index 0, so the later positions move up by one: a frame that began
    // at 3 now begins at 4. The base frame and the first mark stay at 0, which puts the variable
    // inside the outermost scope.
    vars_.insert(vars_.begin(), {id, v});
    for (auto& f : frames_) {
        if (&f != &frames_.front()) ++f.varBase;
    }
    for (size_t k = 1; k < marks_.size(); ++k) ++marks_[k];
}

// Refuses a name that is already a global. setGlobal is the variant that replaces it.
void Interpreter::addGlobal(const std::string& name, const Value& v) {
    int id = names.intern(name);
    if (globals_.count(id)) throw EvalError("Global variable redefined '" + name + "'");
    globals_[id] = v.stored();
}

// Replaces the handle in the table and does not write into the old cell, so handles taken earlier
// keep the old value.
void Interpreter::setGlobal(const std::string& name, const Value& v) { globals_[names.intern(name)] = v.stored(); }

// On a miss, out is left untouched, and the result is what tells an undefined global from an
// absent one.
bool Interpreter::lookupGlobal(int id, Value& out) const {
    auto it = globals_.find(id);
    if (it == globals_.end()) return false;
    out = it->second;
    return true;
}

// Gives a C++ type its script name and returns the id to use from then on. A type seen before
// under a provisional id from hostTypeId keeps that id if the name can be moved to it. Otherwise
// the stored references are switched to the name's own id. A type that is new, or already
// registered, is simply entered under the given name.
int Interpreter::registerHostType(std::type_index t, const std::string& name) {
    auto it = hostTypes_.find(t);
    if (it != hostTypes_.end() && !hostTypeIds_.count(it->second)) {
        // Seen before registration (a base-class pair, a function): keep its
        // id and give it the name, so that everything made so far stays valid.
        int id = it->second;
        if (names.rename(id, name)) {
            hostTypeIds_.insert(id);
            return id;
        }
        // The old id could not take the name, so whatever refers to it has to change. If id 90
        // becomes 95, the base-class pair {90, 12} turns into {95, 12}. The table is rebuilt
        // because the keys of a map cannot be edited in place.
        int newId = names.intern(name);
        std::map<std::pair<int, int>, Caster> moved;
        for (auto& b : bases_)
            moved[{b.first.first == id ? newId : b.first.first, b.first.second == id ? newId : b.first.second}] =
                b.second;
        bases_ = std::move(moved);
        // Functions added earlier named the type by its provisional id. Unless their signatures
        // follow, matchParamDirect would go on comparing arguments with an id the type no longer
        // has.
        for (auto& f : functions_)
            for (auto& fn : f.second->fns) {
                for (auto& p : fn->params)
                    if (p.typeId == id) p.typeId = newId;
                if (fn->resultType == id) fn->resultType = newId;
            }
        it->second = newId;
        hostTypeIds_.insert(newId);
        return newId;
    }
    int id = names.intern(name);
    hostTypes_[t] = id;
    hostTypeIds_.insert(id);
    return id;
}

// Gives an id even for a type the host has not registered, by interning its C++ type name. Such an
// id stays out of hostTypeIds_, which is how registerHostType recognises it later as provisional.
int Interpreter::hostTypeId(std::type_index t) {
    auto it = hostTypes_.find(t);
    if (it != hostTypes_.end()) return it->second;
    int id = names.intern(t.name());
    hostTypes_[t] = id;
    return id;
}

void Interpreter::addBaseClass(int derivedId, int baseId, Caster c) { bases_[{derivedId, baseId}] = c; }

// Looks up exactly this pair and does not follow chains: with casters from A to B and from B to C,
// asking for A to C gives null unless that pair was added too.
Interpreter::Caster Interpreter::baseCaster(int derivedId, int baseId) const {
    auto it = bases_.find({derivedId, baseId});
    return it == bases_.end() ? nullptr : it->second;
}

// Ids below N_this are accepted without a lookup, so the order of the fixed names matters here. A
// script class counts as known once it has an entry in classAttrs, even an empty one.
bool Interpreter::isKnownType(int id) const { return id < N_this || hostTypeIds_.count(id) || classAttrs.count(id); }

// Uses find and not intern, so asking for an unknown name does not add it to the table. An alias
// takes precedence over a type of the same name, and -1 means there is no such type.
int Interpreter::typeByName(const std::string& name) const {
    int id = names.find(name);
    if (id < 0) return -1;
    auto alias = typeAliases_.find(id);
    if (alias != typeAliases_.end()) return alias->second;
    return isKnownType(id) ? id : -1;
}

std::vector<int> Interpreter::functionNames() const {
    std::vector<int> out;
    for (auto& f : functions_) out.push_back(f.first);
    // The table is keyed by id, so the names are sorted by their text to give a readable and
    // stable order.
    std::sort(out.begin(), out.end(), [this](int a, int b) { return names.name(a) < names.name(b); });
    return out;
}

// Lists the globals first, then the current frame's variables from oldest to newest. A shadowed
// name appears more than once, and its last entry is the one findVar would pick.
std::vector<std::pair<int, Value>> Interpreter::visibleObjects() const {
    std::vector<std::pair<int, Value>> out;
    for (auto& g : globals_) out.push_back(g);
    for (size_t i = frames_.back().varBase; i < vars_.size(); ++i) out.push_back(vars_[i]);
    return out;
}

// ---------------------------------------------------------------- frames

void Interpreter::pushFrame(const Value& self) {
    // Both bases are recorded before the frame's own mark is pushed, so popFrame removes that mark
    // too. The mark opens a fresh scope, so parameters cannot clash with the caller's variables in
    // declare.
    frames_.push_back(Frame{vars_.size(), marks_.size(), self});
    marks_.push_back(vars_.size());
}

// Cuts variables and marks back to where pushFrame found them, which also clears scopes an
// exception left open. The frame goes last because f refers to it.
void Interpreter::popFrame() {
    Frame& f = frames_.back();
    vars_.resize(f.varBase);
    marks_.resize(f.markBase);
    frames_.pop_back();
}

// Searches just the innermost scope, from the last mark on. A second x in the same block is
// therefore an error, while an x in a nested block shadows the outer one.
void Interpreter::declare(int id, const Value& v) {
    for (size_t i = marks_.back(); i < vars_.size(); ++i)
        if (vars_[i].first == id) throw EvalError("Variable redefined '" + names.name(id) + "'");
    vars_.emplace_back(id, v);
}

// Walks from the newest variable back, so an inner scope wins, and stops at the frame's base, so a
// function does not see its caller's locals. The pointer goes into vars_ and must not be kept
// across code that may declare a variable or leave a scope.
const Value* Interpreter::findVar(int id) const {
    size_t base = frames_.back().varBase;
    for (size_t i = vars_.size(); i-- > base;)
        if (vars_[i].first == id) return &vars_[i].second;
    return nullptr;
}

Value Interpreter::self() const { return frames_.back().self; }

// ---------------------------------------------------------------- values

Value Interpreter::clone(const Value& v) {
    // A missing cell becomes a real undefined value, so the caller gets something that can be
    // assigned to.
    if (!v.cell) return Value::undefined();
    auto c = newCell();
    if (v.cell->kind() == Kind::Object) {
        // The cell holds an object through a shared_ptr, so copying the cell's contents would
        // leave both values with the same attributes. Hence a new DynObject is made, and its
        // attributes are cloned in turn.
        auto& src = *std::get<std::shared_ptr<DynObject>>(v.cell->v);
        auto o = std::make_shared<DynObject>();
        o->classId = src.classId;
        o->explicitAttrs = src.explicitAttrs;
        for (auto& a : src.attrs) o->attrs.emplace(a.first, clone(a.second));
        c->v = std::move(o);
    } else {
        c->v = v.cell->v;
    }
    chargeCell(*c);
    return Value(std::move(c), false, false);
}

Value Interpreter::makeError(int typeId, const std::string& what, const std::string& reason) {
    ErrorT e;
    e.typeId = typeId;
    e.what = what;
    // throwValue uses the reason to rebuild an EvalError when the original is not attached, so an
    // empty one falls back to the message.
    e.reason = reason.empty() ? what : reason;
    return makeValue(std::move(e));
}

// Turns a caught C++ exception into the value a catch clause sees. It is rethrown here so that the
// handlers can sort it by type, and the specific ones must stay ahead of std::exception, which
// would take them too. False means the exception does not derive from it and is not a script's
// own, and evalTry then passes it on.
bool Interpreter::exceptionValue(std::exception_ptr ep, Value& out) {
    try {
        std::rethrow_exception(ep);
    } catch (const ScriptThrow& t) {
        out = t.value();
    } catch (const EvalError& e) {
        out = makeError(N_eval_error, e.what(), e.reason());
        // The original travels along with the value, so that throwing it again through throwValue
        // keeps its position and call stack.
        std::get<ErrorT>(out.cell->v).evalError = std::make_shared<EvalError>(e);
    } catch (const std::out_of_range& e) {
        out = makeError(N_out_of_range, e.what());
    } catch (const std::runtime_error& e) {
        out = makeError(N_runtime_error, e.what());
    } catch (const std::exception& e) {
        out = makeError(N_exception, e.what());
    } catch (...) {
        return false;
    }
    return true;
}

// The way back from exceptionValue: error values of known types leave as the matching C++
// exception, so host code can catch them normally, and other values are wrapped in ScriptThrow.
// The round trip can widen a type: a range error leaves as std::range_error and, if caught again,
// comes back as N_runtime_error.
void Interpreter::throwValue(const Value& v) {
    if (kindOf(v) == Kind::Error) {
        const ErrorT& e = std::get<ErrorT>(v.cell->v);
        switch (e.typeId) {
        case N_eval_error:
            if (e.evalError) throw EvalError(*e.evalError);
            throw EvalError(e.reason);
        case N_out_of_range: throw std::out_of_range(e.what);
        case N_range_error: throw std::range_error(e.what);
        case N_runtime_error:
        case N_arithmetic_error: throw std::runtime_error(e.what);
        default: break;
        }
    }
    std::string d;
    Kind k = kindOf(v);
    // toString handles these three kinds itself. For other kinds it would dispatch to to_string,
    // which may run script code while an error is being raised, so the type name serves as the
    // description.
    if (k == Kind::Number || k == Kind::String || k == Kind::Bool) d = toString(v);
    else if (k == Kind::Error) d = std::get<ErrorT>(v.cell->v).what;
    else d = typeName(v);
    throw ScriptThrow(v.stored(), d);
}

std::string Interpreter::parameterList(const std::vector<Value>& args) const {
    std::string s;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) s += ", ";
        if (args[i].constant) s += "const ";
        s += typeName(args[i]);
    }
    return s;
}

// Throws on both paths, and callFunctionValue relies on that by ending without a return.
// guardFailed means that some function fitted by type but declined the call.
void Interpreter::dispatchError(int nameId, const std::vector<Value>& args, bool guardFailed) {
    if (guardFailed) throw EvalError("Guard evaluation failed", parameterList(args));
    throw EvalError("Error with function dispatch for function '" + names.name(nameId) + "'", parameterList(args));
}

// Strings, numbers and bools are converted directly, other kinds through the to_string functions.
// These have to give a string, since std::get throws on another kind of result.
std::string Interpreter::toString(const Value& v) {
    switch (kindOf(v)) {
    case Kind::String: return v.str();
    case Kind::Number: return v.num().toString();
    case Kind::Bool: return v.asBool() ? "true" : "false";
    default: break;
    }
    std::vector<Value> args{v};
    return std::get<std::string>(callNamed(N_to_string, args).cell->v);
}

// Used by evalSwitch to compare a case. Mixed kinds go to the == operator and not straight to
// false, so comparing a number with a string is an error unless an overload accepts the pair.
bool Interpreter::equals(const Value& a, const Value& b) {
    Kind ka = kindOf(a), kb = kindOf(b);
    if (ka == Kind::Number && kb == Kind::Number) return Number::compare(Number::Op::Eq, a.num(), b.num());
    if (ka == Kind::String && kb == Kind::String) return a.str() == b.str();
    if (ka == Kind::Bool && kb == Kind::Bool) return a.asBool() == b.asBool();
    Value r = binaryOp(N_eq, Number::Op::Eq, a, b);
    if (!r.isBool()) throw EvalError("Condition not boolean");
    return r.asBool();
}

// Tries the built-in pairs first and the overloads afterwards, so a script's own + for two numbers
// is not consulted when op names the built-in operation.
Value Interpreter::binaryOp(int opId, Number::Op op, const Value& a, const Value& b) {
    Kind ka = kindOf(a), kb = kindOf(b);
    if (ka == Kind::Number && kb == Kind::Number && op != Number::Op::None) {
        // Relies on the order of Op's enumerators: arithmetic comes before Eq, and the comparisons
        // start at Eq.
        if (op >= Number::Op::Eq) return Value::fromBool(Number::compare(op, a.num(), b.num()));
        return Value::fromNumber(Number::binary(op, a.num(), b.num()));
    }
    if (ka == Kind::String && kb == Kind::String) {
        const std::string &x = a.str(), &y = b.str();
        switch (op) {
        // The account is told the size of the result before it is built: joining 3 and 4 bytes
        // announces 7.
        case Number::Op::Add: MemoryAccount::expect(x.size() + y.size()); return Value::fromString(x + y);
        case Number::Op::Eq: return Value::fromBool(x == y);
        case Number::Op::Ne: return Value::fromBool(x != y);
        case Number::Op::Lt: return Value::fromBool(x < y);
        case Number::Op::Le: return Value::fromBool(x <= y);
        case Number::Op::Gt: return Value::fromBool(x > y);
        case Number::Op::Ge: return Value::fromBool(x >= y);
        default: break;
        }
    }
    if (ka == Kind::Bool && kb == Kind::Bool) {
        if (op == Number::Op::Eq) return Value::fromBool(a.asBool() == b.asBool());
        if (op == Number::Op::Ne) return Value::fromBool(a.asBool() != b.asBool());
    }
    if (OverloadSet* set = functionSet(opId)) {
        std::vector<Value> args{a, b};
        Value out;
        bool guardFailed = false;
        if (tryDispatch(*set, args, out, guardFailed)) return out;
    }
    std::vector<Value> args{a, b};
    throw EvalError("Can not find appropriate '" + names.name(opId) + "' operator.", parameterList(args));
}

// Writes into the cell lhs refers to, so other handles on that cell see the change. An undefined
// target takes on the kind of the right side, and a number keeps its own type: assigning a double
// to an int variable leaves it an int. Pairs not handled here need an = function.
void Interpreter::assign(const Value& lhs, const Value& rhs) {
    if (lhs.constant) throw EvalError("Error, cannot assign to constant value.");
    if (lhs.temp) throw EvalError("Error, cannot assign to temporary value.");
    Kind kl = kindOf(lhs), kr = kindOf(rhs);
    if (!lhs.cell) throw EvalError("Error, cannot assign to this expression.");
    if (kl == Kind::Undef) {
        // An object is cloned because its cell holds a shared_ptr, and copying that would make
        // both variables change together.
        if (kr == Kind::Object) lhs.cell->v = clone(rhs).cell->v;
        else if (rhs.cell) lhs.cell->v = rhs.cell->v;
        chargeCell(*lhs.cell);
        return;
    }
    if (kl == Kind::Number && kr == Kind::Number) {
        lhs.num() = rhs.num().convertTo(lhs.num().type);
        return;
    }
    if (kl == kr && (kl == Kind::Bool || kl == Kind::String || kl == Kind::Vector || kl == Kind::Map ||
                     kl == Kind::Function)) {
        // When both sides share one cell there is nothing to copy and nothing new to charge.
        if (lhs.cell != rhs.cell) {
            lhs.cell->v = rhs.cell->v;
            chargeCell(*lhs.cell);
        }
        return;
    }
    if (OverloadSet* set = functionSet(N_assign)) {
        std::vector<Value> args{lhs, rhs};
        Value out;
        bool guardFailed = false;
        if (tryDispatch(*set, args, out, guardFailed)) return;
    }
    throw EvalError("Unable to find appropriate'=' operator.", parameterList({lhs, rhs}));
}

// Accepts a bool, or a value with a registered conversion to bool that really gives one. A number
// is not a condition by itself.
bool Interpreter::toCondition(const Value& v) {
    if (v.isBool()) return v.asBool();
    if (!conversions_.empty()) {
        auto it = conversions_.find({typeIdOf(v), N_bool});
        if (it != conversions_.end()) {
            std::vector<Value> args{v};
            Value r = call(it->second, args);
            if (r.isBool()) return r.asBool();
        }
    }
    throw EvalError("Condition not boolean");
}

// Evaluates a condition to a plain bool, so that loops and ifs need no result value for
// comparisons and logical operators. Other nodes go through evalNode and toCondition.
bool Interpreter::condition(const AstNode* n) {
    switch (n->kind) {
    case NodeKind::Binary:
        if (n->op >= Number::Op::Eq && n->op != Number::Op::None) {
            // comparisons of numbers need no result object
            Value a = evalNode(n->kids[0].get());
            Value b = evalNode(n->kids[1].get());
            if (a.isNumber() && b.isNumber()) return Number::compare(n->op, a.num(), b.num());
            return toCondition(binaryOp(n->id, n->op, a, b));
        }
        break;
    // The C++ operators supply the short circuit: the right operand is not evaluated once the left
    // one has decided the result.
    case NodeKind::And: return condition(n->kids[0].get()) && condition(n->kids[1].get());
    case NodeKind::Or: return condition(n->kids[0].get()) || condition(n->kids[1].get());
    default: break;
    }
    return toCondition(evalNode(n));
}

// Computes arithmetic on literals and local numbers without making a Value for the steps in
// between. For a + 2 * b with number locals a and b, the whole expression is done here. out is
// written just before true is returned.
bool Interpreter::tryNumber(const AstNode* n, Number& out) {
    // Only side-effect-free nodes, so that a caller may fall back to the
    // general evaluation after a false result.
    switch (n->kind) {
    case NodeKind::Literal:
        if (!n->value.isNumber()) return false;
        out = n->value.num();
        return true;
    case NodeKind::Id: {
        // Looks at locals alone. A global, or a name that does not exist, gives false and is left
        // to evalId, which also reports the error.
        const Value* v = findVar(n->id);
        if (!v || !v->isNumber()) return false;
        out = v->num();
        return true;
    }
    case NodeKind::Binary: {
        if (n->op >= Number::Op::Eq) return false;
        Number a, b;
        if (!tryNumber(n->kids[0].get(), a) || !tryNumber(n->kids[1].get(), b)) return false;
        out = Number::binary(n->op, a, b);
        return true;
    }
    default: return false;
    }
}

// ---------------------------------------------------------------- dispatch

inline int Interpreter::matchParamDirect(const ParamSpec& p, const Value& v) {
    // Rates how a value fits a parameter: 0 is an exact type, 1 needs a numeric or base-class
    // conversion, 2 is an untyped parameter and -1 is no match. A matcher decides by itself but
    // has to answer in the same codes. For example, an int passed to an int parameter gives 0, to
    // a double parameter 1.
    if (p.matcher) return p.matcher(*this, v, p.typeId);
    if (p.typeId < 0) return 2;
    int t = typeIdOf(v);
    if (t == p.typeId) return 0;
    if (kindOf(v) == Kind::Object) {
        // An object fits a parameter of its own class exactly, and through the id test above one
        // that takes dynamic objects in general.
        int cls = std::get<std::shared_ptr<DynObject>>(v.cell->v)->classId;
        if (cls == p.typeId) return 0;
    }
    if (kindOf(v) == Kind::Number && NameTable::isNumericType(p.typeId)) return 1;
    return -1;
}

bool Interpreter::hasConversion(const ParamSpec& p, const Value& v) const {
    return p.typeId >= 0 && conversions_.count({typeIdOf(v), p.typeId}) != 0;
}

// Adds the registered conversions, which rate 1 like the built-in ones. tryDispatch later asks
// matchParamDirect again to tell the two apart.
int Interpreter::matchParam(const ParamSpec& p, const Value& v) {
    int m = matchParamDirect(p, v);
    if (m < 0 && !conversions_.empty() && hasConversion(p, v)) return 1;
    return m;
}

// Runs the registered conversion to toId, or gives v back unchanged when there is none.
Value Interpreter::convert(const Value& v, int toId) {
    auto it = conversions_.find({typeIdOf(v), toId});
    if (it == conversions_.end()) return v;
    Value fn = it->second;  // the table may change during the call
    std::vector<Value> args{v};
    Value r = call(fn, args);
    // Checks the result, because the function behind the conversion can return what it likes, and
    // its result goes on as an argument of the declared type. Objects are accepted by class id, as
    // typeIdOf does not tell classes apart.
    if (typeIdOf(r) != toId && !(r.isObject() && std::get<std::shared_ptr<DynObject>>(r.cell->v)->classId == toId))
        throw EvalError("Conversion to '" + names.name(toId) + "' gave a " + typeName(r));
    return r;
}

// A call may have grown its result or, in place, its first argument (the
// object of a method such as push_back or +=).
bool Interpreter::charged(std::vector<Value>& args, const Value& out) {
    chargeValue(out);
    if (!args.empty()) chargeValue(args[0]);
    return true;
}

// Picks a function from an overload set and calls it, with the result in out. False means that
// none took the call. guardFailed is then true if one fitted by type but declined, and since it is
// not reset here, callers start it at false. Candidates are collected first, then tried without
// conversions, and after that a single one with conversions.
bool Interpreter::tryDispatch(OverloadSet& set, std::vector<Value>& args, Value& out, bool& guardFailed) {
    // host functions can recurse too (printing or comparing a container that holds itself)
    if (static_cast<char*>(__builtin_frame_address(0)) < stackLimit_) checkStack();
    const int n = static_cast<int>(args.size());
    struct Cand {
        Callable* f;
        int score;
        bool conv;
    };
    // Sets of up to 8 functions are handled on the stack, which spares a heap allocation per call.
    // Larger ones use the vector.
    Cand stackCands[8];
    std::vector<Cand> heapCands;
    Cand* cands = stackCands;
    size_t count = 0;
    if (set.fns.size() > 8) {
        heapCands.resize(set.fns.size());
        cands = heapCands.data();
    }
    for (auto& fp : set.fns) {
        Callable* f = fp.get();
        if (f->arity >= 0 && f->arity != n) continue;
        int score = 0;
        bool conv = false, ok = true;
        if (f->arity < 0) {
            // Rated like a function whose parameters are all untyped, so that more specific
            // overloads come first.
            score = n;
        } else {
            for (int i = 0; i < n; ++i) {
                int m = matchParam(f->params[static_cast<size_t>(i)], args[static_cast<size_t>(i)]);
                if (m < 0) {
                    ok = false;
                    break;
                }
                // The score counts the parameters that do not fit exactly. For f(int, x) called
                // with an int and a string, the untyped x makes it 1. A rating of 1 also moves the
                // function to the conversion round.
                if (m != 0) ++score;
                if (m == 1) conv = true;
            }
        }
        if (ok) cands[count++] = Cand{f, score, conv};
    }
    // Exact typed matches, fewest untyped parameters first.
    for (int s = 0; s <= n; ++s) {
        for (size_t k = 0; k < count; ++k) {
            if (cands[k].conv || cands[k].score != s) continue;
            if (cands[k].f->invoke(*this, args, out)) return charged(args, out);
            guardFailed = true;
        }
    }
    // Then the matches that need numeric or base-class conversions.
    Callable* chosen = nullptr;
    int convCount = 0;
    for (size_t k = 0; k < count; ++k)
        if (cands[k].conv) {
            ++convCount;
            // The first one in set order is taken, and the others matter just for the ambiguity
            // test.
            if (!chosen) chosen = cands[k].f;
        }
    // Several conversion matches are an error if a script function is among them, or if the values
    // to be converted are all numbers. With host functions f(int) and f(double) and a char
    // argument, both need a numeric conversion and neither is better, so the call is refused.
    if (convCount > 1) {
        bool allHost = true;
        for (size_t k = 0; k < count; ++k)
            if (cands[k].conv && cands[k].f->origin != Callable::Origin::Host) allHost = false;
        // Host overloads that differ in their object's class (base classes)
        // are taken in order; numeric look-alikes are ambiguous.
        bool numericOnly = true;
        for (size_t k = 0; k < count && numericOnly; ++k) {
            if (!cands[k].conv) continue;
            for (int i = 0; i < n; ++i) {
                const ParamSpec& p = cands[k].f->params[static_cast<size_t>(i)];
                if (matchParam(p, args[static_cast<size_t>(i)]) == 1 && kindOf(args[static_cast<size_t>(i)]) != Kind::Number)
                    numericOnly = false;
            }
        }
        if (numericOnly || !allHost)
            throw EvalError("Ambiguous function call for function '" + names.name(set.nameId) + "'",
                            parameterList(args));
    }
    if (chosen) {
        // Finds out whether some argument fits just through a registered conversion: matchParam
        // accepted it, but matchParamDirect does not.
        bool userConversion = false;
        if (!conversions_.empty()) {
            for (int i = 0; i < n && !userConversion; ++i)
                if (matchParamDirect(chosen->params[static_cast<size_t>(i)], args[static_cast<size_t>(i)]) < 0)
                    userConversion = true;
        }
        if (chosen->origin == Callable::Origin::Script || userConversion) {
            // Conversions go into a copy, so the caller's args keep their original values and
            // types, which it needs for the error message if the call is declined.
            std::vector<Value> converted = args;
            for (int i = 0; i < n; ++i) {
                const ParamSpec& p = chosen->params[static_cast<size_t>(i)];
                Value& a = converted[static_cast<size_t>(i)];
                if (userConversion && matchParamDirect(p, a) < 0) {
                    // a conversion the script registered with add_type_conversion
                    a = convert(a, p.typeId);
                } else if (chosen->origin == Callable::Origin::Script && p.typeId >= 0 && kindOf(a) == Kind::Number &&
                           NameTable::isNumericType(p.typeId) && typeIdOf(a) != p.typeId) {
                    // Script functions get the number in the declared type. Host functions receive
                    // it as it is unless a registered conversion is involved.
                    a = Value::fromNumber(a.num().convertTo(static_cast<NumType>(p.typeId - N_char)));
                }
            }
            if (chosen->invoke(*this, converted, out)) return charged(converted, out);
        } else if (chosen->invoke(*this, args, out)) {
            return charged(args, out);
        }
        // Just the chosen function is tried in this round, so when it declines, the dispatch has
        // failed.
        guardFailed = true;
    }
    return false;
}

// Calls a function by name and throws if the name is unknown or nothing fits. Since args is passed
// by reference, the callee may change the caller's values.
Value Interpreter::callNamed(int nameId, std::vector<Value>& args) {
    OverloadSet* set = functionSet(nameId);
    if (!set) throw EvalError("Can not find object: " + names.name(nameId));
    Value out;
    bool guardFailed = false;
    if (!tryDispatch(*set, args, out, guardFailed)) dispatchError(nameId, args, guardFailed);
    return out;
}

Value Interpreter::call(const Value& fn, std::vector<Value>& args) {
    if (!fn.isFunction()) throw EvalError("'" + typeName(fn) + "' is not a function.");
    return callFunctionValue(fn, args, -1);
}

// Calls a function value. An overload set is dispatched under its own name, and a single function
// is called directly if no argument needs converting. nameId serves for error messages, with -1
// standing for a function called without a name.
Value Interpreter::callFunctionValue(const Value& fn, std::vector<Value>& args, int nameId) {
    Callable* f = fn.func().get();
    if (f->origin == Callable::Origin::Set) {
        auto* set = static_cast<OverloadSet*>(f);
        Value out;
        bool guardFailed = false;
        if (!tryDispatch(*set, args, out, guardFailed)) dispatchError(set->nameId, args, guardFailed);
        return out;
    }
    const int n = static_cast<int>(args.size());
    bool guardFailed = false;
    if (f->arity < 0 || f->arity == n) {
        // one function: call it directly when no argument needs a conversion
        bool ok = true, conv = false;
        if (f->arity > 0) {
            for (int i = 0; i < n && ok; ++i) {
                int m = matchParam(f->params[static_cast<size_t>(i)], args[static_cast<size_t>(i)]);
                if (m < 0) ok = false;
                if (m == 1) conv = true;
            }
        }
        if (ok && !conv) {
            Value out;
            if (f->invoke(*this, args, out)) {
                charged(args, out);
                return out;
            }
            // The types did fit, so false from invoke means that the guard declined. Trying again
            // through tryDispatch would just run it a second time.
            dispatchError(nameId < 0 ? N_Function : nameId, args, true);
        }
        // Wraps the function in a set of one, so that the conversion rules of tryDispatch apply
        // here too. A function whose types do not fit also comes this way, is rejected there and
        // ends in the error below.
        OverloadSet tmp(nameId < 0 ? N_Function : nameId);
        tmp.fns.push_back(fn.func());
        Value out;
        if (tryDispatch(tmp, args, out, guardFailed)) return out;
    }
    if (f->arity >= 0 && f->arity != n)
        throw EvalError("Incorrect number of parameters. expected " + std::to_string(f->arity) + " got " +
                        std::to_string(n));
    dispatchError(nameId < 0 ? N_Function : nameId, args, guardFailed);
}

// ---------------------------------------------------------------- evaluation

Value Interpreter::evalBody(const AstNode* n) { return evalNode(n); }

// Runs statements in order and gives the value of the last one run. It stops as soon as ctl is set
// and leaves the flag alone, because the enclosing loop, switch or evalTree has to act on it.
Value Interpreter::evalStatements(const AstNode* n) {
    Value last;
    bool any = false;
    for (auto& k : n->kids) {
        last = evalNode(k.get());
        any = true;
        if (ctl != Ctl::None) break;
    }
    // an empty block gives true, an empty script nothing
    if (!any) return n->kind == NodeKind::File ? Value::undefined() : Value::fromBool(true);
    return last;
}

Value Interpreter::evalBlock(const AstNode* n) {
    ScopeGuard g(vars_, marks_);
    return evalStatements(n);
}

void Interpreter::noteError(EvalError& e, const AstNode* n) {
    // evalNode calls this from the inside out, so the first node with a file to see the error is
    // the innermost one, and outer nodes must not overwrite its position.
    if (!e.hasPosition() && n->file) e.setPosition(*n->file, n->line, n->col);
    // every node the error leaves, as far as the bound on its length allows
    if (currentRoot_ && e.callStackSize() < MAX_CALL_STACK_NODES)
        e.addToCallStack(NodePtr(currentRoot_, const_cast<AstNode*>(n)));
}

// Goes on evaluating n on a fresh stack, because the current one has reached its switch limit. Of
// its 16 MiB, 15.25 remain before the next switch. The limits are plain addresses and mean nothing
// on another stack, so they are replaced for the run and restored afterwards.
Value Interpreter::evalOnDeepStack(const AstNode* n) {
    if (deepStacks_ >= MAX_DEEP_STACKS) throw EvalError("Call stack depth exceeded (endless recursion?)");
    std::unique_ptr<DeepStack> stack;
    try {
        stack = std::make_unique<DeepStack>(DEEP_STACK_SIZE);
    } catch (const std::bad_alloc&) {
        // Failing to get a stack is reported like endless recursion, as an error the script can
        // catch.
        throw EvalError("Call stack depth exceeded (endless recursion?)");
    }
    // Restores the limits of the previous stack, also when the evaluation throws. It is declared
    // after stack and so runs before that stack is freed.
    struct Back {
        Interpreter& in;
        char* stackLimit;
        char* switchLimit;
        ~Back() {
            in.stackLimit_ = stackLimit;
            in.switchLimit_ = switchLimit;
            --in.deepStacks_;
        }
    } back{*this, stackLimit_, switchLimit_};
    ++deepStacks_;
    stackLimit_ = stack->bottom() + STACK_RESERVE;
    switchLimit_ = stackLimit_ + SWITCH_MARGIN;
    Value out;
    // evalNode starts over with the same node. The new limits are in place by then, so its first
    // check passes and does not come straight back here.
    stack->run([&] { out = evalNode(n); });
    return out;
}

// The central step of the walk: evaluates one node by its kind. The stack check comes first, so
// that deep nesting moves to another stack before the reserve is touched.
Value Interpreter::evalNode(const AstNode* n) {
    if (static_cast<char*>(__builtin_frame_address(0)) < switchLimit_) return evalOnDeepStack(n);
    // A literal cannot fail, so it is evaluated outside the error handler.
    if (n->kind == NodeKind::Literal) return n->value;
    try {
    switch (n->kind) {
    case NodeKind::Literal: return n->value;
    case NodeKind::Id: return evalId(n);
    case NodeKind::File: return evalStatements(n);
    case NodeKind::Block: return evalBlock(n);
    case NodeKind::Noop: return Value::undefined();
    case NodeKind::VarDecl: return declareVar(n, Value(), false);
    // Declaring an existing global again keeps its value, so a script can be run repeatedly
    // without resetting it.
    case NodeKind::GlobalDecl: {
        auto it = globals_.find(n->id);
        if (it != globals_.end()) return it->second;
        Value v = Value::undefined();
        globals_[n->id] = v;
        return v;
    }
    case NodeKind::AttrDecl: {
        auto& attrs = classAttrs[n->classId];
        // The getter is added along with the first declaration of the attribute. Without this
        // test, running the class definition again would add it a second time.
        if (std::find(attrs.begin(), attrs.end(), n->id) == attrs.end()) {
            attrs.push_back(n->id);
            int attr = n->id;
            std::vector<ParamSpec> ps{ParamSpec{n->classId, nullptr}};
            // The getter is an ordinary function with one parameter of the class, so obj.name
            // finds it by dispatch. The attribute's id is captured by value because the node may
            // be gone when the getter runs.
            addFunction(n->id, std::make_shared<HostFunction>(
                                   std::move(ps), [attr](Interpreter& in, std::vector<Value>& a) {
                                       return in.attrSlot(a[0], attr, false);
                                   }));
        }
        return Value::undefined();
    }
    case NodeKind::Assign: return evalAssign(n);
    case NodeKind::Binary: {
        Number num;
        // Tries the cheap way for arithmetic first. If it gives up, nothing has been changed, and
        // the operands are evaluated normally below.
        if (n->op < Number::Op::Eq && tryNumber(n, num)) return Value::fromNumber(num);
        Value a = evalNode(n->kids[0].get());
        Value b = evalNode(n->kids[1].get());
        if (a.isNumber() && b.isNumber()) {
            if (n->op >= Number::Op::Eq) return Value::fromBool(Number::compare(n->op, a.num(), b.num()));
            return Value::fromNumber(Number::binary(n->op, a.num(), b.num()));
        }
        return binaryOp(n->id, n->op, a, b);
    }
    case NodeKind::And: return Value::fromBool(condition(n->kids[0].get()) && condition(n->kids[1].get()));
    case NodeKind::Or: return Value::fromBool(condition(n->kids[0].get()) || condition(n->kids[1].get()));
    case NodeKind::Ternary:
        return condition(n->kids[0].get()) ? evalNode(n->kids[1].get()) : evalNode(n->kids[2].get());
    case NodeKind::Unary: return evalUnary(n);
    case NodeKind::Prefix: return evalPrefix(n);
    case NodeKind::Call: return evalCall(n);
    case NodeKind::MethodCall: return evalMethodCall(n);
    case NodeKind::Dot: return evalDot(n);
    case NodeKind::Index: return evalIndex(n);
    case NodeKind::VectorLit: {
        VectorT v;
        v.reserve(n->kids.size());
        for (auto& k : n->kids) {
            Value e = evalNode(k.get());
            // A temporary is taken over as it is, since nobody else uses it. Other values are
            // cloned, so that changing the element later does not change the variable it came
            // from.
            v.push_back(e.temp ? e.stored() : clone(e));
        }
        return makeValue(std::move(v));
    }
    case NodeKind::MapLit: {
        MapT m;
        // Keys stand at even positions with their values right after. A repeated key overwrites
        // the earlier entry.
        for (size_t i = 0; i + 1 < n->kids.size(); i += 2) {
            Value k = evalNode(n->kids[i].get());
            if (!k.isString()) throw EvalError("Map keys must be strings", parameterList({k}));
            Value e = evalNode(n->kids[i + 1].get());
            m[k.str()] = e.temp ? e.stored() : clone(e);
        }
        return makeValue(std::move(m));
    }
    case NodeKind::RangeLit: {
        // The braces guarantee that the lower bound is evaluated before the upper one.
        std::vector<Value> args{evalNode(n->kids[0].get()), evalNode(n->kids[1].get())};
        return callNamed(names.intern("generate_range"), args);
    }
    case NodeKind::Lambda: return evalLambda(n);
    case NodeKind::Def: return evalDef(n);
    case NodeKind::Class:
        for (auto& k : n->kids) {
            if (k->kind == NodeKind::Def) evalDef(k.get());
            else evalNode(k.get());
        }
        // Creates an empty entry if there is none, so that isKnownType accepts a class without
        // attributes.
        classAttrs[n->id];
        return Value::undefined();
    // The children are pairs of condition and branch, with a last odd one for the else. With 5
    // children the loop stops at i = 4, which is the else branch. With 4 it also stops at 4, past
    // the end, and the result is undefined.
    case NodeKind::If: {
        size_t i = 0;
        for (; i + 1 < n->kids.size(); i += 2) {
            if (condition(n->kids[i].get())) return evalNode(n->kids[i + 1].get());
        }
        if (i < n->kids.size()) return evalNode(n->kids[i].get());
        return Value::undefined();
    }
    case NodeKind::While: {
        while (condition(n->kids[0].get())) {
            step();
            evalNode(n->kids[1].get());
            // Break and continue are used up by this loop and cleared. Return stays set, so the
            // enclosing statements stop as well and the value in retVal reaches the caller.
            if (ctl != Ctl::None) {
                if (ctl == Ctl::Return) break;
                Ctl c = ctl;
                ctl = Ctl::None;
                if (c == Ctl::Break) break;
            }
        }
        return Value::undefined();
    }
    // The children are the start, the condition, the advance and the body, in this order. The
    // scope covers them together, so the loop variable ends with the loop.
    case NodeKind::For: {
        ScopeGuard g(vars_, marks_);
        const AstNode* cond = n->kids[1].get();
        evalNode(n->kids[0].get());
        for (;;) {
            // An empty condition is a Noop node and means true. Without this test it would
            // evaluate to undefined and fail as a condition.
            if (cond->kind != NodeKind::Noop && !condition(cond)) break;
            step();
            evalNode(n->kids[3].get());
            if (ctl != Ctl::None) {
                if (ctl == Ctl::Return) break;
                Ctl c = ctl;
                ctl = Ctl::None;
                if (c == Ctl::Break) break;
            }
            // A continue gets here because its flag was cleared above. A break or return has left
            // the loop before this step.
            evalNode(n->kids[2].get());
        }
        return Value::undefined();
    }
    case NodeKind::Switch: return evalSwitch(n);
    case NodeKind::Try: return evalTry(n);
    case NodeKind::Return:
        // The operand is evaluated before the flag is set, because statements run on its behalf
        // would otherwise stop at once.
        retVal = n->kids.empty() ? Value::undefined() : evalNode(n->kids[0].get());
        ctl = Ctl::Return;
        return retVal;
    case NodeKind::Break: ctl = Ctl::Break; return Value::undefined();
    case NodeKind::Continue: ctl = Ctl::Continue; return Value::undefined();
    case NodeKind::Interp: return evalInterp(n);
    // These nodes make sense just inside their switch or try, which handles them itself, so
    // meeting one here is an error.
    case NodeKind::Case:
    case NodeKind::Default:
    case NodeKind::Catch: break;
    }
    throw EvalError("Unexpected syntax node");
    } catch (EvalError& e) {
        // The exception is caught by reference, so what is noted here stays with it when it is
        // thrown on. Other exception types pass through without a position.
        noteError(e, n);
        throw;
    }
}

// Resolves a name: locals first, then the current object for this, then globals, then functions. A
// variable thus hides a function of the same name.
Value Interpreter::evalId(const AstNode* n) {
    if (const Value* v = findVar(n->id)) return *v;
    if (n->id == N_this) {
        const Value& s = frames_.back().self;
        if (s.cell) return s;
    }
    auto g = globals_.find(n->id);
    if (g != globals_.end()) return g->second;
    if (n->id == N_placeholder) {
        auto g2 = globals_.find(N_placeholder);
        if (g2 != globals_.end()) return g2->second;
    }
    auto f = functions_.find(n->id);
    if (f != functions_.end()) {
        Value v = Value::fromFunction(f->second);
        // Marked constant so that assign refuses to overwrite a function through its name.
        v.constant = true;
        v.temp = false;
        return v;
    }
    throw EvalError("Can not find object: " + n->text);
}

// Declares a variable and decides whether it gets a cell of its own. With the flag set it takes
// the handle it is given, a temporary's cell is adopted without copying, and other values are
// cloned so that the two can change independently.
Value Interpreter::declareVar(const AstNode* n, const Value& init, bool hasInit) {
    Value v;
    if (!hasInit) v = Value::undefined();
    else if (n->flag) v = init.stored();
    else if (init.temp) v = Value(init.cell, false, false);
    else v = clone(init);
    declare(n->id, v);
    return v;
}

// Gives a reference to an attribute inside the object, so the object has to be kept alive while it
// is in use. A missing attribute is created as undefined, also for reading. Just a write to an
// object with explicitAttrs refuses to create one.
Value& Interpreter::attrSlot(const Value& obj, int nameId, bool forWrite) {
    auto& o = *std::get<std::shared_ptr<DynObject>>(obj.cell->v);
    const std::string& name = names.name(nameId);
    auto it = o.attrs.find(name);
    if (it != o.attrs.end()) return it->second;
    if (o.explicitAttrs && forWrite) throw EvalError("'" + name + "' is not a function.");
    return o.attrs.emplace(name, Value::undefined()).first->second;
}

// Handles = (sub 0), := (sub 1) and the compound forms. In each of them the right side is
// evaluated before the left.
Value Interpreter::evalAssign(const AstNode* n) {
    const AstNode* lhsNode = n->kids[0].get();
    if (n->sub == 0) {
        if (lhsNode->kind == NodeKind::VarDecl) {
            // The variable does not exist yet while its initial value is computed, so in var x = x
            // the right side means an outer x.
            Value rhs = evalNode(n->kids[1].get());
            return declareVar(lhsNode, rhs, true);
        }
        if (lhsNode->kind == NodeKind::GlobalDecl) {
            Value rhs = evalNode(n->kids[1].get());
            auto it = globals_.find(lhsNode->id);
            // A global that already has a value is assigned into its cell, with the type rules of
            // assign. An undefined one, or a declaration with the flag set, gets a new handle
            // instead.
            if (it != globals_.end() && !it->second.isUndef() && !lhsNode->flag) {
                assign(it->second, rhs);
                return it->second;
            }
            Value v = lhsNode->flag ? rhs.stored() : (rhs.temp ? Value(rhs.cell, false, false) : clone(rhs));
            globals_[lhsNode->id] = v;
            return v;
        }
        if (lhsNode->kind == NodeKind::Index) {
            Value rhs = evalNode(n->kids[1].get());
            Value obj = evalNode(lhsNode->kids[0].get());
            Value idx = evalNode(lhsNode->kids[1].get());
            if (obj.isString()) {
                // s[i] = c writes the character into the string
                if (!idx.isNumber() || !rhs.isNumber()) throw EvalError("Unable to find appropriate'=' operator.");
                // A character of a string has no cell of its own that assign could write to, so it
                // is set through a reference into the string.
                stringChar(obj, idx, true) = rhs.num().as<char>();
                return rhs;
            }
            // indexValue gives a handle on the element's own cell, so assigning to it changes the
            // container. For a new map key, it has just created the undefined entry that is filled
            // here.
            Value lhs = indexValue(obj, idx);
            assign(lhs, rhs);
            return lhs;
        }
        Value rhs = evalNode(n->kids[1].get());
        Value lhs;
        if (lhsNode->kind == NodeKind::Dot) {
            Value obj = evalNode(lhsNode->kids[0].get());
            // Goes straight to the attribute, because dotValue would first try functions of that
            // name, such as a getter.
            if (obj.isObject()) lhs = attrSlot(obj, lhsNode->id, true);
            else lhs = dotValue(obj, lhsNode);
        } else {
            lhs = evalNode(lhsNode);
        }
        assign(lhs, rhs);
        return lhs;
    }
    // Replaces the handle in the variable's slot and does not write into its cell. Afterwards both
    // sides refer to the same value, and handles on the old cell are unaffected.
    if (n->sub == 1) {  // :=
        Value rhs = evalNode(n->kids[1].get());
        Value* slot = nullptr;
        Value holder;
        if (lhsNode->kind == NodeKind::VarDecl) {
            declareVar(lhsNode, Value(), false);
            // declare appends, so the new variable is the last one. The right side has been
            // evaluated already, so nothing moves vars_ while slot points into it.
            slot = &vars_.back().second;
        } else if (lhsNode->kind == NodeKind::Id) {
            size_t base = frames_.back().varBase;
            for (size_t i = vars_.size(); i-- > base;)
                if (vars_[i].first == lhsNode->id) {
                    slot = &vars_[i].second;
                    break;
                }
            if (!slot) {
                auto g = globals_.find(lhsNode->id);
                if (g != globals_.end()) slot = &g->second;
            }
            if (!slot) throw EvalError("Can not find object: " + lhsNode->text);
        } else if (lhsNode->kind == NodeKind::Dot) {
            // the object is held until the assignment is done (it may be a temporary)
            holder = evalNode(lhsNode->kids[0].get());
            if (!holder.isObject()) throw EvalError("Mismatched types in equation");
            slot = &attrSlot(holder, lhsNode->id, true);
        } else if (lhsNode->kind == NodeKind::GlobalDecl) {
            auto& g = globals_[lhsNode->id];
            if (!g.cell) g = Value::undefined();
            slot = &g;
        } else {
            // Other expressions have no slot that could be replaced, so the contents are copied
            // into the existing cell, provided the types agree or the target is undefined.
            holder = evalNode(lhsNode);
            if (!holder.isUndef() && typeIdOf(holder) != typeIdOf(rhs)) throw EvalError("Mismatched types in equation");
            if (holder.cell && rhs.cell) {
                holder.cell->v = rhs.cell->v;
                chargeCell(*holder.cell);
            }
            return holder;
        }
        // A variable with a value keeps its type under :=, and an undefined one takes whatever
        // comes. Objects of different classes pass, since typeIdOf gives them the same id.
        if (!slot->isUndef() && typeIdOf(*slot) != typeIdOf(rhs)) throw EvalError("Mismatched types in equation");
        *slot = rhs.stored();
        return *slot;
    }
    // compound assignment
    if (lhsNode->kind == NodeKind::Index) {
        Value rhs = evalNode(n->kids[1].get());
        Value obj = evalNode(lhsNode->kids[0].get());
        Value idx = evalNode(lhsNode->kids[1].get());
        if (obj.isString() && idx.isNumber() && rhs.isNumber() && n->op != Number::Op::None) {
            char& c = stringChar(obj, idx, true);
            // Computes with the character's number and narrows the result back: 'a' (97) += 1
            // gives 98, which is 'b'.
            c = Number::binary(n->op, Number::of<char>(c), rhs.num()).as<char>();
            return Value::number<char>(c);
        }
        return compoundAssign(n, indexValue(obj, idx), rhs);
    }
    Number num;
    // Shortcut for a right side of plain arithmetic, as in i += 2 * k with a local k, which then
    // needs no Value.
    if (n->op != Number::Op::None && tryNumber(n->kids[1].get(), num)) {
        Value lhs = evalNode(lhsNode);
        if (lhs.isNumber()) {
            if (lhs.constant) throw EvalError("Error, cannot assign to constant value.");
            if (lhs.temp) throw EvalError("Error, cannot assign to temporary value.");
            // The result goes back to the type of the left side, so adding 0.5 to an int variable
            // leaves it an int.
            lhs.num() = Number::binary(n->op, lhs.num(), num).convertTo(lhs.num().type);
            return lhs;
        }
        // The left side is not a number. The right side's result is wrapped and not computed
        // again.
        Value rhs = Value::fromNumber(num);
        return compoundAssign(n, lhs, rhs);
    }
    Value rhs = evalNode(n->kids[1].get());
    Value lhs = evalNode(lhsNode);
    return compoundAssign(n, lhs, rhs);
}

// Applies a compound operator to two evaluated operands: numbers and string += in place, the rest
// through the operator's functions. lhs is a const handle, but its num() and str() reach the
// shared cell, so the variable itself changes.
Value Interpreter::compoundAssign(const AstNode* n, const Value& lhs, const Value& rhs) {
    if (lhs.temp && !lhs.constant) throw EvalError("Error, cannot assign to temporary value.");
    if (lhs.isNumber() && rhs.isNumber() && n->op != Number::Op::None) {
        if (lhs.constant) throw EvalError("Error, cannot assign to constant value.");
        Number r = Number::binary(n->op, lhs.num(), rhs.num());
        lhs.num() = r.convertTo(lhs.num().type);
        return lhs;
    }
    if (lhs.isString() && rhs.isString() && n->text == "+=") {
        if (lhs.constant) throw EvalError("Error, cannot assign to constant value.");
        // Just the growth is announced, since the left string is already part of its cell.
        MemoryAccount::expect(rhs.str().size());
        lhs.str() += rhs.str();
        chargeCell(*lhs.cell);
        return lhs;
    }
    if (OverloadSet* set = functionSet(n->id)) {
        std::vector<Value> args{lhs, rhs};
        Value out;
        bool guardFailed = false;
        if (tryDispatch(*set, args, out, guardFailed)) return out;
    }
    throw EvalError("Can not find appropriate '" + n->text + "' operator.", parameterList({lhs, rhs}));
}

// Applies ! to bools and the other unary operators to numbers, and gives anything else to the
// operator's functions. A ! that finds none is reported as a condition that is not boolean.
Value Interpreter::evalUnary(const AstNode* n) {
    Value a = evalNode(n->kids[0].get());
    char op = n->text[0];
    if (op == '!') {
        if (a.isBool()) return Value::fromBool(!a.asBool());
    } else if (a.isNumber()) {
        return Value::fromNumber(Number::unary(op, a.num()));
    }
    if (OverloadSet* set = functionSet(n->id)) {
        std::vector<Value> args{a};
        Value out;
        bool guardFailed = false;
        if (tryDispatch(*set, args, out, guardFailed)) return out;
    }
    if (op == '!') throw EvalError("Condition not boolean");
    throw EvalError("Can not find appropriate unary '" + n->text + "' operator.", parameterList({a}));
}

// Adds 1 when sub is 1 and subtracts 1 otherwise, changing the operand in place and keeping its
// type, so a double 1.5 becomes 2.5.
Value Interpreter::evalPrefix(const AstNode* n) {
    const AstNode* target = n->kids[0].get();
    Value a;
    if (target->kind == NodeKind::Index) {
        Value obj = evalNode(target->kids[0].get());
        Value idx = evalNode(target->kids[1].get());
        // Needs its own case because indexValue gives a copy of a string's character, and changing
        // that would leave the string as it was.
        if (obj.isString() && idx.isNumber()) {
            // ++s[i] changes the character in the string
            char& c = stringChar(obj, idx, true);
            c = Number::binary(n->sub == 1 ? Number::Op::Add : Number::Op::Sub, Number::of<char>(c),
                               Number::of<int>(1))
                    .as<char>();
            return Value::number<char>(c);
        }
        a = indexValue(obj, idx);
    } else {
        a = evalNode(target);
    }
    if (a.isNumber()) {
        if (a.constant) throw EvalError("Error, cannot assign to constant value.");
        Number one = Number::of<int>(1);
        Number r = Number::binary(n->sub == 1 ? Number::Op::Add : Number::Op::Sub, a.num(), one);
        a.num() = r.convertTo(a.num().type);
        return a;
    }
    if (OverloadSet* set = functionSet(n->id)) {
        std::vector<Value> args{a};
        Value out;
        bool guardFailed = false;
        if (tryDispatch(*set, args, out, guardFailed)) return out;
    }
    throw EvalError("Can not find appropriate '" + n->text + "' operator.", parameterList({a}));
}

// Resolves the callee first, then evaluates the arguments from left to right, then calls. A local
// or global variable of the name comes before the functions.
Value Interpreter::evalCall(const AstNode* n) {
    const AstNode* callee = n->kids[0].get();
    ArgVec argVec(*this);
    std::vector<Value>& args = argVec.v;
    if (callee->kind == NodeKind::Id) {
        const Value* var = findVar(callee->id);
        Value fnVal;
        if (var) {
            // The handle is copied, so the function stays alive even if an argument expression
            // assigns something else to the variable.
            fnVal = *var;
        } else {
            auto g = globals_.find(callee->id);
            if (g != globals_.end()) fnVal = g->second;
        }
        if (!fnVal.cell) {
            auto f = functions_.find(callee->id);
            if (f == functions_.end()) throw EvalError("Can not find object: " + callee->text);
            std::shared_ptr<OverloadSet> set = f->second;  // stays alive even if redefined meanwhile
            for (size_t i = 1; i < n->kids.size(); ++i) args.push_back(evalNode(n->kids[i].get()));
            Value out;
            bool guardFailed = false;
            if (!tryDispatch(*set, args, out, guardFailed)) dispatchError(callee->id, args, guardFailed);
            // A use count of 1 means that nobody else holds the result. Marking it temporary lets
            // declareVar and the literals take over its cell without cloning.
            if (out.cell && out.cell.use_count() == 1) out.temp = true;
            return out;
        }
        if (!fnVal.isFunction()) throw EvalError("'" + callee->text + "' is not a function.");
        for (size_t i = 1; i < n->kids.size(); ++i) args.push_back(evalNode(n->kids[i].get()));
        Value out = callFunctionValue(fnVal, args, callee->id);
        if (out.cell && out.cell.use_count() == 1) out.temp = true;
        return out;
    }
    Value fnVal = evalNode(callee);
    if (!fnVal.isFunction()) throw EvalError("'" + typeName(fnVal) + "' is not a function.");
    for (size_t i = 1; i < n->kids.size(); ++i) args.push_back(evalNode(n->kids[i].get()));
    Value out = callFunctionValue(fnVal, args, -1);
    if (out.cell && out.cell.use_count() == 1) out.temp = true;
    return out;
}

// Offers a failed call to method_missing, first as (object, name, argument vector), then as
// (object, name). found tells an undefined result from no handler at all. args[0] must be the
// object, as the real arguments are taken from the second on.
Value Interpreter::methodMissing(const Value& obj, int nameId, std::vector<Value>& args, bool& found) {
    found = false;
    OverloadSet* mm = functionSet(N_method_missing);
    if (!mm) return Value();
    Value out;
    bool guardFailed = false;
    VectorT rest(args.begin() + 1, args.end());
    std::vector<Value> three{obj, Value::fromString(names.name(nameId)), makeValue(std::move(rest))};
    if (tryDispatch(*mm, three, out, guardFailed)) {
        found = true;
        return out;
    }
    std::vector<Value> two{obj, Value::fromString(names.name(nameId))};
    if (tryDispatch(*mm, two, out, guardFailed)) {
        found = true;
        // The two-parameter form may return a function, which is then called with the arguments,
        // so obj.f(1, 2) ends up calling that function with 1 and 2.
        if (args.size() > 1 && out.isFunction()) {
            std::vector<Value> callArgs(args.begin() + 1, args.end());
            return call(out, callArgs);
        }
        return out;
    }
    return Value();
}

// Calls obj.name(...) by trying in turn the functions of that name with obj as first argument, a
// function stored in the attribute, and method_missing.
Value Interpreter::evalMethodCall(const AstNode* n) {
    Value obj = evalNode(n->kids[0].get());
    ArgVec argVec(*this);
    std::vector<Value>& args = argVec.v;
    args.push_back(obj);
    for (size_t i = 1; i < n->kids.size(); ++i) args.push_back(evalNode(n->kids[i].get()));
    bool guardFailed = false;
    auto f = functions_.find(n->id);
    if (f != functions_.end()) {
        std::shared_ptr<OverloadSet> set = f->second;
        Value out;
        if (tryDispatch(*set, args, out, guardFailed)) {
            if (out.cell && out.cell.use_count() == 1) out.temp = true;
            return out;
        }
    }
    if (obj.isObject()) {
        auto& o = *std::get<std::shared_ptr<DynObject>>(obj.cell->v);
        auto it = o.attrs.find(n->text);
        if (it != o.attrs.end() && it->second.isFunction()) {
            std::vector<Value> rest(args.begin() + 1, args.end());
            // Copied because the call may replace the attribute that holds the function being run.
            Value fnv = it->second;
            // The object is not among the arguments here, as rest leaves it out, and travels in
            // pendingSelf_ instead. Clear empties it again, also after an exception, so that a
            // later call does not pick up the wrong object.
            pendingSelf_ = obj;
            struct Clear {
                Interpreter& in;
                ~Clear() { in.pendingSelf_ = Value(); }
            } clear{*this};
            return callFunctionValue(fnv, rest, n->id);
        }
    }
    bool found = false;
    Value mm = methodMissing(obj, n->id, args, found);
    if (found) return mm;
    // With no arguments and no function of that name, obj.name() reads the attribute, and creates
    // it as undefined if it is missing.
    if (obj.isObject() && args.size() == 1 && f == functions_.end()) return attrSlot(obj, n->id, false);
    if (f != functions_.end()) dispatchError(n->id, args, guardFailed);
    throw EvalError("'" + n->text + "' is not a function.");
}

Value Interpreter::evalDot(const AstNode* n) { return dotValue(evalNode(n->kids[0].get()), n); }

// Reads obj.name: a function taking just the object comes first, which is how declared attributes
// get to their getters, then the stored attribute, then method_missing. After that a missing
// attribute is created as undefined, unless the object has explicitAttrs.
Value Interpreter::dotValue(const Value& obj, const AstNode* n) {
    std::vector<Value> args{obj};
    bool guardFailed = false;
    auto f = functions_.find(n->id);
    if (f != functions_.end()) {
        std::shared_ptr<OverloadSet> set = f->second;
        Value out;
        if (tryDispatch(*set, args, out, guardFailed)) return out;
    }
    if (obj.isObject()) {
        auto& o = *std::get<std::shared_ptr<DynObject>>(obj.cell->v);
        auto it = o.attrs.find(n->text);
        if (it != o.attrs.end()) return it->second;
        bool found = false;
        Value mm = methodMissing(obj, n->id, args, found);
        if (found) return mm;
        if (o.explicitAttrs) throw EvalError("'" + n->text + "' is not a function.");
        return attrSlot(obj, n->id, false);
    }
    bool found = false;
    Value mm = methodMissing(obj, n->id, args, found);
    if (found) return mm;
    if (f != functions_.end()) dispatchError(n->id, args, guardFailed);
    throw EvalError("'" + n->text + "' is not a function.");
}

Value Interpreter::evalIndex(const AstNode* n) {
    Value obj = evalNode(n->kids[0].get());
    Value idx = evalNode(n->kids[1].get());
    return indexValue(obj, idx);
}

// Looks up obj[idx] for the built-in containers and leaves other combinations to the [] functions.
// Elements of vectors and maps come back as handles on their own cells, which evalAssign and
// evalPrefix rely on to change them.
Value Interpreter::indexValue(const Value& obj, const Value& idx) {
    Kind k = kindOf(obj);
    if (k == Kind::Vector && idx.isNumber()) {
        VectorT& v = obj.vec();
        long long i = idx.num().as<long long>();
        // With 3 elements, 0 to 2 are valid. Negative indices are rejected and do not count from
        // the end.
        if (i < 0 || static_cast<size_t>(i) >= v.size()) throw std::out_of_range("Vector index out of range");
        Value e = v[static_cast<size_t>(i)];
        if (obj.constant) e.constant = true;
        return e;
    }
    if (k == Kind::Map && idx.isString()) {
        auto& m = obj.map();
        auto it = m.find(idx.str());
        // Looking up a missing key adds it with an undefined value, even when it is just read.
        // That gives m["k"] = v a cell to fill, and the account is charged for the new entry
        // alone.
        if (it == m.end()) {
            it = m.emplace(idx.str(), Value::undefined()).first;
            MemoryAccount::chargeEntry(*obj.cell, it->first.capacity());
        }
        return it->second;
    }
    // The result is a new value, so changing it does not touch the string. Writers use stringChar.
    if (k == Kind::String && idx.isNumber()) {
        // an element of a constant string is constant too
        Value c = Value::number<char>(stringChar(obj, idx, false));
        c.constant = obj.constant;
        return c;
    }
    if (k == Kind::Object && idx.isString()) return attrSlot(obj, names.intern(idx.str()), false);
    std::vector<Value> args{obj, idx};
    if (OverloadSet* set = functionSet(N_index)) {
        Value out;
        bool guardFailed = false;
        if (tryDispatch(*set, args, out, guardFailed)) return out;
    }
    throw EvalError("Can not find appropriate array lookup operator '[]'.", parameterList(args));
}

// Gives a reference into the string's own buffer, valid until the string is changed. Callers must
// have checked that str is a string and idx a number.
char& Interpreter::stringChar(const Value& str, const Value& idx, bool forWrite) {
    if (forWrite && str.constant) throw EvalError("Error, cannot assign to constant value.");
    std::string& s = str.str();
    long long i = idx.num().as<long long>();
    if (i < 0 || static_cast<size_t>(i) >= s.size()) throw std::out_of_range("basic_string::at");
    return s[static_cast<size_t>(i)];
}

// Compares the cases in order until one is equal, then runs on through the following ones until a
// break. For the value 2 with cases 1, 2 and 3 and no break, the bodies of 2 and 3 run.
Value Interpreter::evalSwitch(const AstNode* n) {
    ScopeGuard g(vars_, marks_);
    Value v = evalNode(n->kids[0].get());
    bool running = false;
    for (size_t i = 1; i < n->kids.size(); ++i) {
        const AstNode* c = n->kids[i].get();
        if (c->kind == NodeKind::Case) {
            if (!running) running = equals(v, evalNode(c->kids[0].get()));
            if (!running) continue;
            evalNode(c->kids[1].get());
        } else {
            // A default starts running when it is reached, so one placed ahead of a matching case
            // runs first and falls through into it.
            running = true;
            evalNode(c->kids[0].get());
        }
        // The switch uses up a break. Continue and return stay set for the enclosing loop or
        // function.
        if (ctl == Ctl::Break) {
            ctl = Ctl::None;
            break;
        }
        if (ctl != Ctl::None) break;
    }
    return Value::undefined();
}

// Runs the try block, then the first catch clause that accepts the error, then the finally block.
Value Interpreter::evalTry(const AstNode* n) {
    Value result;
    auto runFinally = [&](bool keepResult) {
        if (!n->body) return;
        // A return or break from the try block has to survive the finally block, so it is set
        // aside while that runs. After return 1, a finally block that merely calls functions still
        // leaves 1 as the result. If the finally block itself returns or breaks, that replaces the
        // saved state.
        Ctl saved = ctl;
        Value savedRet = retVal;
        ctl = Ctl::None;
        Value f = evalNode(n->body.get());
        if (ctl == Ctl::None) {
            ctl = saved;
            retVal = savedRet;
        }
        if (keepResult) result = f;
    };
    size_t varsMark = vars_.size(), marksMark = marks_.size(), framesMark = frames_.size();
    // The exception is just stored in the handler and dealt with after it, so catch clauses do not
    // run inside a C++ catch block.
    std::exception_ptr pending;
    try {
        result = evalNode(n->kids[0].get());
    } catch (...) {
        pending = std::current_exception();
    }
    if (pending) {
        // unwind whatever the failing code left behind
        while (frames_.size() > framesMark) popFrame();
        vars_.resize(varsMark);
        marks_.resize(marksMark);
        ctl = Ctl::None;
        Value ex;
        // An exception that cannot be shown to a script skips the catch clauses, but the finally
        // block still runs before it goes on unchanged.
        if (!exceptionValue(pending, ex)) {
            runFinally(false);
            std::rethrow_exception(pending);
        }
        result = Value::undefined();
        try {
            for (size_t i = 1; i < n->kids.size(); ++i) {
                const AstNode* c = n->kids[i].get();
                ScopeGuard g(vars_, marks_);
                if (!c->paramNames.empty()) {
                    // A negative type accepts every error. Otherwise the id has to be the same, or
                    // the class id for an object: a clause for one error type does not catch
                    // related ones.
                    int t = c->paramTypes[0];
                    if (t >= 0 && typeIdOf(ex) != t) {
                        if (!(ex.isObject() && std::get<std::shared_ptr<DynObject>>(ex.cell->v)->classId == t))
                            continue;
                    }
                    declare(c->paramNames[0], ex);
                }
                // The guard is evaluated after the declaration, so it can use the caught value. If
                // it is false, the next clause gets its turn and the guard object removes the
                // variable.
                if (c->guard) {
                    Value gv = evalNode(c->guard.get());
                    if (!gv.isBool()) throw EvalError("Guard condition not boolean");
                    if (!gv.asBool()) continue;
                }
                result = evalNode(c->body.get());
                break;
            }
            // An exception no clause matches is dropped, as scripts expect.
        } catch (...) {
            // An error raised in a clause or its guard goes on outwards, but not before the
            // finally block has run.
            runFinally(false);
            throw;
        }
    }
    // Stands outside the try above, so an error from the finally block itself does not make it run
    // twice.
    runFinally(true);
    return result;
}

// Adds a script function under its name. The node pointer shares ownership of the current tree, so
// the function can still be called after the evaluation that defined it has ended. Constructors
// carry their class id, and others get -1.
Value Interpreter::evalDef(const AstNode* n) {
    bool ctor = n->flag;
    auto f = std::make_shared<ScriptFunction>(NodePtr(currentRoot_, const_cast<AstNode*>(n)),
                                              ctor ? n->classId : -1, ctor);
    addFunction(n->id, f);
    // Makes the class known to isKnownType even if its method is defined before, or without, a
    // class block.
    if (n->classId >= 0) classAttrs[n->classId];
    return Value::undefined();
}

// Creates a function value and binds its captures right away, as handles on the current locals or
// globals. A name that does not exist fails here and not at the first call. Giving the variable a
// new handle later does not affect the lambda.
Value Interpreter::evalLambda(const AstNode* n) {
    auto f = std::make_shared<ScriptFunction>(NodePtr(currentRoot_, const_cast<AstNode*>(n)), -1, false);
    for (int c : n->captures) {
        const Value* v = findVar(c);
        Value cv;
        if (v) cv = *v;
        else if (!lookupGlobal(c, cv)) throw EvalError("Can not find object: " + names.name(c));
        f->captures.emplace_back(c, cv);
    }
    return Value::fromFunction(f);
}

// Builds a string from literal pieces, which must be strings, and expressions, which go through
// toString and may therefore call to_string functions.
Value Interpreter::evalInterp(const AstNode* n) {
    std::string s;
    for (auto& k : n->kids) {
        if (k->kind == NodeKind::Literal) s += k->value.str();
        else s += toString(evalNode(k.get()));
    }
    return Value::fromString(std::move(s));
}

} // namespace harlune::script
