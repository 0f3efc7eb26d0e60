#include "dxf.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr float no_coordinate = -1e9f;
constexpr size_t name_size = 64;
constexpr size_t pad = DXF::buffer_padding;

// ---- Colours -------------------------------------------------------------

struct Rgb255 {
    int c[3];
};

// The AutoCAD Color Index on the 0 to 255 scale, colour numbers 1 to 256.
constexpr Rgb255 aci(int n)
{
    constexpr Rgb255 first[9] = {{{255, 0, 0}},   {{255, 255, 0}}, {{0, 255, 0}},     {{0, 255, 255}},  {{0, 0, 255}},
                                 {{255, 0, 255}}, {{0, 0, 0}},     {{128, 128, 128}}, {{192, 192, 192}}};
    constexpr int levels[10][5] = {{0, 63, 127, 191, 255},   {127, 159, 191, 223, 255}, {0, 41, 82, 124, 165},
                                   {82, 103, 124, 145, 165}, {0, 31, 63, 95, 127},      {63, 79, 95, 111, 127},
                                   {0, 19, 38, 57, 76},      {38, 47, 57, 66, 76},      {0, 9, 19, 28, 38},
                                   {19, 23, 28, 33, 38}};
    constexpr int greys[6] = {84, 118, 152, 186, 220, 252};
    if (n <= 9) return first[n - 1];
    if (n >= 256) return {{0, 0, 0}};
    if (n >= 250) return {{greys[n - 250], greys[n - 250], greys[n - 250]}};
    const int h = (n - 10) / 10, s = h / 4, t = h % 4;
    const int* L = levels[n % 10];
    // Which level red, green and blue take, by sextant of the hue circle.
    const int pick[6][3] = {{4, t, 0}, {4 - t, 4, 0}, {0, 4, t}, {0, 4 - t, 4}, {t, 0, 4}, {4, 0, 4 - t}};
    Rgb255 rgb{{L[pick[s][0]], L[pick[s][1]], L[pick[s][2]]}};
    // The full-brightness pure hues carry 1, not 0, in their zero components.
    if (n % 10 == 0 && t == 0)
        for (int& c : rgb.c)
            if (c == 0) c = 1;
    return rgb;
}

// c / 255 rounded to four significant digits, as the nearest float.
constexpr float fraction(int c)
{
    if (c == 0) return 0;
    const long scale = c >= 26 ? 10000 : c >= 3 ? 100000 : 1000000;
    // Rounded half up; c * scale / 255 never lies exactly halfway.
    const long digits = (2 * c * scale + 255) / 510;
    return static_cast<float>(static_cast<double>(digits) / static_cast<double>(scale));
}

struct ColorTable {
    float rgb[256][3];
};

constexpr ColorTable make_color_table()
{
    ColorTable t{};
    for (int n = 1; n <= 256; n++)
        for (int k = 0; k < 3; k++)
            t.rgb[n - 1][k] = fraction(aci(n).c[k]);
    return t;
}

constexpr ColorTable color_table = make_color_table();
static_assert(color_table.rgb[0][0] == 1.0f && color_table.rgb[7][0] == 0.502f && color_table.rgb[9][1] == 0.003922f);

// ---- Values ----------------------------------------------------------------

// A value runs up to its line's end: a carriage return, a line feed or a NUL.
bool is_value_end(char c)
{
    return c == 0 || c == '\n' || c == '\r';
}

// The high bit of each zero byte of w; bits above the lowest may be false.
constexpr uint64_t zero_bytes(uint64_t w)
{
    return (w - 0x0101010101010101u) & ~w & 0x8080808080808080u;
}

// A word at a time: the text is followed by at least 8 readable bytes.
size_t value_length(const char* s)
{
    for (size_t n = 0;; n += 8) {
        uint64_t w;
        memcpy(&w, s + n, 8);
        if (const uint64_t hit =
                zero_bytes(w) | zero_bytes(w ^ 0x0A0A0A0A0A0A0A0Au) | zero_bytes(w ^ 0x0D0D0D0D0D0D0D0Du))
            return n + (static_cast<unsigned>(__builtin_ctzll(hit)) >> 3);
    }
}

const char* skip_blanks(const char* s)
{
    while (*s == ' ' || *s == '\t')
        s++;
    return s;
}

