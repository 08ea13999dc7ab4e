/*
 * Turns script text into a flat list of tokens that ends with an Eof token. tokenize() looks at
 * the character under the cursor and either skips it, builds the token itself or calls
 * lexNumber(), lexString() or lexChar(); finish() then records where the token ended. The
 * position, line and column are shared by all of these and move through advance(), which keeps the
 * three in step. The cursor is not rewound, so one Lexer serves for one pass over its text. Errors
 * leave as EvalError with the file and a position.
 */
#include "admin/script/Lexer.h"

#include "admin/script/EvalError.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace harlune::script {

namespace {
// The casts to unsigned char are needed because the cctype functions are undefined for negative
// values, which bytes from 0x80 up have where char is signed.
bool identStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The first match wins, so a longer operator must come before every operator it begins with: "<<="
// before "<<" before "<". With "<" first, "<<=" would fall apart into three tokens.
const char* const OPERATORS[] = {"<<=", ">>=", ":=", "+=", "-=", "*=", "/=", "%=", "&=", "^=", "|=", "==", "!=",
                                  "<=", ">=", "<<", ">>", "&&", "||", "++", "--", "..", "::", "=", "+", "-", "*",
                                  "/", "%", "<", ">", "&", "|", "^", "!", "~", "?", ":", "(", ")", "[", "]", "{",
                                  "}", ",", ".", ";"};
} // namespace

Lexer::Lexer(const std::string& text, std::string file, std::function<void(size_t)> progress)
    : text_(text), file_(std::move(file)), progress_(std::move(progress)) {}

// The position is passed in because the cursor has often moved on by then: an unclosed string is
// reported where it starts, not at the end of the text.
void Lexer::fail(const std::string& reason, int line, int col) const { throw EvalError(reason, file_, line, col); }

// Does nothing at the end of the text, so pos_ cannot pass text_.size(). Lines and columns change
// with the character being left, and columns count bytes, so a two-byte UTF-8 character takes two.
void Lexer::advance() {
    if (pos_ >= text_.size()) return;
    if (text_[pos_] == '\n') {
        ++line_;
        col_ = 1;
    } else {
        ++col_;
    }
    ++pos_;
}

// Tells whether the last token can end a value, which decides what a dot before a digit means. In
// "a.5" the dot is an operator after an identifier, while in "= .5" it starts a number. Spaces and
// comments leave no token, so they do not change the answer.
bool Lexer::valueEnds(const std::vector<Token>& out) const {
    if (out.empty()) return false;
    const Token& t = out.back();
    if (t.kind == TokenKind::Ident || t.kind == TokenKind::Number || t.kind == TokenKind::String ||
        t.kind == TokenKind::Char)
        return true;
    return t.kind == TokenKind::Op && (t.text == ")" || t.text == "]");
}

