#include "reader_gltf/gltf.h"

#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "io/huge_pages.h"
#include "io/open_file.h"
#include "io/read_file.h"
#include "model/byte_reader.h"
#include "model/growth.h"
#include "model/names.h"
#include "reader_gltf/gltf_read.h"

namespace vistrel {

namespace {

constexpr uint32_t glb_magic = 0x46546C67, json_chunk = 0x4E4F534A, bin_chunk = 0x004E4942;
constexpr size_t glb_header = 12, chunk_header = 8;

uint32_t u32_at(const unsigned char* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

Affine identity_map()
{
    Affine a{};
    for (int i = 0; i < 3; i++)
        a.m[i][i] = 1;
    a.identity = true;
    return a;
}

// a after b: (a b) p = a (b p).
Affine compose(const Affine& a, const Affine& b)
{
    if (a.identity) return b;
    if (b.identity) return a;
    Affine c;
    c.identity = false;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 4; j++)
            c.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
        c.m[i][3] += a.m[i][3];
    }
    return c;
}

double determinant(const Affine& a)
{
    const auto& m = a.m;
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// A linear colour component (baseColorFactor) as the display value: the
// sRGB transfer function, the inverse of what the writer applies.
float display_value(double c)
{
    c = c < 0 ? 0 : c > 1 ? 1 : c;
    if (c <= 0.0031308) return float(12.92 * c);
    // c^(1/2.4) = c^(4/12) c^(1/12), from cbrt and sqrt: the plug-ins may
    // not bind the C library's newer pow.
    const double third = std::cbrt(c);
    return float(1.055 * third * std::sqrt(std::sqrt(third)) - 0.055);
}

// The extensions a file may require that change only how it looks (its
// materials, shaders, textures and lights), which the model does without.
bool looks_only(const char* name)
{
    return strncmp(name, "KHR_materials_", 14) == 0 || strncmp(name, "KHR_texture_", 12) == 0 ||
           strncmp(name, "EXT_texture_", 12) == 0 || strcmp(name, "KHR_lights_punctual") == 0 ||
           strcmp(name, "KHR_techniques_webgl") == 0 || strcmp(name, "KHR_technique_webgl") == 0;
}

// The faces of a primitive of `mode` from its corner numbers `corner(i)`,
// numbered from `base1` in the layer: how many, and the largest corner
// number met, for the caller's range check. glTF's order: strips turn every
// other triangle, fans go round their first corner; a mirroring transform
// turns them all.
template <int mode, class Corner>
uint32_t primitive_faces(FacetIdx* out, uint64_t nfaces, Corner corner, uint32_t base1, bool flip)
{
    uint32_t most = 0;
    for (uint64_t f = 0; f < nfaces; f++) {
        uint32_t a, b, c;
        if (mode == 4) {
            a = corner(3 * f);
            b = corner(3 * f + 1);
            c = corner(3 * f + 2);
        } else if (mode == 5) {
            a = corner(f);
            b = corner(f + 1 + (f & 1));
            c = corner(f + 2 - (f & 1));
        } else {
            a = corner(f + 1);
            b = corner(f + 2);
            c = corner(0);
        }
        const uint32_t m = a > b ? a : b;
        most = m > most ? m : most;
        most = c > most ? c : most;
        if (flip) {
            const uint32_t t = b;
            b = c;
            c = t;
        }
        // Wrapped where a number is out of range, which the caller refuses.
        out[f] = {{int32_t(a + base1), int32_t(b + base1), int32_t(c + base1), -1}};
    }
    return most;
}

template <class Corner>
uint32_t faces_of_mode(int mode, FacetIdx* out, uint64_t nfaces, Corner corner, uint32_t base1, bool flip)
{
    return mode == 4   ? primitive_faces<4>(out, nfaces, corner, base1, flip)
           : mode == 5 ? primitive_faces<5>(out, nfaces, corner, base1, flip)
                       : primitive_faces<6>(out, nfaces, corner, base1, flip);
}

// Positions copied Y-up to Z-up, `stride` bytes apart: sixteen bytes at a
// time where the next element follows (it ends at least four bytes later),
// the last alone.
void copy_positions(Vertex* v, const unsigned char* p, uint64_t stride, uint64_t n)
{
    uint64_t i = 0;
#if defined(__SSE2__)
    const __m128 sign = _mm_castsi128_ps(_mm_set_epi32(0, 0, int32_t(0x80000000u), 0));
    for (; i + 1 < n; i++) {
        const __m128 g = _mm_loadu_ps(reinterpret_cast<const float*>(p + i * stride));
        // (x, y, z, next) to (x, z, y, next), z negated; the fourth lane
        // lands on the next vertex, which is written after.
        _mm_storeu_ps(&v[i].x, _mm_xor_ps(_mm_shuffle_ps(g, g, _MM_SHUFFLE(3, 1, 2, 0)), sign));
    }
#endif
    for (; i < n; i++) {
        float g[3];
        memcpy(g, p + i * stride, 12);
        v[i] = {g[0], -g[2], g[1]};
    }
}

// Triangles of tightly packed 32-bit indices, numbered from `base1`: false
// when an index is not below `nvertices` (the caller then finds it). Sixteen
// bytes at a time where the next triangle follows, the last alone.
bool packed_triangles(FacetIdx* out, const unsigned char* p, uint64_t nfaces, uint32_t base1, uint64_t nvertices)
{
    if (nvertices == 0) return nfaces == 0;
    uint64_t f = 0;
    bool bad = false;
#if defined(__SSE2__)
    // Unsigned comparison by signed on biased values.
    const __m128i bias = _mm_set1_epi32(int32_t(0x80000000u));
    const __m128i last = _mm_set1_epi32(int32_t(uint32_t(nvertices - 1) ^ 0x80000000u));
    const __m128i corners = _mm_set_epi32(0, -1, -1, -1), unused = _mm_set_epi32(-1, 0, 0, 0);
    const __m128i base = _mm_set1_epi32(int32_t(base1));
    __m128i beyond = _mm_setzero_si128();
    for (; f + 1 < nfaces; f++) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12 * f));
        beyond = _mm_or_si128(beyond, _mm_and_si128(_mm_cmpgt_epi32(_mm_xor_si128(c, bias), last), corners));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + f),
                         _mm_or_si128(_mm_and_si128(_mm_add_epi32(c, base), corners), unused));
    }
    bad = _mm_movemask_epi8(beyond) != 0;
