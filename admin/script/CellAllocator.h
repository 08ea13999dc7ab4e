#pragma once
// Allocator for the objects behind script values: blocks come from slabs and
// freed ones are kept on a per-thread list and reused, so that evaluating
// expressions does not go through the general-purpose heap each time. (With AddressSanitizer the
// plain heap is used, so that use-after-free stays detectable.)
#include <cstddef>
#include <new>

namespace harlune::script {

template <class T> class CellAllocator {
public:
    using value_type = T;

    CellAllocator() = default;
    template <class U> CellAllocator(const CellAllocator<U>&) {}

    T* allocate(std::size_t n) {
#ifndef __SANITIZE_ADDRESS__
        if (n == 1) {
            FreeList& l = list();
            if (!l.head) refill(l);
            if (l.head) {
                Node* b = l.head;
                l.head = b->next;
                --l.count;
                return reinterpret_cast<T*>(b);
            }
        }
#endif
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }

    void deallocate(T* p, std::size_t n) {
#ifndef __SANITIZE_ADDRESS__
        FreeList& l = list();
        if (n == 1) {
            Node* b = reinterpret_cast<Node*>(p);
            b->next = l.head;
            l.head = b;
            ++l.count;
            return;
        }
#else
        (void)n;
#endif
        ::operator delete(p);
    }

    template <class U> bool operator==(const CellAllocator<U>&) const { return true; }
    template <class U> bool operator!=(const CellAllocator<U>&) const { return false; }

private:
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "over-aligned block");
    static constexpr std::size_t SLAB = 64;
    struct Node {
        Node* next;
    };
    // Trivially destructible, so that it is usable until the thread ends.
    struct FreeList {
        Node* head;
        std::size_t count;
    };
    // Blocks come in slabs and are never handed back to the heap: the pool
    // grows to the most values alive at once and is reused from then on.
    static void refill(FreeList& l) {
        char* slab = static_cast<char*>(::operator new(SLAB * sizeof(T)));
        for (std::size_t k = 0; k < SLAB; ++k) {
            Node* b = reinterpret_cast<Node*>(slab + k * sizeof(T));
            b->next = l.head;
            l.head = b;
        }
        l.count += SLAB;
    }
    static FreeList& list() {
        static thread_local FreeList l{nullptr, 0};
        return l;
    }
};

} // namespace harlune::script
