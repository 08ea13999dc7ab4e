#pragma once
// A token of the script language.
#include "admin/script/Value.h"

#include <string>
#include <vector>

namespace harlune::script {

enum class TokenKind : uint8_t { Ident, Number, String, Char, Op, Newline, Annotation, Eof };

struct Token {
    TokenKind kind = TokenKind::Eof;
    std::string text;       // identifier, operator, annotation text, or string contents
    bool quoted = false;    // a `back-quoted` identifier (never a keyword)
    Value value;            // number and char literals
    // An interpolated string: literal pieces and the source texts of `${...}`
    // alternately, starting with a literal piece.
    std::vector<std::string> parts;
    bool interpolated = false;
    int line = 1;
    int col = 1;
    int endLine = 1;        // the position just after the token
    int endCol = 1;
    std::string source;     // a literal as written
};

} // namespace harlune::script
