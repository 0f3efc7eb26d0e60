// The tests' one hook on the C library's allocator. A program that links
// failing_alloc.cpp (vistrel_alloc_hook() in tests/CMakeLists.txt) has its
// malloc, calloc, realloc and free, and its `new (std::nothrow)`, defined
// here: every caller's, the C++ runtime's, the C library's and the plug-ins'
// loaded at run time included, each passed on to the allocator it replaces
// (glibc's, or the one AddressSanitizer or valgrind put in its place).
// Defining the symbols rather than the linker's --wrap is what lets it see
// the plug-ins, which are linked on their own. valgrind replaces a program's
// malloc unless run with --soname-synonyms=somalloc=nouserintercepts; a watch
// or count started without the hook in place stops the program.
//
// Two things are kept: the bytes of every call (live, peak, asked for), for
// the bounds on what an input costs; and a watch, which counts and fails the
// calls made from one body of code only, so that the runtime's strings and
// GoogleTest never see a failure.
#ifndef VISTREL_TESTS_FAILING_ALLOC_H
#define VISTREL_TESTS_FAILING_ALLOC_H

#include <cstddef>
#include <cstdint>

// Watches the allocations from its construction on made by the program's own
// code (the model library, the test support and the test), or with `object`
// by the code of the loaded files whose name holds it (a plug-in suffix); the
// one numbered `fail_at` (0 the first, a nothrow new included) fails, once,
// and the others succeed; -1 fails none. Watches do not nest.
class AllocWatch {
  public:
    explicit AllocWatch(int64_t fail_at = -1, const char* object = nullptr);
    ~AllocWatch();
    AllocWatch(const AllocWatch&) = delete;
    AllocWatch& operator=(const AllocWatch&) = delete;

    // Ends the watch early; what it counted stays readable.
    void stop();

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

// Usable bytes of the malloc family live now, whoever made them.
long long allocated_bytes();

struct AllocationCounts {
    long long live, peak;
    unsigned long long asked;
};

// What one stretch of work cost: the most bytes live at once beyond those
// before it, and the bytes asked for (a quadratic growth pattern shows there,
// as it would in the copies of a realloc that always moves).
struct AllocationCost {
    long long peak;
    unsigned long long asked;
};

// Counts from here on; returns the counts before.
AllocationCounts start_counting();
// What was allocated since start_counting() returned `before`.
AllocationCost counted_since(const AllocationCounts& before);

#endif
