#include "reader_stl/stl.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "io/huge_pages.h"
#include "io/open_file.h"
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

// The writers' and the DXF reader's mark of an unused corner.
constexpr float no_coordinate = -1e9f;
constexpr Vertex unused_corner = {no_coordinate, no_coordinate, no_coordinate};

// Triangles of a binary file (50 bytes each: normal, three corners,
// attribute bytes) into facets.
void triangles_to_facets(const unsigned char* p, size_t n, Facet* out)
{
    for (size_t i = 0; i < n; i++, p += STL::triangle_size) {
        memcpy(out[i].corner, p + 12, 36);
        out[i].corner[3] = unused_corner;
    }
}

// A file read through a window of so many triangles at a time: the bytes
// stay in the cache between the read and the conversion.
constexpr size_t window_triangles = 20000;

// Up to 40 characters of the word at s, unprintable bytes as '?', for a
// message.
void quote_word(const char* s, char (&out)[48])
{
    size_t n = 0;
    for (; n < 40 && s[n] && !is_space(s[n]); n++)
        out[n] = s[n] >= 0x20 && s[n] < 0x7F ? s[n] : '?';
    out[n] = 0;
}

} // namespace

STL::STL(const char* filename)
    : out_of_memory(false), short_facet("A facet with fewer than three vertices is left out\n"), stem{}
{
    if (filename) read_file(filename);
}

STL::~STL() = default;

const char* STL::model_type()
{
    return "STL";
}

int STL::no_memory()
{
    out_of_memory = true;
    return -1;
}

bool STL::is_binary(const unsigned char* head, size_t n, uint64_t size)
{
    if (n < header_size || size < header_size) return false;
    uint32_t count;
    memcpy(&count, head + 80, 4);
    return (size - header_size) % triangle_size == 0 && (size - header_size) / triangle_size == count;
}

bool STL::begins_solid(const unsigned char* head, size_t n)
{
    size_t i = 0;
    while (i < n && is_space(char(head[i])))
        i++;
    if (n - i < 5 || !is_word(reinterpret_cast<const char*>(head + i), 5, "solid")) return false;
    return n - i == 5 || is_space(char(head[i + 5]));
}

void STL::name_binary_layer(Layer& l, const unsigned char* header)
{
    // The header's text up to its first NUL, without a leading "solid" (a
    // binary file often has one) and blanks on either side, is the name
    // when it is printable ASCII; else the file names the layer.
    const char* s = reinterpret_cast<const char*>(header);
    size_t n = 0;
    while (n < 80 && s[n])
        n++;
    size_t a = 0;
    while (a < n && s[a] == ' ')
        a++;
    if (n - a >= 5 && is_word(s + a, 5, "solid") && (n - a == 5 || s[a + 5] == ' '))
        for (a += 5; a < n && s[a] == ' ';)
            a++;
    while (n > a && s[n - 1] == ' ')
        n--;
    bool printable = n > a;
    for (size_t i = a; i < n && printable; i++)
        printable = s[i] >= 0x20 && s[i] < 0x7F;
    if (printable)
        copy_name(l.name, s + a, n - a);
    else
        copy_name(l.name, stem);
}

