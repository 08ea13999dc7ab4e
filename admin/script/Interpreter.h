#pragma once
// The evaluator: scopes, frames, globals and functions of one engine, and the
// tree-walking evaluation of parsed scripts.
#include "admin/script/AstNode.h"
#include "admin/script/Callable.h"
#include "admin/script/EvalError.h"
#include "admin/script/NameTable.h"
#include "admin/script/OverloadSet.h"
#include "admin/script/Value.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace harlune::script {

class Interpreter {
public:
    Interpreter();
    ~Interpreter();
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    NameTable names;

    // Parses and runs a text in the current scope; returns its value.
    Value eval(const std::string& text, const std::string& file);
    NodePtr parse(const std::string& text, const std::string& file);
    // Runs a parsed tree (or any node of one) in the current scope.
    Value evalTree(const NodePtr& root);

    // Calls a function value (or overload set) with argument handles.
    Value call(const Value& fn, std::vector<Value>& args);
    Value callNamed(int nameId, std::vector<Value>& args);
    // Dispatches among overloads; false when none accepts the arguments
    // (a failure inside the chosen function throws as usual).
    bool tryDispatch(OverloadSet& set, std::vector<Value>& args, Value& out, bool& guardFailed);
    bool hasFunction(int nameId) const { return functions_.count(nameId) != 0; }
    OverloadSet* functionSet(int nameId);
    std::shared_ptr<OverloadSet> functionSetPtr(int nameId) const {
        auto it = functions_.find(nameId);
        return it == functions_.end() ? nullptr : it->second;
    }

    // Registration (the standard library and the host).
    void addFunction(const std::string& name, const CallablePtr& f);
    void addFunction(int nameId, const CallablePtr& f);
    void addBuiltin(const std::string& name, std::vector<int> paramTypes,
                    std::function<Value(Interpreter&, std::vector<Value>&)> body);
    void addVariadic(const std::string& name, std::function<Value(Interpreter&, std::vector<Value>&)> body);
    // Top-level variables of the outermost frame (invisible to functions).
    void addTopLevel(const std::string& name, const Value& v);
    // Globals (visible everywhere). addGlobal throws when the name exists.
    void addGlobal(const std::string& name, const Value& v);
    void setGlobal(const std::string& name, const Value& v);
    bool lookupGlobal(int id, Value& out) const;

    // Types.
    std::string typeName(const Value& v) const { return names.name(typeIdOf(v)); }
    // How parameter p takes v (see ParamMatcher), counting conversions the
    // script registered with add_type_conversion.
    int matchParam(const ParamSpec& p, const Value& v);
    // v converted to a type by a registered conversion (v itself when none).
    Value convert(const Value& v, int toId);
    int registerHostType(std::type_index t, const std::string& name);
    int hostTypeId(std::type_index t);
    using Caster = void* (*)(void*);
    void addBaseClass(int derivedId, int baseId, Caster c);
    // Caster from a derived type to a base, or null when not registered.
    Caster baseCaster(int derivedId, int baseId) const;
    bool isKnownType(int id) const;
    // A further name of a type ("long" for int64_t on this platform).
    void addTypeAlias(const std::string& name, int typeId) { typeAliases_[names.intern(name)] = typeId; }
    // The type a name stands for (a type, class or alias name), or -1.
    int typeByName(const std::string& name) const;
    void addConversion(int fromId, int toId, const Value& fn) { conversions_[{fromId, toId}] = fn; }
    // The memory an object of a host type holds, for the memory account.
    void setHostSize(int typeId, std::function<size_t(const void*)> size) { hostSizes_[typeId] = std::move(size); }
    size_t hostSize(int typeId, const void* p) const {
        auto it = hostSizes_.find(typeId);
        return it == hostSizes_.end() || !p ? 0 : it->second(p);
    }

    // Values.
    Value clone(const Value& v);
    std::string toString(const Value& v);
    bool equals(const Value& a, const Value& b);
    Value binaryOp(int opId, Number::Op op, const Value& a, const Value& b);
    void assign(const Value& lhs, const Value& rhs);
    Value makeError(int typeId, const std::string& what, const std::string& reason = std::string());
    // The script value of a caught C++ exception (false for foreign exceptions).
    bool exceptionValue(std::exception_ptr e, Value& out);
    [[noreturn]] void throwValue(const Value& v);
    [[noreturn]] void dispatchError(int nameId, const std::vector<Value>& args, bool guardFailed);
    std::string parameterList(const std::vector<Value>& args) const;

    // Frames and scopes.
    void pushFrame(const Value& self);
    void popFrame();
    void declare(int id, const Value& v);
    const Value* findVar(int id) const;
    Value self() const;
    void checkStack();
    // Marks an entry from the host (eval or call); the outermost one fixes the stack limit.
    struct Entry {
        explicit Entry(Interpreter& in);
        ~Entry();
        Interpreter& in;
        uint8_t savedCtl;
        MemoryAccount* savedAccount;
    };
    Value evalBody(const AstNode* n);

    // Control flow.
    enum class Ctl : uint8_t { None, Break, Continue, Return };
    Ctl ctl = Ctl::None;
    Value retVal;

    // Script files.
    std::vector<std::string> usePaths{""};
    std::set<std::string> usedFiles;
    std::function<void(const std::string&)> output;  // print/puts go here (stdout when empty)