#endif
    for (; f < nfaces; f++) {
        uint32_t c[3];
        memcpy(c, p + 12 * f, 12);
        bad = bad || c[0] >= nvertices || c[1] >= nvertices || c[2] >= nvertices;
        out[f] = {{int32_t(c[0] + base1), int32_t(c[1] + base1), int32_t(c[2] + base1), -1}};
    }
    return !bad;
}

// The corner numbers of indices of one size, tightly packed or strided.
template <class T>
uint32_t indexed_faces(int mode, FacetIdx* out, uint64_t nfaces, const Elements& e, uint32_t base1, bool flip)
{
    const unsigned char* p = e.p;
    if (e.stride == sizeof(T))
        return faces_of_mode(
            mode, out, nfaces,
            [p](uint64_t i) {
                T v;
                memcpy(&v, p + i * sizeof(T), sizeof(T));
                return uint32_t(v);
            },
            base1, flip);
    const uint64_t stride = e.stride;
    return faces_of_mode(
        mode, out, nfaces,
        [p, stride](uint64_t i) {
            T v;
            memcpy(&v, p + i * stride, sizeof(T));
            return uint32_t(v);
        },
        base1, flip);
}

} // namespace

GltfRead::GltfRead(GLTF& model, const GltfOptions& options, const char* folder)
    : model(model), options(options), log(model.log), folder(folder)
{
}

GltfRead::~GltfRead()
{
    JsonList* const lists[] = {&accessors, &views, &buffers, &meshes, &materials, &nodes, &scenes, &cameras};
    for (JsonList* l : lists)
        free(l->at);
    if (decoded)
        for (int32_t i = 0; i < buffers.n; i++)
            free(decoded[i]);
    free(decoded);
    free(buffer_bytes);
    for (int32_t i = 0; i < nfiles; i++)
        free(files[i].data);
    free(files);
    free(material_layer);
    free(mesh_layer);
    free(on_path);
    free(plans);
    free(accessor_cache);
    free(node_info);
    free(transforms);
    if (mesh_info)
        for (int32_t i = 0; i < meshes.n; i++)
            free(mesh_info[i].primitives);
    free(mesh_info);
}

int GltfRead::fail(const char* format, ...)
{
    char text[768];
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // A message cut short still ends its line.
    if (n >= int(sizeof text)) text[sizeof text - 2] = '\n';
    log("%s", text);
    return -1;
}

int GltfRead::no_memory()
{
    out_of_memory = true;
    return -1;
}

int GltfRead::list(const char* name, JsonList& out)
{
    const int32_t t = json.member(0, name);
    if (t < 0) return 0;
    if (json.kind(t) != json_array) return fail("The file's \"%s\" is not an array\n", name);
    const int32_t n = json.count(t);
    if (n == 0) return 0;
    out.at = static_cast<int32_t*>(malloc(size_t(n) * sizeof(int32_t)));
    if (!out.at) return no_memory();
    int32_t i = 0;
    for (int32_t e = json.first(t); e >= 0; e = json.next(e))
        out.at[i++] = e;
    out.n = n;
    return 0;
}

int GltfRead::whole_member(int32_t object, const char* name, uint64_t& v, bool& present, const char* what,
                           int64_t which)
{
    const int32_t t = json.member(object, name);
    present = t >= 0;
    if (!present) return 0;
    if (!json.whole(t, v))
        return fail("%s %lld: \"%s\" is not a whole number from 0 up\n", what, static_cast<long long>(which), name);
    return 0;
}

int GltfRead::entry(const JsonList& l, uint64_t index, const char* kind, const char* from, int64_t which,
                    int32_t& token)
{
    if (index >= uint64_t(l.n)) {
        if (from)
            return fail("%s %lld names %s %llu, which the file does not have (it has %d)\n", from,
                        static_cast<long long>(which), kind, static_cast<unsigned long long>(index), l.n);
        return fail("The file has no %s %llu (it has %d)\n", kind, static_cast<unsigned long long>(index), l.n);
    }
    token = l.at[index];
    if (json.kind(token) != json_object)
        return fail("The file's %s %llu is not an object\n", kind, static_cast<unsigned long long>(index));
    return 0;
}

