#include "admin/script/DeepStack.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define HARLUNE_ASAN_FIBERS 1
#endif

namespace harlune::script {

namespace {

// One run: the two contexts, the function and what it threw.
struct Switch {
    const std::function<void()>* fn = nullptr;
    std::exception_ptr error;
    ucontext_t caller{};
    ucontext_t callee{};
    // The address sanitizer is told about each change of stack.
    void* callerFakeStack = nullptr;
    const void* callerBottom = nullptr;
    size_t callerSize = 0;
};

void enter(unsigned high, unsigned low) {
    auto* s = reinterpret_cast<Switch*>((static_cast<uintptr_t>(high) << 32) | static_cast<uintptr_t>(low));
#ifdef HARLUNE_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(nullptr, &s->callerBottom, &s->callerSize);
#endif
    try {
        (*s->fn)();
    } catch (...) {
        s->error = std::current_exception();
    }
#ifdef HARLUNE_ASAN_FIBERS
    __sanitizer_start_switch_fiber(nullptr, s->callerBottom, s->callerSize);  // this stack is left for good
#endif
    setcontext(&s->caller);
}

} // namespace

DeepStack::DeepStack(size_t size) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_ = (size + page - 1) / page * page;
    size_t guard = 16 * page;  // below the bottom: an overrun faults instead of writing elsewhere
    mappingSize_ = size_ + guard;
    void* m = mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                   -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    mapping_ = static_cast<char*>(m);
    mprotect(mapping_, guard, PROT_NONE);
    base_ = mapping_ + guard;
}

DeepStack::~DeepStack() {
#ifdef HARLUNE_ASAN_FIBERS
    // frames left behind (the entry's, never returned from) must not stay
    // marked for whatever is mapped here next
    __asan_unpoison_memory_region(base_, size_);
#endif
    munmap(mapping_, mappingSize_);
}

void DeepStack::run(const std::function<void()>& fn) {
    Switch s;
    s.fn = &fn;
    if (getcontext(&s.callee) != 0) throw std::bad_alloc();
    s.callee.uc_stack.ss_sp = base_;
    s.callee.uc_stack.ss_size = size_;
    s.callee.uc_link = nullptr;
    auto address = reinterpret_cast<uintptr_t>(&s);
    makecontext(&s.callee, reinterpret_cast<void (*)()>(enter), 2, static_cast<unsigned>(address >> 32),
                static_cast<unsigned>(address & 0xffffffffu));
#ifdef HARLUNE_ASAN_FIBERS
    __sanitizer_start_switch_fiber(&s.callerFakeStack, base_, size_);
#endif
    swapcontext(&s.caller, &s.callee);
#ifdef HARLUNE_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(s.callerFakeStack, nullptr, nullptr);
#endif
    if (s.error) std::rethrow_exception(s.error);
}

} // namespace harlune::script
