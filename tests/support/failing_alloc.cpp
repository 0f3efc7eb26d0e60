#include "failing_alloc.h"

#include <dlfcn.h>
#include <link.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The allocator replaced, found on the first call.
struct Next {
    void* (*malloc)(size_t);
    void* (*calloc)(size_t, size_t);
    void* (*realloc)(void*, size_t);
    void (*free)(void*);
    void (*delete_)(void*);
};
Next next;
bool resolving = false;

// What dlsym allocates while the allocator is being found: a block that is
// never given back, each with its size before it for realloc.
alignas(max_align_t) unsigned char early[1 << 16];
size_t early_used = 0;

bool is_early(const void* p)
{
    return p >= early && p < early + sizeof early;
}

void* early_alloc(size_t n)
{
    const size_t head = alignof(max_align_t);
    if (n > sizeof early) return nullptr;
    const size_t need = head + (n + head - 1) / head * head;
    if (need > sizeof early - early_used) return nullptr;
    unsigned char* p = early + early_used + head;
    memcpy(p - sizeof n, &n, sizeof n);
    early_used += need;
    return p;
}

size_t early_size(const void* p)
{
    size_t n;
    memcpy(&n, static_cast<const unsigned char*>(p) - sizeof n, sizeof n);
    return n;
}

bool found()
{
    if (next.malloc) return true;
    if (resolving) return false;
    resolving = true;
    Next n;
    n.malloc = reinterpret_cast<void* (*)(size_t)>(dlsym(RTLD_NEXT, "malloc"));
    n.calloc = reinterpret_cast<void* (*)(size_t, size_t)>(dlsym(RTLD_NEXT, "calloc"));
    n.realloc = reinterpret_cast<void* (*)(void*, size_t)>(dlsym(RTLD_NEXT, "realloc"));
    n.free = reinterpret_cast<void (*)(void*)>(dlsym(RTLD_NEXT, "free"));
    n.delete_ = reinterpret_cast<void (*)(void*)>(dlsym(RTLD_NEXT, "_ZdlPv"));
    resolving = false;
    if (!n.malloc || !n.calloc || !n.realloc || !n.free || !n.delete_) abort();
    next = n;
    return true;
}

// Every call's bytes.
AllocationCounts counts;
unsigned long long hook_calls = 0;

// valgrind puts its own allocator in place of a program's malloc, unless told
// --soname-synonyms=somalloc=nouserintercepts: counts of nothing would pass
// for counts of a program that allocates nothing, so stop.
void check_hooked()
{
    void* (*volatile allocate)(size_t) = malloc;
    const unsigned long long before = hook_calls;
    void* p = allocate(1);
    free(p);
    if (hook_calls != before) return;
    fprintf(stderr, "The allocation hook is bypassed: under valgrind, run it with "
                    "--soname-synonyms=somalloc=nouserintercepts\n");
    abort();
}

// The watch: the code it sees, and its counts.
struct Range {
    uintptr_t lo, hi;
};
struct Watch {
    bool on = false;
    Range code[16];
    int ncode = 0;
    int64_t fail_at = -1;
    int64_t asked = 0;
    int64_t made = 0, freed = 0;
    int64_t bytes = 0;
    bool failed = false;
};
Watch watch;

// Set while the runtime's delete runs: the free it ends in (a tail call, so
// with the deleting code's address) frees a block of new, never one the watch
// saw made.
int in_delete = 0;

bool seen(const void* caller)
{
    if (!watch.on || in_delete) return false;
    const auto at = reinterpret_cast<uintptr_t>(caller);
    for (int i = 0; i < watch.ncode; i++)
        if (at >= watch.code[i].lo && at < watch.code[i].hi) return true;
    return false;
}

// Counts one allocation of a caller the watch sees; true when it is the one
// to fail.
bool should_fail(const void* caller)
{
    if (!seen(caller)) return false;
    const bool fail = watch.asked++ == watch.fail_at;
    watch.failed |= fail;
    return fail;
}

// AddressSanitizer's own interface, there when it runs: the blocks it hands
// out while it starts are not its heap's, and have no usable size.
extern "C" int __sanitizer_get_ownership(const volatile void* p) __attribute__((weak));

bool counted(void* p)
{
    return p && !is_early(p) && (!__sanitizer_get_ownership || __sanitizer_get_ownership(p));
}

void made(void* p, size_t asked, bool by_watched)
{
    if (!counted(p)) return;
    const auto n = static_cast<long long>(malloc_usable_size(p));
    counts.live += n;
    if (counts.live > counts.peak) counts.peak = counts.live;
    counts.asked += asked;
    if (by_watched) {
        watch.made++;
        watch.bytes += n;
    }
}