int STL::read_file(const char* filename)
{
    out_of_memory = false;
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
    unsigned char head[header_size];
    const size_t nhead = size < header_size ? size_t(size) : header_size;
    if (!read_at(fd, head, nhead, 0)) {
        close(fd);
        log("File not read: %s\n", filename);
        return -1;
    }
    int rc;
    if (is_binary(head, nhead, size) && size - header_size <= uint64_t(INT32_MAX) * triangle_size) {
        // A binary file whose size its count accounts for is converted
        // window by window, never held whole.
        file_stem(filename, stem);
        const size_t count = size_t((size - header_size) / triangle_size);
        Layer* l = new_mesh_layer(nullptr);
        if (l && append_layer(l) != 0) {
            free(l);
            l = nullptr;
        }
        unsigned char* window = static_cast<unsigned char*>(malloc(window_triangles * triangle_size));
        rc = 0;
        if (!l || !window || !growth::make_room_for(l->facets, 0, count)) rc = no_memory();
        if (rc == 0) {
            name_binary_layer(*l, head);
            advise_huge_pages(l->facets, count * sizeof(Facet));
            for (size_t done = 0; done < count;) {
                const size_t n = count - done < window_triangles ? count - done : window_triangles;
                if (!read_at(fd, window, n * triangle_size, header_size + uint64_t(done) * triangle_size)) {
                    log("File not read: %s\n", filename);
                    rc = -1;
                    break;
                }
                triangles_to_facets(window, n, l->facets + done);
                done += n;
            }
            if (rc == 0) l->nfacets = int32_t(count);
        }
        free(window);
    } else {
        unsigned char* data = nullptr;
        const int got =
            size > SIZE_MAX - padding ? int(open_no_memory) : read_open_file(fd, size_t(size), padding, &data);
        if (got == 0) {
            rc = read_bytes(data, size_t(size), true, filename, filename);
            free(data);
            close(fd);
            return rc;
        }
        if (got == open_no_memory)
            out_of_memory = true;
        else
            log("File not read: %s\n", filename);
        rc = -1;
    }
    close(fd);
    if (out_of_memory) log("Not enough memory to read file: %s\n", filename);
    return rc;
}

int STL::read_bytes(const unsigned char* data, size_t size, bool padded, const char* source, const char* path)
{
    out_of_memory = false;
    file_stem(path, stem);
    int rc;
    // A file that begins with "solid" is text, but where its first 84 bytes
    // hold a NUL, as a binary header and count mostly do and text never:
    // then it is a binary file whose size is off.
    const bool text = begins_solid(data, size) && !(size >= header_size && memchr(data, 0, header_size));
    if (is_binary(data, size, size) || !text) {
        rc = read_binary(data, size, source);
    } else if (padded) {
        rc = read_text(reinterpret_cast<const char*>(data), size);
    } else {
        // The scan reads up to a NUL: a copy with the zeros after it.
        char* text = padded_copy(data, size);
        if (!text) {
            rc = no_memory();
        } else {
            rc = read_text(text, size);
            free(text);
        }
    }
    short_facet.finish(log);
    if (out_of_memory) log("Not enough memory to read file: %s\n", source);
    return rc;
}

int STL::read_binary(const unsigned char* data, size_t size, const char*)
{
    ByteReader r(data, size);
    const unsigned char* header = r.take(header_size);
    if (!header) {
        log("The file is too short for a binary STL: %llu bytes\n", static_cast<unsigned long long>(size));
        return -1;
    }
    uint32_t count;
    memcpy(&count, header + 80, 4);
    const size_t room = r.left / triangle_size;
    if (count > room) {
        log("The binary STL counts %lu triangles, which need %llu bytes; the file has %llu\n",
            static_cast<unsigned long>(count),
            static_cast<unsigned long long>(header_size + uint64_t(count) * triangle_size),
            static_cast<unsigned long long>(size));
        return -1;
    }
    if (count > uint32_t(INT32_MAX)) {
        log("The binary STL has more triangles than a layer can hold\n");
        return -1;
    }
    const unsigned char* triangles = r.take(size_t(count) * triangle_size);
    if (r.left)
        log("The binary STL has %llu bytes after its last triangle, which are not read\n",
            static_cast<unsigned long long>(r.left));
    Layer* l = new_mesh_layer(nullptr);
    if (!l || append_layer(l) != 0) {
        free(l);
        return no_memory();
    }
    name_binary_layer(*l, header);
    if (!growth::make_room_for(l->facets, 0, count)) return no_memory();
    advise_huge_pages(l->facets, size_t(count) * sizeof(Facet));
    triangles_to_facets(triangles, count, l->facets);
    l->nfacets = int32_t(count);
    return 0;
}

bool STL::add_polygon(Layer& l, const Vertex* corners, int32_t n)
{
    return polygon_faces(n, [&](int32_t a, int32_t b, int32_t c, int32_t d) {
        const Facet f = {{corners[a], corners[b], corners[c], d < 0 ? unused_corner : corners[d]}};
        return growth::append(l.facets, l.nfacets, f);
    });
}

