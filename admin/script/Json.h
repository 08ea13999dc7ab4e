#pragma once
// JSON text to and from script values (from_json, to_json).
#include "admin/script/Value.h"

#include <string>

namespace harlune::script {

class Interpreter;

class Json {
public:
    // Throws std::runtime_error("JSON ERROR: ...") on malformed text.
    static Value parse(const std::string& text);
    // Throws std::runtime_error for values JSON cannot hold.
    static std::string write(Interpreter& in, const Value& v);
};

} // namespace harlune::script
