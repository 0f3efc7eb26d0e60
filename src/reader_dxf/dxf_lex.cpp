#include "reader_dxf/dxf_lex.h"

#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif

#include "reader_dxf/dxf_scan.h"
#include "threads/threads.h"

namespace vistrel {

using namespace dxf_scan;

namespace {

// Sixteen bytes at a time where SSE2 is there: a line feed every few bytes
// makes a search for each one cost far more than the count.
size_t count_line_feeds(const char* s, size_t n)
{
    size_t count = 0, i = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
    while (i + 16 <= n) {
        // Each byte of `hits` counts up to 255 line feeds of its column.
        __m128i hits = zero;
        for (int k = 0; k < 255 && i + 16 <= n; k++, i += 16)
            hits = _mm_sub_epi8(hits, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), lf));
        const __m128i sums = _mm_sad_epu8(hits, zero);
        count += size_t(_mm_cvtsi128_si32(sums)) + size_t(_mm_extract_epi16(sums, 4));
    }
#endif
    for (; i < n; i++)
        count += s[i] == '\n';
    return count;
}

// The pairs that start in [from, to) of the window, into `out`: the first
// whole line from `from` on is a code line when `lines` (the line feeds
// before `from`) is even. Ends early at a pair the scan would not go past
// in one step: one cut by a NUL or by the window's end.
size_t lex_piece(char* text, size_t size, size_t from, size_t to, size_t lines, LexedPair* out)
{
    char* const end = text + size;
    char* p = text + from;
    if (from > 0 && p[-1] != '\n') {
        char* lf = static_cast<char*>(memchr(p, '\n', to - from));
        if (!lf) return 0;
        p = lf + 1;
        lines++;
    }
    if (lines % 2 != 0) {
        // A value line first: the pair it ends began in an earlier piece.
        char* lf = static_cast<char*>(memchr(p, '\n', size_t(end - p)));
        if (!lf) return 0;
        p = lf + 1;
    }
    size_t n = 0;
    while (p < text + to) {
        int code;
        char* const lf = code_line_end(p, code);
        if (*lf != '\n') break;
        char* const value = lf + 1;
        if (value >= end) break;
        char* const value_end = line_end(value);
        if (*value_end != '\n') break;
        LexedPair& e = out[n++];
        e.at = uint32_t(p - text);
        e.value = uint32_t(value - text);
        e.next = uint32_t(value_end + 1 - text);
        e.code = code;
        e.number = code >= 10 && code < 40 ? read_float(value) : 0;
        p = value_end + 1;
    }
    return n;
}

} // namespace

namespace {

// Waits a little: spun a few times, then the core given up, as the thread
// awaited may not be running.
void pause_for(unsigned& spins)
{
    if (++spins < 64) {
#if defined(__SSE2__)
        _mm_pause();
#endif
        return;
    }
    spins = 0;
#if defined(_WIN32)
    SwitchToThread();
#else
    sched_yield();
#endif
}

} // namespace

bool PairLexer::start(const char* window, size_t window_size, size_t piece_size, unsigned threads)
{
    npieces = next_piece = ready = ready_bytes = slice = 0;
    cur = cur_end = nullptr;
    if (window_size == 0 || window_size >= UINT32_MAX) return false;
    // Read only: the scan's functions take the text as they change it later.
    text = const_cast<char*>(window);
    size = window_size;
    piece = piece_size ? piece_size : 1;
    const size_t n = size / piece + (size % piece != 0);
    if (n > npieces_room) {
        size_t* l = static_cast<size_t*>(realloc(lines, n * sizeof(size_t)));
        if (l) lines = l;
        size_t* f = static_cast<size_t*>(realloc(first, n * sizeof(size_t)));
        if (f) first = f;
        size_t* c = static_cast<size_t*>(realloc(count, n * sizeof(size_t)));
        if (c) count = c;
        int* d = static_cast<int*>(realloc(done, n * sizeof(int)));
        if (d) done = d;
        if (!l || !f || !c || !d) return false;
        npieces_room = n;
    }
    auto feeds = [&](size_t i, unsigned) {
        const size_t from = i * piece;
        lines[i] = count_line_feeds(text + from, size - from < piece ? size - from : piece);
    };
    for_items(threads, n, feeds);
    // Room for every pair a piece can start: two line feeds each, and one
    // cut by the piece's end.
    size_t room = 0, before = 0;
    for (size_t i = 0; i < n; i++) {
        first[i] = room;
        room += lines[i] / 2 + 2;
        const size_t here = lines[i];
        lines[i] = before;
        before += here;
        done[i] = 0;
    }
    if (room > npairs_room) {
        free(pairs);
        npairs_room = 0;
        if (!(pairs = static_cast<LexedPair*>(malloc(room * sizeof(LexedPair))))) return false;
        npairs_room = room;
    }
    npieces = n;
    return true;
}

void PairLexer::lex_one(size_t k)
{
    const size_t from = k * piece, to = size - from < piece ? size : from + piece;
    count[k] = lex_piece(text, size, from, to, lines[k], pairs + first[k]);
    __atomic_store_n(&done[k], 1, __ATOMIC_RELEASE);
}

void PairLexer::help()
{
    for (;;) {
        const size_t k = __atomic_fetch_add(&next_piece, 1, __ATOMIC_RELAXED);
        if (k >= npieces) return;
        lex_one(k);
    }
}

void PairLexer::wait_piece(size_t k)
{
    unsigned spins = 0;
    while (!__atomic_load_n(&done[k], __ATOMIC_ACQUIRE)) {
        // A piece no thread took yet is lexed here, the earliest first.
        if (__atomic_load_n(&next_piece, __ATOMIC_RELAXED) <= k) {
            const size_t mine = __atomic_fetch_add(&next_piece, 1, __ATOMIC_RELAXED);
            if (mine < npieces) lex_one(mine);
        } else {
            pause_for(spins);
        }
    }
}

void PairLexer::wait_through(size_t offset)
{
    // Piece k reads from the byte before it on: every piece that starts at
    // or before `offset` may read below it.
    const size_t last = offset / piece < npieces ? offset / piece : npieces - 1;
    while (ready <= last)
        wait_piece(ready++);
    ready_bytes = ready == npieces ? SIZE_MAX : ready * piece;
}

void PairLexer::release()
{
    free(pairs);
    free(lines);
    free(first);
    free(count);
    free(done);
    pairs = nullptr;
    lines = first = count = nullptr;
    done = nullptr;
    npairs_room = npieces_room = 0;
    npieces = next_piece = ready = ready_bytes = slice = 0;
    cur = cur_end = nullptr;
}

} // namespace vistrel
