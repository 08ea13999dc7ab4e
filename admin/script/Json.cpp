/*
 * Converts between JSON text and script values in both directions. For reading, a
 * recursive-descent reader moves one shared cursor over the text: value() looks at the next
 * character and hands over to the object, array, string or number routine, and the first two call
 * value() again for their contents. For writing, writeValue() recurses over a value and appends to
 * one output string. Both directions stop at a nesting depth of 200, and both report errors as
 * std::runtime_error with the prefix "JSON ERROR: ".
 */
#include "admin/script/Json.h"

#include "admin/script/Interpreter.h"

#include <cstdio>
#include <stdexcept>

namespace harlune::script {

namespace {

class Reader {
public:
    explicit Reader(const std::string& t) : t_(t) {}

    // The cursor may stand on whitespace before the value, and on return it stands just past the
    // value. The outermost value has depth 0, so depth 200 is still accepted and 201 throws, which
    // bounds the recursion on the native stack.
    Value value(int depth) {
        if (depth > 200) fail("nesting too deep");
        ws();
        if (p_ >= t_.size()) fail("unexpected end of input");
        char c = t_[p_];
        if (c == '{') return object(depth);
        if (c == '[') return array(depth);
        if (c == '"') return Value::fromString(string());
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        // compare() clamps the length to what is left of the text, so a cut-off word such as "tr"
        // at the end does not match and ends in the error below.
        if (t_.compare(p_, 4, "true") == 0) {
            p_ += 4;
            return Value::fromBool(true);
        }
        if (t_.compare(p_, 5, "false") == 0) {
            p_ += 5;
            return Value::fromBool(false);
        }
        if (t_.compare(p_, 4, "null") == 0) {
            p_ += 4;
            return Value::undefined();
        }
        fail(std::string("unexpected character '") + c + "'");
    }

private:
    // Being noreturn lets value() end in fail() without a return statement.
    [[noreturn]] void fail(const std::string& why) { throw std::runtime_error("JSON ERROR: " + why); }
    void ws() {
        while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
    }
    // Entered with the cursor on '{'. A comma only moves the cursor on, so a trailing one as in
    // {"a":1,} is accepted. When a key occurs twice, the later value replaces the earlier one.
    Value object(int depth) {
        ++p_;
        MapT m;
        for (;;) {
            ws();
            if (p_ >= t_.size()) break;  // lenient: an unfinished object ends here
            if (t_[p_] == '}') {
                ++p_;
                break;
            }
            if (t_[p_] != '"') fail("object key expected");
            std::string k = string();
            ws();
            if (p_ >= t_.size() || t_[p_] != ':') fail("':' expected");
            ++p_;
            ws();
            // If the text ends right after the colon, the key is dropped, as nothing has been
            // stored yet: {"a":1,"b": gives a map with just "a".
            if (p_ >= t_.size()) break;
            m[k] = value(depth + 1).stored();
            ws();
            if (p_ < t_.size() && t_[p_] == ',') ++p_;
            else if (p_ < t_.size() && t_[p_] != '}') fail("',' or '}' expected");
        }
        return makeValue(std::move(m));
    }
    Value array(int depth) {
        ++p_;
        VectorT v;
        for (;;) {
            ws();
            if (p_ >= t_.size()) break;  // lenient: "[1," gives [1]
            if (t_[p_] == ']') {
                ++p_;
                break;
            }
            // At the end of the text neither test below applies, and the loop goes round once more
            // to leave through the end check at its top.
            v.push_back(value(depth + 1).stored());
            ws();
            if (p_ < t_.size() && t_[p_] == ',') ++p_;
            else if (p_ < t_.size() && t_[p_] != ']') fail("',' or ']' expected");
        }
        return makeValue(std::move(v));
    }
    // The cursor must be on the opening quote, which both callers have checked; it ends just past
    // the closing one. Unlike objects and arrays, a string that is cut off is an error.
    std::string string() {
        ++p_;
        std::string s;
        while (p_ < t_.size() && t_[p_] != '"') {
            char c = t_[p_++];
            if (c != '\\') {
                s += c;
                continue;
            }
            if (p_ >= t_.size()) fail("unfinished escape");
            char e = t_[p_++];
            switch (e) {
            case '"': s += '"'; break;
            case '\\': s += '\\'; break;
            case '/': s += '/'; break;
            case 'b': s += '\b'; break;
            case 'f': s += '\f'; break;
            case 'n': s += '\n'; break;
            case 'r': s += '\r'; break;
            case 't': s += '\t'; break;
            case 'u': s += "\\u"; break;  // kept literally
            default: fail(std::string("unknown escape '\\") + e + "'");
            }
        }
        if (p_ >= t_.size()) fail("unterminated string");
        ++p_;
        return s;
    }
    // Scans the extent of the number first and converts afterwards. A fraction or an exponent
    // makes it a double, otherwise it is a long: 12 gives a long, 12.0 and 12e0 give doubles. Base
    // 10 is fixed, so 010 reads as ten, and strtol clamps integers that do not fit a long.
    Value number() {
        size_t start = p_;
        bool isFloat = false;
        if (t_[p_] == '-') ++p_;
        while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
        if (p_ < t_.size() && t_[p_] == '.') {
            isFloat = true;
            ++p_;
            while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
        }
        if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E')) {
            isFloat = true;
            ++p_;
            if (p_ < t_.size() && (t_[p_] == '+' || t_[p_] == '-')) ++p_;
            while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
        }
        std::string n = t_.substr(start, p_ - start);
        if (n == "-") fail("number expected");
        if (isFloat) return Value::number<double>(std::strtod(n.c_str(), nullptr));
        return Value::number<long>(std::strtol(n.c_str(), nullptr, 10));
    }