bool GltfRead::charge(uint64_t n)
{
    if (stopped) return false;
    // The second walk stops where the first did.
    if (placing) {
        if (charges < planned_charges) {
            charges++;
            return true;
        }
        stopped = true;
        return false;
    }
    int64_t limit = options.max_placed;
    if (limit < 0) {
        const uint64_t by_size = bytes_read < uint64_t(INT64_MAX / GLTF::placed_per_byte)
                                     ? bytes_read * uint64_t(GLTF::placed_per_byte)
                                     : uint64_t(INT64_MAX);
        limit = by_size > uint64_t(GLTF::placed_at_least) ? int64_t(by_size) : GLTF::placed_at_least;
    }
    if (n <= uint64_t(limit) && uint64_t(placed) <= uint64_t(limit) - n) {
        placed += int64_t(n);
        planned_charges++;
        return true;
    }
    stopped = true;
    log("The scene places more than %lld vertices, faces and nodes; the rest is left out\n",
        static_cast<long long>(limit));
    return false;
}

int GltfRead::run(const unsigned char* data, size_t size)
{
    bytes_read = size;
    const char* text = reinterpret_cast<const char*>(data);
    size_t text_length = size;
    if (size >= 4 && u32_at(data) == glb_magic) {
        glb = true;
        if (size < glb_header) return fail("The .glb file is shorter than its 12-byte header\n");
        const uint32_t version = u32_at(data + 4), length = u32_at(data + 8);
        if (version != 2) return fail("GLB version %u is not read (only version 2)\n", version);
        if (length > size)
            return fail("The .glb header gives a length of %u bytes, but the file has %llu\n", length,
                        static_cast<unsigned long long>(size));
        if (length < glb_header) return fail("The .glb header gives a length of %u bytes, less than itself\n", length);
        ByteReader body(data + glb_header, length - glb_header);
        const unsigned char* head = body.take(chunk_header);
        if (!head) return fail("The .glb file has no JSON chunk\n");
        if (u32_at(head + 4) != json_chunk) return fail("The .glb file's first chunk is not its JSON\n");
        const uint32_t json_length = u32_at(head);
        text = reinterpret_cast<const char*>(body.take(json_length));
        if (!text)
            return fail("The .glb JSON chunk of %u bytes runs past the file's end (%llu bytes are left)\n", json_length,
                        static_cast<unsigned long long>(body.left));
        text_length = json_length;
        // The binary chunk, when there is one, comes next; later chunks are
        // someone else's.
        if ((head = body.take(chunk_header)) != nullptr && u32_at(head + 4) == bin_chunk) {
            const uint32_t n = u32_at(head);
            bin = body.take(n);
            if (!bin)
                return fail("The .glb BIN chunk of %u bytes runs past the file's end (%llu bytes are left)\n", n,
                            static_cast<unsigned long long>(body.left));
            bin_length = n;
            has_bin = true;
        }
    } else if (size >= 3 && memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
        // A byte-order mark, which some writers put first.
        text += 3;
        text_length -= 3;
    }

    const JsonParse parsed = json.parse(text, text_length, log);
    if (parsed == json_no_memory) return no_memory();
    if (parsed != json_parsed) return -1;
    if (json.kind(0) != json_object) return fail("The glTF JSON is not an object\n");
    const int32_t version = json.member(json.member(0, "asset"), "version");
    char v[16];
    bool all;
    const int64_t nv = json.string(version, v, sizeof v - 1, &all);
    if (nv < 0) return fail("The file gives no glTF version (asset.version): it is not glTF 2.0\n");
    v[nv] = 0;
    if (!all || nv < 2 || v[0] != '2' || v[1] != '.')
        return fail("glTF %s%s files are not read (only glTF 2.0)\n", v, all ? "" : "...");
    if (check_extensions() != 0) return -1;
    if (list("accessors", accessors) != 0 || list("bufferViews", views) != 0 || list("buffers", buffers) != 0 ||
        list("meshes", meshes) != 0 || list("materials", materials) != 0 || list("nodes", nodes) != 0 ||
        list("scenes", scenes) != 0 || list("cameras", cameras) != 0)
        return -1;
    buffer_bytes = static_cast<BufferBytes*>(calloc(size_t(buffers.n) + 1, sizeof(BufferBytes)));
    decoded = static_cast<unsigned char**>(calloc(size_t(buffers.n) + 1, sizeof(unsigned char*)));
    material_layer = static_cast<int32_t*>(malloc((size_t(materials.n) + 1) * sizeof(int32_t)));
    mesh_layer = static_cast<int32_t*>(malloc((size_t(meshes.n) + 1) * sizeof(int32_t)));
    on_path = static_cast<unsigned char*>(calloc(size_t(nodes.n) + 1, 1));
    accessor_cache = static_cast<AccessorEntry*>(calloc(size_t(accessors.n) + 1, sizeof(AccessorEntry)));
    node_info = static_cast<NodeInfo*>(calloc(size_t(nodes.n) + 1, sizeof(NodeInfo)));
    mesh_info = static_cast<MeshInfo*>(calloc(size_t(meshes.n) + 1, sizeof(MeshInfo)));
    if (!buffer_bytes || !decoded || !material_layer || !mesh_layer || !on_path || !accessor_cache || !node_info ||
        !mesh_info)
        return no_memory();
    for (int32_t i = 0; i < materials.n; i++)
        material_layer[i] = -1;
    for (int32_t i = 0; i < meshes.n; i++)
        mesh_layer[i] = -1;
    // Two walks over the scene: the first checks everything but the indices
    // and counts what each layer holds, the second, after the arrays are
    // allocated, fills them.
    if (walk_scene() != 0 || allocate_plan() != 0) return -1;
    placing = true;
    stopped = false;
    return walk_scene();
}

