// Scanning OBJ and MTL text: line ends, blanks, words and numbers read in
// place, eight or sixteen bytes at a time where the text allows. The text
// given to these functions is always followed by OBJ::buffer_padding zero
// bytes, so a word read from within it never leaves the buffer.
#ifndef VISTREL_OBJ_SCAN_H
#define VISTREL_OBJ_SCAN_H

#include <fast_float/fast_float.h>

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vistrel {

namespace obj_scan {

// ---- Characters --------------------------------------------------------------

// A line ends at a line feed, a carriage return (alone or before a line
// feed: the empty line between them is skipped like any other) or a NUL.
inline bool is_line_end(char c)
{
    return c == '\n' || c == '\r' || c == 0;
}

// Blanks separate words. A line continuation leaves a vertical tab where its
// line break was (see join_continued_lines).
inline bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

inline const char* skip_blanks(const char* s)
{
    while (is_blank(*s))
        s++;
    return s;
}

// Where a word ends: a blank or the line's end.
inline bool is_word_end(char c)
{
    return is_blank(c) || is_line_end(c);
}

// A '#' that begins a word starts a comment running to the line's end; one
// within a word ("mat#2") is part of it.
inline bool is_statement_end(char c)
{
    return is_line_end(c) || c == '#';
}

// The first line end from s on; the NUL of the padding ends the search.
inline const char* line_end(const char* s)
{
#if defined(__SSE2__)
    // Sixteen bytes at a time. A block is read only from a start at or
    // before the text's first NUL, so never more than 15 bytes past it.
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), nul = _mm_setzero_si128();
    for (;; s += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, lf), _mm_cmpeq_epi8(b, cr)), _mm_cmpeq_epi8(b, nul));
        if (const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hit))) return s + __builtin_ctz(bits);
    }
#else
    while (!is_line_end(*s))
        s++;
    return s;
#endif
}

// The start of the line after the one s is in.
inline const char* next_line(const char* s)
{
    return line_end(s) + 1;
}

// The first line feed, carriage return or NUL from s on: the whole line as
// one name, without the blanks on either side, nor a comment after it.
struct Span {
    const char* s;
    size_t n;
};

inline Span rest_of_line(const char* s)
{
    s = skip_blanks(s);
    const char* e = s;
    const char* last = s; // past the last byte of the last word
    while (!is_line_end(*e)) {
        if (*e == '#' && (e == s || is_blank(e[-1]))) break;
        if (!is_blank(*e)) last = e + 1;
        e++;
    }
    return {s, static_cast<size_t>(last - s)};
}

// Whether the line at s starts with `word` followed by a blank or its end.
inline bool starts_statement(const char* s, const char* word)
{
    for (; *word; s++, word++)
        if (*s != *word) return false;
    return is_word_end(*s);
}

// ---- Line continuations ------------------------------------------------------

// Joins each line that ends in a backslash to the next, in place: the
// backslash becomes a blank and its line break (CR LF, LF or CR) vertical
// tabs, which are blanks too, so that the line count stays known. `text`
// holds `size` bytes. How many lines were joined.
inline size_t join_continued_lines(char* text, size_t size)
{
    size_t joined = 0;
    char* const end = text + size;
    for (char* b = static_cast<char*>(memchr(text, '\\', size)); b;
         b = b + 1 < end ? static_cast<char*>(memchr(b + 1, '\\', size_t(end - b - 1))) : nullptr) {
        char* after = b + 1;
        if (after < end && *after == '\r') {
            *b = ' ';
            *after = '\v';
            if (after + 1 < end && after[1] == '\n') after[1] = ' ';
            joined++;
        } else if (after < end && *after == '\n') {
            *b = ' ';
            *after = '\v';
            joined++;
        }
    }
    return joined;
}

// ---- Numbers -----------------------------------------------------------------

