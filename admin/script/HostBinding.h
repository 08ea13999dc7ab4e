/*
 * Wraps C++ callables for the interpreter and script functions for the host. makeHost() reduces a
 * callable to its result and parameter types, and wrap() builds from them the specs and a body. At
 * call time the body takes each argument through HostArg::get() and gives the result to
 * toScript(). makeFunction() goes the other way, with toScript() for the arguments and strict()
 * for the result. The type branches of spec() and get() have to agree, because get() relies on the
 * matcher having accepted the value.
 */
#pragma once
// Conversions between C++ values of the host and script values, used to wrap
// host functions and to call script functions from C++.
//
// Arguments into host functions: a number converts to any numeric parameter
// like a C cast (an int is accepted for a size_t); bool and std::string take
// only their own type; a registered host type takes its own objects and, by
// pointer or reference, objects of a type registered as directly derived from
// it; Value takes anything; std::vector<Value> and std::map<std::string, Value>
// take a Vector and a Map; std::function takes a script function.
#include "admin/script/BadBoxedCast.h"
#include "admin/script/Callable.h"
#include "admin/script/EvalError.h"
#include "admin/script/HostFunction.h"
#include "admin/script/Interpreter.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

namespace harlune::script {

// True when NumTypeOf<T> has a `value` member. The branches below test bool and Value ahead of it,
// so those types do not depend on the outcome.
template <class T, class = void> struct HasNumType : std::false_type {};
template <class T> struct HasNumType<T, std::void_t<decltype(NumTypeOf<T>::value)>> : std::true_type {};

template <class T> struct IsStdFunction : std::false_type {};
template <class R, class... A> struct IsStdFunction<std::function<R(A...)>> : std::true_type {};

template <class T> class HostArg;

namespace detail {

inline int matchAny(Interpreter&, const Value&, int) { return 2; }
inline int matchString(Interpreter&, const Value& v, int) { return v.isString() ? 0 : -1; }
inline int matchBool(Interpreter&, const Value& v, int) { return v.isBool() ? 0 : -1; }
inline int matchVector(Interpreter&, const Value& v, int) { return v.isVector() ? 0 : -1; }
inline int matchMap(Interpreter&, const Value& v, int) { return v.isMap() ? 0 : -1; }
inline int matchFunction(Interpreter&, const Value& v, int) { return v.isFunction() ? 0 : -1; }
// An int given to an int parameter scores 0 and to a double parameter 1, which lets overloads be
// told apart.
template <class T> int matchNumber(Interpreter&, const Value& v, int) {
    if (!v.isNumber()) return -1;
    return v.num().type == NumTypeOf<T>::value ? 0 : 1;
}
inline int matchHost(Interpreter& in, const Value& v, int id) {
    if (!v.isHost()) return -1;
    int t = std::get<HostObj>(v.cell->v).typeId;
    if (t == id) return 0;
    // Asks for a caster from the object's type straight to the parameter's, the same lookup
    // hostPointer() makes later to convert the address.
    return in.baseCaster(t, id) ? 1 : -1;
}
// Gives the object's address as the type `id`. A null object returns before its type is examined,
// so callers must expect nullptr.
inline void* hostPointer(Interpreter& in, const Value& v, int id) {
    const HostObj& h = std::get<HostObj>(v.cell->v);
    if (!h.ptr) return nullptr;
    if (h.typeId == id) return h.ptr.get();
    Interpreter::Caster c = in.baseCaster(h.typeId, id);
    if (!c) throw EvalError("Cannot convert " + in.names.name(h.typeId) + " to " + in.names.name(id));
    // The cast can change the address: a base that is not first in the derived object lies at an
    // offset, so the stored pointer cannot simply be reused.
    return c(h.ptr.get());
}

} // namespace detail

// Making script values from host values.
template <class T> Value toScript(Interpreter& in, T&& v) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, Value>) {
        return v;
    } else if constexpr (std::is_same_v<D, bool>) {
        return Value::fromBool(v);
    } else if constexpr (HasNumType<D>::value) {
        return Value::number<D>(v);
    } else if constexpr (std::is_same_v<D, std::string>) {
        return Value::fromString(std::forward<T>(v));
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
        // Tested before the general pointer branch, so that text becomes a string and not a host
        // object. Null becomes an empty string, since std::string cannot be built from a null
        // pointer.
        return Value::fromString(v ? std::string(v) : std::string());
    } else if constexpr (std::is_same_v<D, std::vector<Value>>) {
        VectorT out;
        for (auto& e : v) out.push_back(e.stored());
        return makeValue(std::move(out));
    } else if constexpr (std::is_same_v<D, std::map<std::string, Value>>) {
        MapT out;
        for (auto& e : v) out.emplace(e.first, e.second.stored());
        return makeValue(std::move(out));
    } else if constexpr (std::is_pointer_v<D>) {
        using C = std::remove_cv_t<std::remove_pointer_t<D>>;
        HostObj h;
        h.typeId = in.hostTypeId(std::type_index(typeid(C)));
        h.pointer = true;
        // The empty deleter leaves ownership with the host, which must keep the object alive while
        // a script can reach it. A null pointer leaves `ptr` empty but still carries its type id.
        if (v) h.ptr = std::shared_ptr<void>(const_cast<C*>(v), [](void*) {});
        return makeValue(std::move(h));
    } else if constexpr (std::is_lvalue_reference_v<T> && !std::is_const_v<std::remove_reference_t<T>>) {
        // a reference to a host object: the script sees that object
        HostObj h;
        h.typeId = in.hostTypeId(std::type_index(typeid(D)));
        h.reference = true;
        // Also not owned: the script works on the host's own object, which has to outlive the
        // value. A const reference does not come here but is copied below.
        h.ptr = std::shared_ptr<void>(&v, [](void*) {});
        return makeValue(std::move(h));
    } else {
        HostObj h;
        h.typeId = in.hostTypeId(std::type_index(typeid(D)));
        // The script owns this object, copied from a const lvalue or moved from a temporary. Its
        // size is asked for afterwards because the size function needs the finished object.
        h.ptr = std::make_shared<D>(std::forward<T>(v));
        h.bytes = in.hostSize(h.typeId, h.ptr.get());
        return makeValue(std::move(h));
    }
}

