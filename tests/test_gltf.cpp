// The glTF reader: documents built in code (.glb, .gltf with data: URIs and
// with buffer files), every refusal with its message, the node tree and its
// transforms, the modes, the colours; our own writers' files read back
// bit for bit; Debian's glTF test models against assimp.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "writers/layer_shapes.h"
#include "formats/formats.h"
#include "model/names.h"
#include "reader_gltf/gltf.h"
#include "vistrel/model.h"
#include "vistrel/write.h"

#ifdef VISTREL_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#endif

using namespace vistrel;

namespace {

namespace fs = std::filesystem;

using Model = std::unique_ptr<Vistrel>;

std::string replaced(std::string s, const std::string& from, const std::string& to)
{
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << "no \"" << from << "\" in " << s;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

std::string num(double v)
{
    char buf[40];
    snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string base64(const Bytes& b)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < b.size(); i += 3) {
        const uint32_t v =
            uint32_t(b[i]) << 16 | (i + 1 < b.size() ? uint32_t(b[i + 1]) << 8 : 0) | (i + 2 < b.size() ? b[i + 2] : 0);
        out += digits[v >> 18];
        out += digits[v >> 12 & 63];
        out += i + 1 < b.size() ? digits[v >> 6 & 63] : '=';
        out += i + 2 < b.size() ? digits[v & 63] : '=';
    }
    return out;
}

// A .glb of this JSON and binary chunk, each padded to 4 bytes as writers do.
Bytes glb_of(std::string json, Bytes bin, bool with_bin = true)
{
    while (json.size() % 4)
        json += ' ';
    while (bin.size() % 4)
        bin.push_back(0);
    ByteBuilder b;
    const size_t total = 12 + 8 + json.size() + (with_bin ? 8 + bin.size() : 0);
    b.str("glTF").u32(2).u32(uint32_t(total)).u32(uint32_t(json.size())).str("JSON").str(json);
    if (with_bin) b.u32(uint32_t(bin.size())).raw("BIN\0", 4).bytes(bin);
    return b.b;
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// A document built in code: its lists as JSON texts, its binary data.
struct Doc {
    Bytes bin;
    std::vector<std::string> accessors, views, meshes, materials, nodes;
    std::string scenes = "[{\"nodes\":[0]}]";
    std::string top;    // more members of the top object, each after a ','
    std::string buffer; // more members of buffer 0, each after a ','

    int view(const Bytes& data, const std::string& more = "")
    {
        while (bin.size() % 4)
            bin.push_back(0);
        views.push_back("{\"buffer\":0,\"byteOffset\":" + std::to_string(bin.size()) +
                        ",\"byteLength\":" + std::to_string(data.size()) + more + "}");
        bin.insert(bin.end(), data.begin(), data.end());
        return int(views.size()) - 1;
    }
    int positions(const std::vector<Vertex>& p, const std::string& view_more = "")
    {
        ByteBuilder b;
        for (const Vertex& v : p)
            b.f32(v.x).f32(v.y).f32(v.z);
        const int v = view(b.b, view_more);
        accessors.push_back("{\"bufferView\":" + std::to_string(v) +
                            ",\"componentType\":5126,\"count\":" + std::to_string(p.size()) + ",\"type\":\"VEC3\"}");
        return int(accessors.size()) - 1;
    }
    int indices(const std::vector<uint32_t>& i, int size = 4)
    {
        ByteBuilder b;
        for (uint32_t v : i)
            size == 1 ? b.u8(uint8_t(v)) : size == 2 ? b.u16(uint16_t(v)) : b.u32(v);
        const int v = view(b.b);
        accessors.push_back("{\"bufferView\":" + std::to_string(v) + ",\"componentType\":" +
                            std::string(size == 1   ? "5121"
                                        : size == 2 ? "5123"
                                                    : "5125") +
                            ",\"count\":" + std::to_string(i.size()) + ",\"type\":\"SCALAR\"}");
        return int(accessors.size()) - 1;
    }
    static std::string list(const std::vector<std::string>& items)
    {
        std::string s = "[";
        for (size_t i = 0; i < items.size(); i++)
            s += (i ? "," : "") + items[i];
        return s + "]";
    }
    std::string json() const
    {
        std::string s = "{\"asset\":{\"version\":\"2.0\"}";
        if (!scenes.empty()) s += ",\"scenes\":" + scenes;
        if (!nodes.empty()) s += ",\"nodes\":" + list(nodes);
        if (!meshes.empty()) s += ",\"meshes\":" + list(meshes);
        if (!materials.empty()) s += ",\"materials\":" + list(materials);
        if (!accessors.empty()) s += ",\"accessors\":" + list(accessors);
        if (!views.empty()) s += ",\"bufferViews\":" + list(views);
        s += ",\"buffers\":[{\"byteLength\":" + std::to_string(bin.size()) + buffer + "}]";
        return s + top + "}";
    }
    Bytes glb() const { return glb_of(json(), bin); }
    // A .gltf with the binary data in a data: URI.
    Bytes embedded(const std::string& mime = "application/octet-stream") const
    {
        Doc d = *this;
        d.buffer += ",\"uri\":\"data:" + mime + ";base64," + base64(bin) + "\"";
        return text(d.json());
    }
};

const std::vector<Vertex> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

// One red quad, two triangles, under one node: what most cases change.
Doc quad_doc()
{
    Doc d;
    const int p = d.positions(square);
    const int i = d.indices({0, 1, 2, 0, 2, 3});
    d.meshes.push_back("{\"name\":\"m\",\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) +
                       "},\"indices\":" + std::to_string(i) + ",\"material\":0}]}");
    d.materials.push_back("{\"name\":\"red\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[1,0,0,1]}}");
    d.nodes.push_back("{\"mesh\":0}");
    return d;
}

Model read_bytes(const Bytes& b, const ReadOptions& options = {})
{
    captured_log().clear();
    return Model(load_memory(b.data(), b.size(), format_gltf, capture_log, options));
}

// A glTF point (x, y, z) is the model's (x, -z, y).
Vertex z_up(const Vertex& g)
{
    return {g.x, -g.z, g.y};
}

bool same_vertex(const Vertex& a, const Vertex& b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

std::vector<std::array<int32_t, 4>> faces_of(const Layer& l)
{
    std::vector<std::array<int32_t, 4>> out;
    for (int32_t i = 0; i < l.nfacetidx; i++)
        out.push_back({l.facetidx[i].idx[0], l.facetidx[i].idx[1], l.facetidx[i].idx[2], l.facetidx[i].idx[3]});
    return out;
}

using Faces = std::vector<std::array<int32_t, 4>>;

// ---- The main paths --------------------------------------------------------

TEST(GltfRead, GlbQuadAsTwoTrianglesZUp)
{
    const Doc d = quad_doc();
    Model m = read_bytes(d.glb());
    ASSERT_NE(m, nullptr) << captured_log();
    EXPECT_EQ(captured_log(), "");
    EXPECT_STREQ(m->model_type(), "glTF");
    ASSERT_EQ(m->nlayers, 1);
    const Layer& l = *m->layers[0];
    EXPECT_STREQ(l.name, "red");
    ASSERT_EQ(l.nvertices, 4);
    for (int i = 0; i < 4; i++)
        EXPECT_TRUE(same_vertex(l.vertices[i], z_up(square[size_t(i)]))) << i;
    EXPECT_EQ(faces_of(l), (Faces{{1, 2, 3, -1}, {1, 3, 4, -1}}));
    EXPECT_EQ(l.nfacets, 0);
    EXPECT_EQ(l.diffuse[0], 1);
    EXPECT_EQ(l.diffuse[1], 0);
    EXPECT_EQ(l.diffuse[2], 0);
    EXPECT_EQ(l.transparency, 0);
    EXPECT_FALSE(m->hascamera);
}

// The same document as a .glb, with its data in a data: URI of either type,
// and with it in files beside the .gltf (names percent-encoded, in a folder
// below it, one file named by two buffers): one model.
TEST(GltfRead, EveryWayOfHoldingTheBuffersGivesOneModel)
{
    Doc d = quad_doc();
    const Bytes want = image_of(*read_bytes(d.glb()));
    ASSERT_FALSE(want.empty());
    for (const char* mime : {"application/octet-stream", "application/gltf-buffer"}) {
        Model m = read_bytes(d.embedded(mime));
        ASSERT_NE(m, nullptr) << captured_log();
        EXPECT_EQ(image_of(*m), want) << mime;
    }
    const std::string dir = temp_dir() + "/gltf_files";
    fs::create_directories(dir + "/sub dir");
    TempFile bin("gltf_files/sub dir/my data.bin", d.bin);
    // Buffer 1 names the same file; the positions come from it.
    Doc two = d;
    two.buffer = ",\"uri\":\"sub%20dir/my%20data.bin\"";
    std::string json =
        replaced(two.json(), "\"uri\":\"sub%20dir/my%20data.bin\"}]",
                 "\"uri\":\"sub%20dir/my%20data.bin\"},{\"byteLength\":48,\"uri\":\"sub dir/my%20data.bin\"}]");
    json = replaced(json, "{\"buffer\":0,\"byteOffset\":0", "{\"buffer\":1,\"byteOffset\":0");
    TempFile gltf("gltf_files/model.gltf", json);
    captured_log().clear();
    Model m(load_file(gltf.path.c_str(), capture_log));
    ASSERT_NE(m, nullptr) << captured_log();
    EXPECT_EQ(captured_log(), "");
    EXPECT_EQ(image_of(*m), want);
    // A .glb read from a file is the same as from memory.
    TempFile g("gltf_files/model.glb", d.glb());
    Model from_file(load_file(g.path.c_str(), capture_log));
    ASSERT_NE(from_file, nullptr);
    EXPECT_EQ(image_of(*from_file), want);
}

TEST(GltfRead, NotIndexedPrimitivesTakeTheirPositionsInOrder)
{
    Doc d;
    const int p = d.positions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {9, 9, 9}});
    d.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) + "}}]}");
    d.nodes.push_back("{\"mesh\":0}");
    Model m = read_bytes(d.glb());
    ASSERT_NE(m, nullptr) << captured_log();
    ASSERT_EQ(m->nlayers, 1);
    // The seventh position makes no triangle, but is kept.
    EXPECT_EQ(m->layers[0]->nvertices, 7);
    EXPECT_EQ(faces_of(*m->layers[0]), (Faces{{1, 2, 3, -1}, {4, 5, 6, -1}}));
    // No material: glTF's default, white and opaque.
    EXPECT_EQ(m->layers[0]->diffuse[0], 1);
    EXPECT_EQ(m->layers[0]->diffuse[2], 1);
}

