#include "reader_dxf/dxf.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/open_file.h"
#include "io/read_file.h"
#include "model/growth.h"
#include "model/names.h"
#include "reader_dxf/dxf_scan.h"
#include "threads/threads.h"

namespace vistrel {

using namespace dxf_scan;

namespace {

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

// A face-record number in a mesh's own count: DXF marks an invisible edge
// with a negative number, and "no corner" with 0, the model's -1.
int32_t corner_number(int32_t v)
{
    if (v == 0) return -1;
    return v < 0 ? -v : v;
}

} // namespace

const float (&DXF::colorTable)[256][3] = color_table.rgb;

const DXF::PairFunc DXF::sectionFuncs[] = {&DXF::layerFunc,  &DXF::vertexFunc, &DXF::face3dFunc, &DXF::polylineFunc,
                                           &DXF::insertFunc, &DXF::meshFunc,   &DXF::blockFunc};
const DXF::EndFunc DXF::sectionEndFuncs[] = {&DXF::layerEndFunc,    &DXF::vertexEndFunc, &DXF::face3dEndFunc,
                                             &DXF::polylineEndFunc, &DXF::insertEndFunc, &DXF::meshEndFunc,
                                             &DXF::blockEndFunc};

DXF::DXF(const char* filename, const DxfOptions& options)
    : options(options), out_of_memory(false), index(2048, this), last_found(-1), same_layer{{}, SIZE_MAX, {}, -1},
      marks(nullptr), mesh(0), work_done(0), names{nullptr, 0, 0, nullptr, nullptr, 0}, name_numbers(256, this),
      kept(nullptr), nkept(0), kept_inserts(nullptr), nkept_inserts(0), face_earlier(nullptr), nface_earlier(0),
      kept_points(nullptr), nkept_points(0), kept_items(nullptr), nkept_items(0), blocks(nullptr), nblocks(0),
      block_index(64, this), keeping(false), keeping_paper(false), defining{}, defining_polyline(false),
      defining_paper_polyline(false), placement(nullptr), insert_block{}, insert_layer{}, insert{}, told_cycle(false),
      told_depth(false), told_placed(false),
      not_finite("An INSERT whose point, scale, rotation, extrusion or block base is not finite is skipped.\n"),
      placed(0), placed_limit(0), placements(0), mesh_part(0), mesh_vertices_left(0),
      mesh_items_left(0), mesh_point{0, 0, 0}, mesh_vertices(nullptr), nmesh_vertices(0), mesh_items(nullptr),
      nmesh_items(0), scan_form(form_undecided), form_skip(0), scan_section(section_none), scan_handler(nullptr),
      scan_last_code(0), scanned(0), scan_text(nullptr), entity_at(nullptr), seen_eof(false), nul_at(SIZE_MAX),
      unknown_code_at(SIZE_MAX), unknown_code(0), lex_threads(1), lexed_value(nullptr), lexed_number(0), found_ahead(0)
{
    reset_insert();
    if (filename) read_file(filename);
}

DXF::~DXF()
{
    release_reading();
}

void DXF::release_reading()
{
    // A LAYER entry's layer is ours until it reaches the list.
    free(entity.entry);
    entity.entry = nullptr;
    index.clear();
    free(marks);
    marks = nullptr;
    free(blocks);
    blocks = nullptr;
    nblocks = 0;
    block_index.clear();
    free(kept);
    kept = nullptr;
    nkept = 0;
    free(kept_inserts);
    kept_inserts = nullptr;
    nkept_inserts = 0;
    free(face_earlier);
    face_earlier = nullptr;
    nface_earlier = 0;
    free(kept_points);
    kept_points = nullptr;
    nkept_points = 0;
    free(kept_items);
    kept_items = nullptr;
    nkept_items = 0;
    free(names.bytes);
    free(names.at);
    free(names.layer_pos);
    names = {nullptr, 0, 0, nullptr, nullptr, 0};
    name_numbers.clear();
    keeping = keeping_paper = false;
    defining = {};
    free(mesh_vertices);
    mesh_vertices = nullptr;
    nmesh_vertices = 0;
    free(mesh_items);
    mesh_items = nullptr;
    nmesh_items = 0;
    lexer.release();
    lexed_value = nullptr;
}

const char* DXF::model_type()
{
    return "DXF";
}

// What the read window is filled from: an open file, or bytes in memory.
struct DXF::Source {
    int fd; // -1 for bytes in memory
    const char* bytes;
    size_t left;
    uint64_t offset; // the file's bytes taken so far
    ReadError error; // why the file failed, when it did

