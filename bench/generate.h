// Benchmark inputs, generated: 3DS files of many objects with materials and
// material groups, DXF files of polyface meshes and 3DFACEs on one layer
// or spread over many layers, and the text of the mesh formats (OBJ, ASCII
// PLY, OFF) or models for our writers to write the others. Each comes with the counts our importer must
// give for it, checked before anything is timed.
#ifndef VISTREL_BENCH_GENERATE_H
#define VISTREL_BENCH_GENERATE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Counts {
    int64_t layers = 0, vertices = 0, facetidx = 0, facets = 0;
    bool operator==(const Counts&) const = default;
};

struct Generated {
    std::vector<unsigned char> bytes;
    Counts expect;
    int64_t objects = 0;   // 3DS objects, or DXF entities (polyfaces and 3DFACEs)
    int64_t triangles = 0; // 3DS: faces in the file; DXF: polyface faces plus 3DFACEs
};

// About `bytes` of 3DS: objects of `grid` x `grid` vertices (at most 181, so
// that an object stays within 3DS's 65535 faces), `materials` materials, each
// object divided by two material groups.
Generated big_3ds(size_t bytes, int materials, int grid);

// About `bytes` of DXF: half polyface meshes of `grid` x `grid` vertices,
// half groups of `faces_per_group` 3DFACEs, each entity on the next of
// `layers` layers in turn (the geometry is the same whatever the layer
// count; small entities reach every layer of many).
Generated big_dxf(size_t bytes, int layers, int grid = 20, int faces_per_group = 200);

// About `bytes` of OBJ: objects of `grid` x `grid` vertices written as
// Blender writes them (six decimals), two triangles per cell, each object
// under the next of `materials` materials in turn; with `attributes`, a
// texture coordinate and a normal for each vertex and faces of "v/vt/vn"
// corners.
Generated big_obj(size_t bytes, int materials, bool attributes, int grid = 100, const char* mtllib = nullptr);

// The MTL file of the materials big_obj names, each a colour of its own.
std::string obj_materials(int materials);

// About `bytes` of ASCII PLY or of OFF: objects of `grid` x `grid` vertices
// (six decimals), two triangles per cell, in one vertex list and one face
// list without colours (one layer).
Generated big_ply_ascii(size_t bytes, int grid = 100);
Generated big_off(size_t bytes, int grid = 100);

namespace vistrel {
class Vistrel;
}

// A model of `layers` layers of `grid` x `grid` vertices, two indexed
// triangles per cell, each layer named apart and given the next of
// `colours` diffuse colours in turn (colours repeat so that a format that
// keeps colours but no layers still makes few layers). The caller deletes it.
vistrel::Vistrel* grid_model(int layers, int grid, int colours);

#endif
