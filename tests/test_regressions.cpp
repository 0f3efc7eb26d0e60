// Inputs that once broke a reader or a plug-in, found by the fuzz targets in
// fuzz/ or by looking for inputs that cost far more than their size, each
// with what it must give now. Findings are small byte strings; the hostile
// inputs of the Limits table are built in code at a size where a cost out
// of proportion to the input would show.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "chunk3ds.h"
#include "failing_alloc.h"
#include "fixtures.h"
#include "formats/formats.h"
#include "reader_3ds/c3ds.h"
#include "reader_dxf/dxf.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace vistrel;

// GCC 12 at -O3 warns of an overlapping copy inside std::string's replace
// wherever a literal is put before a string ("m" + std::to_string(i)): a
// false positive, GCC bugs 105329 and 105651.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace {

// The 3DS, DXF, OBJ, glTF, STL, PLY and OFF readers over a buffer, and the
// native reader over an image in the 224-byte and the 204-byte layer form.
enum Reader { r3ds, rdxf, rvsl224, rvsl204, robj, rgltf, rstl, rply, roff };

struct Regression {
    const char* name;
    Reader reader;
    std::function<Bytes()> input;
    std::string gives; // what summary() must say
};

void PrintTo(const Regression& c, std::ostream* os)
{
    *os << c.name;
}

// The model's layers, elements, lights and camera.
std::string summary(const Vistrel& m)
{
    size_t v = 0, fi = 0, f = 0, lights = 0;
    for (int32_t i = 0; i < m.nlayers; i++) {
        v += size_t(m.layers[i]->nvertices);
        fi += size_t(m.layers[i]->nfacetidx);
        f += size_t(m.layers[i]->nfacets);
    }
    for (const Light* l : m.lights)
        lights += l != nullptr;
    return "layers " + std::to_string(m.nlayers) + ", vertices " + std::to_string(v) + ", facetidx " +
           std::to_string(fi) + ", facets " + std::to_string(f) + ", lights " + std::to_string(lights) +
           (m.hascamera ? ", camera" : "");
}

// What reading a case cost, in bytes of the C library's allocator, and for
// DXF in pairs handled and entities placed.
struct Cost {
    size_t input;             // bytes of the input
    size_t model;             // bytes the model holds: layer records and lists, element arrays, lights
    long long peak;           // the most bytes live at once during the read, beyond those before it
    unsigned long long asked; // bytes asked for in all during the read
    uint64_t work;            // DXF::work(); 0 for the other readers
};

// Reads a case: the summary, with what it cost in *cost when given.
std::string give(const Regression& c, Cost* cost = nullptr)
{
    const Bytes in = c.input();
    std::unique_ptr<Vistrel> model;
    const AllocationCounts before = start_counting();
    if (c.reader == rvsl224 || c.reader == rvsl204)
        model.reset(Vistrel::unserialize(in.data(), in.size(), c.reader == rvsl224 ? form224 : form204));
    else
        model.reset(load_memory(in.data(), in.size(),
                                c.reader == r3ds    ? format_3ds
                                : c.reader == robj  ? format_obj
                                : c.reader == rgltf ? format_gltf
                                : c.reader == rstl  ? format_stl
                                : c.reader == rply  ? format_ply
                                : c.reader == roff  ? format_off
                                                    : format_dxf,
                                capture_log));
    const AllocationCost spent = counted_since(before);
    const auto* drawing = dynamic_cast<const DXF*>(model.get());
    if (cost)
        *cost =
            Cost{in.size(), model ? model_bytes(*model) : 0, spent.peak, spent.asked, drawing ? drawing->work() : 0};
    if (!model) return "refused";
    EXPECT_EQ(model->validate(), 0);
    return summary(*model);
}

// ---- Hostile inputs: counts and repetitions that cost more than they hold --

// `n` copies of a piece.
Piece times(size_t n, const Piece& p)
{
    Piece all;
    for (size_t i = 0; i < n; i++)
        all.append(p);
    return all;
}

Bytes divided_objects(size_t n)
{
    // Each object's two groups take all its faces, so its own layer is
    // removed once the next object starts.
    const Piece one = mesh_object("o", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2, 0}, {0, 1, 2, 0}},
                                  {material_group("", {0}), material_group("", {1})});
    return file3ds(times(n, one)).bytes;
}

Bytes materials_and_groups(size_t n)
{
    // Many materials, then as many groups naming the last.
    Piece body;
    for (size_t i = 0; i < n; i++)
        body.append(material("m" + std::to_string(i)));
    body.append(mesh_object("o", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2, 0}, {0, 1, 2, 0}},
                            times(n, material_group("m" + std::to_string(n - 1), {0}))));
    return file3ds(body).bytes;
}

Bytes groups_of_a_large_object(size_t lists, size_t groups)
{
    // One-face groups of an object whose vertex lists add up to many more
    // vertices than one list holds.
    const Piece list = vertex_list(std::vector<Vertex>(65535, Vertex{1, 2, 3}));
    const Piece faces = face_list({{0, 1, 2, 0}, {1, 2, 3, 0}}, times(groups, material_group("", {0})));
    return file3ds(object("o", chunk(0x4100, {times(lists, list), faces}))).bytes;
}

