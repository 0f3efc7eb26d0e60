// The state of one glTF read, freed when the read ends: the JSON, the lists
// of the file's objects, the buffers loaded so far and the layers made.
#ifndef VISTREL_GLTF_READ_H
#define VISTREL_GLTF_READ_H

#include <cstddef>
#include <cstdint>

#include "model/repeated_message.h"
#include "reader_gltf/gltf.h"
#include "reader_gltf/gltf_json.h"

#include <sys/types.h>

namespace vistrel {

// An affine map of glTF space: out = m (x, y, z, 1). `identity` marks the
// map that changes nothing, which is applied by copying, so that positions
// under untransformed nodes come through bit for bit.
struct Affine {
    double m[3][4];
    bool identity;
};

// One of the file's lists ("accessors", "nodes", ...): the token of each entry.
struct JsonList {
    int32_t* at = nullptr;
    int32_t n = 0;
};

// A buffer once found: its declared bytes, in the file's bytes, a decoded
// data: URI or a file read beside the model.
struct BufferBytes {
    const unsigned char* bytes;
    uint64_t length;
    bool found;
};

// A file read for a buffer, kept for every buffer that names it again.
struct BufferFile {
    dev_t dev;
    ino_t ino;
    unsigned char* data;
    uint64_t size;
};

// The elements of an accessor, checked to lie within their buffer: element i
// at p + i * stride; all zeros when the accessor has no bufferView.
struct Elements {
    const unsigned char* p;
    uint64_t stride;
    uint64_t count;
    unsigned size; // bytes of one element (a component of indices)
    bool zeros;
};

enum AccessorUse { use_positions, use_indices };

// What each object the walk visits again and again says, read at its first
// visit, so that a visit costs the same whatever members an object holds.
struct AccessorEntry {
    Elements elements;
    uint8_t use; // 0 until resolved, else the AccessorUse + 1 it was resolved for
};
struct NodeInfo {
    int32_t transform; // into GltfRead::transforms; -1 for a node that changes nothing
    int32_t mesh;      // -1 for none
    int32_t children;  // the token of the list, -1 for none
    bool ready, camera;
};
struct PrimitiveInfo {
    uint64_t position, indices;
    int32_t material; // -1 for none
    uint8_t mode;
    bool has_position, has_indices, draco;
};
struct MeshInfo {
    PrimitiveInfo* primitives; // those read so far
    int32_t n;
    int32_t next; // the token of the next primitive to read, -1 after the last
    bool started;
};

// What the first walk found a layer will hold.
struct LayerPlan {
    uint64_t vertices, faces;
};

struct GltfRead {
    GltfRead(GLTF& model, const GltfOptions& options, const char* folder);
    ~GltfRead();
    GltfRead(const GltfRead&) = delete;
    GltfRead& operator=(const GltfRead&) = delete;

    GLTF& model;
    const GltfOptions& options;
    const LogFn log;
    // Where buffer files are looked for, ending in '/' or empty; null: nowhere.
    const char* const folder;
    Json json;

    // The .glb's BIN chunk.
    const unsigned char* bin = nullptr;
    uint64_t bin_length = 0;
    bool has_bin = false;
    bool glb = false;

    JsonList accessors, views, buffers, meshes, materials, nodes, scenes, cameras;
    BufferBytes* buffer_bytes = nullptr;
    unsigned char** decoded = nullptr; // per buffer: its data: URI's bytes, owned
    BufferFile* files = nullptr;
    int32_t nfiles = 0;
    // The layer (list position) of each material, and of each mesh's
    // primitives without one; -1 until made.
    int32_t* material_layer = nullptr;
    int32_t* mesh_layer = nullptr;
    // Nodes on the path from the root being walked.
    unsigned char* on_path = nullptr;
    // Per layer, what it will hold.
    LayerPlan* plans = nullptr;
    AccessorEntry* accessor_cache = nullptr;
    NodeInfo* node_info = nullptr;
    Affine* transforms = nullptr;
    int32_t ntransforms = 0;
    MeshInfo* mesh_info = nullptr;
    // The second walk, which fills the arrays the first planned; it makes as
    // many placements as the first made.
    bool placing = false;
    int64_t planned_charges = 0, charges = 0;

    // Bytes read: the file and the buffers' files, for the placement cap.
    uint64_t bytes_read = 0;
    int64_t placed = 0;
    bool stopped = false;
    bool out_of_memory = false;

    RepeatedMessage no_faces{"A primitive of points or lines has no faces: skipped\n"};
    RepeatedMessage no_position{"A primitive without POSITION has no faces: skipped\n"};
    RepeatedMessage node_cycle{"A node that is its own ancestor is skipped there\n"};
    RepeatedMessage node_too_deep{"A node too deep in the node tree is skipped\n"};

    int run(const unsigned char* data, size_t size);

    // ---- gltf_data.cpp ----
    // The accessor's elements for its use, every range checked; 0, or -1
    // after a message (or out of memory).
    int accessor(uint64_t index, AccessorUse use, Elements& out);
    int resolve_accessor(uint64_t index, AccessorUse use, Elements& out);
    int buffer(uint64_t index, const BufferBytes*& out);
    int data_uri(int32_t index, const char* uri, size_t n, uint64_t length);
    int file_uri(int32_t index, const char* uri, size_t n, uint64_t length);

    // ---- gltf.cpp ----
    int fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int no_memory();
    int list(const char* name, JsonList& out);
    // A member that must be a whole number when present: 0 (with *present),
    // or -1 after a message naming `what`.
    int whole_member(int32_t object, const char* name, uint64_t& v, bool& present, const char* what, int64_t which);
    // An index into a list, which must hold it: -1 after a message.
    int entry(const JsonList& list, uint64_t index, const char* kind, const char* from, int64_t which, int32_t& token);
    bool charge(uint64_t n);
    int check_extensions();
    int walk_scene();
    int place_tree(uint64_t root, const char* from, int64_t which);
    int enter_node(uint64_t index, const Affine& parent, int depth, const char* from, int64_t which, bool& entered,
                   Affine& global, int32_t& children);
    int node_transform(int32_t node, int64_t index, Affine& local);
    int read_node(int32_t node, int32_t index, NodeInfo& info);
    int place_mesh(int32_t index, const Affine& at);
    int read_primitive(int32_t mesh, int32_t k, int32_t token, PrimitiveInfo& info);
    int place_primitive(int32_t mesh, int32_t k, const PrimitiveInfo& info, const Affine& at);
    int layer_for(int32_t material, int32_t mesh, Layer*& out, int32_t& pos);
    int allocate_plan();
    int read_material(int32_t material, Layer& l);
    void take_camera(const Affine& at);
};

} // namespace vistrel

#endif
