#pragma once
// The numeric value of the script language: one of the C++ arithmetic types,
// with C++'s usual arithmetic conversions for binary operations.
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

namespace harlune::script {

enum class NumType : uint8_t {
    Char, Int8, UInt8, Int16, UInt16, Int, UInt, Long, ULong, LongLong, ULongLong,
    Float, Double, LongDouble
};
constexpr int NUM_TYPE_COUNT = 14;

template <class T> struct NumTypeOf;
#define HARLUNE_NUMTYPE(T, E) template <> struct NumTypeOf<T> { static constexpr NumType value = NumType::E; };
HARLUNE_NUMTYPE(char, Char)
HARLUNE_NUMTYPE(signed char, Int8)
HARLUNE_NUMTYPE(unsigned char, UInt8)
HARLUNE_NUMTYPE(short, Int16)
HARLUNE_NUMTYPE(unsigned short, UInt16)
HARLUNE_NUMTYPE(int, Int)
HARLUNE_NUMTYPE(unsigned int, UInt)
HARLUNE_NUMTYPE(long, Long)
HARLUNE_NUMTYPE(unsigned long, ULong)
HARLUNE_NUMTYPE(long long, LongLong)
HARLUNE_NUMTYPE(unsigned long long, ULongLong)
HARLUNE_NUMTYPE(float, Float)
HARLUNE_NUMTYPE(double, Double)
HARLUNE_NUMTYPE(long double, LongDouble)
#undef HARLUNE_NUMTYPE

template <class T>
constexpr bool kIsScriptNumber = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;

class Number {
public:
    NumType type = NumType::Int;
    union {
        int64_t i;
        uint64_t u;
        float f;
        double d;
        long double ld;
    };

    Number() : i(0) {}
    template <class T> static Number of(T v) {
        Number n;
        n.set(v);
        return n;
    }

    template <class T> void set(T v) {
        if constexpr (std::is_same_v<T, char> || std::is_same_v<T, wchar_t> || std::is_same_v<T, char16_t> ||
                      std::is_same_v<T, char32_t>) {
            type = NumType::Char;
            i = static_cast<char>(v);
        } else {
            type = NumTypeOf<T>::value;
            if constexpr (std::is_same_v<T, float>) f = v;
            else if constexpr (std::is_same_v<T, double>) d = v;
            else if constexpr (std::is_same_v<T, long double>) ld = v;
            else if constexpr (std::is_signed_v<T>) i = v;
            else u = v;
        }
    }

    template <class T> T as() const {
        switch (type) {
        case NumType::Char: return static_cast<T>(static_cast<char>(i));
        case NumType::Int8: return static_cast<T>(static_cast<signed char>(i));
        case NumType::UInt8: return static_cast<T>(static_cast<unsigned char>(u));
        case NumType::Int16: return static_cast<T>(static_cast<short>(i));
        case NumType::UInt16: return static_cast<T>(static_cast<unsigned short>(u));
        case NumType::Int: return static_cast<T>(static_cast<int>(i));
        case NumType::UInt: return static_cast<T>(static_cast<unsigned>(u));
        case NumType::Long: return static_cast<T>(static_cast<long>(i));
        case NumType::ULong: return static_cast<T>(static_cast<unsigned long>(u));
        case NumType::LongLong: return static_cast<T>(static_cast<long long>(i));
        case NumType::ULongLong: return static_cast<T>(static_cast<unsigned long long>(u));
        case NumType::Float: return castFloat<T>(f);
        case NumType::Double: return castFloat<T>(d);
        case NumType::LongDouble: return castFloat<T>(ld);
        }
        return T();
    }

    bool isFloat() const { return type >= NumType::Float; }

    // Converts to another numeric type like a C cast.
    Number convertTo(NumType t) const;

    // Result type of a binary operation on the two types (usual arithmetic conversions).
    static NumType common(NumType a, NumType b);
    // Type of an integer operand after integral promotion.
    static NumType promoted(NumType a);

    // Binary operators by their text ("+", "<<", "==", ...). Comparisons give
    // bool through `cmpResult`. Throws ArithmeticError on integer division by
    // zero and an EvalError for operators the types do not offer.
    static Number binary(const std::string& op, const Number& a, const Number& b);
    static bool compare(const std::string& op, const Number& a, const Number& b);
    enum class Op : uint8_t { Add, Sub, Mul, Div, Mod, Shl, Shr, And, Or, Xor, Eq, Ne, Lt, Le, Gt, Ge, None };
    static Op opOf(const std::string& op);
    static Number binary(Op op, const Number& a, const Number& b);
    static bool compare(Op op, const Number& a, const Number& b);
    static Number unary(char op, const Number& a);  // '-', '+', '~'

    std::string toString() const;
    bool isZero() const;

private:
    // Float to integer conversion without undefined behaviour for values out of range.
    template <class T, class F> static T castFloat(F v) {
        if constexpr (std::is_floating_point_v<T>) {
            return static_cast<T>(v);
        } else {
            if (!(v == v)) return T(0);
            if (v >= static_cast<F>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
            if (v <= static_cast<F>(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
            if constexpr (std::is_unsigned_v<T>) {
                if (v < 0) return static_cast<T>(static_cast<long long>(v));
            }
            return static_cast<T>(v);
        }
    }
};

// Calls f with a value-initialised object of the C++ type for `t` (for type dispatch).
template <class F> decltype(auto) withNumType(NumType t, F&& f) {
    switch (t) {
    case NumType::Char: return f(char());
    case NumType::Int8: return f((signed char)0);
    case NumType::UInt8: return f((unsigned char)0);
    case NumType::Int16: return f(short());
    case NumType::UInt16: return f((unsigned short)0);
    case NumType::Int: return f(int());
    case NumType::UInt: return f(0u);
    case NumType::Long: return f(0L);
    case NumType::ULong: return f(0UL);
    case NumType::LongLong: return f(0LL);
    case NumType::ULongLong: return f(0ULL);
    case NumType::Float: return f(0.0f);
    case NumType::Double: return f(0.0);
    case NumType::LongDouble: return f(0.0L);
    }
    return f(int());
}

} // namespace harlune::script