int GltfRead::check_extensions()
{
    const int32_t required = json.member(0, "extensionsRequired");
    if (required < 0) return 0;
    if (json.kind(required) != json_array) return fail("The file's \"extensionsRequired\" is not an array\n");
    for (int32_t e = json.first(required); e >= 0; e = json.next(e)) {
        char name[80];
        bool all;
        const int64_t n = json.string(e, name, sizeof name - 1, &all);
        if (n < 0) return fail("The file's \"extensionsRequired\" holds something that is not a name\n");
        name[n] = 0;
        if (strcmp(name, "KHR_mesh_quantization") == 0)
            return fail("The file requires KHR_mesh_quantization (quantized positions), which is not read\n");
        if (!all || !looks_only(name))
            return fail("The file requires the extension %s%s, which is not read\n", name, all ? "" : "...");
    }
    return 0;
}

int GltfRead::walk_scene()
{
    if (scenes.n > 0) {
        uint64_t index = 0;
        const int32_t chosen = json.member(0, "scene");
        if (chosen >= 0 && !json.whole(chosen, index))
            return fail("The file's \"scene\" is not a whole number from 0 up\n");
        int32_t scene = -1;
        if (entry(scenes, index, "scene", nullptr, 0, scene) != 0) return -1;
        const int32_t roots = json.member(scene, "nodes");
        if (roots >= 0 && json.kind(roots) != json_array)
            return fail("Scene %llu: its \"nodes\" is not an array\n", static_cast<unsigned long long>(index));
        for (int32_t r = json.first(roots); r >= 0 && !stopped; r = json.next(r)) {
            uint64_t node;
            if (!json.whole(r, node))
                return fail("Scene %llu: its \"nodes\" holds something that is not a node number\n",
                            static_cast<unsigned long long>(index));
            if (place_tree(node, "Scene", int64_t(index)) != 0) return -1;
        }
        return 0;
    }
    if (nodes.n > 0) {
        // No scene: the trees of the nodes that are no node's child.
        unsigned char* child = static_cast<unsigned char*>(calloc(size_t(nodes.n), 1));
        if (!child) return no_memory();
        int result = 0;
        for (int32_t i = 0; i < nodes.n && result == 0; i++) {
            const int32_t children = json.member(nodes.at[i], "children");
            for (int32_t c = json.first(children); c >= 0 && result == 0; c = json.next(c)) {
                uint64_t k;
                if (!json.whole(c, k) || k >= uint64_t(nodes.n))
                    result = fail("Node %d names a child that is not one of the file's %d nodes\n", i, nodes.n);
                else
                    child[k] = 1;
            }
        }
        for (int32_t i = 0; i < nodes.n && result == 0 && !stopped; i++)
            if (!child[i]) result = place_tree(uint64_t(i), nullptr, 0);
        free(child);
        return result;
    }
    // Neither scenes nor nodes: every mesh once, as it lies.
    const Affine as_is = identity_map();
    for (int32_t i = 0; i < meshes.n && !stopped; i++)
        if (place_mesh(i, as_is) != 0) return -1;
    return 0;
}

int GltfRead::place_tree(uint64_t root, const char* from, int64_t which)
{
    // The path from the root, walked without recursion: each frame a node,
    // its map to glTF space and its next child.
    struct Frame {
        int32_t node = -1;
        int32_t child;
        Affine global;
    };
    Frame* frames = static_cast<Frame*>(malloc(sizeof(Frame) * (GLTF::max_node_depth + 1)));
    if (!frames) return no_memory();
    int depth = 0;
    bool entered;
    Affine global;
    int32_t children;
    int result = enter_node(root, identity_map(), 0, from, which, entered, global, children);
    if (result == 0 && entered) frames[depth++] = {int32_t(root), json.first(children), global};
    while (result == 0 && depth > 0 && !stopped) {
        Frame& top = frames[depth - 1];
        if (top.child < 0) {
            on_path[top.node] = 0;
            depth--;
            continue;
        }
        const int32_t c = top.child;
        top.child = json.next(c);
        uint64_t k;
        if (!json.whole(c, k)) {
            result = fail("Node %d: its \"children\" holds something that is not a node number\n", top.node);
            break;
        }
        result = enter_node(k, top.global, depth, "Node", top.node, entered, global, children);
        if (result == 0 && entered) frames[depth++] = {int32_t(k), json.first(children), global};
    }
    for (int i = 0; i < depth; i++)
        on_path[frames[i].node] = 0;
    free(frames);
    return result;
}

