/*
 * Reads a PLY file, ASCII or binary of either byte order, into mesh layers. The header becomes an
 * array of elements and one shared array of properties; header_line gives each property a role,
 * check_header turns down a header without what a mesh needs, and the body is then walked element
 * by element in header order. Vertices go into a plain array and faces into a FaceCollector, each
 * face with a colour group from ColourGroups. Faces may come before the vertices, so their colours
 * can wait until finish, which runs after the whole body and builds the layers. Everything held
 * for a read is freed by clear, before and after each one.
 */
#include "reader_ply/ply.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "io/huge_pages.h"
#include "io/open_file.h"
#include "io/read_error.h"
#include "io/read_file.h"
#include "model/byte_reader.h"
#include "model/growth.h"
#include "model/mesh_layers.h"
#include "model/names.h"
#include "model/number_scan.h"
#include "model/polygon_faces.h"

namespace vistrel {

using namespace number_scan;

namespace {

struct TypeName {
    const char* name;
    PLY::Type type;
};

// Both spellings of every type.
constexpr TypeName type_names[] = {
    {"char", PLY::t_int8},     {"int8", PLY::t_int8},       {"uchar", PLY::t_uint8},    {"uint8", PLY::t_uint8},
    {"short", PLY::t_int16},   {"int16", PLY::t_int16},     {"ushort", PLY::t_uint16},  {"uint16", PLY::t_uint16},
    {"int", PLY::t_int32},     {"int32", PLY::t_int32},     {"uint", PLY::t_uint32},    {"uint32", PLY::t_uint32},
    {"float", PLY::t_float32}, {"float32", PLY::t_float32}, {"double", PLY::t_float64}, {"float64", PLY::t_float64},
};

// Bytes per value, indexed by PLY::Type, so the order here must follow the enumerators.
constexpr size_t type_size[] = {1, 1, 2, 2, 4, 4, 4, 8};

bool is_integer(PLY::Type t)
{
    return t != PLY::t_float32 && t != PLY::t_float64;
}

// What a colour component of this type is divided by to make a fraction;
// 0 for a type whose colours are not read.
float colour_scale(PLY::Type t)
{
    // The comparison t >= t_float32 stands for both floating types and holds only while they are
    // the last enumerators. Signed and 32-bit integers fall through to 0, which header_line uses
    // to refuse them a colour role, so no read divides by 0.
    return t == PLY::t_uint8 ? 255.0f : t == PLY::t_uint16 ? 65535.0f : t >= PLY::t_float32 ? 1.0f : 0.0f;
}

// Copies the bytes out with memcpy because a value in the body may lie at any address, aligned or
// not. The swap for big takes the machine to be little-endian: bytes 00 00 00 03 load as
// 0x03000000 and swap to 3.
template <class U> U load_bits(const unsigned char* p, bool big)
{
    U v;
    memcpy(&v, p, sizeof v);
    if (big) {
        if constexpr (sizeof(U) == 2) v = U(__builtin_bswap16(v));
        if constexpr (sizeof(U) == 4) v = U(__builtin_bswap32(v));
        if constexpr (sizeof(U) == 8) v = U(__builtin_bswap64(v));
    }
    return v;
}

// A value of type t at p, in the file's byte order.
double as_double(PLY::Type t, const unsigned char* p, bool big)
{
    switch (t) {
    case PLY::t_int8: return double(int8_t(p[0]));
    case PLY::t_uint8: return double(p[0]);
    // Signed types are loaded as unsigned bits, swapped, and only then taken as signed, so that
    // the sign comes from the right byte: FF FE in a big-endian file gives -2.
    case PLY::t_int16: return double(int16_t(load_bits<uint16_t>(p, big)));
    case PLY::t_uint16: return double(load_bits<uint16_t>(p, big));
    case PLY::t_int32: return double(int32_t(load_bits<uint32_t>(p, big)));
    case PLY::t_uint32: return double(load_bits<uint32_t>(p, big));
    case PLY::t_float32: {
        const uint32_t bits = load_bits<uint32_t>(p, big);
        float f;
        memcpy(&f, &bits, 4);
        return double(f);
    }
    case PLY::t_float64: {
        const uint64_t bits = load_bits<uint64_t>(p, big);
        double d;
        memcpy(&d, &bits, 8);
        return d;
    }
    }
    return 0;
}

// A coordinate: a float's bits as they are (NaNs too), other types rounded.
float as_float(PLY::Type t, const unsigned char* p, bool big)
{
    if (t == PLY::t_float32) {
        const uint32_t bits = load_bits<uint32_t>(p, big);
        float f;
        memcpy(&f, &bits, 4);
        return f;
    }
    // A double holds every integer type here exactly, so the one rounding is this step to float:
    // an int32 of 16777217 becomes 16777216.
    return float(as_double(t, p, big));
}

// An integer of type t at p (t is an integer type).
int64_t as_int(PLY::Type t, const unsigned char* p, bool big)
{
    switch (t) {
    case PLY::t_int8: return int8_t(p[0]);
    case PLY::t_uint8: return p[0];
    case PLY::t_int16: return int16_t(load_bits<uint16_t>(p, big));
    case PLY::t_uint16: return load_bits<uint16_t>(p, big);
    case PLY::t_int32: return int32_t(load_bits<uint32_t>(p, big));
    case PLY::t_uint32: return load_bits<uint32_t>(p, big);
    // The int64_t result holds the whole uint32 range and still shows negative values as negative,
    // which the checks on counts and indices depend on. Floating types do not come here:
    // header_line refuses them for list counts and vertex indices.
    default: return 0;
    }
}

// The words of a header line, one by one.
struct Words {
    const char* s;
    const char* e;
    const char* w = nullptr;
    size_t n = 0;
    // Moves w and n to the next word. At the end of the line n is 0 and is() then matches no name,
    // so a caller may skip the check of the result and let the lookup that follows fail.
    bool next()
    {
        while (s < e && (*s == ' ' || *s == '\t'))
            s++;
        w = s;
        while (s < e && *s != ' ' && *s != '\t')
            s++;
        n = size_t(s - w);
        return n > 0;
    }
    bool is(const char* word) const { return n == strlen(word) && memcmp(w, word, n) == 0; }
};

// Leaves t as it was when the word names no type.
bool type_of(const Words& w, PLY::Type& t)
{
    for (const TypeName& tn : type_names)
        if (w.is(tn.name)) {
            t = tn.type;
            return true;
        }
    return false;
}

// The colour component a property name gives, or r_none.
PLY::Role colour_role(const Words& w)
{
    const char* s = w.w;
    size_t n = w.n;
    // Names with the prefix count as the bare ones: "diffuse_red" is taken as "red". The test is n
    // > 8, so that something is left after the prefix.
    if (n > 8 && memcmp(s, "diffuse_", 8) == 0) {
        s += 8;
        n -= 8;
    }
    // A Words already standing on its word, built only to use is(); next() is not called on it.
    const Words bare{s, s + n, s, n};
    return bare.is("red")     ? PLY::r_red
           : bare.is("green") ? PLY::r_green
           : bare.is("blue")  ? PLY::r_blue
           : bare.is("alpha") ? PLY::r_alpha
                              : PLY::r_none;
}

// Up to 40 characters of a word, unprintable bytes as '?', for a message.
void quote(const char* s, size_t n, char (&out)[48])
{
    // 40 characters and the closing 0 fit the 48 bytes of out. The source word has no 0 of its own
    // at its end, so n must bound the copy.
    if (n > 40) n = 40;
    for (size_t i = 0; i < n; i++)
        out[i] = s[i] >= 0x20 && s[i] < 0x7F ? s[i] : '?';
    out[n] = 0;
}

// The values one instance of the vertex or face element gives.
struct Instance {
    float xyz[3];
    Rgba colour;
};

} // namespace

// With a null filename nothing is read and the object stays empty. Otherwise the read is done
// before the constructor returns.
PLY::PLY(const char* filename, const PlyOptions& options)
    : options(options), out_of_memory(false), stem{}, short_face("A face with fewer than three corners is left out\n"),
      bad_index("A face names a vertex the file does not have; it is left out\n"),
      short_line("A line ends before its element's last values, which are taken as 0 or empty\n"),
      unknown_line("A PLY header line of a kind PLY does not have is not read\n"), form(f_ascii), elements(nullptr),
      nelements(0), props(nullptr), nprops(0), vertex_element(-1), face_element(-1), vertices(nullptr), nvertices(0),
      vertex_colours(nullptr), faces(nullptr), groups(nullptr), vertex_colours_read(false), ungrouped(false),
      last_corner(-1), last_group(0), corners(nullptr), ncorners(0), face_colours(false), vertex_colours_given(false)
{
    if (filename) read_file(filename);
}

PLY::~PLY()
{
    clear();
}

const char* PLY::model_type()
{
    return "PLY";
}

// Frees what a read holds and puts every field that describes it back to its starting value, so it
// can be called twice in a row. out_of_memory is left alone, because read_bytes looks at it after
// its last clear.
void PLY::clear()
{
    free(elements);
    free(props);
    free(vertices);
    free(vertex_colours);
    free(corners);
    delete faces;
    delete groups;
    elements = nullptr;
    props = nullptr;
    vertices = nullptr;
    vertex_colours = nullptr;
    faces = nullptr;
    corners = nullptr;
    groups = nullptr;
    nelements = nprops = nvertices = ncorners = 0;
    vertex_colours_read = ungrouped = false;
    last_corner = -1;
    last_group = 0;
    vertex_element = face_element = -1;
    face_colours = vertex_colours_given = false;
}

// Notes the failure and gives the -1 that a reading method returns, so that callers can write
// "return no_memory()". The message itself comes once, at the end of read_bytes, however many
// levels noted it.
int PLY::no_memory()
{
    out_of_memory = true;
    return -1;
}

// Only the first line decides, with either line ending. The lengths are tested first, so head may
// be shorter than the line.
bool PLY::begins_ply(const unsigned char* head, size_t n)
{
    return (n >= 4 && memcmp(head, "ply\n", 4) == 0) || (n >= 5 && memcmp(head, "ply\r\n", 5) == 0);
}

// Loads the whole file with zero padding after it, which is why read_bytes is told padded and can
// scan the text in place. The buffer belongs to this method and is freed whether or not the parse
// succeeds.
int PLY::read_file(const char* filename)
{
    unsigned char* data;
    size_t size;
    // What failed, where and why, as every reader says it.
    ReadError error{};
    if (read_whole_file(filename, padding, &data, &size, UINT64_MAX, &error) != 0) {
        log_read_error(log, filename, error);
        return -1;
    }
    const int rc = read_bytes(data, size, true, filename, filename);
    free(data);
    return rc;
}

// Runs a whole read: header, body in the form the header names, then finish. data stays the
// caller's. padded says whether zeros follow the size bytes; it matters for text only, since the
// binary readers check lengths instead. source names the input in the memory message, path gives
// the stem.
int PLY::read_bytes(const unsigned char* data, size_t size, bool padded, const char* source, const char* path)
{
    out_of_memory = false;
    clear();
    file_stem(path, stem);
    size_t body = 0;
    int rc = read_header(reinterpret_cast<const char*>(data), size, body);
    if (rc == 0 && form != f_ascii) {
        rc = read_binary(data + body, size - body);
    } else if (rc == 0 && padded) {
        rc = read_text(reinterpret_cast<const char*>(data) + body, reinterpret_cast<const char*>(data) + size);
    } else if (rc == 0) {
        // The scan reads up to a NUL: the body copied, with the zeros after it.
        const size_t n = size - body;
        char* text = padded_copy(data + body, n);
        if (!text) {
            rc = no_memory();
        } else {
            rc = read_text(text, text + n);
            free(text);
        }
    }
    // Layers are built only from a body read to its end; after an error nothing of a partial mesh
    // is added. The notices are finished either way, so that warnings met before the error are
    // still told.
    if (rc == 0) rc = finish(path);
    unknown_line.finish(log);
    short_face.finish(log);
    bad_index.finish(log);
    short_line.finish(log);
    clear();
    if (out_of_memory) log("Not enough memory to read file: %s\n", source);
    return rc;
}

// ---- The header ------------------------------------------------------------

int PLY::read_header(const char* data, size_t size, size_t& body)
{
    if (!begins_ply(reinterpret_cast<const unsigned char*>(data), size)) {
        log("Not a PLY file: it does not begin with a \"ply\" line\n");
        return -1;
    }
    bool have_format = false;
    size_t at = 0;
    // Each turn takes one line and moves at past its newline, or to the end of the data for a last
    // line without one.
    for (unsigned long long line = 1; at < size; line++) {
        const char* s = data + at;
        const char* nl = static_cast<const char*>(memchr(s, '\n', size - at));
        size_t n = nl ? size_t(nl - s) : size - at;
        at += nl ? n + 1 : n;
        // Trims the end of the line, so that "end_header\r" and "end_header " are still known.
        while (n > 0 && (s[n - 1] == '\r' || s[n - 1] == ' ' || s[n - 1] == '\t'))
            n--;
        if (line == 1) continue;
        Words w{s, s + n};
        if (!w.next()) continue;
        if (w.is("end_header")) {
            // at is already past the newline of end_header, so body is the first byte of the data.
            // Binary values begin right there, and one byte more or less would shift every value.
            body = at;
            if (!have_format) {
                log("The PLY header has no format line\n");
                return -1;
            }
            return check_header();
        }
        if (w.is("format")) have_format = true;
        if (header_line(s, n, line) != 0) return -1;
    }
    log("The PLY header has no end_header line\n");
    return -1;
}

// Reads one header line into form, elements or props. Returns 0 for a line taken or passed over,
// -1 for one that makes the body unreadable. s to s + n is already trimmed and holds at least one
// word.
int PLY::header_line(const char* s, size_t n, unsigned long long line)
{
    Words w{s, s + n};
    w.next();
    char word[48];
    if (w.is("comment") || w.is("obj_info")) return 0;
    if (w.is("format")) {
        w.next();
        if (w.is("ascii"))
            form = f_ascii;
        else if (w.is("binary_little_endian"))
            form = f_little;
        else if (w.is("binary_big_endian"))
            form = f_big;
        else {
            quote(w.w, w.n, word);
            log("PLY header, line %llu: the format \"%s\" is none of ascii, binary_little_endian and "
                "binary_big_endian\n",
                line, word);
            return -1;
        }
        return 0;
    }
    if (w.is("element")) {
        Element e{};
        w.next();
        // Cut to what e.name can hold with its closing 0, so the copy below fits. The cut name is
        // for messages; the kind is decided from the full word.
        quote(w.w, w.n < sizeof e.name - 1 ? w.n : sizeof e.name - 1, word);
        memcpy(e.name, word, strlen(word) + 1);
        // Decided before the next word is fetched, since w then stands on the count. Only the
        // first vertex and the first face element are taken; a second one is k_other and its data
        // is passed over.
        const bool vertex = w.is("vertex") && vertex_element < 0, face = w.is("face") && face_element < 0;
        // The count is a whole word of digits.
        bool counted = w.next();
        uint64_t count = 0;
        for (size_t i = 0; counted && i < w.n; i++) {
            const unsigned d = unsigned(w.w[i] - '0');
            // The bound is tested before the multiplication, so count cannot wrap. A character
            // below '0' becomes a huge unsigned d and fails d < 10 like a letter does.
            counted = d < 10 && count <= (UINT64_MAX - d) / 10;
            count = 10 * count + d;
        }
        if (!counted) {
            log("PLY header, line %llu: element \"%s\" has no count\n", line, e.name);
            return -1;
        }
        e.count = count;
        // Properties are appended to one array and belong to the latest element, so an element's
        // own are the run of e.nprops from e.first. Inserting or reordering props would break
        // every loop over them.
        e.first = nprops;
        e.kind = vertex ? k_vertex : face ? k_face : k_other;
        if (vertex) vertex_element = nelements;
        if (face) face_element = nelements;
        return growth::append(elements, nelements, e) ? 0 : no_memory();
    }
    if (w.is("property")) {
        if (nelements == 0) {
            log("PLY header, line %llu: a property before any element\n", line);
            return -1;
        }
        Element& e = elements[nelements - 1];
        Property p{};
        w.next();
        p.list = w.is("list");
        if (p.list) {
            w.next();
            if (!type_of(w, p.count_type)) {
                quote(w.w, w.n, word);
                log("PLY header, line %llu: \"%s\" is no PLY number type\n", line, word);
                return -1;
            }
            if (!is_integer(p.count_type)) {
                log("PLY header, line %llu: a list's count must be of an integer type\n", line);
                return -1;
            }
            w.next();
        }
        if (!type_of(w, p.type)) {
            quote(w.w, w.n, word);
            log("PLY header, line %llu: \"%s\" is no PLY number type\n", line, word);
            return -1;
        }
        if (!w.next()) {
            log("PLY header, line %llu: a property without a name\n", line);
            return -1;
        }
        // A role goes to the first property that can take it.
        Role role = r_none;
        if (e.kind == k_vertex && !p.list)
            role = w.is("x") ? r_x : w.is("y") ? r_y : w.is("z") ? r_z : colour_role(w);
        else if (e.kind == k_face && !p.list)
            role = colour_role(w);
        else if (e.kind == k_face && (w.is("vertex_indices") || w.is("vertex_index")))
            role = r_indices;
        // Done before the search for an earlier holder of the role: a "red" of type int gives its
        // role up here and leaves it free for a later "red" of type uchar.
        if (role >= r_red && role <= r_alpha && colour_scale(p.type) == 0) role = r_none;
        for (int32_t i = e.first; i < nprops && role != r_none; i++)
            if (props[i].role == role) role = r_none;
        if (role == r_indices && !is_integer(p.type)) {
            log("PLY header, line %llu: the face's vertex indices must be of an integer type\n", line);
            return -1;
        }
        p.role = role;
        if (!growth::append(props, nprops, p)) return no_memory();
        e.nprops++;
        return 0;
    }
    // What the header has no word for says nothing of the body's layout:
    // told and passed over, as other readers pass it.
    unknown_line.say(log);
    return 0;
}

// Works out the sizes the binary reader relies on and checks what later steps take for granted: x,
// y and z present, a vertex count that fits int32_t, and an index list in any face element. Runs
// once all elements and properties are known.
int PLY::check_header()
{
    for (int32_t i = 0; i < nelements; i++) {
        Element& e = elements[i];
        e.fixed_size = 0;
        e.least_size = 0;
        bool fixed = true;
        for (int32_t k = e.first; k < e.first + e.nprops; k++) {
            const Property& p = props[k];
            // A list is sure of its count only, so it adds just that. Three floats and three
            // uchars give least_size 15 and fixed_size 15; a lone list with a uchar count gives
            // least_size 1 and fixed_size 0, where 0 means that instances vary in size.
            e.least_size += p.list ? type_size[p.count_type] : type_size[p.type];
            fixed &= !p.list;
        }
        if (fixed) e.fixed_size = e.least_size;
    }
    if (vertex_element < 0) {
        log("The PLY file has no vertex element\n");
        return -1;
    }
    int roles = 0;
    const Element& v = elements[vertex_element];
    for (int32_t k = v.first; k < v.first + v.nprops; k++)
        roles |= 1 << props[k].role;
    if ((roles & (1 << r_x | 1 << r_y | 1 << r_z)) != (1 << r_x | 1 << r_y | 1 << r_z)) {
        log("The PLY vertex element has no x, y and z\n");
        return -1;
    }
    // This limit is what lets nvertices and the one-based corner numbers of a face, which go up to
    // the count itself, be int32_t.
    if (v.count > uint64_t(INT32_MAX)) {
        log("The PLY file has more vertices than a layer can hold\n");
        return -1;
    }
    if (face_element >= 0) {
        const Element& f = elements[face_element];
        bool indices = false;
        for (int32_t k = f.first; k < f.first + f.nprops; k++)
            indices |= props[k].role == r_indices;
        if (!indices) {
            log("The PLY face element has no vertex_indices list\n");
            return -1;
        }
    }
    face_colours = face_coloured();
    vertex_colours_given = vertex_coloured();
    return 0;
}

// Red, green and blue must all be there. Alpha may be missing and then stays at the 1 that each
// colour starts with.
bool PLY::vertex_coloured() const
{
    int roles = 0;
    const Element& v = elements[vertex_element];
    for (int32_t k = v.first; k < v.first + v.nprops; k++)
        roles |= 1 << props[k].role;
    return (roles & (1 << r_red | 1 << r_green | 1 << r_blue)) == (1 << r_red | 1 << r_green | 1 << r_blue);
}

// Needs the same three colours as for vertices. When true, the faces' own colours win over the
// vertices' in group_of_face.
bool PLY::face_coloured() const
{
    if (face_element < 0) return false;
    int roles = 0;
    const Element& f = elements[face_element];
    for (int32_t k = f.first; k < f.first + f.nprops; k++)
        roles |= 1 << props[k].role;
    return (roles & (1 << r_red | 1 << r_green | 1 << r_blue)) == (1 << r_red | 1 << r_green | 1 << r_blue);
}

// ---- The body --------------------------------------------------------------

void PLY::ends_within(const Element& e, uint64_t read)
{
    log("The PLY file ends within element \"%s\", after %llu of its %llu\n", e.name,
        static_cast<unsigned long long>(read), static_cast<unsigned long long>(e.count));
}

void PLY::negative_count(const Element& e, uint64_t i, int64_t count)
{
    log("The PLY element \"%s\" %llu has a list of %lld items\n", e.name, static_cast<unsigned long long>(i),
        static_cast<long long>(count));
}

// Told before any allocation for the element, so a count the remaining bytes cannot back does not
// become a request for memory.
void PLY::too_many(const Element& e, size_t left)
{
    log("The PLY element \"%s\" counts %llu, more than the %llu bytes left can hold\n", e.name,
        static_cast<unsigned long long>(e.count), static_cast<unsigned long long>(left));
}

// Makes room for e.count vertices and, if the header gives them colours, as many colours. The
// count must already have been checked against the bytes left.
int PLY::start_vertices(const Element& e)
{
    if (!growth::make_room_for(vertices, 0, size_t(e.count))) return no_memory();
    advise_huge_pages(vertices, size_t(e.count) * sizeof(Vertex));
    if (vertex_colours_given) {
        // Asks for one colour at least, because malloc(0) may return null, which would look like a
        // lack of memory.
        vertex_colours = static_cast<Rgba*>(malloc((e.count ? size_t(e.count) : 1) * sizeof(Rgba)));
        if (!vertex_colours) return no_memory();
        advise_huge_pages(vertex_colours, size_t(e.count) * sizeof(Rgba));
    }
    return 0;
}

// Prepares the collector and, where any colours are given, the groups; what exists already is
// kept. left is the number of bytes from the element's start and only serves the estimate of room.
int PLY::start_faces(const Element& e, size_t left)
{
    if (!faces && !(faces = new (std::nothrow) FaceCollector)) return no_memory();
    // Room for a face per face the bytes left can hold, at most: more only
    // for polygons, which grow the list.
    const Property* list = nullptr;
    for (int32_t k = e.first; k < e.first + e.nprops; k++)
        if (props[k].role == r_indices) list = &props[k];
    // The smallest triangle: in text "3 0 1 2" and its line end are 8 characters, in binary a
    // uchar count and three int indices are 1 + 3 * 4 = 13 bytes. list is not null here, as
    // check_header refused a face element without an index list.
    const size_t least = form == f_ascii ? 8 : type_size[list->count_type] + 3 * type_size[list->type];
    if (!faces->reserve(left / least < e.count ? left / least : size_t(e.count))) return no_memory();
    if (!groups && (face_colours || vertex_colours_given) &&
        !(groups = new (std::nothrow) ColourGroups(options.max_colours, this)))
        return no_memory();
    return 0;
}

// Makes corners hold at least n indices. False means the read must stop, either for want of
// memory, which is noted, or because n is over the limit, which is logged here.
bool PLY::room_for_corners(int64_t n)
{
    if (n <= ncorners) return true;
    if (n > INT32_MAX) {
        log("The PLY file has a face of more corners than a model can hold\n");
        return false;
    }
    // Growing to at least double keeps the number of reallocations low: with room for 4, a face of
    // 5 makes it 8, and a face of 100 makes it 100.
    const int64_t grown = n > 2 * int64_t(ncorners) ? n : 2 * int64_t(ncorners);
    // The result goes to a variable of its own first: if realloc fails, the old block is still in
    // corners and clear frees it.
    int64_t* c = static_cast<int64_t*>(realloc(corners, size_t(grown) * sizeof(int64_t)));
    if (!c) {
        no_memory();
        return false;
    }
    corners = c;
    ncorners = int32_t(grown > INT32_MAX ? INT32_MAX : grown);
    return true;
}

// Chooses the colour group of a face: its own colour, else that of its first corner, else group 0.
// first_corner is zero-based and must already be checked against the vertex count, as it indexes
// vertex_colours. A negative result is a failure.
int32_t PLY::group_of_face(const Rgba* colour, int64_t first_corner)
{
    if (face_colours) return groups->group_of(*colour);
    if (!vertex_colours_read) {
        // The vertex colours are promised but not read yet. Group 0 is only a placeholder then,
        // and ungrouped makes finish assign the groups anew.
        ungrouped = vertex_colours_given;
        return 0;
    }
    // Faces of one part mostly share their corners' colour.
    if (last_corner >= 0 && (first_corner == last_corner ||
                             memcmp(&vertex_colours[first_corner], &vertex_colours[last_corner], sizeof(Rgba)) == 0)) {
        groups->again();
    } else {
        // The costly lookup is made only when the colour changes. For first corners 7, 7 and 9,
        // with 9 coloured like 7, it happens once.
        last_group = groups->group_of(vertex_colours[first_corner]);
    }
    last_corner = first_corner;
    return last_group;
}

// Checks one face of n zero-based corners and adds it as triangles and quads. True also covers a
// face that is left out with a notice, so reading goes on; false is a failure, which callers
// report as lack of memory.
bool PLY::add_face(const int64_t* idx, int32_t n, const Rgba* colour)
{
    if (n < 3) {
        short_face.say(log);
        return true;
    }
    // The count comes from the header, not from nvertices, so faces that stand before the vertices
    // can be checked as well.
    const int64_t nv = int64_t(elements[vertex_element].count);
    for (int32_t k = 0; k < n; k++)
        if (idx[k] < 0 || idx[k] >= nv) {
            bad_index.say(log);
            return true;
        }
    // Comes after the index check, because the group may be looked up by idx[0].
    const int32_t group = group_of_face(colour, idx[0]);
    if (group < 0) return false;
    // Corners are stored one-based, with -1 as the fourth of a triangle: corners 0, 1, 2 become 1,
    // 2, 3 and -1. Adding 1 cannot overflow, as each index is below a count of at most INT32_MAX.
    return polygon_faces(n, [&](int32_t a, int32_t b, int32_t c, int32_t d) {
        return faces->add(
            FacetIdx{{int32_t(idx[a] + 1), int32_t(idx[b] + 1), int32_t(idx[c] + 1), d < 0 ? -1 : int32_t(idx[d] + 1)}},
            group);
    });
}

namespace {

// Where a role's value lies in an instance of fixed layout, and its type.
struct Field {
    size_t offset;
    PLY::Type type;
    bool given;
};

} // namespace

// For a vertex element without lists, so every instance has e.fixed_size bytes. start_vertices
// must have run, as the arrays are written directly.
int PLY::read_vertices_fixed(ByteReader& r, const Element& e)
{
    // Every property at its offset: one pass, each vertex copied where its
    // coordinates are floats of the machine's byte order.
    const bool big = form == f_big;
    Field f[r_alpha + 1] = {};
    size_t at = 0;
    for (int32_t k = e.first; k < e.first + e.nprops; k++) {
        // Indexed by role. Properties without a role share the r_none entry, which is not used;
        // they still move at on, so the offsets after them stay right.
        f[props[k].role] = Field{at, props[k].type, true};
        at += type_size[props[k].type];
    }
    const size_t size = e.fixed_size, n = size_t(e.count);
    // read_binary has checked the count against r.left / least_size, and least_size equals
    // fixed_size here, so the product does not wrap and the bytes are there.
    const unsigned char* p = r.take(n * size);
    const bool floats = !big && f[r_x].type == t_float32 && f[r_y].type == t_float32 && f[r_z].type == t_float32;
    // x, y and z lie side by side as floats, so 12 bytes move at once. With a size of 12 nothing
    // lies between vertices and a single copy takes all; with colour bytes after them, at size 15
    // say, each vertex is copied from i * 15.
    if (floats && f[r_y].offset == f[r_x].offset + 4 && f[r_z].offset == f[r_x].offset + 8) {
        if (size == 12 && n)
            memcpy(vertices, p, n * 12);
        else
            for (size_t i = 0; i < n; i++)
                memcpy(&vertices[i], p + i * size + f[r_x].offset, 12);
    } else {
        for (size_t i = 0; i < n; i++) {
            const unsigned char* v = p + i * size;
            vertices[i] =
                Vertex{as_float(f[r_x].type, v + f[r_x].offset, big), as_float(f[r_y].type, v + f[r_y].offset, big),
                       as_float(f[r_z].type, v + f[r_z].offset, big)};
        }
    }
    // A second pass over the same bytes, made only for coloured files. Each component becomes a
    // fraction by its own type: a uchar 51 gives 51 / 255 = 0.2.
    if (vertex_colours)
        for (size_t i = 0; i < n; i++) {
            const unsigned char* v = p + i * size;
            Rgba c{{0, 0, 0, 1}};
            for (int k = 0; k < 4; k++)
                if (const Field& g = f[r_red + k]; g.given)
                    c.c[k] = float(as_double(g.type, v + g.offset, big)) / colour_scale(g.type);
            vertex_colours[i] = c;
        }
    // Set once the arrays are filled: from here on group_of_face may read vertex_colours for faces
    // that follow.
    nvertices = int32_t(n);
    vertex_colours_read = vertex_colours != nullptr;
    return 0;
}

// Needs the index list as the element's first property and no other list after it; read_binary
// checks both before calling. It walks its own pointer p and moves r only at the end, so after an
// error r still stands at the element's start.
int PLY::read_faces_list_first(ByteReader& r, const Element& e)
{
    // The vertex list first and values of fixed size after it: each face
    // read in place, a triangle or quad written as it is, its colour looked
    // up only where its bytes differ from the last face's.
    const bool big = form == f_big;
    const Property& list = props[e.first];
    const size_t csize = type_size[list.count_type], isize = type_size[list.type];
    Field f[r_alpha + 1] = {};
    size_t tail = 0;
    // Offsets in f count from the end of the index list, not from the start of the face, since the
    // list's length varies. tail ends as the number of bytes after the list.
    for (int32_t k = e.first + 1; k < e.first + e.nprops; k++) {
        f[props[k].role] = Field{tail, props[k].type, true};
        tail += type_size[props[k].type];
    }
    const uint64_t nv = elements[vertex_element].count;
    const unsigned char* p = r.p;
    const unsigned char* const end = r.p + r.left;
    const unsigned char* last_tail = nullptr;
    Rgba colour{{0, 0, 0, 1}};
    // The common layout, a uchar count and 4-byte indices in little-endian order, whose indices
    // can be loaded without conversion. Other layouts take the general way through corners and
    // add_face.
    const bool fast = !big && list.count_type == t_uint8 && isize == 4;
    for (uint64_t i = 0; i < e.count; i++) {
        if (size_t(end - p) < csize) {
            ends_within(e, i);
            return -1;
        }
        const int64_t count = fast ? int64_t(*p) : as_int(list.count_type, p, big);
        p += csize;
        if (count < 0) {
            negative_count(e, i, count);
            return -1;
        }
        // A multiplication, not a division per face: counts of at most 32
        // bits times items of at most 8 bytes cannot wrap.
        if (uint64_t(count) * isize > size_t(end - p) || size_t(end - p) - size_t(count) * isize < tail) {
            ends_within(e, i);
            return -1;
        }
        const unsigned char* items = p;
        const unsigned char* values = p + size_t(count) * isize;
        p = values + tail;
        // last_tail points at the tail of the last face added by the short way below, the one
        // whose group is in last_group. The whole tail is compared, so a differing value that is
        // not a colour costs a lookup but cannot give a wrong match.
        bool same_colour = face_colours && last_tail;
        for (size_t k = 0; k < tail && same_colour; k++)
            same_colour = values[k] == last_tail[k];
        if (face_colours && !same_colour) {
            colour = Rgba{{0, 0, 0, 1}};
            for (int k = 0; k < 4; k++)
                if (const Field& g = f[r_red + k]; g.given)
                    colour.c[k] = float(as_double(g.type, values + g.offset, big)) / colour_scale(g.type);
        }
        if (fast && (count == 3 || count == 4)) {
            // Loads of a fixed size, which the compiler makes single moves,
            // rather than a copy of the count's bytes through the stack.
            uint32_t v[4] = {0, 0, 0, 0};
            memcpy(v, items, 12);
            if (count == 4) memcpy(&v[3], items + 12, 4);
            // The indices are compared unsigned, so a negative one needs no test of its own: -1
            // reads as 4294967295, above any vertex count let through by check_header.
            if (v[0] >= nv || v[1] >= nv || v[2] >= nv || (count == 4 && v[3] >= nv)) {
                bad_index.say(log);
                continue;
            }
            int32_t group;
            if (same_colour) {
                groups->again();
                group = last_group;
            } else {
                group = group_of_face(&colour, v[0]);
                // With face colours group_of_face returns without touching last_group, so it is
                // kept here for the next face. Without them last_group belongs to group_of_face's
                // own memory of the last corner and must not be written.
                if (face_colours) last_group = group;
            }
            if (group < 0) return no_memory();
            last_tail = values;
            const FacetIdx face{
                {int32_t(v[0] + 1), int32_t(v[1] + 1), int32_t(v[2] + 1), count == 4 ? int32_t(v[3] + 1) : -1}};
            if (!faces->add(face, group)) return no_memory();
            continue;
        }
        if (!room_for_corners(count)) return -1;
        for (int64_t k = 0; k < count; k++)
            corners[k] = as_int(list.type, items + size_t(k) * isize, big);
        // add_face does not tell which group it used, so last_group no longer goes with the latest
        // face. Clearing last_tail makes the next face look its colour up.
        last_tail = nullptr;
        if (!add_face(corners, int32_t(count), &colour)) return no_memory();
    }
    // Brings the reader up to the end of the faces, where the next element begins.
    r.skip(size_t(p - r.p));
    return 0;
}

// Walks the elements in header order, as nothing in the body marks where one begins: each must be
// consumed to its exact end, wanted or not. Layouts with a quick way go to the methods above, the
// rest through the loop over single values.
int PLY::read_binary(const unsigned char* body, size_t size)
{
    ByteReader r(body, size);
    const bool big = form == f_big;
    for (int32_t ei = 0; ei < nelements; ei++) {
        const Element& e = elements[ei];
        if (e.nprops == 0) continue;
        // Dividing instead of multiplying keeps a huge count from wrapping: with 11999 bytes left
        // and 12 per instance, 999 fit and a count of 1000 is refused. least_size is not 0, as
        // elements without properties were passed over.
        if (e.count > r.left / e.least_size) {
            too_many(e, r.left);
            return -1;
        }
        // An unwanted element with lists cannot be skipped in one step; it goes through the loop
        // below so that its list counts are read.
        if (e.kind == k_other && e.fixed_size) {
            r.skip(size_t(e.count) * e.fixed_size);
            continue;
        }
        if (e.kind == k_vertex && start_vertices(e) != 0) return -1;
        if (e.kind == k_face && start_faces(e, r.left) != 0) return -1;
        if (e.kind == k_vertex && e.fixed_size) {
            if (read_vertices_fixed(r, e) != 0) return -1;
            continue;
        }
        // A face with a value before its index list, or with a second list, stays with the general
        // loop.
        if (e.kind == k_face && props[e.first].role == r_indices) {
            bool tail_fixed = true;
            for (int32_t k = e.first + 1; k < e.first + e.nprops; k++)
                tail_fixed &= !props[k].list;
            if (tail_fixed) {
                if (read_faces_list_first(r, e) != 0) return -1;
                continue;
            }
        }
        const Property* const first = props + e.first;
        const Property* const last = first + e.nprops;
        for (uint64_t i = 0; i < e.count; i++) {
            // Values the element does not have keep these: black and opaque. A fresh one per
            // instance keeps values from carrying over from the one before.
            Instance in{{0, 0, 0}, {{0, 0, 0, 1}}};
            int32_t n = 0;
            for (const Property* p = first; p < last; p++) {
                if (!p->list) {
                    const unsigned char* at = r.take(type_size[p->type]);
                    if (!at) {
                        ends_within(e, i);
                        return -1;
                    }
                    if (p->role >= r_x && p->role <= r_z)
                        in.xyz[p->role - r_x] = as_float(p->type, at, big);
                    else if (p->role >= r_red && p->role <= r_alpha)
                        in.colour.c[p->role - r_red] = float(as_double(p->type, at, big)) / colour_scale(p->type);
                    continue;
                }
                const unsigned char* at = r.take(type_size[p->count_type]);
                // A missing count is taken as 0 for the moment, so that it passes the test for
                // negative counts and is reported below as the end of the file.
                const int64_t count = at ? as_int(p->count_type, at, big) : 0;
                const size_t item = type_size[p->type];
                if (count < 0) {
                    negative_count(e, i, count);
                    return -1;
                }
                if (!at || uint64_t(count) > r.left / item) {
                    ends_within(e, i);
                    return -1;
                }
                const unsigned char* items = r.take(size_t(count) * item);
                if (p->role != r_indices) continue;
                if (!room_for_corners(count)) return -1;
                for (int64_t k = 0; k < count; k++)
                    corners[k] = as_int(p->type, items + size_t(k) * item, big);
                // Only the index list sets n. An element of another kind leaves it 0 and does not
                // use it.
                n = int32_t(count);
            }
            if (e.kind == k_vertex) {
                memcpy(&vertices[i], in.xyz, sizeof(Vertex));
                if (vertex_colours) vertex_colours[i] = in.colour;
            } else if (e.kind == k_face && !add_face(corners, n, &in.colour)) {
                return no_memory();
            }
        }
        if (e.kind == k_vertex) {
            nvertices = int32_t(e.count);
            vertex_colours_read = vertex_colours != nullptr;
        }
    }
    return 0;
}

// p to end is the body, and a 0 must follow at end: the scanning helpers stop at it rather than
// being given the bound each time. Positions are therefore still compared with end afterwards.
int PLY::read_text(const char* p, const char* end)
{
    // Each instance of an element is a line of its values. A line that ends
    // before its last values gives 0 and empty lists for them; values past
    // its properties are not read.
    for (int32_t ei = 0; ei < nelements; ei++) {
        const Element& e = elements[ei];
        if (e.nprops == 0) continue;
        // A line takes a value and its line end at the least.
        const size_t left = size_t(end - p);
        // The 1 allows for a last line without its line end: "1\n2\n3" is 5 characters and 5 / 2 +
        // 1 = 3 lines.
        if (e.count > left / 2 + 1) {
            too_many(e, left);
            return -1;
        }
        if (e.kind == k_vertex && start_vertices(e) != 0) return -1;
        if (e.kind == k_face && start_faces(e, left) != 0) return -1;
        const Property* const first = props + e.first;
        const Property* const last = first + e.nprops;
        uint64_t i = 0;
        // The next value of the line: false at its end.
        const char* w = nullptr;
        bool nul = false;
        // The value at w is read where it lies; `ends` whether what it took
        // is the whole word.
        auto next_value = [&]() {
            w = skip_blanks(p);
            // A 0 before end is part of the file, not the padding. It is noted apart, since the
            // false returned here is the same as for a line that simply ends.
            if (w < end && *w == 0) nul = true;
            if (w >= end || *w == '\n' || *w == 0) return false;
            p = w;
            return true;
        };
        auto ends = [&](const char* after) {
            // A number must be followed by white space or the closing 0. If the scan stops inside
            // a word, as after the 12 of "12abc", p stays where it was and the caller reports the
            // whole word.
            if (!after || !(is_space(*after) || *after == 0)) return false;
            p = after;
            return true;
        };
        auto not_a_number = [&]() {
            char word[48];
            quote(w, size_t(word_end(w) - w), word);
            log("The PLY element \"%s\" %llu holds \"%s\" where a number belongs\n", e.name,
                static_cast<unsigned long long>(i), word);
            return -1;
        };
        for (; i < e.count; i++) {
            // Blank lines hold no instance.
            p = skip_space(p);
            if (p < end && *p == 0) {
                log("The PLY element \"%s\" %llu holds a NUL byte\n", e.name, static_cast<unsigned long long>(i));
                return -1;
            }
            if (p >= end) {
                ends_within(e, i);
                return -1;
            }
            Instance in{{0, 0, 0}, {{0, 0, 0, 1}}};
            int32_t n = 0;
            bool cut = false;
            for (const Property* pr = first; pr < last && !cut; pr++) {
                if (!next_value()) {
                    cut = true;
                    break;
                }
                if (!pr->list) {
                    // A value nobody wants is stepped over as a word and not parsed, so its text
                    // need not even be a number.
                    if (pr->role == r_none) {
                        p = word_end(w);
                        continue;
                    }
                    float v;
                    if (!ends(read_float(w, end, v))) return not_a_number();
                    // With r_none dealt with above, a role up to r_z is a coordinate and the rest
                    // are colours; r_indices is given to lists only. Colours are scaled by the
                    // declared type: 255 under uchar gives 1.
                    if (pr->role <= r_z)
                        in.xyz[pr->role - r_x] = v;
                    else
                        in.colour.c[pr->role - r_red] = v / colour_scale(pr->type);
                    continue;
                }
                int64_t count;
                if (!ends(read_int(w, count))) return not_a_number();
                if (count < 0) {
                    negative_count(e, i, count);
                    return -1;
                }
                // Each item takes a blank and a character.
                if (uint64_t(count) > size_t(line_end(p) - p) / 2) {
                    // After the count of "3 0 1 2" the 6 characters " 0 1 2" remain, enough for 3
                    // items. A count of 4 cannot be met, so the line is treated as cut before
                    // corners is grown for it.
                    cut = true;
                    break;
                }
                if (pr->role != r_indices) {
                    for (int64_t k = 0; k < count; k++)
                        if (next_value()) p = word_end(w);
                    continue;
                }
                if (!room_for_corners(count)) return -1;
                for (int64_t k = 0; k < count; k++) {
                    if (!next_value()) {
                        cut = true;
                        break;
                    }
                    if (!ends(read_int(w, corners[k]))) return not_a_number();
                }
                // A list that breaks off leaves n at 0, so add_face leaves the face out rather
                // than using the corners read so far. A line cut after a complete list keeps its
                // face.
                if (!cut) n = int32_t(count);
            }
            // Tested before cut: a NUL also ends the line for next_value, and would otherwise pass
            // as a short line.
            if (nul) {
                log("The PLY element \"%s\" %llu holds a NUL byte\n", e.name, static_cast<unsigned long long>(i));
                return -1;
            }
            if (cut) short_line.say(log);
            // Drops whatever follows the last property, so the next instance starts on its own
            // line.
            p = line_end(p);
            if (e.kind == k_vertex) {
                memcpy(&vertices[i], in.xyz, sizeof(Vertex));
                if (vertex_colours) vertex_colours[i] = in.colour;
            } else if (e.kind == k_face && !add_face(corners, n, &in.colour)) {
                return no_memory();
            }
        }
        if (e.kind == k_vertex) {
            // Set after the last vertex line, as in the binary readers, so that faces that follow
            // may use the vertex colours.
            nvertices = int32_t(e.count);
            vertex_colours_read = vertex_colours != nullptr;
        }
    }
    return 0;
}

// Turns what the body gave into layers. Any regrouping must come first, since the layers are made
// from the groups. The -1 of a failure here always goes with out_of_memory.
int PLY::finish(const char*)
{
    // A file without a face element has not been through start_faces, yet the steps below use
    // faces, and groups where vertices have colours, without a test.
    if (!faces && !(faces = new (std::nothrow) FaceCollector)) return no_memory();
    if (!groups && vertex_colours_given && !(groups = new (std::nothrow) ColourGroups(options.max_colours, this)))
        return no_memory();
    // Faces read before the vertex colours take them now: their first
    // corner's (the first of each face a polygon makes is its own first
    // corner).
    if (ungrouped) {
        // Only a file with vertex colours and no face colours comes here. By now the whole body is
        // read, so group_of_face finds the colours and does not set the flag again.
        ungrouped = false;
        FaceCollector* regrouped = new (std::nothrow) FaceCollector;
        if (!regrouped) return no_memory();
        if (!regrouped->reserve(size_t(faces->count()))) {
            delete regrouped;
            return no_memory();
        }
        for (int32_t k = 0; k < faces->count(); k++) {
            // The stored corner is one-based, so 1 is taken off to index the colours. The null
            // colour is not looked at, because face_colours is false whenever ungrouped was set.
            const int32_t group = group_of_face(nullptr, faces->faces[k].idx[0] - 1);
            if (group < 0 || !regrouped->add(faces->faces[k], group)) {
                delete regrouped;
                return no_memory();
            }
        }
        // The old collector is given up only when the new one is complete; until then a failure
        // deletes the new one and leaves the old for clear.
        delete faces;
        faces = regrouped;
    }
    // A file without faces is coloured as its first vertex.
    if (vertex_colours_given && faces->count() == 0 && nvertices > 0 && groups->group_of(vertex_colours[0]) < 0)
        return no_memory();
    if (groups && groups->overflowed())
        log("The file has more than %d colours: its faces make one layer of their mean colour\n",
            int(groups->most_colours()));
    const int32_t n = nvertices;
    nvertices = 0;
    return add_mesh_layers(*this, vertices, n, *faces, groups, stem) == 0 ? 0 : no_memory();
}

} // namespace vistrel