    // Loop iterations and calls allowed per outermost evaluation (0: no
    // limit). For hosts that must bound untrusted scripts, and for fuzzing.
    uint64_t stepLimit = 0;
    // Script function calls (and nested evaluations) that may be running at
    // once: the recursion depth.
    static constexpr uint32_t MAX_CALL_DEPTH = 10000;
    // Called every WATCHDOG_INTERVAL steps of an evaluation when set; it may
    // throw to end the evaluation (a host's bound on running time).
    std::function<void()> watchdog;
    static constexpr uint64_t WATCHDOG_INTERVAL = 1024;
    void step() {
        ++steps_;
        if (stepLimit && steps_ > stepLimit) throw EvalError("Step limit exceeded");
        if (watchdog && steps_ % WATCHDOG_INTERVAL == 0) watchdog();
    }

    // Bytes of string and container contents that this engine's values may
    // hold (0: no limit); past it the operation that grows them raises an
    // evaluation error.
    void setMemoryLimit(size_t bytes) { memory_->limit = bytes; }
    size_t memoryLimit() const { return memory_->limit; }
    size_t memoryUsed() const { return memory_->used(); }
    // Memory the host holds for the script outside its values (its objects):
    // holdMemory raises an evaluation error, holding nothing, past the limit.
    void holdMemory(size_t bytes) { memory_->hold(bytes); }
    void releaseMemory(size_t bytes) { memory_->unhold(bytes); }

    // When set, eval_file() and use() read their file through it instead of
    // the use paths: it gets the function's name and the name the script
    // gave, sets the name that errors report and returns the text, or throws.
    std::function<std::string(const std::string& function, const std::string& name, std::string& found)>
        fileReader;

    // Class attribute lists.
    std::unordered_map<int, std::vector<int>> classAttrs;

    std::vector<int> functionNames() const;
    std::vector<std::pair<int, Value>> visibleObjects() const;

    Value evalNode(const AstNode* n);

private:
    friend class ScriptFunction;
    struct Frame {
        size_t varBase;
        size_t markBase;
        Value self;
    };

    // Gives an evaluation error passing node n its position and call stack.
    [[gnu::cold]] void noteError(EvalError& e, const AstNode* n);
    [[gnu::cold, gnu::noinline]] Value evalOnDeepStack(const AstNode* n);
    bool charged(std::vector<Value>& args, const Value& out);
    Value evalBlock(const AstNode* n);
    Value evalStatements(const AstNode* n);
    Value evalId(const AstNode* n);
    Value evalAssign(const AstNode* n);
    Value evalCall(const AstNode* n);
    Value evalMethodCall(const AstNode* n);
    Value evalDot(const AstNode* n);
    Value evalIndex(const AstNode* n);
public:
    Value indexValue(const Value& obj, const Value& idx);
    // The character s[i] of a string, bounds-checked (std::out_of_range);
    // for a write the string must not be constant.
    char& stringChar(const Value& str, const Value& idx, bool forWrite);

private:
    Value dotValue(const Value& obj, const AstNode* n);
    Value evalTry(const AstNode* n);
    Value evalSwitch(const AstNode* n);
    Value evalDef(const AstNode* n);
    Value evalLambda(const AstNode* n);
    Value evalInterp(const AstNode* n);
    Value evalUnary(const AstNode* n);
    Value evalPrefix(const AstNode* n);
    bool condition(const AstNode* n);
    int matchParamDirect(const ParamSpec& p, const Value& v);
    bool hasConversion(const ParamSpec& p, const Value& v) const;
    bool tryNumber(const AstNode* n, Number& out);
    Value compoundAssign(const AstNode* n, const Value& lhs, const Value& rhs);
    bool toCondition(const Value& v);
    Value declareVar(const AstNode* n, const Value& init, bool hasInit);
    Value& attrSlot(const Value& obj, int nameId, bool forWrite);
    Value callFunctionValue(const Value& fn, std::vector<Value>& args, int nameId);
    Value methodMissing(const Value& obj, int nameId, std::vector<Value>& args, bool& found);

public:
    // Argument vectors are reused, so that a call allocates none.
    struct ArgVec {
        explicit ArgVec(Interpreter& in) : in(in) {
            if (!in.argPool_.empty()) {
                v = std::move(in.argPool_.back());
                in.argPool_.pop_back();
            }
        }
        ~ArgVec() {
            v.clear();
            if (in.argPool_.size() < 64) in.argPool_.push_back(std::move(v));
        }
        Interpreter& in;
        std::vector<Value> v;
    };

private:
    std::vector<std::vector<Value>> argPool_;
    std::vector<std::pair<int, Value>> vars_;
    std::vector<size_t> marks_;
    std::vector<Frame> frames_;
    std::unordered_map<int, Value> globals_;
    std::unordered_map<int, std::shared_ptr<OverloadSet>> functions_;
    std::unordered_map<std::type_index, int> hostTypes_;
    std::set<int> hostTypeIds_;
    std::map<std::pair<int, int>, Caster> bases_;
    std::map<std::pair<int, int>, Value> conversions_;
    std::unordered_map<int, int> typeAliases_;
    std::unordered_map<int, std::function<size_t(const void*)>> hostSizes_;
    char* stackLimit_ = nullptr;   // below this: "Call stack depth exceeded"
    char* switchLimit_ = nullptr;  // below this: evaluation goes on on a deep stack
    int deepStacks_ = 0;           // deep stacks in use
    uint32_t callDepth_ = 0;       // script functions and nested evaluations running
    NodePtr currentRoot_;   // owner of the tree being run (functions keep it alive)
    Value pendingSelf_;     // `this` for the next script function call (o.f() on an attribute)
    int evalDepth_ = 0;
    uint64_t steps_ = 0;
    MemoryAccount* memory_;
};

} // namespace harlune::script
