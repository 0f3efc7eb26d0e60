// Huge-page advice for large malloc'd blocks about to be filled. Faulting a
// fresh block in 4 kB pages costs more than filling it; 2 MB pages cost a
// fraction of that. The block stays an ordinary malloc'd block, released
// with free; only the whole 2 MB pages inside it are advised, so nothing
// outside it is touched. Advice only: where it is refused or unknown, the
// block is filled the usual way.
#ifndef VISTREL_HUGE_PAGES_H
#define VISTREL_HUGE_PAGES_H

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

inline void advise_huge_pages([[maybe_unused]] void* block, [[maybe_unused]] size_t n)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr size_t huge = size_t(2) << 20;
    unsigned char* const p = static_cast<unsigned char*>(block);
    const size_t lead = (huge - reinterpret_cast<uintptr_t>(p) % huge) % huge;
    if (!p || n < lead || n - lead < huge) return;
    madvise(p + lead, (n - lead) / huge * huge, MADV_HUGEPAGE); // its failure changes nothing
#endif
}

#endif
