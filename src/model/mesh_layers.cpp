#include "model/mesh_layers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/huge_pages.h"
#include "model/growth.h"
#include "model/name_index.h"
#include "model/names.h"

namespace vistrel {

Layer* new_mesh_layer(const char* name)
{
    // calloc gives the rest its start value: no arrays, no texture.
    Layer* l = static_cast<Layer*>(calloc(1, sizeof(Layer)));
    if (!l) return nullptr;
    for (int k = 0; k < 3; k++)
        l->ambient[k] = l->diffuse[k] = l->specular[k] = -1.0f;
    copy_name(l->name, name ? name : "");
    return l;
}

void file_stem(const char* path, char (&out)[name_size])
{
    if (!path) {
        out[0] = 0;
        return;
    }
    const char* base = strrchr(path, '/');
    base = base ? base + 1 : path;
    const char* dot = strrchr(base, '.');
    // A name that is all extension (".stl") keeps it.
    const size_t n = dot && dot != base ? size_t(dot - base) : strlen(base);
    copy_name(out, base, n);
}

ColourGroups::ColourGroups(int32_t most, const void* reader)
    : most(most < 1 ? 1 : most), key(new_hash_key(reader)), colours(nullptr), ncolours(0), too_many(false),
      slots(nullptr), nslots(0), last{}, last_group(-1), counts(nullptr), sum{}, summed(0)
{
}

ColourGroups::~ColourGroups()
{
    free(colours);
    free(slots);
    free(counts);
}

uint64_t ColourGroups::hash(const Rgba& c) const
{
    uint64_t h = key;
    for (float v : c.c) {
        uint32_t bits;
        memcpy(&bits, &v, 4);
        h = (h ^ bits) * 0x9e3779b97f4a7c15u;
        h ^= h >> 29;
    }
    h *= 0xff51afd7ed558ccdu;
    return h ^ (h >> 32);
}

namespace {

bool same_colour(const Rgba& a, const Rgba& b)
{
    return memcmp(a.c, b.c, sizeof a.c) == 0;
}

} // namespace

int32_t ColourGroups::group_of(const Rgba& given)
{
    Rgba c = given;
    // -0 is 0, so that one colour has one key.
    for (float& v : c.c)
        v += 0.0f;
    last = c;
    if (too_many) {
        add_to_sum(c);
        return 0;
    }
    if (last_group >= 0 && same_colour(c, colours[last_group])) {
        counts[last_group]++;
        return last_group;
    }
    const uint64_t h = hash(c);
    size_t i = 0;
    if (nslots) {
        for (i = h & (nslots - 1); slots[i] >= 0; i = (i + 1) & (nslots - 1))
            if (same_colour(colours[slots[i]], c)) {
                last_group = slots[i];
                counts[last_group]++;
                return last_group;
            }
    }
    if (ncolours == most) {
        // The faces so far go into the mean as their colours' counts.
        too_many = true;
        for (int32_t g = 0; g < ncolours; g++)
            for (int k = 0; k < 4; k++)
                sum[k] += double(counts[g]) * double(colours[g].c[k]);
        for (int32_t g = 0; g < ncolours; g++)
            summed += counts[g];
        add_to_sum(c);
        return 0;
    }
    if (size_t(ncolours) + 1 > nslots / 2) {
        const size_t grown = nslots ? 2 * nslots : 16;
        int32_t* g = static_cast<int32_t*>(malloc(grown * sizeof(int32_t)));
        if (!g) return -1;
        for (size_t k = 0; k < grown; k++)
            g[k] = -1;
        for (int32_t n = 0; n < ncolours; n++) {
            size_t j = hash(colours[n]) & (grown - 1);
            while (g[j] >= 0)
                j = (j + 1) & (grown - 1);
            g[j] = n;
        }
        free(slots);
        slots = g;
        nslots = grown;
        for (i = h & (nslots - 1); slots[i] >= 0; i = (i + 1) & (nslots - 1)) {
        }
    }
    if (!growth::make_room(colours, size_t(ncolours))) return -1;
    int32_t n = ncolours;
    if (!growth::append(counts, n, uint64_t(1))) return -1;
    colours[ncolours] = c;
    slots[i] = ncolours;
    last_group = ncolours;
    return ncolours++;
}

Rgba ColourGroups::mean() const
{
    double s[4] = {sum[0], sum[1], sum[2], sum[3]};
    uint64_t n = summed;
    if (!too_many)
        for (int32_t g = 0; g < ncolours; g++) {
            for (int k = 0; k < 4; k++)
                s[k] += double(counts[g]) * double(colours[g].c[k]);
            n += counts[g];
        }
    Rgba m{{0, 0, 0, 1}};
    if (n)
        for (int k = 0; k < 4; k++)
            m.c[k] = float(s[k] / double(n));
    return m;
}

namespace {

void set_colour(Layer& l, const Rgba& c)
{
    memcpy(l.diffuse, c.c, sizeof l.diffuse);
    l.transparency = 1 - c.c[3];
}

unsigned colour_byte(float v)
{
    return !(v > 0) ? 0 : v >= 1 ? 255 : unsigned(std::lround(double(v) * 255));
}

// "stem_rrggbb", or "rrggbb" without a stem; with "aa" after it for an
// alpha below 1.
void colour_name(char (&out)[name_size], const char* stem, const Rgba& c)
{
    char hex[12];
    if (c.c[0] < 0 || c.c[1] < 0 || c.c[2] < 0) {
        // The faces whose colour the file did not give.
        if (*stem)
            join_names(out, stem, "none");
        else
            copy_name(out, "none");
        return;
    }
    int n = snprintf(hex, sizeof hex, "%02x%02x%02x", colour_byte(c.c[0]), colour_byte(c.c[1]), colour_byte(c.c[2]));
    if (c.c[3] < 1) snprintf(hex + n, sizeof hex - size_t(n), "%02x", colour_byte(c.c[3]));
    if (*stem)
        join_names(out, stem, hex);
    else
        copy_name(out, hex);
}

// A block for `n` elements of T, advised to fault in as huge pages when
// large; null when memory ran out.
template <class T> T* scratch_array(size_t n, bool zeroed)
{
    if (n == 0) n = 1;
    T* p = static_cast<T*>(zeroed ? calloc(n, sizeof(T)) : malloc(n * sizeof(T)));
    if (p) advise_huge_pages(p, n * sizeof(T));
    return p;
}

// What a layer's faces use: how many vertices, over which span, and whether
// each run of its faces uses every vertex of a span of its own, each span
// above the run's before (parts of one colour that each own their
// vertices, as writers write parts): the layer's vertices are then those
// spans one after another, without a sort.
struct VertexUse {
    size_t nused;
    int32_t low, high;
    bool spans;
};

// A layer's faces are the runs of colour group `group` in `faces`, one
// after another; `f(v)` for each corner of run after run, with the run's
// first face before it (`run(first, end)`).
template <class Run, class Corner>
void each_run(const Layer& l, const FaceCollector& faces, int32_t group, Run run, Corner corner)
{
    int32_t fi = 0;
    for (int32_t r = 0; r < faces.nruns; r++) {
        if (faces.runs[r].group != group) continue;
        const int32_t first = fi, end = fi + (faces.run_end(r) - faces.runs[r].first);
        run(first, end);
        for (; fi < end; fi++)
            for (int32_t v : l.facetidx[fi].idx)
                if (v > 0) corner(v);
    }
}

// The first pass over a layer's faces (1-based numbers into the vertices),
// each vertex they use stamped with `mark`, which `stamp` holds for none.
VertexUse count_vertices(const Layer& l, int32_t* stamp, int32_t mark, const FaceCollector& faces, int32_t group)
{
    VertexUse u{0, INT32_MAX, -1, true};
    int32_t below = -1; // the highest vertex of the runs so far
    size_t run_used = 0;
    int32_t run_low = INT32_MAX, run_high = -1;
    bool started = false;
    auto close_run = [&] {
        if (!started) return;
        u.spans = u.spans && run_high >= 0 && run_low > below && size_t(run_high - run_low) + 1 == run_used;
        below = std::max(below, run_high);
        u.nused += run_used;
        u.low = std::min(u.low, run_low);
        u.high = std::max(u.high, run_high);
    };
    each_run(
        l, faces, group,
        [&](int32_t, int32_t) {
            close_run();
            started = true;
            run_used = 0;
            run_low = INT32_MAX;
            run_high = -1;
        },
        [&](int32_t v) {
            run_low = std::min(run_low, v - 1);
            run_high = std::max(run_high, v - 1);
            if (stamp[v - 1] != mark) {
                stamp[v - 1] = mark;
                run_used++;
            }
        });
    close_run();
    return u;
}

// The vertices the layer's faces use, as count_vertices found them, copied
// from `all` into the layer's block (room for u.nused, made already) in the
// file's order, the faces renumbered in place. Where neither spans serve,
// the vertices are stamped again with `mark`, new to `stamp`; `local` and
// `used` room for a number per vertex, made when first needed.
bool fill_vertices(Layer& l, const Vertex* all, size_t nv, const VertexUse& u, int32_t* stamp, int32_t mark,
                   int32_t*& local, int32_t*& used, const FaceCollector& faces, int32_t group)
{
    const size_t nused = u.nused;
    const int32_t low = u.low, high = u.high;
    l.nvertices = int32_t(nused);
    if (nused == 0) return true;
    if (size_t(high - low) + 1 == nused) {
        // Every vertex of its span: the span itself, the numbers moved.
        memcpy(l.vertices, all + low, nused * sizeof(Vertex));
        for (int32_t k = 0; k < l.nfacetidx; k++)
            for (int32_t& v : l.facetidx[k].idx)
                if (v > 0) v -= low;
        return true;
    }
    if (u.spans) {
        // Each run's span after the ones before it, its numbers moved to
        // follow theirs.
        int32_t at = 0;
        int32_t fi = 0;
        for (int32_t r = 0; r < faces.nruns; r++) {
            if (faces.runs[r].group != group) continue;
            const int32_t first = fi, end = fi + (faces.run_end(r) - faces.runs[r].first);
            int32_t run_low = INT32_MAX, run_high = -1;
            for (; fi < end; fi++)
                for (int32_t v : l.facetidx[fi].idx)
                    if (v > 0) {
                        run_low = std::min(run_low, v - 1);
                        run_high = std::max(run_high, v - 1);
                    }
            // Every run has a vertex where the spans were taken.
            if (run_high < run_low) continue;
            const size_t span = size_t(run_high - run_low) + 1;
            memcpy(l.vertices + at, all + run_low, span * sizeof(Vertex));
            const int32_t shift = run_low - at;
            for (int32_t f = first; f < end; f++)
                for (int32_t& v : l.facetidx[f].idx)
                    if (v > 0) v -= shift;
            at += int32_t(span);
        }
        return true;
    }
    // Other layers' stamps may have replaced this one's since it was counted.
    for (int32_t k = 0; k < l.nfacetidx; k++)
        for (int32_t v : l.facetidx[k].idx)
            if (v > 0) stamp[v - 1] = mark;
    if (!used && !(used = scratch_array<int32_t>(nv, false))) return false;
    if (!local && !(local = scratch_array<int32_t>(nv, false))) return false;
    // In the file's order: where the vertices lie close together by a walk
    // over their span, else sorted.
    if (size_t(high - low) < 4 * nused) {
        size_t n = 0;
        for (int32_t v = low; v <= high; v++)
            if (stamp[v] == mark) used[n++] = v;
    } else {
        size_t n = 0;
        for (int32_t k = 0; k < l.nfacetidx; k++)
            for (int32_t v : l.facetidx[k].idx)
                if (v > 0 && stamp[v - 1] == mark) {
                    stamp[v - 1] = -mark; // listed
                    used[n++] = v - 1;
                }
        std::sort(used, used + nused);
    }
    for (size_t i = 0; i < nused; i++) {
        local[used[i]] = int32_t(i) + 1;
        l.vertices[i] = all[used[i]];
    }
    for (int32_t k = 0; k < l.nfacetidx; k++)
        for (int32_t& v : l.facetidx[k].idx)
            if (v > 0) v = local[v - 1];
    return true;
}

// One layer per colour, each with a copy of its faces.
int split_by_colour(Vistrel& model, const Vertex* vertices, size_t nv, const FaceCollector& faces,
                    const ColourGroups& groups, const char* stem)
{
    const int32_t ng = groups.count();
    int32_t* stamp = scratch_array<int32_t>(nv, true);
    int32_t* per_group = scratch_array<int32_t>(size_t(ng), true);
    int32_t* local = nullptr;
    int32_t* used = nullptr;
    int rc = stamp && per_group ? 0 : -1;
    for (int32_t r = 0; r < faces.nruns && rc == 0; r++)
        per_group[faces.runs[r].group] += faces.run_end(r) - faces.runs[r].first;
    // Every layer and its block of faces first, then the faces and every
    // block of vertices, then the vertices: blocks of a part's size (often
    // below a huge page each) that malloc lays back to back are made huge
    // pages as runs, where 4 kB faults would cost more than the copy into
    // them.
    Layer** layer_of = rc == 0 ? scratch_array<Layer*>(size_t(ng), true) : nullptr;
    VertexUse* uses = rc == 0 ? scratch_array<VertexUse>(size_t(ng), false) : nullptr;
    BlockSpan* blocks = rc == 0 ? scratch_array<BlockSpan>(size_t(ng), false) : nullptr;
    if (!layer_of || !uses || !blocks) rc = -1;
    size_t nblocks = 0;
    for (int32_t g = 0; g < ng && rc == 0; g++) {
        if (per_group[g] == 0) continue;
        char name[name_size];
        colour_name(name, stem, groups.colour(g));
        Layer* l = new_mesh_layer(name);
        if (!l || model.append_layer(l) != 0) {
            free(l);
            rc = -1;
            break;
        }
        set_colour(*l, groups.colour(g));
        // Sized exactly, so that the huge pages hold no room that is never
        // filled.
        const size_t bytes = size_t(per_group[g]) * sizeof(FacetIdx);
        if (!(l->facetidx = static_cast<FacetIdx*>(malloc(bytes)))) {
            rc = -1;
            break;
        }
        advise_huge_pages(l->facetidx, bytes);
        blocks[nblocks++] = BlockSpan{l->facetidx, bytes};
        layer_of[g] = l;
    }
    if (rc == 0) advise_huge_runs(blocks, nblocks);
    nblocks = 0;
    for (int32_t g = 0; g < ng && rc == 0; g++) {
        if (per_group[g] == 0) continue;
        Layer& l = *layer_of[g];
        // The group's runs, in the file's order.
        size_t at = 0;
        for (int32_t r = 0; r < faces.nruns; r++)
            if (faces.runs[r].group == g) {
                const size_t k = size_t(faces.run_end(r) - faces.runs[r].first);
                memcpy(l.facetidx + at, faces.faces + faces.runs[r].first, k * sizeof(FacetIdx));
                at += k;
            }
        l.nfacetidx = per_group[g];
        uses[g] = count_vertices(l, stamp, g + 1, faces, g);
        if (uses[g].nused == 0) continue;
        const size_t bytes = uses[g].nused * sizeof(Vertex);
        if (!(l.vertices = static_cast<Vertex*>(malloc(bytes)))) {
            rc = -1;
            break;
        }
        advise_huge_pages(l.vertices, bytes);
        blocks[nblocks++] = BlockSpan{l.vertices, bytes};
    }
    if (rc == 0) advise_huge_runs(blocks, nblocks);
    for (int32_t g = 0; g < ng && rc == 0; g++)
        if (per_group[g] != 0 &&
            !fill_vertices(*layer_of[g], vertices, nv, uses[g], stamp, ng + g + 1, local, used, faces, g))
            rc = -1;
    free(layer_of);
    free(uses);
    free(blocks);
    free(stamp);
    free(per_group);
    free(local);
    free(used);
    return rc;
}

} // namespace

FaceCollector::~FaceCollector()
{
    clear();
}

void FaceCollector::clear()
{
    free(faces);
    free(runs);
    faces = nullptr;
    runs = nullptr;
    n = nruns = 0;
    room = 0;
    current = -1;
}

bool FaceCollector::reserve(size_t want)
{
    // A room of the growth policy's form, so that the block serves a layer
    // as any other does.
    const size_t grown = growth::capacity_of(want < size_t(INT32_MAX) ? want : size_t(INT32_MAX));
    if (grown <= room) return true;
    if (grown > SIZE_MAX / sizeof(FacetIdx)) return false;
    FacetIdx* f = static_cast<FacetIdx*>(realloc(faces, grown * sizeof(FacetIdx)));
    if (!f) return false;
    // What is not yet written faults in as huge pages.
    advise_huge_pages(f + room, (grown - room) * sizeof(FacetIdx));
    faces = f;
    room = grown;
    return true;
}

bool FaceCollector::start_run(int32_t g)
{
    if (n == INT32_MAX || g < 0) return false;
    if (!growth::append(runs, nruns, Run{g, n})) return false;
    current = g;
    return true;
}

int add_mesh_layers(Vistrel& model, Vertex*& vertices, int32_t nvertices, FaceCollector& faces,
                    const ColourGroups* groups, const char* stem)
{
    int rc = 0;
    if (groups && groups->count() > 1 && !groups->overflowed()) {
        rc = split_by_colour(model, vertices, size_t(nvertices), faces, *groups, stem);
    } else {
        Layer* l = new_mesh_layer(stem);
        if (!l || model.append_layer(l) != 0) {
            free(l);
            rc = -1;
        } else {
            if (groups && groups->overflowed())
                set_colour(*l, groups->mean());
            else if (groups && groups->count() == 1)
                set_colour(*l, groups->colour(0));
            l->vertices = vertices;
            l->nvertices = nvertices;
            vertices = nullptr;
            l->facetidx = faces.faces;
            l->nfacetidx = faces.n;
            faces.faces = nullptr;
        }
    }
    free(vertices);
    vertices = nullptr;
    faces.clear();
    return rc;
}

} // namespace vistrel
