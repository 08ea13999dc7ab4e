#pragma once
// Changes a script makes to a parse tree (replace_child): a node's child is
// replaced by the whole tree of another parse. The tree keeps the node it
// replaced (evaluation or a function may still run in it), and no change may
// make a tree taller than a parse may be or let it contain itself.
#include "admin/script/AstNode.h"
#include "admin/script/Value.h"

namespace harlune::script {

class ParseTreeEditor {
public:
    // Tallest tree an edit may leave (as tall as the parser allows).
    static constexpr int MAX_HEIGHT = 1500;

    // Replaces `old`, a child of `parent`, with `replacement`. Throws
    // EvalError when the change is refused: the parent's tree is not one the
    // script may change (a function's tree, a call-stack node, a tree placed
    // into another one), `old` is no child of `parent`, `replacement` is no
    // whole parse or was placed before, or the result would be too tall or
    // contain itself.
    static void replaceChild(const NodeRef& parent, const NodeRef& old, const NodeRef& replacement);

private:
    static bool reaches(const AstNode* from, const AstNode* target);
    static int height(const AstNode* root);
};

} // namespace harlune::script
