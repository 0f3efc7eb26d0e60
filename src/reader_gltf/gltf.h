// The glTF 2.0 importer: a .gltf (JSON, its buffers in files beside it or in
// data: URIs) or a .glb (the JSON and a binary chunk in one file). The
// meshes that the scene's node tree places become the model's faces, their
// nodes' transforms applied, Y-up turned into the model's Z-up; a layer per
// material, with the base colour as the layer's diffuse.
//
// Which nodes: those of the scene the file names ("scene", else the first);
// a file without scenes gives the trees of its nodes that are no node's
// child, and a file without nodes each of its meshes once, as it lies.
// Nodes outside the scene are not part of what the file shows: left out.
//
// Layers: one per material that a primitive names, named as the material
// (else as the first mesh that uses it); the primitives without a material
// of each mesh make one layer more, named as the mesh. Triangles, strips and
// fans become triangles; points and lines have no faces and are skipped.
#ifndef VISTREL_GLTF_H
#define VISTREL_GLTF_H

#include <cstddef>
#include <cstdint>

#include "vistrel/model.h"

namespace vistrel {

// How the reader takes a file: at most `max_placed` vertices, faces and node
// visits made by the scene in all, so that a few bytes of nodes placing one
// mesh many times cannot ask for more than any memory holds. -1, the
// default: GLTF::placed_per_byte for each byte read (the file and the
// buffers it names), and at least GLTF::placed_at_least. Tests and fuzzers
// set it small.
struct GltfOptions {
    int64_t max_placed = -1;
};

class GLTF : public Vistrel {
  public:
    explicit GLTF(const char* filename, const GltfOptions& options = {});
    ~GLTF() override;
    const char* model_type() override;

    // 0 once the file was read; -1 after a message when it cannot be read or
    // is refused, or when memory ran out.
    int read_file(const char* filename);
    // The walk over a whole .gltf or .glb held in memory (`size` bytes, only
    // read). Buffers in files are looked for in `folder` (null: none can be
    // read, and a file naming one is refused). 0, or -1 after a message, or
    // without one when memory ran out (ran_out_of_memory then says so).
    int read_buffer(const unsigned char* data, size_t size, const char* folder);
    bool ran_out_of_memory() const { return out_of_memory; }

    // The placement cap's default: so many per byte read, and at least so many.
    static constexpr int64_t placed_per_byte = 2;
    static constexpr int64_t placed_at_least = 65536;
    // How deep nodes may hang below a scene's roots.
    static constexpr int max_node_depth = 256;

  private:
    const GltfOptions options;
    bool out_of_memory;
};

} // namespace vistrel

#endif
