#include "admin/script/MemoryAccount.h"

#include "admin/script/EvalError.h"
#include "admin/script/Value.h"

#include <string>

namespace harlune::script {

thread_local MemoryAccount* MemoryAccount::current_ = nullptr;

namespace {

// What one map entry costs besides its key's characters: the tree node with
// its links, the key's string object and the value handle.
constexpr size_t MAP_ENTRY_BYTES = 32 + sizeof(std::string) + sizeof(Value);

size_t stringBytes(const std::string& s) { return s.capacity() + 1; }

size_t contentBytes(const Cell& c, size_t& entries) {
    entries = 0;
    switch (c.kind()) {
    case Kind::String: return stringBytes(std::get<std::string>(c.v));
    case Kind::Vector: return std::get<VectorT>(c.v).capacity() * sizeof(Value);
    case Kind::Map: {
        const MapT& m = std::get<MapT>(c.v);
        entries = m.size();
        // A map whose size did not change since its last charge keeps it:
        // adding up the keys again at every call on a large map would cost
        // more than the map.
        if (c.account && entries == c.chargedEntries) return c.charged;
        size_t bytes = 0;
        for (const auto& e : m) bytes += MAP_ENTRY_BYTES + stringBytes(e.first);
        return bytes;
    }
    case Kind::Range: {
        const RangeT& r = std::get<RangeT>(c.v);
        return r.items ? r.items->capacity() * sizeof(Value) : 0;
    }
    case Kind::Error: {
        const ErrorT& e = std::get<ErrorT>(c.v);
        return stringBytes(e.what) + stringBytes(e.reason);
    }
    case Kind::Host: return std::get<HostObj>(c.v).bytes;
    default: return 0;
    }
}

[[noreturn]] void overLimit(const MemoryAccount& a) {
    throw EvalError("Memory limit exceeded: the script's values would hold more than " +
                    std::to_string(a.limit) + " bytes");
}

} // namespace

void MemoryAccount::charge(Cell& c) {
    MemoryAccount* a = c.account ? c.account : current_;
    if (!a) return;
    size_t entries = 0;
    const size_t now = contentBytes(c, entries);
    if (!c.account) {
        if (now == 0) return;
        c.account = a;
        a->retain();
    }
    const size_t before = c.charged;
    a->used_ = a->used_ - before + now;
    c.charged = now;
    c.chargedEntries = entries;
    if (now > before && a->limit && a->used_ > a->limit) overLimit(*a);
}

void MemoryAccount::chargeEntry(Cell& c, size_t keyBytes) {
    if (!c.account) {
        charge(c);  // a map that was not charged yet is added up once
        return;
    }
    MemoryAccount* a = c.account;
    const size_t more = MAP_ENTRY_BYTES + keyBytes + 1;
    a->used_ += more;
    c.charged += more;
    c.chargedEntries = std::get<MapT>(c.v).size();
    if (a->limit && a->used_ > a->limit) overLimit(*a);
}

void MemoryAccount::expect(size_t bytes) {
    MemoryAccount* a = current_;
    if (a && a->limit && (bytes > a->limit || a->used_ > a->limit - bytes)) overLimit(*a);
}

void MemoryAccount::hold(size_t bytes) {
    if (limit && (bytes > limit || used_ > limit - bytes)) overLimit(*this);
    used_ += bytes;
}

void MemoryAccount::unhold(size_t bytes) { used_ -= bytes < used_ ? bytes : used_; }

void MemoryAccount::dropCharge(Cell& c) {
    MemoryAccount* a = c.account;
    c.account = nullptr;
    a->used_ -= c.charged;
    c.charged = 0;
    a->release();
}

} // namespace harlune::script