// One parameter of a host function: how it matches and how it is taken.
template <class T> class HostArg {
public:
    using D = std::remove_cv_t<std::remove_reference_t<T>>;

    // Value gets no matcher and the id -1, meaning untyped. The numeric ids are computed, so the
    // N_ constants from N_char on must keep the order of the number types.
    static ParamSpec spec(Interpreter& in) {
        if constexpr (std::is_same_v<D, Value>) return ParamSpec{-1, nullptr};
        else if constexpr (std::is_same_v<D, bool>) return ParamSpec{N_bool, detail::matchBool};
        else if constexpr (HasNumType<D>::value)
            return ParamSpec{N_char + static_cast<int>(NumTypeOf<D>::value), detail::matchNumber<D>};
        else if constexpr (std::is_same_v<D, std::string>) return ParamSpec{N_string, detail::matchString};
        else if constexpr (std::is_same_v<D, std::vector<Value>>) return ParamSpec{N_Vector, detail::matchVector};
        else if constexpr (std::is_same_v<D, std::map<std::string, Value>>) return ParamSpec{N_Map, detail::matchMap};
        else if constexpr (IsStdFunction<D>::value) return ParamSpec{N_Function, detail::matchFunction};
        else if constexpr (std::is_pointer_v<D>) {
            using C = std::remove_cv_t<std::remove_pointer_t<D>>;
            // Widget*, const Widget*, Widget& and Widget all produce the same id and matcher, so
            // overloads that differ only in this way look alike to the type check.
            return ParamSpec{in.hostTypeId(std::type_index(typeid(C))), detail::matchHost};
        } else {
            return ParamSpec{in.hostTypeId(std::type_index(typeid(D))), detail::matchHost};
        }
    }

    // decltype(auto) keeps a reference a reference: for such parameters the result points into `v`
    // or its host object, so `v` must stay alive during the call. Other parameters get a value of
    // their own.
    static decltype(auto) get(Interpreter& in, Value& v, int typeId) {
        if constexpr (std::is_same_v<D, Value>) {
            if constexpr (std::is_lvalue_reference_v<T>) return static_cast<T>(v);
            else return Value(v);
        } else if constexpr (std::is_same_v<D, bool>) {
            return static_cast<bool>(v.asBool());
        } else if constexpr (HasNumType<D>::value) {
            if constexpr (std::is_lvalue_reference_v<T> && !std::is_const_v<std::remove_reference_t<T>>) {
                if (v.constant) throw EvalError("Error, cannot modify a constant value.");
                // matchNumber() also accepts other number types, but a reference cannot convert: a
                // double given to an int& parameter passes the match with 1 and is refused here.
                if (v.num().type != NumTypeOf<D>::value) throw BadBoxedCast("numeric reference of another type");
                // the number is stored in place; the parameter refers to it
                using Aliased [[gnu::may_alias]] = D;
                // The storage is reached through the member `i` whatever type it holds, so the
                // may_alias type keeps the optimizer from assuming that the two accesses are
                // unrelated.
                return static_cast<T>(*reinterpret_cast<Aliased*>(&v.num().i));
            } else {
                return v.num().as<D>();
            }
        } else if constexpr (std::is_same_v<D, std::string>) {
            if constexpr (std::is_lvalue_reference_v<T> && !std::is_const_v<std::remove_reference_t<T>>) {
                if (v.constant) throw EvalError("Error, cannot modify a constant value.");
                return static_cast<T>(v.str());
            } else if constexpr (std::is_lvalue_reference_v<T>) {
                return static_cast<const std::string&>(v.str());
            } else {
                return std::string(v.str());
            }
        } else if constexpr (std::is_same_v<D, std::vector<Value>>) {
            // The function receives its own container, so elements it adds or removes do not
            // change the script's Vector. The same holds for the Map below.
            return std::vector<Value>(v.vec());
        } else if constexpr (std::is_same_v<D, std::map<std::string, Value>>) {
            return std::map<std::string, Value>(v.map());
        } else if constexpr (IsStdFunction<D>::value) {
            return makeFunction(in, v, static_cast<D*>(nullptr));
        } else if constexpr (std::is_pointer_v<D>) {
            using C = std::remove_pointer_t<D>;
            // A null object passes through as a null pointer, unlike in the branch below, where a
            // reference or a value needs a real object.
            return static_cast<D>(static_cast<C*>(detail::hostPointer(in, v, typeId)));
        } else {
            void* p = detail::hostPointer(in, v, typeId);
            if (!p) throw EvalError("Null object where a value is expected");
            if constexpr (std::is_lvalue_reference_v<T>) return static_cast<T>(*static_cast<D*>(p));
            else return D(*static_cast<D*>(p));
        }
    }

    // Strict conversion of a script result to T (no numeric conversions).
    static D strict(Interpreter& in, const Value& v) {
        if constexpr (std::is_same_v<D, Value>) {
            return v;
        } else if constexpr (std::is_same_v<D, bool>) {
            if (!v.isBool()) throw BadBoxedCast(in.typeName(v) + " is not bool");
            return v.asBool();
        } else if constexpr (HasNumType<D>::value) {
            if (!v.isNumber() || v.num().type != NumTypeOf<D>::value)
                throw BadBoxedCast(in.typeName(v) + " is not the requested number type");
            return v.num().as<D>();
        } else if constexpr (std::is_same_v<D, std::string>) {
            if (!v.isString()) throw BadBoxedCast(in.typeName(v) + " is not string");
            return v.str();
        } else {
            // get() takes a non-const Value, hence the copy. Using D without its reference makes
            // the result independent of this local variable.
            Value copy = v;
            // The matcher exists here, since Value, the one type without it, was handled above.
            // Scores of 0 and 1 both pass, so an object of a registered derived type is still
            // accepted.
            if (HostArg<T>::spec(in).matcher(in, v, HostArg<T>::spec(in).typeId) < 0)
                throw BadBoxedCast(in.typeName(v) + " is not the requested type");
            return HostArg<D>::get(in, copy, HostArg<T>::spec(in).typeId);
        }
    }

private:
    template <class R, class... A>
    static std::function<R(A...)> makeFunction(Interpreter& in, const Value& fn, std::function<R(A...)>*) {
        // Only the address of the interpreter is kept, so the returned std::function must not be
        // called after the interpreter is gone. The unnamed pointer parameter serves just to
        // deduce R and A.
        Interpreter* ip = &in;
        Value f = fn.stored();
        return [ip, f](A... a) -> R {
            Interpreter::Entry entry(*ip);
            // Forwarding as A decides what the script sees: for a Widget& parameter it is the
            // caller's object, for a Widget parameter an object the script owns.
            std::vector<Value> args{toScript(*ip, std::forward<A>(a))...};
            Value r = ip->call(f, args);
            // The result is not converted between number types: a script function that returns an
            // int throws BadBoxedCast behind a std::function<double()>. With a void signature the
            // result is dropped.
            if constexpr (!std::is_void_v<R>) return HostArg<R>::strict(*ip, r);
        };
    }
};

