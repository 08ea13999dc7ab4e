#pragma once
// One node of a parsed script.
#include "admin/script/Number.h"
#include "admin/script/Value.h"

#include <memory>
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
};

} // namespace harlune::script
