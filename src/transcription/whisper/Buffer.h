#pragma once

// Storage for weights and activations: large blocks ask the kernel for huge
// pages (page faults on tens of megabytes are slow otherwise), and elements are
// left uninitialised because every user writes before it reads.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <vector>

namespace quilo::whisper {

template <typename T>
struct HugePageAllocator {
    using value_type = T;
    HugePageAllocator() = default;
    template <typename U>
    HugePageAllocator(const HugePageAllocator<U>&)
    {}

    static constexpr size_t kHugePage = size_t(2) << 20;

    T* allocate(size_t n)
    {
        const size_t bytes = n * sizeof(T);
        const size_t alignment = bytes >= kHugePage ? kHugePage : 64;
        const size_t rounded = (bytes + alignment - 1) / alignment * alignment;
        void* p = std::aligned_alloc(alignment, rounded);
        if (!p) throw std::bad_alloc();
        if (alignment == kHugePage) madvise(p, rounded, MADV_HUGEPAGE);
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { std::free(p); }

    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        if constexpr (sizeof...(Args) == 0)
            ::new (static_cast<void*>(p)) U;  // no zero fill
        else
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const HugePageAllocator&, const HugePageAllocator&) { return true; }
};

using Buffer = std::vector<float, HugePageAllocator<float>>;
using HalfBuffer = std::vector<uint16_t, HugePageAllocator<uint16_t>>;

}  // namespace quilo::whisper