// `n` distinct names whose FNV-1a hashes agree in their low 16 bits, the
// slot bits of an unkeyed table of up to 65536 slots. Made directly: the
// last step of the hash is undone for a second-to-last and last character.
std::vector<std::string> colliding_names(size_t n)
{
    constexpr uint64_t prime = 1099511628211u;
    uint64_t inverse = prime; // Newton's iteration for the inverse mod 2^64
    for (int k = 0; k < 5; k++)
        inverse *= 2 - prime * inverse;
    auto fnv = [](const std::string& s) {
        uint64_t h = 14695981039346656037u;
        for (unsigned char c : s)
            h = (h ^ c) * prime;
        return h;
    };
    std::vector<std::string> names;
    for (size_t i = 0; names.size() < n; i++) {
        const std::string prefix = "n" + std::to_string(i);
        const uint64_t h = fnv(prefix) & 0xffff;
        for (unsigned last = '!'; last <= '~'; last++) {
            const uint64_t want = (last * inverse) & 0xffff; // the state before the last step
            const unsigned before = unsigned((h ^ want) & 0xffff);
            if (before < '!' || before > '~') continue;
            const std::string name = prefix + char(before) + char(last);
            if ((fnv(name) & 0xffff) == 0) {
                names.push_back(name);
                break;
            }
        }
    }
    return names;
}

Bytes colliding_layers(size_t n)
{
    std::string text;
    for (const std::string& name : colliding_names(n))
        text += "0\nLAYER\n2\n" + name + "\n";
    text += "0\n3DFACE\n8\n" + colliding_names(n).back() + "\n0\nEOF\n";
    return Bytes(text.begin(), text.end());
}

Bytes colliding_materials(size_t n)
{
    const std::vector<std::string> names = colliding_names(n);
    Piece body;
    for (const std::string& name : names)
        body.append(material(name));
    body.append(mesh_object("o", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2, 0}, {0, 1, 2, 0}},
                            times(n, material_group(names.back(), {0}))));
    return file3ds(body).bytes;
}

// An object without faces, then `n` 9-byte groups naming a material the
// file lacks: each one reported.
Bytes unknown_material_groups(size_t n)
{
    return file3ds({object("o"), times(n, material_group("", {}))}).bytes;
}

// `n` 3DFACE entities, each on a layer of its own.
Bytes one_face_layers(size_t n)
{
    std::string t;
    for (size_t i = 0; i < n; i++)
        t += "0\n3DFACE\n8\n" + std::to_string(i) + "\n";
    t += "0\nEOF\n";
    return Bytes(t.begin(), t.end());
}

Bytes text_of(const std::string& t)
{
    return Bytes(t.begin(), t.end());
}

// `n` materials of one face each, all on one vertex: a layer each, with a
// copy of the vertex.
Bytes one_face_materials(const std::vector<std::string>& names)
{
    std::string t = "v 0 0 0\n";
    for (const std::string& name : names)
        t += "usemtl " + name + "\nf 1 1 1\n";
    return text_of(t);
}

std::vector<std::string> numbered(size_t n)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < n; i++)
        names.push_back(std::to_string(i));
    return names;
}

// A .glb of `n` positions (a fan of triangles over them, not indexed)
// under `nodes` and `primitives` as given, each naming mesh 0 or accessor 0.
Bytes gltf_of(size_t n, const std::string& nodes, const std::string& scene, const std::string& primitives,
              const std::string& materials = "", uint64_t count = 0)
{
    ByteBuilder bin;
    for (size_t i = 0; i < n; i++)
        bin.f32(float(i)).f32(float(i % 7)).f32(1);
    std::string json =
        "{\"asset\":{\"version\":\"2.0\"},\"scenes\":[{\"nodes\":[" + scene + "]}],\"nodes\":[" + nodes +
        "],\"meshes\":[{\"primitives\":[" + primitives + "]}]," + materials +
        "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":" + std::to_string(count ? count : n) +
        ",\"type\":\"VEC3\"}],\"bufferViews\":[{\"buffer\":0,\"byteLength\":" + std::to_string(12 * n) +
        "}],\"buffers\":[{\"byteLength\":" + std::to_string(12 * n) + "}]}";
    while (json.size() % 4)
        json += ' ';
    ByteBuilder b;
    b.str("glTF").u32(2).u32(uint32_t(28 + json.size() + bin.b.size())).u32(uint32_t(json.size())).str("JSON");
    b.str(json).u32(uint32_t(bin.b.size())).raw("BIN\0", 4).bytes(bin.b);
    return b.b;
}

// `n` comma-separated copies of `item`, "#" in it replaced by the copy's number.
std::string listed(size_t n, const std::string& item)
{
    std::string s;
    for (size_t i = 0; i < n; i++) {
        std::string one = item;
        const size_t at = one.find('#');
        if (at != std::string::npos) one.replace(at, 1, std::to_string(i));
        s += (i ? "," : "") + one;
    }
    return s;
}

const std::string fan = "{\"attributes\":{\"POSITION\":0},\"mode\":6}";

// ---- The mesh readers' dearest shapes -------------------------------------

std::string repeated(size_t n, const std::string& s)
{
    std::string all;
    all.reserve(n * s.size());
    for (size_t i = 0; i < n; i++)
        all += s;
    return all;
}