std::vector<Token> Lexer::tokenize() {
    std::vector<Token> out;
    // Estimates one token per four bytes plus a few spare: 400 bytes of text reserve 116 tokens.
    // The callback gets the size in bytes before the reserve, so one that throws does so before
    // the memory is taken.
    const size_t expected = text_.size() / 4 + 16;
    if (progress_) progress_(expected * sizeof(Token));
    out.reserve(expected);
    // Counts loop rounds, including those that just skip a space or a comment. Masking with 4095
    // makes the callback run on every 4096th round.
    size_t rounds = 0;
    // Skips a "#!" first line, which would otherwise become an Annotation token. Its line break
    // stays and is the first token.
    if (text_.compare(0, 2, "#!") == 0) {
        while (pos_ < text_.size() && text_[pos_] != '\n') advance();
    }
    for (;;) {
        // the tokens so far, and at most the text again in their own texts
        if (progress_ && (++rounds & 4095) == 0) progress_(out.capacity() * sizeof(Token) + pos_);
        char c = peek();
        if (c == ' ' || c == '\t' || c == '\r') {
            advance();
            continue;
        }
        // A backslash at the end of a line swallows the line break, so no Newline token appears
        // and the statement goes on. Both \n and \r\n endings are accepted.
        if (c == '\\' && (peek(1) == '\n' || (peek(1) == '\r' && peek(2) == '\n'))) {
            // a line continuation
            advance();
            while (peek() != '\n') advance();
            advance();
            continue;
        }
        Token t;
        t.line = line_;
        t.col = col_;
        const size_t tokStart = pos_;
        // Tests the position, not the character, so a zero byte inside the text is not taken for
        // the end but reported as an unexpected character.
        if (pos_ >= text_.size()) {
            t.kind = TokenKind::Eof;
            finish(t, tokStart);
            out.push_back(std::move(t));
            return out;
        }
        if (c == '\n') {
            advance();
            // Runs of line breaks give one Newline token. Lines holding just spaces or comments
            // add no token, so they collapse as well.
            if (out.empty() || out.back().kind != TokenKind::Newline) {
                t.kind = TokenKind::Newline;
                finish(t, tokStart);
            out.push_back(std::move(t));
            }
            continue;
        }
        // Stops before the line break, so a statement followed by a comment still gets its Newline
        // token. Line breaks inside a block comment, by contrast, give none.
        if (c == '/' && peek(1) == '/') {
            while (pos_ < text_.size() && peek() != '\n') advance();
            continue;
        }
        if (c == '/' && peek(1) == '*') {
            advance();
            advance();
            while (pos_ < text_.size() && !(peek() == '*' && peek(1) == '/')) advance();
            if (pos_ >= text_.size()) fail("Unclosed block comment", t.line, t.col);
            advance();
            advance();
            continue;
        }
        // The rest of the line becomes one token, with the '#' kept in front. Trailing \r
        // characters are removed so that files with \r\n endings give the same text.
        if (c == '#') {
            advance();
            size_t start = pos_;
            while (pos_ < text_.size() && peek() != '\n') advance();
            t.kind = TokenKind::Annotation;
            t.text = "#" + text_.substr(start, pos_ - start);
            while (!t.text.empty() && t.text.back() == '\r') t.text.pop_back();
            finish(t, tokStart);
            out.push_back(std::move(t));
            continue;
        }
        if (identStart(c)) {
            size_t start = pos_;
            while (identChar(peek())) advance();
            t.kind = TokenKind::Ident;
            t.text = text_.substr(start, pos_ - start);
            finish(t, tokStart);
            out.push_back(std::move(t));
            continue;
        }
        // Backquotes allow any characters but a line break or another backquote in an identifier.
        // The text leaves the quotes out, and the quoted flag is what tells it from a plain one.
        if (c == '`') {
            advance();
            size_t start = pos_;
            while (pos_ < text_.size() && peek() != '`' && peek() != '\n') advance();
            if (peek() != '`') fail("Incomplete quoted identifier", t.line, t.col);
            t.kind = TokenKind::Ident;
            t.quoted = true;
            t.text = text_.substr(start, pos_ - start);
            advance();
            finish(t, tokStart);
            out.push_back(std::move(t));
            continue;
        }
        if (isDigit(c) || (c == '.' && isDigit(peek(1)) && !valueEnds(out))) {
            lexNumber(t, c == '.');
            finish(t, tokStart);
            out.push_back(std::move(t));
            continue;
        }
        if (c == '"') {
            lexString(t);
            finish(t, tokStart);
            out.push_back(std::move(t));
            continue;
        }
        if (c == '\'') {
            lexChar(t);
            finish(t, tokStart);
            out.push_back(std::move(t));
            continue;
        }
        bool matched = false;
        for (const char* op : OPERATORS) {
            if (op[0] != c) continue;
            size_t n = std::strlen(op);
            if (text_.compare(pos_, n, op) == 0) {
                t.kind = TokenKind::Op;
                t.text = op;
                for (size_t k = 0; k < n; ++k) advance();
                matched = true;
                break;
            }
        }
        if (!matched) fail(std::string("Unexpected character '") + c + "'", t.line, t.col);
        finish(t, tokStart);
            out.push_back(std::move(t));
    }
}

