#pragma once
// Frees the contents of script values one after the other instead of one
// inside the other. A value that owns others (a container, a function with
// its captures, an object with its attributes, ...) would otherwise free
// them from its own destructor, so that a script could build a chain long
// enough for that to exhaust the native stack. The outermost value being
// freed on a thread keeps a queue; every value freed while it drains hands
// its contents to that queue rather than freeing them in place.
#include <vector>

namespace harlune::script {

struct Cell;

class ReleaseQueue {
public:
    // Called by a cell as it is freed, for contents that may own other cells;
    // leaves the cell's contents empty.
    static void release(Cell& c);

private:
    struct Contents;
    static thread_local std::vector<Contents>* active_;
};

} // namespace harlune::script