// Past the leading blanks and tabs and an optional sign, which sets
// `negative`.
const char* after_sign(const char* s, bool& negative)
{
    s = skip_blanks(s);
    negative = *s == '-';
    return *s == '-' || *s == '+' ? s + 1 : s;
}

// How many of the eight bytes of w (read little-endian, the first byte
// lowest) are ASCII digits before the first that is not.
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

// The value of the 8 digits in w, the first digit the most significant.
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
int32_t read_int(const char* s, const char** after = nullptr)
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

// The common short number in place: at most 19 digits, a value below 2^53
// and a power of ten up to 22, where one exact multiplication or division
// gives the correctly rounded double, the same that from_chars gives. False
// when the text is outside that case.
bool read_short_decimal(const char* s, double& out)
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

// The short forms nearly every coordinate takes, up to seven digits with
// no point ("0", "14") or with one and one to seven decimals ("-0.5"), and
// nothing else in the value; false for any other text. Their value is the
// digits' over an exact power of ten, as read_short_decimal gives it.
bool read_short_form(const char* s, float& v)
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
    uint64_t f;
    memcpy(&f, s + whole + 1, 8);
    const unsigned places = digit_run(f);
    if (places == 0 || places == 8 || !is_value_end(s[whole + 1 + places])) return false;
    const uint64_t m = digits_value(w, whole) * powers_u64[places] + digits_value(f, places);
    v = static_cast<float>(static_cast<double>(m) / exact_powers[places]);
    return true;
}

// Any number after its sign; false when the text is none. Kept out of line,
// so that the common case in read_float stays small.
[[gnu::noinline]] bool read_unsigned_double(const char* s, double& v)
{
    if (!((*s >= '0' && *s <= '9') || *s == '.')) return false;
    if (!read_short_decimal(s, v)) {
        const auto r = std::from_chars(s, s + value_length(s), v);
        if (r.ec == std::errc::result_out_of_range) {
            // Overflow or underflow: the C library gives the limits (inf, 0).
            v = strtod(s, nullptr);
        } else if (r.ec != std::errc()) {
            return false;
        }
    }
    return true;
}

// A decimal floating-point number with optional sign and exponent, read as a
// double and narrowed; text that is not one (inf and nan included) reads as 0.
float read_float(const char* s)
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

// The usual code line: the number right-aligned in three columns, then the
// line feed ("  0", " 10", "330"); read without a branch per character.
bool three_column_code(const char* p, int& code)
{
    const unsigned d0 = static_cast<unsigned char>(p[0]) - '0', d1 = static_cast<unsigned char>(p[1]) - '0',
                   d2 = static_cast<unsigned char>(p[2]) - '0';
    const bool digit0 = d0 < 10, digit1 = d1 < 10, blank0 = p[0] == ' ', blank1 = p[1] == ' ';
    if (!(p[3] == '\n' && d2 < 10 && ((blank0 && (blank1 || digit1)) || (digit0 && digit1)))) return false;
    code = static_cast<int>((digit0 ? 100 * d0 : 0) + (digit1 ? 10 * d1 : 0) + d2);
    return true;
}

// The first line feed or NUL from s on: a NUL ends the text, the padding's
// if none comes before. Most values are short, so the first sixteen bytes
// are tested a word at a time before strchrnul takes over; the buffer is
// padded, so they are readable from any s within the text.
char* line_end(char* s)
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

