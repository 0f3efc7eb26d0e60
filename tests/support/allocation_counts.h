// Counts of the C library's allocator, for tests and tools that bound what
// an input costs: the bytes live and their peak, and the bytes asked for in
// all (a quadratic growth pattern shows there, as it would in the copies of
// a realloc that always moves). Linking allocation_counts.cpp puts counting
// wrappers around malloc, calloc, realloc and free; the sanitizers bring
// allocators of their own, so there nothing is counted.
#ifndef VISTREL_TESTS_ALLOCATION_COUNTS_H
#define VISTREL_TESTS_ALLOCATION_COUNTS_H

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VISTREL_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define VISTREL_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef VISTREL_COUNT_ALLOCATIONS
#define VISTREL_COUNT_ALLOCATIONS 1
#endif

struct AllocationCounts {
    long long live, peak;
    unsigned long long asked;
};

// What one stretch of work cost: the most bytes live at once beyond those
// before it, and the bytes asked for.
struct AllocationCost {
    long long peak;
    unsigned long long asked;
};

// Counts from here on; returns the counts before.
AllocationCounts start_counting();
// What was allocated since start_counting() returned `before`.
AllocationCost counted_since(const AllocationCounts& before);

#endif