// A binary PLY of three vertices and `n` triangles, each a colour of its
// own, in the fewest bytes a face takes: a byte for the count, each index
// and each colour component.
Bytes face_colours(size_t n)
{
    ByteBuilder b;
    b.str("ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty uchar x\nproperty uchar y\n"
          "property uchar z\nelement face " +
          std::to_string(n) +
          "\nproperty list uchar uchar vertex_indices\nproperty uchar red\nproperty uchar green\n"
          "property uchar blue\nend_header\n");
    b.u8(0).u8(0).u8(0).u8(1).u8(0).u8(0).u8(0).u8(1).u8(0);
    for (size_t i = 0; i < n; i++)
        b.u8(3).u8(0).u8(1).u8(2).u8(uint8_t(i)).u8(uint8_t(i >> 8)).u8(uint8_t(i >> 16));
    return b.b;
}

// A block of one 3DFACE inserted as an array of 10^9 cells, a file of
// `bytes` bytes padded after the face's corners by pairs (made by `pad`)
// that add nothing to it. Once the block's pairs were read again for every
// cell: the work grew with the square of the file.
Bytes arrayed_block(size_t bytes, const std::function<std::string(size_t)>& pad)
{
    const std::string head = "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n2\nB\n10\n0\n20\n0\n30\n0\n"
                             "0\n3DFACE\n8\n0\n10\n0\n20\n0\n30\n0\n11\n1\n21\n0\n31\n0\n12\n1\n22\n1\n32\n0\n";
    const std::string tail =
        "0\nENDBLK\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n0\nINSERT\n8\nL\n2\nB\n70\n1000000000\n44\n"
        "1\n0\nENDSEC\n0\nEOF\n";
    std::string padding;
    for (size_t i = 0; head.size() + padding.size() + tail.size() < bytes; i++)
        padding += pad(i);
    const std::string t = head + padding + tail;
    return Bytes(t.begin(), t.end());
}

std::string comment(size_t)
{
    return "999\nx\n";
}

std::string coordinate_again(size_t)
{
    return "10\n0\n";
}

// Layer groups before the face's last: layers the first cell makes, which
// every cell after it finds made.
std::string layer_group(size_t i)
{
    return "8\nL" + std::to_string(i % 1000) + "\n";
}

// Entities after the face of no kind the reader reads: passed over as the
// block is read.
std::string unread_entity(size_t)
{
    return "0\nLINE\n8\n0\n";
}