// A name is the whole value without leading and trailing blanks and tabs,
// cut to fit its 64-byte field.
void read_name(char (&dst)[name_size], const char* value)
{
    memset(dst, 0, sizeof dst);
    const char* s = skip_blanks(value);
    size_t n = value_length(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t'))
        n--;
    memcpy(dst, s, n < name_size - 1 ? n : name_size - 1);
}

// Whether s begins with the letters of `word`; inlined, as it runs once per
// entity, and never past the NUL of s, where the first mismatch stops it.
bool starts_with(const char* s, const char* word)
{
    for (; *word; s++, word++)
        if (*s != *word) return false;
    return true;
}

// ---- Growth ----------------------------------------------------------------

// An array's capacity follows from its count alone: `block` elements at
// first, doubled each time it fills, up to the largest int32 count. So
// loading stays linear however large a layer grows.
constexpr bool is_full(size_t count, size_t block)
{
    if (count == 0) return true;
    if (count % block != 0) return false;
    const size_t blocks = count / block;
    return (blocks & (blocks - 1)) == 0;
}

constexpr size_t grown_capacity(size_t count, size_t block)
{
    if (count == 0) return block;
    return count > INT32_MAX / 2 ? INT32_MAX : 2 * count;
}

// Makes room for one more element; false when memory or the count ran out.
template <typename T> bool reserve_one(T*& array, int32_t count, size_t block)
{
    if (count == INT32_MAX) return false;
    const size_t n = static_cast<size_t>(count);
    if (!is_full(n, block)) return true;
    const size_t capacity = grown_capacity(n, block);
    if (capacity > SIZE_MAX / sizeof(T)) return false;
    T* grown = static_cast<T*>(realloc(array, capacity * sizeof(T)));
    if (!grown) return false;
    array = grown;
    return true;
}

template <typename T> bool append(T*& array, int32_t& count, const T& item)
{
    if (!reserve_one(array, count, 10000)) return false;
    array[count++] = item;
    return true;
}

constexpr size_t layer_block = 1000;

// A face-record number in a mesh's own count: DXF marks an invisible edge
// with a negative number, and "no corner" with 0, the model's -1.
int32_t corner_number(int32_t v)
{
    if (v == 0) return -1;
    return v < 0 ? -v : v;
}

} // namespace

const float (&DXF::colorTable)[256][3] = color_table.rgb;

const DXF::PairFunc DXF::sectionFuncs[] = {&DXF::layerFunc, &DXF::vertexFunc, &DXF::face3dFunc, &DXF::polylineFunc};
const DXF::EndFunc DXF::sectionEndFuncs[] = {&DXF::layerEndFunc, &DXF::vertexEndFunc, &DXF::face3dEndFunc,
                                             &DXF::polylineEndFunc};

DXF::DXF(const char* filename)
    : read_window(default_window), current_layer(nullptr), current_vertex{0, 0, 0}, current_facetidx{{-1, -1, -1, -1}},
      current_flags(0), current_layername{}, current_owned(false), out_of_memory(false), index(2048, this),
      last_found(-1), marks(nullptr), polyline_flags(0), polyline_m(0), polyline_n(0), mesh(0), grid(false),
      grid_closed_m(false), grid_closed_n(false), grid_m(0), grid_n(0), grid_layer(-1), grid_count(0), scan_section(-1),
      scan_last_code(0)
{
    for (Vertex& c : current_facet.corner)
        c = {no_coordinate, no_coordinate, no_coordinate};
    if (filename) read_file(filename);
}

DXF::~DXF()
{
    // A LAYER entry's layer is ours until it reaches the list.
    if (current_owned) free(current_layer);
    free(marks);
}

const char* DXF::model_type()
{
    return "DXF";
}

int DXF::read_file(const char* filename)
{
    // The file is read through a window that the scan walks, so that the
    // text is never held whole: it stays in the cache as it is read, and a
    // large file costs no memory of its size. A pair the window cuts off is
    // moved to its start before more is read; a line longer than the window
    // makes it grow.
    FILE* f = fopen(filename, "rb");
    if (!f) {
        log("Cannot open file: %s\n", filename);
        return -1;
    }
    size_t capacity = read_window ? read_window : 1;
    char* window = static_cast<char*>(malloc(capacity + pad));
    size_t have = 0;
    bool unreadable = false;
    start_scan();
    for (bool ended = !window; !ended;) {
        have += fread(window + have, 1, capacity - have, f);
        const bool last = have < capacity;
        if (last && ferror(f)) {
            unreadable = true;
            break;
        }
        // Zeros after the content: a NUL ends its last line, and numbers can
        // be read eight bytes at a time up to it.
        memset(window + have, 0, pad);
        const size_t used = scan(window, have, last, ended);
        if (ended || out_of_memory) break;
        memmove(window, window + used, have - used);
        have -= used;
        if (have == capacity) {
            char* grown =
                capacity <= (SIZE_MAX - pad) / 2 ? static_cast<char*>(realloc(window, 2 * capacity + pad)) : nullptr;
            if (!grown) {
                out_of_memory = true;
                break;
            }
            window = grown;
            capacity *= 2;
        }
    }
    if (!window) out_of_memory = true;
    free(window);
    fclose(f);
    if (unreadable) {
        log("Cannot open file: %s\n", filename);
        return -1;
    }
    finish_scan();
    if (out_of_memory) {
        log("Not enough memory to read file: %s\n", filename);
        return -1;
    }
    return 0;
}

