/*
 * Turns the nested freeing of script values into a loop: the outermost release() on a thread
 * drains a local queue that the inner calls fill.
 */
#include "admin/script/ReleaseQueue.h"

#include "admin/script/Value.h"

#include <new>
#include <utility>

namespace harlune::script {

struct ReleaseQueue::Contents {
    decltype(Cell::v) v;
};

thread_local std::vector<ReleaseQueue::Contents>* ReleaseQueue::active_ = nullptr;

void ReleaseQueue::release(Cell& c) {
    if (active_) {
        try {
            active_->push_back(Contents{std::move(c.v)});
        } catch (const std::bad_alloc&) {
            // no room to queue them: they were freed in place
        }
        return;
    }
    std::vector<Contents> queue;
    active_ = &queue;
    {
        decltype(Cell::v) gone = std::move(c.v);
    }
    while (!queue.empty()) {
        // Moved out and popped first, because destroying next may push onto the queue.
        Contents next = std::move(queue.back());
        queue.pop_back();
    }
    active_ = nullptr;
}

} // namespace harlune::script