namespace detail {

// Lambdas and other function objects are described by their operator(), which must be a single,
// non-template one for its address to be taken.
template <class F> struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class... A> struct Signature<R (*)(A...)> {
    using Result = R;
    using Args = std::tuple<A...>;
};
template <class R, class C, class... A> struct Signature<R (C::*)(A...) const> {
    using Result = R;
    using Args = std::tuple<A...>;
};
template <class R, class C, class... A> struct Signature<R (C::*)(A...)> {
    using Result = R;
    using Args = std::tuple<A...>;
};

// The type a host function's result has in the script.
template <class R> int resultTypeOf(Interpreter& in) {
    using D = std::decay_t<R>;
    // char pointers are singled out because toScript() makes strings of them, while spec() would
    // register char as a host type.
    if constexpr (std::is_void_v<R>) return N_void;
    else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) return N_string;
    else {
        int id = HostArg<R>::spec(in).typeId;
        // A Value result has the id -1, which is reported as Object, any value.
        return id >= 0 ? id : static_cast<int>(N_Object);
    }
}

template <class R, class... A, class F, size_t... I>
CallablePtr wrap(Interpreter& in, F f, std::tuple<A...>*, std::index_sequence<I...>) {
    std::vector<ParamSpec> specs{HostArg<A>::spec(in)...};
    std::vector<int> ids;
    // The ids are copied out because `specs` is moved into the HostFunction, while the body needs
    // them at every call.
    for (auto& s : specs) ids.push_back(s.typeId);
    auto body = [f, ids](Interpreter& in, std::vector<Value>& args) -> Value {
        if constexpr (std::is_void_v<R>) {
            // args[I] is not bounds-checked: the caller must supply at least as many arguments as
            // there are parameters.
            f(HostArg<A>::get(in, args[I], ids[I])...);
            return Value::undefined();
        } else {
            return toScript(in, f(HostArg<A>::get(in, args[I], ids[I])...));
        }
    };
    auto fn = std::make_shared<HostFunction>(std::move(specs), std::move(body));
    fn->resultType = resultTypeOf<R>(in);
    return fn;
}

