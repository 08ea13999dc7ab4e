/*
 * Builds the syntax tree by recursive descent over a token list that the constructor fills in one
 * go. parseFile() goes through statements() to one method for each kind of statement, and
 * expressions run from equation() down through ternary(), binary(), unary() and postfix() to
 * primary(). The methods share pos_, the next token to read, and depth_, which bounds the
 * recursion. A parent node is made with node(), given its children, and passed to checkDepth()
 * once its last token is consumed. A syntax error throws EvalError and ends the parse, as there is
 * no recovery.
 */
#include "admin/script/Parser.h"

#include "admin/script/EvalError.h"
#include "admin/script/Lexer.h"
#include "admin/script/ParseTreeEditor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace harlune::script {

namespace {

// Deeper nesting than this is refused, so that neither the parser nor the
// evaluator can run out of stack on a hostile text.
constexpr int MAX_RECURSION = 200;
// Bounds the finished tree, which the recursion limit alone cannot do: a + b + c + ... is parsed
// in a loop, so depth_ stays flat while the tree grows one level per operator.
constexpr int MAX_HEIGHT = ParseTreeEditor::MAX_HEIGHT;

// These words cannot name a variable or parameter. "true" and "false" are not among them, so
// primary() tests for those two separately.
const char* const STATEMENT_KEYWORDS[] = {"def", "fun", "var", "auto", "global", "GLOBAL", "attr", "class", "if",
                                          "else", "while", "for", "switch", "case", "default", "try", "catch",
                                          "finally", "return", "break", "continue"};
// Looked up by checkedFunctionName() for unquoted names only.
const char* const RESERVED_NAMES[] = {"def", "fun", "while", "for", "if", "else", "auto", "return", "break",
                                      "true", "false", "class", "attr", "var", "global", "GLOBAL", "_", "&&",
                                      "||", ","};

bool isKeywordText(const std::string& s) {
    for (const char* k : STATEMENT_KEYWORDS)
        if (s == k) return true;
    return false;
}

// The operators of one precedence. Unused slots are null, which is why binary() tests the pointer
// before comparing.
struct Level {
    const char* ops[5];
};
// Ordered from loosest to tightest, and the index is the level given to binary(). In 1 + 2 * 3,
// level 8 finds the '+' and asks level 9 for its right side, which takes 2 * 3 whole. "||" and
// "&&" must stay at 0 and 1, because binary() chooses the Or and And kinds by index.
const Level LEVELS[] = {
    {{"||"}}, {{"&&"}}, {{"|"}}, {{"^"}}, {{"&"}}, {{"==", "!="}}, {{"<", "<=", ">", ">="}}, {{"<<", ">>"}},
    {{"+", "-"}}, {{"*", "/", "%"}}};
constexpr int LEVEL_COUNT = sizeof(LEVELS) / sizeof(LEVELS[0]);

// Compared with the whole token text, so the order does not matter. equation() relies on the
// compound ones being a binary operator followed by '='.
const char* const ASSIGN_OPS[] = {"=", ":=", "+=", "-=", "*=", "/=", "%=", "<<=", ">>=", "&=", "^=", "|="};

} // namespace

Parser::Parser(NameTable& names, const std::string& text, const std::string& file,
               std::function<void(size_t)> progress)
    : names_(names), file_(file), fileName_(std::make_shared<const std::string>(file)), progress_(progress) {
    // progress was copied into progress_ before this move, so the lexer and node() can both
    // report.
    toks_ = Lexer(text, file, std::move(progress)).tokenize();
    // The fixed part of the byte count that node() reports; the part for the tree is added to it
    // there.
    tokenBytes_ = toks_.capacity() * sizeof(Token) + text.size();
}

// Leaves pos_ alone when op is not the current token, so a caller can go on to try another one.
bool Parser::acceptOp(const char* op) {
    if (!isOp(op)) return false;
    ++pos_;
    return true;
}

void Parser::expectOp(const char* op, const char* what) {
    if (!acceptOp(op)) fail(std::string("Incomplete ") + what + " (expected '" + op + "')");
}

