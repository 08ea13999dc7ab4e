#pragma once
// Builds the syntax tree of a script from its tokens (recursive descent).
#include "admin/script/AstNode.h"
#include "admin/script/NameTable.h"
#include "admin/script/Token.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace harlune::script {

class Parser {
public:
    // progress, when set, is told as the tokens and the tree grow how many
    // bytes they take (see Lexer); it may throw to end the parse.
    Parser(NameTable& names, const std::string& text, const std::string& file,
           std::function<void(size_t bytes)> progress = nullptr);
    // The whole text as a File node (one without statements for an empty
    // text). Throws EvalError on a syntax error.
    NodePtr parseFile();
    // About what the tree made so far takes in memory.
    size_t treeBytes() const { return nodes_ * NODE_BYTES; }
    static constexpr size_t NODE_BYTES = sizeof(AstNode) + 32;

private:
    const Token& cur() const { return toks_[pos_]; }
    const Token& ahead(size_t n) const { return toks_[std::min(pos_ + n, toks_.size() - 1)]; }
    bool isOp(const char* op) const { return cur().kind == TokenKind::Op && cur().text == op; }
    bool isKeyword(const char* kw) const {
        return cur().kind == TokenKind::Ident && !cur().quoted && cur().text == kw;
    }
    bool acceptOp(const char* op);
    void expectOp(const char* op, const char* what);
    void skipNewlines();
    void skipSeparators();
    [[noreturn]] void fail(const std::string& reason) const;
    [[noreturn]] void failAt(const std::string& reason, const Token& t) const;
    NodePtr node(NodeKind k, const Token& at);
    std::string identName(const char* what);
    int checkedFunctionName(const Token& t);

    std::vector<NodePtr> statements(bool topLevel, bool untilBrace);
    NodePtr statement(bool topLevel);
    bool separatorFollows() const;
    NodePtr block();
    NodePtr defStatement(std::string annotation, int classId);
    void params(AstNode& fn);
    NodePtr ifStatement();
    NodePtr whileStatement();
    NodePtr forStatement();
    NodePtr switchStatement();
    NodePtr tryStatement();
    NodePtr classStatement();
    NodePtr equation();
    NodePtr expression();
    NodePtr ternary();
    NodePtr binary(int level);
    NodePtr unary();
    NodePtr postfix();
    NodePtr primary();
    NodePtr container(const Token& open);
    NodePtr lambda(const Token& at);
    NodePtr stringLiteral(const Token& t);
    void arguments(AstNode& call);
    void checkDepth(NodePtr& n);

    NameTable& names_;
    std::string file_;
    std::shared_ptr<const std::string> fileName_;
    std::vector<Token> toks_;
    size_t pos_ = 0;
    int depth_ = 0;
    std::function<void(size_t)> progress_;
    size_t tokenBytes_ = 0;
    size_t nodes_ = 0;
};

} // namespace harlune::script
