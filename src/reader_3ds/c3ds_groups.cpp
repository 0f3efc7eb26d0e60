// The 3DS material groups: an object whose faces its groups divide becomes
// one layer per group, each with just the vertices its faces use, and the
// object keeps the faces no group took.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "model/growth.h"
#include "model/names.h"
#include "reader_3ds/c3ds.h"
#include "reader_3ds/c3ds_faces.h"
#include "reader_3ds/c3ds_plan.h"

namespace vistrel {

using namespace c3ds_faces;

namespace {

// The vertices a gathering takes from: a layer's, or a vertex list where the
// file holds it (not aligned for a Vertex, so only ever copied as bytes).
struct VertexSource {
    const unsigned char* vertices;
    int32_t nvertices;
};

VertexSource vertices_of(const Layer& l)
{
    return {reinterpret_cast<const unsigned char*>(l.vertices), l.nvertices};
}

// Collects chosen faces of a layer into a new vertex and face list that hold
// only the vertices those faces use, renumbered in the order of first use.
// Faces whose number or vertex numbers fall outside the layer are dropped.
template <class Faces> struct Gather {
    const VertexSource src; // the layer's vertices
    const Faces faces;
    // One entry per vertex of src, owned by the caller and shared by every
    // gathering from src: base plus the new number for a vertex this
    // gathering took, anything below base otherwise. Epoch stamps: each
    // gathering starts its base past the numbers the earlier ones gave, so
    // their entries read as stale and none has to be reset; the caller keeps
    // base + nvertices in range.
    int32_t* const renumber;
    const int32_t base;
    Vertex* vertices = nullptr;
    int32_t nvertices = 0;
    FacetIdx* facetidx = nullptr;
    int32_t nfacetidx = 0;

    Gather(const VertexSource& layer, const Faces& from, int32_t* shared_renumber, int32_t first)
        : src(layer), faces(from), renumber(shared_renumber), base(first)
    {
    }
    ~Gather()
    {
        free(vertices);
        free(facetidx);
    }
    Gather(const Gather&) = delete;
    Gather& operator=(const Gather&) = delete;

    // Room for `nfaces` faces of `distinct` faces of src: at most three new
    // vertices for each distinct face. The blocks come from `take(bytes)`,
    // the reader's plan.
    template <class Take> bool reserve(size_t nfaces, size_t distinct, Take take)
    {
        const size_t vmax = c3ds_plan::gather_vertices(size_t(src.nvertices), faces.n, distinct);
        if (vmax && !(vertices = static_cast<Vertex*>(take(vmax * sizeof(Vertex))))) return false;
        if (nfaces && !(facetidx = static_cast<FacetIdx*>(take(nfaces * sizeof(FacetIdx))))) return false;
        return true;
    }

    // Adds the faces numbered face_at(0) ... face_at(count - 1), in that
    // order, calling taken(face) for each one added. A face numbered past
    // the faces, or with a vertex past the vertices, is dropped.
    template <class FaceAt, class Taken> void add(size_t count, FaceAt face_at, Taken taken)
    {
        // All in locals, so that no store below can be taken to change them.
        const Faces from = faces;
        const uint32_t nv = uint32_t(src.nvertices);
        const unsigned char* const old_vertices = src.vertices;
        int32_t* const numbers = renumber;
        const int32_t first = base;
        Vertex* const new_vertices = vertices;
        int32_t nnew = nvertices;
        FacetIdx* out = facetidx + nfacetidx;
        for (size_t i = 0; i < count; i++) {
            const size_t face = face_at(i);
            if (face >= from.n) continue;
            uint32_t v[3];
            from.get(face, v[0], v[1], v[2]);
            if (!((v[0] < nv) & (v[1] < nv) & (v[2] < nv))) continue;
            for (int k = 0; k < 3; k++) {
                int32_t r = numbers[v[k]];
                if (r < first) {
                    r = first + nnew;
                    numbers[v[k]] = r;
                    // NOLINTNEXTLINE(clang-analyzer-core.NonNullParamChecker): nv > 0
                    memcpy(new_vertices + nnew++, old_vertices + size_t(v[k]) * sizeof(Vertex), sizeof(Vertex));
                }
                out->idx[k] = r - first + 1;
            }
            out->idx[3] = -1;
            out++;
            taken(face);
        }
        nvertices = nnew;
        nfacetidx = int32_t(out - facetidx);
    }

    // Hands the lists over to `dst`, whose own lists are released.
    void give(Layer& dst)
    {
        free(dst.vertices);
        free(dst.facetidx);
        if (nvertices == 0) {
            free(vertices);
            vertices = nullptr;
        }
        if (nfacetidx == 0) {
            free(facetidx);
            facetidx = nullptr;
        }
        dst.vertices = vertices;
        dst.nvertices = nvertices;
        dst.facetidx = facetidx;
        dst.nfacetidx = nfacetidx;
        vertices = nullptr;
        facetidx = nullptr;
    }
};

// The file's list that faces come from, when they are read in place.
inline const unsigned char* list_of(const ListFaces& f)
{
    return f.at;
}
inline const unsigned char* list_of(const LayerFaces&)
{
    return nullptr;
}

// Adds the `n` faces a group lists (16-bit numbers at `list`) to the
// gathering, marks them taken, and moves the division's numbering past the
// vertices the group took.
template <class Faces> void add_group(Gather<Faces>& g, SplitState& split, const unsigned char* list, size_t n)
{
    unsigned char* const taken = split.taken;
    int32_t took = 0;
    // Faces are only added below the count, which split.taken covers.
    g.add(
        n, [list](size_t i) { return size_t(get_u16(list + 2 * i)); },
        [taken, &took](size_t face) {
            took += 1 - taken[face]; // NOLINT(clang-analyzer-core.NullDereference)
            taken[face] = 1;
        });
    split.took += took;
    split.base += g.nvertices;
}

enum Kept { kept_some, kept_none, kept_no_memory };

// Gives `L` the faces of `from` no group took, with just the vertices they
// use (from `vertices`, L's own), its lists from `take(bytes)`; kept_none
// (L as it was) when no face is left.
template <class Faces, class Take>
Kept keep_faces(SplitState& split, Layer& L, const VertexSource& vertices, const Faces& from, Take take)
{
    if (!split.cover_vertices(L.nvertices)) return kept_no_memory;
    Gather<Faces> g(vertices, from, split.renumber, split.base);
    const size_t untaken = from.n - size_t(split.took);
    if (!g.reserve(untaken, untaken, take)) return kept_no_memory;
    const unsigned char* const taken = split.taken;
    const size_t ntaken = size_t(split.ntaken);
    // A face a group took is skipped: its number is put past the faces.
    g.add(
        from.n, [taken, ntaken](size_t i) { return i < ntaken && taken[i] ? SIZE_MAX : i; }, [](size_t) {});
    // Past its numbers too, for the next object a worker divides.
    split.base += g.nvertices;
    if (g.nfacetidx == 0) return kept_none;
    g.give(L);
    return kept_some;
}

struct LayerMaterial {
    float diffuse[3], ambient[3], specular[3];
    float transparency, shininess, shinystrength;
    int32_t hastexture;
    char texturefile[name_size];

