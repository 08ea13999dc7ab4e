/*
 * Fills an interpreter with the built-in functions, type constants and globals that scripts use.
 * Most entries go through def(), which wraps parameter specs and a lambda in a HostFunction and
 * adds it under a script name; entries that share a name are told apart by their specs. The bodies
 * read arguments by position and rely on those specs having matched first. The algorithms list a
 * container with elements(), call script functions through callF() and gather results in a Sink.
 * Failures reach the script as EvalError or standard exceptions.
 */
#include "admin/script/StandardLibrary.h"

#include "admin/script/ArithmeticError.h"
#include "admin/script/BoundFunction.h"
#include "admin/script/EvalError.h"
#include "admin/script/HostFunction.h"
#include "admin/script/Interpreter.h"
#include "admin/script/Json.h"
#include "admin/script/ParseTreeEditor.h"
#include "admin/script/ScriptFunction.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <typeindex>

namespace harlune::script {

namespace {

using Args = std::vector<Value>;

// Gives 0 for a match and a negative number for none, which is how callable() reads a matcher's
// result. The address of this function also serves as a mark: paramType() compares matchers with
// it to report a parameter as a number.
int matchNumber(Interpreter&, const Value& v, int) { return v.isNumber() ? 0 : -1; }

// Sizes and string positions reach scripts as unsigned long. A failed search passes
// std::string::npos through here, so the script sees the largest value of that type and not -1.
Value sizeValue(size_t n) { return Value::number<unsigned long>(n); }

// What a container keeps when a value is added by value: a temporary is stored as it is, anything
// else is cloned so that the element does not follow later changes to the script's variable.
Value storedCopy(Interpreter& in, const Value& v) { return v.temp ? v.stored() : in.clone(v); }

// A member of a new pair: the argument's own object, as arguments are passed
// by reference (so a pair made of a variable, inserted with insert_ref,
// aliases that variable); a constant such as a literal is copied, so that
// the member stays assignable.
Value pairMember(Interpreter& in, const Value& v) { return v.constant ? in.clone(v) : v.stored(); }

// Builds a range over a list that the range itself owns. The items sit behind a shared pointer, so
// copying a RangeT copies only its positions and direction, not the elements.
Value makeRange(std::vector<Value> items) {
    RangeT r;
    // The size must be read before the move on the next line, which leaves the vector without its
    // elements.
    r.end = items.size();
    r.items = std::make_shared<std::vector<Value>>(std::move(items));
    return makeValue(std::move(r));
}

// Gives a changeable reference although the Value is const, because the range lives in the cell
// the Value points to. pop_front and pop_back depend on this to move the script's own range. The
// value must hold a range, or std::get throws.
RangeT& rangeOf(const Value& v) { return std::get<RangeT>(v.cell->v); }

// The type of `_`, the placeholder of bind().
const char* const PLACEHOLDER_TYPE = "Placeholder_Object";

// The index of a name is cast to NumType in installCore(), so the names must stand in the order of
// that enum and number NUM_TYPE_COUNT.
const char* const NUMERIC_NAMES[] = {"char", "int8_t", "uint8_t", "int16_t", "uint16_t", "int", "uint32_t",
                                     "int64_t", "size_t", "long_long", "unsigned_long_long", "float", "double",
                                     "long_double"};

} // namespace

// The type id of -1 names no single type and leaves the decision to matchNumber, so one entry
// serves every numeric type.
ParamSpec StandardLibrary::number() { return ParamSpec{-1, matchNumber}; }

// The result type is only recorded on the function, where get_param_types reads it. Nothing here
// checks that the body returns that type, so a changed body needs its result type changed by hand.
void StandardLibrary::def(Interpreter& in, const std::string& name, std::vector<ParamSpec> params, Body body,
                          int resultType) {
    auto f = std::make_shared<HostFunction>(std::move(params), std::move(body));
    f->resultType = resultType;
    in.addFunction(name, f);
}

// Lists the elements of a container in a new vector. The callers loop over that list, so a script
// function that grows or empties the source container during the loop does not disturb the
// iteration.
std::vector<Value> StandardLibrary::elements(Interpreter& in, const Value& c) {
    switch (kindOf(c)) {
    case Kind::Vector: return c.vec();
    case Kind::Map: {
        std::vector<Value> out;
        // A map is listed as Map_Pair values. The key is a fresh string marked constant, since
        // changing it could not rename the entry in the map.
        for (auto& e : c.map()) {
            Value k = Value::fromString(e.first);
            k.constant = true;
            out.push_back(makeValue(MapPairT{k.stored(), e.second}));
        }
        return out;
    }
    case Kind::String: {
        std::vector<Value> out;
        out.reserve(c.str().size());
        // Each character becomes a value of its own, so assigning to an element of the list leaves
        // the string unchanged.
        for (char ch : c.str()) out.push_back(Value::number<char>(ch).stored());
        return out;
    }
    case Kind::Range: {
        RangeT& r = rangeOf(c);
        std::vector<Value> out;
        if (r.retro) {
            // The test compares before it decrements, so the unsigned index cannot wrap below
            // zero. With begin 1 and end 3 the loop visits 2, then 1, and with begin equal to end
            // it visits nothing.
            for (size_t i = r.end; i-- > r.begin;) out.push_back((*r.items)[i]);
        } else {
            for (size_t i = r.begin; i < r.end; ++i) out.push_back((*r.items)[i]);
        }
        return out;
    }
    default:
        // Every other kind, such as a number or a Pair, ends here. Algorithms declare their
        // container parameter as any(), so this is where a wrong argument to them is noticed.
        throw EvalError("Error with function dispatch: not a container", in.parameterList({c}));
    }
}

// The groups find each other by name when a function is called, not when it is installed. For
// example, == of two Vectors calls eq, which installPrelude() adds only after installContainers()
// has run.
void StandardLibrary::install(Interpreter& in) {
    installCore(in);
    installStrings(in);
    installContainers(in);
    installPrelude(in);
    installRuntime(in);
}

void StandardLibrary::installCore(Interpreter& in) {
    // type constants
    auto typeConstant = [&in](const std::string& name, int id) {
        // Makes one constant per type, named after it with _type at the end: the synonym long
        // below gives long_type. The value is marked constant, which the functions that change a
        // value test for.
        TypeInfoT t;
        t.typeId = id;
        Value v = makeValue(t);
        v.constant = true;
        in.setGlobal(name + "_type", v);
    };
    // Walks the type ids from N_void to N_long_double as consecutive numbers, so a new type must
    // be placed between them to get its constant. Ranges and futures are left out and have none.
    for (int id = N_void; id <= N_long_double; ++id) {
        if (id == N_Range || id == N_future) continue;
        typeConstant(in.names.name(id), id);
    }
    // arithmetic and comparison operators as functions
    const char* binOps[] = {"+", "-", "*", "/", "%", "<<", ">>", "&", "|", "^"};
    for (const char* op : binOps) {
        // The operator text is turned into its enum value once, at installation. The lambda
        // captures that value by copy, because the loop variable is gone by the time a script
        // calls it.
        Number::Op o = Number::opOf(op);
        // The declared result is N_Number and not a fixed type, since Number::binary decides the
        // concrete numeric type from the operands on each call.
        def(in, op, {number(), number()},
            [o](Interpreter&, Args& a) { return Value::fromNumber(Number::binary(o, a[0].num(), a[1].num())); },
            N_Number);
    }
    const char* cmpOps[] = {"==", "!=", "<", "<=", ">", ">="};
    for (const char* op : cmpOps) {
        Number::Op o = Number::opOf(op);
        def(in, op, {number(), number()},
            [o](Interpreter&, Args& a) { return Value::fromBool(Number::compare(o, a[0].num(), a[1].num())); },
            N_bool);
        def(
            in, op, {type(N_string), type(N_string)},
            [o](Interpreter& in, Args& a) { return in.binaryOp(N_eq, o, a[0], a[1]); }, N_bool);
    }
    // Joins into a new string, so neither operand changes.
    def(
        in, "+", {type(N_string), type(N_string)},
        [](Interpreter&, Args& a) { return Value::fromString(a[0].str() + a[1].str()); }, N_string);
    def(
        in, "==", {type(N_bool), type(N_bool)},
        [](Interpreter&, Args& a) { return Value::fromBool(a[0].asBool() == a[1].asBool()); }, N_bool);
    def(
        in, "!=", {type(N_bool), type(N_bool)},
        [](Interpreter&, Args& a) { return Value::fromBool(a[0].asBool() != a[1].asBool()); }, N_bool);
    for (char op : {'-', '+', '~'})
        def(
            in, std::string(1, op), {number()},
            [op](Interpreter&, Args& a) { return Value::fromNumber(Number::unary(op, a[0].num())); }, N_Number);
    def(
        in, "!", {type(N_bool)}, [](Interpreter&, Args& a) { return Value::fromBool(!a[0].asBool()); }, N_bool);
    // Functions are equal only when both values hold the same function object. Two bind() calls
    // with the same arguments make two objects and therefore compare unequal.
    def(
        in, "==", {type(N_Function), type(N_Function)},
        [](Interpreter&, Args& a) { return Value::fromBool(a[0].func() == a[1].func()); }, N_bool);
    // Only the type ids count. The flags for constant, reference, pointer and undefined do not
    // take part, so the types of a constant int and of a plain int are equal.
    def(
        in, "==", {type(N_Type_Info), type(N_Type_Info)},
        [](Interpreter&, Args& a) {
            return Value::fromBool(std::get<TypeInfoT>(a[0].cell->v).typeId ==
                                   std::get<TypeInfoT>(a[1].cell->v).typeId);
        },
        N_bool);

    // numeric conversions (C casts) and parsing from strings
    struct Alias {
        const char* name;
        NumType t;
    };
    std::vector<Alias> aliases;
    // The first NUM_TYPE_COUNT entries are the types' own names and the synonyms follow. The loop
    // below tells the two groups apart by position alone, so synonyms must be added after this
    // line's entries.
    for (int k = 0; k < NUM_TYPE_COUNT; ++k) aliases.push_back({NUMERIC_NAMES[k], static_cast<NumType>(k)});
    aliases.push_back({"long", NumType::Long});
    aliases.push_back({"unsigned_int", NumType::UInt});
    aliases.push_back({"unsigned_long", NumType::ULong});
    aliases.push_back({"int32_t", NumType::Int});
    aliases.push_back({"uint64_t", NumType::ULong});
    aliases.push_back({"short", NumType::Int16});
    aliases.push_back({"unsigned_short", NumType::UInt16});
    aliases.push_back({"unsigned_char", NumType::UInt8});
    for (size_t k = 0; k < aliases.size(); ++k) {
        const Alias& al = aliases[k];
        NumType t = al.t;
        // Only synonyms get here, as the type's own name already has its constant from the loop
        // over the ids. Adding NumType to N_char gives the type id, which holds only while both
        // enums list the numeric types in the same order.
        if (k >= static_cast<size_t>(NUM_TYPE_COUNT)) {
            typeConstant(al.name, N_char + static_cast<int>(t));
            in.addTypeAlias(al.name, N_char + static_cast<int>(t));
        }
        // Conversion between numbers, such as int(3.7), takes any numeric argument and leaves the
        // change of value to convertTo(). The matching to_ function below is the one that reads
        // text.
        def(in, al.name, {number()}, [t](Interpreter&, Args& a) { return Value::fromNumber(a[0].num().convertTo(t)); });
        def(in, std::string("to_") + al.name, {type(N_string)}, [t](Interpreter&, Args& a) {
            // The generic lambda is given a value of the C++ type that belongs to t. Only its type
            // is used, to choose which kind of stream input gets compiled in.
            return withNumType(t, [&](auto z) {
                using T = decltype(z);
                // Stream input skips leading blanks and stops at the first character that does not
                // fit: to_int("42abc") gives 42. Text without a number gives 0 and one out of
                // range gives the nearest limit of the type. Neither case raises an error.
                std::istringstream is(a[0].str());
                if constexpr (sizeof(T) == 1) {
                    // a char parses as a character, the 8-bit integers as numbers
                    if constexpr (std::is_same_v<T, char>) {
                        // Takes the first character that is not blank, so to_char("65") gives the
                        // character 6. Empty text leaves the initial 0.
                        char c = 0;
                        is >> c;
                        return Value::number<char>(c);
                    } else {
                        // Reading straight into an 8-bit integer would take a single character, so
                        // the number goes through an int first. The cast then keeps the low eight
                        // bits: "300" read as uint8_t gives 300 - 256 = 44.
                        int v = 0;
                        is >> v;
                        return Value::number<T>(static_cast<T>(v));
                    }
                } else {
                    T v{};
                    is >> v;
                    return Value::number<T>(v);
                }
            });
        });
    }
    def(in, "to_string", {type(N_string)}, [](Interpreter&, Args& a) { return Value::fromString(a[0].str()); });
    def(in, "to_string", {type(N_bool)},
        [](Interpreter&, Args& a) { return Value::fromString(a[0].asBool() ? "true" : "false"); });
    def(in, "to_string", {number()}, [](Interpreter&, Args& a) { return Value::fromString(a[0].num().toString()); });
    // Pair and Map_Pair are separate structs, so each member has to be picked by kind. One lambda
    // can then serve both to_string overloads registered below.
    auto pairText = [](Interpreter& in, Args& a) {
        const Value &f = kindOf(a[0]) == Kind::Pair ? std::get<PairT>(a[0].cell->v).first
                                                    : std::get<MapPairT>(a[0].cell->v).first;
        const Value &s = kindOf(a[0]) == Kind::Pair ? std::get<PairT>(a[0].cell->v).second
                                                    : std::get<MapPairT>(a[0].cell->v).second;
        return Value::fromString("<" + in.toString(f) + ", " + in.toString(s) + ">");
    };
    def(in, "to_string", {type(N_Pair)}, pairText);
    def(in, "to_string", {type(N_Map_Pair)}, pairText);
    // The separator goes before each element but the first, so there is none at the end and an
    // empty container gives []. Elements go through in.toString(), the same call that print uses.
    auto containerText = [](Interpreter& in, Args& a) {
        std::string s = "[";
        bool first = true;
        for (auto& e : elements(in, a[0])) {
            if (!first) s += ", ";
            first = false;
            s += in.toString(e);
        }
        return Value::fromString(s + "]");
    };
    def(in, "to_string", {type(N_Vector)}, containerText);
    def(in, "to_string", {type(N_Map)}, containerText);
    def(in, "to_string", {type(N_Type_Info)}, [](Interpreter& in, Args& a) {
        return Value::fromString(in.names.name(std::get<TypeInfoT>(a[0].cell->v).typeId));
    });
    // Every error type is stored as an ErrorT, but a spec names a single type id, so the same body
    // is registered once for each.
    for (int e : {N_runtime_error, N_eval_error, N_arithmetic_error, N_out_of_range, N_range_error, N_exception})
        def(in, "to_string", {type(e)},
            [](Interpreter&, Args& a) { return Value::fromString(std::get<ErrorT>(a[0].cell->v).what); });

    auto write = [](Interpreter& in, const std::string& s) {
        // The host's output function is looked up on each call, so it can be set or replaced after
        // installation. Without one, the text goes to standard output and is flushed at once, so
        // it does not wait in a buffer while the script runs on.
        if (in.output) in.output(s);
        else std::cout << s << std::flush;
    };
    // print ends the text with a line break and puts does not. That is the only difference between
    // the two.
    def(in, "print", {any()}, [write](Interpreter& in, Args& a) {
        write(in, in.toString(a[0]) + "\n");
        return Value::undefined();
    });
    def(in, "puts", {any()}, [write](Interpreter& in, Args& a) {
        write(in, in.toString(a[0]));
        return Value::undefined();
    });
}

void StandardLibrary::installStrings(Interpreter& in) {
    def(in, "string", {}, [](Interpreter&, Args&) { return Value::fromString(std::string()); });
    def(in, "string", {type(N_string)}, [](Interpreter&, Args& a) { return Value::fromString(a[0].str()); });
    def(in, "size", {type(N_string)}, [](Interpreter&, Args& a) { return sizeValue(a[0].str().size()); });
    def(in, "empty", {type(N_string)}, [](Interpreter&, Args& a) { return Value::fromBool(a[0].str().empty()); });
    def(in, "clear", {type(N_string)}, [](Interpreter&, Args& a) {
        // The function works on the caller's own string, and the specs do not look at the constant
        // flag, so each function that changes a string must test it before the first change.
        if (a[0].constant) throw EvalError("Error, cannot assign to constant value.");
        a[0].str().clear();
        return Value::undefined();
    });
    def(in, "push_back", {type(N_string), type(N_char)}, [](Interpreter&, Args& a) {
        if (a[0].constant) throw EvalError("Error, cannot assign to constant value.");
        a[0].str().push_back(static_cast<char>(a[1].num().i));
        return Value::undefined();
    });
    // the contents, read-only
    for (const char* name : {"c_str", "data"})
        def(in, name, {type(N_string)}, [](Interpreter&, Args& a) {
            // Gives a constant copy of the text. Later changes to the original string do not
            // appear in it.
            Value v = Value::fromString(a[0].str());
            v.constant = true;
            return v;
        });
    def(in, "substr", {type(N_string), number(), number()}, [](Interpreter&, Args& a) {
        const std::string& s = a[0].str();
        size_t pos = a[1].num().as<size_t>(), len = a[2].num().as<size_t>();
        // Checking here gives the same error text with every standard library. A start equal to
        // the size is allowed: for a string of 3 characters, position 3 gives an empty string and
        // 4 raises the error. A length that reaches past the end is cut by substr.
        if (pos > s.size()) throw std::out_of_range("basic_string::substr: __pos > this->size()");
        return Value::fromString(s.substr(pos, len));
    });
    using Finder = size_t (*)(const std::string&, const std::string&, size_t);
    struct F {
        const char* name;
        Finder f;
        // The start position for the form without one: 0 for the searches that run forwards, and
        // npos, which stands for the end of the string, for those that run backwards.
        size_t defPos;
    };
    const F finders[] = {
        {"find", [](const std::string& s, const std::string& t, size_t p) { return s.find(t, p); }, 0},
        {"rfind", [](const std::string& s, const std::string& t, size_t p) { return s.rfind(t, p); }, std::string::npos},
        {"find_first_of", [](const std::string& s, const std::string& t, size_t p) { return s.find_first_of(t, p); }, 0},
        {"find_last_of", [](const std::string& s, const std::string& t, size_t p) { return s.find_last_of(t, p); },
         std::string::npos},
        {"find_first_not_of",
         [](const std::string& s, const std::string& t, size_t p) { return s.find_first_not_of(t, p); }, 0},
        {"find_last_not_of",
         [](const std::string& s, const std::string& t, size_t p) { return s.find_last_not_of(t, p); },
         std::string::npos}};
    for (const F& f : finders) {
        // The function pointer and start position are copied into the lambdas, because the table
        // is a local array that ends with installStrings().
        Finder fn = f.f;
        size_t dp = f.defPos;
        def(in, f.name, {type(N_string), type(N_string)},
            [fn, dp](Interpreter&, Args& a) { return sizeValue(fn(a[0].str(), a[1].str(), dp)); });
        def(in, f.name, {type(N_string), type(N_string), number()}, [fn](Interpreter&, Args& a) {
            return sizeValue(fn(a[0].str(), a[1].str(), a[2].num().as<size_t>()));
        });
    }
    // Makes the body for trim, ltrim and rtrim, which differ only in the sides they cut. For "  ab
    // " with both sides, b is 2 and e is 3, so two characters are taken from position 2.
    auto trimmer = [](bool left, bool right) {
        return [left, right](Interpreter&, Args& a) {
            const std::string& s = a[0].str();
            const char* ws = " \t\r\n";
            size_t b = left ? s.find_first_not_of(ws) : 0;
            // On the left side, npos means that the string is empty or holds nothing but blanks,
            // so nothing is left to cut out.
            if (b == std::string::npos) return Value::fromString(std::string());
            // When only the right side is cut and the string is all blanks, e is npos. The length
            // e - b + 1 then wraps to 0 and gives an empty string. The subtraction for the other
            // case cannot wrap, since an empty string has already returned above.
            size_t e = right ? s.find_last_not_of(ws) : s.size() - 1;
            return Value::fromString(s.substr(b, e - b + 1));
        };
    };
    def(in, "trim", {type(N_string)}, trimmer(true, true));
    def(in, "ltrim", {type(N_string)}, trimmer(true, false));
    def(in, "rtrim", {type(N_string)}, trimmer(false, true));
    def(in, "[]", {type(N_string), number()}, [](Interpreter& in, Args& a) { return in.indexValue(a[0], a[1]); });
}

void StandardLibrary::installContainers(Interpreter& in) {
    // Vector
    def(in, "Vector", {}, [](Interpreter&, Args&) { return makeValue(VectorT()); });
    // The new Vector has a list of its own, so adding to one does not lengthen the other. The
    // elements are copied as Values without in.clone(), unlike in push_back.
    def(in, "Vector", {type(N_Vector)}, [](Interpreter&, Args& a) { return makeValue(VectorT(a[0].vec())); });
    // The specs ignore the constant flag, so every body that changes a container calls this first.
    // It looks at the container's own flag and not at those of its elements.
    auto checkWritable = [](const Value& v) {
        if (v.constant) throw EvalError("Error, cannot modify a constant container.");
    };
    def(in, "size", {type(N_Vector)}, [](Interpreter&, Args& a) { return sizeValue(a[0].vec().size()); });
    def(in, "empty", {type(N_Vector)}, [](Interpreter&, Args& a) { return Value::fromBool(a[0].vec().empty()); });
    def(in, "clear", {type(N_Vector)}, [checkWritable](Interpreter&, Args& a) {
        checkWritable(a[0]);
        a[0].vec().clear();
        return Value::undefined();
    });
    def(in, "push_back", {type(N_Vector), any()}, [checkWritable](Interpreter& in, Args& a) {
        checkWritable(a[0]);
        // Stores a copy, so a later assignment to the variable that was passed does not reach the
        // element. push_back_ref is the form that keeps the connection.
        a[0].vec().push_back(storedCopy(in, a[1]));
        return Value::undefined();
    });
    def(in, "push_back_ref", {type(N_Vector), any()}, [checkWritable](Interpreter&, Args& a) {
        checkWritable(a[0]);
        // Stores the argument's own object without cloning it, so the element and the script's
        // variable stay the same thing.
        a[0].vec().push_back(a[1].stored());
        return Value::undefined();
    });
    // Empty vectors and positions past the end are errors here, never a crash.
    def(in, "pop_back", {type(N_Vector)}, [checkWritable](Interpreter&, Args& a) {
        checkWritable(a[0]);
        // Calling pop_back, front or back on an empty std::vector is undefined behaviour, so the
        // size has to be tested before the library call.
        if (a[0].vec().empty()) throw std::range_error("pop_back on an empty Vector");
        a[0].vec().pop_back();
        return Value::undefined();
    });
    def(in, "front", {type(N_Vector)}, [](Interpreter&, Args& a) {
        if (a[0].vec().empty()) throw std::range_error("front of an empty Vector");
        return a[0].vec().front();
    });
    def(in, "back", {type(N_Vector)}, [](Interpreter&, Args& a) {
        if (a[0].vec().empty()) throw std::range_error("back of an empty Vector");
        return a[0].vec().back();
    });
    // Makes the body for insert_at and insert_ref_at. The flag decides between a copy of the value
    // and the argument's own object.
    auto insertAt = [checkWritable](bool ref) {
        return [checkWritable, ref](Interpreter& in, Args& a) {
            checkWritable(a[0]);
            VectorT& v = a[0].vec();
            // The position is read as a signed number so that -1 is seen as negative. Read as
            // unsigned, it would turn into a huge index.
            long long i = a[1].num().as<long long>();
            // A position equal to the size is valid and appends. With 3 elements, 0 to 3 are
            // accepted here, while erase_at accepts only 0 to 2 because it needs an existing
            // element.
            if (i < 0 || static_cast<size_t>(i) > v.size()) throw std::range_error("Cannot insert past end of range");
            v.insert(v.begin() + i, ref ? a[2].stored() : storedCopy(in, a[2]));
            return Value::undefined();
        };
    };
    def(in, "insert_at", {type(N_Vector), number(), any()}, insertAt(false));
    def(in, "insert_at", {type(N_string), number(), type(N_char)}, [](Interpreter&, Args& a) {
        if (a[0].constant) throw EvalError("Error, cannot assign to constant value.");
        std::string& s = a[0].str();
        long long i = a[1].num().as<long long>();
        if (i < 0 || static_cast<size_t>(i) > s.size()) throw std::range_error("Cannot insert past end of range");
        s.insert(s.begin() + i, static_cast<char>(a[2].num().i));
        return Value::undefined();
    });
    def(in, "erase_at", {type(N_string), number()}, [](Interpreter&, Args& a) {
        if (a[0].constant) throw EvalError("Error, cannot assign to constant value.");
        std::string& s = a[0].str();
        long long i = a[1].num().as<long long>();
        // Position size() is refused, since erasing at end() is undefined for std::string. An
        // empty string therefore has no valid position at all.
        if (i < 0 || static_cast<size_t>(i) >= s.size()) throw std::range_error("Cannot erase past end of range");
        s.erase(s.begin() + i);
        return Value::undefined();
    });
    def(in, "insert_ref_at", {type(N_Vector), number(), any()}, insertAt(true));
    def(in, "erase_at", {type(N_Vector), number()}, [checkWritable](Interpreter&, Args& a) {
        checkWritable(a[0]);
        VectorT& v = a[0].vec();
        long long i = a[1].num().as<long long>();
        if (i < 0 || static_cast<size_t>(i) >= v.size()) throw std::range_error("Cannot erase past end of range");
        v.erase(v.begin() + i);
        return Value::undefined();
    });
    def(in, "[]", {type(N_Vector), number()}, [](Interpreter&, Args& a) {
        long long i = a[1].num().as<long long>();
        if (i < 0 || static_cast<size_t>(i) >= a[0].vec().size()) throw std::out_of_range("Vector index out of range");
        // Gives the element without cloning it. The at() function below makes the same range check
        // and differs only in its error text.
        return a[0].vec()[static_cast<size_t>(i)];
    });
    // Compares two lists element by element through the script function eq. Elements with no ==
    // between them count as unequal and do not raise an error. Nested Vectors work by recursion:
    // eq finds the == for Vectors, which comes back here for the inner lists.
    auto eqAll = [](Interpreter& in, const std::vector<Value>& x, const std::vector<Value>& y) {
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i) {
            // The argument list is built anew for each pair, because callNamed() takes it as a
            // changeable vector.
            Args e{x[i], y[i]};
            Value r = in.callNamed(in.names.intern("eq"), e);
            // eq is called by name, so what answers need not be the built-in one. A result that is
            // not a bool counts as unequal.
            if (!r.isBool() || !r.asBool()) return false;
        }
        return true;
    };
    def(
        in, "==", {type(N_Vector), type(N_Vector)},
        [eqAll](Interpreter& in, Args& a) { return Value::fromBool(eqAll(in, a[0].vec(), a[1].vec())); }, N_bool);