int DXF::read_buffer(char* text, size_t size)
{
    start_scan();
    bool ended;
    scan(text, size, true, ended);
    finish_scan();
    return out_of_memory ? -1 : 0;
}

void DXF::start_scan()
{
    scan_section = -1;
    scan_last_code = 0;
}

size_t DXF::scan(char* text, size_t size, bool last, bool& ended)
{
    char* const end = text + size;
    char* p = text;
    // Cleared where the pair at p runs past the end of text that is not the
    // file's last: it is handled once more of it is read.
    ended = true;
    while (!out_of_memory) {
        // The code is parsed in place first: the digits end at the line end
        // at the latest, and usually right before it. Every line ends at the
        // first NUL at the latest: the padding's if the text holds none.
        int code;
        char* lf;
        if (three_column_code(p, code)) {
            lf = p + 3;
        } else {
            const char* after;
            code = read_int(p, &after);
            lf = const_cast<char*>(after);
            if (*lf != '\n') lf = strchrnul(lf, '\n');
            if (*lf != '\n') {
                ended = last || lf < end;
                break;
            }
        }
        char* const value = lf + 1;
        if (value >= end) {
            ended = last;
            break;
        }
        // The value is left as it lies: it ends at its carriage return, line
        // feed or NUL for every reader of it. No line end is written into the
        // text, so the word-wide reads of the numbers never wait on a store.
        char* const value_end = line_end(value);
        const bool more = *value_end == '\n';
        if (!more && value_end == end && !last) {
            ended = false;
            break;
        }

        // The handler is taken into a local first: GCC 12's bounds check
        // misreads an indexed member-pointer call in place.
        if (code == 0) {
            if (scan_section >= 0) {
                const EndFunc end_handler = sectionEndFuncs[scan_section];
                (this->*end_handler)();
            }
            scan_section = get_section(value);
        } else if (scan_section >= 0) {
            const PairFunc pair_handler = sectionFuncs[scan_section];
            (this->*pair_handler)(code, value);
        }
        scan_last_code = code;
        if (!more) break;
        p = value_end + 1;
        if (p >= end) {
            ended = last;
            break;
        }
    }
    return static_cast<size_t>(p - text);
}

void DXF::finish_scan()
{
    // An entity cut off by the end of the file still counts, unless the file
    // ended right at its name.
    if (!out_of_memory && scan_last_code != 0 && scan_section >= 0) {
        const EndFunc end_handler = sectionEndFuncs[scan_section];
        (this->*end_handler)();
    }
}

int DXF::get_section(char* name)
{
    for (char* c = name; !is_value_end(*c); c++)
        if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
    // The first letter picks the one name to compare.
    // VERTEX and 3DFACE match as prefixes.
    if (name[0] == 'v' && starts_with(name, "vertex")) return 1;
    if (name[0] == 'l' && starts_with(name, "layer") && is_value_end(name[5])) return 0;
    if (name[0] == '3' && starts_with(name, "3dface")) return 2;
    if (name[0] == 'p' && starts_with(name, "polyline") && is_value_end(name[8])) return 3;
    return -1;
}

// ---- Layers ----------------------------------------------------------------

int32_t DXF::find_layer(const char* name) const
{
    if (last_found >= 0 && strcmp(layers[last_found]->name, name) == 0) return last_found;
    const int32_t pos = index.find(name, [this](int32_t p) { return layers[p]->name; });
    if (pos >= 0) last_found = pos;
    return pos;
}

Layer* DXF::get_layer(const char* name)
{
    const int32_t pos = find_layer(name);
    return pos < 0 ? nullptr : layers[pos];
}

int DXF::create_current_layer(char* name)
{
    // Not reached while a LAYER entry's layer is open; released rather than lost.
    if (current_owned) free(current_layer);
    current_layer = nullptr;
    current_owned = false;
    Layer* l = static_cast<Layer*>(calloc(1, sizeof(Layer)));
    if (!l) {
        out_of_memory = true;
        return -1;
    }
    l->facetidx = nullptr;
    l->facets = nullptr;
    l->vertices = nullptr;
    l->nfacetidx = l->nfacets = l->nvertices = 0;
    for (int k = 0; k < 3; k++)
        l->ambient[k] = l->diffuse[k] = l->specular[k] = 0.5f;
    l->transparency = l->shininess = l->shinystrength = 0;
    l->hastexture = 0;
    if (name) {
        strncpy(l->name, name, sizeof l->name - 1);
        l->name[sizeof l->name - 1] = 0;
    }
    current_layer = l;
    current_owned = true;
    return 0;
}

