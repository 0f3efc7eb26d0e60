// The pairs of a large text window found ahead of the scan, by the threads
// beside it: the window split into pieces, the line feeds of each counted
// first, so that each piece knows whether its first whole line is a group
// code or a value (every pair is two lines), then the pieces' pairs found
// with the scan's own functions and their coordinates read, the earliest
// piece first, while the calling thread scans those done. The scan takes a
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

    // Readies the `size` bytes at `text` (padded, with line feeds for line
    // ends) to be lexed in pieces of `piece` bytes: their line feeds counted
    // on `threads` threads, and room made for their pairs. False when memory
    // ran out or the window is too large for the offsets: the scan finds
    // the pairs itself then.
    bool start(const char* text, size_t size, size_t piece, unsigned threads);
    // Finds the pairs of the pieces no thread took yet, until none is left:
    // what the threads beside the scan do.
    void help();
    // No piece is taken from now on: the scan has ended.
    void stop() { __atomic_store_n(&next_piece, npieces, __ATOMIC_RELAXED); }
    // Returns once every piece that may read the bytes before `offset` is
    // done, so that the scan may change them.
    void done_through(size_t offset)
    {
        if (offset >= ready_bytes) wait_through(offset);
    }
    // The pair found that starts at offset `at`, or null; offsets asked for
    // must grow from one call to the next, as the scan's position does. A
    // piece not yet done is waited for, or lexed here when no thread took it.
    const LexedPair* pair_at(size_t at)
    {
        for (;;) {
            if (cur == cur_end) {
                if (slice >= npieces) return nullptr;
                wait_piece(slice);
                cur = pairs + first[slice];
                cur_end = cur + count[slice];
                slice++;
                continue;
            }
            if (cur->at < at) {
                cur++;
                continue;
            }
            return cur->at == at ? cur : nullptr;
        }
    }
    void release();

  private:
    void lex_one(size_t k);
    void wait_piece(size_t k);
    void wait_through(size_t offset);

    char* text = nullptr;
    size_t size = 0, piece = 1;
    LexedPair* pairs = nullptr;
    size_t npairs_room = 0;
    // Per piece: the line feeds before it, where its pairs go and how many
    // it found, and whether it is done (written by the thread that did it).
    size_t* lines = nullptr;
    size_t* first = nullptr;
    size_t* count = nullptr;
    int* done = nullptr;
    size_t npieces_room = 0;
    size_t npieces = 0;
    size_t next_piece = 0; // the next piece no thread took
    // The scan's own: the pieces done from the first on, and the bytes
    // that no piece after them reads.
    size_t ready = 0, ready_bytes = 0;
    size_t slice = 0;
    const LexedPair *cur = nullptr, *cur_end = nullptr;
};

} // namespace vistrel

#endif