    // Map
    def(in, "Map", {}, [](Interpreter&, Args&) { return makeValue(MapT()); });
    def(in, "Map", {type(N_Map)}, [](Interpreter&, Args& a) { return makeValue(MapT(a[0].map())); });
    def(in, "size", {type(N_Map)}, [](Interpreter&, Args& a) { return sizeValue(a[0].map().size()); });
    def(in, "empty", {type(N_Map)}, [](Interpreter&, Args& a) { return Value::fromBool(a[0].map().empty()); });
    def(in, "clear", {type(N_Map)}, [checkWritable](Interpreter&, Args& a) {
        checkWritable(a[0]);
        a[0].map().clear();
        return Value::undefined();
    });
    def(in, "count", {type(N_Map), type(N_string)},
        [](Interpreter&, Args& a) { return sizeValue(a[0].map().count(a[1].str())); });
    def(in, "erase", {type(N_Map), type(N_string)}, [checkWritable](Interpreter&, Args& a) {
        checkWritable(a[0]);
        // Returns how many entries were removed, so a missing key gives 0 and is no error.
        return sizeValue(a[0].map().erase(a[1].str()));
    });
    def(in, "at", {type(N_Map), type(N_string)}, [](Interpreter&, Args& a) {
        auto it = a[0].map().find(a[1].str());
        // A missing key is an error here, while [] on a Map adds an entry for it. Scripts that
        // must not change the map by reading it need this form or count().
        if (it == a[0].map().end()) throw std::out_of_range("map::at");
        return it->second;
    });
    def(in, "at", {type(N_Vector), number()}, [](Interpreter&, Args& a) {
        long long i = a[1].num().as<long long>();
        if (i < 0 || static_cast<size_t>(i) >= a[0].vec().size()) throw std::out_of_range("vector::_M_range_check");
        return a[0].vec()[static_cast<size_t>(i)];
    });
    def(in, "[]", {type(N_Map), type(N_string)}, [](Interpreter&, Args& a) {
        auto& m = a[0].map();
        auto it = m.find(a[1].str());
        // A missing key gets an undefined value, so that the script can assign to what [] returns.
        // Merely reading m["x"] therefore makes the map one entry longer.
        if (it == m.end()) it = m.emplace(a[1].str(), Value::undefined()).first;
        return it->second;
    });
    def(in, "insert", {type(N_Map), type(N_Map)}, [checkWritable](Interpreter& in, Args& a) {
        checkWritable(a[0]);
        // emplace keeps an entry that already exists. Inserting a map with a = 2 and b = 3 into
        // one with a = 1 leaves a at 1 and adds b. The values are cloned, so the two maps share
        // none of those added.
        for (auto& e : a[1].map()) a[0].map().emplace(e.first, in.clone(e.second));
        return Value::undefined();
    });
    // Makes the body for insert and insert_ref, which accepts both pair types. As above, a key
    // that is already in the map keeps its old value.
    auto insertPair = [checkWritable](bool ref) {
        return [checkWritable, ref](Interpreter& in, Args& a) {
            checkWritable(a[0]);
            const Value& key = kindOf(a[1]) == Kind::Pair ? std::get<PairT>(a[1].cell->v).first
                                                          : std::get<MapPairT>(a[1].cell->v).first;
            const Value& val = kindOf(a[1]) == Kind::Pair ? std::get<PairT>(a[1].cell->v).second
                                                          : std::get<MapPairT>(a[1].cell->v).second;
            // Needed for a Pair, whose first member can be any value. Map_Pair's own constructor
            // takes only a string there.
            if (!key.isString()) throw EvalError("Map keys must be strings");
            a[0].map().emplace(key.str(), ref ? val.stored() : in.clone(val));
            return Value::undefined();
        };
    };
    def(in, "insert", {type(N_Map), type(N_Map_Pair)}, insertPair(false));
    def(in, "insert_ref", {type(N_Map), type(N_Map_Pair)}, insertPair(true));
    def(in, "insert_ref", {type(N_Map), type(N_Pair)}, insertPair(true));
    def(in, "Map_Pair", {type(N_string), any()}, [](Interpreter& in, Args& a) {
        // The key is copied and made constant, as in the pairs elements() makes from a map. The
        // value goes through pairMember(), so a variable given here stays connected to the pair.
        Value k = Value::fromString(a[0].str());
        k.constant = true;
        return makeValue(MapPairT{k.stored(), pairMember(in, a[1])});
    });
    def(in, "Map_Pair", {type(N_Map_Pair)}, [](Interpreter& in, Args& a) {
        const MapPairT& p = std::get<MapPairT>(a[0].cell->v);
        // Copying a pair clones only the second member. The first is constant and can be used by
        // both pairs.
        return makeValue(MapPairT{p.first, in.clone(p.second)});
    });
    // The by-value insert for a plain Pair. It follows the same rules as for a Map_Pair: a string
    // key, a cloned value, and no change to an entry that exists.
    def(in, "insert", {type(N_Map), type(N_Pair)}, [checkWritable](Interpreter& in, Args& a) {
        checkWritable(a[0]);
        auto& p = std::get<PairT>(a[1].cell->v);
        if (!p.first.isString()) throw EvalError("Map keys must be strings");
        a[0].map().emplace(p.first.str(), in.clone(p.second));
        return Value::undefined();
    });
    def(in, "==", {type(N_Map), type(N_Map)}, [eqAll](Interpreter& in, Args& a) {
        auto &x = a[0].map(), &y = a[1].map();
        // The walk below moves both iterators together but tests only the first for its end, so
        // the sizes must be equal before it starts.
        if (x.size() != y.size()) return Value::fromBool(false);
        std::vector<Value> xs, ys;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
            // The keys are compared position by position, which relies on both maps listing their
            // keys in the same order. A differing key settles the result before any script
            // comparison runs, and only then are the values handed to eqAll().
            if (i->first != j->first) return Value::fromBool(false);
            xs.push_back(i->second);
            ys.push_back(j->second);
        }
        return Value::fromBool(eqAll(in, xs, ys));
    }, N_bool);

    // Pair and Map_Pair
    def(in, "Pair", {any(), any()}, [](Interpreter& in, Args& a) {
        return makeValue(PairT{pairMember(in, a[0]), pairMember(in, a[1])});
    });
    def(in, "first", {type(N_Pair)}, [](Interpreter&, Args& a) { return std::get<PairT>(a[0].cell->v).first; });
    def(in, "second", {type(N_Pair)}, [](Interpreter&, Args& a) { return std::get<PairT>(a[0].cell->v).second; });
    def(in, "first", {type(N_Map_Pair)}, [](Interpreter&, Args& a) { return std::get<MapPairT>(a[0].cell->v).first; });
    def(in, "second", {type(N_Map_Pair)},
        [](Interpreter&, Args& a) { return std::get<MapPairT>(a[0].cell->v).second; });

    // Ranges
    for (int t : {N_Vector, N_Map})
        def(in, "range", {type(t)}, [](Interpreter& in, Args& a) { return makeRange(elements(in, a[0])); });
    // The range holds the characters as they are now, and for a Vector or Map the list of
    // elements. Adding to the source afterwards does not lengthen the range.
    def(in, "range", {type(N_string)}, [](Interpreter& in, Args& a) { return makeRange(elements(in, a[0])); });
    // Hands back the given range and does not make a second one with its own positions, as retro
    // does.
    def(in, "range", {type(N_Range)}, [](Interpreter&, Args& a) { return a[0]; });
    def(in, "retro", {type(N_Range)}, [](Interpreter&, Args& a) {
        // The copy has its own positions but uses the same items, so moving the reversed range
        // leaves the original where it was. Flipping the flag, not setting it, makes
        // retro(retro(r)) run forwards again.
        RangeT r = rangeOf(a[0]);
        r.retro = !r.retro;
        return makeValue(std::move(r));
    });
    def(in, "empty", {type(N_Range)},
        [](Interpreter&, Args& a) { return Value::fromBool(rangeOf(a[0]).begin >= rangeOf(a[0]).end); });
    auto checkRange = [](const RangeT& r) {
        // front and back read the item at end - 1, which would wrap for an empty range whose end
        // is 0, and a pop would move one position past the other. All four functions therefore
        // call this first.
        if (r.begin >= r.end) throw std::range_error("Range empty");
    };
    def(in, "front", {type(N_Range)}, [checkRange](Interpreter&, Args& a) {
        RangeT& r = rangeOf(a[0]);
        checkRange(r);
        return r.retro ? (*r.items)[r.end - 1] : (*r.items)[r.begin];
    });
    def(in, "back", {type(N_Range)}, [checkRange](Interpreter&, Args& a) {
        RangeT& r = rangeOf(a[0]);
        checkRange(r);
        return r.retro ? (*r.items)[r.begin] : (*r.items)[r.end - 1];
    });
    def(in, "pop_front", {type(N_Range)}, [checkRange](Interpreter&, Args& a) {
        RangeT& r = rangeOf(a[0]);
        checkRange(r);
        // Reversing swaps which end counts as the front. For the items 1, 2, 3 a reversed range
        // has 3 in front, and popping it lowers end from 3 to 2, so that 2 comes next. No item is
        // removed from the shared list.
        if (r.retro) --r.end;
        else ++r.begin;
        return Value::undefined();
    });
    def(in, "pop_back", {type(N_Range)}, [checkRange](Interpreter&, Args& a) {
        RangeT& r = rangeOf(a[0]);
        checkRange(r);
        if (r.retro) ++r.begin;
        else --r.end;
        return Value::undefined();
    });
}