const std::vector<Regression>& limit_cases()
{
    static const std::vector<Regression> cases = {
        {"ManyObjectsEachDividedAway", r3ds, [] { return divided_objects(100000); },
         "layers 200000, vertices 600000, facetidx 200000, facets 0, lights 0"},
        {"ManyMaterialsAndGroups", r3ds, [] { return materials_and_groups(20000); },
         "layers 20001, vertices 60003, facetidx 20001, facets 0, lights 0"},
        {"ManyGroupsOfALargeObject", r3ds, [] { return groups_of_a_large_object(4, 100000); },
         "layers 100001, vertices 300003, facetidx 100001, facets 0, lights 0"},
        // The inputs whose bytes make the most model: one layer each.
        {"EmptyObjectChunks", r3ds, [] { return file3ds(times(100000, object(""))).bytes; },
         "layers 100000, vertices 0, facetidx 0, facets 0, lights 0"},
        {"EmptyLayerEntries", rdxf,
         [] {
             std::string t;
             for (int i = 0; i < 100000; i++)
                 t += "0\nLAYER\n1\n\n";
             return Bytes(t.begin(), t.end());
         },
         "layers 100000, vertices 0, facetidx 0, facets 0, lights 0"},
        {"CollidingLayerNames", rdxf, [] { return colliding_layers(20000); },
         "layers 20000, vertices 0, facetidx 0, facets 1, lights 0"},
        {"CollidingMaterialNames", r3ds, [] { return colliding_materials(20000); },
         "layers 20001, vertices 60003, facetidx 20001, facets 0, lights 0"},
        // Lists of one record, each appended to what the layer holds.
        {"ManyOneVertexLists", r3ds,
         [] {
             return file3ds(object("o", chunk(0x4100, times(100000, vertex_list({{1, 2, 3}}))))).bytes;
         },
         "layers 1, vertices 100000, facetidx 0, facets 0, lights 0"},
        {"ManyOneFaceLists", r3ds,
         [] {
             return file3ds(object("o", chunk(0x4100, {vertex_list({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}),
                                                       times(100000, face_list({{0, 1, 2, 0}}))})))
                 .bytes;
         },
         "layers 1, vertices 3, facetidx 100000, facets 0, lights 0"},
        {"ManyGroupsNamingNoMaterial", r3ds, [] { return unknown_material_groups(100000); },
         "layers 1, vertices 0, facetidx 0, facets 0, lights 0"},
        {"OneFaceLayers", rdxf, [] { return one_face_layers(65536); },
         "layers 65536, vertices 0, facetidx 0, facets 65536, lights 0"},
        {"ObjOneFaceMaterials", robj, [] { return one_face_materials(numbered(100000)); },
         "layers 100000, vertices 100000, facetidx 100000, facets 0, lights 0"},
        // Names that end in a backslash would join lines: left out.
        {"ObjCollidingMaterialNames", robj,
         [] {
             std::vector<std::string> names;
             for (const std::string& name : colliding_names(20300))
                 if (name.back() != '\\' && names.size() < 20000) names.push_back(name);
             return one_face_materials(names);
         },
         "layers 20000, vertices 20000, facetidx 20000, facets 0, lights 0"},
        {"ObjMaterialsWithoutFaces", robj,
         [] {
             std::string t = "v 0 0 0\n";
             for (size_t i = 0; i < 200000; i++)
                 t += "usemtl " + std::to_string(i) + "\n";
             return text_of(t);
         },
         "layers 0, vertices 0, facetidx 0, facets 0, lights 0"},
        // The shortest vertices, each shared by two layers' faces.
        {"ObjBareVerticesOfTwoLayers", robj,
         [] {
             std::string t;
             for (int i = 0; i < 300000; i++)
                 t += "v\n";
             for (int i = 1; i + 2 <= 300000; i += 3) {
                 const std::string f =
                     "f " + std::to_string(i) + " " + std::to_string(i + 1) + " " + std::to_string(i + 2);
                 t += "usemtl a\n" + f + "\nusemtl b\n" + f + "\n";
             }
             return text_of(t);
         },
         "layers 2, vertices 600000, facetidx 200000, facets 0, lights 0"},
        {"ObjOnePolygonOfManyCorners", robj,
         [] {
             std::string t = "v 0 0 0\nf";
             for (int i = 0; i < 500000; i++)
                 t += " 1";
             return text_of(t + "\n");
         },
         "layers 1, vertices 1, facetidx 249999, facets 0, lights 0"},
        {"ObjManyFacesOutOfRange", robj,
         [] {
             std::string t = "v 0 0 0\n";
             for (int i = 0; i < 100000; i++)
                 t += "f 1 1 2\n";
             return text_of(t);
         },
         "layers 0, vertices 0, facetidx 0, facets 0, lights 0"},
        {"ObjContinuedLines", robj,
         [] {
             std::string t = "v 0 0 0\nf";
             for (int i = 0; i < 200000; i++)
                 t += " 1\\\n";
             return text_of(t + "\n");
         },
         "layers 1, vertices 1, facetidx 99999, facets 0, lights 0"},
        {"ObjManyMaterialFileNames", robj,
         [] {
             std::string t = "v 0 0 0\nf 1 1 1\n";
             for (int i = 0; i < 100000; i++)
                 t += "mtllib a" + std::to_string(i) + ".mtl b.mtl c.mtl\n";
             return text_of(t);
         },
         "layers 1, vertices 1, facetidx 1, facets 0, lights 0"},
        // glTF: nodes naming each its child twice, so that the paths double
        // at each of 200 levels; a mesh placed by every node.
        {"GltfNodePathsDoubling", rgltf,
         [] {
             std::string nodes;
             for (int i = 0; i < 200; i++)
                 nodes += i + 1 < 200 ? "{\"mesh\":0,\"children\":[" + std::to_string(i + 1) + "," +
                                            std::to_string(i + 1) + "]},"
                                      : "{\"mesh\":0}";
             return gltf_of(3000, nodes, "0", fan);
         },
         "layers 1, vertices 42000, facetidx 41972, facets 0, lights 0"},
        {"GltfPrimitivesOfOneAccessor", rgltf, [] { return gltf_of(3000, "{\"mesh\":0}", "0", listed(5000, fan)); },
         "layers 1, vertices 231000, facetidx 230846, facets 0, lights 0"},
        {"GltfMaterialsEachALayer", rgltf,
         [] {
             return gltf_of(3, "{\"mesh\":0}", "0", listed(20000, "{\"attributes\":{\"POSITION\":0},\"material\":#}"),
                            "\"materials\":[" + listed(20000, "{}") + "],");
         },
         "layers 20000, vertices 60000, facetidx 20000, facets 0, lights 0"},
        // A layer per solid, however small.
        {"EmptyStlSolids", rstl, [] { return text_of(repeated(100000, "solid\nendsolid\n")); },
         "layers 100000, vertices 0, facetidx 0, facets 0, lights 0"},
        {"StlLoopOfManyVertices", rstl,
         [] {
             return text_of("solid\nfacet outer loop\n" + repeated(100000, "vertex 0 0 0\n") + "endloop endfacet\n");
         },
         "layers 1, vertices 0, facetidx 0, facets 49999, lights 0"},
        {"ManyStlFacetsOfTwoVertices", rstl,
         [] {
             return text_of("solid\n" +
                            repeated(100000, "facet outer loop vertex 0 0 0 vertex 0 0 0 endloop endfacet\n"));
         },
         "layers 1, vertices 0, facetidx 0, facets 0, lights 0"},
        // A layer per face colour up to the most colours, three vertices
        // each: the dearest bytes of all; past it one layer.
        {"PlyLayerPerFaceColour", rply, [] { return face_colours(1024); },
         "layers 1024, vertices 3072, facetidx 1024, facets 0, lights 0"},
        {"PlyMoreFaceColoursThanLayers", rply, [] { return face_colours(100000); },
         "layers 1, vertices 3, facetidx 100000, facets 0, lights 0"},
        {"PlyElementsOfNothing", rply,
         [] {
             return text_of("ply\nformat ascii 1.0\n" + repeated(50000, "element e 99999999999\n") +
                            "element vertex 0\nproperty float x\nproperty float y\nproperty float z\nend_header\n");
         },
         "layers 1, vertices 0, facetidx 0, facets 0, lights 0"},
        {"PlyPolygonOfManyCorners", rply,
         [] {
             std::string t = "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
                             "property float z\nelement face 1\nproperty list int int vertex_indices\nend_header\n"
                             "0 0 0\n100000";
             return text_of(t + repeated(100000, " 0") + "\n");
         },
         "layers 1, vertices 1, facetidx 49999, facets 0, lights 0"},
        {"OffFaceColours", roff,
         [] {
             std::string t = "OFF\n3 30000 0\n0 0 0\n1 0 0\n0 1 0\n";
             for (int i = 0; i < 30000; i++)
                 t += "3 0 1 2 " + std::to_string(i % 256) + " " + std::to_string(i / 256) + " 0\n";
             return text_of(t);
         },
         "layers 1, vertices 3, facetidx 30000, facets 0, lights 0"},
        {"OffShortFaces", roff, [] { return text_of("OFF\n1 100000 0\n0 0 0\n" + repeated(100000, "0\n")); },
         "layers 1, vertices 1, facetidx 0, facets 0, lights 0"},
    };
    return cases;
}