// Called where a construct cannot end yet, so that a line break there is mere layout. Elsewhere a
// Newline token ends the statement.
void Parser::skipNewlines() {
    while (cur().kind == TokenKind::Newline) ++pos_;
}

// Also swallows runs of ';', so empty statements leave no node behind.
void Parser::skipSeparators() {
    while (cur().kind == TokenKind::Newline || isOp(";")) ++pos_;
}

// Blames the current token. Code that has already moved past the culprit must use failAt() with
// the token it kept.
void Parser::fail(const std::string& reason) const { failAt(reason, cur()); }

void Parser::failAt(const std::string& reason, const Token& t) const {
    throw EvalError(reason, file_, t.line, t.col);
}

NodePtr Parser::node(NodeKind k, const Token& at) {
    // Reports at every 1024th node, first when nodes_ reaches 1024. The callback may throw, which
    // ends the parse here.
    if ((++nodes_ & 1023) == 0 && progress_) progress_(tokenBytes_ + treeBytes());
    auto n = std::make_shared<AstNode>();
    n->kind = k;
    n->line = at.line;
    n->col = at.col;
    n->endLine = at.endLine;
    n->endCol = at.endCol;
    // This goes by the token and not by the node kind: even a File node gets such a text when the
    // script starts with a number. A caller that wants another text sets it afterwards.
    if (at.kind == TokenKind::Number || at.kind == TokenKind::Char || at.kind == TokenKind::String) n->text = at.source;
    n->file = fileName_;
    return n;
}

// Call this after the children are attached and the last token is consumed. The end position comes
// from the token just before pos_, and the height from the children, whose own heights must be
// final by then.
void Parser::checkDepth(NodePtr& n) {
    if (pos_ > 0) {
        n->endLine = toks_[pos_ - 1].endLine;
        n->endCol = toks_[pos_ - 1].endCol;
    }
    // Only direct children need a look, since each already carries its height: children of height
    // 1 and 3 give this node 4.
    int h = 0;
    for (auto& k : n->kids)
        if (k) h = std::max(h, k->height);
    if (n->body) h = std::max(h, n->body->height);
    if (n->guard) h = std::max(h, n->guard->height);
    n->height = h + 1;
    if (n->height > MAX_HEIGHT) failAt("Expression nesting too deep", cur());
}

// Accepts any identifier, quoted or not, keywords included, and moves past it.
std::string Parser::identName(const char* what) {
    if (cur().kind != TokenKind::Ident) fail(std::string("Missing ") + what);
    return toks_[pos_++].text;
}

// Does not move pos_, so the caller has to step over the name itself.
int Parser::checkedFunctionName(const Token& t) {
    if (t.kind != TokenKind::Ident) failAt("Missing function name", t);
    if (!t.quoted) {
        for (const char* r : RESERVED_NAMES)
            if (t.text == r) failAt("Reserved word used as function name '" + t.text + "'", t);
    }
    // Applies to quoted names too. The class part of a method definition is read as a separate
    // token by defStatement().
    if (t.text.find("::") != std::string::npos) failAt("Invalid function name '" + t.text + "'", t);
    return names_.intern(t.text);
}

// Also run by stringLiteral() on the code inside an interpolated string. Statements read here
// count as top level, the one place where a class is accepted, since block() passes false.
NodePtr Parser::parseFile() {
    auto file = node(NodeKind::File, cur());
    file->kids = statements(true, false);
    if (cur().kind != TokenKind::Eof) fail("Unparsed input");
    checkDepth(file);
    return file;
}

std::vector<NodePtr> Parser::statements(bool topLevel, bool untilBrace) {
    std::vector<NodePtr> out;
    for (;;) {
        skipSeparators();
        if (cur().kind == TokenKind::Eof) {
            if (untilBrace) fail("Incomplete block (expected '}')");
            break;
        }
        // The '}' is left in place for block() to consume.
        if (untilBrace && isOp("}")) break;
        if (!untilBrace && isOp("}")) fail("Unexpected '}'");
        out.push_back(statement(topLevel));
    }
    return out;
}

// Only looks and consumes nothing. A '}' or the end of the text counts as well, so the last
// statement in { return 1 } needs no separator.
bool Parser::separatorFollows() const {
    return cur().kind == TokenKind::Newline || cur().kind == TokenKind::Eof || isOp(";") || isOp("}");
}

