#pragma once
// A large stack of its own for deep evaluations: runs a function on it, on
// the calling thread (host code that must run on a particular thread, such
// as a GUI toolkit's, still runs there). Only the pages the function touches
// take memory. An exception the function throws arrives at the caller of
// run().
#include <cstddef>
#include <functional>

namespace harlune::script {

class DeepStack {
public:
    // Reserves `size` bytes of address space (throws std::bad_alloc when it cannot).
    explicit DeepStack(size_t size);
    ~DeepStack();
    DeepStack(const DeepStack&) = delete;
    DeepStack& operator=(const DeepStack&) = delete;

    void run(const std::function<void()>& fn);
    // The lowest usable address: the stack grows down towards it.
    char* bottom() const { return base_; }

private:
    char* mapping_ = nullptr;
    size_t mappingSize_ = 0;
    char* base_ = nullptr;
    size_t size_ = 0;
};

} // namespace harlune::script
