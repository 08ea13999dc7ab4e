#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <sys/mman.h>

// A reply of the text API as the one-shot client reads it. A reply may be
// tens of megabytes, so it is read straight into this buffer: mapped
// memory that grows by doubling through mremap (its pages are moved, never
// copied) and asks for huge pages, whose faults cost far less than those of
// as many small pages.
class IPCReplyBuffer {
public:
    IPCReplyBuffer() = default;
    IPCReplyBuffer(const IPCReplyBuffer&) = delete;
    IPCReplyBuffer& operator=(const IPCReplyBuffer&) = delete;
    ~IPCReplyBuffer() {
        if (bytes)
            ::munmap(bytes, capacity);
    }

    // Room for at least `room` more bytes at free(); false when there is no
    // memory for it.
    bool reserve(size_t room) {
        if (capacity - length >= room)
            return true;
        const size_t page = size_t(4) << 10;
        const size_t wanted = (std::max(capacity * 2, length + std::max(room, size_t(1) << 20)) + page - 1) & ~(page - 1);
        void* grown = bytes ? ::mremap(bytes, capacity, wanted, MREMAP_MAYMOVE)
                            : ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (grown == MAP_FAILED)
            return false;
        bytes = static_cast<char*>(grown);
        capacity = wanted;
        const uintptr_t huge = uintptr_t(2) << 20;
        const uintptr_t begin = (uintptr_t(bytes) + huge - 1) & ~(huge - 1);
        const uintptr_t end = (uintptr_t(bytes) + capacity) & ~(huge - 1);
        if (end > begin)
            ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
        return true;
    }
    // Where the next bytes go, and how many came there.
    char* free() { return bytes + length; }
    void added(size_t count) { length += count; }
    // Empty again; the memory stays for the next reply, so that a reader of
    // one large reply after another faults its pages in once.
    void clear() { length = 0; }
    void swap(IPCReplyBuffer& other) noexcept {
        std::swap(bytes, other.bytes);
        std::swap(length, other.length);
        std::swap(capacity, other.capacity);
    }
    // Drops the last byte (the end mark of a pipe reply).
    void dropLast() {
        if (length > 0)
            --length;
    }

    std::string_view view() const { return std::string_view(bytes ? bytes : "", length); }
    std::string str() const { return std::string(view()); }
    size_t size() const { return length; }
    char back() const { return length ? bytes[length - 1] : '\0'; }

private:
    char* bytes = nullptr;
    size_t length = 0;
    size_t capacity = 0;
};