// Statements that end in a block return without a separator check, so another statement may follow
// the '}' on the same line. Expressions, return, break and continue must be followed by a
// separator.
NodePtr Parser::statement(bool topLevel) {
    if (++depth_ > MAX_RECURSION) fail("Statement nesting too deep");
    // Lowers depth_ again on each of the many return paths below.
    struct Leave {
        int& d;
        ~Leave() { --d; }
    } leave{depth_};

    std::string annotation;
    while (cur().kind == TokenKind::Annotation) {
        annotation += cur().text;
        ++pos_;
        if (cur().kind == TokenKind::Newline) ++pos_;
        // Joins the annotations with line breaks but adds none when "def" comes on the very next
        // line: A, then B, then def gives "A\nB".
        if (!isKeyword("def")) annotation += "\n";
        skipSeparators();
        // An annotation with nothing after it becomes a Noop; going on would fail for lack of an
        // expression.
        if (cur().kind == TokenKind::Eof || isOp("}")) return node(NodeKind::Noop, cur());
    }
    // The reference stays valid while pos_ moves, because toks_ is not changed after the
    // constructor.
    const Token& t = cur();
    if (t.kind == TokenKind::Ident && !t.quoted) {
        if (t.text == "def") return defStatement(annotation, -1);
        if (t.text == "if") return ifStatement();
        if (t.text == "while") return whileStatement();
        if (t.text == "for") return forStatement();
        if (t.text == "switch") return switchStatement();
        if (t.text == "try") return tryStatement();
        if (t.text == "class") {
            if (!topLevel) fail("Class definitions must be at the top level");
            return classStatement();
        }
        if (t.text == "return" || t.text == "break" || t.text == "continue") {
            NodeKind k = t.text == "return" ? NodeKind::Return : t.text == "break" ? NodeKind::Break : NodeKind::Continue;
            auto n = node(k, t);
            ++pos_;
            // The value is optional, and being an equation it may itself be an assignment.
            if (k == NodeKind::Return && !separatorFollows()) n->kids.push_back(equation());
            if (!separatorFollows()) fail("Two expressions missing line separator");
            checkDepth(n);
            return n;
        }
    }
    if (isOp("{")) return block();
    auto n = equation();
    if (!separatorFollows()) fail("Two expressions missing line separator");
    return n;
}

// The braces are required, so the bodies of 'if', 'while', 'def' and the like need them even
// around a single statement.
NodePtr Parser::block() {
    auto b = node(NodeKind::Block, cur());
    expectOp("{", "block");
    b->kids = statements(false, true);
    expectOp("}", "block");
    checkDepth(b);  // after the '}', which ends the block
    return b;
}

// Starts after the '(' and consumes the ')'. Appends to paramNames and paramTypes in step, so an
// index means the same parameter in both; an untyped one gets type -1. For (int a, b) the names
// are a and b, and the types are the id of int and -1.
void Parser::params(AstNode& fn) {
    skipNewlines();
    if (acceptOp(")")) return;
    for (;;) {
        skipNewlines();
        if (cur().kind != TokenKind::Ident) fail("Missing parameter name");
        std::string first = toks_[pos_++].text;
        int type = -1;
        std::string name = first;
        // Two identifiers in a row mean that the first was a type.
        if (cur().kind == TokenKind::Ident) {
            type = names_.intern(first);
            name = toks_[pos_++].text;
        }
        if (isKeywordText(name)) fail("Reserved word used as parameter name '" + name + "'");
        fn.paramNames.push_back(names_.intern(name));
        fn.paramTypes.push_back(type);
        skipNewlines();
        if (acceptOp(")")) return;
        expectOp(",", "parameter list");
    }
}

