// The pairs of a large text window found ahead of the scan, on several
// threads: the window split into pieces, the line feeds of each counted
// first, so that each piece knows whether its first whole line is a group
// code or a value (every pair is two lines), then each piece's pairs found
// with the scan's own functions and their coordinates read. The scan takes a
// pair from here only when it starts where the scan stands, so what it
// handles is what it would have found itself: the same pairs, numbers and
// messages, in the same order, whatever the pieces.
#ifndef VISTREL_DXF_LEX_H
#define VISTREL_DXF_LEX_H

#include <cstddef>
#include <cstdint>

namespace vistrel {

// One pair: offsets in the window of its code line, its value and the line
// after it, its code, and for codes 10 to 39 read_float of its value.
struct LexedPair {
    uint32_t at, value, next;
    int32_t code;
    float number;
};

class PairLexer {
  public:
    PairLexer() = default;
    ~PairLexer() { release(); }
    PairLexer(const PairLexer&) = delete;
    PairLexer& operator=(const PairLexer&) = delete;

    // Finds the pairs of the `size` bytes at `text` (padded, with line feeds
    // for line ends) in pieces of `piece` bytes on `threads` threads. When
    // memory runs out, or the window is too large for the offsets, none is
    // found: the scan finds them itself.
    void lex(const char* text, size_t size, size_t piece, unsigned threads);
    // The pair found that starts at offset `at`, or null; offsets asked for
    // must grow from one call to the next, as the scan's position does.
    const LexedPair* pair_at(size_t at)
    {
        for (;;) {
            if (cur == cur_end) {
                if (slice + 1 >= nslices) return nullptr;
                slice++;
                cur = pairs + slices[slice].first;
                cur_end = cur + slices[slice].n;
                continue;
            }
            if (cur->at < at) {
                cur++;
                continue;
            }
            return cur->at == at ? cur : nullptr;
        }
    }
    // Forgets the pairs found (the window is about to change).
    void clear()
    {
        nslices = slice = 0;
        cur = cur_end = nullptr;
    }
    void release();

  private:
    struct Slice {
        size_t first, n; // in pairs
    };
    LexedPair* pairs = nullptr;
    size_t npairs_room = 0;
    Slice* slices = nullptr;
    size_t* lines = nullptr; // line feeds per piece
    size_t nslices_room = 0;
    size_t nslices = 0, slice = 0;
    const LexedPair *cur = nullptr, *cur_end = nullptr;
};

} // namespace vistrel

#endif
