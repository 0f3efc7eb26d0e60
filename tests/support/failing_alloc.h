// Counting and failing allocation in the tests: a binary built with
// vistrel_failing_alloc() (tests/CMakeLists.txt) sends every malloc, calloc,
// realloc and free of its own code (the model library, the test support and
// the test) through here, and every `new (std::nothrow)`. The C++ runtime's
// throwing new and the C library's own allocations are not counted.
#ifndef VISTREL_TESTS_FAILING_ALLOC_H
#define VISTREL_TESTS_FAILING_ALLOC_H

#include <cstddef>
#include <cstdint>

// Watches the allocations from its construction on; the one numbered
// `fail_at` (0 the first, a nothrow new included) fails, once, and the
// others succeed; -1 fails none. Watches do not nest.
class AllocWatch {
  public:
    explicit AllocWatch(int64_t fail_at = -1);
    ~AllocWatch();
    AllocWatch(const AllocWatch&) = delete;
    AllocWatch& operator=(const AllocWatch&) = delete;

    // Allocations asked for since the start, the failed one included.
    int64_t asked() const;
    // Blocks of the malloc family made and not yet freed since the start
    // (negative when more were freed than made), and their usable bytes.
    int64_t live_blocks() const;
    int64_t live_bytes() const;
    // Frees of a block since the start (free of null not counted).
    int64_t frees() const;
    bool failed() const;
};

#endif