// classId is the enclosing class, or -1 outside a class block. Only in the latter case can the
// name have the form Class::method, and the class is then taken from it.
NodePtr Parser::defStatement(std::string annotation, int classId) {
    const Token& at = cur();
    ++pos_;  // def
    auto fn = node(NodeKind::Def, at);
    fn->annotation = std::move(annotation);
    const Token& nameTok = cur();
    int name = checkedFunctionName(nameTok);
    ++pos_;
    if (classId < 0 && acceptOp("::")) {
        classId = name;
        if (cur().kind != TokenKind::Ident) fail("Missing method name");
        name = checkedFunctionName(cur());
        ++pos_;
    }
    fn->id = name;
    fn->text = names_.name(name);
    fn->classId = classId;
    fn->flag = classId >= 0 && classId == name;  // a constructor
    // A method gets a hidden first parameter for its object, typed with the class. A constructor
    // gets none, as ScriptFunction::invoke() creates the object itself. So def A::f(x) has two
    // parameters and def A::A(x) has one.
    if (classId >= 0 && !fn->flag) {
        fn->paramNames.push_back(N_this);
        fn->paramTypes.push_back(classId);
    }
    // The parameter list may be left out altogether, which means no parameters.
    if (acceptOp("(")) params(*fn);
    if (acceptOp(":")) {
        skipNewlines();
        // Kept apart from the body, since invoke() evaluates it first and gives up the call when
        // it is not true.
        fn->guard = expression();
    }
    skipNewlines();
    fn->body = block();
    checkDepth(fn);
    return fn;
}

// Keeps the whole chain flat in one node: condition and block in turn, then the final else block
// if there is one. if (a) {} else if (b) {} else {} gives five kids, so an odd count means there
// is an else. A long chain adds neither recursion nor height.
NodePtr Parser::ifStatement() {
    auto n = node(NodeKind::If, cur());
    ++pos_;
    for (;;) {
        expectOp("(", "'if' condition");
        n->kids.push_back(expression());
        expectOp(")", "'if' condition");
        skipNewlines();
        n->kids.push_back(block());
        // An 'else' may stand on a later line. If there is none, pos_ goes back to just after the
        // '}', so that checkDepth() ends the node there and not at a line break.
        size_t save = pos_;
        skipNewlines();
        if (!isKeyword("else")) {
            pos_ = save;
            break;
        }
        ++pos_;
        skipNewlines();
        if (isKeyword("if")) {
            ++pos_;
            continue;
        }
        n->kids.push_back(block());
        break;
    }
    checkDepth(n);
    return n;
}

NodePtr Parser::whileStatement() {
    auto n = node(NodeKind::While, cur());
    ++pos_;
    expectOp("(", "'while' condition");
    n->kids.push_back(expression());
    expectOp(")", "'while' condition");
    skipNewlines();
    n->kids.push_back(block());
    checkDepth(n);
    return n;
}

// Gives four kids in fixed places: the three clauses, then the body. An empty clause becomes a
// Noop to hold its place, so for (;;) {} has three of them before the block.
NodePtr Parser::forStatement() {
    auto n = node(NodeKind::For, cur());
    ++pos_;
    expectOp("(", "'for' clauses");
    auto clause = [&](bool last) {
        skipNewlines();
        if (last ? isOp(")") : (isOp(";") || cur().kind == TokenKind::Newline)) return node(NodeKind::Noop, cur());
        return equation();
    };
    // A line break may take the place of the ';' between clauses.
    auto sep = [&] {
        if (!acceptOp(";")) {
            if (cur().kind != TokenKind::Newline) fail("Incomplete 'for' clauses (expected ';')");
            ++pos_;
        }
    };
    n->kids.push_back(clause(false));
    sep();
    n->kids.push_back(clause(false));
    sep();
    n->kids.push_back(clause(true));
    skipNewlines();
    expectOp(")", "'for' clauses");
    skipNewlines();
    n->kids.push_back(block());
    checkDepth(n);
    return n;
}