// The high bit of each byte of w that is not an ASCII digit, exactly: a SWAR
// digit test, eight bytes classified in one word.
[[gnu::always_inline]] inline uint64_t non_digits(uint64_t w)
{
    // A byte is a digit when its high nibble is 3 and its low nibble at most 9.
    const uint64_t bad = ((w & 0xF0F0F0F0F0F0F0F0u) ^ 0x3030303030303030u) |
                         (((w + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) ^ 0x3030303030303030u);
    return (((bad & 0x7F7F7F7F7F7F7F7Fu) + 0x7F7F7F7F7F7F7F7Fu) | bad) & 0x8080808080808080u;
}

// How many of the eight bytes of w (read little-endian, the first byte
// lowest) are digits before the first that is not. A carry out of a byte of
// 0xFA or above can only misjudge the byte after it, past the first
// non-digit already.
[[gnu::always_inline]] inline unsigned digit_run(uint64_t w)
{
    const uint64_t flagged = non_digits(w);
    return flagged ? static_cast<unsigned>(__builtin_ctzll(flagged)) >> 3 : 8;
}

// The value of 8 digits in w, the first the most significant: the pairs
// combined by one multiply-and-add, then the four pairs by two
// multiplications and a shift.
[[gnu::always_inline]] inline uint64_t eight_digit_value(uint64_t v)
{
    v -= 0x3030303030303030u;
    v = (v * 10) + (v >> 8);
    return (((v & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
            (((v >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
           32;
}

// The value of the first k digits of w, 0 <= k <= 8, without a branch.
[[gnu::always_inline]] inline uint64_t digits_value(uint64_t w, unsigned k)
{
    const unsigned shift = (8 * (8 - k)) & 63; // k = 0 is masked out below
    const uint64_t zeros = 0x3030303030303030u & ((uint64_t(1) << shift) - 1);
    return eight_digit_value((w << shift) | zeros) & (uint64_t(0) - (k != 0));
}

constexpr uint64_t powers_u64[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
constexpr double exact_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// The nearest doubles to the negative powers, each within half a unit.
constexpr double inverse_powers[] = {1e-0,  1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,  1e-8,  1e-9,  1e-10, 1e-11,
                                     1e-12, 1e-13, 1e-14, 1e-15, 1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};

// Digits into m, counted, up to eight at a time; false past 19, where m
// could wrap.
[[gnu::always_inline]] inline bool take_digits(const char*& s, uint64_t& m, int& digits)
{
    for (;;) {
        uint64_t w;
        memcpy(&w, s, 8);
        const unsigned k = digit_run(w);
        if (k == 0) return true;
        if ((digits += static_cast<int>(k)) > 19) return false;
        m = m * powers_u64[k] + digits_value(w, k);
        s += k;
        if (k < 8) return true;
    }
}

// Past the digits of an exponent's value ("e-5" past the 'e'), with the
// value, held below 100000 so that no count of digits can wrap it.
inline const char* exponent(const char* e, int& x)
{
    const bool negative = *e == '-';
    if (*e == '-' || *e == '+') e++;
    x = 0;
    if (!(*e >= '0' && *e <= '9')) return nullptr;
    for (; *e >= '0' && *e <= '9'; e++)
        if (x < 100000) x = 10 * x + (*e - '0');
    if (negative) x = -x;
    return e;
}

// Any decimal number without its sign, by fast_float (correctly rounded to
// float, inf and 0 beyond the limits). Kept out of line, so that the common
// case in read_float stays small.
[[gnu::noinline]] inline const char* slow_float(const char* s, float& v)
{
    const char* e = s;
    while (!is_word_end(*e) && *e != '/')
        e++;
    const auto r = fast_float::from_chars(s, e, v);
    return r.ec == std::errc() ? r.ptr : nullptr;
}

// A decimal number with optional sign, point and exponent, rounded to the
// nearest float: the position past it, or null when the text there is no
// number (inf and nan are none). The common short number is taken in place:
// at most 19 digits m, a value below 2^53 and a power of ten up to 22. Its
// double m x 10^k (a multiplication by the nearest double to 10^k, within
// two units of the exact value in the last place of a double, where a
// division would be exact but several times slower) narrows to the
// correctly rounded float unless it lies within those two units of the
// midpoint between two floats; then the exact quotient decides (Clinger's
// fast path), and fast_float where that too lies on the midpoint.
[[gnu::noinline]] inline const char* read_float_general(const char* start, bool negative, float& out)
{
    const char* p = start;
    uint64_t m = 0;
    int digits = 0;
    bool fast = take_digits(p, m, digits);
    int scale = 0;
    if (fast && *p == '.') {
        const char* const fraction = ++p;
        fast = take_digits(p, m, digits);
        scale = -static_cast<int>(p - fraction);
    }
    if (fast && digits == 0) return nullptr;
    if (fast && (*p == 'e' || *p == 'E')) {
        int x;
        const char* e = exponent(p + 1, x);
        if (e) {
            p = e;
            scale += x;
        }
    }
    double d = 0;
    if (fast && m != 0) {
        if (m > (uint64_t(1) << 53) || scale < -22 || scale > 22) {
            fast = false;
        } else {
            const double dm = static_cast<double>(m);
            d = scale < 0 ? dm * inverse_powers[-scale] : dm * exact_powers[scale];
            uint64_t bits;
            memcpy(&bits, &d, 8);
            // The 29 bits below a float's precision: 1 and 28 zeros is the
            // midpoint. Floats near their range's ends have other
            // precisions: left to fast_float as well.
            const uint64_t low = bits & 0x1FFFFFFFu;
            if (low - (0x10000000u - 4) <= 8 && scale < 0) {
                d = dm / exact_powers[-scale];
                memcpy(&bits, &d, 8);
                fast = (bits & 0x1FFFFFFFu) != 0x10000000u;
            } else {
                fast = low != 0x10000000u;
            }
            fast = fast && d >= double(FLT_MIN) && d <= double(FLT_MAX);
        }
    }
    float v;
    if (fast) {
        v = static_cast<float>(d);
    } else {
        p = slow_float(start, v);
        if (!p) return nullptr;
    }
    out = negative ? -v : v;
    return p;
}

[[gnu::always_inline]] inline const char* read_float(const char* s, float& out)
{
    const bool negative = *s == '-';
    const char* const start = *s == '-' || *s == '+' ? s + 1 : s;
    // The commonest form, digits, a point and digits, eight digits at most
    // in all and no exponent ("0.295520", "-12.5"): both runs of digits
    // joined in one word and valued at once.
    {
        uint64_t w, f;
        memcpy(&w, start, 8);
        const unsigned whole = digit_run(w);
        if (whole - 1 < 7 && start[whole] == '.') {
            memcpy(&f, start + whole + 1, 8);
            const unsigned places = digit_run(f);
            const char* const after = start + whole + 1 + places;
            if (whole + places <= 8 && *after != 'e' && *after != 'E') {
                const uint64_t joined = (w & ((uint64_t(1) << (8 * whole)) - 1)) | (f << (8 * whole));
                const uint64_t m = digits_value(joined, whole + places);
                const double d = static_cast<double>(m) * inverse_powers[places];
                uint64_t bits;
                memcpy(&bits, &d, 8);
                // m / 10^places is exact where places is 0; otherwise see below.
                if ((bits & 0x1FFFFFFFu) - (0x10000000u - 4) > 8 && (m == 0 || d >= double(FLT_MIN))) {
                    const float v = static_cast<float>(d);
                    out = negative ? -v : v;
                    return after;
                }
            }
        }
    }
    return read_float_general(start, negative, out);
}

// A decimal integer with optional sign into `v`: the position past its
// digits, or null when there are none. A value beyond 2^40 in size is held
// there, so that any count of digits cannot wrap it.
[[gnu::always_inline]] inline const char* read_integer(const char* s, int64_t& v)
{
    const bool negative = *s == '-';
    if (*s == '-' || *s == '+') s++;
    uint64_t w;
    memcpy(&w, s, 8);
    const unsigned k = digit_run(w);
    if (k == 0) return nullptr;
    uint64_t n = digits_value(w, k);
    s += k;
    if (k == 8)
        for (; *s >= '0' && *s <= '9'; s++)
            if (n < (uint64_t(1) << 40)) n = 10 * n + static_cast<unsigned>(*s - '0');
    v = negative ? -static_cast<int64_t>(n) : static_cast<int64_t>(n);
    return s;
}

} // namespace obj_scan

} // namespace vistrel

#endif
