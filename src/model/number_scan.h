// Words and numbers of the text mesh formats (text STL, PLY, OFF), read in
// place from text followed by zero bytes: a NUL ends every scan, so no scan
// needs the text's end but the number readers' rare slow path.
//
// Only the readers include this header: it needs fast_float's include path,
// which the reader components get.
#ifndef VISTREL_NUMBER_SCAN_H
#define VISTREL_NUMBER_SCAN_H

#include <fast_float/fast_float.h>

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "io/huge_pages.h"

namespace vistrel {

namespace number_scan {

// Zero bytes the readers put after the text they scan: words of 8 and
// blocks of 16 bytes are read from anywhere within the text.
constexpr size_t padding = 16;

// A malloc'd copy of the n bytes at data with the padding after them, for
// text held where no zeros follow it; null when memory ran out.
inline char* padded_copy(const unsigned char* data, size_t n)
{
    char* text = n <= SIZE_MAX - padding ? static_cast<char*>(malloc(n + padding)) : nullptr;
    if (!text) return nullptr;
    advise_huge_pages(text, n);
    if (n) memcpy(text, data, n);
    memset(text + n, 0, padding);
    return text;
}

// Blanks of every kind but the line feed, and the line feed.
inline bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

inline bool is_space(char c)
{
    return is_blank(c) || c == '\n';
}

inline bool is_digit(char c)
{
    return static_cast<unsigned char>(c - '0') < 10;
}

// Past blanks and line feeds; stops at a NUL.
inline const char* skip_space(const char* s)
{
    while (is_space(*s))
        s++;
    return s;
}

inline const char* skip_blanks(const char* s)
{
    while (is_blank(*s))
        s++;
    return s;
}

// The end of the word at s: the first blank, line feed or NUL.
inline const char* word_end(const char* s)
{
    while (*s && !is_space(*s))
        s++;
    return s;
}

// The first line feed or NUL from s on: sixteen bytes at a time, each
// compared in one instruction, where the machine has SSE2. A block is read
// only from a start at or before the text's first NUL, so never more than
// 15 bytes past it: within the padding.
inline const char* line_end(const char* s)
{
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n'), nul = _mm_setzero_si128();
    for (;; s += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        if (const unsigned hit =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(b, lf), _mm_cmpeq_epi8(b, nul)))))
            return s + __builtin_ctz(hit);
    }
#else
    while (*s && *s != '\n')
        s++;
    return s;
#endif
}

inline uint64_t load_word(const char* s)
{
    uint64_t w;
    memcpy(&w, s, 8);
    return w;
}

// Whether the text at s is the keyword `word` (lower-case letters, eight
// at most), letter case ignored, followed by a blank, a line feed or a NUL:
// the eight bytes compared at once.
template <size_t N> inline bool is_keyword(const char* s, const char (&word)[N])
{
    static_assert(N >= 2 && N <= 9, "a keyword of one to eight letters");
    constexpr size_t n = N - 1;
    constexpr uint64_t mask = n == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * n)) - 1;
    uint64_t k = 0;
    for (size_t i = 0; i < n; i++)
        k |= uint64_t(static_cast<unsigned char>(word[i])) << (8 * i);
    // A letter ORed with 0x20 is its lower case; only the letters of either
    // case give the keyword's.
    return ((load_word(s) | (0x2020202020202020u & mask)) & mask) == k && (is_space(s[n]) || s[n] == 0);
}