// The first kid is the value and the rest are the Case and Default nodes in source order. A Case
// holds its value and a block, a Default only a block.
NodePtr Parser::switchStatement() {
    auto n = node(NodeKind::Switch, cur());
    ++pos_;
    expectOp("(", "'switch' value");
    n->kids.push_back(expression());
    expectOp(")", "'switch' value");
    skipNewlines();
    expectOp("{", "'switch' block");
    for (;;) {
        skipSeparators();
        if (acceptOp("}")) break;
        if (isKeyword("case")) {
            auto c = node(NodeKind::Case, cur());
            ++pos_;
            expectOp("(", "'case' value");
            c->kids.push_back(expression());
            expectOp(")", "'case' value");
            skipNewlines();
            c->kids.push_back(block());
            checkDepth(c);
            n->kids.push_back(c);
        } else if (isKeyword("default")) {
            auto c = node(NodeKind::Default, cur());
            ++pos_;
            skipNewlines();
            c->kids.push_back(block());
            checkDepth(c);
            n->kids.push_back(c);
        } else {
            fail("Incomplete 'switch' block (expected 'case', 'default' or '}')");
        }
    }
    checkDepth(n);
    return n;
}

// The first kid is the tried block and the Catch nodes follow in source order. A 'finally' block
// goes into body and ends the statement, so no 'catch' can come after it.
NodePtr Parser::tryStatement() {
    auto n = node(NodeKind::Try, cur());
    ++pos_;
    skipNewlines();
    n->kids.push_back(block());
    for (;;) {
        // Put back when neither keyword follows, for the same reason as in ifStatement().
        size_t save = pos_;
        skipNewlines();
        if (isKeyword("catch")) {
            auto c = node(NodeKind::Catch, cur());
            ++pos_;
            // The parentheses are optional, but a guard is read only after them. A single name is
            // the variable, with type -1; with two names the first is the type.
            if (acceptOp("(")) {
                if (cur().kind != TokenKind::Ident) fail("Missing catch variable");
                std::string first = toks_[pos_++].text;
                int type = -1;
                std::string name = first;
                if (cur().kind == TokenKind::Ident) {
                    type = names_.intern(first);
                    name = toks_[pos_++].text;
                }
                c->paramNames.push_back(names_.intern(name));
                c->paramTypes.push_back(type);
                expectOp(")", "'catch' clause");
                if (acceptOp(":")) {
                    skipNewlines();
                    c->guard = expression();
                }
            }
            skipNewlines();
            c->body = block();
            checkDepth(c);
            n->kids.push_back(c);
            continue;
        }
        if (isKeyword("finally")) {
            ++pos_;
            skipNewlines();
            n->body = block();
            break;
        }
        pos_ = save;
        break;
    }
    checkDepth(n);
    return n;
}

// Each member node carries the class id in its own classId. Methods go through defStatement() with
// that id, so one named like the class becomes a constructor.
NodePtr Parser::classStatement() {
    auto n = node(NodeKind::Class, cur());
    ++pos_;
    if (cur().kind != TokenKind::Ident) fail("Missing class name");
    n->id = names_.intern(toks_[pos_++].text);
    skipNewlines();
    expectOp("{", "class block");
    for (;;) {
        skipSeparators();
        if (acceptOp("}")) break;
        std::string annotation;
        while (cur().kind == TokenKind::Annotation) {
            annotation += cur().text;
            ++pos_;
            skipSeparators();
        }
        if (isKeyword("var") || isKeyword("auto") || isKeyword("attr")) {
            auto a = node(NodeKind::AttrDecl, cur());
            ++pos_;
            a->classId = n->id;
            a->id = names_.intern(identName("attribute name"));
            n->kids.push_back(a);
        } else if (isKeyword("def")) {
            n->kids.push_back(defStatement(annotation, n->id));
        } else {
            fail("Incomplete class block (expected 'var', 'attr', 'def' or '}')");
        }
    }
    checkDepth(n);
    return n;
}

// Assignment groups to the right because the right side calls equation() again: a = b = 3 becomes
// a = (b = 3). The left side may be any expression, as its kind is not checked here.
NodePtr Parser::equation() {
    if (++depth_ > MAX_RECURSION) fail("Expression nesting too deep");
    struct Leave {
        int& d;
        ~Leave() { --d; }
    } leave{depth_};
    auto lhs = expression();
    if (cur().kind == TokenKind::Op) {
        for (const char* op : ASSIGN_OPS) {
            if (cur().text == op) {
                auto n = node(NodeKind::Assign, cur());
                n->text = op;
                n->flag = n->text == ":=";
                // Tells the forms apart: 0 for "=", 1 for ":=" and 2 for a compound assignment.
                n->sub = n->text == "=" ? 0 : n->flag ? 1 : 2;
                std::string base(op);
                // Drops the final '=' to get the operator to apply, so "<<=" gives "<<". A plain
                // "=" has no such operator and leaves op as it was.
                if (base.size() >= 2 && base != ":=") n->op = Number::opOf(base.substr(0, base.size() - 1));
                n->id = names_.intern(op);
                ++pos_;
                skipNewlines();
                n->kids.push_back(lhs);
                n->kids.push_back(equation());
                checkDepth(n);
                return n;
            }
        }
    }
    return lhs;
}