// Blocks placed by arrays, their definitions padded: every cell places what
// the block holds, whatever the padding, up to the placement cap (4 per byte
// up to the INSERT).
const std::vector<Regression>& placement_cases()
{
    static const std::vector<Regression> cases = {
        {"CommentsInAnArrayedBlocksFace12KB", rdxf, [] { return arrayed_block(12 << 10, comment); },
         "layers 1, vertices 0, facetidx 0, facets 65536, lights 0"},
        {"CommentsInAnArrayedBlocksFace24KB", rdxf, [] { return arrayed_block(24 << 10, comment); },
         "layers 1, vertices 0, facetidx 0, facets 98260, lights 0"},
        {"CommentsInAnArrayedBlocksFace48KB", rdxf, [] { return arrayed_block(48 << 10, comment); },
         "layers 1, vertices 0, facetidx 0, facets 196564, lights 0"},
        {"CommentsInAnArrayedBlocksFace96KB", rdxf, [] { return arrayed_block(96 << 10, comment); },
         "layers 1, vertices 0, facetidx 0, facets 393172, lights 0"},
        {"CoordinatesAgainInAnArrayedBlocksFace", rdxf, [] { return arrayed_block(96 << 10, coordinate_again); },
         "layers 1, vertices 0, facetidx 0, facets 393164, lights 0"},
        {"LayerGroupsInAnArrayedBlocksFace", rdxf, [] { return arrayed_block(96 << 10, layer_group); },
         "layers 1001, vertices 0, facetidx 0, facets 393180, lights 0"},
        {"UnreadEntitiesInAnArrayedBlock", rdxf, [] { return arrayed_block(96 << 10, unread_entity); },
         "layers 1, vertices 0, facetidx 0, facets 393204, lights 0"},
    };
    return cases;
}

// ---- Claims: counts and lengths beyond what the input holds ---------------

Bytes with_u32_at(Bytes b, size_t at, uint32_t v)
{
    memcpy(b.data() + at, &v, 4);
    return b;
}

Bytes small_3ds()
{
    return file3ds(mesh_object("o", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2, 0}}, material_group("m", {0}))).bytes;
}

// A one-layer image whose counts the cases below overstate.
Bytes small_image(int form)
{
    Vistrel m;
    add_layer(m, LayerContent("a", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{1, 2, 3, -1}}}));
    return image_of(m, form);
}

// Where the first layer's vertex count lies in an image of the form.
size_t nvertices_at(int form)
{
    return 16 + 4 + (form == form224 ? 40 : 20);
}

