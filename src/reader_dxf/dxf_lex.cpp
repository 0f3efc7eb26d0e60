#include "reader_dxf/dxf_lex.h"

#include <cstdlib>
#include <cstring>

#include "reader_dxf/dxf_scan.h"
#include "threads/threads.h"

namespace vistrel {

using namespace dxf_scan;

namespace {

size_t count_line_feeds(const char* s, size_t n)
{
    size_t count = 0;
    for (const char* e = s + n; (s = static_cast<const char*>(memchr(s, '\n', size_t(e - s)))); s++)
        count++;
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

void PairLexer::lex(const char* text, size_t size, size_t piece, unsigned threads)
{
    clear();
    if (size == 0 || size >= UINT32_MAX) return;
    if (piece == 0) piece = 1;
    const size_t npieces = size / piece + (size % piece != 0);
    if (npieces > nslices_room) {
        Slice* s = static_cast<Slice*>(realloc(slices, npieces * sizeof(Slice)));
        if (s) slices = s;
        size_t* l = static_cast<size_t*>(realloc(lines, npieces * sizeof(size_t)));
        if (l) lines = l;
        if (!s || !l) return;
        nslices_room = npieces;
    }
    auto count = [&](size_t i, unsigned) {
        const size_t from = i * piece, n = size - from < piece ? size - from : piece;
        lines[i] = count_line_feeds(text + from, n);
    };
    for_items(threads, npieces, count);
    // Room for every pair a piece can start: two line feeds each, and one
    // cut by the piece's end.
    size_t room = 0;
    for (size_t i = 0; i < npieces; i++) {
        slices[i].first = room;
        room += lines[i] / 2 + 2;
    }
    if (room > npairs_room) {
        free(pairs);
        npairs_room = 0;
        if (!(pairs = static_cast<LexedPair*>(malloc(room * sizeof(LexedPair))))) return;
        npairs_room = room;
    }
    // The line feeds before each piece.
    size_t before = 0;
    for (size_t i = 0; i < npieces; i++) {
        const size_t here = lines[i];
        lines[i] = before;
        before += here;
    }
    // Read only: the scan's functions take the text as it changes it later.
    char* const t = const_cast<char*>(text);
    auto find = [&](size_t i, unsigned) {
        const size_t from = i * piece, to = size - from < piece ? size : from + piece;
        slices[i].n = lex_piece(t, size, from, to, lines[i], pairs + slices[i].first);
    };
    for_items(threads, npieces, find);
    nslices = npieces;
    slice = 0;
    cur = pairs + slices[0].first;
    cur_end = cur + slices[0].n;
}

void PairLexer::release()
{
    free(pairs);
    free(slices);
    free(lines);
    pairs = nullptr;
    slices = nullptr;
    lines = nullptr;
    npairs_room = nslices_room = 0;
    clear();
}

} // namespace vistrel
