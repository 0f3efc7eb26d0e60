// The faces of a layer as the writers of other formats write them, and the
// check of the whole model made before any of them builds a byte.
#ifndef VISTREL_LAYER_SHAPES_H
#define VISTREL_LAYER_SHAPES_H

#include <cstdint>
#include <cstring>

#include "vistrel/model.h"

namespace vistrel {

// A free facet's corner with a coordinate of this or below is unused (the
// DXF reader's mark for a corner that was not given).
constexpr float unused_coordinate = -1e9f;

// What a layer gives the writers. Its written vertices are its own vertices
// followed by the written corners of its facets that make a face. A face is
// an indexed face or facet written with its used corners in order, each
// corner that repeats one before it left out (face_corners); with fewer than
// 3 corners left it is no face.
struct LayerShape {
    int64_t nvertices; // written vertices: own vertices + facet corners kept
    int64_t nfaces;
    int64_t nquads;
};

// Checks every vertex number of every layer, and that every coordinate
// written (the vertices of a layer with faces, the written corners of its
// facets) is a finite number, and measures the layers: a malloc'd array of
// one shape per layer, or null after a message naming the layer and the
// face, facet or vertex.
LayerShape* measure_layers(const Vistrel& model, LogFn log);

inline bool corner_used(const Vertex& c)
{
    return !(c.x <= unused_coordinate || c.y <= unused_coordinate || c.z <= unused_coordinate);
}

// The corners an indexed face is written with, as vertex numbers (from 1)
// at `idx`: its used ones in order, each number that came before in the
// face left out, so that a 3DFACE whose fourth corner repeats the third is a
// triangle and a triangle with two equal corners is no face. The model keeps
// what its file held; only the written faces lose the repeats. Returns how
// many (fewer than 3: no face).
inline int face_corners(const FacetIdx& f, int32_t idx[4])
{
    // Most faces: three distinct used corners first, so only the fourth needs a look.
    const int32_t a = f.idx[0], b = f.idx[1], c = f.idx[2], d = f.idx[3];
    if (a != -1 && b != -1 && c != -1 && a != b && a != c && b != c) {
        idx[0] = a;
        idx[1] = b;
        idx[2] = c;
        idx[3] = d;
        return d == -1 || d == a || d == b || d == c ? 3 : 4;
    }
    int n = 0;
    for (int32_t v : f.idx) {
        if (v == -1) continue;
        bool repeat = false;
        for (int k = 0; k < n; k++)
            repeat = repeat || idx[k] == v;
        if (!repeat) idx[n++] = v;
    }
    return n;
}

// The same for a free facet: its used corners, each one at the very
// position of a corner before it (bit for bit) left out.
inline int facet_corners(const Facet& f, const Vertex* at[4])
{
    int n = 0;
    for (const Vertex& c : f.corner) {
        if (!corner_used(c)) continue;
        bool repeat = false;
        for (int k = 0; k < n; k++)
            repeat = repeat || memcmp(at[k], &c, sizeof c) == 0;
        if (!repeat) at[n++] = &c;
    }
    return n;
}

// The layer's faces in order, each as its corners' numbers into the written
// vertices (from 0) and their positions.
template <class F> void for_each_face(const Layer& l, F face)
{
    int32_t idx[4];
    const Vertex* at[4];
    for (int32_t i = 0; i < l.nfacetidx; i++) {
        const int n = face_corners(l.facetidx[i], idx);
        if (n < 3) continue;
        for (int k = 0; k < n; k++) {
            idx[k]--;
            at[k] = &l.vertices[idx[k]];
        }
        face(n, idx, at);
    }
    int32_t next = l.nvertices;
    for (int32_t i = 0; i < l.nfacets; i++) {
        const int n = facet_corners(l.facets[i], at);
        if (n < 3) continue;
        for (int k = 0; k < n; k++)
            idx[k] = next + k;
        face(n, idx, at);
        next += n;
    }
}

// The written corners of the facets that make a face: the written vertices
// after the layer's own, in order.
template <class F> void for_each_facet_vertex(const Layer& l, F vertex)
{
    const Vertex* at[4];
    for (int32_t i = 0; i < l.nfacets; i++) {
        const int n = facet_corners(l.facets[i], at);
        if (n < 3) continue;
        for (int k = 0; k < n; k++)
            vertex(*at[k]);
    }
}

} // namespace vistrel

#endif