int DXF::add_layer()
{
    // Only a layer not yet listed is appended: the list never holds one twice.
    if (!current_layer || !current_owned) return 0;
    const size_t n = static_cast<size_t>(nlayers);
    if (nlayers == INT32_MAX) {
        out_of_memory = true;
        return 0;
    }
    if (is_full(n, layer_block)) {
        // Both grow to the same capacity; one left larger than needed is harmless.
        const size_t capacity = grown_capacity(n, layer_block);
        Layer** grown = static_cast<Layer**>(realloc(layers, capacity * sizeof(Layer*)));
        if (grown) layers = grown;
        MeshMark* grown_marks = grown ? static_cast<MeshMark*>(realloc(marks, capacity * sizeof(MeshMark))) : nullptr;
        if (grown_marks) marks = grown_marks;
        if (!grown || !grown_marks) {
            out_of_memory = true;
            return 0;
        }
    }
    layers[n] = current_layer;
    marks[n] = {0, 0};
    nlayers++;
    current_owned = false;
    // Indexed unless an earlier layer holds the name: lookups answer the first.
    if (!index.insert(nlayers - 1, [this](int32_t p) { return layers[p]->name; })) out_of_memory = true;
    return 0;
}

int32_t DXF::record_layer()
{
    if (current_layername[0] == 0) return -1;
    int32_t pos = find_layer(current_layername);
    if (pos >= 0) return pos;
    if (create_current_layer(current_layername) != 0) return -1;
    add_layer();
    if (out_of_memory) return -1;
    return nlayers - 1;
}

int32_t DXF::mesh_base(int32_t pos)
{
    MeshMark& m = marks[pos];
    if (m.mesh != mesh) m = {mesh, layers[pos]->nvertices};
    return m.base;
}

int DXF::add_vertex()
{
    const int32_t pos = record_layer();
    return pos < 0 ? -1 : append_vertex(pos);
}

int DXF::append_vertex(int32_t pos)
{
    Layer* l = layers[pos];
    mesh_base(pos);
    if (!append(l->vertices, l->nvertices, current_vertex)) {
        out_of_memory = true;
        return -1;
    }
    return 0;
}

int DXF::add_facetidx()
{
    const int32_t pos = record_layer();
    if (pos < 0) return -1;
    Layer* l = layers[pos];
    // The numbers count from the first vertex of their own mesh.
    const int32_t base = mesh_base(pos);
    FacetIdx f = current_facetidx;
    for (int32_t& v : f.idx) {
        if (v < 0) continue;
        if (v > INT32_MAX - base) return -1; // no vertex could have that number
        v += base;
    }
    if (!append(l->facetidx, l->nfacetidx, f)) {
        out_of_memory = true;
        return -1;
    }
    return 0;
}

int DXF::add_facet()
{
    if (!current_layer) return -1;
    if (!append(current_layer->facets, current_layer->nfacets, current_facet)) {
        out_of_memory = true;
        return -1;
    }
    current_layer = nullptr;
    return 0;
}

// ---- LAYER -----------------------------------------------------------------

int DXF::layerFunc(int code, char* value)
{
    // A layer made for a VERTEX is already listed; the entry starts its own.
    if (!current_layer || !current_owned) {
        if (create_current_layer(nullptr) != 0) return 0;
    }
    if (code == 2) {
        read_name(current_layer->name, value);
    } else if (code == 62) {
        int32_t n = read_int(value);
        // A negative number marks a layer switched off; its colour is the same.
        if (n < 0) n = -n;
        if (n >= 1 && n <= 256) {
            for (int k = 0; k < 3; k++)
                current_layer->ambient[k] = current_layer->diffuse[k] = current_layer->specular[k] =
                    colorTable[n - 1][k];
        }
    }
    return 0;
}

int DXF::layerEndFunc()
{
    add_layer();
    if (!current_owned) current_layer = nullptr;
    return 0;
}

// ---- VERTEX ----------------------------------------------------------------

