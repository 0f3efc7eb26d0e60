#include "failing_alloc.h"

#include <malloc.h>

#include <new>

extern "C" {
void* __real_malloc(size_t n);
void* __real_calloc(size_t n, size_t size);
void* __real_realloc(void* p, size_t n);
void __real_free(void* p);
}

namespace {

struct State {
    bool watching = false;
    int64_t fail_at = -1;
    int64_t asked = 0;
    int64_t made = 0, freed = 0;
    int64_t bytes = 0;
    bool failed = false;
};
State state;

// Counts one allocation; true when it is the one to fail.
bool should_fail()
{
    if (!state.watching) return false;
    const bool fail = state.asked++ == state.fail_at;
    state.failed |= fail;
    return fail;
}

void made(void* p)
{
    if (!p || !state.watching) return;
    state.made++;
    state.bytes += int64_t(malloc_usable_size(p));
}

void unmade(void* p)
{
    if (!p || !state.watching) return;
    state.freed++;
    state.bytes -= int64_t(malloc_usable_size(p));
}

} // namespace

extern "C" {

void* __wrap_malloc(size_t n)
{
    if (should_fail()) return nullptr;
    void* p = __real_malloc(n);
    made(p);
    return p;
}

void* __wrap_calloc(size_t n, size_t size)
{
    if (should_fail()) return nullptr;
    void* p = __real_calloc(n, size);
    made(p);
    return p;
}

void* __wrap_realloc(void* p, size_t n)
{
    if (should_fail()) return nullptr;
    // Counted as the old block freed and a new one made, whether it moved.
    const int64_t old = p && state.watching ? int64_t(malloc_usable_size(p)) : 0;
    void* q = __real_realloc(p, n);
    if (!q) return q;
    if (state.watching) {
        if (p) {
            state.freed++;
            state.bytes -= old;
        }
        made(q);
    }
    return q;
}

void __wrap_free(void* p)
{
    unmade(p);
    __real_free(p);
}
}

// The model library makes its models with new (std::nothrow): counted and
// failed as the malloc family is, the block itself made by the runtime's
// throwing new, so that it is the runtime's delete that frees it.
void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    if (should_fail()) return nullptr;
    try {
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}

AllocWatch::AllocWatch(int64_t fail_at)
{
    state = State{};
    state.watching = true;
    state.fail_at = fail_at;
}

AllocWatch::~AllocWatch()
{
    state.watching = false;
}

int64_t AllocWatch::asked() const
{
    return state.asked;
}

int64_t AllocWatch::live_blocks() const
{
    return state.made - state.freed;
}

int64_t AllocWatch::live_bytes() const
{
    return state.bytes;
}

int64_t AllocWatch::frees() const
{
    return state.freed;
}

bool AllocWatch::failed() const
{
    return state.failed;
}
