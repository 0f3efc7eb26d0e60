// Benchmark inputs, generated: 3DS files of many objects with materials and
// material groups, and DXF files of polyface meshes and 3DFACEs on one layer
// or spread over many layers.
#ifndef VISTREL_BENCH_GENERATE_H
#define VISTREL_BENCH_GENERATE_H

#include <cstddef>
#include <string>
#include <vector>

// About `bytes` of 3DS: objects of up to 65535 vertices, `materials`
// materials, each object divided by two material groups.
std::vector<unsigned char> big_3ds(size_t bytes, int materials);

// About `bytes` of DXF: half polyface meshes, half 3DFACEs, over `layers`
// layers (the geometry is the same whatever the layer count).
std::string big_dxf(size_t bytes, int layers);

#endif