int GltfRead::enter_node(uint64_t index, const Affine& parent, int depth, const char* from, int64_t which,
                         bool& entered, Affine& global, int32_t& children)
{
    entered = false;
    int32_t node = -1;
    if (entry(nodes, index, "node", from, which, node) != 0) return -1;
    const int32_t n = int32_t(index);
    // Every visit costs, even one that goes no further.
    if (!charge(1)) return 0;
    if (depth >= GLTF::max_node_depth) {
        if (!placing) node_too_deep.say(log);
        return 0;
    }
    if (on_path[n]) {
        if (!placing) node_cycle.say(log);
        return 0;
    }
    NodeInfo& info = node_info[n];
    if (!info.ready && read_node(node, n, info) != 0) return -1;
    global = info.transform < 0 ? parent : compose(parent, transforms[info.transform]);
    if (info.mesh >= 0 && place_mesh(info.mesh, global) != 0) return -1;
    if (info.camera && !model.hascamera) take_camera(global);
    children = info.children;
    on_path[n] = 1;
    entered = true;
    return 0;
}

int GltfRead::read_node(int32_t node, int32_t n, NodeInfo& info)
{
    Affine local;
    if (node_transform(node, n, local) != 0) return -1;
    info.transform = -1;
    if (!local.identity) {
        if (!growth::append(transforms, ntransforms, local)) return no_memory();
        info.transform = ntransforms - 1;
    }
    uint64_t mesh, camera;
    bool has_mesh, has_camera;
    if (whole_member(node, "mesh", mesh, has_mesh, "Node", n) != 0 ||
        whole_member(node, "camera", camera, has_camera, "Node", n) != 0)
        return -1;
    int32_t token;
    if (has_mesh && entry(meshes, mesh, "mesh", nullptr, 0, token) != 0) return -1;
    info.mesh = has_mesh ? int32_t(mesh) : -1;
    info.camera = has_camera && camera < uint64_t(cameras.n);
    info.children = json.member(node, "children");
    if (info.children >= 0 && json.kind(info.children) != json_array)
        return fail("Node %d: its \"children\" is not an array\n", n);
    info.ready = true;
    return 0;
}

int GltfRead::node_transform(int32_t node, int64_t index, Affine& local)
{
    local = identity_map();
    // `n` numbers of a member into v; false after a message.
    const auto numbers = [&](const char* name, double* v, int32_t n, bool& present) {
        const int32_t t = json.member(node, name);
        present = t >= 0;
        if (!present) return true;
        int32_t i = 0;
        for (int32_t e = json.first(t); e >= 0; e = json.next(e))
            if (i >= n || !json.number(e, v[i++])) {
                i = -1;
                break;
            }
        if (i == n) return true;
        fail("Node %lld: its \"%s\" is not %d numbers\n", static_cast<long long>(index), name, n);
        return false;
    };
    double matrix[16];
    bool has_matrix;
    if (!numbers("matrix", matrix, 16, has_matrix)) return -1;
    if (has_matrix) {
        // Column by column; the last row of an affine map is 0 0 0 1.
        bool identity = true;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 4; j++) {
                local.m[i][j] = matrix[4 * j + i];
                identity = identity && local.m[i][j] == (i == j ? 1 : 0);
            }
        local.identity = identity;
        return 0;
    }
    double t[3] = {0, 0, 0}, r[4] = {0, 0, 0, 1}, s[3] = {1, 1, 1};
    bool has_t, has_r, has_s;
    if (!numbers("translation", t, 3, has_t) || !numbers("rotation", r, 4, has_r) || !numbers("scale", s, 3, has_s))
        return -1;
    if (t[0] == 0 && t[1] == 0 && t[2] == 0 && r[0] == 0 && r[1] == 0 && r[2] == 0 && r[3] == 1 && s[0] == 1 &&
        s[1] == 1 && s[2] == 1)
        return 0;
    // T R S, the rotation from its quaternion (x, y, z, w).
    const double x = r[0], y = r[1], z = r[2], w = r[3];
    const double rot[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                              {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                              {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++)
            local.m[i][j] = rot[i][j] * s[j];
        local.m[i][3] = t[i];
    }
    local.identity = false;
    return 0;
}

void GltfRead::take_camera(const Affine& at)
{
    // The camera looks along its -Z from its origin; the target is a unit
    // step along that, glTF keeping no distance.
    const double* c[3] = {at.m[0], at.m[1], at.m[2]};
    double d[3] = {-c[0][2], -c[1][2], -c[2][2]};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(len > 0)) return;
    const double p[3] = {c[0][3], c[1][3], c[2][3]};
    for (double& k : d)
        k /= len;
    // Y-up to Z-up: (x, y, z) of glTF is (x, -z, y) of the model.
    model.campos[0] = float(p[0]);
    model.campos[1] = float(-p[2]);
    model.campos[2] = float(p[1]);
    model.camtarget[0] = float(p[0] + d[0]);
    model.camtarget[1] = float(-(p[2] + d[2]));
    model.camtarget[2] = float(p[1] + d[1]);
    model.hascamera = true;
}

