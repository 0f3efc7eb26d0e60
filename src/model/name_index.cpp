#include "model/name_index.h"

#include <ctime>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace vistrel {

namespace {

unsigned char fold(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

uint64_t finish(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdu;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53u;
    return h ^ (h >> 33);
}

} // namespace

// The name hash is keyed per reader, so that no file can hold names that
// all fall into one run of slots: FNV-1a from a basis the key changes, then
// a finalizer (MurmurHash3's fmix64) that brings every bit of the state into
// the slot bits.
uint64_t name_hash(const char* s, uint64_t key)
{
    uint64_t h = 14695981039346656037u ^ key;
    for (; *s; s++)
        h = (h ^ static_cast<unsigned char>(*s)) * 1099511628211u;
    return finish(h);
}

// The same over the bytes with ASCII capitals made small letters.
uint64_t folded_name_hash(const char* s, uint64_t key)
{
    uint64_t h = 14695981039346656037u ^ key;
    for (; *s; s++)
        h = (h ^ fold(static_cast<unsigned char>(*s))) * 1099511628211u;
    return finish(h);
}

bool same_folded_name(const char* a, const char* b)
{
    for (;; a++, b++) {
        if (fold(static_cast<unsigned char>(*a)) != fold(static_cast<unsigned char>(*b))) return false;
        if (*a == 0) return true;
    }
}

// A key no file can know in advance: where the reader lies and when it began.
// The clock is the C library's: std::chrono's would need a newer libstdc++
// than the one MATLAB loads.
uint64_t new_hash_key(const void* reader)
{
#if defined(_WIN32)
    // MinGW's clock_gettime is in a library of its own beside the DLL.
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now); // cannot fail since Windows XP
    const uint64_t ticks = uint64_t(now.QuadPart);
#else
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now); // on failure the address alone keys
    const uint64_t ticks = uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
#endif
    return uint64_t(reinterpret_cast<uintptr_t>(reader)) * 0x9e3779b97f4a7c15u ^ ticks;
}

} // namespace vistrel