    // Up to n bytes into `to`, fewer only at the end or when the file fails.
    size_t take(char* to, size_t n)
    {
        if (fd >= 0) {
            const size_t got = read_up_to(fd, to, n, offset, &error);
            offset += got;
            return got;
        }
        const size_t k = n < left ? n : left;
        if (k) memcpy(to, bytes, k);
        bytes += k;
        left -= k;
        return k;
    }
    bool failed() const { return error.step != read_step_none; }
};

int DXF::read_file(const char* filename)
{
    int fd;
    uint64_t file_size;
    ReadError error{};
    if (open_input_file(filename, UINT64_MAX, &fd, &file_size, &error) != open_ok) {
        log_read_error(log, filename, error);
        return -1;
    }
    Source source{fd, nullptr, 0, 0, {}};
    const int result = read_source(source, filename, file_size);
    close(fd);
    return result;
}

int DXF::read_memory(const void* bytes, size_t size, const char* name)
{
    Source source{-1, static_cast<const char*>(bytes), size, 0, {}};
    return read_source(source, name, size);
}

int DXF::read_source(Source& source, const char* name, uint64_t size)
{
    // The bytes are read through a window that the scan walks, so that the
    // text is never held whole: it stays in the cache as it is read, and a
    // large file costs no memory of its size, nor do bytes in memory a copy.
    // A pair the window cuts off is moved to its start before more is read;
    // a line longer than the window makes it grow.
    PaddedText window;
    start_scan(size);
    // On several threads a window holds enough for each to have pieces.
    size_t capacity = lex_threads > 1 ? options.parallel_window : options.read_window;
    if (capacity == 0) capacity = 1;
    size_t have = 0, taken = 0;
    bool unreadable = false;
    for (bool ended = !window.reserve(capacity); !ended;) {
        const size_t got = source.take(window.data() + have, capacity - have);
        have += got;
        taken += got;
        const bool last = have < capacity;
        if (last && source.failed()) {
            unreadable = true;
            break;
        }
        window.resize(have);
        const size_t used = scan(window, last, ended);
        if (ended || out_of_memory) break;
        memmove(window.data(), window.data() + used, have - used);
        have -= used;
        if (have == capacity) {
            if (capacity > SIZE_MAX / 2 || !window.reserve(2 * capacity)) {
                out_of_memory = true;
                break;
            }
            capacity *= 2;
        }
    }
    if (!window.data()) out_of_memory = true;
    window.release();
    if (unreadable) {
        release_reading();
        log_read_error(log, name, source.error);
        return -1;
    }
    // The file's size, or as much of it as the scan reached before it ended.
    finish_scan(taken);
    release_reading();
    if (out_of_memory) {
        log("Not enough memory to read file: %s\n", name);
        return -1;
    }
    return 0;
}

int DXF::read_buffer(PaddedText& text)
{
    start_scan(text.size());
    bool ended;
    // Text never given room is an empty file.
    if (text.data()) scan(text, true, ended);
    finish_scan(text.size());
    release_reading();
    return out_of_memory ? -1 : 0;
}

void DXF::start_scan(uint64_t size)
{
    lex_threads = size >= options.parallel_from ? threads_to_use(options.threads) : 1;
    // The scan sets the pace: three threads find pairs faster than it takes
    // them, and more only contend for the cores and the caches.
    if (lex_threads > DXF::most_lex_threads) lex_threads = DXF::most_lex_threads;
    found_ahead = 0;
    // A reader used again finds the layers it listed before by name; a mesh
    // of the last read does not run on into this one.
    if (nlayers > 0) {
        mesh++;
        if (!growth::make_room_for(marks, 0, size_t(nlayers))) out_of_memory = true;
        for (int32_t p = 0; p < nlayers && !out_of_memory; p++) {
            marks[p] = {0, 0};
            if (!index.insert(p, [this](int32_t q) { return layers[q]->name; })) out_of_memory = true;
        }
    }
    // Nothing of an entity a failed read left open carries over.
    entity = {};
    polyline = {};
    reset_insert();
    mesh_part = 0;
    nmesh_vertices = nmesh_items = 0;
    scan_section = section_none;
    scan_handler = nullptr;
    scan_last_code = 0;
    scan_form = form_undecided;
    form_skip = 0;
    scanned = 0;
    work_done = 0;
    seen_eof = false;
    nul_at = unknown_code_at = SIZE_MAX;
    tally = {};
}

size_t DXF::scan(PaddedText& padded, bool last, bool& ended)
{
    char* const text = padded.data();
    const size_t size = padded.size();
    scan_text = text;
    // A pointer of the last window's may lie in this one.
    lexed_value = nullptr;
    if (scan_form != form_lf) {
        if (scan_form == form_undecided && !decide_form(text, size, last)) {
            // Nothing taken until the file's start tells its form.
            ended = false;
            return 0;
        }
        if (scan_form == form_binary1 || scan_form == form_binary2) {
            const size_t used = scan_binary(text, size, last, ended);
            scanned += used;
            return used;
        }
        // Carriage returns alone end the lines: they become line feeds.
        if (scan_form == form_cr)
            for (char* c = static_cast<char*>(memchr(text, '\r', size)); c;
                 c = static_cast<char*>(memchr(c + 1, '\r', size_t(text + size - c - 1))))
                *c = '\n';
    }
    if (lex_threads <= 1 || !lexer.start(text, size, options.read_piece, lex_threads))
        return scan_lines(text, size, last, ended, false);
    // On several threads the calling thread scans the window while the
    // others find its pairs ahead of it; the scan takes a pair found ahead
    // only where it starts at its position, and finds any other itself.
    size_t used = 0;
    bool scanning = false;
    auto work = [&](size_t, unsigned worker) {
        if (worker == 0 && !scanning) {
            scanning = true;
            used = scan_lines(text, size, last, ended, true);
            lexer.stop();
        } else {
            lexer.help();
        }
    };
    for_items(lex_threads, lex_threads, work);
    // Every item taken by the others: the pairs are all found.
    if (!scanning) used = scan_lines(text, size, last, ended, true);
    return used;
}

size_t DXF::scan_lines(char* text, size_t size, bool last, bool& ended, bool ahead)
{
    char* const end = text + size;
    char* p = text;
    // Cleared where the pair at p runs past the end of text that is not the
    // file's last: it is handled once more of it is read.
    ended = true;
    while (!out_of_memory) {
        int code;
        char* value;
        char* value_end;
        bool more;
        const LexedPair* found = ahead ? lexer.pair_at(size_t(p - text)) : nullptr;
        if (found) {
            code = found->code;
            value = text + found->value;
            value_end = text + found->next - 1;
            lexed_value = code >= 10 && code < 40 ? value : nullptr;
            lexed_number = found->number;
            found_ahead++;
            // Found ahead only when its value ends in a line feed: the text
            // need not be read again for it.
            more = true;
        } else {
            // The code is parsed in place first: the digits end at the line
            // end at the latest, and usually right before it. Every line ends
            // at the first NUL at the latest: the padding's if the text holds
            // none.
            char* const lf = code_line_end(p, code);
            if (*lf != '\n') {
                // A NUL of the text, not of the padding, ends the text.
                if (lf < end) nul_at = scanned + size_t(lf - text);
                ended = last || lf < end;
                break;
            }
            value = lf + 1;
            if (value >= end) {
                ended = last;
                break;
            }
            // The value is left as it lies: it ends at its carriage return,
            // line feed or NUL for every reader of it. No line end is written
            // into the text, so the word-wide reads of the numbers never wait
            // on a store.
            value_end = line_end(value);
            more = *value_end == '\n';
        }
        if (!more && value_end == end && !last) {
            ended = false;
            break;
        }
        if (!more && value_end < end) nul_at = scanned + size_t(value_end - text);

        // The handlers change the text in place (entity names lower-cased):
        // not before every piece that reads the pair's bytes is done.
        if (ahead) lexer.done_through(size_t(value_end - text) + 1);
        dispatch(code, value);
        if (!more) break;
        p = value_end + 1;
        if (p >= end) {
            ended = last;
            break;
        }
    }
    scanned += static_cast<size_t>(p - text);
    return static_cast<size_t>(p - text);
}

void DXF::finish_scan(size_t size)
{
    // An entity cut off by the end of the file still counts, unless the file
    // ended right at its name.
    if (!out_of_memory && scan_last_code != 0 && scan_section != section_none) {
        const EndFunc end_handler = sectionEndFuncs[scan_section];
        (this->*end_handler)();
    }
    scan_section = section_none;
    scan_handler = nullptr;
    // A block the file left open holds what it kept, for nothing can
    // insert it any more.
    if (keeping) end_block();
    not_finite.finish(log);
    if (out_of_memory || seen_eof) return;
    // What came before is read; the rest of the drawing, if there was more,
    // is not, and the caller is told where the reading stopped.
    if (nul_at != SIZE_MAX) {
        log("A NUL byte at byte %llu ends the text.\n", static_cast<unsigned long long>(nul_at));
    } else if (unknown_code_at != SIZE_MAX) {
        log("Group code %d at byte %llu has no known value size; the rest of the file is not read.\n", unknown_code,
            static_cast<unsigned long long>(unknown_code_at));
    } else {
        log("The file ends at byte %llu, before its EOF marker.\n", static_cast<unsigned long long>(size));
    }
}

// ---- What the drawing holds -------------------------------------------------

void DXF::tally_entity(const char* name)
{
    // get_section has lower-cased the name in place.
    const char* s = skip_blanks(name);
    size_t n = value_length(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t'))
        n--;
    if (!tally.in_entities) {
        if (is_word(s, n, "section")) scan_handler = &DXF::sectionNameFunc;
        return;
    }
    // Most entities are of a kind already kept: a name of up to eight bytes
    // is compared as one word (the value is followed by eight readable
    // bytes, and a kept name by the zeros of its field).
    uint64_t word = 0;
    if (n <= 8) {
        memcpy(&word, s, 8);
        if (n < 8) word &= (uint64_t(1) << (8 * n)) - 1;
    }
    for (int i = 0; i < tally.nnames; i++) {
        if (tally.lengths[i] != n) continue;
        uint64_t kept;
        memcpy(&kept, tally.names[i], 8);
        if (n <= 8 ? kept == word : memcmp(tally.names[i], s, n) == 0) {
            tally.counts[i]++;
            return;
        }
    }
    if (is_word(s, n, "endsec") || is_word(s, n, "section")) {
        if (s[0] == 's') scan_handler = &DXF::sectionNameFunc;
        tally.in_entities = false;
        return;
    }
    // The ends of a polyline's vertices and of an insert's attributes are
    // parts of those, not entities of their own.
    if (is_word(s, n, "seqend") || is_word(s, n, "attrib")) return;
    if (tally.nnames == EntityTally::kept_names || n >= sizeof tally.names[0]) {
        tally.others++;
        return;
    }
    memset(tally.names[tally.nnames], 0, sizeof tally.names[0]);
    memcpy(tally.names[tally.nnames], s, n);
    tally.lengths[tally.nnames] = static_cast<uint8_t>(n);
    tally.counts[tally.nnames++] = 1;
}

void DXF::sectionNameFunc(int code, char* value)
{
    if (code != 2) return;
    scan_handler = nullptr;
    const char* s = skip_blanks(value);
    size_t n = value_length(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t'))
        n--;
    static constexpr char entities[] = "ENTITIES";
    bool same = n == sizeof entities - 1;
    for (size_t i = 0; same && i < n; i++)
        same = (s[i] >= 'a' && s[i] <= 'z' ? s[i] - 'a' + 'A' : s[i]) == entities[i];
    tally.in_entities = same;
}

// A drawing without faces (lines, arcs and text: most 2-D drawings) reads
// as a model without faces, which is no failure.
void DXF::tell_no_faces()
{
    for (int32_t i = 0; i < nlayers; i++)
        if (layers[i]->nfacets > 0 || layers[i]->nfacetidx > 0) return;
    // The entities by kind, as the drawing names them: the kinds a section
    // reads (the vertices are their polylines'), then the others.
    struct Kind {
        const char* name;
        int64_t count;
    };
    Kind kinds[nsections + EntityTally::kept_names + 1];
    int nkinds = 0;
    const Section read[] = {section_face3d, section_polyline, section_mesh, section_insert};
    const char* const read_names[] = {"3DFACE", "POLYLINE", "MESH", "INSERT"};
    for (size_t k = 0; k < sizeof read / sizeof read[0]; k++)
        if (tally.by_section[read[k]] > 0) kinds[nkinds++] = {read_names[k], tally.by_section[read[k]]};
    for (int i = 0; i < tally.nnames; i++) {
        for (char* c = tally.names[i]; *c; c++)
            if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
        kinds[nkinds++] = {tally.names[i], tally.counts[i]};
    }
    if (tally.others > 0) kinds[nkinds++] = {"other", tally.others};
    if (nkinds == 0) {
        log("The drawing holds no entities\n");
        return;
    }
    char list[512];
    size_t at = 0;
    int64_t total = 0;
    for (int i = 0; i < nkinds && at < sizeof list; i++) {
        const char* sep = i == 0 ? "" : i + 1 == nkinds ? " and " : ", ";
        const int w = snprintf(list + at, sizeof list - at, "%s%lld %s", sep, static_cast<long long>(kinds[i].count),
                               kinds[i].name);
        if (w < 0) break;
        at += static_cast<size_t>(w);
        total += kinds[i].count;
    }
    if (at < sizeof list) snprintf(list + at, sizeof list - at, total == 1 ? " entity" : " entities");
    log("The drawing holds no faces, only %s: only 3DFACE, polyface and polygon meshes and MESH are read\n", list);
}

namespace {

// The first seven bytes of `word` as the low bytes of a word read from the
// text (little-endian), the eighth left out.
constexpr uint64_t seven_bytes(const char (&word)[8])
{
    uint64_t w = 0;
    for (int k = 6; k >= 0; k--)
        w = w << 8 | static_cast<unsigned char>(word[k]);
    return w;
}

constexpr uint64_t vertex_line = seven_bytes("VERTEX\n"), face_line = seven_bytes("3DFACE\n");

} // namespace

DXF::Section DXF::get_section(char* name)
{
    // The two names that open nearly every entity of a large drawing, in the
    // usual spelling and alone on their line, are known from one word: the
    // name is followed by at least eight readable bytes.
    uint64_t w;
    memcpy(&w, name, 8);
    w &= 0x00FFFFFFFFFFFFFFu;
    if (w == vertex_line) {
        memcpy(name, "vertex", 6);
        return section_vertex;
    }
    if (w == face_line) {
        memcpy(name, "3dface", 6);
        return section_face3d;
    }
    // One rule for every name: blanks and tabs on either side do not count,
    // nor does letter case; the rest must be the whole name.
    char* const s = const_cast<char*>(skip_blanks(name));
    size_t n = 0;
    for (; !is_value_end(s[n]); n++)
        if (s[n] >= 'A' && s[n] <= 'Z') s[n] = static_cast<char>(s[n] - 'A' + 'a');
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t'))
        n--;
    // The first letter picks the names to compare.
    switch (s[0]) {
    case 'v': return is_word(s, n, "vertex") ? section_vertex : section_none;
    case '3': return is_word(s, n, "3dface") ? section_face3d : section_none;
    case 'l': return is_word(s, n, "layer") ? section_layer : section_none;
    case 'p': return is_word(s, n, "polyline") ? section_polyline : section_none;
    case 'i': return is_word(s, n, "insert") ? section_insert : section_none;
    case 'm': return is_word(s, n, "mesh") ? section_mesh : section_none;
    case 'b': return is_word(s, n, "block") ? section_block : section_none;
    default: return section_none;
    }
}

void DXF::mark_name(const char* name)
{
    // get_section has lower-cased the name.
    const char* s = skip_blanks(name);
    size_t n = value_length(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t'))
        n--;
    if (s[0] == 's' && is_word(s, n, "seqend")) {
        if (!keeping) {
            take_seqend();
        } else if (defining_polyline) {
            // Only the SEQEND of the block's own POLYLINE is kept: one
            // without a POLYLINE before it closes nothing of the block's.
            defining_polyline = false;
            if (!defining_paper_polyline && !keeping_paper) {
                Kept k{};
                k.kind = kept_seqend;
                if (!keep(k)) return;
            }
            defining_paper_polyline = false;
        }
    } else if (s[0] == 'e' && is_word(s, n, "eof")) {
        seen_eof = true;
    }
}

// ---- Layers ----------------------------------------------------------------

namespace {

// A new layer with default material, named `name` (when given).
Layer* new_layer(const char* name)
{
    Layer* l = static_cast<Layer*>(calloc(1, sizeof(Layer)));
    if (!l) return nullptr;
    // Zeroed: no elements, no texture, opaque and without shine.
    for (int k = 0; k < 3; k++)
        l->ambient[k] = l->diffuse[k] = l->specular[k] = 0.5f;
    if (name) copy_name(l->name, name);
    return l;
}

} // namespace

int32_t DXF::find_layer(const char* name) const
{
    if (last_found >= 0 && same_folded_name(layers[last_found]->name, name)) return last_found;
    const int32_t pos = index.find(name, [this](int32_t p) { return layers[p]->name; });
    if (pos >= 0) last_found = pos;
    return pos;
}

int32_t DXF::list_layer(const char* name)
{
    const int32_t found = find_layer(name);
    if (found >= 0) return found;
    Layer* l = new_layer(name);
    // The marks grow with the list, by the same count, so to the same capacity.
    const size_t n = static_cast<size_t>(nlayers);
    if (!l || !growth::make_room(marks, n) || append_layer(l) != 0) {
        free(l);
        out_of_memory = true;
        return -1;
    }
    marks[n] = {0, 0};
    if (!index.insert(nlayers - 1, [this](int32_t p) { return layers[p]->name; })) {
        out_of_memory = true;
        return -1;
    }
    return nlayers - 1;
}

void DXF::add_entry_layer()
{
    if (!entity.entry) return;
    const size_t n = static_cast<size_t>(nlayers);
    if (!growth::make_room(marks, n) || append_layer(entity.entry) != 0) {
        out_of_memory = true;
        return;
    }
    marks[n] = {0, 0};
    entity.entry = nullptr;
    // Listed whatever its name, and indexed unless an earlier layer holds
    // the name: lookups answer the first.
    if (!index.insert(nlayers - 1, [this](int32_t p) { return layers[p]->name; })) out_of_memory = true;
}

int32_t DXF::same_layer_lookup(char (&name)[name_size], const char* value)
{
    const size_t n = value_length(value);
    if (n == same_layer.length && memcmp(value, same_layer.value, n) == 0) {
        memcpy(name, same_layer.name, name_size);
        return same_layer.pos;
    }
    read_name(name, value);
    if (n < sizeof same_layer.value) {
        memcpy(same_layer.value, value, n);
        same_layer.length = n;
        memcpy(same_layer.name, name, name_size);
    } else {
        same_layer.length = SIZE_MAX;
    }
    same_layer.pos = -1;
    return -1;
}

void DXF::read_layer_group(const char* value)
{
    if (keeping) {
        read_name(entity.layername, value);
        entity.layername_same = false;
    } else {
        same_layer_lookup(entity.layername, value);
        entity.layername_same = same_layer.length != SIZE_MAX;
    }
}

void DXF::reset_entity_layer()
{
    // An entity without a layer group stands on layer "0".
    entity.layername[0] = '0';
    entity.layername[1] = 0;
    entity.layername_same = false;
    entity.paper = false;
}

int32_t DXF::record_layer(bool empty_named)
{
    if (!empty_named && entity.layername[0] == 0) return -1;
    if (entity.layername_same && same_layer.pos >= 0) return same_layer.pos;
    const int32_t pos = list_layer(entity.layername);
    // Known for the next entity of this value; an empty name is left to
    // the full lookup.
    if (pos >= 0 && entity.layername_same && entity.layername[0] != 0) same_layer.pos = pos;
    return pos;
}

int32_t DXF::polyline_layer()
{
    if (polyline.layer_pos < 0 && polyline.layer[0] != 0) {
        polyline.layer_pos = list_layer(polyline.layer);
        if (polyline.layer_pos >= 0) polyline.base = layers[polyline.layer_pos]->nvertices;
    }
    return polyline.layer_pos;
}

int32_t DXF::mesh_base(int32_t pos)
{
    MeshMark& m = marks[pos];
    if (m.mesh != mesh) m = {mesh, layers[pos]->nvertices};
    return m.base;
}

int DXF::append_vertex(int32_t pos, const Vertex& v)
{
    Layer* l = layers[pos];
    mesh_base(pos);
    if (!growth::append(l->vertices, l->nvertices, v)) {
        out_of_memory = true;
        return -1;
    }
    return 0;
}

void DXF::append_facetidx(Layer* l, const FacetIdx& f)
{
    if (!growth::append(l->facetidx, l->nfacetidx, f)) out_of_memory = true;
}

// ---- LAYER -----------------------------------------------------------------

void DXF::layerFunc(int code, char* value)
{
    // The entry's layer is made by its first pair.
    if (!entity.entry && !(entity.entry = new_layer(nullptr))) {
        out_of_memory = true;
        return;
    }
    if (code == 2) {
        read_name(entity.entry->name, value);
    } else if (code == 62) {
        int32_t n = read_int(value);
        // A negative number marks a layer switched off; its colour is the same.
        if (n < 0) n = -n;
        if (n >= 1 && n <= 256) {
            for (int k = 0; k < 3; k++)
                entity.entry->ambient[k] = entity.entry->diffuse[k] = entity.entry->specular[k] = colorTable[n - 1][k];
        }
    }
}

void DXF::layerEndFunc()
{
    add_entry_layer();
}

// ---- VERTEX ----------------------------------------------------------------

void DXF::vertexFunc(int code, char* value)
{
    switch (code) {
    case 8:
        // A POLYLINE's own vertex stands on its POLYLINE's layer.
        if (!keeping && polyline.open) break;
        read_layer_group(value);
        break;
    case 10: entity.vertex.x = pair_float(value); break;
    case 20: entity.vertex.y = pair_float(value); break;
    case 30: entity.vertex.z = pair_float(value); break;
    case 67: entity.paper = read_int(value) != 0; break;
    case 70: entity.flags = read_int(value); break;
    case 71:
    case 72:
    case 73:
    case 74: entity.facetidx.idx[code - 71] = corner_number(read_int(value)); break;
    default: break;
    }
}

void DXF::vertexEndFunc()
{
    if (keeping) {
        // In a POLYLINE of the block's own, the vertex is in its space.
        const bool paper = keeping_paper || (defining_polyline ? defining_paper_polyline : entity.paper);
        const int32_t layer = paper ? -1 : name_number(entity.layername);
        if (layer >= 0) {
            Kept k{};
            k.kind = kept_vertex;
            k.layer = layer;
            k.vertex = {entity.vertex, entity.flags, entity.facetidx};
            keep(k);
        }
    } else if (polyline.open || !entity.paper) {
        take_vertex(entity.vertex, entity.flags, entity.facetidx, -1);
    }
    // Every VERTEX starts from DXF's defaults.
    entity.vertex = {0, 0, 0};
    entity.flags = 0;
    entity.facetidx = {{-1, -1, -1, -1}};
    reset_entity_layer();
}

void DXF::take_vertex(Vertex v, int32_t flags, const FacetIdx& f, int32_t kept_layer)
{
    // The vertices of a POLYLINE in paper space are no part of the model.
    if (polyline.open && polyline.paper) return;
    if (placement) place_point(v);
    // The flags are bits: 64 a polygon mesh's vertex, 128 with 64 a polyface
    // mesh's vertex, 128 alone a polyface mesh's face record; others (a 3D
    // polyline's 32, the curve and spline bits) may stand beside them.
    const int32_t mesh_bits = flags & (64 | 128);
    const bool polyface_vertex = mesh_bits == (64 | 128), face_record = mesh_bits == 128;
    if (polyface_vertex || face_record) {
        const int32_t pos = polyline.open    ? polyline_layer()
                            : kept_layer < 0 ? record_layer(false)
                                             : placed_layer(kept_layer, false);
        if (pos < 0) return;
        if (polyface_vertex) {
            append_vertex(pos, v);
            return;
        }
        // The numbers count from the first vertex of their own mesh: the
        // POLYLINE's, or the vertices' that stand alone.
        const int32_t base = polyline.open ? polyline.base : mesh_base(pos);
        FacetIdx numbered = f;
        for (int32_t& n : numbered.idx) {
            if (n < 0) continue;
            if (n > INT32_MAX - base) return; // no vertex could have that number
            n += base;
        }
        append_facetidx(layers[pos], numbered);
    } else if (mesh_bits == 64 && polyline.grid) {
        const int32_t pos = polyline_layer();
        if (pos >= 0 && append_vertex(pos, v) == 0) {
            polyline.grid_count++;
            if (polyline.grid_count == polyline.grid_m * polyline.grid_n) add_grid_quads(pos);
        }
    }
}

// One quad per cell of the M x N grid, wrapping where the mesh is closed.
void DXF::add_grid_quads(int32_t pos)
{
    const PolylineState& p = polyline;
    Layer* l = layers[pos];
    const int32_t base = polyline.base;
    // Only when the mesh's vertices are exactly the grid, so that no number
    // points at a vertex of something else.
    if (l->nvertices - base != p.grid_m * p.grid_n) return;
    // A wrap around a side of two would repeat the cell it closes.
    const int32_t rows = p.grid_closed_m && p.grid_m > 2 ? p.grid_m : p.grid_m - 1;
    const int32_t cols = p.grid_closed_n && p.grid_n > 2 ? p.grid_n : p.grid_n - 1;
    for (int32_t i = 0; i < rows; i++) {
        const int32_t i1 = (i + 1) % p.grid_m;
        for (int32_t j = 0; j < cols; j++) {
            const int32_t j1 = (j + 1) % p.grid_n;
            const FacetIdx q{{base + 1 + i * p.grid_n + j, base + 1 + i * p.grid_n + j1, base + 1 + i1 * p.grid_n + j1,
                              base + 1 + i1 * p.grid_n + j}};
            if (!growth::append(l->facetidx, l->nfacetidx, q)) {
                out_of_memory = true;
                return;
            }
        }
    }
}

// ---- POLYLINE and SEQEND ---------------------------------------------------

void DXF::polylineFunc(int code, char* value)
{
    switch (code) {
    case 8:
        read_name(entity.layername, value);
        entity.layername_same = false;
        break;
    case 67: entity.paper = read_int(value) != 0; break;
    case 70: entity.flags = read_int(value); break;
    case 71: entity.m = read_int(value); break;
    case 72: entity.n = read_int(value); break;
    default: break;
    }
}

void DXF::polylineEndFunc()
{
    if (keeping) {
        // One in paper space is left out with its vertices.
        defining_polyline = true;
        defining_paper_polyline = keeping_paper || entity.paper;
        const int32_t layer = defining_paper_polyline ? -1 : name_number(entity.layername);
        if (layer >= 0) {
            Kept k{};
            k.kind = kept_polyline;
            k.layer = layer;
            k.polyline = {entity.flags, entity.m, entity.n};
            keep(k);
        }
    } else {
        take_polyline(entity.flags, entity.m, entity.n, entity.layername, entity.paper);
    }
    entity.flags = entity.m = entity.n = 0;
    reset_entity_layer();
}

void DXF::take_polyline(int32_t flags, int32_t m, int32_t n, const char* layer, bool paper)
{
    // Every POLYLINE starts a new mesh.
    mesh++;
    PolylineState& p = polyline;
    p.serial = mesh;
    p.open = true;
    p.paper = paper;
    copy_name(p.layer, layer);
    p.layer_pos = -1;
    // Flag 16: a polygon mesh of M x N vertices; 1 and 32 close it in M and N.
    p.grid = (flags & 16) != 0;
    p.grid_closed_m = (flags & 1) != 0;
    p.grid_closed_n = (flags & 32) != 0;
    p.grid_m = m;
    p.grid_n = n;
    // A grid without cells, or larger than any layer can hold, gets no quads.
    if (p.grid_m < 2 || p.grid_n < 2 || p.grid_m > INT32_MAX / p.grid_n) p.grid_m = p.grid_n = 0;
    p.grid_count = 0;
}

void DXF::take_seqend()
{
    // The POLYLINE's vertices end; vertices that follow are no part of it.
    mesh++;
    polyline.open = polyline.paper = false;
    polyline.grid = false;
    polyline.grid_count = 0;
}

// ---- 3DFACE ----------------------------------------------------------------

void DXF::face3dFunc(int code, char* value)
{
    if (code == 2 || code == 8) {
        // The last layer group names the face's layer; each one before it
        // makes its layer too, when the next one comes.
        if (entity.face_named) {
            if (!keeping) {
                if (!entity.paper) record_layer(true);
            } else {
                const int32_t name = name_number(entity.layername);
                if (name < 0) return;
                if (!growth::append(face_earlier, nface_earlier, name)) {
                    out_of_memory = true;
                    return;
                }
                entity.earlier++;
            }
        }
        read_layer_group(value);
        entity.face_named = true;
        return;
    }
    if (code == 67) {
        entity.paper = read_int(value) != 0;
        return;
    }
    const int corner = code % 10, axis = code / 10 - 1;
    if (code >= 10 && code < 40 && corner < 4) {
        float* xyz = &entity.facet.corner[corner].x;
        xyz[axis] = pair_float(value);
    }
}

void DXF::face3dEndFunc()
{
    if (keeping) {
        const int32_t layer = keeping_paper || entity.paper ? -1 : name_number(entity.layername);
        if (layer >= 0) {
            Kept k{};
            k.kind = kept_face;
            k.layer = layer;
            k.face = {entity.facet, nface_earlier - entity.earlier, entity.earlier, false};
            for (int32_t e = k.face.first_earlier; e < nface_earlier; e++)
                if (strcmp(name_of(face_earlier[e]), "0") == 0) k.face.earlier_zero = true;
            keep(k);
        } else {
            nface_earlier -= entity.earlier;
        }
    } else if (!entity.paper) {
        const int32_t pos = record_layer(true);
        if (pos >= 0 && !growth::append(layers[pos]->facets, layers[pos]->nfacets, entity.facet)) out_of_memory = true;
    }
    // A face leaves nothing behind for the next.
    entity.facet = no_facet;
    entity.face_named = false;
    entity.earlier = 0;
    reset_entity_layer();
}

} // namespace vistrel
