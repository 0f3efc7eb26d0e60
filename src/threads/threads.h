// Work spread over threads for the large reads: how many threads a read may
// use, and a loop whose items run on that many, the calling thread among
// them, all joined before it returns.
//
// A worker calls nothing of MATLAB's and prints nothing: what it finds it
// leaves in its item's own result, which the calling thread takes up in
// order once the loop is done (and a message in a MessageList, printed by
// the calling thread in the order of the items). Nothing here needs more of
// the C and C++ runtimes than the plug-ins may: POSIX threads bound at their
// oldest versions, or Win32 threads.
#ifndef VISTREL_THREADS_H
#define VISTREL_THREADS_H

#include <cstddef>
#include <cstdint>

namespace vistrel {

// Past this many threads a read gains nothing more on the machines measured:
// memory, not the cores, sets the pace (docs/performance.md).
constexpr unsigned thread_cap = 8;
// The most VISTREL_THREADS may ask for.
constexpr unsigned most_threads = 64;

// The threads a read uses unless told: VISTREL_THREADS when it holds a
// number from 1 to most_threads (1: every read on the calling thread alone),
// else the cores this process may run on, at most thread_cap. Read anew at
// each call; the one setting the library takes from its environment.
unsigned default_threads();

// `asked` when not 0 (at most most_threads), else default_threads().
unsigned threads_to_use(unsigned asked);

// How many threads may read one open file at once: on Windows read_at moves
// the file's one position, so there it is read on one.
inline unsigned file_threads([[maybe_unused]] unsigned threads)
{
#if defined(_WIN32)
    return 1;
#else
    return threads;
#endif
}

// A loop's body: item `item` of the loop, on worker `worker` (0 is the
// calling thread; every worker's number is below the loop's thread count).
using ItemFn = void (*)(void* context, size_t item, unsigned worker);

// Runs work(context, i, worker) once for every i in [0, items), on up to
// `threads` threads, the calling thread one of them, each taking the next
// item not yet taken. Returns once every item is done and every thread it
// started has ended; the count of threads that ran. A thread that cannot be
// started leaves its share to the others, so the loop always completes.
unsigned run_items(unsigned threads, size_t items, ItemFn work, void* context);

// run_items with a callable: f(item, worker).
template <class F> unsigned for_items(unsigned threads, size_t items, F& f)
{
    return run_items(
        threads, items, [](void* c, size_t i, unsigned w) { (*static_cast<F*>(c))(i, w); }, &f);
}

// A byte range to fill: `n` bytes at `dst` from offset `at` of the source.
// `before` is fill_ranges' own.
struct FillRange {
    void* dst;
    size_t n;
    uint64_t at;
    size_t before; // the bytes of the ranges before this one
};

// Fills the ranges in pieces of `piece` bytes counted over the ranges
// together (so that small ranges share a piece and a large one is split),
// spread over `threads` threads: fill(dst, n, at) for each piece's share of
// each range. True when every fill returned true; after one fails, the
// pieces not yet started are skipped.
template <class Fill> bool fill_ranges(FillRange* ranges, size_t nranges, size_t piece, unsigned threads, Fill fill)
{
    size_t total = 0;
    for (size_t i = 0; i < nranges; i++) {
        ranges[i].before = total;
        total += ranges[i].n;
    }
    if (piece == 0) piece = 1;
    int failed = 0;
    auto one = [&](size_t item, unsigned) {
        if (__atomic_load_n(&failed, __ATOMIC_RELAXED)) return;
        const size_t from = item * piece, to = total - from > piece ? from + piece : total;
        // The last range that starts at or before `from`.
        size_t lo = 0, hi = nranges;
        while (hi - lo > 1) {
            const size_t mid = lo + (hi - lo) / 2;
            if (ranges[mid].before <= from)
                lo = mid;
            else
                hi = mid;
        }
        for (size_t r = lo; r < nranges && ranges[r].before < to; r++) {
            const size_t a = from > ranges[r].before ? from - ranges[r].before : 0;
            const size_t b = (to - ranges[r].before < ranges[r].n ? to - ranges[r].before : ranges[r].n);
            if (b <= a) continue;
            if (!fill(static_cast<unsigned char*>(ranges[r].dst) + a, b - a, ranges[r].at + a)) {
                __atomic_store_n(&failed, 1, __ATOMIC_RELAXED);
                return;
            }
        }
    };
    for_items(threads, total / piece + (total % piece != 0), one);
    return !failed;
}

} // namespace vistrel

#endif