// How many of the eight bytes of w (read little-endian, the first byte
// lowest) are ASCII digits before the first that is not: a SWAR digit test,
// eight bytes classified in one word.
inline unsigned digit_run(uint64_t w)
{
    // A byte is a digit when its high nibble is 3 and its low nibble at most
    // 9. A carry out of a byte of 0xFA or above can only misjudge the byte
    // after it, which lies past the first non-digit already.
    const uint64_t bad = ((w & 0xF0F0F0F0F0F0F0F0u) ^ 0x3030303030303030u) |
                         (((w + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) ^ 0x3030303030303030u);
    const uint64_t flagged = (((bad & 0x7F7F7F7F7F7F7F7Fu) + 0x7F7F7F7F7F7F7F7Fu) | bad) & 0x8080808080808080u;
    return flagged ? static_cast<unsigned>(__builtin_ctzll(flagged)) >> 3 : 8;
}

// The value of the 8 digits in w, the first digit the most significant:
// the pairs combined by one multiply-and-add, then the four pairs by two
// multiplications and a shift.
inline uint64_t eight_digit_value(uint64_t v)
{
    v -= 0x3030303030303030u;
    v = (v * 10) + (v >> 8);
    return (((v & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
            (((v >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
           32;
}

// The value of the first k digits of w, 0 <= k <= 8, without a branch: they
// are moved to the top bytes and the bytes below them made zero digits.
inline uint64_t digits_value(uint64_t w, unsigned k)
{
    const unsigned shift = (8 * (8 - k)) & 63; // k = 0 is masked out below
    const uint64_t zeros = 0x3030303030303030u & ((uint64_t(1) << shift) - 1);
    return eight_digit_value((w << shift) | zeros) & (uint64_t(0) - (k != 0));
}

constexpr uint64_t powers_u64[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The doubles nearest the reciprocals of the powers of ten up to 10^15.
constexpr double inverse_powers[16] = {1e0,  1e-1, 1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                       1e-8, 1e-9, 1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15};

// Whether the n characters at s spell `word` (lower-case letters), letter
// case ignored.
inline bool is_word(const char* s, size_t n, const char* word)
{
    for (size_t i = 0; i < n; i++, word++)
        if (!*word || (static_cast<unsigned char>(s[i]) | 0x20) != static_cast<unsigned char>(*word)) return false;
    return *word == 0;
}

// Exact doubles of the powers of ten up to 10^22.
constexpr double exact_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Whether narrowing the double d to float rounds it as narrowing its exact
// decimal would: always, but where d lies exactly halfway between two
// floats (the decimal may lie off that halfway point, on either side), or
// outside the normal floats, whose spacing changes.
inline bool narrows_exactly(double d)
{
    if (!(d >= double(FLT_MIN) && d <= double(FLT_MAX))) return false;
    uint64_t bits;
    memcpy(&bits, &d, 8);
    // The 29 bits a float drops: exactly a half of its last place.
    return (bits & 0x1FFFFFFFu) != 0x10000000u;
}

// The numbers read_float's word-at-a-time forms leave, out of line so that
// those stay small where they are read: up to 19 digits with an exponent
// of at most 22 either way by Clinger's fast path (one exact
// multiplication or division in double, correctly rounded, then narrowed,
// which is exact but at a halfway point), the rest by fast_float.
[[gnu::noinline]] inline const char* read_float_slow(const char* s, const char* end, float& out)
{
    const char* const start = s;
    const bool negative = *s == '-';
    if (*s == '-' || *s == '+') s++;
    const char* const unsigned_start = s;
    uint64_t m = 0;
    int digits = 0, scale = 0;
    bool inexact = false;
    const char* const whole = s;
    while (*s == '0')
        s++;
    for (; is_digit(*s); s++) {
        if (digits < 19) {
            m = 10 * m + uint64_t(*s - '0');
            digits++;
        } else {
            scale++;
            inexact |= *s != '0';
        }
    }
    bool any = s != whole;
    if (*s == '.') {
        const char* const fraction = ++s;
        if (digits == 0)
            for (; *s == '0'; s++)
                scale--;
        for (; is_digit(*s); s++)
            if (digits < 19) {
                m = 10 * m + uint64_t(*s - '0');
                digits++;
                scale--;
            } else {
                inexact |= *s != '0';
            }
        any |= s != fraction;
    }
    if (any && (*s == 'e' || *s == 'E')) {
        const char* e = s + 1;
        const bool minus = *e == '-';
        if (*e == '-' || *e == '+') e++;
        if (is_digit(*e)) {
            int x = 0;
            for (; is_digit(*e); e++)
                if (x < 100000) x = 10 * x + (*e - '0');
            scale += minus ? -x : x;
            s = e;
        }
    }
    if (any && !inexact) {
        if (m == 0) {
            out = negative ? -0.0f : 0.0f;
            return s;
        }
        if (m <= (uint64_t(1) << 53) && scale >= -22 && scale <= 22) {
            const double d = scale < 0 ? double(m) / exact_powers[-scale] : double(m) * exact_powers[scale];
            if (narrows_exactly(d)) {
                out = negative ? -float(d) : float(d);
                return s;
            }
        }
    }
    // Everything else, inf and nan too: fast_float, which rounds correctly
    // (std::from_chars's float form needs a newer libstdc++ than MATLAB
    // loads). It takes no '+'.
    const char* from = *start == '+' ? unsigned_start : start;
    if (*start == '+' && (*unsigned_start == '-' || *unsigned_start == '+')) return nullptr;
    float v;
    const auto r = fast_float::from_chars(from, end, v);
    if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return nullptr;
    out = v;
    return r.ptr;
}

// A decimal number at s (an optional sign, digits with an optional point,
// an optional exponent; also inf and nan), correctly rounded to float, as
// strtof reads it: the character after it, or null when s holds none.
// `end` is the end of the text, which the slow path needs.
inline const char* read_float(const char* s, const char* end, float& out)
{
    // The forms nearly every coordinate takes, a word at a time: up to
    // seven digits, then maybe a point and up to fifteen more, nothing
    // else, nineteen digits in all.
    {
        const bool negative = *s == '-';
        const char* p = s + (*s == '-' || *s == '+');
        const uint64_t w = load_word(p);
        const unsigned whole = digit_run(w);
        if (whole > 0 && whole < 8) {
            uint64_t m = digits_value(w, whole);
            const char* q = p + whole;
            unsigned places = 0;
            bool fits = true;
            if (*q == '.') {
                const uint64_t f = load_word(q + 1);
                places = digit_run(f);
                if (places < 8) {
                    m = m * powers_u64[places] + digits_value(f, places);
                } else {
                    const uint64_t g = load_word(q + 9);
                    const unsigned more = digit_run(g);
                    m = (m * powers_u64[8] + eight_digit_value(f)) * powers_u64[more] + digits_value(g, more);
                    places = 8 + more;
                    fits = more < 8;
                }
                if (fits) q += 1 + places;
            }
            if (fits && whole + places <= 19 && (*q | 0x20) != 'e' && m <= (uint64_t(1) << 53)) {
                if (m == 0) {
                    out = negative ? -0.0f : 0.0f;
                    return q;
                }
                // The digits times the power's reciprocal, a multiplication
                // where a division would take several times as long: within
                // two units in the last place of the double, so its float is
                // the decimal's but where it lies that close to a halfway
                // point between two floats. Its value lies well within the
                // normal floats (at least 10^-15, below 2^54).
                const double d = double(m) * inverse_powers[places];
                uint64_t bits;
                memcpy(&bits, &d, 8);
                if ((uint32_t(bits) & 0x1FFFFFFFu) - 0x0FFFFFF8u > 16u) {
                    out = negative ? -float(d) : float(d);
                    return q;
                }
            }
        }
    }
    return read_float_slow(s, end, out);
}

// A decimal integer at s with an optional sign: the character after it, or
// null when s holds none or it lies beyond +-2^63. Up to seven digits are
// read a word at a time.
inline const char* read_int(const char* s, int64_t& out)
{
    const bool negative = *s == '-';
    if (*s == '-' || *s == '+') s++;
    // A digit alone (a polygon's count, a small index) needs no word.
    if (is_digit(*s) && !is_digit(s[1])) {
        out = negative ? -(*s - '0') : *s - '0';
        return s + 1;
    }
    const uint64_t w = load_word(s);
    const unsigned k = digit_run(w);
    if (k == 0) return nullptr;
    if (k < 8) {
        const int64_t v = int64_t(digits_value(w, k));
        out = negative ? -v : v;
        return s + k;
    }
    uint64_t v = 0;
    for (; is_digit(*s); s++) {
        if (v > (UINT64_MAX - 9) / 10) return nullptr;
        v = 10 * v + uint64_t(*s - '0');
    }
    if (v > (negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX))) return nullptr;
    out = negative ? int64_t(0 - v) : int64_t(v);
    return s;
}

} // namespace number_scan

} // namespace vistrel

#endif
