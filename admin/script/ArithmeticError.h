#pragma once
// Integer division or remainder by zero.
#include <stdexcept>
#include <string>

namespace harlune::script {

class ArithmeticError : public std::runtime_error {
public:
    explicit ArithmeticError(const std::string& what) : std::runtime_error("Arithmetic error: " + what) {}
};

} // namespace harlune::script