    explicit LayerMaterial(const Layer& l)
    {
        memcpy(diffuse, l.diffuse, sizeof diffuse);
        memcpy(ambient, l.ambient, sizeof ambient);
        memcpy(specular, l.specular, sizeof specular);
        transparency = l.transparency;
        shininess = l.shininess;
        shinystrength = l.shinystrength;
        hastexture = l.hastexture;
        memcpy(texturefile, l.texturefile, sizeof texturefile);
    }
    void put(Layer& l) const
    {
        memcpy(l.diffuse, diffuse, sizeof diffuse);
        memcpy(l.ambient, ambient, sizeof ambient);
        memcpy(l.specular, specular, sizeof specular);
        l.transparency = transparency;
        l.shininess = shininess;
        l.shinystrength = shinystrength;
        l.hastexture = hastexture;
        memcpy(l.texturefile, texturefile, sizeof texturefile);
    }
};

} // namespace

int C3DS::material_group_chunk(const unsigned char* data, int length)
{
    if (!current_layer) {
        log("A layer has not been selected\n");
        return -1;
    }
    ByteReader r = chunk_data(data, length);
    const char* material = r.cstr();
    uint16_t n;
    if (!material || !r.u16(n)) return -1;
    const unsigned char* faces = r.take(size_t(n) * 2);
    if (!faces) return -1;

    Layer& L = *current_layer;
    // A group of all the object's faces gives the object its material.
    const LayerMaterial own(L);
    apply_material(L, material);
    const int32_t nfaces = face_count(L);
    if (n == nfaces) return length;

    // A group of some: its layer takes the material over the object's own,
    // which the object then takes back. Each step names the material, and
    // an unknown name is said at each.
    apply_material(L, material);
    if (split_layer != &L) {
        // A division starts: nothing of this object is taken yet.
        if (settle_split_layer() != 0) return -1;
        split_layer = &L;
    }
    // Room for vertices and faces that lists added since the last group;
    // the steps of a read that fills its arrays later make their own.
    if (!steps && (!split.cover_vertices(L.nvertices) || !split.cover_faces(nfaces))) return no_memory();
    Layer* N = static_cast<Layer*>(calloc(1, sizeof(Layer)));
    if (!N) return no_memory();
    const int took = pending_faces ? take_group(ListFaces{pending_faces, size_t(npending_faces)}, faces, n, *N)
                                   : take_group(LayerFaces{L.facetidx, size_t(L.nfacetidx)}, faces, n, *N);
    if (took != 0) {
        free(N);
        return -1;
    }
    LayerMaterial(L).put(*N);
    join_names(N->name, L.name, material);
    if (append_layer(N) != 0) {
        if (steps) {
            // The group's step goes with it.
            steps->nsteps--;
            free(steps->steps[steps->nsteps].vertices);
            free(steps->steps[steps->nsteps].facetidx);
        }
        free(N->vertices);
        free(N->facetidx);
        free(N);
        return no_memory();
    }
    apply_material(*N, material);
    own.put(L);
    return length;
}

// Gathers the `n` faces a group lists (16-bit numbers at `list`) from
// split_layer into `N`, and marks them taken. Its arrays are sized by the
// faces the list names that the object has, not by the numbers it holds.
template <class Faces> int C3DS::take_group(const Faces& from, const unsigned char* list, size_t n, Layer& N)
{
    size_t named, distinct;
    if (!group_faces.count(list, n, from.n, named, distinct)) return no_memory();
    Gather<Faces> g(vertices_of(*split_layer), from, split.renumber, split.base);
    if (!g.reserve(named, distinct, [this](size_t bytes) { return take_block(bytes); })) return no_memory();
    if (steps) {
        // Gathered once the walk is done, into the blocks taken now.
        DecodeStep s{};
        s.kind = DecodeStep::take_group;
        s.n = int32_t(n);
        s.nvertices = split_layer->nvertices;
        s.nfaces = int32_t(from.n);
        s.object = split_layer;
        s.group = &N;
        s.src = list;
        s.pending = list_of(from);
        s.vertices = g.vertices;
        s.facetidx = g.facetidx;
        if (!steps->add(s)) return no_memory();
        g.vertices = nullptr;
        g.facetidx = nullptr;
        return 0;
    }
    add_group(g, split, list, n);
    g.give(N);
    return 0;
}

void C3DS::delete_layer()
{
    if (!split_layer || nlayers == 0) return;
    // Searched from the end: only the object's own group layers follow it,
    // so removing one costs what that object holds, not the whole list.
    int32_t i = nlayers - 1;
    while (i >= 0 && layers[i] != split_layer)
        i--;
    if (i < 0) return;
    memmove(layers + i, layers + i + 1, size_t(nlayers - i - 1) * sizeof(Layer*));
    nlayers--;
    if (current_layer == split_layer) current_layer = nullptr;
    free(split_layer->vertices);
    free(split_layer->facets);
    free(split_layer->facetidx);
    free(split_layer);
}

bool SplitState::cover_faces(int32_t nfaces)
{
    if (nfaces <= ntaken) return true;
    unsigned char* grown = static_cast<unsigned char*>(realloc(taken, size_t(nfaces)));
    if (!grown) return false;
    memset(grown + ntaken, 0, size_t(nfaces - ntaken));
    taken = grown;
    ntaken = nfaces;
    return true;
}

bool SplitState::cover_vertices(int32_t nvertices)
{
    if (nvertices > nrenumber) {
        int32_t* grown = static_cast<int32_t*>(realloc(renumber, size_t(nvertices) * sizeof(int32_t)));
        if (!grown) return false;
        memset(grown + nrenumber, 0xff, size_t(nvertices - nrenumber) * sizeof(int32_t));
        renumber = grown;
        nrenumber = nvertices;
    }
    if (renumber && base > INT32_MAX - nvertices) {
        // Many groups have used up the numbers: every entry starts over.
        memset(renumber, 0xff, size_t(nrenumber) * sizeof(int32_t));
        base = 0;
    }
    return true;
}

void SplitState::reset()
{
    free(taken);
    free(renumber);
    *this = SplitState{};
}

void SplitState::start_object()
{
    if (ntaken) memset(taken, 0, size_t(ntaken));
    took = 0;
}

// Once an object that material groups divided is complete, its own layer
// keeps the faces no group took, with just the vertices they use; a layer
// left without faces is removed.
int C3DS::settle_split_layer()
{
    if (!split_layer) return 0;
    Layer& L = *split_layer;
    const bool pending = pending_faces && &L == current_layer;
    if (steps) {
        // What the groups left is gathered once the walk is done.
        DecodeStep s{};
        s.kind = DecodeStep::settle;
        s.object = &L;
        s.nvertices = L.nvertices;
        s.nfaces = face_count(L);
        s.pending = pending ? pending_faces : nullptr;
        if (!steps->add(s)) return no_memory();
    } else if (split.took == face_count(L)) {
        // Every face went to a group: nothing is left to gather.
        delete_layer();
    } else {
        const int kept = pending ? keep_untaken(ListFaces{pending_faces, size_t(npending_faces)})
                                 : keep_untaken(LayerFaces{L.facetidx, size_t(L.nfacetidx)});
        if (kept != 0) return -1;
    }
    // The faces read in place went to the layers, or with the object.
    if (pending) {
        pending_faces = nullptr;
        npending_faces = 0;
    }
    split_layer = nullptr;
    split.reset();
    return 0;
}

// Leaves split_layer the faces no group took, or removes it when none are.
template <class Faces> int C3DS::keep_untaken(const Faces& from)
{
    const Kept kept = keep_faces(split, *split_layer, vertices_of(*split_layer), from,
                                 [this](size_t bytes) { return take_block(bytes); });
    if (kept == kept_no_memory) return no_memory();
    if (kept == kept_none) delete_layer();
    return 0;
}

// How many faces `L` has, counting a face list still read in place.
int32_t C3DS::face_count(const Layer& L) const
{
    return pending_faces && &L == current_layer ? npending_faces : L.nfacetidx;
}

// Converts a face list read in place into current_layer's facetidx, which
// has no entries while one is pending.
int C3DS::convert_pending_faces()
{
    if (!pending_faces) return 0;
    Layer& l = *current_layer;
    // Sized as the growth policy sizes it, so that face lists that follow
    // can be appended.
    FacetIdx* f = static_cast<FacetIdx*>(take_block(growth::capacity_of(size_t(npending_faces)) * sizeof(FacetIdx)));
    if (!f) return no_memory();
    if (!steps) {
        list_to_facetidx(pending_faces, size_t(npending_faces), f);
    } else if (fill_later(DecodeStep::convert_faces, l, 0, pending_faces, npending_faces) != 0) {
        free(f);
        return -1;
    }
    free(l.facetidx);
    l.facetidx = f;
    l.nfacetidx = npending_faces;
    pending_faces = nullptr;
    npending_faces = 0;
    return 0;
}

namespace {

// A group's step: its faces gathered from the object's vertices as they
// were then into the blocks the walk took for it.
template <class Faces>
void gather_step(SplitState& split, const VertexSource& vertices, const Faces& from, DecodeStep& step)
{
    Gather<Faces> g(vertices, from, split.renumber, split.base);
    g.vertices = step.vertices;
    g.facetidx = step.facetidx;
    step.vertices = nullptr;
    step.facetidx = nullptr;
    add_group(g, split, step.src, size_t(step.n));
    g.give(*step.group);
}

void empty_layer(Layer& l)
{
    free(l.vertices);
    free(l.facets);
    free(l.facetidx);
    l.vertices = nullptr;
    l.facets = nullptr;
    l.facetidx = nullptr;
    l.nvertices = l.nfacets = l.nfacetidx = 0;
}

} // namespace

bool DecodeSteps::add(const DecodeStep& step)
{
    return growth::append(steps, nsteps, step);
}

void DecodeSteps::release()
{
    for (int32_t i = 0; i < nsteps; i++) {
        free(steps[i].vertices);
        free(steps[i].facetidx);
    }
    free(steps);
    steps = nullptr;
    nsteps = 0;
}

ObjectFilled fill_object(DecodeStep* steps, size_t n, SplitState& split)
{
    // An object of one vertex list is divided from the list where the file
    // holds it: its own copy is needed only where no settled division
    // replaces its vertices.
    const DecodeStep* only_list = nullptr;
    int lists = 0;
    for (size_t i = 0; i < n; i++)
        if (steps[i].kind == DecodeStep::copy_vertices) {
            only_list = &steps[i];
            lists++;
        }
    const bool in_place = lists == 1 && only_list->at == 0;
    bool settled = false;
    ObjectFilled filled{false, false};
    split.start_object();
    for (size_t i = 0; i < n; i++) {
        DecodeStep& step = steps[i];
        Layer& L = *step.object;
        const VertexSource vertices = in_place ? VertexSource{only_list->src, L.nvertices} : vertices_of(L);
        switch (step.kind) {
        case DecodeStep::copy_vertices:
            if (!in_place) memcpy(L.vertices + step.at, step.src, size_t(step.n) * sizeof(Vertex));
            break;
        case DecodeStep::convert_faces: list_to_facetidx(step.src, size_t(step.n), L.facetidx + step.at); break;
        case DecodeStep::take_group: {
            if (filled.out_of_memory || !split.cover_vertices(step.nvertices) || !split.cover_faces(step.nfaces)) {
                // The group's layer stays empty, the object whole.
                filled.out_of_memory = true;
                break;
            }
            // The object as the group found it: later lists only add to it.
            const VertexSource then{vertices.vertices, step.nvertices};
            if (step.pending)
                gather_step(split, then, ListFaces{step.pending, size_t(step.nfaces)}, step);
            else
                gather_step(split, then, LayerFaces{L.facetidx, size_t(step.nfaces)}, step);
            break;
        }
        case DecodeStep::settle: {
            if (filled.out_of_memory) break;
            const auto take = [](size_t bytes) { return malloc(bytes); };
            const Kept kept = split.took == step.nfaces ? kept_none
                              : step.pending
                                  ? keep_faces(split, L, vertices, ListFaces{step.pending, size_t(step.nfaces)}, take)
                                  : keep_faces(split, L, vertices, LayerFaces{L.facetidx, size_t(step.nfaces)}, take);
            if (kept == kept_no_memory) {
                filled.out_of_memory = true;
            } else if (kept == kept_none) {
                // Removed from the model by the calling thread.
                empty_layer(L);
                filled.emptied = true;
            }
            settled = kept != kept_no_memory;
            split.start_object();
            break;
        }
        }
    }
    if (in_place && !settled) {
        // The object keeps the list: in a block of its own, which the walk
        // may have left to this step.
        Layer& L = *only_list->object;
        if (!L.vertices)
            L.vertices = static_cast<Vertex*>(malloc(growth::capacity_of(size_t(L.nvertices)) * sizeof(Vertex)));
        if (L.vertices) {
            memcpy(L.vertices, only_list->src, size_t(only_list->n) * sizeof(Vertex));
        } else {
            L.nvertices = 0;
            filled.out_of_memory = true;
        }
    }
    return filled;
}

} // namespace vistrel
