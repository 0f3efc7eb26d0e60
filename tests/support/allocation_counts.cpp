/*
 * Wraps the C allocator to keep running totals. Live bytes and their peak use the size the
 * allocator really set aside, while asked sums the requested sizes and never falls.
 */
#include "allocation_counts.h"

#include <malloc.h>

#include <cstddef>

namespace {

AllocationCounts counts;

[[maybe_unused]] void counted(void* p, size_t asked)
{
    if (!p) return;
    counts.live += static_cast<long long>(malloc_usable_size(p));
    if (counts.live > counts.peak) counts.peak = counts.live;
    counts.asked += asked;
}

} // namespace

AllocationCounts start_counting()
{
    const AllocationCounts before = counts;
    counts.peak = counts.live;
    return before;
}

AllocationCost counted_since(const AllocationCounts& before)
{
    const AllocationCost cost{counts.peak - before.live, counts.asked - before.asked};
    // Restores the higher peak of an enclosing stretch, which start_counting lowered: 900 before
    // and 300 now leaves 900.
    if (before.peak > counts.peak) counts.peak = before.peak;
    return cost;
}

#if VISTREL_COUNT_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t n)
{
    void* p = __libc_malloc(n);
    counted(p, n);
    return p;
}

void* calloc(size_t n, size_t size)
{
    void* p = __libc_calloc(n, size);
    counted(p, n * size);
    return p;
}

void* realloc(void* old, size_t n)
{
    const long long before = old ? static_cast<long long>(malloc_usable_size(old)) : 0;
    void* p = __libc_realloc(old, n);
    // A failed realloc leaves the old block live, so its size, read before the call, is taken off
    // only on success or when n is 0.
    if (p || n == 0) counts.live -= before;
    counted(p, n);
    return p;
}

void free(void* p)
{
    if (p) counts.live -= static_cast<long long>(malloc_usable_size(p));
    __libc_free(p);
}
}
#endif