int GltfRead::place_mesh(int32_t index, const Affine& at)
{
    MeshInfo& mesh = mesh_info[index];
    if (!mesh.started) {
        int32_t token = -1;
        if (entry(meshes, uint64_t(index), "mesh", nullptr, 0, token) != 0) return -1;
        const int32_t primitives = json.member(token, "primitives");
        if (primitives >= 0 && json.kind(primitives) != json_array)
            return fail("Mesh %d: its \"primitives\" is not an array\n", index);
        mesh.next = json.first(primitives);
        mesh.started = true;
    }
    for (int32_t k = 0; !stopped; k++) {
        // Each primitive is read where the first instance reaches it.
        if (k == mesh.n) {
            if (mesh.next < 0) break;
            if (!growth::make_room(mesh.primitives, size_t(mesh.n))) return no_memory();
            if (read_primitive(index, k, mesh.next, mesh.primitives[k]) != 0) return -1;
            mesh.n++;
            mesh.next = json.next(mesh.next);
        }
        if (place_primitive(index, k, mesh.primitives[k], at) != 0) return -1;
    }
    return 0;
}

int GltfRead::read_primitive(int32_t mesh, int32_t k, int32_t primitive, PrimitiveInfo& info)
{
    if (json.kind(primitive) != json_object) return fail("Mesh %d: primitive %d is not an object\n", mesh, k);
    uint64_t mode = 4, material = 0;
    bool has_mode, has_material;
    info.position = info.indices = 0;
    const int32_t attributes = json.member(primitive, "attributes");
    char what[40];
    snprintf(what, sizeof what, "Mesh %d primitive", mesh);
    if (whole_member(primitive, "mode", mode, has_mode, what, k) != 0 ||
        whole_member(attributes, "POSITION", info.position, info.has_position, what, k) != 0 ||
        whole_member(primitive, "indices", info.indices, info.has_indices, what, k) != 0 ||
        whole_member(primitive, "material", material, has_material, what, k) != 0)
        return -1;
    if (mode > 6)
        return fail("Mesh %d primitive %d: mode %llu is no glTF primitive mode\n", mesh, k,
                    static_cast<unsigned long long>(mode));
    info.mode = uint8_t(mode);
    if (mode >= 4 && info.has_position && has_material && material >= uint64_t(materials.n))
        return fail("Mesh %d primitive %d names material %llu, which the file does not have (it has %d)\n", mesh, k,
                    static_cast<unsigned long long>(material), materials.n);
    info.material = has_material ? int32_t(material) : -1;
    info.draco = json.member(json.member(primitive, "extensions"), "KHR_draco_mesh_compression") >= 0;
    return 0;
}

int GltfRead::place_primitive(int32_t mesh, int32_t k, const PrimitiveInfo& info, const Affine& at)
{
    if (!charge(1)) return 0;
    const uint64_t mode = info.mode;
    if (mode < 4) {
        if (!placing) no_faces.say(log);
        return 0;
    }
    if (!info.has_position) {
        if (!placing) no_position.say(log);
        return 0;
    }
    const bool has_indices = info.has_indices, has_material = info.material >= 0;
    const uint64_t material = uint64_t(info.material);
    Elements pos, idx;
    if (accessor(info.position, use_positions, pos) != 0) return -1;
    if (pos.zeros && pos.count > 0 && info.draco)
        return fail("Mesh %d primitive %d is Draco-compressed (KHR_draco_mesh_compression), which is not read\n", mesh,
                    k);
    if (has_indices && accessor(info.indices, use_indices, idx) != 0) return -1;
    const uint64_t ncorners = has_indices ? idx.count : pos.count;
    const uint64_t nfaces = mode == 4 ? ncorners / 3 : ncorners >= 3 ? ncorners - 2 : 0;
    const uint64_t nvertices = pos.count;
    if (nvertices == 0 && nfaces == 0) return 0;
    if (nvertices > uint64_t(INT32_MAX) || nfaces > uint64_t(INT32_MAX))
        return fail("Mesh %d primitive %d: %llu positions and %llu faces are more than a layer holds\n", mesh, k,
                    static_cast<unsigned long long>(nvertices), static_cast<unsigned long long>(nfaces));
    if (!charge(nvertices + nfaces)) return 0;
    Layer* l;
    int32_t pos_in_list;
    if (layer_for(has_material ? int32_t(material) : -1, mesh, l, pos_in_list) != 0) return -1;
    LayerPlan& plan = plans[pos_in_list];
    if (!placing) {
        // The first walk only counts what each layer will hold.
        if (nvertices > uint64_t(INT32_MAX) - plan.vertices || nfaces > uint64_t(INT32_MAX) - plan.faces)
            return fail("Layer \"%s\" would hold more than 2,147,483,647 vertices or faces\n", l->name);
        plan.vertices += nvertices;
        plan.faces += nfaces;
        return 0;
    }
    // The second walk repeats the first, so fills exactly what it counted.
    if (nvertices > plan.vertices - uint64_t(l->nvertices) || nfaces > plan.faces - uint64_t(l->nfacetidx))
        return fail("Mesh %d primitive %d gives more than the walk before counted\n", mesh, k);

    // Positions, Y-up turned Z-up: (x, y, z) of glTF is (x, -z, y) here.
    Vertex* v = l->vertices + l->nvertices;
    if (pos.zeros) {
        for (uint64_t i = 0; i < nvertices; i++)
            v[i] = {0, -0.0f, 0};
    } else if (at.identity) {
        copy_positions(v, pos.p, pos.stride, nvertices);
    } else {
        const auto& m = at.m;
        for (uint64_t i = 0; i < nvertices; i++) {
            float g[3];
            memcpy(g, pos.p + i * pos.stride, 12);
            double t[3];
            for (int r = 0; r < 3; r++)
                t[r] = m[r][0] * g[0] + m[r][1] * g[1] + m[r][2] * g[2] + m[r][3];
            v[i] = {float(t[0]), float(-t[2]), float(t[1])};
        }
    }

    FacetIdx* f = l->facetidx + l->nfacetidx;
    const uint32_t base1 = uint32_t(l->nvertices) + 1;
    const bool flip = !at.identity && determinant(at) < 0;
    const int m = int(mode);
    uint32_t most = 0;
    // Most files: triangles of 32-bit indices, tightly packed.
    const bool packed = m == 4 && has_indices && !idx.zeros && idx.size == 4 && idx.stride == 4 && !flip;
    if (packed && packed_triangles(f, idx.p, nfaces, base1, nvertices))
        ;
    else if (!has_indices)
        most = faces_of_mode(
            m, f, nfaces, [](uint64_t i) { return uint32_t(i); }, base1, flip);
    else if (idx.zeros)
        most = faces_of_mode(
            m, f, nfaces, [](uint64_t) { return uint32_t(0); }, base1, flip);
    else if (idx.size == 1)
        most = indexed_faces<uint8_t>(m, f, nfaces, idx, base1, flip);
    else if (idx.size == 2)
        most = indexed_faces<uint16_t>(m, f, nfaces, idx, base1, flip);
    else
        most = indexed_faces<uint32_t>(m, f, nfaces, idx, base1, flip);
    if (nfaces > 0 && uint64_t(most) >= nvertices)
        return fail("Mesh %d primitive %d: index %u is outside its %llu positions\n", mesh, k, most,
                    static_cast<unsigned long long>(nvertices));
    l->nvertices += int32_t(nvertices);
    l->nfacetidx += int32_t(nfaces);
    return 0;
}