namespace {

// Calls a script or host function with the listed arguments. They are copied into a vector because
// the elements of an initializer list are constant and in.call() takes a changeable list.
Value callF(Interpreter& in, const Value& f, std::initializer_list<Value> list) {
    Interpreter::ArgVec args(in);
    args.v.assign(list.begin(), list.end());
    return in.call(f, args.v);
}

bool truth(const Value& v) {
    // Conditions are strict: a predicate that returns 1 or an undefined value raises an error and
    // is not taken as true or false.
    if (!v.isBool()) throw EvalError("Condition not boolean");
    return v.asBool();
}

// Result of an algorithm: into the optional inserter, or a new Vector.
struct Sink {
    Interpreter& in;
    // A Value without a cell means that no inserter was given. It is what the short forms of the
    // algorithms pass.
    Value inserter;
    // Filled only when there is no inserter.
    VectorT out;
    void add(const Value& v) {
        // The inserter gets the value itself, and whether it is copied is the inserter's business.
        // One made by back_inserter ends in push_back, which clones it.
        if (inserter.cell) callF(in, inserter, {v});
        else out.push_back(storedCopy(in, v));
    }
    // Moves the collected list out, so it may be called only once, after the last add(). With an
    // inserter the values have already been delivered and the result is undefined.
    Value result() { return inserter.cell ? Value::undefined() : makeValue(std::move(out)); }
};

// Tries an operator function without raising an error when none fits. It returns whether a
// comparison took place and sets result only then; an unknown operator, no matching overload and
// an answer that is not a bool all return false.
bool tryCompare(Interpreter& in, const char* op, const Value& a, const Value& b, bool& result) {
    int id = in.names.intern(op);
    OverloadSet* set = in.functionSet(id);
    if (!set) return false;
    std::vector<Value> args{a, b};
    Value out;
    bool guardFailed = false;
    if (!in.tryDispatch(*set, args, out, guardFailed)) return false;
    if (!out.isBool()) return false;
    result = out.asBool();
    return true;
}

const char* nodeKindName(NodeKind k) {
    // Indexed by the number of the NodeKind, so the order must follow the enum. The assertion
    // below compares only the length, with Noop as the last kind, and would not notice two names
    // that changed places.
    static const char* const names[] = {
        "File", "Block", "Literal", "Id", "Var_Decl", "Global_Decl", "Attr_Decl", "Assign", "Binary", "And", "Or",
        "Ternary", "Unary", "Prefix", "Call", "Method_Call", "Dot_Access", "Index", "Vector_Literal", "Map_Literal",
        "Range_Literal", "Lambda", "Def", "If", "While", "For", "Switch", "Case", "Default", "Try", "Catch", "Class",
        "Return", "Break", "Continue", "Interpolation", "Noop"};
    static_assert(sizeof(names) / sizeof(names[0]) == static_cast<size_t>(NodeKind::Noop) + 1, "node kinds");
    return names[static_cast<size_t>(k)];
}

// The prelude's eq: false where no `==` exists between the two values.
bool looseEquals(Interpreter& in, const Value& a, const Value& b) {
    // Two numbers, two strings or two bools are compared directly, without a search for a
    // function. Other combinations, a Vector with a Vector for instance, go through the overloads
    // of ==.
    Kind ka = kindOf(a), kb = kindOf(b);
    if ((ka == Kind::Number && kb == Kind::Number) || (ka == Kind::String && kb == Kind::String) ||
        (ka == Kind::Bool && kb == Kind::Bool))
        return in.equals(a, b);
    bool r = false;
    // Both parts are needed: the first says that some == could answer, and r is what it answered.
    return tryCompare(in, "==", a, b, r) && r;
}

// Whether a call would find a function, without running it (guards aside).
bool callable(Interpreter& in, const Value& f, const std::vector<Value>& args) {
    if (!f.isFunction()) return false;
    Callable* c = f.func().get();
    // The candidates are all members of an overload set, or the function alone when it is not a
    // set. One that fits is enough.
    std::vector<Callable*> fns;
    if (c->origin == Callable::Origin::Set) {
        for (auto& x : static_cast<OverloadSet*>(c)->fns) fns.push_back(x.get());
    } else {
        fns.push_back(c);
    }
    for (Callable* x : fns) {
        // A negative arity stands for any number of arguments, and such a function accepts them
        // without a type check.
        if (x->arity < 0) return true;
        if (static_cast<size_t>(x->arity) != args.size()) continue;
        bool ok = true;
        // An argument beyond the listed params counts as fitting, because the function gives no
        // spec to test it against. The loop stops at the first argument that does not match.
        for (size_t i = 0; i < args.size() && ok; ++i)
            if (i < x->params.size() && in.matchParam(x->params[i], args[i]) < 0) ok = false;
        if (ok) return true;
    }
    return false;
}

int paramType(const ParamSpec& p) {
    if (p.typeId >= 0) return p.typeId;
    // Matchers are plain function pointers, so the numeric one can be recognised by its address. A
    // spec with another matcher, or with none, is reported as Object.
    return p.matcher == matchNumber ? static_cast<int>(N_Number) : static_cast<int>(N_Object);
}

// The parameter types of a function as get_param_types() lists them after
// the result: none for one of any number of arguments; for several
// functions under one name, a type where all agree and Object elsewhere;
// for a bound function, the types of its holes.
std::vector<int> paramTypes(const Callable* c) {
    std::vector<int> types;
    if (c->arity < 0) return types;
    if (c->origin == Callable::Origin::Set) {
        auto& fns = static_cast<const OverloadSet*>(c)->fns;
        // A set with an arity of zero or more is expected to hold at least one function, and each
        // of them to have that many params, as they are indexed here without a test.
        for (size_t i = 0; i < static_cast<size_t>(c->arity); ++i) {
            // Starts from the first overload's type and falls back to Object as soon as another
            // differs. For (int, string) and (int, bool) the result is int, Object.
            int t = paramType(fns.front()->params[i]);
            for (auto& f : fns)
                if (paramType(f->params[i]) != t) t = N_Object;
            types.push_back(t);
        }
    } else if (c->origin == Callable::Origin::Bound) {
        auto* b = static_cast<const BoundFunction*>(c);
        // The target may itself be a set or a bound function, so its types are worked out by the
        // same function. Only the holes are listed: binding the second parameter of a function of
        // (int, string) leaves int. A target of any number of arguments has no types, so each hole
        // becomes Object.
        std::vector<int> target = paramTypes(b->target.func().get());
        for (size_t i = 0; i < b->holes.size(); ++i)
            if (b->holes[i]) types.push_back(i < target.size() ? target[i] : static_cast<int>(N_Object));
    } else {
        for (auto& p : c->params) types.push_back(paramType(p));
    }
    return types;
}

// The type of a function's result: for several under one name, the type
// where all agree and Object otherwise.
int resultType(const Callable* c) {
    // Binding arguments does not change what a function returns, so the question goes on to the
    // target, through several layers of binding if need be.
    if (c->origin == Callable::Origin::Bound) return resultType(static_cast<const BoundFunction*>(c)->target.func().get());
    if (c->origin != Callable::Origin::Set) return c->resultType;
    auto& fns = static_cast<const OverloadSet*>(c)->fns;
    // An empty set has no first function to ask and is reported as Object.
    int t = fns.empty() ? static_cast<int>(N_Object) : fns.front()->resultType;
    for (auto& f : fns)
        if (f->resultType != t) t = N_Object;
    return t;
}

Value typeInfo(int id) {
    TypeInfoT t;
    t.typeId = id;
    return makeValue(t);
}

std::string readFile(Interpreter& in, const char* function, const std::string& name, std::string& found) {
    // A reader set by the host replaces the search on disk entirely. It must also fill in found,
    // because use() tells files apart by that path.
    if (in.fileReader) return in.fileReader(function, name, found);
    // The directories are tried in order and the first file that opens wins. With an empty list
    // nothing is tried and the error at the end is raised.
    for (const std::string& dir : in.usePaths) {
        // Adds a slash only where one is missing: "lib" and "lib/" both give lib/a for the name a.
        // An empty directory leaves the name as it was given.
        std::string path = dir.empty() ? name : dir + (dir.back() == '/' ? "" : "/") + name;
        // Binary mode keeps the bytes of the file unchanged, line endings included.
        std::ifstream f(path, std::ios::binary);
        if (!f) continue;
        std::ostringstream os;
        os << f.rdbuf();
        found = path;
        return os.str();
    }
    throw std::runtime_error("File Not Found: " + name);
}

} // namespace