struct ModeCase {
    const char* name;
    int mode;
    std::vector<uint32_t> indices; // empty: not indexed
    int size;                      // bytes of an index
    Faces faces;
};

void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}

class GltfModes : public testing::TestWithParam<ModeCase> {};

// glTF's orders: a strip's odd triangles turned, a fan round its first
// corner; any index size; not indexed.
TEST_P(GltfModes, GiveTheseTriangles)
{
    const ModeCase& c = GetParam();
    Doc d;
    const int p = d.positions({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 2, 0}});
    std::string prim = "{\"attributes\":{\"POSITION\":" + std::to_string(p) + "},\"mode\":" + std::to_string(c.mode);
    if (!c.indices.empty()) prim += ",\"indices\":" + std::to_string(d.indices(c.indices, c.size));
    d.meshes.push_back("{\"primitives\":[" + prim + "}]}");
    d.nodes.push_back("{\"mesh\":0}");
    Model m = read_bytes(d.glb());
    ASSERT_NE(m, nullptr) << captured_log();
    ASSERT_EQ(m->nlayers, 1);
    EXPECT_EQ(faces_of(*m->layers[0]), c.faces);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, GltfModes,
    testing::Values(ModeCase{"TrianglesBytes", 4, {4, 3, 2, 1, 0, 2, 3}, 1, {{5, 4, 3, -1}, {2, 1, 3, -1}}},
                    ModeCase{"StripShorts", 5, {0, 1, 2, 3, 4}, 2, {{1, 2, 3, -1}, {2, 4, 3, -1}, {3, 4, 5, -1}}},
                    ModeCase{"StripNotIndexed", 5, {}, 0, {{1, 2, 3, -1}, {2, 4, 3, -1}, {3, 4, 5, -1}}},
                    ModeCase{"FanInts", 6, {0, 1, 2, 3}, 4, {{2, 3, 1, -1}, {3, 4, 1, -1}}},
                    ModeCase{"FanNotIndexed", 6, {}, 0, {{2, 3, 1, -1}, {3, 4, 1, -1}, {4, 5, 1, -1}}},
                    ModeCase{"StripOfTwo", 5, {0, 1}, 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GltfRead, PointsLinesAndNoPositionsAreSkippedWithOneMessageEach)
{
    Doc d;
    const int p = d.positions(square);
    std::string prims;
    for (int mode = 0; mode < 4; mode++)
        prims += "{\"attributes\":{\"POSITION\":" + std::to_string(p) + "},\"mode\":" + std::to_string(mode) + "},";
    prims += "{\"attributes\":{\"NORMAL\":0}},{\"attributes\":{\"POSITION\":" + std::to_string(p) + "}}";
    d.meshes.push_back("{\"primitives\":[" + prims + "]}");
    d.nodes.push_back("{\"mesh\":0}");
    Model m = read_bytes(d.glb());
    ASSERT_NE(m, nullptr) << captured_log();
    EXPECT_EQ(captured_log(), "A primitive of points or lines has no faces: skipped\n"
                              "A primitive of points or lines has no faces: skipped\n"
                              "A primitive of points or lines has no faces: skipped\n"
                              "A primitive of points or lines has no faces: skipped\n"
                              "A primitive without POSITION has no faces: skipped\n");
    ASSERT_EQ(m->nlayers, 1);
    EXPECT_EQ(m->layers[0]->nfacetidx, 1);
}

// Positions under nodes that change nothing are copied bit for bit, odd
// values too: no arithmetic touches them (0 + -0 would be +0).
TEST(GltfRead, UntransformedPositionsComeThroughBitForBit)
{
    const std::vector<Vertex> odd = {{-0.0f, 1e-40f, 3.4028235e38f}, {-1.5f, -0.0f, 0.1f}, {7, 8, -0.0f}};
    for (const char* node : {"{\"mesh\":0}", "{\"mesh\":0,\"matrix\":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]}",
                             "{\"mesh\":0,\"translation\":[0,0,0],\"rotation\":[0,0,0,1],\"scale\":[1,1,1]}"}) {
        Doc d;
        const int p = d.positions(odd);
        d.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) + "}}]}");
        d.nodes.push_back(node);
        Model m = read_bytes(d.glb());
        ASSERT_NE(m, nullptr) << captured_log();
        for (size_t i = 0; i < odd.size(); i++)
            EXPECT_TRUE(same_vertex(m->layers[0]->vertices[i], z_up(odd[i]))) << node << " " << i;
    }
}

// p under T R S of a node, in double.
Vertex trs(const Vertex& p, const double t[3], const double q[4], const double s[3])
{
    const double v[3] = {p.x * s[0], p.y * s[1], p.z * s[2]};
    // q v q*, by the rotation's matrix.
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double r[3] = {(1 - 2 * (y * y + z * z)) * v[0] + 2 * (x * y - z * w) * v[1] + 2 * (x * z + y * w) * v[2],
                         2 * (x * y + z * w) * v[0] + (1 - 2 * (x * x + z * z)) * v[1] + 2 * (y * z - x * w) * v[2],
                         2 * (x * z - y * w) * v[0] + 2 * (y * z + x * w) * v[1] + (1 - 2 * (x * x + y * y)) * v[2]};
    return {float(r[0] + t[0]), float(r[1] + t[1]), float(r[2] + t[2])};
}

// A parent's translation over a child's rotation and scale; a mirroring
// matrix, whose triangles turn to keep their front; a node reached on two
// paths placed on each.
TEST(GltfRead, NodeTransformsComposeAndMirroringTurnsTheFaces)
{
    Doc d = quad_doc();
    const double h = std::sqrt(0.5);
    d.nodes = {"{\"translation\":[10,0,0],\"children\":[1]}",
               "{\"mesh\":0,\"rotation\":[0," + num(h) + ",0," + num(h) + "],\"scale\":[2,2,2]}",
               "{\"mesh\":0,\"matrix\":[-1,0,0,0,0,1,0,0,0,0,1,0,0,0,5,1]}"};
    d.scenes = "[{\"nodes\":[0,2,1]}]";
    Model m = read_bytes(d.glb());
    ASSERT_NE(m, nullptr) << captured_log();
    ASSERT_EQ(m->nlayers, 1);
    const Layer& l = *m->layers[0];
    ASSERT_EQ(l.nvertices, 12);
    const double t[3] = {10, 0, 0}, q[4] = {0, h, 0, h}, s[3] = {2, 2, 2}, none[3] = {0, 0, 0};
    for (int i = 0; i < 4; i++) {
        const Vertex under_parent = z_up(trs(square[size_t(i)], t, q, s));
        const Vertex mirrored = z_up({-square[size_t(i)].x, square[size_t(i)].y, square[size_t(i)].z + 5});
        const Vertex alone = z_up(trs(square[size_t(i)], none, q, s));
        for (const auto& [at, want] : {std::pair{i, under_parent}, {i + 4, mirrored}, {i + 8, alone}}) {
            EXPECT_NEAR(l.vertices[at].x, want.x, 1e-6) << at;
            EXPECT_NEAR(l.vertices[at].y, want.y, 1e-6) << at;
            EXPECT_NEAR(l.vertices[at].z, want.z, 1e-6) << at;
        }
    }
    EXPECT_EQ(faces_of(l),
              (Faces{{1, 2, 3, -1}, {1, 3, 4, -1}, {5, 7, 6, -1}, {5, 8, 7, -1}, {9, 10, 11, -1}, {9, 11, 12, -1}}));
}

struct Roots {
    const char* name;
    std::string scenes; // empty: none
    std::string scene;  // the "scene" member, or empty
    std::vector<std::string> nodes;
    int32_t nvertices; // of the one layer, 4 per placed quad; 0: no layer
};

void PrintTo(const Roots& c, std::ostream* os)
{
    *os << c.name;
}

class GltfRoots : public testing::TestWithParam<Roots> {};