int DXF::vertexFunc(int code, char* value)
{
    switch (code) {
    case 8: read_name(current_layername, value); break;
    case 10: current_vertex.x = read_float(value); break;
    case 20: current_vertex.y = read_float(value); break;
    case 30: current_vertex.z = read_float(value); break;
    case 70: current_flags = read_int(value); break;
    case 71:
    case 72:
    case 73:
    case 74: current_facetidx.idx[code - 71] = corner_number(read_int(value)); break;
    default: break;
    }
    return 0;
}

int DXF::vertexEndFunc()
{
    if (current_flags == 192) {
        add_vertex();
    } else if (current_flags == 128) {
        add_facetidx();
    } else if (current_flags == 64 && grid) {
        const int32_t pos = record_layer();
        if (pos >= 0 && (grid_layer < 0 || grid_layer == pos)) {
            grid_layer = pos;
            if (append_vertex(pos) == 0) {
                grid_count++;
                if (grid_count == grid_m * grid_n) add_grid_quads(pos);
            }
        } else if (pos >= 0) {
            // Off the mesh's own layer: kept as a vertex, not part of the grid.
            append_vertex(pos);
        }
    }
    // Every VERTEX starts from DXF's defaults.
    current_vertex = {0, 0, 0};
    current_flags = 0;
    current_facetidx = {{-1, -1, -1, -1}};
    current_layername[0] = 0;
    return 0;
}

// One quad per cell of the M x N grid, wrapping where the mesh is closed.
void DXF::add_grid_quads(int32_t pos)
{
    Layer* l = layers[pos];
    const int32_t base = mesh_base(pos);
    // Only when the mesh's vertices are exactly the grid, so that no number
    // points at a vertex of something else.
    if (l->nvertices - base != grid_m * grid_n) return;
    // A wrap around a side of two would repeat the cell it closes.
    const int32_t rows = grid_closed_m && grid_m > 2 ? grid_m : grid_m - 1;
    const int32_t cols = grid_closed_n && grid_n > 2 ? grid_n : grid_n - 1;
    for (int32_t i = 0; i < rows; i++) {
        const int32_t i1 = (i + 1) % grid_m;
        for (int32_t j = 0; j < cols; j++) {
            const int32_t j1 = (j + 1) % grid_n;
            const FacetIdx q{{base + 1 + i * grid_n + j, base + 1 + i * grid_n + j1, base + 1 + i1 * grid_n + j1,
                              base + 1 + i1 * grid_n + j}};
            if (!append(l->facetidx, l->nfacetidx, q)) {
                out_of_memory = true;
                return;
            }
        }
    }
}

// ---- POLYLINE --------------------------------------------------------------

int DXF::polylineFunc(int code, char* value)
{
    switch (code) {
    case 70: polyline_flags = read_int(value); break;
    case 71: polyline_m = read_int(value); break;
    case 72: polyline_n = read_int(value); break;
    default: break;
    }
    return 0;
}

int DXF::polylineEndFunc()
{
    mesh++;
    // Flag 16: a polygon mesh of M x N vertices; 1 and 32 close it in M and N.
    grid = (polyline_flags & 16) != 0;
    grid_closed_m = (polyline_flags & 1) != 0;
    grid_closed_n = (polyline_flags & 32) != 0;
    grid_m = polyline_m;
    grid_n = polyline_n;
    // A grid without cells, or larger than any layer can hold, gets no quads.
    if (grid_m < 2 || grid_n < 2 || grid_m > INT32_MAX / grid_n) grid_m = grid_n = 0;
    grid_layer = -1;
    grid_count = 0;
    polyline_flags = polyline_m = polyline_n = 0;
    return 0;
}

// ---- 3DFACE ----------------------------------------------------------------

int DXF::face3dFunc(int code, char* value)
{
    if (code == 2 || code == 8) {
        char name[name_size];
        read_name(name, value);
        const int32_t pos = find_layer(name);
        if (pos >= 0) {
            current_layer = layers[pos];
        } else if (create_current_layer(name) == 0) {
            add_layer();
        }
        return 0;
    }
    const int corner = code % 10, axis = code / 10 - 1;
    if (code >= 10 && code < 40 && corner < 4) {
        float* xyz = &current_facet.corner[corner].x;
        xyz[axis] = read_float(value);
    }
    return 0;
}

int DXF::face3dEndFunc()
{
    const int stored = add_facet();
    // A dropped face leaves nothing behind for the next.
    for (Vertex& c : current_facet.corner)
        c = {no_coordinate, no_coordinate, no_coordinate};
    return stored;
}
