#include "reader_obj/obj.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/huge_pages.h"
#include "io/open_file.h"
#include "io/read_file.h"
#include "model/growth.h"
#include "model/names.h"
#include "model/polygon_faces.h"
#include "model/repeated_message.h"
#include "reader_obj/obj_scan.h"

namespace vistrel {

using namespace obj_scan;

namespace {

constexpr size_t pad = OBJ::buffer_padding;

// The room of a large list (the file's vertices, a layer's faces), which
// keeps its capacity beside it: doubled as it fills, from at least `first`
// (an estimate from the file's size, so that a large file's list is not
// copied at each doubling; a block the system refuses that large falls back
// to doubling), the new room advised into huge pages, which fault in at a
// fraction of the cost of 4 kB pages. False when memory or the count ran
// out.
template <typename T> [[gnu::noinline]] bool grow(T*& array, int32_t& capacity, int64_t first)
{
    const int64_t doubled = capacity ? 2 * int64_t(capacity) : int64_t(growth::first_block);
    for (int64_t n : {first > doubled ? first : doubled, doubled}) {
        if (n > INT32_MAX) n = INT32_MAX;
        if (n <= capacity || uint64_t(n) > SIZE_MAX / sizeof(T)) return false;
        // A large list moves to a new block advised whole before the copy
        // fills it: realloc would copy it into fresh 4 kB pages first.
        const bool large = capacity > 0 && size_t(n) * sizeof(T) >= huge_page_size;
        T* grown = static_cast<T*>(large ? malloc(size_t(n) * sizeof(T)) : realloc(array, size_t(n) * sizeof(T)));
        if (!grown) continue;
        if (large) {
            advise_huge_pages(grown, size_t(n) * sizeof(T));
            memcpy(grown, array, size_t(capacity) * sizeof(T));
            free(array);
        } else {
            advise_huge_pages(grown + capacity, size_t(n - capacity) * sizeof(T));
        }
        array = grown;
        capacity = int32_t(n);
        return true;
    }
    return false;
}

// A list's block cut to its count once it is complete.
template <typename T> void fit(T*& array, int32_t count, int32_t& capacity)
{
    if (!array || count >= capacity) return;
    if (T* cut = static_cast<T*>(realloc(array, size_t(count > 0 ? count : 1) * sizeof(T)))) array = cut;
    capacity = count;
}

// Skips the rest of a word: a corner's texture and normal numbers.
inline const char* skip_word(const char* s)
{
    while (!is_word_end(*s))
        s++;
    return s;
}

} // namespace

OBJ::OBJ(const char* filename, const ObjOptions& options)
    : options(options), vertices(nullptr), nvertices(0), vertices_capacity(0), capacities(nullptr), ncapacities(0),
      current_capacity(nullptr), size_hint(0), corners(nullptr), ncorners_capacity(0), materials(nullptr),
      nmaterials(0), material_index(64, this), default_layer(-1), names(nullptr), nnames(0), current_layer(nullptr),
      current_material(-1), libraries(nullptr), nlibraries(0), out_of_memory(false), text_start(nullptr),
      lines_before(0), counted_at(nullptr),
      counted_line(1), bad_number{0}, out_of_range{0}, too_few_corners{0}, short_vertex{0}, undefined_material{0}
{
    if (filename) read_file(filename);
}

OBJ::~OBJ()
{
    free_scan_state();
}

const char* OBJ::model_type()
{
    return "OBJ";
}

void OBJ::free_scan_state()
{
    free(vertices);
    vertices = nullptr;
    nvertices = vertices_capacity = 0;
    free(capacities);
    capacities = nullptr;
    ncapacities = 0;
    free(corners);
    corners = nullptr;
    ncorners_capacity = 0;
    free(materials);
    materials = nullptr;
    nmaterials = 0;
    free(names);
    names = nullptr;
    nnames = 0;
    free(libraries);
    libraries = nullptr;
    nlibraries = 0;
    // The index is the read's too: a returned model holds only the model.
    free(material_index.slots);
    material_index.slots = nullptr;
    material_index.nslots = material_index.used = 0;
}

namespace {

bool is_utf16(const unsigned char* u, size_t n)
{
    return n >= 2 && ((u[0] == 0xFE && u[1] == 0xFF) || (u[0] == 0xFF && u[1] == 0xFE));
}

} // namespace

int OBJ::read_file(const char* filename)
{
    int fd;
    uint64_t size;
    const OpenResult opened = open_input_file(filename, UINT64_MAX, &fd, &size);
    if (opened == open_not_regular) {
        log("Not a regular file: %s\n", filename);
        return -1;
    }
    if (opened != open_ok) {
        log("Cannot open file: %s\n", filename);
        return -1;
    }
    // Material files are named relative to the OBJ file's folder.
    const char* slash = strrchr(filename, '/');
    const size_t nfolder = slash ? size_t(slash - filename) + 1 : 0;
    char* folder = static_cast<char*>(malloc(nfolder + 1));
    if (!folder) {
        close(fd);
        log("Not enough memory to read file: %s\n", filename);
        return -1;
    }
    memcpy(folder, filename, nfolder);
    folder[nfolder] = 0;
    Source source{fd, nullptr, size_t(size), 0};
    int result = read_windows(source, folder, filename);
    close(fd);
    if (result == utf16_text) {
        // Text in UTF-16 is converted whole.
        unsigned char* data;
        size_t n;
        const int got = read_whole_file(filename, pad, &data, &n);
        if (got == open_no_memory) {
            log("Not enough memory to read file: %s\n", filename);
            result = -1;
        } else if (got != open_ok) {
            log("File not read: %s\n", filename);
            free(data);
            result = -1;
        } else {
            result = read_buffer(reinterpret_cast<char*>(data), n, folder, filename);
            free(data);
        }
    }
    free(folder);
    return result;
}

int OBJ::read_memory(const void* bytes, size_t size, const char* source)
{
    Source from{-1, static_cast<const unsigned char*>(bytes), size, 0};
    const int result = read_windows(from, nullptr, source);
    if (result != utf16_text) return result;
    char* text = size <= SIZE_MAX - pad ? static_cast<char*>(malloc(size + pad)) : nullptr;
    if (!text) {
        log("Not enough memory to read file: %s\n", source);
        return -1;
    }
    memcpy(text, bytes, size);
    memset(text + size, 0, pad);
    const int whole = read_buffer(text, size, nullptr, source);
    free(text);
    return whole;
}

size_t OBJ::Source::fill(char* dst, size_t n)
{
    if (!bytes) {
        for (;;) {
            const ssize_t got = read(fd, dst, n);
            if (got >= 0) return size_t(got);
            if (errno != EINTR) return SIZE_MAX;
        }
    }
    const size_t k = n < size - taken ? n : size - taken;
    if (k) memcpy(dst, bytes + taken, k);
    taken += k;
    return k;
}

namespace {

// The last line feed of the first n bytes, or null (memrchr is the GNU C
// library's, which Windows' C runtime lacks; this runs once a window).
const char* last_line_feed(const char* s, size_t n)
{
    while (n > 0)
        if (s[--n] == '\n') return s + n;
    return nullptr;
}

// How many bytes of the window's `have` hold whole statements: up to the
// last line feed that ends no continued line; 0 when there is none.
size_t whole_statements(const char* window, size_t have)
{
    for (size_t end = have; end > 0;) {
        const char* lf = last_line_feed(window, end);
        if (!lf) return 0;
        const size_t i = size_t(lf - window);
        const bool continued =
            (i >= 1 && window[i - 1] == '\\') || (i >= 2 && window[i - 1] == '\r' && window[i - 2] == '\\');
        if (!continued) return i + 1;
        end = i;
    }
    return 0;
}

} // namespace

int OBJ::read_windows(Source& from, const char* folder, const char* source)
{
    // The text is read through a window that the scan walks, so that it is
    // never held whole: it stays in the cache as it is read, and a large
    // file costs no memory of its size. The window ends at the last whole
    // statement; the rest moves to its start before more is read, and a
    // statement longer than the window makes it grow.
    // At least the byte-order marks' bytes, which the first window shows.
    size_t capacity = options.read_window > 4 ? options.read_window : 4;
    // No larger than a small text needs.
    if (from.size < capacity - 4) capacity = from.size + 4;
    char* window = static_cast<char*>(malloc(capacity + pad));
    if (!window) {
        log("Not enough memory to read file: %s\n", source);
        return -1;
    }
    begin_read();
    set_size(from.size);
    size_t have = 0;
    bool first = true, unreadable = false;
    for (;;) {
        bool ended = false;
        while (have < capacity) {
            const size_t got = from.fill(window + have, capacity - have);
            if (got == SIZE_MAX) unreadable = true;
            if (got == 0 || got == SIZE_MAX) {
                ended = true;
                break;
            }
            have += got;
        }
        if (unreadable) break;
        if (first) {
            first = false;
            const auto* u = reinterpret_cast<const unsigned char*>(window);
            if (is_utf16(u, have)) {
                free(window);
                free_scan_state();
                return utf16_text;
            }
            if (have >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
                memmove(window, window + 3, have - 3);
                have -= 3;
                if (!ended) continue;
            }
        }
        const size_t cut = ended ? have : whole_statements(window, have);
        if (cut == 0 && !ended) {
            char* grown =
                capacity <= (SIZE_MAX - pad) / 2 ? static_cast<char*>(realloc(window, 2 * capacity + pad)) : nullptr;
            if (!grown) {
                out_of_memory = true;
                break;
            }
            window = grown;
            capacity *= 2;
            continue;
        }
        // Zeros after the statements for the scan, the next ones' first bytes
        // kept aside meanwhile.
        char next[pad];
        memcpy(next, window + cut, pad);
        memset(window + cut, 0, pad);
        scan_window(window, cut);
        if (ended || out_of_memory) break;
        memcpy(window + cut, next, pad);
        memmove(window, window + cut, have - cut);
        have -= cut;
    }
    free(window);
    if (unreadable) {
        free_scan_state();
        log("File not read: %s\n", source);
        return -1;
    }
    return end_read(folder, source, nullptr, 0);
}

namespace {

// Text in UTF-16 (by its byte-order mark) as UTF-8, in a new buffer followed
// by the padding: null when memory ran out. A lone surrogate becomes U+FFFD.
char* utf8_from_utf16(const unsigned char* s, size_t n, size_t* size)
{
    const bool big = s[0] == 0xFE;
    const size_t units = n / 2;
    // At most three bytes for each unit: a pair of four units takes four.
    char* out = units <= (SIZE_MAX - pad) / 3 ? static_cast<char*>(malloc(3 * units + pad)) : nullptr;
    if (!out) return nullptr;
    auto unit = [&](size_t i) {
        return big ? unsigned(s[2 * i]) << 8 | s[2 * i + 1] : unsigned(s[2 * i + 1]) << 8 | s[2 * i];
    };
    size_t o = 0;
    for (size_t i = 1; i < units; i++) {
        unsigned c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(++i) - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        if (c < 0x80) {
            out[o++] = char(c);
        } else if (c < 0x800) {
            out[o++] = char(0xC0 | c >> 6);
            out[o++] = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[o++] = char(0xE0 | c >> 12);
            out[o++] = char(0x80 | (c >> 6 & 0x3F));
            out[o++] = char(0x80 | (c & 0x3F));
        } else {
            out[o++] = char(0xF0 | c >> 18);
            out[o++] = char(0x80 | (c >> 12 & 0x3F));
            out[o++] = char(0x80 | (c >> 6 & 0x3F));
            out[o++] = char(0x80 | (c & 0x3F));
        }
    }
    memset(out + o, 0, pad);
    *size = o;
    return out;
}

} // namespace

bool OBJ::as_utf8(char*& text, size_t& size, char*& converted)
{
    // Text in UTF-16 is read as the same text in UTF-8; a UTF-8 byte-order
    // mark is passed over.
    const auto* u = reinterpret_cast<const unsigned char*>(text);
    converted = nullptr;
    if (size >= 2 && ((u[0] == 0xFE && u[1] == 0xFF) || (u[0] == 0xFF && u[1] == 0xFE))) {
        converted = utf8_from_utf16(u, size, &size);
        if (!converted) return false;
        text = converted;
    } else if (size >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
        text += 3;
        size -= 3;
    }
    return true;
}

int OBJ::read_buffer(char* text, size_t size, const char* folder, const char* source, char* materials_text,
                     size_t nmaterials_text)
{
    char* converted;
    if (!as_utf8(text, size, converted)) {
        log("Not enough memory to read file: %s\n", source);
        return -1;
    }
    begin_read();
    set_size(size);
    scan_window(text, size);
    const int result = end_read(folder, source, materials_text, nmaterials_text);
    free(converted);
    return result;
}

void OBJ::set_size(uint64_t size)
{
    // The shortest usual lines, "f 1 2 3" and "v 0 0 0" with their numbers,
    // take some 24 bytes: a file holds no more of either, mostly, and the
    // room is made once. Pages never written cost nothing, and the lists
    // are cut to their counts at the end.
    size_hint = int64_t(size / 24 < uint64_t(INT32_MAX) ? size / 24 : uint64_t(INT32_MAX));
}

void OBJ::begin_read()
{
    current_layer = nullptr;
    current_material = -1;
    lines_before = 0;
}

void OBJ::scan_window(char* text, size_t size)
{
    const size_t joined = join_continued_lines(text, size);
    text_start = counted_at = text;
    counted_line = lines_before + 1;
    const uint64_t lines = scan(text, text + size);
    // The scan counts the lines it passes, but for those a continuation
    // joined, which the count of the window's line ends then gives.
    lines_before += joined ? count_lines(text, text + size) : lines;
}

int OBJ::end_read(const char* folder, const char* source, char* materials_text, size_t nmaterials_text)
{
    finish_telling(short_vertex, "vertex without three coordinates, the missing read as 0");
    finish_telling(bad_number, "face corner is no vertex number, face skipped");
    finish_telling(out_of_range, "face names a vertex not read before it, face skipped");
    finish_telling(too_few_corners, "face of fewer than three corners, skipped");
    if (!out_of_memory) read_libraries(folder, materials_text, nmaterials_text);
    if (!out_of_memory) assign_vertices();
    free_scan_state();
    if (out_of_memory) {
        log("Not enough memory to read file: %s\n", source);
        return -1;
    }
    return 0;
}

// ---- Messages ------------------------------------------------------------------

uint64_t OBJ::count_lines(const char* from, const char* to)
{
    // The line ends the scan passes: a line feed (but the one of a CR LF), a
    // carriage return, a NUL; and a continued line's break, a vertical tab
    // now.
    uint64_t n = 0;
    for (const char* c = from; c < to; c++)
        n += *c == '\r' || *c == 0 || *c == '\v' || (*c == '\n' && !(c > from && c[-1] == '\r'));
    return n;
}

uint64_t OBJ::line_of(const char* at)
{
    // Messages come in the order of the text, so the count goes on from
    // the last.
    if (at < counted_at) {
        counted_at = text_start;
        counted_line = lines_before + 1;
    }
    counted_line += count_lines(counted_at, at);
    counted_at = at;
    return counted_line;
}

void OBJ::tell(Told& t, const char* at, const char* what, const char* detail)
{
    if (t.count++ < RepeatedMessage::shown)
        log("Line %llu: %s%s\n", static_cast<unsigned long long>(line_of(at)), what, detail);
}

void OBJ::finish_telling(Told& t, const char* what)
{
    if (t.count > RepeatedMessage::shown) {
        char number[32];
        RepeatedMessage::group_digits(t.count - RepeatedMessage::shown, number);
        log("... and %s more lines: %s\n", number, what);
    }
    t.count = 0;
}

// ---- The scan ------------------------------------------------------------------

bool OBJ::add_face(const FacetIdx& f)
{
    Layer& l = *current_layer;
    if (l.nfacetidx == *current_capacity &&
        !grow(l.facetidx, *current_capacity, current_layer == layers[0] ? size_hint : 0)) {
        out_of_memory = true;
        return false;
    }
    l.facetidx[l.nfacetidx++] = f;
    return true;
}

// Inlined into the scan, as are faces: they are nearly every line.
[[gnu::always_inline]] inline const char* OBJ::read_vertex(const char* p)
{
    // Read straight into the list, where a copy through the stack would
    // wait on its three stores.
    if (nvertices == vertices_capacity && !grow(vertices, vertices_capacity, size_hint)) {
        out_of_memory = true;
        return next_line(p);
    }
    float* const c = &vertices[nvertices].x;
    int k = 0;
    for (; k < 3; k++) {
        p = skip_blanks(p);
        const char* after = read_float(p, c[k]);
        if (!after) break;
        // What follows the number in its word is ignored, as other readers
        // ignore it ("3.1+e2" is 3.1).
        p = is_word_end(*after) ? after : skip_word(after);
    }
    if (k < 3) {
        for (int i = k; i < 3; i++)
            c[i] = 0;
        tell(short_vertex, p, "vertex without three coordinates, the missing read as 0", "");
    }
    nvertices++;
    return *p == '\n' ? p + 1 : next_line(p);
}

[[gnu::always_inline]] inline const char* OBJ::read_face(const char* p)
{
    // The common face, a triangle or a quad of vertices read before it, in
    // one pass; any other is read again by read_polygon.
    const char* const start = p;
    int32_t c[4];
    int32_t n = 0;
    for (;;) {
        p = skip_blanks(p);
        if (is_statement_end(*p)) break;
        int64_t v;
        const char* after = read_integer(p, v);
        if (!after || n == 4) return read_polygon(start);
        p = is_word_end(*after) ? after : skip_word(after);
        const int64_t number = v > 0 ? v : int64_t(nvertices) + v + 1;
        if (number < 1 || number > nvertices || v == 0) return read_polygon(start);
        c[n++] = static_cast<int32_t>(number);
    }
    if (n < 3) return read_polygon(start);
    if (current_layer || select_layer()) add_face(FacetIdx{{c[0], c[1], c[2], n == 4 ? c[3] : -1}});
    return *p == '\n' ? p + 1 : next_line(p);
}

uint64_t OBJ::scan(const char* const text, const char* end)
{
    uint64_t lines = 0;
    for (const char* p = text; p < end && !out_of_memory; lines++) {
        switch (*p) {
        case 'v':
            if (is_word_end(p[1])) {
                p = read_vertex(p + 1);
                continue;
            }
            break;
        case 'f':
            if (is_word_end(p[1])) {
                p = read_face(p + 1);
                continue;
            }
            break;
        case '\n':
            // The second half of a CR LF ends no other line.
            if (p > text && p[-1] == '\r') lines--;
            p++;
            continue;
        case ' ':
        case '\t':
        case '\v':
        case '\f':
            p = skip_blanks(p);
            lines--; // the line goes on
            continue;
        case 'u':
            if (starts_statement(p, "usemtl")) use_material(p + 6);
            break;
        case 'm':
            if (starts_statement(p, "mtllib")) add_library(p + 6);
            break;
        default: break; // comments, other statements, lone carriage returns
        }
        p = next_line(p);
    }
    return lines;
}

const char* OBJ::read_polygon(const char* p)
{
    const char* const start = p;
    int32_t n = 0;
    bool bad = false;
    int64_t outside = 0; // the first number outside the vertices read
    for (;;) {
        p = skip_blanks(p);
        if (is_statement_end(*p)) break;
        int64_t v;
        const char* after = read_integer(p, v);
        if (!after || v == 0) {
            bad = true;
            break;
        }
        // The texture and normal numbers after it are not used, nor anything
        // else in the word.
        p = is_word_end(*after) ? after : skip_word(after);
        const int64_t number = v > 0 ? v : int64_t(nvertices) + v + 1;
        if (number < 1 || number > nvertices) {
            if (!outside) outside = v;
            continue;
        }
        if (n == ncorners_capacity) {
            if (!growth::make_room(corners, size_t(n))) {
                out_of_memory = true;
                return next_line(p);
            }
            ncorners_capacity = int32_t(growth::capacity_of(size_t(n) + 1));
        }
        corners[n++] = static_cast<int32_t>(number);
    }
    if (bad) {
        tell(bad_number, start, "face corner is no vertex number, face skipped", "");
    } else if (outside) {
        char detail[80];
        snprintf(detail, sizeof detail, " (%lld, with %ld read)", static_cast<long long>(outside), long(nvertices));
        tell(out_of_range, start, "face names a vertex not read before it, face skipped", detail);
    } else if (n < 3) {
        tell(too_few_corners, start, "face of fewer than three corners, skipped", "");
    } else if (select_layer()) {
        if (n <= 4) {
            add_face(FacetIdx{{corners[0], corners[1], corners[2], n == 4 ? corners[3] : -1}});
        } else {
            const int32_t* c = corners;
            polygon_faces(n, [this, c](int32_t a, int32_t b, int32_t d, int32_t e) {
                return add_face(FacetIdx{{c[a], c[b], c[d], e < 0 ? -1 : c[e]}});
            });
        }
    }
    return *p == '\n' ? p + 1 : next_line(p);
}

size_t OBJ::keep_name(const char* s, size_t n)
{
    if (!growth::make_room_for(names, nnames, n + 1)) {
        out_of_memory = true;
        return SIZE_MAX;
    }
    const size_t at = nnames;
    memcpy(names + at, s, n);
    names[at + n] = 0;
    nnames += n + 1;
    return at;
}

void OBJ::use_material(const char* p)
{
    current_layer = nullptr;
    const Span s = rest_of_line(p);
    if (s.n == 0) {
        current_material = -1;
        return;
    }
    const size_t at = keep_name(s.s, s.n);
    if (at == SIZE_MAX) return;
    auto name_of = [this](int32_t pos) -> const char* { return names + materials[pos].name; };
    const int32_t found = material_index.find(names + at, name_of);
    if (found >= 0) {
        nnames = at; // known already: the copy is not kept
        current_material = found;
        return;
    }
    if (!growth::append(materials, nmaterials, Material{at, -1, false}) ||
        !material_index.insert(nmaterials - 1, name_of)) {
        out_of_memory = true;
        return;
    }
    current_material = nmaterials - 1;
}

void OBJ::add_library(const char* p)
{
    const Span s = rest_of_line(p);
    if (s.n == 0) return;
    const size_t at = keep_name(s.s, s.n);
    if (at != SIZE_MAX && !growth::append(libraries, nlibraries, at)) out_of_memory = true;
}

bool OBJ::select_layer()
{
    if (current_layer) return true;
    int32_t& pos = current_material < 0 ? default_layer : materials[current_material].layer;
    if (pos < 0) {
        // calloc gives the rest its start value: no arrays, no texture.
        Layer* l = static_cast<Layer*>(calloc(1, sizeof(Layer)));
        if (!l || !growth::append(capacities, ncapacities, int32_t(0)) || append_layer(l) != 0) {
            free(l);
            out_of_memory = true;
            return false;
        }
        // Colours not given, until a material file gives them.
        for (int k = 0; k < 3; k++)
            l->ambient[k] = l->diffuse[k] = l->specular[k] = -1.0f;
        copy_name(l->name, current_material < 0 ? default_layer_name : names + materials[current_material].name);
        pos = nlayers - 1;
    }
    current_layer = layers[pos];
    current_capacity = &capacities[pos];
    return true;
}

// ---- Vertices to layers ----------------------------------------------------------

namespace {

// Each used corner of the layer's faces, by reference.
template <class F> void for_each_corner(Layer& l, F corner)
{
    for (int32_t i = 0; i < l.nfacetidx; i++)
        for (int32_t& v : l.facetidx[i].idx)
            if (v != -1) corner(v);
}

} // namespace

bool OBJ::owned_vertices()
{
    // The usual file of several layers: each vertex used by one layer only
    // (an object's vertices by its faces), which then takes it in the file's
    // order, by its owner's number noted once per vertex. False, with
    // nothing changed, where a vertex has several users.
    const size_t nv = size_t(nvertices), nl = size_t(nlayers);
    uint32_t* owner = static_cast<uint32_t*>(calloc(nv ? nv : 1, sizeof(uint32_t)));
    int32_t* owned = static_cast<int32_t*>(calloc(nl, sizeof(int32_t)));
    bool shared = false;
    for (size_t L = 0; owner && owned && !shared && L < nl; L++)
        for_each_corner(*layers[L], [&](int32_t v) {
            uint32_t& o = owner[size_t(v - 1)];
            if (o == 0) {
                o = uint32_t(L + 1);
                owned[L]++;
            } else if (o != L + 1) {
                shared = true;
            }
        });
    bool ok = owner && owned;
    if (ok && !shared) {
        // Every layer's block at once, back to back, and their runs made
        // huge pages before they are filled: a layer's vertices are often
        // below a huge page, and fresh 4 kB pages cost more than the copy.
        BlockSpan* blocks = static_cast<BlockSpan*>(malloc(nl * sizeof(BlockSpan)));
        ok = blocks != nullptr;
        for (size_t L = 0; ok && L < nl; L++) {
            Layer& l = *layers[L];
            const size_t n = size_t(owned[L] ? owned[L] : 1) * sizeof(Vertex);
            l.vertices = static_cast<Vertex*>(malloc(n));
            ok = l.vertices != nullptr;
            blocks[L] = BlockSpan{l.vertices, n};
        }
        if (ok) advise_huge_runs(blocks, nl);
        free(blocks);
        // Each vertex to its owner, its owner's number replaced by its own
        // in the owner's list.
        for (size_t g = 0; ok && g < nv; g++)
            if (owner[g]) {
                Layer& l = *layers[owner[g] - 1];
                l.vertices[l.nvertices] = vertices[g];
                owner[g] = uint32_t(l.nvertices++);
            }
        for (size_t L = 0; ok && L < nl; L++)
            for_each_corner(*layers[L], [&](int32_t& v) { v = int32_t(owner[size_t(v - 1)]) + 1; });
    }
    free(owner);
    free(owned);
    if (!ok) out_of_memory = true;
    return !ok || !shared;
}

bool OBJ::assign_vertices()
{
    for (int32_t i = 0; i < nlayers; i++)
        fit(layers[i]->facetidx, layers[i]->nfacetidx, capacities[i]);
    if (nlayers == 0) return true;
    const size_t nv = size_t(nvertices);
    // The common file, one layer whose faces use every vertex, keeps the
    // file's vertex list and numbers as they are.
    if (nlayers == 1) {
        uint64_t* used = static_cast<uint64_t*>(calloc((nv + 63) / 64, sizeof(uint64_t)));
        if (!used) {
            out_of_memory = true;
            return false;
        }
        size_t count = 0;
        for_each_corner(*layers[0], [&](int32_t v) {
            const size_t g = size_t(v - 1);
            const uint64_t bit = uint64_t(1) << (g & 63);
            count += (used[g >> 6] & bit) == 0;
            used[g >> 6] |= bit;
        });
        free(used);
        if (count == nv) {
            fit(vertices, nvertices, vertices_capacity);
            layers[0]->vertices = vertices;
            layers[0]->nvertices = nvertices;
            vertices = nullptr;
            nvertices = 0;
            return true;
        }
    }
    if (owned_vertices()) return !out_of_memory;
    // Otherwise each layer takes the vertices its faces use, in the file's
    // order, by a counting sort of the (vertex, layer) pairs: the layers that
    // use each vertex are listed under it, in layer order, then each vertex
    // is handed to its layers in turn, which gives each layer's its local
    // number. The stamps (a layer's number plus one) find a vertex's first
    // use in a layer in constant time; every pass is linear in the corners
    // and vertices.
    const size_t nl = size_t(nlayers);
    uint32_t* stamp = static_cast<uint32_t*>(calloc(nv, sizeof(uint32_t)));
    uint32_t* fill = static_cast<uint32_t*>(calloc(nv, sizeof(uint32_t)));
    size_t* first = static_cast<size_t*>(malloc((nv + 1) * sizeof(size_t)));
    int32_t* local = static_cast<int32_t*>(malloc(nv * sizeof(int32_t)));
    int32_t* nused = static_cast<int32_t*>(calloc(nl, sizeof(int32_t)));
    int32_t* slot = nullptr;
    bool ok = stamp && fill && first && local && nused;
    for (size_t L = 0; ok && L < nl; L++)
        for_each_corner(*layers[L], [&](int32_t v) {
            const size_t g = size_t(v - 1);
            if (stamp[g] == L + 1) return;
            stamp[g] = uint32_t(L + 1);
            fill[g]++;
            nused[L]++;
        });
    if (ok) {
        first[0] = 0;
        for (size_t g = 0; g < nv; g++) {
            first[g + 1] = first[g] + fill[g];
            fill[g] = 0;
        }
        slot = static_cast<int32_t*>(malloc((first[nv] ? first[nv] : 1) * sizeof(int32_t)));
        ok = slot != nullptr;
    }
    for (size_t L = 0; ok && L < nl; L++) {
        Layer& l = *layers[L];
        l.vertices = static_cast<Vertex*>(malloc(size_t(nused[L] ? nused[L] : 1) * sizeof(Vertex)));
        ok = l.vertices != nullptr;
    }
    if (ok) {
        memset(stamp, 0, nv * sizeof(uint32_t));
        for (size_t L = 0; L < nl; L++)
            for_each_corner(*layers[L], [&](int32_t v) {
                const size_t g = size_t(v - 1);
                if (stamp[g] == L + 1) return;
                stamp[g] = uint32_t(L + 1);
                slot[first[g] + fill[g]++] = int32_t(L);
            });
        for (size_t g = 0; g < nv; g++)
            for (size_t s = first[g]; s < first[g + 1]; s++) {
                Layer& l = *layers[slot[s]];
                l.vertices[l.nvertices] = vertices[g];
                slot[s] = l.nvertices++;
            }
        memset(stamp, 0, nv * sizeof(uint32_t));
        memset(fill, 0, nv * sizeof(uint32_t));
        for (size_t L = 0; L < nl; L++)
            for_each_corner(*layers[L], [&](int32_t& v) {
                const size_t g = size_t(v - 1);
                if (stamp[g] != L + 1) {
                    stamp[g] = uint32_t(L + 1);
                    local[g] = slot[first[g] + fill[g]++];
                }
                v = local[g] + 1;
            });
    }
    free(stamp);
    free(fill);
    free(first);
    free(local);
    free(nused);
    free(slot);
    if (!ok) out_of_memory = true;
    return ok;
}

} // namespace vistrel