    // Held by reference, so the text must outlive the Reader; in Json::parse it does, as the
    // Reader is a local there.
    const std::string& t_;
    size_t p_ = 0;
};

std::string quote(const std::string& s) {
    std::string o = "\"";
    for (char c : s) {
        switch (c) {
        case '"': o += "\\\""; break;
        case '\\': o += "\\\\"; break;
        case '\n': o += "\\n"; break;
        case '\r': o += "\\r"; break;
        case '\t': o += "\\t"; break;
        case '\b': o += "\\b"; break;
        case '\f': o += "\\f"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                o += buf;
            } else {
                o += c;
            }
        }
    }
    return o + "\"";
}

// indent is the column of the line on which the value starts. It applies to closing braces, and
// entries are placed two columns further in.
void writeValue(Interpreter& in, const Value& v, int indent, std::string& out, int depth) {
    if (depth > 200) throw std::runtime_error("JSON ERROR: nesting too deep");
    const MapT* m = nullptr;
    switch (kindOf(v)) {
    case Kind::Bool: out += v.asBool() ? "true" : "false"; return;
    case Kind::String: out += quote(v.str()); return;
    case Kind::Number: {
        const Number& n = v.num();
        if (n.isFloat()) {
            // %f writes a large double out in full: up to 309 digits, a sign, a point and six
            // decimals, which 512 bytes hold. 0.5 comes out as 0.500000.
            char buf[512];
            std::snprintf(buf, sizeof buf, "%f", n.as<double>());
            // Unsigned types take their own path because values above the signed maximum would
            // print as negative numbers through long long.
            out += buf;
        } else if (n.type == NumType::UInt8 || n.type == NumType::UInt16 || n.type == NumType::UInt ||
                   n.type == NumType::ULong || n.type == NumType::ULongLong) {
            out += std::to_string(n.as<unsigned long long>());
        } else {
            out += std::to_string(n.as<long long>());
        }
        return;
    }
    case Kind::Vector: {
        const VectorT& vec = v.vec();
        // Empty vectors and empty maps are both written as null, so parsing the result gives an
        // undefined value, not an empty container.
        if (vec.empty()) {
            out += "null";
            return;
        }
        out += "[";
        for (size_t i = 0; i < vec.size(); ++i) {
            if (i) out += ", ";
            // Vectors stay on one line and pass indent on unchanged, so a map inside one lines up
            // with the line holding the bracket.
            writeValue(in, vec[i], indent, out, depth + 1);
        }
        out += "]";
        return;
    }
    case Kind::Map: m = &v.map(); break;
    // An object is written as the map of its attributes; its type name does not appear in the
    // output. Map and Object leave the switch to share the code below, while the other cases
    // return or throw.
    case Kind::Object: m = &std::get<std::shared_ptr<DynObject>>(v.cell->v)->attrs; break;
    default: throw std::runtime_error("JSON ERROR: cannot convert a " + in.typeName(v) + " to JSON");
    }
    if (m->empty()) {
        out += "null";
        return;
    }
    // With indent 0, a map holding a = 1 gives "{", then "  "a" : 1" on its own line, then "}" in
    // the first column.
    std::string pad(static_cast<size_t>(indent + 2), ' ');
    out += "{\n";
    bool first = true;
    for (auto& e : *m) {
        if (!first) out += ",\n";
        first = false;
        out += pad + quote(e.first) + " : ";
        writeValue(in, e.second, indent + 2, out, depth + 1);
    }
    out += "\n" + std::string(static_cast<size_t>(indent), ' ') + "}";
}

} // namespace

Value Json::parse(const std::string& text) {
    Reader r(text);
    return r.value(0);
}

std::string Json::write(Interpreter& in, const Value& v) {
    std::string out;
    writeValue(in, v, 0, out, 0);
    return out;
}

} // namespace harlune::script