void StandardLibrary::installPrelude(Interpreter& in) {
    def(in, "for_each", {any(), any()}, [](Interpreter& in, Args& a) {
        // The results of the function are dropped, so it may return anything.
        for (auto& e : elements(in, a[0])) callF(in, a[1], {e});
        return Value::undefined();
    });
    auto mapFn = [](Interpreter& in, Args& a) {
        // A Map is refused here with a dispatch error although elements() could list it. The other
        // algorithms in this group have no such test.
        if (a[0].isMap()) throw EvalError("Error with function dispatch for function 'map'", in.parameterList(a));
        // One body serves the forms with and without an inserter; the number of arguments decides.
        // The function's results go to the sink in the order of the elements.
        Sink s{in, a.size() > 2 ? a[2] : Value(), {}};
        auto es = elements(in, a[0]);
        s.out.reserve(es.size());
        for (auto& e : es) s.add(callF(in, a[1], {e}));
        return s.result();
    };
    def(in, "map", {any(), any()}, mapFn);
    def(in, "map", {any(), any(), any()}, mapFn);
    auto filterFn = [](Interpreter& in, Args& a) {
        Sink s{in, a.size() > 2 ? a[2] : Value(), {}};
        for (auto& e : elements(in, a[0]))
            if (truth(callF(in, a[1], {e}))) s.add(e);
        return s.result();
    };
    def(in, "filter", {any(), any()}, filterFn);
    def(in, "filter", {any(), any(), any()}, filterFn);
    def(in, "foldl", {any(), any(), any()}, [](Interpreter& in, Args& a) {
        Value acc = a[2];
        // The function receives the element first and the running value second. With subtraction,
        // the list 1, 2, 3 and a start of 0, the steps are 1 - 0 = 1, 2 - 1 = 1 and 3 - 1 = 2. An
        // empty container returns the start value.
        for (auto& e : elements(in, a[0])) acc = callF(in, a[1], {e, acc});
        return acc;
    });
    def(in, "reduce", {any(), any()}, [](Interpreter& in, Args& a) {
        auto es = elements(in, a[0]);
        // There is no start value, so the first call needs two elements. A shorter container is
        // reported in the words of a failed guard.
        if (es.size() < 2) throw EvalError("Guard evaluation failed", in.parameterList(a));
        Value acc = callF(in, a[1], {es[0], es[1]});
        // Here the running value comes first, the other way round from foldl. For 10, 3, 2 with
        // subtraction the result is 10 - 3 = 7, then 7 - 2 = 5.
        for (size_t i = 2; i < es.size(); ++i) acc = callF(in, a[1], {acc, es[i]});
        return acc;
    });
    auto fold = [](Number::Op op, double init) {
        return [op, init](Interpreter& in, Args& a) {
            // The running value starts as a double, so an empty container gives 0.0 for sum and
            // 1.0 for product. Each step puts the element on the left and the running value on the
            // right.
            Value acc = Value::number<double>(init);
            int id = in.names.intern(op == Number::Op::Add ? "+" : "*");
            for (auto& e : elements(in, a[0])) acc = in.binaryOp(id, op, e, acc);
            return acc;
        };
    };
    def(in, "sum", {any()}, fold(Number::Op::Add, 0.0));
    def(in, "product", {any()}, fold(Number::Op::Mul, 1.0));
    def(in, "join", {any(), type(N_string)}, [](Interpreter& in, Args& a) {
        std::string s;
        bool first = true;
        for (auto& e : elements(in, a[0])) {
            if (!first) s += a[1].str();
            first = false;
            s += in.toString(e);
        }
        return Value::fromString(s);
    });
    auto takeDrop = [](bool take) {
        return [take](Interpreter& in, Args& a) {
            auto es = elements(in, a[0]);
            long long n = a[1].num().as<long long>();
            // The sign is tested before the cast, since a negative count would become a huge
            // unsigned one. With 3 elements, a count of 5 is cut to 3 and a count of -1 becomes 0,
            // so take gives nothing and drop gives everything.
            size_t k = n < 0 ? 0 : std::min(es.size(), static_cast<size_t>(n));
            Sink s{in, a.size() > 2 ? a[2] : Value(), {}};
            // k is the dividing point: take walks from 0 to k and drop from k to the end, so the
            // two results together make up the whole container.
            for (size_t i = take ? 0 : k; i < (take ? k : es.size()); ++i) s.add(es[i]);
            return s.result();
        };
    };
    def(in, "take", {any(), number()}, takeDrop(true));
    def(in, "take", {any(), number(), any()}, takeDrop(true));
    def(in, "drop", {any(), number()}, takeDrop(false));
    def(in, "drop", {any(), number(), any()}, takeDrop(false));
    auto whileFn = [](bool take) {
        return [take](Interpreter& in, Args& a) {
            auto es = elements(in, a[0]);
            // Counts the leading elements that pass the test, and the test is not called again
            // after the first failure. For 1, 2, 5, 1 with "less than 3", k is 2: take_while gives
            // 1, 2 and drop_while gives 5, 1.
            size_t k = 0;
            while (k < es.size() && truth(callF(in, a[1], {es[k]}))) ++k;
            Sink s{in, a.size() > 2 ? a[2] : Value(), {}};
            for (size_t i = take ? 0 : k; i < (take ? k : es.size()); ++i) s.add(es[i]);
            return s.result();
        };
    };
    def(in, "take_while", {any(), any()}, whileFn(true));
    def(in, "take_while", {any(), any(), any()}, whileFn(true));
    def(in, "drop_while", {any(), any()}, whileFn(false));
    def(in, "drop_while", {any(), any(), any()}, whileFn(false));
    // A string is reversed into a string. Without this overload it would go to the general one
    // below, which returns a Vector of characters.
    def(in, "reverse", {type(N_string)},
        [](Interpreter&, Args& a) { return Value::fromString(std::string(a[0].str().rbegin(), a[0].str().rend())); });
    def(in, "reverse", {any()}, [](Interpreter& in, Args& a) {
        auto es = elements(in, a[0]);
        VectorT out;
        for (size_t i = es.size(); i-- > 0;) out.push_back(storedCopy(in, es[i]));
        return makeValue(std::move(out));
    });
    def(in, "concat", {any(), any()}, [](Interpreter& in, Args& a) {
        // The result is a Vector whatever the inputs are, so two strings give a Vector of their
        // characters. Both sources keep their elements.
        VectorT out;
        for (auto& e : elements(in, a[0])) out.push_back(storedCopy(in, e));
        for (auto& e : elements(in, a[1])) out.push_back(storedCopy(in, e));
        return makeValue(std::move(out));
    });
    auto finder = [](bool wantRange) {
        return [wantRange](Interpreter& in, Args& a) {
            auto es = elements(in, a[0]);
            size_t i = 0;
            for (; i < es.size(); ++i) {
                // A comparison given by the script receives the element first and the wanted value
                // second, and must return a bool. Without one, values of types that cannot be
                // compared simply do not match.
                bool match = a.size() > 2 ? truth(callF(in, a[2], {es[i], a[1]})) : looseEquals(in, es[i], a[1]);
                if (match) break;
            }
            if (!wantRange) return Value::fromBool(i < es.size());
            // The range runs from the match to the end: finding 7 in 4, 7, 9 gives 7, 9. Without a
            // match i equals the size, so the range is empty, and a script can test for that with
            // empty().
            std::vector<Value> rest(es.begin() + static_cast<long>(i), es.end());
            return makeRange(std::move(rest));
        };
    };
    def(in, "contains", {any(), any()}, finder(false));
    def(in, "contains", {any(), any(), any()}, finder(false));
    def(in, "find", {any(), any()}, finder(true));
    def(in, "find", {any(), any(), any()}, finder(true));
    def(in, "generate_range", {any(), any()}, [](Interpreter& in, Args& a) {
        VectorT out;
        // Counting starts from a clone because x is increased in place. Otherwise the script's own
        // start variable would move along with it.
        Value x = in.clone(a[0]);
        if (a[0].isNumber() && a[1].isNumber() && !a[0].num().isFloat() && !a[1].num().isFloat()) {
            long long lo = a[0].num().as<long long>(), hi = a[1].num().as<long long>();
            // Only reserves space, and only below a limit, so that a very large end value does not
            // claim memory in advance. Both ends belong to the range: 1 to 5 reserves 5 - 1 + 1 =
            // 5 places.
            if (hi >= lo && hi - lo < 50000000) out.reserve(static_cast<size_t>(hi - lo + 1));
        }
        int le = in.names.intern("<=");
        int inc = in.names.intern("++");
        for (size_t guard = 0;; ++guard) {
            Value c = in.binaryOp(le, Number::Op::Le, x, a[1]);
            if (!truth(c)) break;
            // x keeps changing after this line, so the list has to get a clone of its present
            // value.
            out.push_back(in.clone(x));
            in.step();
            if (x.isNumber()) {
                // The sum is converted back to the type x had, so that all elements have the type
                // of the start value even if adding an int gives a wider one.
                x.num() = Number::binary(Number::Op::Add, x.num(), Number::of<int>(1)).convertTo(x.num().type);
            } else {
                // For other types ++ is called by name and must change x in place. What it returns
                // is not used.
                std::vector<Value> args{x};
                in.callNamed(inc, args);
            }
            // Ends a range whose <= never becomes false, once the counter has passed the limit.
            if (guard > 50000000) throw std::range_error("Range too large");
        }
        return makeValue(std::move(out));
    });
    def(in, "collate", {any(), any()}, [](Interpreter& in, Args& a) {
        return makeValue(VectorT{storedCopy(in, a[0]), storedCopy(in, a[1])});
    });
    def(in, "zip_with", {any(), any(), any()}, [](Interpreter& in, Args& a) {
        auto x = elements(in, a[1]), y = elements(in, a[2]);
        VectorT out;
        // Stops at the end of the shorter container, so lengths of 3 and 2 give 2 results. The
        // function's result is stored like any pushed value: kept if temporary, cloned if not.
        for (size_t i = 0; i < x.size() && i < y.size(); ++i) out.push_back(storedCopy(in, callF(in, a[0], {x[i], y[i]})));
        return makeValue(std::move(out));
    });
    def(in, "zip", {any(), any()}, [](Interpreter& in, Args& a) {
        auto x = elements(in, a[0]), y = elements(in, a[1]);
        VectorT out;
        // Each result is a Vector of two elements, not a Pair, so scripts read its parts by index.
        // The length follows the shorter container here too.
        for (size_t i = 0; i < x.size() && i < y.size(); ++i)
            out.push_back(makeValue(VectorT{storedCopy(in, x[i]), storedCopy(in, y[i])}).stored());
        return makeValue(std::move(out));
    });
    def(in, "max", {any(), any()}, [](Interpreter& in, Args& a) {
        // Returns one of the arguments, not a copy of it. When neither is greater the second is
        // returned, and min treats equal values in the same way.
        return truth(in.binaryOp(in.names.intern(">"), Number::Op::Gt, a[0], a[1])) ? a[0] : a[1];
    });
    def(in, "min", {any(), any()}, [](Interpreter& in, Args& a) {
        return truth(in.binaryOp(in.names.intern("<"), Number::Op::Lt, a[0], a[1])) ? a[0] : a[1];
    });
    auto parity = [](bool even) {
        return [even](Interpreter&, Args& a) {
            Number r = Number::binary(Number::Op::Mod, a[0].num(), Number::of<int>(2));
            bool isEven = r.isZero();
            bool isOdd = Number::compare(Number::Op::Eq, r, Number::of<int>(1));
            return Value::fromBool(even ? isEven : isOdd);
        };
    };
    def(in, "even", {number()}, parity(true));
    def(in, "odd", {number()}, parity(false));
    def(in, "eq", {any(), any()}, [](Interpreter& in, Args& a) { return Value::fromBool(looseEquals(in, a[0], a[1])); });
    auto order = [](const char* op) {
        return [op](Interpreter& in, Args& a) {
            bool r = false;
            if (tryCompare(in, op, a[0], a[1], r)) return Value::fromBool(r);
            // Values without such an operator are ordered by the names of their types, so lt and
            // gt give an answer for mixed values too. Looking at the first character of op is
            // enough, as only < and > are passed in.
            std::string x = in.typeName(a[0]), y = in.typeName(a[1]);
            return Value::fromBool(op[0] == '<' ? x < y : x > y);
        };
    };
    def(in, "lt", {any(), any()}, order("<"));
    def(in, "gt", {any(), any()}, order(">"));
    def(in, "clone", {any()}, [](Interpreter& in, Args& a) {
        Value v = in.clone(a[0]);
        // Marked as temporary so that storedCopy() can keep this copy and need not clone it a
        // second time.
        v.temp = true;
        return v;
    });
    def(in, "new", {any()}, [](Interpreter& in, Args& a) {
        std::vector<Value> none;
        // An object of a class is created through the name of its class, anything else through the
        // name of its type. Both are called without arguments, so the type needs a constructor
        // that takes none.
        int id = a[0].isObject() ? std::get<std::shared_ptr<DynObject>>(a[0].cell->v)->classId : typeIdOf(a[0]);
        return in.callNamed(id, none);
    });
    def(in, "back_inserter", {any()}, [](Interpreter&, Args& a) {
        // The returned function holds on to the target, so it can be called after back_inserter
        // has returned.
        Value target = a[0].stored();
        auto f = std::make_shared<HostFunction>(std::vector<ParamSpec>{any()}, [target](Interpreter& in, Args& b) {
            std::vector<Value> args{target, b[0]};
            // push_back is looked up by name on each call, so the inserter works for whatever has
            // a push_back, strings and script classes included.
            return in.callNamed(in.names.intern("push_back"), args);
        });
        return Value::fromFunction(f);
    });
}

