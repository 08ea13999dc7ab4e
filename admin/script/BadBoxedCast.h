#pragma once
// A script value that does not have the C++ type the host asked for.
#include <stdexcept>
#include <string>

namespace harlune::script {

class BadBoxedCast : public std::runtime_error {
public:
    explicit BadBoxedCast(const std::string& what) : std::runtime_error("Cannot perform boxed_cast: " + what) {}
};

} // namespace harlune::script
