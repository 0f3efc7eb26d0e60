// Counting and failing allocation in the tests: a binary built with
// vistrel_failing_alloc() (tests/CMakeLists.txt) sends every malloc, calloc,
// realloc and free of its own code (the model library, the test support and
// the test) through here, and every `new (std::nothrow)`. The C++ runtime's
// throwing new and the C library's own allocations are not counted, so
// GoogleTest and the test's strings never see a failure.
//
// The wrappers are the linker's --wrap functions, so they reach a plug-in as
// well: link the plug-in under test with the same --wrap options, leaving
// its __wrap_malloc and the others undefined, and the test binary with its
// symbols exported (ENABLE_EXPORTS), and the plug-in's own allocations are
// counted and failed here while the host's are not.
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