namespace {

// A ChaiScript_Parser object: the tree of its last parse.
struct ParserObject {
    // Null until the first successful parse, which is why ast() tests it.
    NodePtr ast;
};

// The tree serves as both the node and its root. children() passes the root on, so a reference to
// a part still knows the tree it belongs to.
Value wholeTree(NodePtr root) { return makeValue(NodeRef{root, root}); }

} // namespace

void StandardLibrary::installParseTrees(Interpreter& in) {
    auto nodeOf = [](const Value& v) -> const std::shared_ptr<AstNode>& { return std::get<NodeRef>(v.cell->v).node; };
    def(in, "parse", {type(N_string)}, [](Interpreter& in, Args& a) { return wholeTree(in.parse(a[0].str(), "__EVAL__")); });
    def(in, "parse", {type(N_string), type(N_string)},
        [](Interpreter& in, Args& a) { return wholeTree(in.parse(a[0].str(), a[1].str())); });
    // a parser object: parse(text, file) keeps the tree that ast() gives
    const int parserType = in.registerHostType(std::type_index(typeid(ParserObject)), "ChaiScript_Parser");
    def(in, "ChaiScript_Parser", {}, [parserType](Interpreter&, Args&) {
        // The parser is kept as a host object under the type id just registered. That id is what
        // lets the three-argument parse and ast() tell it from other host objects.
        HostObj h;
        h.typeId = parserType;
        h.ptr = std::make_shared<ParserObject>();
        return makeValue(std::move(h));
    });
    auto parserOf = [](const Value& v) -> ParserObject& {
        const HostObj& h = std::get<HostObj>(v.cell->v);
        if (!h.ptr) throw EvalError("Null object given to a ChaiScript_Parser function");
        // The pointer carries no type of its own. The cast is right only because the calling
        // functions require parserType in their specs.
        return *static_cast<ParserObject*>(h.ptr.get());
    };
    def(in, "parse", {type(parserType), type(N_string), type(N_string)}, [parserOf](Interpreter& in, Args& a) {
        // If parsing throws, the assignment does not happen and the earlier tree stays. The true
        // returned afterwards carries no more information, since failure is reported by exception.
        parserOf(a[0]).ast = in.parse(a[1].str(), a[2].str());
        return Value::fromBool(true);
    });
    def(in, "ast", {type(parserType)}, [parserOf](Interpreter&, Args& a) {
        const NodePtr& ast = parserOf(a[0]).ast;
        if (!ast) throw EvalError("ChaiScript_Parser: nothing parsed yet");
        return wholeTree(ast);
    });
    def(in, "replace_child", {type(N_AST_Node), type(N_AST_Node), type(N_AST_Node)}, [](Interpreter&, Args& a) {
        ParseTreeEditor::replaceChild(std::get<NodeRef>(a[0].cell->v), std::get<NodeRef>(a[1].cell->v),
                                      std::get<NodeRef>(a[2].cell->v));
        return Value::undefined();
    });
    def(in, "eval", {type(N_AST_Node)}, [nodeOf](Interpreter& in, Args& a) { return in.evalTree(nodeOf(a[0])); });
    def(in, "text", {type(N_AST_Node)}, [nodeOf](Interpreter&, Args& a) { return Value::fromString(nodeOf(a[0])->text); });
    // The number is the position of the kind in NodeKind, so reordering that enum changes what
    // scripts see. to_string gives the name instead.
    def(in, "identifier", {type(N_AST_Node)},
        [nodeOf](Interpreter&, Args& a) { return Value::number<int>(static_cast<int>(nodeOf(a[0])->kind)); });
    def(in, "filename", {type(N_AST_Node)}, [nodeOf](Interpreter&, Args& a) {
        const auto& n = nodeOf(a[0]);
        // A node may have no file, in which case the name is empty.
        return Value::fromString(n->file ? *n->file : std::string());
    });
    auto position = [](Interpreter& in, int line, int col) {
        // A position is an ordinary dynamic object with the attributes line and column, so no host
        // type has to be registered for it.
        auto o = std::make_shared<DynObject>();
        o->classId = in.names.intern("File_Position");
        Value l = Value::number<int>(line), c = Value::number<int>(col);
        o->attrs.emplace("line", l.stored());
        o->attrs.emplace("column", c.stored());
        return makeValue(std::move(o));
    };
    def(in, "start", {type(N_AST_Node)}, [nodeOf, position](Interpreter& in, Args& a) {
        return position(in, nodeOf(a[0])->line, nodeOf(a[0])->col);
    });
    def(in, "end", {type(N_AST_Node)}, [nodeOf, position](Interpreter& in, Args& a) {
        return position(in, nodeOf(a[0])->endLine, nodeOf(a[0])->endCol);
    });
    def(in, "children", {type(N_AST_Node)}, [](Interpreter&, Args& a) {
        const NodeRef& ref = std::get<NodeRef>(a[0].cell->v);
        const auto& n = ref.node;
        VectorT out;
        // The order is the plain children, then the guard, then the body. Empty places are left
        // out, so an index into this list need not match the index in the node's own kids.
        for (auto& k : n->kids)
            if (k) out.push_back(makeValue(NodeRef{k, ref.root}).stored());
        if (n->guard) out.push_back(makeValue(NodeRef{n->guard, ref.root}).stored());
        if (n->body) out.push_back(makeValue(NodeRef{n->body, ref.root}).stored());
        return makeValue(std::move(out));
    });
    def(in, "to_string", {type(N_AST_Node)}, [nodeOf](Interpreter&, Args& a) {
        const auto& n = nodeOf(a[0]);
        std::string s = "(" + std::string(nodeKindName(n->kind)) + ") " + n->text + " : " + std::to_string(n->line) +
                        ", " + std::to_string(n->col);
        return Value::fromString(s);
    });
}