// Must run after kind is set and while the cursor is just past the token. The end column is
// exclusive: "ab" starting at column 1 ends at 3. Literals also keep their original spelling, so
// 0x10 has the value 16 and the source "0x10".
void Lexer::finish(Token& t, size_t start) const {
    t.endLine = line_;
    t.endCol = col_;
    if (t.kind == TokenKind::Number || t.kind == TokenKind::String || t.kind == TokenKind::Char)
        t.source = text_.substr(start, pos_ - start);
}

// Sets the value and its type from the digits, the base and the suffix. With leadingDot the cursor
// is on the '.', so the loop over whole digits takes nothing and the fraction test takes the rest.
void Lexer::lexNumber(Token& t, bool leadingDot) {
    t.kind = TokenKind::Number;
    size_t start = pos_;
    auto fitsInt = [](unsigned long long v) { return v <= static_cast<unsigned long long>(INT_MAX); };
    auto fitsLong = [](unsigned long long v) { return v <= static_cast<unsigned long long>(LLONG_MAX); };
    if (!leadingDot && peek() == '0' && (peek(1) == 'x' || peek(1) == 'X' || peek(1) == 'b' || peek(1) == 'B')) {
        bool hex = peek(1) == 'x' || peek(1) == 'X';
        advance();
        advance();
        unsigned long long v = 0;
        size_t digits = 0;
        for (;;) {
            char c = peek();
            int d;
            if (hex && std::isxdigit(static_cast<unsigned char>(c)))
                d = isDigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10);
            else if (!hex && (c == '0' || c == '1'))
                d = c - '0';
            else
                break;
            // For 0x1F, v goes from 1 to 1 * 16 + 15 = 31.
            v = v * (hex ? 16 : 2) + static_cast<unsigned>(d);
            ++digits;
            advance();
        }
        if (digits == 0) fail("Invalid number literal", t.line, t.col);
        bool u = false;
        int l = 0;
        // Suffixes are read for hexadecimal literals, not for binary ones. No hex digit is a u or
        // an l, so the digit loop has left them in place.
        if (hex) {
            while (peek() == 'u' || peek() == 'U' || peek() == 'l' || peek() == 'L') {
                if (peek() == 'u' || peek() == 'U') u = true;
                else ++l;
                advance();
            }
        }
        // Picks the type by suffix first and size second. Without a suffix the order is int,
        // unsigned, long, unsigned long, so 0x7FFFFFFF is an int and 0xFFFFFFFF is the unsigned
        // 4294967295, not -1.
        if (l >= 2) t.value = u ? Value::number<unsigned long long>(v) : (fitsLong(v) ? Value::number<long long>((long long)v) : Value::number<unsigned long long>(v));
        else if (l == 1) t.value = (!u && fitsLong(v)) ? Value::number<long>((long)v) : Value::number<unsigned long>(v);
        else if (!u && fitsInt(v)) t.value = Value::number<int>((int)v);
        else if (v <= UINT_MAX) t.value = Value::number<unsigned>((unsigned)v);
        else if (!u && fitsLong(v)) t.value = Value::number<long>((long)v);
        else t.value = Value::number<unsigned long>(v);
        t.value.constant = true;
        t.value.temp = false;
        return;
    }
    while (isDigit(peek())) advance();
    bool isFloat = false;
    // The dot belongs to the number just when a digit follows. That keeps "1..5" as 1, "..", 5 and
    // leaves the dot in "1.size" to be an operator.
    if (peek() == '.' && isDigit(peek(1))) {
        isFloat = true;
        advance();
        while (isDigit(peek())) advance();
    }
    // Looks ahead for a digit before taking the 'e'. In "1e" the letter stays behind and the check
    // at the end of the method rejects the literal.
    if ((peek() == 'e' || peek() == 'E') &&
        (isDigit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && isDigit(peek(2))))) {
        isFloat = true;
        advance();
        if (peek() == '+' || peek() == '-') advance();
        while (isDigit(peek())) advance();
    }
    std::string digits = text_.substr(start, pos_ - start);
    if (isFloat) {
        if (peek() == 'f' || peek() == 'F') {
            advance();
            t.value = Value::number<float>(std::strtof(digits.c_str(), nullptr));
        } else if (peek() == 'l' || peek() == 'L') {
            advance();
            t.value = Value::number<long double>(std::strtold(digits.c_str(), nullptr));
        } else {
            t.value = Value::number<double>(std::strtod(digits.c_str(), nullptr));
        }
    } else {
        // A leading zero means octal if more digits follow: 0755 is 7 * 64 + 5 * 8 + 5 = 493. A
        // lone 0 counts as decimal.
        bool octal = digits.size() > 1 && digits[0] == '0';
        unsigned long long v = 0;
        bool overflow = false;
        for (size_t k = octal ? 1 : 0; k < digits.size(); ++k) {
            int d = digits[k] - '0';
            if (octal && d > 7) break;  // `09` reads as 0, as it always has
            unsigned long long nv = v * (octal ? 8 : 10) + static_cast<unsigned>(d);
            // Unsigned arithmetic wraps silently, so dividing back shows whether the digit still
            // fitted. For 18446744073709551616 the last step wraps to 0, and 0 / 10 is not the
            // earlier v. The flag stays set, and such a literal becomes LLONG_MAX whatever its
            // suffix.
            if (nv / (octal ? 8 : 10) != v) overflow = true;
            v = nv;
        }
        bool u = false;
        int l = 0;
        while (peek() == 'u' || peek() == 'U' || peek() == 'l' || peek() == 'L') {
            if (peek() == 'u' || peek() == 'U') u = true;
            else ++l;
            advance();
        }
        if (overflow) t.value = Value::number<long long>(LLONG_MAX);
        else if (l >= 2) t.value = u ? Value::number<unsigned long long>(v) : (fitsLong(v) ? Value::number<long long>((long long)v) : Value::number<unsigned long>(v));
        else if (l == 1) t.value = (!u && fitsLong(v)) ? Value::number<long>((long)v) : Value::number<unsigned long>(v);
        else if (u) t.value = v <= UINT_MAX ? Value::number<unsigned>((unsigned)v) : Value::number<unsigned long>(v);
        else if (fitsInt(v)) t.value = Value::number<int>((int)v);
        else if (octal && v <= UINT_MAX) t.value = Value::number<unsigned>((unsigned)v);
        else if (fitsLong(v)) t.value = Value::number<long>((long)v);
        else t.value = Value::number<unsigned long>(v);
    }
    // Rejects letters, digits or underscores stuck to the number, such as 12abc. It also catches
    // 1f, since the f suffix is read just after a fraction or an exponent.
    if (identChar(peek())) fail("Invalid number literal", t.line, t.col);
    t.value.constant = true;
    t.value.temp = false;
}