const std::vector<Regression>& claim_cases()
{
    static const std::vector<Regression> cases = {
        // A file shorter than its main chunk says: what it holds is read,
        // and nothing of the length it claims.
        {"MainChunkLongerThanFile", r3ds, [] { return with_u32_at(small_3ds(), 2, 0xFFFFFFFF); },
         "layers 1, vertices 3, facetidx 1, facets 0, lights 0"},
        {"VertexCountBeyondChunk", r3ds,
         [] {
             return file3ds(object("o", chunk(0x4100, chunk(0x4110, ByteBuilder().u16(65535).f32s({1, 2, 3}))))).bytes;
         },
         "refused"},
        {"FaceCountBeyondChunk", r3ds,
         [] { return file3ds(object("o", chunk(0x4100, chunk(0x4120, ByteBuilder().u16(65535).u16(0))))).bytes; },
         "refused"},
        {"GroupFaceCountBeyondChunk", r3ds,
         [] {
             return file3ds(mesh_object("o", {{0, 0, 0}}, {{0, 0, 0, 0}},
                                        chunk(0x4130, ByteBuilder().cstr("m").u16(65535).u16(0))))
                 .bytes;
         },
         "refused"},
        {"NativeLayerCountBeyondImage", rvsl224, [] { return with_u32_at(small_image(form224), 16, 0x7FFFFFFF); },
         "refused"},
        {"NativeVertexCountBeyondImage224", rvsl224,
         [] { return with_u32_at(small_image(form224), nvertices_at(form224), 0x7FFFFFFF); }, "refused"},
        {"NativeVertexCountBeyondImage204", rvsl204,
         [] { return with_u32_at(small_image(form204), nvertices_at(form204), 0x7FFFFFFF); }, "refused"},
        {"NativeNegativeCount", rvsl204,
         [] { return with_u32_at(small_image(form204), nvertices_at(form204), 0xFFFFFFFF); }, "refused"},
        {"NativeImageReadsBack", rvsl204, [] { return small_image(form204); },
         "layers 1, vertices 3, facetidx 1, facets 0, lights 0"},
        {"GltfAccessorCountBeyondItsView", rgltf,
         [] { return gltf_of(3, "{\"mesh\":0}", "0", fan, "", uint64_t(1) << 40); }, "refused"},
        {"GltfHeaderLongerThanTheFile", rgltf,
         [] { return with_u32_at(gltf_of(3, "{\"mesh\":0}", "0", fan), 8, 0xFFFFFFFF); }, "refused"},
        {"GltfBinChunkLongerThanTheFile", rgltf,
         [] {
             const Bytes b = gltf_of(3, "{\"mesh\":0}", "0", fan);
             uint32_t json;
             memcpy(&json, b.data() + 12, 4);
             return with_u32_at(b, 20 + json, 0xFFFFFFF0);
         },
         "refused"},
        {"GltfReadsBack", rgltf, [] { return gltf_of(3, "{\"mesh\":0}", "0", fan); },
         "layers 1, vertices 3, facetidx 1, facets 0, lights 0"},
        {"BinaryStlCountBeyondTheFile", rstl, [] { return ByteBuilder().zeros(80).u32(0xFFFFFFFF).zeros(50).b; },
         "refused"},
        {"PlyVertexCountBeyondTheFile", rply,
         [] {
             return text_of("ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\nproperty float x\n"
                            "property float y\nproperty float z\nend_header\n0123456789ab");
         },
         "refused"},
        {"PlyListCountBeyondTheFile", rply,
         [] {
             return ByteBuilder()
                 .str("ply\nformat binary_little_endian 1.0\nelement vertex 0\nproperty float x\nproperty float y\n"
                      "property float z\nelement face 1\nproperty list uint int vertex_indices\nend_header\n")
                 .u32(0xFFFFFFFF)
                 .b;
         },
         "refused"},
        {"OffCountsBeyondTheFile", roff, [] { return text_of("OFF\n2000000000 2000000000 0\n0 0 0\n"); }, "refused"},
        {"PolygonMeshOfHugeGrid", rdxf,
         [] {
             std::string t = "0\nPOLYLINE\n70\n49\n71\n2147483647\n72\n2\n";
             for (int i = 0; i < 4; i++)
                 t += "0\nVERTEX\n8\nA\n70\n64\n";
             return Bytes(t.begin(), t.end());
         },
         "layers 1, vertices 4, facetidx 0, facets 0, lights 0"},
    };
    return cases;
}