void StandardLibrary::installRuntime(Interpreter& in) {
    // the bind placeholder
    HostObj ph;
    // This type exists only as an interned name. bind() recognises a placeholder by it, not by the
    // object's identity.
    ph.typeId = in.names.intern(PLACEHOLDER_TYPE);
    // The number itself is not used, but the pointer must not be null, or is_var_null would report
    // _ as null.
    ph.ptr = std::make_shared<int>(0);
    Value placeholder = makeValue(ph);
    placeholder.constant = true;
    in.setGlobal("_", placeholder);

    def(in, "add_global", {any(), type(N_string)}, [](Interpreter& in, Args& a) {
        in.addGlobal(a[1].str(), a[0]);
        return a[0];
    });
    def(in, "set_global", {any(), type(N_string)}, [](Interpreter& in, Args& a) {
        in.setGlobal(a[1].str(), a[0]);
        return a[0];
    });
    def(in, "type_name", {any()}, [](Interpreter& in, Args& a) { return Value::fromString(in.typeName(a[0])); });
    def(in, "is_type", {any(), type(N_string)}, [](Interpreter& in, Args& a) {
        if (a[0].isObject()) {
            int cls = std::get<std::shared_ptr<DynObject>>(a[0].cell->v)->classId;
            // A match with the class name settles the question. Otherwise the object is still
            // compared by its type id below, as any other value is.
            if (in.names.name(cls) == a[1].str()) return Value::fromBool(true);
        }
        // any name of the value's type: is_type(1l, "long") as well as "int64_t"
        int id = in.typeByName(a[1].str());
        return Value::fromBool(id >= 0 && typeIdOf(a[0]) == id);
    });
    def(in, "type", {type(N_string)}, [](Interpreter& in, Args& a) {
        int id = in.typeByName(a[0].str());
        if (id < 0) throw std::range_error("Type Not Known: " + a[0].str());
        return typeInfo(id);
    });
    def(in, "type", {type(N_string), type(N_bool)}, [](Interpreter& in, Args& a) {
        int id = in.typeByName(a[0].str());
        if (id < 0) {
            if (a[1].asBool()) throw std::range_error("Type Not Known: " + a[0].str());
            // With false as the second argument an unknown name is not an error. The caller gets a
            // type marked as undefined and can test it with is_type_undef.
            TypeInfoT t;
            t.undefType = true;
            return makeValue(t);
        }
        return typeInfo(id);
    });
    auto ti = [](const Value& v) -> const TypeInfoT& { return std::get<TypeInfoT>(v.cell->v); };
    for (const char* name : {"name", "bare_name"})
        def(in, name, {type(N_Type_Info)},
            [ti](Interpreter& in, Args& a) { return Value::fromString(in.names.name(ti(a[0]).typeId)); });
    def(in, "bare_equal", {type(N_Type_Info), type(N_Type_Info)},
        [ti](Interpreter&, Args& a) { return Value::fromBool(ti(a[0]).typeId == ti(a[1]).typeId); });
    def(in, "is_type_undef", {type(N_Type_Info)}, [ti](Interpreter&, Args& a) { return Value::fromBool(ti(a[0]).undefType); });
    def(in, "is_type_void", {type(N_Type_Info)}, [ti](Interpreter&, Args& a) {
        // The undefined flag must be tested as well, because a type marked undefined still carries
        // some type id.
        return Value::fromBool(ti(a[0]).typeId == N_void && !ti(a[0]).undefType);
    });
    def(in, "is_type_const", {type(N_Type_Info)}, [ti](Interpreter&, Args& a) { return Value::fromBool(ti(a[0]).constType); });
    def(in, "is_type_reference", {type(N_Type_Info)},
        [ti](Interpreter&, Args& a) { return Value::fromBool(ti(a[0]).referenceType); });
    def(in, "is_type_pointer", {type(N_Type_Info)},
        [ti](Interpreter&, Args& a) { return Value::fromBool(ti(a[0]).pointerType); });
    def(in, "is_type_arithmetic", {type(N_Type_Info)}, [ti](Interpreter&, Args& a) {
        int id = ti(a[0]).typeId;
        // bool is named separately because the test for numeric types is asked only about the
        // other ids. An undefined type is never arithmetic, whatever id it carries.
        return Value::fromBool(!ti(a[0]).undefType && (id == N_bool || NameTable::isNumericType(id)));
    });
    def(in, "get_type_info", {any()}, [](Interpreter&, Args& a) {
        TypeInfoT t;
        t.typeId = typeIdOf(a[0]);
        // Some of the flags describe this one value and not its type: a constant variable and a
        // plain one of the same type give different results. The pointer and reference flags are
        // set only for host objects.
        t.undefType = a[0].isUndef();
        t.constType = a[0].constant;
        if (a[0].isHost()) {
            t.pointerType = std::get<HostObj>(a[0].cell->v).pointer;
            t.referenceType = std::get<HostObj>(a[0].cell->v).reference;
        }
        return makeValue(t);
    });
    def(in, "function_exists", {type(N_string)}, [](Interpreter& in, Args& a) {
        // find() is used and not intern(), so that asking about an unknown name does not add it to
        // the table. A negative id means that the name has never been seen.
        int id = in.names.find(a[0].str());
        return Value::fromBool(id >= 0 && in.hasFunction(id));
    });
    in.addVariadic("call_exists", [](Interpreter& in, Args& a) {
        if (a.empty()) throw EvalError("call_exists needs a function");
        // The first argument is the function and the others are sample arguments for it. They are
        // only matched against its parameters, and the function is not run.
        std::vector<Value> rest(a.begin() + 1, a.end());
        return Value::fromBool(callable(in, a[0], rest));
    });
    def(in, "get_functions", {}, [](Interpreter& in, Args&) {
        MapT m;
        for (int id : in.functionNames()) {
            // Each name is mapped to its whole overload set, not to one of its functions.
            Value v = Value::fromFunction(in.functionSetPtr(id));
            m[in.names.name(id)] = v.stored();
        }
        return makeValue(std::move(m));
    });
    def(in, "get_objects", {}, [](Interpreter& in, Args&) {
        MapT m;
        // If a name occurs more than once, the object listed last is the one that stays.
        for (auto& o : in.visibleObjects()) m[in.names.name(o.first)] = o.second;
        return makeValue(std::move(m));
    });
    def(in, "is_var_undef", {any()}, [](Interpreter&, Args& a) { return Value::fromBool(a[0].isUndef()); });
    def(in, "is_var_null", {any()}, [](Interpreter&, Args& a) {
        if (a[0].isUndef()) return Value::fromBool(true);
        // Only a host object can hold a null pointer. An undefined value counts as null as well,
        // and other script values never do.
        if (a[0].isHost()) return Value::fromBool(!std::get<HostObj>(a[0].cell->v).ptr);
        return Value::fromBool(false);
    });
    def(in, "is_var_const", {any()}, [](Interpreter&, Args& a) { return Value::fromBool(a[0].constant); });
    // a reference or a pointer to an object of the host
    def(in, "is_var_reference", {any()}, [](Interpreter&, Args& a) {
        return Value::fromBool(a[0].isHost() && std::get<HostObj>(a[0].cell->v).reference);
    });
    def(in, "is_var_pointer", {any()}, [](Interpreter&, Args& a) {
        return Value::fromBool(a[0].isHost() && std::get<HostObj>(a[0].cell->v).pointer);
    });
    def(in, "is_var_return_value", {any()}, [](Interpreter&, Args& a) { return Value::fromBool(a[0].temp); });
    def(in, "add_type_conversion", {type(N_Type_Info), type(N_Type_Info), type(N_Function)},
        [](Interpreter& in, Args& a) {
            in.addConversion(std::get<TypeInfoT>(a[0].cell->v).typeId, std::get<TypeInfoT>(a[1].cell->v).typeId,
                             a[2].stored());
            return Value::undefined();
        });
    def(in, "eval", {type(N_string)}, [](Interpreter& in, Args& a) {
        // The text is copied before it runs, because the evaluated script could change the very
        // string it came from.
        std::string text = a[0].str();
        return in.eval(text, "__EVAL__");
    });
    def(in, "eval_file", {type(N_string)}, [](Interpreter& in, Args& a) {
        std::string path;
        std::string text = readFile(in, "eval_file", a[0].str(), path);
        // The path that was found is passed on, not the name that was asked for, so the evaluated
        // code is tied to the actual file.
        return in.eval(text, path);
    });
    def(in, "use", {type(N_string)}, [](Interpreter& in, Args& a) {
        std::string path;
        std::string text = readFile(in, "use", a[0].str(), path);
        // The path is recorded before the file runs, so files that use each other do not run in a
        // circle. It also stays recorded if the file then fails. The check comes after reading
        // because only readFile() knows which path the name leads to.
        if (!in.usedFiles.insert(path).second) return Value::undefined();
        return in.eval(text, path);
    });
    installParseTrees(in);
    // Native modules are never loaded: a server's script must not bring native code.
    def(in, "load_module", {type(N_string)}, [](Interpreter&, Args&) -> Value {
        throw EvalError("Loading native modules is not supported");
    });
    def(in, "load_module", {type(N_string), type(N_string)}, [](Interpreter&, Args&) -> Value {
        throw EvalError("Loading native modules is not supported");
    });
    // Both dump functions accept the call and print nothing, so a script that uses them runs on.
    def(in, "dump_system", {}, [](Interpreter&, Args&) { return Value::undefined(); });
    def(in, "dump_object", {any()}, [](Interpreter&, Args&) { return Value::undefined(); });
    // The text and the three numbers below state the same version and must be changed together.
    def(in, "version", {}, [](Interpreter&, Args&) { return Value::fromString("5.8.6"); });
    def(in, "version_major", {}, [](Interpreter&, Args&) { return Value::number<int>(5); });
    def(in, "version_minor", {}, [](Interpreter&, Args&) { return Value::number<int>(8); });
    def(in, "version_patch", {}, [](Interpreter&, Args&) { return Value::number<int>(6); });
    // The return type is written out because the body has no return statement, and the compiler
    // would otherwise take it as void. This relies on throwValue() never coming back.
    def(in, "throw", {any()}, [](Interpreter& in, Args& a) -> Value { in.throwValue(a[0]); });
    // This and the functions below only create an error value. Nothing is raised until the script
    // passes it to throw.
    def(in, "runtime_error", {type(N_string)},
        [](Interpreter& in, Args& a) { return in.makeError(N_runtime_error, a[0].str()); });
    def(in, "out_of_range", {type(N_string)},
        [](Interpreter& in, Args& a) { return in.makeError(N_out_of_range, a[0].str()); });
    def(in, "range_error", {type(N_string)},
        [](Interpreter& in, Args& a) { return in.makeError(N_range_error, a[0].str()); });
    def(in, "exception", {}, [](Interpreter& in, Args&) { return in.makeError(N_exception, "std::exception"); });
    for (int e : {N_runtime_error, N_eval_error, N_arithmetic_error, N_out_of_range, N_range_error, N_exception}) {
        def(in, "what", {type(e)}, [](Interpreter&, Args& a) { return Value::fromString(std::get<ErrorT>(a[0].cell->v).what); });
        def(in, "reason", {type(e)},
            [](Interpreter&, Args& a) { return Value::fromString(std::get<ErrorT>(a[0].cell->v).reason); });
        def(in, "pretty_print", {type(e)}, [](Interpreter&, Args& a) {
            const ErrorT& err = std::get<ErrorT>(a[0].cell->v);
            std::string s = err.what;
            // Only errors that came from evaluating a script carry a call stack. For the others
            // the text is the message alone. Each step adds a line such as "from a at (3, 7)",
            // with the file, line and column.
            if (err.evalError) {
                for (auto& n : err.evalError->callStack())
                    s += "\n  from " + (n->file ? *n->file : std::string()) + " at (" + std::to_string(n->line) +
                         ", " + std::to_string(n->col) + ")";
            }
            return Value::fromString(s);
        });
        def(in, "call_stack", {type(e)}, [](Interpreter&, Args& a) {
            const ErrorT& err = std::get<ErrorT>(a[0].cell->v);
            VectorT out;
            // An error without a script call stack gives an empty Vector, so scripts can loop over
            // the result without a test. These nodes have no root, as they are not reached through
            // a parsed tree.
            if (err.evalError)
                for (auto& n : err.evalError->callStack()) out.push_back(makeValue(NodeRef{n, nullptr}).stored());
            return makeValue(std::move(out));
        });
    }
    def(in, "async", {type(N_Function)}, [](Interpreter& in, Args& a) {
        FutureT f;
        // The function runs to its end here, on the calling thread, before async returns. An
        // exception from it therefore comes out of async and not out of get, which only reads the
        // finished result.
        f.result = callF(in, a[0], {}).stored();
        return makeValue(std::move(f));
    });
    def(in, "get", {type(N_future)}, [](Interpreter&, Args& a) { return std::get<FutureT>(a[0].cell->v).result; });
    def(in, "call", {type(N_Function), type(N_Vector)}, [](Interpreter& in, Args& a) {
        // in.call() takes a changeable list, so it is given a copy and the script's own Vector
        // keeps its elements.
        std::vector<Value> args = a[1].vec();
        return in.call(a[0], args);
    });
    in.addVariadic("bind", [](Interpreter& in, Args& a) {
        if (a.empty() || !a[0].isFunction()) throw EvalError("bind needs a function to bind");
        // Found by name on each call, as the placeholder's type has no constant of its own.
        const int placeholder = in.names.find(PLACEHOLDER_TYPE);
        std::vector<Value> bound;
        std::vector<bool> holes;
        for (size_t i = 1; i < a.size(); ++i) {
            // any placeholder object, also one passed on through a variable
            bool hole = typeIdOf(a[i]) == placeholder;
            holes.push_back(hole);
            // bound and holes run in parallel, one entry for each parameter. A hole keeps an empty
            // Value in bound so that the positions still agree.
            bound.push_back(hole ? Value() : a[i].stored());
        }
        int arity = a[0].func()->arity;
        // Each parameter needs a value or a placeholder. For a function of three, bind(f, _, 2)
        // fails with expected 3 and got 2. A negative arity accepts any number.
        if (arity >= 0 && static_cast<size_t>(arity) != bound.size())
            throw EvalError("Incorrect number of parameters. expected " + std::to_string(arity) + " got " +
                            std::to_string(bound.size()));
        return Value::fromFunction(std::make_shared<BoundFunction>(a[0].func(), bound, holes));
    });
    def(in, "get_arity", {type(N_Function)}, [](Interpreter&, Args& a) { return Value::number<int>(a[0].func()->arity); });
    def(in, "has_guard", {type(N_Function)}, [](Interpreter&, Args& a) { return Value::fromBool(a[0].func()->hasGuard); });
    // A name with one function stands for that function; with several, for the dispatch among them.
    auto single = [](const Value& f) -> const CallablePtr& {
        Callable* c = f.func().get();
        // Gives a reference into the function value that was passed, so it may be used only while
        // that value lives.
        if (c->origin == Callable::Origin::Set && static_cast<OverloadSet*>(c)->fns.size() == 1)
            return static_cast<OverloadSet*>(c)->fns.front();
        return f.func();
    };
    def(in, "get_annotation", {type(N_Function)}, [single](Interpreter&, Args& a) {
        Callable* c = single(a[0]).get();
        if (c->origin == Callable::Origin::Set) return Value::fromString("Multiple method dispatch function wrapper.");
        return Value::fromString(c->annotation);
    });
    def(in, "get_param_types", {type(N_Function)}, [single](Interpreter&, Args& a) {
        const Callable* c = single(a[0]).get();
        VectorT out;
        // The result type comes first and the parameters follow, so a function of two parameters
        // gives three entries. One that takes any number of arguments gives only the result type.
        out.push_back(typeInfo(resultType(c)).stored());
        for (int t : paramTypes(c)) out.push_back(typeInfo(t).stored());
        return makeValue(std::move(out));
    });
    def(in, "get_contained_functions", {type(N_Function)}, [single](Interpreter&, Args& a) {
        const CallablePtr& c = single(a[0]);
        VectorT out;
        // A set gives its members, a bound function its target. A free script function, a lambda
        // or a host function contains nothing and gives an empty Vector.
        if (c->origin == Callable::Origin::Set) {
            for (auto& f : static_cast<OverloadSet*>(c.get())->fns) out.push_back(Value::fromFunction(f).stored());
        } else if (c->origin == Callable::Origin::Bound) {
            out.push_back(static_cast<BoundFunction*>(c.get())->target.stored());
        } else if (c->origin == Callable::Origin::Script && static_cast<ScriptFunction*>(c.get())->def->classId >= 0) {
            // a method or constructor of a class holds the function of its body
            out.push_back(Value::fromFunction(c).stored());
        }
        return makeValue(std::move(out));
    });
    def(in, "get_guard", {type(N_Function)}, [single](Interpreter&, Args& a) {
        Callable* c = single(a[0]).get();
        if (c->origin != Callable::Origin::Script || !c->hasGuard)
            throw EvalError("Function does not have a guard");
        auto* f = static_cast<ScriptFunction*>(c);
        // The new function shares the definition node but is marked as neither a constructor nor
        // part of a class, so that calling it evaluates the guard and does not create an object.
        // hasGuard is cleared because the guard has no guard of its own.
        auto g = std::make_shared<ScriptFunction>(f->def, -1, false);
        g->guardOnly = true;
        g->hasGuard = false;
        return Value::fromFunction(g);
    });
    // the parse tree of a script function: its body, to read and evaluate
    def(in, "has_parse_tree", {type(N_Function)}, [single](Interpreter&, Args& a) {
        return Value::fromBool(single(a[0])->origin == Callable::Origin::Script);
    });
    def(in, "get_parse_tree", {type(N_Function)}, [single](Interpreter&, Args& a) {
        const CallablePtr& c = single(a[0]);
        if (c->origin != Callable::Origin::Script) throw EvalError("Function does not have a parse tree");
        auto* f = static_cast<ScriptFunction*>(c.get());
        // The pointer refers to the body but shares ownership of the whole definition. The
        // definition therefore stays alive while a script holds the tree, even after the function
        // is gone.
        return makeValue(NodeRef{NodePtr(f->def, f->def->body.get()), nullptr});
    });
    // The same test as call_exists, with the sample arguments given in a Vector.
    def(in, "call_match", {type(N_Function), type(N_Vector)},
        [](Interpreter& in, Args& a) { return Value::fromBool(callable(in, a[0], a[1].vec())); });

    // dynamic objects
    def(in, "Dynamic_Object", {}, [](Interpreter&, Args&) { return makeValue(std::make_shared<DynObject>()); });
    def(in, "Dynamic_Object", {type(N_string)}, [](Interpreter& in, Args& a) {
        auto o = std::make_shared<DynObject>();
        o->classId = in.names.intern(a[0].str());
        return makeValue(std::move(o));
    });
    def(in, "get_type_name", {type(N_Dynamic_Object)}, [](Interpreter& in, Args& a) {
        return Value::fromString(in.names.name(std::get<std::shared_ptr<DynObject>>(a[0].cell->v)->classId));
    });
    def(in, "set_explicit", {type(N_Dynamic_Object), type(N_bool)}, [](Interpreter&, Args& a) {
        std::get<std::shared_ptr<DynObject>>(a[0].cell->v)->explicitAttrs = a[1].asBool();
        return Value::undefined();
    });
    def(in, "is_explicit", {type(N_Dynamic_Object)}, [](Interpreter&, Args& a) {
        return Value::fromBool(std::get<std::shared_ptr<DynObject>>(a[0].cell->v)->explicitAttrs);
    });
    def(in, "has_attr", {type(N_Dynamic_Object), type(N_string)}, [](Interpreter&, Args& a) {
        // Looks the name up without adding it, so asking does not create the attribute.
        return Value::fromBool(std::get<std::shared_ptr<DynObject>>(a[0].cell->v)->attrs.count(a[1].str()) != 0);
    });
    def(in, "get_attrs", {type(N_Dynamic_Object)}, [](Interpreter&, Args& a) {
        // The map is a copy of the attribute list, so adding or removing an entry does not change
        // the object.
        return makeValue(MapT(std::get<std::shared_ptr<DynObject>>(a[0].cell->v)->attrs));
    });

    // JSON
    def(in, "from_json", {type(N_string)}, [](Interpreter&, Args& a) { return Json::parse(a[0].str()); });
    def(in, "to_json", {any()}, [](Interpreter& in, Args& a) { return Value::fromString(Json::write(in, a[0])); });
}

} // namespace harlune::script
