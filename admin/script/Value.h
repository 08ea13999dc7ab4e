#pragma once
// A script value: a shared handle to a typed object plus the flags of the
// handle (const, and "temporary" for the fresh result of an expression).
// Variables, container elements and arguments all hold handles, so several
// names can alias one object.
#include "admin/script/CellAllocator.h"
#include "admin/script/EvalError.h"
#include "admin/script/MemoryAccount.h"
#include "admin/script/NameTable.h"
#include "admin/script/Number.h"
#include "admin/script/ReleaseQueue.h"

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace harlune::script {

class Callable;
struct Cell;
struct AstNode;

class Value {
public:
    Value() = default;
    explicit Value(std::shared_ptr<Cell> c, bool isConst = false, bool isTemp = false)
        : cell(std::move(c)), constant(isConst), temp(isTemp) {}

    // A fresh undefined object (a declared variable before its first assignment).
    static Value undefined();
    static Value fromBool(bool b);
    static Value fromNumber(const Number& n);
    template <class T> static Value number(T v) { return fromNumber(Number::of<T>(v)); }
    static Value fromString(std::string s);
    static Value fromFunction(std::shared_ptr<Callable> f);

    std::shared_ptr<Cell> cell;
    bool constant = false;
    bool temp = false;

    bool isUndef() const;
    bool isBool() const;
    bool isNumber() const;
    bool isString() const;
    bool isVector() const;
    bool isMap() const;
    bool isFunction() const;
    bool isObject() const;
    bool isHost() const;

    bool& asBool() const;
    Number& num() const;
    std::string& str() const;
    std::vector<Value>& vec() const;
    std::map<std::string, Value>& map() const;
    const std::shared_ptr<Callable>& func() const;

    bool sameObject(const Value& o) const { return cell == o.cell; }
    // The handle without its temporary flag, as stored in a variable.
    Value stored() const { return Value(cell, constant, false); }
};

using VectorT = std::vector<Value>;
using MapT = std::map<std::string, Value>;

struct PairT {
    Value first, second;
};
struct MapPairT {
    Value first, second;
};

// A dynamic object: the instances of script classes.
struct DynObject {
    int classId = N_Dynamic_Object;
    MapT attrs;
    bool explicitAttrs = false;
};

// An object of a registered host type. `ptr` is null for a null pointer.
struct HostObj {
    std::shared_ptr<void> ptr;
    int typeId = N_void;
    bool pointer = false;    // the host gave a pointer
    bool reference = false;  // the host gave a reference (the object is not ours)
    size_t bytes = 0;        // what an object held by value holds (see Interpreter::setHostSize)
};

struct TypeInfoT {
    int typeId = N_void;
    bool undefType = false;
    bool constType = false;
    bool referenceType = false;
    bool pointerType = false;
};

// A view of the elements of a container, taken when the range was made.
struct RangeT {
    std::shared_ptr<std::vector<Value>> items;
    size_t begin = 0;
    size_t end = 0;
    bool retro = false;
};

// An exception object as scripts see it.
struct ErrorT {
    int typeId = N_runtime_error;
    std::string what;
    std::string reason;
    std::shared_ptr<const EvalError> evalError;  // an interpreter error: its position and call stack
};

// A node of a parse tree, as scripts see it, with the whole parse it belongs
// to when the script may change that tree (none for a function's tree or a
// node of an error's call stack).
struct NodeRef {
    std::shared_ptr<AstNode> node;
    std::shared_ptr<AstNode> root;
};

struct FutureT {
    Value result;
};

enum class Kind : uint8_t {
    Undef, Bool, Number, String, Vector, Map, Pair, MapPair, Function, Object, Host, TypeInfo, Range, Error, Future,
    Node
};

struct Cell {
    std::variant<std::monostate, bool, Number, std::string, VectorT, MapT, PairT, MapPairT, std::shared_ptr<Callable>,
                 std::shared_ptr<DynObject>, HostObj, TypeInfoT, RangeT, ErrorT, FutureT, NodeRef>
        v;
    // The memory account this cell's contents are charged to, what it was
    // charged, and for a map the entries it had then.
    MemoryAccount* account = nullptr;
    size_t charged = 0;
    size_t chargedEntries = 0;

    Cell() = default;
    Cell(const Cell&) = delete;
    Cell& operator=(const Cell&) = delete;
    ~Cell() {
        if (account) MemoryAccount::dropCharge(*this);
        if (holdsValues()) ReleaseQueue::release(*this);
    }
    Kind kind() const { return static_cast<Kind>(v.index()); }
    bool holdsContents() const {
        Kind k = kind();
        return k == Kind::String || k == Kind::Vector || k == Kind::Map || k == Kind::Range || k == Kind::Error ||
               k == Kind::Host;
    }
    // Whether the contents may own other cells (directly or through a
    // function, object, host object or parse tree).
    bool holdsValues() const {
        Kind k = kind();
        return k != Kind::Undef && k != Kind::Bool && k != Kind::Number && k != Kind::String && k != Kind::TypeInfo;
    }
};

// Brings the cell's memory charge up to date after it was made or changed.
inline void chargeCell(Cell& c) {
    if (c.account || (c.holdsContents() && MemoryAccount::current())) MemoryAccount::charge(c);
}
inline void chargeValue(const Value& v) {
    if (v.cell) chargeCell(*v.cell);
}

inline Kind kindOf(const Value& v) { return v.cell ? v.cell->kind() : Kind::Undef; }
inline bool Value::isUndef() const { return kindOf(*this) == Kind::Undef; }
inline bool Value::isBool() const { return kindOf(*this) == Kind::Bool; }
inline bool Value::isNumber() const { return kindOf(*this) == Kind::Number; }
inline bool Value::isString() const { return kindOf(*this) == Kind::String; }
inline bool Value::isVector() const { return kindOf(*this) == Kind::Vector; }
inline bool Value::isMap() const { return kindOf(*this) == Kind::Map; }
inline bool Value::isFunction() const { return kindOf(*this) == Kind::Function; }
inline bool Value::isObject() const { return kindOf(*this) == Kind::Object; }
inline bool Value::isHost() const { return kindOf(*this) == Kind::Host; }
inline bool& Value::asBool() const { return std::get<bool>(cell->v); }
inline Number& Value::num() const { return std::get<Number>(cell->v); }
inline std::string& Value::str() const { return std::get<std::string>(cell->v); }
inline VectorT& Value::vec() const { return std::get<VectorT>(cell->v); }
inline MapT& Value::map() const { return std::get<MapT>(cell->v); }
inline const std::shared_ptr<Callable>& Value::func() const { return std::get<std::shared_ptr<Callable>>(cell->v); }

inline std::shared_ptr<Cell> newCell() { return std::allocate_shared<Cell>(CellAllocator<Cell>()); }

template <class T> Value makeValue(T&& content) {
    auto c = newCell();
    c->v = std::forward<T>(content);
    chargeCell(*c);
    return Value(std::move(c), false, true);
}

inline Value Value::undefined() { return Value(newCell(), false, false); }
inline Value Value::fromBool(bool b) { return makeValue(b); }
inline Value Value::fromNumber(const Number& n) { return makeValue(n); }
inline Value Value::fromString(std::string s) { return makeValue(std::move(s)); }
inline Value Value::fromFunction(std::shared_ptr<Callable> f) { return makeValue(std::move(f)); }

// The id of the value's type name ("int", "Vector", a host type, ...).
int typeIdOf(const Value& v);

} // namespace harlune::script