class Claims : public testing::TestWithParam<Regression> {};
INSTANTIATE_TEST_SUITE_P(Refused, Claims, testing::ValuesIn(claim_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Claims, GivesThis)
{
    EXPECT_EQ(give(GetParam()), GetParam().gives);
}

class Limits : public testing::TestWithParam<Regression> {};
INSTANTIATE_TEST_SUITE_P(Hostile, Limits, testing::ValuesIn(limit_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Limits, GivesThis)
{
    EXPECT_EQ(give(GetParam()), GetParam().gives);
}

// Whatever its shape, an input makes a model, a peak of memory and an amount
// of work (bytes asked of the allocator) bounded by a small multiple of its
// size: the worst shapes, a PLY layer per face colour and empty 3DS objects,
// hold 39 and 33 model bytes per input byte.
TEST_P(Limits, CostsBoundedByTheInput)
{
    Cost cost;
    give(GetParam(), &cost);
    const double in = double(cost.input);
    RecordProperty("model_bytes_per_input_byte", std::to_string(double(cost.model) / in));
    EXPECT_LE(double(cost.model), 40 * in);
    EXPECT_LE(double(cost.peak), 80 * in + (1 << 20));
    EXPECT_LE(double(cost.asked), 160 * in + (1 << 20));
}

// ---- The 3DS reader's plan: arrays allocated before the walk ----------------

// An object of `faces` faces, then `groups` material groups each listing
// 65,535 face numbers made by `number(i)`: numbers past the faces, or one
// face again and again. Their declared counts once sized the plan's arrays,
// which it allocated, and made huge pages, for faces the read never keeps.
Bytes object_of_many_group_numbers(uint16_t faces, size_t groups, uint16_t (*number)(size_t))
{
    std::vector<Vertex> v;
    std::vector<Face3ds> f;
    for (uint16_t i = 0; i < faces; i++) {
        v.insert(v.end(), {{float(i), 0, 0}, {float(i), 1, 0}, {float(i), 0, 1}});
        f.push_back({uint16_t(3 * i), uint16_t(3 * i + 1), uint16_t(3 * i + 2), 0});
    }
    std::vector<uint16_t> list(65535);
    for (size_t i = 0; i < list.size(); i++)
        list[i] = number(i);
    return file3ds(mesh_object("o", v, f, times(groups, material_group("", list)))).bytes;
}

uint16_t past_the_faces(size_t i)
{
    return uint16_t(16 + i % 65519);
}

uint16_t first_face(size_t)
{
    return 0;
}

uint16_t each_face_again(size_t i)
{
    return uint16_t(i % 16);
}

// Half the faces of an object of 20,000, then numbers past them: the plan
// holds what the groups take, which is large enough to be planned.
uint16_t half_there_then_past(size_t i)
{
    return uint16_t(i < 10000 ? i : 20000 + i % 40000);
}

struct PlanCase {
    const char* name;
    std::function<Bytes()> input;
};

void PrintTo(const PlanCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::vector<PlanCase>& plan_cases()
{
    static const std::vector<PlanCase> cases = {
        {"GroupsOfFacesPastTheObject", [] { return object_of_many_group_numbers(16, 40, past_the_faces); }},
        {"GroupsOfOneFaceAgainAndAgain", [] { return object_of_many_group_numbers(16, 40, first_face); }},
        {"GroupsOfEachFaceAgainAndAgain", [] { return object_of_many_group_numbers(16, 40, each_face_again); }},
        {"GroupsOfHalfTheFacesAndNumbersPast",
         [] { return object_of_many_group_numbers(20000, 6, half_there_then_past); }},
    };
    return cases;
}

class Plans : public testing::TestWithParam<PlanCase> {};
INSTANTIATE_TEST_SUITE_P(Hostile, Plans, testing::ValuesIn(plan_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The plan is sized by the faces and vertices the file holds: never more
// than the arrays an unplanned read of the file holds, and a small constant.
TEST_P(Plans, NeverMoreThanTheReadHolds)
{
    const Bytes in = GetParam().input();
    captured_log().clear();
    std::unique_ptr<C3DS> planned(new C3DS(nullptr));
    planned->setlog(capture_log);
    ASSERT_EQ(planned->read_buffer(in.data(), int(in.size())), 0);
    const AllocationCounts before = start_counting();
    std::unique_ptr<C3DS> unplanned(new C3DS(nullptr, {.plan_arrays = false}));
    unplanned->setlog(capture_log);
    ASSERT_EQ(unplanned->read_buffer(in.data(), int(in.size())), 0);
    const long long held = allocated_bytes() - before.live;
    expect_same_model(*planned, *unplanned);
    RecordProperty("planned_bytes_per_input_byte",
                   std::to_string(double(planned->planned_bytes()) / double(in.size())));
    EXPECT_LE(double(planned->planned_bytes()), double(held) + (64 << 10));
    // A face number of two bytes plans a face of sixteen at the most.
    EXPECT_LE(double(planned->planned_bytes()), 8.0 * double(in.size()));
}

class Placements : public testing::TestWithParam<Regression> {};
INSTANTIATE_TEST_SUITE_P(Hostile, Placements, testing::ValuesIn(placement_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Placements, GivesThis)
{
    EXPECT_EQ(give(GetParam()), GetParam().gives);
}

// What blocks place may add a facet for each entity the cap allows, beyond
// the bounds of every input; the work (pairs handled, entities and cells
// placed) is bounded by the pairs there are and the cap, never by their
// product: each placement takes the block as it was read once.
TEST_P(Placements, CostsBoundedByTheInputAndTheCap)
{
    Cost cost;
    give(GetParam(), &cost);
    const double in = double(cost.input);
    const double cap = std::max(double(DXF::placed_per_byte) * in, double(DXF::placed_at_least));
    const double placed = cap * double(sizeof(Facet));
    RecordProperty("work_per_input_byte", std::to_string(double(cost.work) / in));
    EXPECT_LE(double(cost.model), 40 * in + placed);
    EXPECT_LE(double(cost.peak), 80 * in + 2 * placed + (1 << 20));
    EXPECT_LE(double(cost.asked), 160 * in + 4 * placed + (1 << 20));
    // A pair takes three bytes at the least; each entity placed, and each
    // cell, counts once.
    EXPECT_LE(double(cost.work), in / 3 + 2 * cap + 64);
}

// The sanitizers reserve terabytes of address space for their shadow, so an
// address limit means nothing under them.
#if defined(__SANITIZE_ADDRESS__)
#define VISTREL_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VISTREL_UNDER_ASAN 1
#endif
#endif

// 65,536 one-face layers in 1.2 MB once reserved room for 10,000 elements of
// each kind per layer, 31.7 GB in all: the file loads whole in a process
// that may map no more than 1 GB.
TEST(AddressLimit, ManyLayersLoadWithinAGigabyte)
{
#ifdef VISTREL_UNDER_ASAN
    GTEST_SKIP() << "no address limit under AddressSanitizer";
#else
    TempFile f("layers.dxf", one_face_layers(65536));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit one_gb{rlim_t(1) << 30, rlim_t(1) << 30};
        if (setrlimit(RLIMIT_AS, &one_gb) != 0) _exit(2);
        Vistrel* m = load_file(f.path.c_str(), capture_log);
        _exit(m && m->nlayers == 65536 && m->layers[65535]->nfacets == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

// A message that each record repeats is printed ten times, then counted.
class RepeatedMessages : public testing::TestWithParam<size_t> {};
INSTANTIATE_TEST_SUITE_P(Groups, RepeatedMessages, testing::Values(1, 10, 11, 1009, 100000));

TEST_P(RepeatedMessages, PrintedTenTimesThenCounted)
{
    const size_t n = GetParam();
    captured_log().clear();
    Regression c{"", r3ds, [n] { return unknown_material_groups(n); },
                 "layers 1, vertices 0, facetidx 0, facets 0, lights 0"};
    EXPECT_EQ(give(c), c.gives);
    std::string want;
    for (size_t i = 0; i < n && i < 10; i++)
        want += "The material name is invalid\n";
    if (n == 11) want += "... and 1 more like it\n";
    if (n == 1009) want += "... and 999 more like it\n";
    if (n == 100000) want += "... and 99,990 more like it\n";
    EXPECT_EQ(captured_log(), want);
}

// ---- Files that are no regular file, or too large to take ------------------

// What a file is made as.
enum Kind { fifo, directory, device, sparse_3gb };

struct HostileFile {
    const char* name; // in the tests' folder
    Kind kind;
    std::string log; // what loading it prints, with P for the path
    bool loads;      // whether a model comes back
};

void PrintTo(const HostileFile& c, std::ostream* os)
{
    *os << c.name;
}

std::string with_path(std::string s, const std::string& path)
{
    for (size_t at = 0; (at = s.find('@', at)) != std::string::npos; at += path.size())
        s.replace(at, 1, path);
    return s;
}

const std::string not_regular = "Not a regular file: @\nError reading file: \"@\"\n";

const std::vector<HostileFile>& hostile_files()
{
    static const std::vector<HostileFile> cases = {
        {"fifo", fifo, not_regular, false},
        {"fifo.dxf", fifo, not_regular, false},
        {"fifo.3ds", fifo, not_regular, false},
        {"fifo.vsl", fifo, not_regular, false},
        {"dir", directory, not_regular, false},
        {"dir.3ds", directory, not_regular, false},
        {"dir.vsl", directory, not_regular, false},
        {"null.dxf", device, not_regular, false},
        {"null", device, not_regular, false},
        // The content test reads the first bytes alone, and zeros are no
        // format's: no reader reads any of it, but the glTF reader, which
        // judges what looks like nothing else under its names and refuses
        // it for its size (its JSON is at most 2 GB, a .glb says its length
        // first).
        {"big.3ds", sparse_3gb, "Not a 3DS file: @ (it looks like binary data)\nError reading file: \"@\"\n", false},
        {"big.vsl", sparse_3gb, "Not a VSL file: @ (it looks like binary data)\nError reading file: \"@\"\n", false},
        {"big.dxf", sparse_3gb, "Not a DXF file: @ (it looks like binary data)\nError reading file: \"@\"\n", false},
        {"big", sparse_3gb, "Not a 3DS, VSL, GLTF, PLY, OFF, STL, OBJ or DXF file: @ (it looks like binary data)\nError reading file: \"@\"\n",
         false},
        {"fifo.glb", fifo, not_regular, false},
        {"big.gltf", sparse_3gb, "The file is too large: @\nError reading file: \"@\"\n", false},
        {"big.glb", sparse_3gb, "The file is too large: @\nError reading file: \"@\"\n", false},
    };
    return cases;
}

class Files : public testing::TestWithParam<HostileFile> {};
INSTANTIATE_TEST_SUITE_P(Hostile, Files, testing::ValuesIn(hostile_files()), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (ch == '.') ch = '_';
    return n;
});

TEST_P(Files, RefusedAtOnceWithOneMessage)
{
    const HostileFile& c = GetParam();
    const std::string path = temp_dir() + "/" + c.name;
    unlink(path.c_str());
    rmdir(path.c_str());
    switch (c.kind) {
    case fifo: ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); break;
    case directory: ASSERT_EQ(mkdir(path.c_str(), 0700), 0); break;
    case device: ASSERT_EQ(symlink("/dev/null", path.c_str()), 0); break;
    case sparse_3gb: {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(3) << 30), 0);
        close(fd);
        break;
    }
    }
    captured_log().clear();
    const AllocationCounts before = start_counting();
    // A reader that blocks would hang here: after a while a writer frees it,
    // and the test fails instead of hanging.
    auto loading = std::async(std::launch::async, [&] { return load_file(path.c_str(), capture_log); });
    if (loading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        const int w = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0) close(w);
        delete loading.get();
        FAIL() << "the open blocked";
    }
    std::unique_ptr<Vistrel> model(loading.get());
    const long long peak = counted_since(before).peak;
    EXPECT_EQ(model != nullptr, c.loads);
    if (model) {
        EXPECT_EQ(model->nlayers, 0);
    }
    EXPECT_EQ(captured_log(), with_path(c.log, path));
    // Nothing of the file's size is ever held.
    EXPECT_LT(peak, 4 << 20);
    unlink(path.c_str());
    rmdir(path.c_str());
}

} // namespace
