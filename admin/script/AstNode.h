#pragma once
// One node of a parsed script.
#include "admin/script/Number.h"
#include "admin/script/Value.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

namespace harlune::script {

enum class NodeKind : uint8_t {
    File, Block, Literal, Id, VarDecl, GlobalDecl, AttrDecl, Assign, Binary, And, Or, Ternary, Unary, Prefix,
    Call, MethodCall, Dot, Index, VectorLit, MapLit, RangeLit, Lambda, Def, If, While, For, Switch, Case, Default,
    Try, Catch, Class, Return, Break, Continue, Interp, Noop
};

struct AstNode;
using NodePtr = std::shared_ptr<AstNode>;

struct AstNode {
    AstNode() = default;
    AstNode(const AstNode&) = delete;
    AstNode& operator=(const AstNode&) = delete;
    // The nodes that only this one holds are freed in a loop, not by one
    // destructor inside the other: the nodes replace_child keeps can chain
    // a tree to any length.
    ~AstNode() {
        std::vector<NodePtr> todo;
        takeSoleChildren(todo);
        while (!todo.empty()) {
            NodePtr n = std::move(todo.back());
            todo.pop_back();
            n->takeSoleChildren(todo);
        }
    }

    NodeKind kind = NodeKind::Noop;
    int line = 0;
    int col = 0;
    int endLine = 0;              // just after the node's last token
    int endCol = 0;
    int height = 1;               // levels of nodes below and including this one
    std::string text;             // operator text, or the name as written
    int id = -1;                  // interned name (identifier, function, attribute, operator)
    int classId = -1;             // class of a method, constructor or attribute
    Number::Op op = Number::Op::None;
    bool flag = false;            // reference declaration (`var &x`), `:=`, constructor
    uint8_t sub = 0;              // assignment: 0 '=', 1 ':=', 2 compound; prefix: 1 '++', 2 '--'
    Value value;                  // a literal's constant value
    std::vector<NodePtr> kids;
    // functions and lambdas
    std::vector<int> paramNames;
    std::vector<int> paramTypes;  // -1 for an untyped parameter
    std::vector<int> captures;
    NodePtr guard;
    NodePtr body;
    std::string annotation;
    std::shared_ptr<const std::string> file;
    // replace_child: the children this node had before (kept alive, as code
    // may still run in them), and whether this tree was placed into another
    std::vector<NodePtr> retired;
    bool grafted = false;

private:
    void takeSoleChildren(std::vector<NodePtr>& todo) {
        auto take = [&todo](NodePtr& k) {
            if (!k || k.use_count() != 1) return;
            try {
                todo.push_back(std::move(k));
            } catch (const std::bad_alloc&) {
                // no room to queue it: it is freed in place
            }
        };
        for (auto& k : kids) take(k);
        for (auto& k : retired) take(k);
        take(guard);
        take(body);
    }
};

} // namespace harlune::script