int GltfRead::layer_for(int32_t material, int32_t mesh, Layer*& out, int32_t& pos)
{
    int32_t& slot = material >= 0 ? material_layer[material] : mesh_layer[mesh];
    if (slot >= 0) {
        out = model.layers[slot];
        pos = slot;
        return 0;
    }
    // calloc gives every field its start value: no arrays, black, no texture.
    Layer* l = static_cast<Layer*>(calloc(1, sizeof(Layer)));
    if (!l) return no_memory();
    // The material's name, else the mesh's.
    char name[4 * name_size];
    int64_t n = material >= 0 ? json.string(json.member(materials.at[material], "name"), name, sizeof name) : -1;
    if (n <= 0) n = json.string(json.member(meshes.at[mesh], "name"), name, sizeof name);
    copy_name(l->name, name, n > 0 ? size_t(n) : 0);
    // glTF's default material: white, opaque.
    for (float& c : l->diffuse)
        c = 1;
    if (material >= 0 && read_material(material, *l) != 0) {
        free(l);
        return -1;
    }
    int32_t nplans = model.nlayers;
    if (!growth::append(plans, nplans, LayerPlan{0, 0})) {
        free(l);
        return no_memory();
    }
    if (model.append_layer(l) != 0) {
        free(l);
        return no_memory();
    }
    slot = pos = model.nlayers - 1;
    out = l;
    return 0;
}

int GltfRead::allocate_plan()
{
    // Every array at once, in the order the walk fills them, and their runs
    // made huge pages while nothing is written in them: a large file's model
    // is mostly fresh memory, which costs several times more to fault in 4 kB
    // pages than to fill.
    BlockSpan* spans = static_cast<BlockSpan*>(malloc((2 * size_t(model.nlayers) + 1) * sizeof(BlockSpan)));
    if (!spans) return no_memory();
    size_t nspans = 0, bytes = 0;
    bool allocated = true;
    for (int32_t i = 0; i < model.nlayers && allocated; i++) {
        Layer& l = *model.layers[i];
        const size_t nv = size_t(plans[i].vertices) * sizeof(Vertex), nf = size_t(plans[i].faces) * sizeof(FacetIdx);
        if (nv) {
            l.vertices = static_cast<Vertex*>(malloc(nv));
            allocated = l.vertices != nullptr;
            spans[nspans++] = {l.vertices, nv};
        }
        if (nf && allocated) {
            l.facetidx = static_cast<FacetIdx*>(malloc(nf));
            allocated = l.facetidx != nullptr;
            spans[nspans++] = {l.facetidx, nf};
        }
        bytes += nv + nf;
    }
    if (allocated && bytes >= huge_page_size) advise_huge_runs(spans, nspans);
    free(spans);
    return allocated ? 0 : no_memory();
}

