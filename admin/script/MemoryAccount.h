#pragma once
// The bytes that the values of one engine hold in string and container
// contents, so that a host can bound what an untrusted script may allocate.
// Each content-bearing value remembers what it was charged and to which
// account; the charge is corrected when the value changes in place and
// handed back when the value is freed. Single-threaded like the engine.
#include <cstddef>

namespace harlune::script {

struct Cell;

class MemoryAccount {
public:
    // The interpreter holds the first reference; every charged value one more,
    // so that the account outlives the values that point at it.
    MemoryAccount() = default;
    MemoryAccount(const MemoryAccount&) = delete;
    MemoryAccount& operator=(const MemoryAccount&) = delete;

    void retain() { ++refs_; }
    void release() {
        if (--refs_ == 0) delete this;
    }

    size_t used() const { return used_; }
    size_t limit = 0;  // 0: no limit

    // The account that values made now are charged to (the one of the
    // outermost evaluation running on this thread), or null.
    static MemoryAccount* current() { return current_; }
    static void setCurrent(MemoryAccount* a) { current_ = a; }

    // Brings the value's charge up to date with its contents; throws an
    // EvalError when it grew past the limit (the value stays charged and is
    // handed back when freed).
    static void charge(Cell& c);
    // Charges one entry just added to a map (its key of keyBytes), without
    // adding up the whole map again.
    static void chargeEntry(Cell& map, size_t keyBytes);
    // Throws an EvalError when `bytes` more would pass the current account's
    // limit; for operations that would make one large object at once.
    static void expect(size_t bytes);
    // Called by a value as it is freed.
    static void dropCharge(Cell& c);
    // Memory held outside the values (a parse tree, a host's objects): added
    // when it fits under the limit, else an EvalError and nothing added;
    // unhold gives it back.
    void hold(size_t bytes);
    void unhold(size_t bytes);

private:
    ~MemoryAccount() = default;
    size_t used_ = 0;
    size_t refs_ = 1;
    static thread_local MemoryAccount* current_;
};

} // namespace harlune::script