void unmade(void* p, bool by_watched)
{
    if (!counted(p)) return;
    const auto n = static_cast<long long>(malloc_usable_size(p));
    counts.live -= n;
    if (by_watched) {
        watch.freed++;
        watch.bytes -= n;
    }
}

// The executable code of the program (object null) or of the loaded files
// whose name holds `object`.
const char* wanted_object;
int add_code(struct dl_phdr_info* info, size_t, void*)
{
    const char* name = info->dlpi_name ? info->dlpi_name : "";
    // The program is the first object, the one without a name.
    const bool wanted = wanted_object ? strstr(name, wanted_object) != nullptr : name[0] == '\0';
    if (!wanted) return 0;
    for (int i = 0; i < info->dlpi_phnum && watch.ncode < 16; i++) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X))
            watch.code[watch.ncode++] = {info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz};
    }
    // Only the first nameless object is the program.
    return wanted_object ? 0 : 1;
}

} // namespace

extern "C" {

void* malloc(size_t n)
{
    hook_calls++;
    if (!found()) return early_alloc(n);
    const void* caller = __builtin_return_address(0);
    if (should_fail(caller)) return nullptr;
    void* p = next.malloc(n);
    made(p, n, seen(caller));
    return p;
}

void* calloc(size_t n, size_t size)
{
    if (!found()) {
        if (size && n > sizeof early / size) return nullptr;
        return early_alloc(n * size); // the arena is zero and never reused
    }
    const void* caller = __builtin_return_address(0);
    if (should_fail(caller)) return nullptr;
    void* p = next.calloc(n, size);
    // A block made holds n * size bytes, so the product did not overflow.
    made(p, p ? n * size : 0, seen(caller));
    return p;
}

void* realloc(void* p, size_t n)
{
    if (!found() || is_early(p)) {
        // A block of dlsym's moved out of the arena, which keeps it.
        void* q = found() ? malloc(n) : early_alloc(n);
        if (q && p) memcpy(q, p, early_size(p) < n ? early_size(p) : n);
        return q;
    }
    const void* caller = __builtin_return_address(0);
    if (should_fail(caller)) return nullptr;
    // Counted as the old block freed and a new one made, whether it moved;
    // realloc(p, 0) frees p and gives null.
    const bool by_watched = seen(caller);
    const bool had = counted(p);
    const auto old = had ? static_cast<long long>(malloc_usable_size(p)) : 0;
    void* q = next.realloc(p, n);
    if (had && (q || n == 0)) {
        counts.live -= old;
        if (by_watched) {
            watch.freed++;
            watch.bytes -= old;
        }
    }
    made(q, n, by_watched);
    return q;
}

void free(void* p)
{
    if (!p || is_early(p)) return;
    // A block made before the allocator was found is not one of ours to
    // free while dlsym runs; there is none but the arena's.
    if (!found()) return;
    unmade(p, seen(__builtin_return_address(0)));
    next.free(p);
}
}

// The model library makes its models with new (std::nothrow): counted and
// failed as the malloc family is, the block itself made by the runtime's
// throwing new, so that it is the runtime's delete that frees it.
void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    if (should_fail(__builtin_return_address(0))) return nullptr;
    try {
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}

void operator delete(void* p) noexcept
{
    if (!p) return;
    if (!found()) abort(); // no block of new can exist yet
    in_delete++;
    next.delete_(p);
    in_delete--;
}

AllocWatch::AllocWatch(int64_t fail_at, const char* object)
{
    check_hooked();
    watch = Watch{};
    wanted_object = object;
    dl_iterate_phdr(add_code, nullptr);
    watch.fail_at = fail_at;
    watch.on = true;
}

AllocWatch::~AllocWatch()
{
    watch.on = false;
}

void AllocWatch::stop()
{
    watch.on = false;
}

int64_t AllocWatch::asked() const
{
    return watch.asked;
}

int64_t AllocWatch::live_blocks() const
{
    return watch.made - watch.freed;
}

int64_t AllocWatch::live_bytes() const
{
    return watch.bytes;
}

int64_t AllocWatch::frees() const
{
    return watch.freed;
}

bool AllocWatch::failed() const
{
    return watch.failed;
}

long long allocated_bytes()
{
    return counts.live;
}

AllocationCounts start_counting()
{
    check_hooked();
    const AllocationCounts before = counts;
    counts.peak = counts.live;
    return before;
}

AllocationCost counted_since(const AllocationCounts& before)
{
    const AllocationCost cost{counts.peak - before.live, counts.asked - before.asked};
    if (before.peak > counts.peak) counts.peak = before.peak;
    return cost;
}