NodePtr Parser::expression() { return ternary(); }

// Groups to the left, since each result becomes the condition of the next round: a ? b : c ? d : e
// is read as (a ? b : c) ? d : e. The branches are parsed by binary(), so a ternary inside one
// needs parentheses.
NodePtr Parser::ternary() {
    auto cond = binary(0);
    while (isOp("?")) {
        auto n = node(NodeKind::Ternary, cur());
        ++pos_;
        skipNewlines();
        auto a = binary(0);
        skipNewlines();
        expectOp(":", "ternary expression");
        skipNewlines();
        auto b = binary(0);
        n->kids = {cond, a, b};
        checkDepth(n);
        cond = n;
    }
    return cond;
}

// Groups to the left by folding each result into lhs: 8 - 3 - 2 becomes (8 - 3) - 2. The right
// side is read one level tighter, which leaves a further operator of this level to the loop.
NodePtr Parser::binary(int level) {
    if (level >= LEVEL_COUNT) return unary();
    auto lhs = binary(level + 1);
    for (;;) {
        if (cur().kind != TokenKind::Op) return lhs;
        const char* found = nullptr;
        for (const char* op : LEVELS[level].ops)
            if (op && cur().text == op) found = op;
        if (!found) return lhs;
        NodeKind k = level == 0 ? NodeKind::Or : level == 1 ? NodeKind::And : NodeKind::Binary;
        auto n = node(k, cur());
        n->text = found;
        n->op = Number::opOf(found);
        n->id = names_.intern(found);
        ++pos_;
        // A line may break after an operator but not before it, because a Newline token in front
        // of the operator ends the expression above.
        skipNewlines();
        n->kids = {lhs, binary(level + 1)};
        checkDepth(n);
        lhs = n;
    }
}

// Operators may be stacked, as in !-x, and apply to a whole postfix chain, so -a.b() negates the
// result of the call.
NodePtr Parser::unary() {
    if (cur().kind == TokenKind::Op) {
        const std::string& t = cur().text;
        if (t == "++" || t == "--" || t == "-" || t == "+" || t == "!" || t == "~") {
            if (++depth_ > MAX_RECURSION) fail("Expression nesting too deep");
            auto n = node(t == "++" || t == "--" ? NodeKind::Prefix : NodeKind::Unary, cur());
            n->text = t;
            n->id = names_.intern(t);
            n->sub = t == "++" ? 1 : t == "--" ? 2 : 0;
            ++pos_;
            n->kids.push_back(unary());
            // A plain decrement is enough here, because an exception ends the parse anyway.
            --depth_;
            checkDepth(n);
            return n;
        }
    }
    return postfix();
}

// Appends behind what the call already holds: kids[0] is the callee of a Call or the receiver of a
// MethodCall, and the arguments start at kids[1].
void Parser::arguments(AstNode& call) {
    // after '('
    skipNewlines();
    if (acceptOp(")")) return;
    for (;;) {
        skipNewlines();
        call.kids.push_back(equation());
        skipNewlines();
        if (acceptOp(")")) return;
        expectOp(",", "argument list");
    }
}

