#pragma once
// An error of the interpreter: a parse error (with its position) or a runtime
// error of evaluation. Scripts see it as `eval_error`.
#include <stdexcept>
#include <string>

namespace harlune::script {

class EvalError : public std::runtime_error {
public:
    // A runtime error: "Error: \"<reason>\" " plus an optional parameter list.
    explicit EvalError(const std::string& reason, const std::string& parameters = std::string())
        : std::runtime_error(format(reason, parameters)), reason_(reason) {}
    // A parse error at a position of a file.
    EvalError(const std::string& reason, const std::string& file, int line, int column)
        : std::runtime_error(formatAt(reason, file, line, column)), reason_(reason), file_(file),
          line_(line), column_(column) {}

    const std::string& reason() const { return reason_; }
    const std::string& file() const { return file_; }
    int line() const { return line_; }
    int column() const { return column_; }

private:
    static std::string format(const std::string& reason, const std::string& parameters) {
        std::string s = "Error: \"" + reason + "\" ";
        if (!parameters.empty()) s += "With parameters: (" + parameters + ") ";
        return s;
    }
    static std::string formatAt(const std::string& reason, const std::string& file, int line, int column) {
        std::string where = file == "__EVAL__" || file.empty() ? std::string("during evaluation ")
                                                               : "in '" + file + "' ";
        return "Error: \"" + reason + "\" " + where + " at (" + std::to_string(line) + ", " +
               std::to_string(column) + ")";
    }

    std::string reason_;
    std::string file_;
    int line_ = 0;
    int column_ = 0;
};

} // namespace harlune::script
