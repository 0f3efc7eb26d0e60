#include "reader_off/off.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "io/huge_pages.h"
#include "io/open_file.h"
#include "io/read_error.h"
#include "io/read_file.h"
#include "model/growth.h"
#include "model/mesh_layers.h"
#include "model/names.h"
#include "model/number_scan.h"
#include "model/polygon_faces.h"

namespace vistrel {

using namespace number_scan;

namespace {

// The lines of the text that hold something: a comment cut off, the blanks
// about the rest trimmed.
struct Lines {
    const char* p;
    const char* end;
    unsigned long long line = 0; // the number of the line last given
    const char* s = nullptr;     // the line given: [s, e)
    const char* e = nullptr;
    bool nul = false; // a NUL byte stopped the lines

    bool next()
    {
        while (p < end) {
            const char* start = p;
            const char* le = line_end(p);
            line++;
            if (le < end && *le == 0) {
                nul = true;
                return false;
            }
            p = le < end ? le + 1 : end;
            const char* hash = static_cast<const char*>(memchr(start, '#', size_t(le - start)));
            e = hash ? hash : le;
            s = skip_blanks(start);
            while (e > s && is_blank(e[-1]))
                e--;
            if (e > s) return true;
        }
        return false;
    }
};

// A colour of 3 or 4 numbers: integers from 0 to 255, or fractions when
// any is written as a fraction.
bool colour_of(const float* v, int n, bool fractions, Rgba& c)
{
    if (n != 3 && n != 4) return false;
    const float scale = fractions ? 1.0f : 255.0f;
    for (int k = 0; k < 4; k++)
        c.c[k] = k < n ? v[k] / scale : 1.0f;
    return true;
}

bool written_as_fraction(const char* w, const char* after)
{
    for (; w < after; w++)
        if (*w == '.' || *w == 'e' || *w == 'E' || *w == 'n' || *w == 'N' || *w == 'i' || *w == 'I') return true;
    return false;
}

// The most coordinates a vertex may have, and numbers on a vertex line.
constexpr int max_dimension = 32;
constexpr int most_numbers = max_dimension + 1 + 3 + 4 + 2;

void quote(const char* s, char (&out)[48])
{
    size_t n = 0;
    for (; n < 40 && s[n] && !is_space(s[n]); n++)
        out[n] = s[n] >= 0x20 && s[n] < 0x7F ? s[n] : '?';
    out[n] = 0;
}

} // namespace

OFF::OFF(const char* filename, const OffOptions& options)
    : options(options), out_of_memory(false), stem{}, short_face("A face with fewer than three corners is left out\n"),
      bad_index("A face names a vertex the file does not have; it is left out\n")
{
    if (filename) read_file(filename);
}

OFF::~OFF() = default;

const char* OFF::model_type()
{
    return "OFF";
}

int OFF::no_memory()
{
    out_of_memory = true;
    return -1;
}

bool OFF::keyword(const char* s, size_t n, Keyword& out)
{
    Keyword k{};
    size_t i = 0;
    if (n - i >= 2 && s[i] == 'S' && s[i + 1] == 'T') {
        k.texture = true;
        i += 2;
    }
    if (i < n && s[i] == 'C') k.colour = ++i;
    if (i < n && s[i] == 'N') k.normal = ++i;
    if (i < n && s[i] == '4') k.four = ++i;
    if (i < n && s[i] == 'n') k.dimension = ++i;
    if (n - i != 3 || memcmp(s + i, "OFF", 3) != 0) return false;
    out = k;
    return true;
}

bool OFF::begins_off(const unsigned char* head, size_t n)
{
    // Comment lines and blanks may come first.
    const char* s = reinterpret_cast<const char*>(head);
    const char* const end = s + n;
    for (;;) {
        while (s < end && is_space(*s))
            s++;
        if (s == end || *s != '#') break;
        while (s < end && *s != '\n')
            s++;
    }
    size_t w = 0;
    while (w < size_t(end - s) && w < 12 && !is_space(s[w]) && s[w] != '#' && s[w] != 0)
        w++;
    Keyword k;
    return keyword(s, w, k) && (s + w == end || is_space(s[w]) || s[w] == '#');
}

int OFF::read_file(const char* filename)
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

int OFF::read_bytes(const unsigned char* data, size_t size, bool padded, const char* source, const char* path)
{
    out_of_memory = false;
    file_stem(path, stem);
    int rc;
    if (padded) {
        rc = read_text(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    } else {
        // The scan reads up to a NUL: a copy with the zeros after it.
        char* text = padded_copy(data, size);
        if (!text) {
            rc = no_memory();
        } else {
            rc = read_text(text, text + size);
            free(text);
        }
    }
    short_face.finish(log);
    bad_index.finish(log);
    if (out_of_memory) log("Not enough memory to read file: %s\n", source);
    return rc;
}

int OFF::read_text(const char* text, const char* end)
{
    Lines lines{text, end};
    // Where the lines stop early: the end of the text or a NUL byte.
    auto stopped = [&](const char* what, unsigned long long got, unsigned long long of) {
        if (lines.nul)
            log("OFF, line %llu: a NUL byte\n", lines.line);
        else
            log("The OFF file ends after %llu of its %llu %s\n", got, of, what);
        return -1;
    };
    // The numbers of the line given, from `from` on: up to `most` of them
    // into v; how many the line holds in all, or -1 after a message when
    // one is no number.
    auto numbers = [&](const char* from, float* v, int most, const char** fraction_at) {
        int n = 0;
        for (const char* w = skip_blanks(from); w < lines.e; w = skip_blanks(w)) {
            float x;
            const char* after = read_float(w, end, x);
            if (!after || (after < lines.e && !is_blank(*after))) {
                char word[48];
                quote(w, word);
                log("OFF, line %llu: \"%s\" is not a number\n", lines.line, word);
                return -1;
            }
            if (n < most) v[n] = x;
            if (fraction_at && written_as_fraction(w, after)) *fraction_at = w;
            if (n < INT_MAX) n++;
            w = after;
        }
        return n;
    };

    if (!lines.next()) {
        if (lines.nul) return stopped("", 0, 0);
        log("Not an OFF file: it holds nothing\n");
        return -1;
    }
    // The header keyword, if any; the counts may follow it on its line.
    Keyword k{};
    const char* rest = lines.s;
    {
        const char* we = word_end(lines.s);
        if (we > lines.e) we = lines.e;
        if (keyword(lines.s, size_t(we - lines.s), k)) {
            rest = we;
            const char* w = skip_blanks(rest);
            if (w < lines.e && is_word(w, size_t((word_end(w) < lines.e ? word_end(w) : lines.e) - w), "binary")) {
                log("Binary OFF files are not read\n");
                return -1;
            }
        } else if (!is_digit(*lines.s)) {
            char word[48];
            quote(lines.s, word);
            log("Not an OFF file: it begins with \"%s\", neither a header keyword nor the counts\n", word);
            return -1;
        }
    }
    // The dimension (nOFF) and the counts: the numbers after the keyword and
    // on the lines after it, as many as it takes.
    int64_t head[3];
    int nhead = 0;
    const int want = k.dimension ? 3 : 2;
    while (nhead < want) {
        for (const char* w = skip_blanks(rest); w < lines.e && nhead < want; w = skip_blanks(w)) {
            const char* after = read_int(w, head[nhead]);
            if (!after || (after < lines.e && !is_blank(*after)) || head[nhead] < 0) {
                char word[48];
                quote(w, word);
                log("OFF, line %llu: \"%s\" where a count belongs\n", lines.line, word);
                return -1;
            }
            if (head[nhead] > INT32_MAX) {
                log("OFF, line %llu: a count of %lld, more than a layer can hold\n", lines.line,
                    static_cast<long long>(head[nhead]));
                return -1;
            }
            nhead++;
            w = after;
        }
        // What follows the counts on their line (the edges' count) is not read.
        if (nhead < want) {
            if (!lines.next()) return stopped("counts", 0, 1);
            rest = lines.s;
        }
    }
    const int dims = k.dimension ? int(head[0]) : 3;
    const uint64_t nv = uint64_t(head[want - 2]), nf = uint64_t(head[want - 1]);
    if (dims > max_dimension) {
        log("OFF, line %llu: vertices of %d dimensions, more than the reader takes (%d)\n", lines.line, dims,
            max_dimension);
        return -1;
    }
    // A vertex takes a line of a number and a blank for each coordinate at
    // the least ("0 0 0"), a face one of two characters ("0").
    const int coordinates = dims + (k.four ? 1 : 0);
    const size_t left = size_t(end - lines.p);
    if (nv > (left + 1) / size_t(2 * (coordinates > 0 ? coordinates : 1)) || nf > (left + 1) / 2) {
        log("The OFF file counts %llu vertices and %llu faces, more than its %llu bytes left can hold\n",
            static_cast<unsigned long long>(nv), static_cast<unsigned long long>(nf),
            static_cast<unsigned long long>(left));
        return -1;
    }

    struct Release {
        Vertex* vertices = nullptr;
        Rgba* colours = nullptr;
        int32_t* idx = nullptr;
        ~Release()
        {
            free(vertices);
            free(colours);
            free(idx);
        }
    } release;
    FaceCollector faces;
    ColourGroups groups(options.max_colours, this);
    // A face takes a line of eight characters at the least ("3 0 1 2").
    if (!faces.reserve(size_t(nf) < left / 8 ? size_t(nf) : left / 8)) return no_memory();
    if (!growth::make_room_for(release.vertices, 0, size_t(nv))) return no_memory();
    advise_huge_pages(release.vertices, size_t(nv) * sizeof(Vertex));
    if (k.colour && !(release.colours = static_cast<Rgba*>(malloc((nv ? size_t(nv) : 1) * sizeof(Rgba)))))
        return no_memory();

    // x y z [w] [nx ny nz] [r g b [a]] [s t].
    for (uint64_t i = 0; i < nv; i++) {
        if (!lines.next()) return stopped("vertices", i, nv);
        float v[most_numbers];
        const char* fraction = nullptr;
        const int n = numbers(lines.s, v, most_numbers, k.colour ? &fraction : nullptr);
        if (n < 0) return -1;
        if (n < coordinates) {
            log("OFF, line %llu: vertex %llu has %d of its %d coordinates\n", lines.line,
                static_cast<unsigned long long>(i), n, coordinates);
            return -1;
        }
        if (n > most_numbers) {
            log("OFF, line %llu: vertex %llu has %d numbers, more than the reader takes (%d)\n", lines.line,
                static_cast<unsigned long long>(i), n, most_numbers);
            return -1;
        }
        Vertex& p = release.vertices[i];
        p.x = dims > 0 ? v[0] : 0;
        p.y = dims > 1 ? v[1] : 0;
        p.z = dims > 2 ? v[2] : 0;
        if (k.four && v[dims] != 0 && v[dims] != 1) {
            p.x /= v[dims];
            p.y /= v[dims];
            p.z /= v[dims];
        }
        if (k.colour) {
            const int first = coordinates + (k.normal ? 3 : 0);
            const int nc = n - first - (k.texture ? 2 : 0);
            Rgba& c = release.colours[i];
            if (nc < 0 || !colour_of(v + first, nc, fraction != nullptr, c)) c = Rgba{{-1, -1, -1, 1}};
        }
    }

    const Rgba none{{-1, -1, -1, 1}};
    int32_t room = 0; // for release.idx
    for (uint64_t f = 0; f < nf; f++) {
        if (!lines.next()) return stopped("faces", f, nf);
        int64_t count;
        const char* w = lines.s;
        const char* after = read_int(w, count);
        if (!after || (after < lines.e && !is_blank(*after)) || count < 0) {
            char word[48];
            quote(w, word);
            log("OFF, line %llu: face %llu begins with \"%s\", not its count of corners\n", lines.line,
                static_cast<unsigned long long>(f), word);
            return -1;
        }
        if (count > (lines.e - after) / 2) {
            log("OFF, line %llu: face %llu has fewer than its %llu vertex numbers\n", lines.line,
                static_cast<unsigned long long>(f), static_cast<unsigned long long>(count));
            return -1;
        }
        if (count > INT32_MAX) {
            log("OFF, line %llu: face %llu has more corners than a model can hold\n", lines.line,
                static_cast<unsigned long long>(f));
            return -1;
        }
        if (count > room) {
            int32_t* grown = static_cast<int32_t*>(realloc(release.idx, size_t(count) * sizeof(int32_t)));
            if (!grown) return no_memory();
            release.idx = grown;
            room = int32_t(count);
        }
        bool in_range = true;
        w = after;
        for (int64_t c = 0; c < count; c++) {
            w = skip_blanks(w);
            int64_t v;
            const char* a = w < lines.e ? read_int(w, v) : nullptr;
            if (!a || (a < lines.e && !is_blank(*a))) {
                char word[48];
                quote(w, word);
                if (w >= lines.e)
                    log("OFF, line %llu: face %llu has fewer than its %lld vertex numbers\n", lines.line,
                        static_cast<unsigned long long>(f), static_cast<long long>(count));
                else
                    log("OFF, line %llu: face %llu has \"%s\" where a vertex number belongs\n", lines.line,
                        static_cast<unsigned long long>(f), word);
                return -1;
            }
            in_range &= v >= 0 && uint64_t(v) < nv;
            release.idx[c] = in_range ? int32_t(v) : 0;
            w = a;
        }
        float v[5];
        const char* fraction = nullptr;
        const int n = numbers(w, v, 5, &fraction);
        if (n < 0) return -1;
        if (count < 3) {
            short_face.say(log);
            continue;
        }
        if (!in_range) {
            bad_index.say(log);
            continue;
        }
        Rgba c;
        if (!colour_of(v, n, fraction != nullptr, c)) c = k.colour ? release.colours[release.idx[0]] : none;
        const int32_t g = groups.group_of(c);
        if (g < 0) return no_memory();
        const int32_t* idx = release.idx;
        const bool added = polygon_faces(int32_t(count), [&](int32_t a, int32_t b, int32_t c3, int32_t d) {
            return faces.add(FacetIdx{{idx[a] + 1, idx[b] + 1, idx[c3] + 1, d < 0 ? -1 : idx[d] + 1}}, g);
        });
        if (!added) return no_memory();
    }
    // A file without faces is coloured as its first vertex.
    if (faces.count() == 0 && k.colour && nv > 0 && groups.group_of(release.colours[0]) < 0) return no_memory();
    if (groups.overflowed())
        log("The file has more than %d colours: its faces make one layer of their mean colour\n",
            int(groups.most_colours()));
    // Faces that have no colour at all make an uncoloured layer.
    const bool coloured = !(groups.count() == 1 && memcmp(groups.colour(0).c, none.c, sizeof none.c) == 0);
    return add_mesh_layers(*this, release.vertices, int32_t(nv), faces, coloured ? &groups : nullptr, stem) == 0
               ? 0
               : no_memory();
}

} // namespace vistrel