// Decodes one escape with the cursor on its backslash and appends the result to out. Line and
// column are saved first so that errors point at the backslash.
void Lexer::lexEscape(std::string& out, bool inString) {
    int line = line_, col = col_;
    advance();  // the backslash
    char c = peek();
    switch (c) {
    case '\'': out += '\''; break;
    case '"': out += '"'; break;
    case '?': out += '?'; break;
    case '\\': out += '\\'; break;
    case 'a': out += '\a'; break;
    case 'b': out += '\b'; break;
    case 'f': out += '\f'; break;
    case 'n': out += '\n'; break;
    case 'r': out += '\r'; break;
    case 't': out += '\t'; break;
    case 'v': out += '\v'; break;
    case '$': out += inString ? "\x01$" : "$"; break;  // marks an escaped '$' for the interpolation scan
    case 'x': {
        advance();
        int v = 0, n = 0;
        // Takes at most two hex digits, so \x414 is 'A' followed by a plain '4'. This case and the
        // octal one return early because their digits are already consumed; the one-character
        // escapes share the advance() at the end.
        while (n < 2 && std::isxdigit(static_cast<unsigned char>(peek()))) {
            char h = peek();
            v = v * 16 + (isDigit(h) ? h - '0' : std::tolower(h) - 'a' + 10);
            ++n;
            advance();
        }
        if (n == 0) fail("Unknown escaped sequence in string", line, col);
        out += static_cast<char>(v);
        return;
    }
    default:
        if (c >= '0' && c <= '7') {
            int v = 0, n = 0;
            // Up to three octal digits: \101 is 65, and \0 gives a zero byte.
            while (n < 3 && peek() >= '0' && peek() <= '7') {
                v = v * 8 + (peek() - '0');
                ++n;
                advance();
            }
            out += static_cast<char>(v);
            return;
        }
        fail("Unknown escaped sequence in string", line, col);
    }
    advance();
}