void STL::text_error(const char* text, const char* at, const char* what, const char* found_at)
{
    unsigned long long line = 1;
    for (const char* s = text; (s = static_cast<const char*>(memchr(s, '\n', size_t(at - s)))) != nullptr; s++)
        line++;
    if (!found_at) {
        log("Text STL, line %llu: expected %s, found the end of the file\n", line, what);
        return;
    }
    char word[48];
    quote_word(found_at, word);
    if (*found_at == 0)
        log("Text STL, line %llu: expected %s, found a NUL byte\n", line, what);
    else
        log("Text STL, line %llu: expected %s, found \"%s\"\n", line, what, word);
}

int STL::read_text(const char* text, size_t size)
{
    const char* const end = text + size;
    // The corners of the facet being read: four in place, more in a block
    // that grows for a polygon.
    struct Corners {
        Vertex few[4];
        Vertex* more = nullptr;
        int32_t n = 0;
        ~Corners() { free(more); }
        bool add(const Vertex& v)
        {
            if (n < 4) {
                few[n++] = v;
                return true;
            }
            if (n == 4) {
                if (!growth::make_room_for(more, 0, 5)) return false;
                memcpy(more, few, sizeof few);
            } else if (!growth::make_room(more, size_t(n))) {
                return false;
            }
            more[n++] = v;
            return true;
        }
        const Vertex* all() const { return n <= 4 ? few : more; }
    } loop;
    Layer* solid = nullptr;
    // The scan stands at the start of a word, or at the end of the text.
    const char* p = skip_space(text);
    auto fail = [&](const char* what) {
        text_error(text, p, what, p < end ? p : nullptr);
        return -1;
    };
    auto at_end = [&] { return p >= end; };
    while (!at_end()) {
        if (!solid) {
            if (!is_keyword(p, "solid")) return fail("\"solid\"");
            // The name is the rest of the line, without the blanks about it.
            const char* name = skip_blanks(p + 5);
            const char* name_end = line_end(name);
            p = skip_space(name_end);
            while (name_end > name && is_blank(name_end[-1]))
                name_end--;
            solid = new_mesh_layer(nullptr);
            if (!solid || append_layer(solid) != 0) {
                free(solid);
                return no_memory();
            }
            if (name_end > name)
                copy_name(solid->name, name, size_t(name_end - name));
            else
                copy_name(solid->name, stem);
            continue;
        }
        if (is_keyword(p, "endsolid")) {
            // Its name, if any, is the solid's again.
            p = skip_space(line_end(p + 8));
            solid = nullptr;
            continue;
        }
        if (!is_keyword(p, "facet")) return fail("\"facet\" or \"endsolid\"");
        p = skip_space(p + 5);
        // The normal is not read: the corners' order gives it.
        if (is_keyword(p, "normal")) {
            p = skip_space(p + 6);
            for (int k = 0; k < 3 && !at_end() && !is_keyword(p, "outer"); k++)
                p = skip_space(word_end(p));
        }
        if (at_end() || !is_keyword(p, "outer")) return fail("\"outer loop\"");
        p = skip_space(p + 5);
        if (at_end() || !is_keyword(p, "loop")) return fail("\"outer loop\"");
        p = skip_space(p + 4);
        loop.n = 0;
        for (;;) {
            if (!at_end() && is_keyword(p, "vertex")) {
                p = skip_space(p + 6);
                Vertex v;
                float* xyz = &v.x;
                for (int k = 0; k < 3; k++) {
                    const char* after = at_end() ? nullptr : read_float(p, end, xyz[k]);
                    if (!after || !(is_space(*after) || *after == 0)) return fail("a vertex's three numbers");
                    p = skip_space(after);
                }
                if (!loop.add(v)) return no_memory();
                continue;
            }
            if (!at_end() && is_keyword(p, "endloop")) break;
            return fail("\"vertex\" or \"endloop\"");
        }
        p = skip_space(p + 7);
        if (at_end() || !is_keyword(p, "endfacet")) return fail("\"endfacet\"");
        p = skip_space(p + 8);
        if (loop.n < 3)
            short_facet.say(log);
        else if (!add_polygon(*solid, loop.all(), loop.n))
            return no_memory();
    }
    // A last solid without its "endsolid" is complete all the same.
    return 0;
}

} // namespace vistrel
