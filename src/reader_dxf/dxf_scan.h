// Scanning DXF text: values, names, group codes and numbers read in place,
// a word (eight bytes) at a time where the text allows. The text given to
// these functions is always followed by PaddedText::padding zero bytes, so a
// word read from within it never leaves the buffer.
#ifndef VISTREL_DXF_SCAN_H
#define VISTREL_DXF_SCAN_H

#include <fast_float/fast_float.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/names.h"
#include "reader_dxf/dxf.h"

namespace vistrel {

#if defined(_WIN32)
// The GNU C library's, which Windows' C runtime lacks.
inline char* strchrnul(char* s, int c)
{
    char* p = strchr(s, c);
    return p ? p : s + strlen(s);
}
#endif

namespace dxf_scan {

// ---- Values ----------------------------------------------------------------

// A value runs up to its line's end: a carriage return, a line feed or a NUL.
inline bool is_value_end(char c)
{
    return c == 0 || c == '\n' || c == '\r';
}

// The high bit of each zero byte of w; bits above the lowest may be false.
// The SWAR zero-byte test: eight bytes tested in one word, no branch per byte.
constexpr uint64_t zero_bytes(uint64_t w)
{
    return (w - 0x0101010101010101u) & ~w & 0x8080808080808080u;
}

// A word at a time (the SWAR zero-byte test against NUL, LF and CR): the
// text is followed by at least 8 readable bytes.
inline size_t value_length(const char* s)
{
    for (size_t n = 0;; n += 8) {
        uint64_t w;
        memcpy(&w, s + n, 8);
        if (const uint64_t hit =
                zero_bytes(w) | zero_bytes(w ^ 0x0A0A0A0A0A0A0A0Au) | zero_bytes(w ^ 0x0D0D0D0D0D0D0D0Du))
            return n + (static_cast<unsigned>(__builtin_ctzll(hit)) >> 3);
    }
}

inline const char* skip_blanks(const char* s)
{
    while (*s == ' ' || *s == '\t')
        s++;
    return s;
}

// Past the leading blanks and tabs and an optional sign, which sets
// `negative`.
inline const char* after_sign(const char* s, bool& negative)
{
    s = skip_blanks(s);
    negative = *s == '-';
    return *s == '-' || *s == '+' ? s + 1 : s;
}

// How many of the eight bytes of w (read little-endian, the first byte
// lowest) are ASCII digits before the first that is not: a SWAR digit test,
// eight bytes classified in one word.
[[gnu::always_inline]] inline unsigned digit_run(uint64_t w)
{
    // A byte is a digit when its high nibble is 3 and its low nibble at most
    // 9. A carry out of a byte of 0xFA or above can only misjudge the byte
    // after it, which lies past the first non-digit already.
    const uint64_t bad = ((w & 0xF0F0F0F0F0F0F0F0u) ^ 0x3030303030303030u) |
                         (((w + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) ^ 0x3030303030303030u);
    // The high bit of every byte of `bad` that is not zero, exactly.
    const uint64_t flagged = (((bad & 0x7F7F7F7F7F7F7F7Fu) + 0x7F7F7F7F7F7F7F7Fu) | bad) & 0x8080808080808080u;
    return flagged ? static_cast<unsigned>(__builtin_ctzll(flagged)) >> 3 : 8;
}

// The value of the 8 digits in w, the first digit the most significant:
// eight digits at a time (SWAR), the pairs combined by one multiply-and-add,
// then the four pairs by two multiplications and a shift.
[[gnu::always_inline]] inline uint64_t eight_digit_value(uint64_t v)
{
    v -= 0x3030303030303030u;
    v = (v * 10) + (v >> 8);
    return (((v & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
            (((v >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
           32;
}

// The value of the first k digits of w, 0 <= k <= 8, without a branch: they
// are moved to the top bytes and the bytes below them made zero digits.
[[gnu::always_inline]] inline uint64_t digits_value(uint64_t w, unsigned k)
{
    const unsigned shift = (8 * (8 - k)) & 63; // k = 0 is masked out below
    const uint64_t zeros = 0x3030303030303030u & ((uint64_t(1) << shift) - 1);
    return eight_digit_value((w << shift) | zeros) & (uint64_t(0) - (k != 0));
}

// A decimal integer: leading blanks and tabs skipped, an optional sign, then
// digits up to the first other character. No digits, or a number beyond
// +-2147483647, reads as 0. Parsed in place, up to eight digits at once (the
// text is followed by at least 8 readable bytes: the buffer is padded);
// `after` (if given) gets the first character past the digits, so the scan
// can look for the line end from there.
inline int32_t read_int(const char* s, const char** after = nullptr)
{
    bool negative;
    s = after_sign(s, negative);
    uint64_t w;
    memcpy(&w, s, 8);
    const unsigned k = digit_run(w);
    if (k < 8) {
        if (after) *after = s + k;
        if (k == 0) return 0;
        const auto v = static_cast<int32_t>(digits_value(w, k));
        return negative ? -v : v;
    }
    const char* const digits = s;
    uint64_t v = 0;
    bool beyond = false;
    for (; *s >= '0' && *s <= '9'; s++) {
        v = 10 * v + static_cast<unsigned>(*s - '0');
        // Capped, so that any number of digits cannot wrap.
        if (v > INT32_MAX) {
            beyond = true;
            v = INT32_MAX;
        }
    }
    if (after) *after = s;
    if (s == digits || beyond) return 0;
    return negative ? -static_cast<int32_t>(v) : static_cast<int32_t>(v);
}

// Powers of ten, as integers up to eight digits and as exact doubles.
constexpr uint64_t powers_u64[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

constexpr double exact_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Digits into m, counting them, up to eight at a time; false past 19, where
// m could wrap. The text is followed by at least 8 readable bytes (the
// buffer is padded).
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

// The common short number in place, by Clinger's fast path: at most 19
// digits, a value below 2^53 and a power of ten up to 22, where one exact
// multiplication or division gives the correctly rounded double, the same
// that fast_float gives. False when the text is outside that case.
inline bool read_short_decimal(const char* s, double& out)
{
    uint64_t m = 0;
    int digits = 0;
    if (!take_digits(s, m, digits)) return false;
    int scale = 0;
    if (*s == '.') {
        const char* const fraction = ++s;
        if (!take_digits(s, m, digits)) return false;
        scale = -static_cast<int>(s - fraction);
    }
    if (digits == 0) return false;
    if (*s == 'e' || *s == 'E') {
        const char* e = s + 1;
        const bool negative = *e == '-';
        if (*e == '-' || *e == '+') e++;
        if (*e >= '0' && *e <= '9') {
            int x = 0;
            for (; *e >= '0' && *e <= '9'; e++)
                if (x < 1000) x = 10 * x + (*e - '0');
            scale += negative ? -x : x;
        }
    }
    if (m == 0) {
        out = 0;
        return true;
    }
    if (m > (uint64_t(1) << 53) || scale < -22 || scale > 22) return false;
    const double d = static_cast<double>(m);
    out = scale < 0 ? d / exact_powers[-scale] : d * exact_powers[scale];
    return true;
}

// The short forms nearly every coordinate takes: up to seven digits with no
// point ("0", "14"), or with one and up to fifteen decimals ("-0.5",
// "-0.508279085"), nineteen digits at most, and nothing else in the value;
// false for any other text. Their value is the digits' over an exact power
// of ten while the digits stay within 2^53 (Clinger's fast path, exact), as
// read_short_decimal gives it.
inline bool read_short_form(const char* s, float& v)
{
    uint64_t w;
    memcpy(&w, s, 8);
    const unsigned whole = digit_run(w);
    if (whole == 8) return false;
    if (whole > 0 && is_value_end(s[whole])) {
        v = static_cast<float>(digits_value(w, whole)); // below 2^24: exact
        return true;
    }
    if (s[whole] != '.') return false;
    const char* const fraction = s + whole + 1;
    uint64_t f;
    memcpy(&f, fraction, 8);
    unsigned places = digit_run(f);
    if (places == 0) return false;
    uint64_t m = digits_value(w, whole);
    if (places < 8) {
        m = m * powers_u64[places] + digits_value(f, places);
    } else {
        // Eight decimals or more: the next word holds the rest.
        uint64_t g;
        memcpy(&g, fraction + 8, 8);
        const unsigned more = digit_run(g);
        places += more;
        if (more == 8 || whole + places > 19) return false;
        m = (m * powers_u64[8] + eight_digit_value(f)) * powers_u64[more] + digits_value(g, more);
    }
    if (!is_value_end(fraction[places]) || m > (uint64_t(1) << 53)) return false;
    v = static_cast<float>(static_cast<double>(m) / exact_powers[places]);
    return true;
}

// Any number after its sign; false when the text is none. Kept out of line,
// so that the common case in read_float stays small.
[[gnu::noinline]] inline bool read_unsigned_double(const char* s, double& v)
{
    if (!((*s >= '0' && *s <= '9') || *s == '.')) return false;
    // fast_float rather than std::from_chars, whose double form needs a newer
    // libstdc++ than MATLAB loads; it rounds correctly as well and gives inf
    // and 0 beyond the limits, as the C library does.
    if (!read_short_decimal(s, v)) {
        const auto r = fast_float::from_chars(s, s + value_length(s), v);
        if (r.ec != std::errc()) return false;
    }
    return true;
}

// A decimal floating-point number with optional sign and exponent, read as a
// double and narrowed; text that is not one (inf and nan included) reads as 0.
inline float read_float(const char* s)
{
    bool negative;
    s = after_sign(s, negative);
    float v;
    if (!read_short_form(s, v)) {
        double d;
        if (!read_unsigned_double(s, d)) return 0;
        v = static_cast<float>(d);
    }
    return negative ? -v : v;
}

} // namespace dxf_scan

inline float DXF::pair_float(const char* value) const
{
    return value == lexed_value ? lexed_number : dxf_scan::read_float(value);
}

namespace dxf_scan {

// The usual code line: the number right-aligned in three columns, then the
// line feed ("  0", " 10", "330"); read branch-free, without a loop over the
// characters.
inline bool three_column_code(const char* p, int& code)
{
    const unsigned d0 = static_cast<unsigned char>(p[0]) - '0', d1 = static_cast<unsigned char>(p[1]) - '0',
                   d2 = static_cast<unsigned char>(p[2]) - '0';
    const bool digit0 = d0 < 10, digit1 = d1 < 10, blank0 = p[0] == ' ', blank1 = p[1] == ' ';
    if (!(p[3] == '\n' && d2 < 10 && ((blank0 && (blank1 || digit1)) || (digit0 && digit1)))) return false;
    code = static_cast<int>((digit0 ? 100 * d0 : 0) + (digit1 ? 10 * d1 : 0) + d2);
    return true;
}

// The code line at p: its code into `code`, and its end, the line feed or
// the NUL that ends the text before one (then the code is no pair's). The
// usual three columns first, else any number of blanks, a sign and digits
// up to the line end; the rest of the line does not count.
inline char* code_line_end(char* p, int& code)
{
    if (three_column_code(p, code)) return p + 3;
    const char* after;
    code = read_int(p, &after);
    char* const lf = const_cast<char*>(after);
    return *lf == '\n' ? lf : strchrnul(lf, '\n');
}

// The first line feed or NUL from s on: a NUL ends the text, the padding's
// if none comes before. The portable form: the first sixteen bytes a word at
// a time (the SWAR zero-byte test), as most values are short, then
// strchrnul. The buffer is padded, so they are readable from any s within
// the text.
inline char* line_end_words(char* s)
{
    for (int word = 0; word < 2; word++, s += 8) {
        uint64_t w;
        memcpy(&w, s, 8);
        // The lowest byte flagged is the first line feed or NUL.
        if (const uint64_t hit = zero_bytes(w) | zero_bytes(w ^ 0x0A0A0A0A0A0A0A0Au))
            return s + (__builtin_ctzll(hit) >> 3);
    }
    return strchrnul(s, '\n');
}

#if defined(__SSE2__)
// Sixteen bytes at a time, each compared in one instruction. A block is read
// only from a start at or before the text's first NUL, so never more than 15
// bytes past it: within the padding.
inline char* line_end_sse2(char* s)
{
    const __m128i lf = _mm_set1_epi8('\n'), nul = _mm_setzero_si128();
    for (;; s += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        if (const unsigned hit =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(b, lf), _mm_cmpeq_epi8(b, nul)))))
            return s + __builtin_ctz(hit);
    }
}
#endif

inline char* line_end(char* s)
{
#if defined(__SSE2__)
    return line_end_sse2(s);
#else
    return line_end_words(s);
#endif
}

// A name is the whole value without leading and trailing blanks and tabs,
// cut to fit its field.
inline void read_name(char (&dst)[name_size], const char* value)
{
    const char* s = skip_blanks(value);
    size_t n = value_length(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t'))
        n--;
    copy_name(dst, s, n);
}

// Whether the n characters at s are exactly `word`.
inline bool is_word(const char* s, size_t n, const char* word)
{
    return n == strlen(word) && memcmp(s, word, n) == 0;
}

} // namespace dxf_scan

} // namespace vistrel

#endif
