/*
 * Swaps one child of a parse tree for another whole tree. replaceChild first uses reaches to check
 * that the parent is still in its tree and that no cycle would form, then makes the swap, measures
 * the result with height and undoes the swap if it is too tall.
 */
#include "admin/script/ParseTreeEditor.h"

#include "admin/script/EvalError.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace harlune::script {

namespace {

// The child slots of a node, in the order children() lists them.
template <class F> void forEachChild(AstNode& n, F f) {
    // Empty slots are passed too, and by reference, so f must test for null and may assign a new
    // child.
    for (auto& k : n.kids) f(k);
    f(n.guard);
    f(n.body);
}

} // namespace

// Uses its own stack, so a deep tree does not deepen the call stack. from must not be null; a node
// reaches itself.
bool ParseTreeEditor::reaches(const AstNode* from, const AstNode* target) {
    std::vector<AstNode*> todo{const_cast<AstNode*>(from)};
    while (!todo.empty()) {
        AstNode* n = todo.back();
        todo.pop_back();
        if (n == target) return true;
        forEachChild(*n, [&](NodePtr& k) {
            if (k) todo.push_back(k.get());
        });
    }
    return false;
}

int ParseTreeEditor::height(const AstNode* root) {
    std::vector<std::pair<AstNode*, int>> todo{{const_cast<AstNode*>(root), 1}};
    int tallest = 0;
    while (!todo.empty()) {
        auto [n, level] = todo.back();
        todo.pop_back();
        tallest = std::max(tallest, level);
        // Stops early, so a result above MAX_HEIGHT only means too tall.
        if (tallest > MAX_HEIGHT) break;
        forEachChild(*n, [&, level = level](NodePtr& k) {
            if (k) todo.emplace_back(k.get(), level + 1);
        });
    }
    return tallest;
}

void ParseTreeEditor::replaceChild(const NodeRef& parent, const NodeRef& old, const NodeRef& replacement) {
    const NodePtr& root = parent.root;
    if (!root || root->grafted) throw EvalError("replace_child: this parse tree cannot be changed");
    // Nodes in retired are not visited, so a parent inside a replaced subtree is refused.
    if (!reaches(root.get(), parent.node.get()))
        throw EvalError("replace_child: the node is no longer part of its parse tree");
    if (!replacement.root || replacement.node != replacement.root || replacement.node->grafted)
        throw EvalError("replace_child: the new child must be a whole parse tree not placed elsewhere");
    if (reaches(replacement.node.get(), parent.node.get()))
        throw EvalError("replace_child: a parse tree cannot contain itself");
    NodePtr* slot = nullptr;
    forEachChild(*parent.node, [&](NodePtr& k) {
        // forEachChild cannot stop early, so the test on slot keeps the first match.
        if (!slot && k && k == old.node) slot = &k;
    });
    if (!slot) throw EvalError("replace_child: not a child of this node");
    NodePtr replaced = std::exchange(*slot, replacement.node);
    if (height(root.get()) > MAX_HEIGHT) {
        *slot = std::move(replaced);
        throw EvalError("replace_child: the parse tree would be nested too deeply");
    }
    // Set only once the height is accepted, so a refused replacement can still be placed
    // elsewhere.
    replacement.node->grafted = true;
    parent.node->retired.push_back(std::move(replaced));
}

} // namespace harlune::script
