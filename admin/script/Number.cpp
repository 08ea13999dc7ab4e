/*
 * Does the script's arithmetic, comparisons and conversions on tagged numbers. In general a binary
 * operation picks its type with common, or for shifts with promoted on the left operand;
 * withNumType then calls a generic lambda with that C++ type, and as<T> converts the operands
 * before arith, shift or cmp computes. The text forms of binary and compare go through opOf first.
 * Signed sums, differences, products and negations are computed in the unsigned type of the same
 * width, so they wrap.
 */
#include "admin/script/Number.h"

#include "admin/script/ArithmeticError.h"
#include "admin/script/EvalError.h"

#include <sstream>

namespace harlune::script {

namespace {

// Orders the integer types by conversion rank. Types narrower than Int and the floating types both
// give 0, so a caller must rule out floats itself, as promoted does.
int rank(NumType t) {
    switch (t) {
    case NumType::Int: case NumType::UInt: return 1;
    case NumType::Long: case NumType::ULong: return 2;
    case NumType::LongLong: case NumType::ULongLong: return 3;
    default: return 0;
    }
}
bool isUnsigned(NumType t) {
    return t == NumType::UInt8 || t == NumType::UInt16 || t == NumType::UInt || t == NumType::ULong ||
           t == NumType::ULongLong;
}
int bits(NumType t) { return t == NumType::Int || t == NumType::UInt ? 32 : 64; }
NumType toUnsigned(NumType t) {
    switch (t) {
    case NumType::Int: return NumType::UInt;
    case NumType::Long: return NumType::ULong;
    case NumType::LongLong: return NumType::ULongLong;
    default: return t;
    }
}

template <class T> Number makeNum(T v) { return Number::of<T>(v); }

template <class T> Number arith(Number::Op op, T a, T b) {
    if constexpr (std::is_floating_point_v<T>) {
        switch (op) {
        case Number::Op::Add: return makeNum<T>(a + b);
        case Number::Op::Sub: return makeNum<T>(a - b);
        case Number::Op::Mul: return makeNum<T>(a * b);
        // Floating types get no zero check: 1.0 / 0.0 gives infinity, not an ArithmeticError.
        case Number::Op::Div: return makeNum<T>(a / b);
        default: throw EvalError("Can not find appropriate '" + std::string(op == Number::Op::Mod ? "%" : "bitwise") +
                                 "' operator.");
        }
    } else {
        using U = std::make_unsigned_t<T>;
        // Signed overflow is undefined, so add, subtract and multiply run in U: for int,
        // 2147483647 + 1 is 2147483648 there and -2147483648 once cast back.
        switch (op) {
        case Number::Op::Add: return makeNum<T>(static_cast<T>(static_cast<U>(a) + static_cast<U>(b)));
        case Number::Op::Sub: return makeNum<T>(static_cast<T>(static_cast<U>(a) - static_cast<U>(b)));
        case Number::Op::Mul: return makeNum<T>(static_cast<T>(static_cast<U>(a) * static_cast<U>(b)));
        case Number::Op::Div:
            if (b == 0) throw ArithmeticError("divide by zero");
            if constexpr (std::is_signed_v<T>) {
                // The lowest value divided by -1 does not fit in T and may trap, so it is negated
                // in unsigned instead: -2147483648 / -1 stays -2147483648.
                if (b == -1) return makeNum<T>(static_cast<T>(U(0) - static_cast<U>(a)));
            }
            return makeNum<T>(a / b);
        case Number::Op::Mod:
            if (b == 0) throw ArithmeticError("divide by zero");
            if constexpr (std::is_signed_v<T>) {
                // A remainder by -1 is 0 for every a; answering directly avoids the undefined
                // lowest % -1.
                if (b == -1) return makeNum<T>(T(0));
            }
            return makeNum<T>(a % b);
        case Number::Op::And: return makeNum<T>(a & b);
        case Number::Op::Or: return makeNum<T>(a | b);
        case Number::Op::Xor: return makeNum<T>(a ^ b);
        default: return makeNum<T>(T(0));
        }
    }
}

// Operators that are not comparisons, None included, give false. When an operand is NaN, only Ne
// holds.
template <class T> bool cmp(Number::Op op, T a, T b) {
    switch (op) {
    case Number::Op::Eq: return a == b;
    case Number::Op::Ne: return a != b;
    case Number::Op::Lt: return a < b;
    case Number::Op::Le: return a <= b;
    case Number::Op::Gt: return a > b;
    case Number::Op::Ge: return a >= b;
    default: return false;
    }
}

template <class T> Number shift(bool left, T a, long long count) {
    using U = std::make_unsigned_t<T>;
    // The mask below needs a power of two: with a 32-bit int, a count of 33 shifts by 1 and a
    // count of -1 by 31.
    const int width = sizeof(T) * 8;
    // Shift counts outside the type's width wrap like the processor does,
    // rather than being undefined.
    int c = static_cast<int>(static_cast<unsigned long long>(count) & (width - 1));
    if (left) return makeNum<T>(static_cast<T>(static_cast<U>(a) << c));
    if constexpr (std::is_signed_v<T>) {
        // Shifts a negative value right and keeps its sign: for -8 >> 1, ~(-8) is 7, 7 >> 1 is 3
        // and ~3 is -4.
        if (a < 0) return makeNum<T>(static_cast<T>(~(~static_cast<U>(a) >> c)));
    }
    return makeNum<T>(static_cast<T>(static_cast<U>(a) >> c));
}

} // namespace

Number Number::convertTo(NumType t) const {
    if (t == type) return *this;
    // as<T> does the conversion, so a float beyond an integer type's range is clamped to that
    // type's limit and NaN becomes 0.
    return withNumType(t, [this](auto z) { return Number::of<decltype(z)>(as<decltype(z)>()); });
}

NumType Number::promoted(NumType a) {
    return rank(a) == 0 && a < NumType::Float ? NumType::Int : a;
}

NumType Number::common(NumType a, NumType b) {
    // A floating type wins over an integer type of whatever width, so LongLong with Float gives
    // Float and a large integer can lose digits.
    if (a == NumType::LongDouble || b == NumType::LongDouble) return NumType::LongDouble;
    if (a == NumType::Double || b == NumType::Double) return NumType::Double;
    if (a == NumType::Float || b == NumType::Float) return NumType::Float;
    a = promoted(a);
    b = promoted(b);
    if (a == b) return a;
    bool ua = isUnsigned(a), ub = isUnsigned(b);
    if (ua == ub) return rank(a) >= rank(b) ? a : b;
    // Only mixed signedness gets here. Int with UInt gives UInt, as the ranks tie; UInt with Long
    // gives Long, which bits() counts as wider; ULong with LongLong gives ULongLong, as the signed
    // type ranks higher but is no wider.
    NumType u = ua ? a : b, s = ua ? b : a;
    if (rank(u) >= rank(s)) return u;
    if (bits(s) > bits(u)) return s;
    return toUnsigned(s);
}

Number::Op Number::opOf(const std::string& op) {
    static const struct { const char* t; Op o; } table[] = {
        {"+", Op::Add}, {"-", Op::Sub}, {"*", Op::Mul}, {"/", Op::Div}, {"%", Op::Mod}, {"<<", Op::Shl},
        {">>", Op::Shr}, {"&", Op::And}, {"|", Op::Or}, {"^", Op::Xor}, {"==", Op::Eq}, {"!=", Op::Ne},
        {"<", Op::Lt}, {"<=", Op::Le}, {">", Op::Gt}, {">=", Op::Ge}};
    for (auto& e : table)
        if (op == e.t) return e.o;
    return Op::None;
}

Number Number::binary(const std::string& op, const Number& a, const Number& b) { return binary(opOf(op), a, b); }
bool Number::compare(const std::string& op, const Number& a, const Number& b) { return compare(opOf(op), a, b); }

Number Number::binary(Op op, const Number& a, const Number& b) {
    if (a.type == NumType::Int && b.type == NumType::Int) {
        // the common case, without the type dispatch
        int x = static_cast<int>(a.i), y = static_cast<int>(b.i);
        // Wraps in unsigned as arith does. Division and remainder still use arith for its 0 and -1
        // cases, and the other operators leave the switch for the general path.
        switch (op) {
        case Op::Add: return of<int>(static_cast<int>(static_cast<unsigned>(x) + static_cast<unsigned>(y)));
        case Op::Sub: return of<int>(static_cast<int>(static_cast<unsigned>(x) - static_cast<unsigned>(y)));
        case Op::Mul: return of<int>(static_cast<int>(static_cast<unsigned>(x) * static_cast<unsigned>(y)));
        case Op::Div:
        case Op::Mod: return arith<int>(op, x, y);
        default: break;
        }
    }
    if (op == Op::Shl || op == Op::Shr) {
        if (a.isFloat() || b.isFloat()) throw EvalError("Can not find appropriate '" + std::string(op == Op::Shl ? "<<" : ">>") + "' operator.");
        long long count = b.as<long long>();
        // The count's type has no say in the result: an Int shifted by a LongLong stays Int.
        return withNumType(promoted(a.type), [&](auto z) {
            using T = decltype(z);
            // The lambda is compiled for every numeric type, so the floating ones must be cut out
            // here, although the check above keeps them from arriving at run time.
            if constexpr (std::is_floating_point_v<T>) return Number();
            else return shift<T>(op == Op::Shl, a.as<T>(), count);
        });
    }
    NumType t = common(a.type, b.type);
    // Refused before the dispatch so that the message can name the operator. names is indexed by
    // the value of Op and must follow that enum's order.
    if ((op == Op::Mod || op == Op::And || op == Op::Or || op == Op::Xor) && t >= NumType::Float) {
        static const char* names[] = {"", "", "", "", "%", "", "", "&", "|", "^"};
        throw EvalError(std::string("Can not find appropriate '") + names[static_cast<int>(op)] + "' operator.");
    }
    return withNumType(t, [&](auto z) {
        using T = decltype(z);
        return arith<T>(op, a.as<T>(), b.as<T>());
    });
}

bool Number::compare(Op op, const Number& a, const Number& b) {
    // Equal integer types need no conversion: the stored 64-bit value is compared directly, read
    // from u or i by signedness.
    if (a.type == b.type && a.type <= NumType::ULongLong) {
        if (a.type == NumType::UInt8 || a.type == NumType::UInt16 || a.type == NumType::UInt ||
            a.type == NumType::ULong || a.type == NumType::ULongLong)
            return cmp<unsigned long long>(op, a.u, b.u);
        return cmp<long long>(op, a.i, b.i);
    }
    // Mixed types compare as in C++: Int -1 against UInt 1 is taken as 4294967295, so -1 < 1 is
    // false.
    NumType t = common(a.type, b.type);
    return withNumType(t, [&](auto z) {
        using T = decltype(z);
        return cmp<T>(op, a.as<T>(), b.as<T>());
    });
}

Number Number::unary(char op, const Number& a) {
    // Operands narrower than Int become Int first, so minus on the Char 'A' gives the Int -65.
    NumType t = promoted(a.type);
    return withNumType(t, [&](auto z) -> Number {
        using T = decltype(z);
        T v = a.as<T>();
        if (op == '+') return Number::of<T>(v);
        if (op == '-') {
            if constexpr (std::is_floating_point_v<T>) return Number::of<T>(-v);
            else {
                using U = std::make_unsigned_t<T>;
                // Negating in unsigned keeps the lowest value defined; it gives itself again.
                return Number::of<T>(static_cast<T>(U(0) - static_cast<U>(v)));
            }
        }
        // Every op other than '+' and '-' ends up here and is treated as '~'.
        if constexpr (std::is_floating_point_v<T>) {
            throw EvalError("Can not find appropriate '~' operator.");
        } else {
            return Number::of<T>(static_cast<T>(~v));
        }
    });
}

bool Number::isZero() const {
    // Negative zero counts as zero, NaN does not.
    return withNumType(type, [this](auto z) { return as<decltype(z)>() == decltype(z)(0); });
}

std::string Number::toString() const {
    switch (type) {
    // Only Char gives a character; Int8 and UInt8 print digits, so 65 is "A" as Char and "65" as
    // Int8.
    case NumType::Char: return std::string(1, static_cast<char>(i));
    case NumType::Float: case NumType::Double: case NumType::LongDouble: {
        // The default stream format keeps six significant digits: 3.14159265 gives "3.14159" and
        // 1000000.0 gives "1e+06".
        std::ostringstream os;
        if (type == NumType::Float) os << f;
        else if (type == NumType::Double) os << d;
        else os << ld;
        return os.str();
    }
    default:
        if (isUnsigned(type)) return std::to_string(as<unsigned long long>());
        return std::to_string(as<long long>());
    }
}

} // namespace harlune::script