// Each round wraps the tree so far, so a.b(1)[2] becomes an Index over a MethodCall over a. A line
// break ends the chain, since newlines are not skipped before '(', '[' or '.'.
NodePtr Parser::postfix() {
    auto n = primary();
    for (;;) {
        if (isOp("(")) {
            auto c = node(NodeKind::Call, cur());
            c->line = n->line;  // a call is where its callee starts
            c->col = n->col;
            ++pos_;
            c->kids.push_back(n);
            arguments(*c);
            checkDepth(c);
            n = c;
        } else if (isOp("[")) {
            auto c = node(NodeKind::Index, cur());
            ++pos_;
            skipNewlines();
            c->kids = {n, expression()};
            skipNewlines();
            expectOp("]", "index");
            c->id = N_index;
            checkDepth(c);
            n = c;
        } else if (isOp(".")) {
            const Token& dot = cur();
            ++pos_;
            if (cur().kind != TokenKind::Ident) fail("Incomplete method call (expected a name after '.')");
            std::string name = toks_[pos_++].text;
            // Looking ahead for '(' makes a.b(1) one MethodCall node and not a Call around a Dot.
            bool call = isOp("(");
            auto c = node(call ? NodeKind::MethodCall : NodeKind::Dot, dot);
            c->text = name;
            c->id = names_.intern(name);
            c->kids.push_back(n);
            if (call) {
                ++pos_;
                arguments(*c);
            }
            checkDepth(c);
            n = c;
        } else {
            return n;
        }
    }
}

// primary() has already moved past t, so errors are reported at t and not at the current token.
NodePtr Parser::stringLiteral(const Token& t) {
    if (!t.interpolated) {
        auto n = node(NodeKind::Literal, t);
        n->value = Value::fromString(t.text);
        n->value.constant = true;
        n->value.temp = false;
        return n;
    }
    auto n = node(NodeKind::Interp, t);
    for (size_t k = 0; k < t.parts.size(); ++k) {
        // Even parts are plain text and odd parts are code: "a", "x", "b" gives a Literal, a File
        // and a Literal. Empty text parts are left out, so a kid's index need not match its
        // part's.
        if (k % 2 == 0) {
            if (t.parts[k].empty()) continue;
            auto lit = node(NodeKind::Literal, t);
            lit->value = Value::fromString(t.parts[k]);
            lit->value.constant = true;
            lit->value.temp = false;
            n->kids.push_back(lit);
        } else {
            if (depth_ > MAX_RECURSION) failAt("Expression nesting too deep", t);
            // Shares the name table, so that a name has the same id inside and outside the string.
            Parser sub(names_, t.parts[k], file_);
            // Carries the depth on, so that strings nested in interpolations cannot start the
            // limit afresh.
            sub.depth_ = depth_ + 1;
            auto f = sub.parseFile();
            if (f->kids.empty()) failAt("Empty interpolation '${}'", t);
            f->text = "interp";
            n->kids.push_back(f);
        }
    }
    checkDepth(n);
    return n;
}

