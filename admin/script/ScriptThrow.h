#pragma once
// A value thrown by a script's `throw` that is not one of the standard
// exceptions. It is deliberately not a std::exception (scripts may throw any
// value); hosts catch it by this type.
#include "admin/script/Value.h"

#include <string>

namespace harlune::script {

class ScriptThrow {
public:
    ScriptThrow(Value v, std::string description) : value_(std::move(v)), description_(std::move(description)) {}
    const Value& value() const { return value_; }
    // The thrown value as text ("3", "oops", or its type name).
    const std::string& describe() const { return description_; }

private:
    Value value_;
    std::string description_;
};

} // namespace harlune::script