TEST_P(GltfRoots, PlaceTheseMeshes)
{
    const Roots& c = GetParam();
    Doc d = quad_doc();
    d.scenes = c.scenes;
    d.nodes = c.nodes;
    if (!c.scene.empty()) d.top = ",\"scene\":" + c.scene;
    Model m = read_bytes(d.glb());
    ASSERT_NE(m, nullptr) << captured_log();
    if (c.nvertices == 0) {
        EXPECT_EQ(m->nlayers, 0);
    } else {
        ASSERT_EQ(m->nlayers, 1);
        EXPECT_EQ(m->layers[0]->nvertices, c.nvertices);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, GltfRoots,
    testing::Values(
        // The scene named, else the first; nodes outside it are not shown.
        Roots{"FirstSceneWhenNoneIsNamed",
              "[{\"nodes\":[0]},{\"nodes\":[0,1]}]",
              "",
              {"{\"mesh\":0}", "{\"mesh\":0}"},
              4},
        Roots{"NamedScene", "[{\"nodes\":[0]},{\"nodes\":[0,1]}]", "1", {"{\"mesh\":0}", "{\"mesh\":0}"}, 8},
        Roots{"SceneWithoutNodes", "[{}]", "", {"{\"mesh\":0}"}, 0},
        // No scenes: the nodes that are no node's child, with their trees.
        Roots{"NoScenesRootNodes", "", "", {"{\"children\":[1]}", "{\"mesh\":0}", "{\"mesh\":0}"}, 8},
        Roots{"NoScenesButASceneNumber", "", "0", {"{\"mesh\":0}"}, 4},
        // Neither scenes nor nodes: each mesh as it lies.
        Roots{"NoScenesNoNodes", "", "", {}, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// A cycle is cut where a node would be its own ancestor; a chain deeper
// than the cap is cut there; each with its message once per file.
TEST(GltfRead, CyclesAndDepthAreCut)
{
    Doc d = quad_doc();
    d.nodes = {"{\"children\":[1]}", "{\"mesh\":0,\"children\":[0,1]}"};
    Model m = read_bytes(d.glb());
    ASSERT_NE(m, nullptr) << captured_log();
    EXPECT_EQ(captured_log(),
              "A node that is its own ancestor is skipped there\nA node that is its own ancestor is skipped there\n");
    ASSERT_EQ(m->nlayers, 1);
    EXPECT_EQ(m->layers[0]->nvertices, 4);

    for (int depth : {GLTF::max_node_depth, GLTF::max_node_depth + 1}) {
        Doc chain = quad_doc();
        chain.nodes.clear();
        for (int i = 0; i + 1 < depth; i++)
            chain.nodes.push_back("{\"children\":[" + std::to_string(i + 1) + "]}");
        chain.nodes.push_back("{\"mesh\":0}");
        Model c = read_bytes(chain.glb());
        ASSERT_NE(c, nullptr) << captured_log();
        EXPECT_EQ(c->nlayers, depth == GLTF::max_node_depth ? 1 : 0) << depth;
        EXPECT_EQ(captured_log(), depth == GLTF::max_node_depth ? "" : "A node too deep in the node tree is skipped\n");
    }
}

// Placing stops at the cap, with one message; what was placed stays.
TEST(GltfRead, PlacementStopsAtTheCap)
{
    Doc d = quad_doc();
    d.nodes = {"{\"mesh\":0}", "{\"mesh\":0}", "{\"mesh\":0}"};
    d.scenes = "[{\"nodes\":[0,1,2]}]";
    ReadOptions options;
    options.gltf.max_placed = 10; // a node and its 4 vertices and 2 faces, then a node
    Model m = read_bytes(d.glb(), options);
    ASSERT_NE(m, nullptr) << captured_log();
    EXPECT_EQ(captured_log(), "The scene places more than 10 vertices, faces and nodes; the rest is left out\n");
    ASSERT_EQ(m->nlayers, 1);
    EXPECT_EQ(m->layers[0]->nvertices, 4);
    EXPECT_EQ(m->layers[0]->nfacetidx, 2);
}

// A layer per material, whatever meshes use it, their vertex numbers offset;
// the primitives without material make a layer per mesh; names from the
// material, else the mesh.
TEST(GltfRead, LayersPerMaterialAndPerMeshWithoutOne)
{
    Doc d;
    const int p = d.positions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const std::string prim = "{\"attributes\":{\"POSITION\":" + std::to_string(p) + "}";
    d.meshes = {"{\"name\":\"first\",\"primitives\":[" + prim + ",\"material\":1}," + prim + "}]}",
                "{\"name\":\"second\",\"primitives\":[" + prim + "}," + prim + ",\"material\":1}," + prim +
                    ",\"material\":0}]}"};
    d.materials = {"{\"name\":\"\"}", "{\"name\":\"shared\"}"};
    d.nodes = {"{\"mesh\":0}", "{\"mesh\":1}"};
    d.scenes = "[{\"nodes\":[0,1]}]";
    Model m = read_bytes(d.glb());
    ASSERT_NE(m, nullptr) << captured_log();
    ASSERT_EQ(m->nlayers, 4);
    const char* names[] = {"shared", "first", "second", "second"};
    const int32_t vertices[] = {6, 3, 3, 3};
    for (int i = 0; i < 4; i++) {
        EXPECT_STREQ(m->layers[i]->name, names[i]) << i;
        EXPECT_EQ(m->layers[i]->nvertices, vertices[i]) << i;
    }
    EXPECT_EQ(faces_of(*m->layers[0]), (Faces{{1, 2, 3, -1}, {4, 5, 6, -1}}));
}

TEST(GltfRead, NamesDecodedAndCutAtACharacter)
{
    std::string long_name;
    for (int i = 0; i < 40; i++)
        long_name += "\\u00e9"; // two bytes each
    struct Name {
        std::string json, want;
    };
    for (const Name& n :
         {Name{"Gl\\u00e4ss \\ud83d\\ude00 \\\"q\\\" a\\/b\\t", "Gl\xc3\xa4ss \xf0\x9f\x98\x80 \"q\" a/b\t"},
          Name{"lone \\ud800!", "lone \xef\xbf\xbd!"}, Name{long_name, ""}}) {
        Doc d = quad_doc();
        d.materials = {"{\"name\":\"" + n.json + "\"}"};
        Model m = read_bytes(d.glb());
        ASSERT_NE(m, nullptr) << captured_log();
        std::string want = n.want;
        if (want.empty())
            for (int i = 0; i < 31; i++)
                want += "\xc3\xa9";
        EXPECT_EQ(std::string(m->layers[0]->name), want);
    }
}

// The linear factor's sRGB display value: every byte's linear value, as our
// writer writes it, reads back as that byte.
double linear(double d)
{
    return d <= 0.04045 ? d / 12.92 : std::pow((d + 0.055) / 1.055, 2.4);
}

TEST(GltfColours, EveryByteThroughTheTransferFunctionAndBack)
{
    Doc d;
    const int p = d.positions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    std::string prims;
    for (int b = 0; b < 256; b++) {
        const int g = 255 - b, r = (b * 7) % 256;
        char f[200];
        snprintf(f, sizeof f, "[%.9g,%.9g,%.9g,1]", double(float(linear(b / 255.0))), double(float(linear(g / 255.0))),
                 double(float(linear(r / 255.0))));
        d.materials.push_back(std::string("{\"pbrMetallicRoughness\":{\"baseColorFactor\":") + f + "}}");
        prims += std::string(b ? "," : "") + "{\"attributes\":{\"POSITION\":" + std::to_string(p) +
                 "},\"material\":" + std::to_string(b) + "}";
    }
    d.meshes.push_back("{\"primitives\":[" + prims + "]}");
    d.nodes.push_back("{\"mesh\":0}");
    Model m = read_bytes(d.glb());
    ASSERT_NE(m, nullptr) << captured_log();
    ASSERT_EQ(m->nlayers, 256);
    for (int b = 0; b < 256; b++) {
        const float* c = m->layers[b]->diffuse;
        EXPECT_EQ(std::lround(c[0] * 255), b);
        EXPECT_EQ(std::lround(c[1] * 255), 255 - b);
        EXPECT_EQ(std::lround(c[2] * 255), (b * 7) % 256);
    }
}

struct Alpha {
    const char* name;
    std::string material;
    float transparency;
};

void PrintTo(const Alpha& c, std::ostream* os)
{
    *os << c.name;
}

class GltfAlpha : public testing::TestWithParam<Alpha> {};

TEST_P(GltfAlpha, GivesThisTransparency)
{
    Doc d = quad_doc();
    d.materials = {GetParam().material};
    Model m = read_bytes(d.glb());
    ASSERT_NE(m, nullptr) << captured_log();
    EXPECT_FLOAT_EQ(m->layers[0]->transparency, GetParam().transparency);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, GltfAlpha,
    testing::Values(
        Alpha{"Blend", "{\"alphaMode\":\"BLEND\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[1,1,1,0.25]}}", 0.75f},
        Alpha{"OpaqueIgnoresAlpha", "{\"pbrMetallicRoughness\":{\"baseColorFactor\":[1,1,1,0.25]}}", 0},
        Alpha{"MaskBelowCutoff", "{\"alphaMode\":\"MASK\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[1,1,1,0.25]}}",
              1},
        Alpha{"MaskAtCutoff", "{\"alphaMode\":\"MASK\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[1,1,1,0.5]}}", 0},
        Alpha{
            "MaskOwnCutoff",
            "{\"alphaMode\":\"MASK\",\"alphaCutoff\":0.8,\"pbrMetallicRoughness\":{\"baseColorFactor\":[1,1,1,0.75]}}",
            1}),
    [](const auto& info) { return std::string(info.param.name); });

// The older specular-glossiness materials give diffuse, specular and shininess.
TEST(GltfColours, SpecularGlossiness)
{
    Doc d = quad_doc();
    d.materials = {"{\"extensions\":{\"KHR_materials_pbrSpecularGlossiness\":{\"diffuseFactor\":[0,1,0,1],"
                   "\"specularFactor\":[1,0,0],\"glossinessFactor\":0.25}}}"};
    Model m = read_bytes(d.glb());
    ASSERT_NE(m, nullptr) << captured_log();
    const Layer& l = *m->layers[0];
    EXPECT_EQ(l.diffuse[1], 1);
    EXPECT_EQ(l.diffuse[0], 0);
    EXPECT_EQ(l.specular[0], 1);
    EXPECT_EQ(l.specular[1], 0);
    EXPECT_EQ(l.shininess, 0.25f);
}

// The first camera node: its position, and a target a unit along its -Z.
TEST(GltfRead, CameraFromTheFirstCameraNode)
{
    Doc d = quad_doc();
    d.nodes = {"{\"mesh\":0}", "{\"camera\":0,\"translation\":[1,2,3]}", "{\"camera\":0,\"translation\":[7,7,7]}"};
    d.scenes = "[{\"nodes\":[0,1,2]}]";
    d.top = ",\"cameras\":[{\"type\":\"perspective\",\"perspective\":{\"yfov\":0.8,\"znear\":0.01}}]";
    Model m = read_bytes(d.glb());
    ASSERT_NE(m, nullptr) << captured_log();
    ASSERT_TRUE(m->hascamera);
    EXPECT_TRUE(same_vertex({m->campos[0], m->campos[1], m->campos[2]}, {1, -3, 2}));
    EXPECT_TRUE(same_vertex({m->camtarget[0], m->camtarget[1], m->camtarget[2]}, {1, -2, 2}));
}

// What the JSON may hold that a careful reader must still take: escaped
// names, whole numbers written as decimals, a byte-order mark, a zero
// accessor without a bufferView, strided positions, NUL padding after the
// JSON of a .glb.
TEST(GltfRead, LenientJsonForms)
{
    Doc d = quad_doc();
    std::string json = replaced(d.json(), "\"asset\"", "\"\\u0061sset\"");
    json = replaced(json, "\"count\":4", "\"count\":4.0");
    json = replaced(json, "\"count\":6", "\"count\":6e0");
    const Bytes want = image_of(*read_bytes(d.glb()));
    Model m = read_bytes(glb_of(json, d.bin));
    ASSERT_NE(m, nullptr) << captured_log();
    EXPECT_EQ(image_of(*m), want);
    Bytes bom = text("\xEF\xBB\xBF");
    const Bytes e = d.embedded();
    bom.insert(bom.end(), e.begin(), e.end());
    Model with_bom = read_bytes(bom);
    ASSERT_NE(with_bom, nullptr) << captured_log();
    EXPECT_EQ(image_of(*with_bom), want);
    // The JSON chunk padded with NULs: jsmn stops at the first.
    std::string padded = d.json() + std::string(3, '\0');
    Model nul = read_bytes(glb_of(padded, d.bin));
    ASSERT_NE(nul, nullptr) << captured_log();
    EXPECT_EQ(image_of(*nul), want);

    Doc z;
    z.accessors.push_back("{\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"}");
    z.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":0}}]}");
    z.nodes.push_back("{\"mesh\":0}");
    Model zeros = read_bytes(z.glb());
    ASSERT_NE(zeros, nullptr) << captured_log();
    EXPECT_TRUE(same_vertex(zeros->layers[0]->vertices[2], z_up({0, 0, 0})));

    // Positions interleaved with another attribute, 20 bytes apart.
    Doc s;
    ByteBuilder b;
    for (const Vertex& v : square)
        b.f32(v.x).f32(v.y).f32(v.z).f32(-1).f32(-1);
    s.view(b.b, ",\"byteStride\":20");
    s.accessors.push_back("{\"bufferView\":0,\"componentType\":5126,\"count\":4,\"type\":\"VEC3\"}");
    s.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":0}}]}");
    s.nodes.push_back("{\"mesh\":0}");
    Model strided = read_bytes(s.glb());
    ASSERT_NE(strided, nullptr) << captured_log();
    for (int i = 0; i < 4; i++)
        EXPECT_TRUE(same_vertex(strided->layers[0]->vertices[i], z_up(square[size_t(i)]))) << i;
}

// ---- Every refusal ---------------------------------------------------------

struct Refusal {
    const char* name;
    std::function<Bytes()> input;
    std::string message;
};

void PrintTo(const Refusal& c, std::ostream* os)
{
    *os << c.name;
}

Bytes quad_glb_with(const std::string& from, const std::string& to)
{
    const Doc d = quad_doc();
    return glb_of(replaced(d.json(), from, to), d.bin);
}

Bytes with_u32(Bytes b, size_t at, uint32_t v)
{
    memcpy(b.data() + at, &v, 4);
    return b;
}

Bytes quad_gltf_with_uri(const std::string& uri)
{
    Doc d = quad_doc();
    d.buffer = ",\"uri\":\"" + uri + "\"";
    return text(d.json());
}

const std::vector<Refusal>& refusals()
{
    static const std::string quad_size = std::to_string(quad_doc().glb().size());
    static const std::vector<Refusal> cases = {
        // The .glb's frame.
        {"GlbShorterThanItsHeader", [] { return text(std::string("glTF\x02\0\0\0", 8)); },
         "The .glb file is shorter than its 12-byte header\n"},
        {"GlbVersion1", [] { return with_u32(quad_doc().glb(), 4, 1); },
         "GLB version 1 is not read (only version 2)\n"},
        {"GlbLongerThanTheFile", [] { return with_u32(quad_doc().glb(), 8, 100000); },
         "The .glb header gives a length of 100000 bytes, but the file has " + quad_size + "\n"},
        {"GlbLengthBelowItsHeader", [] { return with_u32(quad_doc().glb(), 8, 11); },
         "The .glb header gives a length of 11 bytes, less than itself\n"},
        {"GlbWithoutChunks", [] { return ByteBuilder().str("glTF").u32(2).u32(12).b; },
         "The .glb file has no JSON chunk\n"},
        {"GlbBinFirst", [] { return with_u32(quad_doc().glb(), 16, 0x004E4942); },
         "The .glb file's first chunk is not its JSON\n"},
        {"GlbJsonChunkPastTheEnd", [] { return with_u32(quad_doc().glb(), 12, 0xFFFFFFF0); },
         "The .glb JSON chunk of 4294967280 bytes runs past the file's end (" +
             std::to_string(std::stoul(quad_size) - 20) + " bytes are left)\n"},
        {"GlbBinChunkPastTheEnd",
         [] {
             const Doc d = quad_doc();
             Bytes b = d.glb();
             std::string json = d.json();
             const size_t at = 20 + (json.size() + 3) / 4 * 4;
             return with_u32(b, at, 73);
         },
         "The .glb BIN chunk of 73 bytes runs past the file's end (72 bytes are left)\n"},
        {"GlbBufferLongerThanItsBinChunk", [] { return quad_glb_with("{\"byteLength\":72", "{\"byteLength\":76"); },
         "Buffer 0 is 76 bytes long, more than the 72 of the file's BIN chunk\n"},
        {"GlbWithoutBinChunk",
         [] {
             const Doc d = quad_doc();
             return glb_of(d.json(), {}, false);
         },
         "Buffer 0 has no URI, and the file has no BIN chunk\n"},
        {"GltfBufferWithoutUri", [] { return text(quad_doc().json()); },
         "Buffer 0 has no URI, and only buffer 0 of a .glb file is its BIN chunk\n"},
        {"BufferWithoutLength", [] { return quad_glb_with("{\"byteLength\":72", "{\"byte\":72"); },
         "Buffer 0 has no byteLength\n"},
        // The JSON.
        {"NotJson", [] { return text("{\"asset\":{\"version\":\"2.0\"}, ]"); },
         "The glTF JSON is not valid JSON near byte 28\n"},
        {"NotStrictJson", [] { return text("{\"asset\":{\"version\":\"2.0\"},\"x\":@}"); },
         "The glTF JSON is not valid JSON near byte 31\n"},
        {"JsonCutShort", [] { return text("{\"asset\":{\"version\":\"2.0\"}"); },
         "The glTF JSON ends before its value does\n"},
        {"EmptyJson", [] { return text("  "); }, "The glTF JSON ends before its value does\n"},
        {"JsonTooDeep",
         [] {
             return text("{\"asset\":{\"version\":\"2.0\"},\"x\":" + std::string(64, '[') + std::string(64, ']') + "}");
         },
         "The glTF JSON nests objects and arrays more than 64 deep\n"},
        {"TwoValues", [] { return text("{\"asset\":{\"version\":\"2.0\"}} {}"); },
         "The glTF JSON is not one value of objects, arrays, names and values\n"},
        {"NameWithoutValue", [] { return text("{\"asset\":{\"version\":\"2.0\"},\"x\"}"); },
         "The glTF JSON is not one value of objects, arrays, names and values\n"},
        {"NamesInAnArray", [] { return text("{\"asset\":{\"version\":\"2.0\"},\"x\":[\"a\":1]}"); },
         "The glTF JSON is not one value of objects, arrays, names and values\n"},
        {"NotAnObject", [] { return text("[{\"asset\":{\"version\":\"2.0\"}}]"); }, "The glTF JSON is not an object\n"},
        {"NoVersion", [] { return quad_glb_with("{\"version\":\"2.0\"}", "{}"); },
         "The file gives no glTF version (asset.version): it is not glTF 2.0\n"},
        {"Version1", [] { return quad_glb_with("\"version\":\"2.0\"", "\"version\":\"1.0\""); },
         "glTF 1.0 files are not read (only glTF 2.0)\n"},
        {"RequiresQuantization",
         [] { return quad_glb_with("{\"asset\"", "{\"extensionsRequired\":[\"KHR_mesh_quantization\"],\"asset\""); },
         "The file requires KHR_mesh_quantization (quantized positions), which is not read\n"},
        {"RequiresDraco",
         [] {
             return quad_glb_with("{\"asset\"",
                                  "{\"extensionsRequired\":[\"KHR_materials_unlit\",\"KHR_draco_mesh_compression\"],"
                                  "\"asset\"");
         },
         "The file requires the extension KHR_draco_mesh_compression, which is not read\n"},
        {"MaterialsNotAList", [] { return quad_glb_with("\"materials\":[", "\"m\":[],\"materials\":7,\"x\":["); },
         "The file's \"materials\" is not an array\n"},
        // Accessors, views, buffers.
        {"Sparse", [] { return quad_glb_with("\"count\":4,", "\"count\":4,\"sparse\":{},"); },
         "Accessor 0 is sparse, which is not read\n"},
        {"QuantizedPositions", [] { return quad_glb_with("5126", "5123"); },
         "Accessor 0: positions must be FLOAT VEC3 (componentType 5126); quantized positions (KHR_mesh_quantization) "
         "are not read\n"},
        {"PositionsVec2", [] { return quad_glb_with("\"VEC3\"", "\"VEC2\""); },
         "Accessor 0: positions must be FLOAT VEC3 (componentType 5126); quantized positions (KHR_mesh_quantization) "
         "are not read\n"},
        {"FloatIndices", [] { return quad_glb_with("5125", "5126"); },
         "Accessor 1: indices must be SCALAR UNSIGNED_BYTE, UNSIGNED_SHORT or UNSIGNED_INT\n"},
        {"AccessorPastItsView", [] { return quad_glb_with("\"count\":4", "\"count\":5"); },
         "Accessor 0: 5 elements of 12 bytes, 12 apart from byte 0, do not fit in bufferView 0 of 48 bytes\n"},
        {"AccessorOffsetPastItsView", [] { return quad_glb_with("\"count\":4", "\"count\":1,\"byteOffset\":37"); },
         "Accessor 0: 1 elements of 12 bytes, 12 apart from byte 37, do not fit in bufferView 0 of 48 bytes\n"},
        {"AccessorCountTooLargeToMultiply", [] { return quad_glb_with("\"count\":4", "\"count\":9007199254740992"); },
         "Accessor 0: 9007199254740992 elements of 12 bytes, 12 apart from byte 0, do not fit in bufferView 0 of 48 "
         "bytes\n"},
        {"ElementLargerThanItsView",
         [] { return quad_glb_with("\"byteOffset\":0,\"byteLength\":48", "\"byteOffset\":0,\"byteLength\":8"); },
         "Accessor 0: 4 elements of 12 bytes, 12 apart from byte 0, do not fit in bufferView 0 of 8 bytes\n"},
        {"StrideBelowTheElement",
         [] { return quad_glb_with("\"byteLength\":48", "\"byteLength\":48,\"byteStride\":8"); },
         "BufferView 0: its byteStride of 8 is less than accessor 0's elements of 12 bytes\n"},
        {"ViewPastItsBuffer",
         [] { return quad_glb_with("\"byteOffset\":48,\"byteLength\":24", "\"byteOffset\":49,\"byteLength\":24"); },
         "BufferView 1: 24 bytes from byte 49 do not fit in buffer 0 of 72 bytes\n"},
        {"ViewLongerThanItsBuffer",
         [] {
             return quad_glb_with("\"byteOffset\":48,\"byteLength\":24",
                                  "\"byteOffset\":48,\"byteLength\":9007199254740992");
         },
         "BufferView 1: 9007199254740992 bytes from byte 48 do not fit in buffer 0 of 72 bytes\n"},
        {"ViewWithoutLength", [] { return quad_glb_with("\"byteOffset\":48,\"byteLength\":24", "\"byteOffset\":48"); },
         "BufferView 1 has no buffer or no byteLength\n"},
        {"NoSuchAccessor", [] { return quad_glb_with("\"POSITION\":0", "\"POSITION\":7"); },
         "The file has no accessor 7 (it has 2)\n"},
        {"NoSuchView", [] { return quad_glb_with("{\"bufferView\":0", "{\"bufferView\":9"); },
         "Accessor 0 names bufferView 9, which the file does not have (it has 2)\n"},
        {"NoSuchBuffer", [] { return quad_glb_with("{\"buffer\":0", "{\"buffer\":1"); },
         "The file has no buffer 1 (it has 1)\n"},
        {"AccessorNotAnObject", [] { return quad_glb_with("\"accessors\":[", "\"accessors\":[7,"); },
         "The file's accessor 0 is not an object\n"},
        {"CountNotWhole", [] { return quad_glb_with("\"count\":4", "\"count\":4.5"); },
         "Accessor 0: \"count\" is not a whole number from 0 up\n"},
        {"CountNegative", [] { return quad_glb_with("\"count\":4", "\"count\":-4"); },
         "Accessor 0: \"count\" is not a whole number from 0 up\n"},
        {"CountAString", [] { return quad_glb_with("\"count\":4", "\"count\":\"4\""); },
         "Accessor 0: \"count\" is not a whole number from 0 up\n"},
        {"CountBeyondDoubles", [] { return quad_glb_with("\"count\":4", "\"count\":1e400"); },
         "Accessor 0: \"count\" is not a whole number from 0 up\n"},
        {"CountNotAJsonNumber", [] { return quad_glb_with("\"count\":4", "\"count\":04"); },
         "Accessor 0: \"count\" is not a whole number from 0 up\n"},
        {"NoCount", [] { return quad_glb_with("\"count\":4,", ""); }, "Accessor 0 has no componentType or no count\n"},
        // Meshes and primitives.
        {"IndexOutsideThePositions",
         [] {
             Doc d = quad_doc();
             std::string json = d.json();
             d.bin[48 + 4 * 5] = 4;
             return glb_of(json, d.bin);
         },
         "Mesh 0 primitive 0: index 4 is outside its 4 positions\n"},
        {"IndexOutsideThePositionsInTheFirstTriangle",
         [] {
             Doc d = quad_doc();
             std::string json = d.json();
             d.bin[48 + 4 * 1] = 9;
             return glb_of(json, d.bin);
         },
         "Mesh 0 primitive 0: index 9 is outside its 4 positions\n"},
        {"IndexOutsideThePositionsByTheTopBit",
         [] {
             Doc d = quad_doc();
             std::string json = d.json();
             d.bin[48 + 3] = 0x80;
             return glb_of(json, d.bin);
         },
         "Mesh 0 primitive 0: index 2147483648 is outside its 4 positions\n"},
        {"NoSuchMode", [] { return quad_glb_with("\"material\":0", "\"material\":0,\"mode\":7"); },
         "Mesh 0 primitive 0: mode 7 is no glTF primitive mode\n"},
        {"ModeNotWhole", [] { return quad_glb_with("\"material\":0", "\"material\":0,\"mode\":true"); },
         "Mesh 0 primitive 0: \"mode\" is not a whole number from 0 up\n"},
        {"NoSuchMaterial", [] { return quad_glb_with("\"material\":0", "\"material\":3"); },
         "Mesh 0 primitive 0 names material 3, which the file does not have (it has 1)\n"},
        {"PrimitivesAString", [] { return quad_glb_with("\"primitives\":[", "\"primitives\":\"\",\"x\":["); },
         "Mesh 0: its \"primitives\" is not an array\n"},
        {"PrimitiveNotAnObject", [] { return quad_glb_with("\"primitives\":[", "\"primitives\":[1,"); },
         "Mesh 0: primitive 0 is not an object\n"},
        {"NoSuchMesh", [] { return quad_glb_with("{\"mesh\":0}", "{\"mesh\":1}"); },
         "The file has no mesh 1 (it has 1)\n"},
        {"BaseColourNotFourNumbers", [] { return quad_glb_with("[1,0,0,1]", "[1,0,0]"); },
         "Material 0: its \"baseColorFactor\" is not 4 numbers\n"},
        {"CutoffNotANumber",
         [] {
             return quad_glb_with("{\"name\":\"red\"", "{\"name\":\"red\",\"alphaMode\":\"MASK\",\"alphaCutoff\":[]");
         },
         "Material 0: its \"alphaCutoff\" is not a number\n"},
        // Scenes and nodes.
        {"NoSuchScene", [] { return quad_glb_with("{\"asset\"", "{\"scene\":2,\"asset\""); },
         "The file has no scene 2 (it has 1)\n"},
        {"SceneNotWhole", [] { return quad_glb_with("{\"asset\"", "{\"scene\":\"0\",\"asset\""); },
         "The file's \"scene\" is not a whole number from 0 up\n"},
        {"SceneNodesNotAList", [] { return quad_glb_with("{\"nodes\":[0]}", "{\"nodes\":0}"); },
         "Scene 0: its \"nodes\" is not an array\n"},
        {"SceneNamesNoNodeNumber", [] { return quad_glb_with("{\"nodes\":[0]}", "{\"nodes\":[\"0\"]}"); },
         "Scene 0: its \"nodes\" holds something that is not a node number\n"},
        {"SceneNamesAMissingNode", [] { return quad_glb_with("{\"nodes\":[0]}", "{\"nodes\":[5]}"); },
         "Scene 0 names node 5, which the file does not have (it has 1)\n"},
        {"NodeNamesAMissingChild", [] { return quad_glb_with("{\"mesh\":0}", "{\"mesh\":0,\"children\":[9]}"); },
         "Node 0 names node 9, which the file does not have (it has 1)\n"},
        {"ChildNotANodeNumber", [] { return quad_glb_with("{\"mesh\":0}", "{\"mesh\":0,\"children\":[null]}"); },
         "Node 0: its \"children\" holds something that is not a node number\n"},
        {"ChildrenNotAList", [] { return quad_glb_with("{\"mesh\":0}", "{\"mesh\":0,\"children\":1}"); },
         "Node 0: its \"children\" is not an array\n"},
        {"NoScenesAMissingChild",
         [] {
             return quad_glb_with("\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}]",
                                  "\"nodes\":[{\"children\":[3]}]");
         },
         "Node 0 names a child that is not one of the file's 1 nodes\n"},
        {"MatrixOfFifteen",
         [] { return quad_glb_with("{\"mesh\":0}", "{\"mesh\":0,\"matrix\":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0]}"); },
         "Node 0: its \"matrix\" is not 16 numbers\n"},
        {"RotationNotNumbers", [] { return quad_glb_with("{\"mesh\":0}", "{\"mesh\":0,\"rotation\":[0,0,0,\"1\"]}"); },
         "Node 0: its \"rotation\" is not 4 numbers\n"},
        {"ScaleTooLong", [] { return quad_glb_with("{\"mesh\":0}", "{\"mesh\":0,\"scale\":[1,1,1,1]}"); },
         "Node 0: its \"scale\" is not 3 numbers\n"},
        // Buffers in data: URIs and files, read from memory.
        {"DataUriOfAnotherType", [] { return quad_gltf_with_uri("data:text/plain;base64,AAAA"); },
         "Buffer 0: its data: URI is not base64 of application/octet-stream or application/gltf-buffer\n"},
        {"DataUriNotBase64", [] { return quad_gltf_with_uri("data:application/octet-stream,AAAA"); },
         "Buffer 0: its data: URI is not base64 of application/octet-stream or application/gltf-buffer\n"},
        {"DataUriBadDigits", [] { return quad_gltf_with_uri("data:application/octet-stream;base64,AA*A"); },
         "Buffer 0: its data: URI is not valid base64\n"},
        {"DataUriBadLength", [] { return quad_gltf_with_uri("data:application/octet-stream;base64,AAAAA"); },
         "Buffer 0: its data: URI is not valid base64\n"},
        {"DataUriPaddingInTheMiddle",
         [] { return quad_gltf_with_uri("data:application/octet-stream;base64,AA==AAAA"); },
         "Buffer 0: its data: URI is not valid base64\n"},
        {"DataUriShort", [] { return quad_gltf_with_uri("data:application/octet-stream;base64,AAAA"); },
         "Buffer 0: its data: URI holds 3 bytes, fewer than its byteLength of 72\n"},
        {"UriWithAScheme", [] { return quad_gltf_with_uri("https://example.com/a.bin"); },
         "Buffer 0: the URI \"https://example.com/a.bin\" is not a file beside the model; only data: URIs and "
         "relative file names are read\n"},
        {"UriWithADrive", [] { return quad_gltf_with_uri("C:\\\\a.bin"); },
         "Buffer 0: the URI \"C:\\a.bin\" is not a file beside the model; only data: URIs and relative file names "
         "are read\n"},
        {"UriAbsolute", [] { return quad_gltf_with_uri("/etc/passwd"); },
         "Buffer 0: the URI \"/etc/passwd\" is an absolute path; only files in the model's folder and below are "
         "read\n"},
        {"UriAbsoluteEncoded", [] { return quad_gltf_with_uri("%2Fetc%2Fpasswd"); },
         "Buffer 0: the URI \"%2Fetc%2Fpasswd\" is an absolute path; only files in the model's folder and below are "
         "read\n"},
        {"UriUp", [] { return quad_gltf_with_uri("../a.bin"); },
         "Buffer 0: the URI \"../a.bin\" leaves the model's folder (..); only files in the model's folder and below "
         "are read\n"},
        {"UriUpEncoded", [] { return quad_gltf_with_uri("a/%2e%2E/%2E./b.bin"); },
         "Buffer 0: the URI \"a/%2e%2E/%2E./b.bin\" leaves the model's folder (..); only files in the model's folder "
         "and below are read\n"},
        {"UriUpAtTheEnd", [] { return quad_gltf_with_uri("a/.."); },
         "Buffer 0: the URI \"a/..\" leaves the model's folder (..); only files in the model's folder and below are "
         "read\n"},
        {"UriBadPercent", [] { return quad_gltf_with_uri("a%2.bin"); },
         "Buffer 0: the URI \"a%2.bin\" has a '%' without two hex digits\n"},
        {"UriPercentAtTheEnd", [] { return quad_gltf_with_uri("a.bin%4"); },
         "Buffer 0: the URI \"a.bin%4\" has a '%' without two hex digits\n"},
        {"UriNul", [] { return quad_gltf_with_uri("a%00.bin"); },
         "Buffer 0: the URI \"a%00.bin\" names a file with a NUL byte\n"},
        {"UriEmpty", [] { return quad_gltf_with_uri(""); }, "Buffer 0: the URI is empty\n"},
        {"UriNotAString", [] { return quad_glb_with("{\"byteLength\":72", "{\"byteLength\":72,\"uri\":5"); },
         "Buffer 0: its \"uri\" is not a string\n"},
        {"UriInMemory", [] { return quad_gltf_with_uri("a.bin"); },
         "Buffer 0: the file \"a.bin\" cannot be read for a model given as bytes in memory, which has no folder\n"},
    };
    return cases;
}

class GltfRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(GltfRefuses, WithThisMessage)
{
    const Refusal& c = GetParam();
    const Bytes in = c.input();
    Model m = read_bytes(in);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(captured_log(), c.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, GltfRefuses, testing::ValuesIn(refusals()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GltfRefuses, DracoPrimitiveWithoutFallback)
{
    Doc d = quad_doc();
    d.accessors[0] = "{\"componentType\":5126,\"count\":4,\"type\":\"VEC3\"}";
    d.meshes[0] = replaced(d.meshes[0], "\"material\":0",
                           "\"material\":0,\"extensions\":{\"KHR_draco_mesh_compression\":{\"bufferView\":0}}");
    Model m = read_bytes(d.glb());
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(captured_log(),
              "Mesh 0 primitive 0 is Draco-compressed (KHR_draco_mesh_compression), which is not read\n");
}

// Buffer files that cannot be used, read from a .gltf file: the message,
// then the loader's.
TEST(GltfRefuses, BufferFilesMissingShortOrNotFiles)
{
    const std::string dir = temp_dir() + "/gltf_refused";
    fs::create_directories(dir + "/folder.bin");
    TempFile shortbin("gltf_refused/short.bin", Bytes(71, 0));
    struct File {
        const char* uri;
        std::string message;
    };
    for (const File& f : {File{"missing.bin", "Buffer 0: the file \"" + dir + "/missing.bin\" cannot be opened\n"},
                          File{"short.bin", "Buffer 0: the file \"" + dir +
                                                "/short.bin\" holds 71 bytes, fewer than its byteLength of 72\n"},
                          File{"folder.bin", "Buffer 0: \"" + dir + "/folder.bin\" is not a regular file\n"}}) {
        TempFile gltf("gltf_refused/m.gltf", quad_gltf_with_uri(f.uri));
        captured_log().clear();
        Model m(load_file(gltf.path.c_str(), capture_log));
        EXPECT_EQ(m, nullptr);
        EXPECT_EQ(captured_log(), f.message + "Error reading file: \"" + gltf.path + "\"\n");
    }
}

// ---- Choosing the reader ---------------------------------------------------

TEST(GltfChoice, ByExtensionAndByContent)
{
    EXPECT_EQ(choose_format("/nonexistent/a.gltf"), format_gltf);
    EXPECT_EQ(choose_format("/nonexistent/a.GLB"), format_gltf);
    struct Content {
        std::string bytes;
        Format format;
    };
    const std::string far = "{" + std::string(4096, ' ') + "\"asset\":{}}";
    for (const Content& c :
         {Content{"glTF", format_gltf}, Content{"glTF\x02", format_gltf}, Content{" \r\n\t{\"asset\":{}}", format_gltf},
          Content{"{\"x\":1,\"asset\"", format_gltf}, Content{"{\"assets\":1}", format_unknown},
          Content{"x{\"asset\"", format_unknown}, Content{"glT", format_unknown}, Content{far, format_unknown}})
        EXPECT_EQ(content_format(c.bytes.data(), c.bytes.size()), c.format) << c.bytes.substr(0, 20);
}

// ---- Our writers' files read back ------------------------------------------

// A name as our glTF writer stores it: valid UTF-8 as it is, any other byte
// as its Latin-1 character; then cut as every name field is.
std::string written_name(const char* name)
{
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    while (*p) {
        const size_t n = strlen(reinterpret_cast<const char*>(p));
        size_t len = 1;
        const unsigned c = *p;
        if (c >= 0x80) {
            len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
            if (len > n || !is_utf8(reinterpret_cast<const char*>(p), len)) len = 0;
        }
        if (len == 0) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
            p++;
        } else {
            out.append(reinterpret_cast<const char*>(p), len);
            p += len;
        }
    }
    char field[name_size];
    copy_name(field, out.data(), out.size());
    return field;
}


// Whether this build's glTF writer writes linear factors: a mid grey written
// and its factor looked at.
bool writer_writes_linear()
{
    Vistrel m;
    LayerContent l{"grey", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{1, 2, 3, -1}}}};
    l.diffuse[0] = l.diffuse[1] = l.diffuse[2] = 0.5f;
    add_layer(m, l);
    const std::string path = temp_dir() + "/gltf_grey.gltf";
    if (write_file(m, path.c_str(), WriteOptions{}, capture_log) != 0) return false;
    const Bytes b = read_file_bytes(path);
    return std::string(b.begin(), b.end()).find("\"baseColorFactor\":[0.5,") == std::string::npos;
}

// The model the writer's file should read back as: each layer with faces, in
// order, its vertices followed by the written corners of its facets, its
// faces as the writers write them, split into triangles.
void expect_read_back(const Vistrel& m, const Vistrel& back, bool colours, const std::string& what)
{
    SCOPED_TRACE(what);
    EXPECT_STREQ(const_cast<Vistrel&>(back).model_type(), "glTF");
    int32_t j = 0;
    for (int32_t i = 0; i < m.nlayers; i++) {
        const Layer& l = *m.layers[i];
        std::vector<Vertex> vertices(l.vertices, l.vertices + l.nvertices);
        Faces faces;
        // The faces as the writers write them (layer_shapes.h): repeated
        // corners left out.
        for_each_face(l, [&](int n, const auto* idx, const auto* at) {
            for (int k = 0; k < n; k++)
                if (idx[k] >= int32_t(vertices.size())) vertices.push_back(*at[k]);
            faces.push_back({idx[0] + 1, idx[1] + 1, idx[2] + 1, -1});
            if (n == 4) faces.push_back({idx[0] + 1, idx[2] + 1, idx[3] + 1, -1});
        });
        if (faces.empty()) continue;
        ASSERT_LT(j, back.nlayers) << "layer " << l.name;
        const Layer& r = *back.layers[j++];
        SCOPED_TRACE(std::string("layer ") + l.name);
        EXPECT_EQ(std::string(r.name), written_name(l.name));
        ASSERT_EQ(size_t(r.nvertices), vertices.size());
        EXPECT_EQ(memcmp(r.vertices, vertices.data(), vertices.size() * sizeof(Vertex)), 0);
        EXPECT_EQ(faces_of(r), faces);
        EXPECT_EQ(r.nfacets, 0);
        const float* d = l.diffuse;
        const bool given = d[0] >= 0 && d[0] <= 1 && d[1] >= 0 && d[1] <= 1 && d[2] >= 0 && d[2] <= 1;
        if (colours) {
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(r.diffuse[k], given ? d[k] : 0.7f, 1.0 / 255) << k;
        }
        float t = l.transparency > 0 ? l.transparency : 0;
        if (t > 1) t /= 100;
        EXPECT_NEAR(r.transparency, t > 1 ? 1 : t, 1e-6);
    }
    EXPECT_EQ(j, back.nlayers);
    const bool camera = m.hascamera && std::isfinite(m.campos[0]) && std::isfinite(m.campos[1]) &&
                        std::isfinite(m.campos[2]) && std::isfinite(m.camtarget[0]) && std::isfinite(m.camtarget[1]) &&
                        std::isfinite(m.camtarget[2]);
    EXPECT_EQ(back.hascamera, camera);
    if (camera && back.hascamera) {
        EXPECT_EQ(memcmp(back.campos, m.campos, 12), 0);
        // The direction only: glTF keeps no distance.
        double a[3], b[3], na = 0, nb = 0;
        for (int k = 0; k < 3; k++) {
            a[k] = double(m.camtarget[k]) - m.campos[k];
            b[k] = double(back.camtarget[k]) - back.campos[k];
            na += a[k] * a[k];
            nb += b[k] * b[k];
        }
        if (na > 0) {
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(a[k] / std::sqrt(na), b[k] / std::sqrt(nb), 1e-5) << "camera " << k;
        }
    }
}

std::vector<std::string> model_files()
{
    std::vector<std::string> files = {std::string(VISTREL_EXAMPLES) + "/vase.3ds",
                                      std::string(VISTREL_EXAMPLES) + "/tower.dxf"};
    const fs::path models = "/usr/share/assimp/models";
    if (fs::exists(models))
        for (const auto& e : fs::recursive_directory_iterator(models)) {
            std::string ext = e.path().extension().string();
            for (char& ch : ext)
                ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
            if (e.is_regular_file() && (ext == ".3ds" || ext == ".dxf")) files.push_back(e.path().string());
        }
    return files;
}

class GltfRoundTrip : public testing::TestWithParam<std::string> {};

// Written by our writer as .glb and .gltf and read back: the same layers
// (those with faces), names, positions bit for bit, faces corner by corner,
// colours within a step of 255, transparency, the camera.
TEST_P(GltfRoundTrip, GivesTheModelBack)
{
    captured_log().clear();
    Model m(load_file(GetParam().c_str(), capture_log));
    if (!m) GTEST_SKIP() << "not read: " << captured_log();
    static const bool linear = writer_writes_linear();
    const std::string dir = temp_dir() + "/gltf_round_trip";
    fs::create_directories(dir);
    const std::string stem = dir + "/" + fs::path(GetParam()).filename().string();
    for (const char* ext : {".glb", ".gltf"}) {
        const std::string path = stem + ext;
        captured_log().clear();
        if (write_file(*m, path.c_str(), WriteOptions{}, capture_log) != 0) {
            // A model the writers refuse (faces naming missing vertices).
            EXPECT_NE(captured_log().find("Layer "), std::string::npos) << captured_log();
            return;
        }
        captured_log().clear();
        Model back(load_file(path.c_str(), capture_log));
        ASSERT_NE(back, nullptr) << captured_log();
        EXPECT_EQ(captured_log(), "");
        expect_read_back(*m, *back, linear, path);
        if (std::string(ext) == ".glb") {
            const Bytes b = read_file_bytes(path);
            Model memory = read_bytes(b);
            ASSERT_NE(memory, nullptr);
            EXPECT_EQ(image_of(*memory), image_of(*back));
        }
    }
    if (!linear) RecordProperty("colours", "not compared: this build's writer writes display values");
}

INSTANTIATE_TEST_SUITE_P(Files, GltfRoundTrip, testing::ValuesIn(model_files()),
                         [](const testing::TestParamInfo<std::string>& p) {
                             std::string n = std::to_string(p.index) + "_" + fs::path(p.param).filename().string();
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST(GltfRoundTrip, ModelBuiltInCode)
{
    Model m(make_full_model());
    const std::string path = temp_dir() + "/gltf_full.glb";
    ASSERT_EQ(write_file(*m, path.c_str(), WriteOptions{}, capture_log), 0);
    captured_log().clear();
    Model back(load_file(path.c_str(), capture_log));
    ASSERT_NE(back, nullptr) << captured_log();
    expect_read_back(*m, *back, writer_writes_linear(), path);
}

} // namespace

#ifdef VISTREL_ASSIMP
namespace {

// ---- Debian's glTF models against assimp -----------------------------------

const char* const test_models = "/usr/share/assimp/models";

struct Peer {
    const char* file;  // below test_models
    bool ours, theirs; // which reader takes it
    const char* why;
};

// The files where the two readers do not both read the file, and why; every
// other file is read by both and compared face by face.
const std::vector<Peer>& peer_outcomes()
{
    static const std::vector<Peer> differ = {
        {"glTF2/IndexOutOfRange/IndexOutOfRange.gltf", false, true,
         "an index past the positions: assimp drops what it cannot use, we refuse the file"},
        {"glTF2/IndexOutOfRange/AllIndicesOutOfRange.gltf", false, false, "every index past the positions"},
        {"glTF2/RecursiveNodes/RecursiveNodes.gltf", true, false,
         "a node that is its own descendant: assimp refuses, we cut the cycle (there is no mesh)"},
        {"glTF2/TestNoRootNode/NoScene.gltf", true, false,
         "no scenes: assimp refuses, we place the meshes of the nodes (there are none)"},
        {"glTF2/SchemaFailures/sceneWrongType.gltf", false, false, "\"scene\" is a string"},
        {"glTF2/MissingBin/BoxTextured.gltf", false, false, "the buffer's file is not there"},
        {"glTF2/wrongTypes/badArray.gltf", false, false, "\"primitives\" is not an array"},
        {"glTF2/issue_3269/texcoord_crash.gltf", true, false,
         "TEXCOORD_1 without TEXCOORD_0: assimp refuses, we read no texture coordinates"},
        {"glTF2/wrongTypes/badExtension.gltf", true, false,
         "a texture's extension of the wrong type: assimp refuses, we read no textures"},
        {"glTF2/wrongTypes/badNumber.gltf", true, false,
         "a normal texture's scale not a number: assimp refuses, we read no textures"},
        {"glTF2/wrongTypes/badObject.gltf", true, false,
         "pbrMetallicRoughness not an object: assimp refuses, we take glTF's default material"},
        {"glTF2/wrongTypes/badString.gltf", true, false,
         "a scene's name not a string: assimp refuses, we read no scene names"},
        {"glTF2/wrongTypes/badUint.gltf", true, false, "a texture index of -1: assimp refuses, we read no textures"},
        {"glTF2/draco/2CylinderEngine.gltf", false, true, "Draco-compressed: assimp decodes it, we refuse it"},
        {"glTF/BoxTextured-glTF-Binary/BoxTextured.glb", false, false, "a glTF 1.0 binary file"},
    };
    return differ;
}

std::vector<std::string> gltf_models()
{
    std::vector<std::string> files;
    if (!fs::exists(test_models)) return files;
    for (const auto& e : fs::recursive_directory_iterator(test_models)) {
        const std::string ext = e.path().extension().string();
        if (e.is_regular_file() && (ext == ".gltf" || ext == ".glb"))
            files.push_back(e.path().lexically_relative(test_models).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct Matrix {
    double m[3][4];
};

Matrix of(const aiMatrix4x4& a)
{
    return {{{a.a1, a.a2, a.a3, a.a4}, {a.b1, a.b2, a.b3, a.b4}, {a.c1, a.c2, a.c3, a.c4}}};
}

Matrix times(const Matrix& a, const Matrix& b)
{
    Matrix c{};
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 4; j++)
            c.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
        c.m[i][3] += a.m[i][3];
    }
    return c;
}

bool is_identity(const Matrix& a)
{
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 4; j++)
            if (a.m[i][j] != (i == j ? 1 : 0)) return false;
    return true;
}

struct PeerFace {
    Vertex corner[3]; // glTF space
    bool exact;       // under no transform: compared bit for bit
    bool mirrored;    // under a transform that mirrors, which we turn
};

// What assimp gives, gathered as our layers gather it: by material, the
// primitives without one (assimp's added default material, the last) by
// the mesh they belong to, in the order the node tree first reaches them.
struct PeerLayers {
    std::vector<std::pair<std::pair<int, unsigned>, std::vector<PeerFace>>> layers;
    std::vector<PeerFace>& of(int kind, unsigned key)
    {
        for (auto& l : layers)
            if (l.first == std::pair{kind, key}) return l.second;
        layers.push_back({{kind, key}, {}});
        return layers.back().second;
    }
};

void gather(const aiScene& s, const aiNode& node, const Matrix& parent, bool identity, PeerLayers& out)
{
    const Matrix local = of(node.mTransformation);
    const bool here = identity && is_identity(local);
    const Matrix global = identity ? local : times(parent, local);
    const double det = global.m[0][0] * (global.m[1][1] * global.m[2][2] - global.m[1][2] * global.m[2][1]) -
                       global.m[0][1] * (global.m[1][0] * global.m[2][2] - global.m[1][2] * global.m[2][0]) +
                       global.m[0][2] * (global.m[1][0] * global.m[2][1] - global.m[1][1] * global.m[2][0]);
    for (unsigned k = 0; k < node.mNumMeshes; k++) {
        const aiMesh& mesh = *s.mMeshes[node.mMeshes[k]];
        // Points and lines: neither reader makes faces of them.
        if (!(mesh.mPrimitiveTypes & aiPrimitiveType_TRIANGLE)) continue;
        const bool default_material = mesh.mMaterialIndex == s.mNumMaterials - 1;
        std::vector<PeerFace>& faces = default_material ? out.of(1, node.mMeshes[0]) : out.of(0, mesh.mMaterialIndex);
        for (unsigned f = 0; f < mesh.mNumFaces; f++) {
            const aiFace& face = mesh.mFaces[f];
            if (face.mNumIndices != 3) continue;
            PeerFace p{{}, here, det < 0};
            for (int c = 0; c < 3; c++) {
                const aiVector3D& v = mesh.mVertices[face.mIndices[c]];
                if (here) {
                    p.corner[c] = {v.x, v.y, v.z};
                    continue;
                }
                double t[3];
                for (int r = 0; r < 3; r++)
                    t[r] = global.m[r][0] * v.x + global.m[r][1] * v.y + global.m[r][2] * v.z + global.m[r][3];
                p.corner[c] = {float(t[0]), float(t[1]), float(t[2])};
            }
            faces.push_back(p);
        }
    }
    for (unsigned c = 0; c < node.mNumChildren; c++)
        gather(s, *node.mChildren[c], global, here, out);
}

bool close_to(const Vertex& a, const Vertex& b, bool exact)
{
    if (exact) return same_vertex(a, b);
    // Infinite positions (BoxWithInfinites) transformed are NaN in both.
    const auto near = [](float x, float y) {
        return x == y || (std::isnan(x) && std::isnan(y)) || std::fabs(x - y) <= 1e-4 * (1 + std::fabs(y));
    };
    return near(a.x, b.x) && near(a.y, b.y) && near(a.z, b.z);
}

class GltfPeer : public testing::TestWithParam<std::string> {};

TEST_P(GltfPeer, FacesAsAssimpGivesThem)
{
    const std::string path = std::string(test_models) + "/" + GetParam();
    captured_log().clear();
    Model ours(load_file(path.c_str(), capture_log));
    const std::string said = captured_log();
    Assimp::Importer importer;
    const aiScene* theirs = importer.ReadFile(path, 0);
    const Peer* differ = nullptr;
    for (const Peer& p : peer_outcomes())
        if (GetParam() == p.file) differ = &p;
    // glTF 1.0, which we do not read (assimp has a reader of its own for it).
    const bool version1 = GetParam().rfind("glTF/", 0) == 0;
    if (differ || version1) {
        const bool want_ours = differ ? differ->ours : false;
        EXPECT_EQ(ours != nullptr, want_ours) << said;
        if (differ) {
            EXPECT_EQ(theirs != nullptr, differ->theirs) << importer.GetErrorString();
        }
        return;
    }
    ASSERT_NE(ours, nullptr) << said;
    ASSERT_NE(theirs, nullptr) << importer.GetErrorString();
    PeerLayers peer;
    gather(*theirs, *theirs->mRootNode, Matrix{}, true, peer);
    ASSERT_EQ(size_t(ours->nlayers), peer.layers.size());
    for (int32_t i = 0; i < ours->nlayers; i++) {
        const Layer& l = *ours->layers[i];
        const std::vector<PeerFace>& want = peer.layers[size_t(i)].second;
        SCOPED_TRACE(std::string("layer ") + l.name);
        ASSERT_EQ(size_t(l.nfacetidx), want.size());
        for (int32_t f = 0; f < l.nfacetidx; f++) {
            Vertex got[3];
            for (int c = 0; c < 3; c++) {
                const Vertex& v = l.vertices[l.facetidx[f].idx[c] - 1];
                got[c] = {v.x, v.z, -v.y}; // back to glTF's Y-up
            }
            ASSERT_EQ(l.facetidx[f].idx[3], -1);
            // Fans and strips start each triangle at another corner there
            // (a turn of the same triangle); under a mirroring transform we
            // turn the triangle over to keep its front, assimp does not.
            const PeerFace& p = want[size_t(f)];
            bool found = false;
            for (int start = 0; start < 3 && !found; start++) {
                bool all = true;
                for (int c = 0; c < 3; c++) {
                    const int k = p.mirrored ? (start + 3 - c) % 3 : (start + c) % 3;
                    all = all && close_to(got[c], p.corner[k], p.exact);
                }
                found = all;
            }
            ASSERT_TRUE(found) << "face " << f << ": " << got[0].x << " " << got[0].y << " " << got[0].z << " vs "
                               << p.corner[0].x << " " << p.corner[0].y << " " << p.corner[0].z;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, GltfPeer, testing::ValuesIn(gltf_models()),
                         [](const testing::TestParamInfo<std::string>& p) {
                             std::string n = std::to_string(p.index) + "_" + p.param;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

} // namespace
#endif