NodePtr Parser::primary() {
    if (++depth_ > MAX_RECURSION) fail("Expression nesting too deep");
    struct Leave {
        int& d;
        ~Leave() { --d; }
    } leave{depth_};
    const Token& t = cur();
    switch (t.kind) {
    case TokenKind::Number:
    case TokenKind::Char: {
        auto n = node(NodeKind::Literal, t);
        n->value = t.value;
        ++pos_;
        return n;
    }
    case TokenKind::String: {
        ++pos_;
        return stringLiteral(t);
    }
    case TokenKind::Op: {
        // Parentheses make no node of their own and only shape the tree. They hold an expression
        // and not an equation, so an assignment inside them is refused.
        if (t.text == "(") {
            ++pos_;
            auto e = expression();
            expectOp(")", "parenthesised expression");
            return e;
        }
        if (t.text == "[") {
            ++pos_;
            return container(t);
        }
        // fail() does not return, so this case and the next ones cannot fall through.
        fail("Unexpected '" + t.text + "'");
    }
    case TokenKind::Annotation: fail("Unexpected annotation inside an expression");
    case TokenKind::Newline:
    case TokenKind::Eof: fail("Incomplete expression");
    case TokenKind::Ident: break;
    }
    // A quoted identifier skips all the special words below and becomes a plain Id, whatever its
    // spelling.
    if (!t.quoted) {
        const std::string& s = t.text;
        if (s == "fun") {
            ++pos_;
            return lambda(t);
        }
        // Reads the declaration only. In var x = 1 the '=' is handled by equation(), which makes
        // this node the left side of an Assign.
        if (s == "var" || s == "auto" || s == "global" || s == "GLOBAL") {
            ++pos_;
            auto n = node(s == "var" || s == "auto" ? NodeKind::VarDecl : NodeKind::GlobalDecl, t);
            if (acceptOp("&")) n->flag = true;
            if (cur().kind != TokenKind::Ident) fail("Incomplete variable declaration");
            n->text = cur().text;
            if (isKeywordText(n->text) || n->text == "true" || n->text == "false")
                fail("Reserved word used as variable name '" + n->text + "'");
            // Called for its checks alone: a global must also have a name that a function could
            // have.
            if (n->kind == NodeKind::GlobalDecl) checkedFunctionName(cur());
            n->id = names_.intern(cur().text);
            ++pos_;
            return n;
        }
        if (s == "attr") {
            ++pos_;
            auto n = node(NodeKind::AttrDecl, t);
            n->classId = names_.intern(identName("class name"));
            expectOp("::", "attribute declaration");
            n->id = names_.intern(identName("attribute name"));
            return n;
        }
        if (s == "true" || s == "false") {
            ++pos_;
            auto n = node(NodeKind::Literal, t);
            n->text = s;
            n->value = Value::fromBool(s == "true");
            n->value.constant = true;
            n->value.temp = false;
            return n;
        }
        if (s == "Infinity" || s == "NaN") {
            ++pos_;
            auto n = node(NodeKind::Literal, t);
            n->text = s;
            n->value = Value::number<double>(s == "NaN" ? std::numeric_limits<double>::quiet_NaN()
                                                        : std::numeric_limits<double>::infinity());
            n->value.constant = true;
            n->value.temp = false;
            return n;
        }
        // Reached when a keyword stands where a value is needed, as in x = while.
        if (isKeywordText(s)) fail("Unexpected keyword '" + s + "'");
    }
    ++pos_;
    auto n = node(NodeKind::Id, t);
    n->text = t.text;
    n->id = names_.intern(t.text);
    return n;
}

// Starts after 'fun'. The capture list in square brackets may be missing or empty, but the
// parameter list is required.
NodePtr Parser::lambda(const Token& at) {
    auto n = node(NodeKind::Lambda, at);
    if (acceptOp("[")) {
        skipNewlines();
        if (!acceptOp("]")) {
            for (;;) {
                skipNewlines();
                n->captures.push_back(names_.intern(identName("capture name")));
                skipNewlines();
                if (acceptOp("]")) break;
                expectOp(",", "capture list");
            }
        }
    }
    expectOp("(", "lambda parameter list");
    params(*n);
    skipNewlines();
    n->body = block();
    checkDepth(n);
    return n;
}

// Starts after the '['. What follows the first element decides the kind: [1..5] is a range, ["a":
// 1] a map and [1, 2] a vector. An empty pair of brackets is a vector.
NodePtr Parser::container(const Token& open) {
    skipNewlines();
    if (acceptOp("]")) return node(NodeKind::VectorLit, open);
    auto first = expression();
    skipNewlines();
    if (acceptOp("..")) {
        auto n = node(NodeKind::RangeLit, open);
        skipNewlines();
        n->kids = {first, expression()};
        skipNewlines();
        expectOp("]", "range");
        checkDepth(n);
        return n;
    }
    if (acceptOp(":")) {
        auto n = node(NodeKind::MapLit, open);
        skipNewlines();
        // Keys and values alternate in kids, so ["a": 1, "b": 2] has four and the count is even.
        n->kids = {first, expression()};
        for (;;) {
            skipNewlines();
            if (acceptOp("]")) break;
            expectOp(",", "map literal");
            skipNewlines();
            n->kids.push_back(expression());
            skipNewlines();
            expectOp(":", "map literal");
            skipNewlines();
            n->kids.push_back(expression());
        }
        checkDepth(n);
        return n;
    }
    auto n = node(NodeKind::VectorLit, open);
    n->kids.push_back(first);
    for (;;) {
        skipNewlines();
        if (acceptOp("]")) break;
        expectOp(",", "vector literal");
        skipNewlines();
        n->kids.push_back(expression());
    }
    checkDepth(n);
    return n;
}

} // namespace harlune::script