template <class F> CallablePtr makeHostFunction(Interpreter& in, F f) {
    using S = Signature<F>;
    using Args = typename S::Args;
    return wrap<typename S::Result>(in, std::move(f), static_cast<Args*>(nullptr),
                                    std::make_index_sequence<std::tuple_size_v<Args>>());
}

template <class R, class C, class... A, class M>
CallablePtr makeMember(Interpreter& in, M m, const std::string& name) {
    // Turns the method into a plain function whose first parameter is the object pointer, so the
    // object is matched and cast like any other argument. The explicit result type keeps a
    // returned reference from decaying into a copy.
    auto f = [m, name](C* self, A... a) -> R {
        if (!self) throw EvalError("Null object given to '" + name + "'");
        return (self->*m)(std::forward<A>(a)...);
    };
    // One index more than the method has parameters, for the object itself.
    return wrap<R>(in, f, static_cast<std::tuple<C*, A...>*>(nullptr), std::make_index_sequence<sizeof...(A) + 1>());
}

// C is the class that declares the method: for &Button::click inherited from Widget it is Widget,
// so a Button object then needs the base class registered.
template <class R, class C, class... A> CallablePtr makeHost(Interpreter& in, R (C::*m)(A...), const std::string& n) {
    return makeMember<R, C, A...>(in, m, n);
}
template <class R, class C, class... A>
CallablePtr makeHost(Interpreter& in, R (C::*m)(A...) const, const std::string& n) {
    return makeMember<R, C, A...>(in, m, n);
}
// Chosen for everything but member pointers, whose overloads are more specialized. The name is not
// needed, as there is no object to report as null.
template <class F> CallablePtr makeHost(Interpreter& in, F f, const std::string&) { return makeHostFunction(in, f); }

} // namespace detail

} // namespace harlune::script
