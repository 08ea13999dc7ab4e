#pragma once
// Splits a script text into tokens. Newlines are tokens of their own (runs
// of them become one), since they end statements.
#include "admin/script/Token.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace harlune::script {

class Lexer {
public:
    // progress, when set, is told every so many tokens (and before the
    // token list is first sized) how many bytes the tokens take; it may
    // throw to end the tokenizing (a host's bound on memory and time).
    Lexer(const std::string& text, std::string file, std::function<void(size_t bytes)> progress = nullptr);
    // Throws EvalError for malformed input.
    std::vector<Token> tokenize();

private:
    [[noreturn]] void fail(const std::string& reason, int line, int col) const;
    char peek(size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
    void advance();
    // Records where the token ends and, for a literal, its text.
    void finish(Token& t, size_t start) const;
    bool valueEnds(const std::vector<Token>& out) const;
    void lexNumber(Token& t, bool leadingDot);
    void lexString(Token& t);
    void lexChar(Token& t);
    // One escape sequence after a backslash, appended to out.
    void lexEscape(std::string& out, bool inString);

    const std::string& text_;
    std::string file_;
    std::function<void(size_t)> progress_;
    size_t pos_ = 0;
    int line_ = 1;
    int col_ = 1;
};

} // namespace harlune::script