// Works in two passes. The first decodes escapes into raw and marks embedded expressions with
// \x01; the second cuts raw at those marks. Line breaks inside the quotes are kept as part of the
// string.
void Lexer::lexString(Token& t) {
    t.kind = TokenKind::String;
    advance();
    std::string raw;
    for (;;) {
        if (pos_ >= text_.size()) fail("Unclosed quoted string", t.line, t.col);
        char c = peek();
        if (c == '"') {
            advance();
            break;
        }
        if (c == '\\') {
            lexEscape(raw, true);
            continue;
        }
        if (c == '$' && peek(1) == '{') {
            // the embedded expression runs up to the first '}'
            raw += "\x01{";
            advance();
            advance();
            // The expression is copied without decoding, so it may hold quotes of its own, as in
            // "${f("a")}", without ending the string.
            while (pos_ < text_.size() && peek() != '}') {
                raw += peek();
                advance();
            }
            if (pos_ >= text_.size()) fail("Unclosed in-string eval", t.line, t.col);
            raw += "\x01}";
            advance();
            continue;
        }
        raw += c;
        advance();
    }
    // Split into literal pieces and expression texts.
    std::string piece;
    // "a${b}c" gives the parts "a", "b", "c". Literals and expressions alternate, starting and
    // ending with a literal that may be empty, so "${x}" gives "", "x", "". A string without
    // expressions leaves parts empty and has all its characters in text.
    for (size_t k = 0; k < raw.size(); ++k) {
        if (raw[k] == '\x01' && k + 1 < raw.size()) {
            char m = raw[k + 1];
            if (m == '$') {
                piece += '$';
                ++k;
                continue;
            }
            if (m == '{') {
                t.interpolated = true;
                t.parts.push_back(piece);
                piece.clear();
                size_t close = raw.find("\x01}", k + 2);
                t.parts.push_back(raw.substr(k + 2, close - (k + 2)));
                // Leaves k on the closing '}', and the loop's own increment steps past it.
                k = close + 1;
                continue;
            }
        }
        piece += raw[k];
    }
    if (t.interpolated) t.parts.push_back(piece);
    t.text = piece;
}

void Lexer::lexChar(Token& t) {
    t.kind = TokenKind::Char;
    advance();
    std::string s;
    while (pos_ < text_.size() && peek() != '\'') {
        if (peek() == '\n') fail("Unclosed single-quoted character", t.line, t.col);
        // Going through lexEscape() keeps the quote in '\'' from ending the literal.
        if (peek() == '\\') lexEscape(s, false);
        else {
            s += peek();
            advance();
        }
    }
    if (pos_ >= text_.size()) fail("Unclosed single-quoted character", t.line, t.col);
    advance();
    if (s.empty()) fail("Empty character literal", t.line, t.col);
    // The value is the first character, whatever follows it; the full spelling is kept in the
    // token's source.
    t.value = Value::number<char>(s[0]);
    t.value.constant = true;
    t.value.temp = false;
}

} // namespace harlune::script