int GltfRead::read_material(int32_t material, Layer& l)
{
    const int32_t m = materials.at[material];
    if (json.kind(m) != json_object) return fail("The file's material %d is not an object\n", material);
    // `n` numbers of a member into v (left as they are when it is absent).
    const auto numbers = [&](int32_t object, const char* name, double* v, int32_t n) {
        const int32_t t = json.member(object, name);
        if (t < 0) return true;
        int32_t i = 0;
        for (int32_t e = json.first(t); e >= 0; e = json.next(e))
            if (i >= n || !json.number(e, v[i++])) {
                i = -1;
                break;
            }
        if (i == n) return true;
        fail("Material %d: its \"%s\" is not %d numbers\n", material, name, n);
        return false;
    };
    const auto scalar = [&](int32_t object, const char* name, double& v) {
        const int32_t t = json.member(object, name);
        if (t < 0 || json.number(t, v)) return true;
        fail("Material %d: its \"%s\" is not a number\n", material, name);
        return false;
    };
    double colour[4] = {1, 1, 1, 1};
    if (!numbers(json.member(m, "pbrMetallicRoughness"), "baseColorFactor", colour, 4)) return -1;
    // The older specular-glossiness model, where a file has it, gives the
    // diffuse and specular colours and the glossiness.
    const int32_t gloss = json.member(json.member(m, "extensions"), "KHR_materials_pbrSpecularGlossiness");
    if (gloss >= 0) {
        double specular[3] = {1, 1, 1}, glossiness = 1;
        if (!numbers(gloss, "diffuseFactor", colour, 4) || !numbers(gloss, "specularFactor", specular, 3) ||
            !scalar(gloss, "glossinessFactor", glossiness))
            return -1;
        for (int k = 0; k < 3; k++)
            l.specular[k] = display_value(specular[k]);
        l.shininess = float(glossiness < 0 ? 0 : glossiness > 1 ? 1 : glossiness);
    }
    for (int k = 0; k < 3; k++)
        l.diffuse[k] = display_value(colour[k]);
    // Alpha counts where the material blends; a masked material is either
    // seen or not, by its cutoff; an opaque one ignores alpha.
    const double alpha = colour[3] < 0 ? 0 : colour[3] > 1 ? 1 : colour[3];
    const int32_t mode = json.member(m, "alphaMode");
    if (json.string_is(mode, "BLEND")) {
        l.transparency = float(1 - alpha);
    } else if (json.string_is(mode, "MASK")) {
        double cutoff = 0.5;
        if (!scalar(m, "alphaCutoff", cutoff)) return -1;
        l.transparency = alpha < cutoff ? 1 : 0;
    }
    return 0;
}

GLTF::GLTF(const char* filename, const GltfOptions& options) : options(options), out_of_memory(false)
{
    if (filename) read_file(filename);
}

GLTF::~GLTF() = default;

const char* GLTF::model_type()
{
    return "glTF";
}

int GLTF::read_buffer(const unsigned char* data, size_t size, const char* folder)
{
    GltfRead r(*this, options, folder);
    const int result = r.run(data, size);
    r.no_faces.finish(log);
    r.no_position.finish(log);
    r.node_cycle.finish(log);
    r.node_too_deep.finish(log);
    out_of_memory = r.out_of_memory;
    return result;
}

int GLTF::read_file(const char* filename)
{
    int fd;
    uint64_t size;
    const OpenResult opened = open_input_file(filename, UINT64_MAX, &fd, &size);
    if (opened == open_failed) {
        log("File not open: %s\n", filename);
        return -1;
    }
    if (opened == open_not_regular) {
        log("Not a regular file: %s\n", filename);
        return -1;
    }
    if (opened != open_ok) {
        log("File not read: %s\n", filename);
        return -1;
    }
    // A .glb says its length, at most 4 GB, and only so much is read; JSON
    // as long as jsmn counts. A file refused for its size is not read.
    unsigned char head[glb_header];
    uint64_t n = size;
    const bool has_head = size >= glb_header && read_at(fd, head, glb_header, 0);
    if (has_head && u32_at(head) == glb_magic) {
        if (u32_at(head + 8) < n) n = u32_at(head + 8);
        if (n < glb_header) n = glb_header;
    } else if (size > Json::max_length || size > SIZE_MAX) {
        close(fd);
        log("The file is too large: %s\n", filename);
        return -1;
    }
    unsigned char* data = nullptr;
    const int got = read_open_file(fd, size_t(n), 0, &data);
    close(fd);
    if (got == open_no_memory) {
        log("Not enough memory to read file: %s\n", filename);
        return -1;
    }
    if (got != 0) {
        log("File not read: %s\n", filename);
        return -1;
    }
    // Buffers in files lie beside the .gltf.
    const char* slash = strrchr(filename, '/');
    const size_t nfolder = slash ? size_t(slash - filename) + 1 : 0;
    char* folder = static_cast<char*>(malloc(nfolder + 1));
    int result = -1;
    if (folder) {
        memcpy(folder, filename, nfolder);
        folder[nfolder] = 0;
        result = read_buffer(data, size_t(n), folder);
    } else {
        out_of_memory = true;
    }
    free(folder);
    free(data);
    if (result != 0 && out_of_memory) log("Not enough memory to read file: %s\n", filename);
    return result;
}

} // namespace vistrel
