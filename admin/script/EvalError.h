#pragma once
// An error of the interpreter: a parse error or an error of evaluation.
// Both carry the position where they happened; an evaluation error also
// keeps the syntax nodes it passed on its way out (the innermost node first,
// then each enclosing node, up through the calls that led there). Scripts see
// it as `eval_error`.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace harlune::script {

struct AstNode;

// One node of an error's call stack and the rest of it. Copies of an error
// share the links, so copying one (the script catches it, throws it on)
// costs the same however deep it came from.
struct CallStackLink {
    std::shared_ptr<AstNode> node;
    std::shared_ptr<CallStackLink> next;  // towards the innermost node
    size_t size = 1;
    CallStackLink(std::shared_ptr<AstNode> n, std::shared_ptr<CallStackLink> rest)
        : node(std::move(n)), next(std::move(rest)), size(next ? next->size + 1 : 1) {}
    CallStackLink(const CallStackLink&) = delete;
    CallStackLink& operator=(const CallStackLink&) = delete;
    ~CallStackLink() {
        // a long chain is released in a loop, not by one destructor per node
        std::shared_ptr<CallStackLink> rest = std::move(next);
        while (rest && rest.use_count() == 1) rest = std::move(rest->next);
    }
};

class EvalError : public std::runtime_error {
public:
    // An evaluation error: "Error: \"<reason>\" " plus an optional parameter
    // list. The evaluator gives it its position on the way out; the text
    // stays without it (position and call stack are asked for separately).
    explicit EvalError(const std::string& reason, const std::string& parameters = std::string())
        : std::runtime_error(reason), reason_(reason), parameters_(parameters) {
        compose();
    }
    // A parse error at a position of a file.
    EvalError(const std::string& reason, const std::string& file, int line, int column)
        : std::runtime_error(reason), reason_(reason), file_(file), line_(line), column_(column), parse_(true) {
        compose();
    }

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& reason() const { return reason_; }
    const std::string& parameters() const { return parameters_; }
    const std::string& file() const { return file_; }
    int line() const { return line_; }
    int column() const { return column_; }
    bool isParseError() const { return parse_; }
    bool hasPosition() const { return line_ > 0; }

    // Where an evaluation error happened (the innermost node that has one).
    void setPosition(const std::string& file, int line, int column) {
        file_ = file;
        line_ = line;
        column_ = column;
    }
    // The nodes the error passed, innermost first.
    std::vector<std::shared_ptr<AstNode>> callStack() const {
        std::vector<std::shared_ptr<AstNode>> out(callStackSize());
        size_t i = out.size();
        for (const CallStackLink* l = stack_.get(); l; l = l->next.get()) out[--i] = l->node;
        return out;
    }
    size_t callStackSize() const { return stack_ ? stack_->size : 0; }
    void addToCallStack(std::shared_ptr<AstNode> n) { stack_ = std::make_shared<CallStackLink>(std::move(n), stack_); }

private:
    void compose() {
        message_ = "Error: \"" + reason_ + "\" ";
        if (!parameters_.empty()) message_ += "With parameters: (" + parameters_ + ") ";
        if (parse_ && line_ > 0) {
            message_ += file_ == "__EVAL__" || file_.empty() ? std::string("during evaluation ") : "in '" + file_ + "' ";
            message_ += " at (" + std::to_string(line_) + ", " + std::to_string(column_) + ")";
        }
    }

    std::string reason_;
    std::string parameters_;
    std::string file_;
    int line_ = 0;
    int column_ = 0;
    bool parse_ = false;
    std::string message_;
    std::shared_ptr<CallStackLink> stack_;  // the outermost node so far
};

} // namespace harlune::script
