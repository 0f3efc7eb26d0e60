// Running out of memory: every allocation of each reader and of the image
// writer failed in turn, what the readers' arrays cost, and that a read
// leaves nothing held beside its model.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "chunk3ds.h"
#include "failing_alloc.h"
#include "fixtures.h"
#include "formats/formats.h"
#include "model/growth.h"
#include "reader_3ds/c3ds.h"
#include "reader_dxf/dxf.h"
#include "vistrel/model.h"

using namespace vistrel;

namespace {

const std::vector<Vertex> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
const std::vector<Face3ds> two_faces = {{0, 1, 2, 0}, {2, 3, 0, 0}};

// Reaches every allocation of the 3DS reader: materials and their index,
// layers, vertex and face lists (one read in place, one converted), a
// division by material groups that leaves faces untaken and one that takes
// them all, lights and a camera.
Bytes model_3ds()
{
    return file3ds({material("red", {colour_bytes(0xA020, 255, 0, 0), texture_map("red.png")}),
                    material("blue", colour_floats(0xA010, 0, 0, 1)),
                    mesh_object("half", square, two_faces, material_group("red", {0})),
                    mesh_object("whole", square, two_faces, {material_group("red", {0}), material_group("blue", {1})}),
                    object("two lists", chunk(0x4100, {vertex_list(square), face_list(two_faces),
                                                       face_list(two_faces, material_group("blue", {1, 3}))})),
                    light("sun", {1, 2, 3}, light_target({0, 0, 0})), camera("cam", {4, 5, 6}, {0, 0, 0})})
        .bytes;
}

// Large enough that the reader plans its arrays before the walk.
Bytes planned_model_3ds()
{
    return planned_3ds().bytes;
}

// LAYER entries, a block of a 3DFACE and a MESH placed twice, 3DFACEs, a
// polyface mesh and a closed polygon mesh.
std::string model_dxf()
{
    return "0\nSECTION\n2\nTABLES\n0\nLAYER\n2\nWall\n62\n1\n0\nLAYER\n2\nRoof\n62\n5\n0\nENDSEC\n"
           "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n2\nB\n10\n0\n20\n0\n30\n0\n"
           "0\n3DFACE\n8\n0\n10\n0\n20\n0\n30\n0\n11\n1\n21\n0\n31\n0\n12\n1\n22\n1\n32\n0\n"
           "0\nMESH\n8\nMesh\n71\n2\n72\n0\n91\n0\n92\n5\n"
           "10\n0\n20\n0\n30\n0\n10\n1\n20\n0\n30\n0\n10\n1\n20\n1\n30\n0\n10\n0\n20\n1\n30\n0\n10\n0\n20\n0\n30\n1\n"
           "93\n6\n90\n5\n90\n0\n90\n1\n90\n2\n90\n3\n90\n4\n"
           "0\nENDBLK\n0\nENDSEC\n"
           "0\nSECTION\n2\nENTITIES\n"
           "0\nINSERT\n8\nPlaced\n2\nB\n10\n5\n20\n0\n30\n0\n"
           "0\nINSERT\n8\nPlaced\n2\nB\n10\n0\n20\n5\n30\n0\n50\n90\n"
           "0\n3DFACE\n8\nWall\n10\n0\n20\n0\n30\n0\n11\n1\n21\n0\n31\n0\n12\n1\n22\n1\n32\n0\n"
           "0\n3DFACE\n8\nFloor\n10\n0\n20\n0\n30\n0\n11\n1\n21\n0\n31\n0\n12\n1\n22\n1\n32\n0\n"
           "0\nPOLYLINE\n8\nRoof\n70\n64\n"
           "0\nVERTEX\n8\nRoof\n10\n0\n20\n0\n30\n1\n70\n192\n"
           "0\nVERTEX\n8\nRoof\n10\n1\n20\n0\n30\n1\n70\n192\n"
           "0\nVERTEX\n8\nRoof\n10\n1\n20\n1\n30\n1\n70\n192\n"
           "0\nVERTEX\n8\nRoof\n71\n1\n72\n2\n73\n3\n70\n128\n"
           "0\nSEQEND\n"
           "0\nPOLYLINE\n8\nGrid\n70\n17\n71\n3\n72\n2\n"
           "0\nVERTEX\n8\nGrid\n10\n0\n70\n64\n0\nVERTEX\n8\nGrid\n10\n1\n70\n64\n"
           "0\nVERTEX\n8\nGrid\n10\n2\n70\n64\n0\nVERTEX\n8\nGrid\n10\n3\n70\n64\n"
           "0\nVERTEX\n8\nGrid\n10\n4\n70\n64\n0\nVERTEX\n8\nGrid\n10\n5\n70\n64\n"
           "0\nSEQEND\n0\nENDSEC\n0\nEOF\n";
}

// Four LAYER entries, then a placed block's face makes the fifth layer,
// whose listing grows the list and the marks: a layer the placement made
// and could not list is released.
std::string layer_made_in_a_block()
{
    return "0\nLAYER\n2\nA\n0\nLAYER\n2\nB\n0\nLAYER\n2\nC\n0\nLAYER\n2\nD\n"
           "0\nBLOCK\n2\nB\n0\n3DFACE\n8\n0\n10\n1\n0\nENDBLK\n"
           "0\nINSERT\n8\nE\n2\nB\n0\nEOF\n";
}

struct ReaderCase {
    const char* name;
    const char* file;
    Bytes (*content)();
    // Reads the file, or its bytes, into a model, reporting through
    // capture_log.
    Vistrel* (*read)(const char* path, const Bytes& bytes);
};

Vistrel* through_loader(const char* path, const Bytes&)
{
    return load_file(path, capture_log);
}

// A window of a few bytes: the window grows and moves as the scan walks.
Vistrel* dxf_small_window(const char* path, const Bytes&)
{
    auto* m = new DXF(nullptr, {.read_window = 8});
    m->setlog(capture_log);
    if (m->read_file(path) == 0) return m;
    delete m;
    return nullptr;
}

// The file's bytes, through the window a file read takes.
Vistrel* dxf_from_memory(const char*, const Bytes& bytes)
{
    ReadOptions options;
    options.dxf.read_window = 8;
    return load_memory(bytes.data(), bytes.size(), format_dxf, capture_log, options);
}

Bytes native(int form)
{
    std::unique_ptr<Vistrel> m(make_full_model());
    return image_of(*m, form);
}

Bytes native224()
{
    return native(form224);
}

Bytes native204()
{
    return native(form204);
}

Bytes large_native()
{
    std::unique_ptr<Vistrel> m(make_large_model());
    return image_of(*m);
}

Bytes text_dxf()
{
    const std::string s = model_dxf();
    return Bytes(s.begin(), s.end());
}

Bytes layer_made_in_a_block_dxf()
{
    const std::string s = layer_made_in_a_block();
    return Bytes(s.begin(), s.end());
}

// glTF: a .glb of two materials and a primitive without one, strips, fans,
// indices of two sizes, nodes with transforms, children and a camera.
const char* const gltf_json =
    "{\"asset\":{\"version\":\"2.0\"},\"scenes\":[{\"nodes\":[0,2]}],\"nodes\":[{\"translation\":[1,2,3],"
    "\"children\":[1]},{\"mesh\":0,\"scale\":[-1,1,1]},{\"mesh\":1,\"camera\":0}],\"cameras\":[{}],"
    "\"meshes\":[{\"name\":\"m\",\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1,\"mode\":5,"
    "\"material\":0},{\"attributes\":{\"POSITION\":0},\"indices\":2,\"mode\":6,\"material\":1}]},"
    "{\"primitives\":[{\"attributes\":{\"POSITION\":3}},{\"attributes\":{\"POSITION\":0},\"material\":0}]}],"
    "\"materials\":[{\"name\":\"a\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[1,0.5,0,0.5]},"
    "\"alphaMode\":\"BLEND\"},{\"name\":\"b\"}],"
    "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":4,\"type\":\"VEC3\"},"
    "{\"bufferView\":1,\"componentType\":5121,\"count\":4,\"type\":\"SCALAR\"},"
    "{\"bufferView\":2,\"componentType\":5123,\"count\":4,\"type\":\"SCALAR\"},"
    "{\"bufferView\":3,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"}],"
    "\"bufferViews\":[{\"buffer\":0,\"byteLength\":48},{\"buffer\":0,\"byteOffset\":48,\"byteLength\":4},"
    "{\"buffer\":0,\"byteOffset\":52,\"byteLength\":8},{\"buffer\":BUFFER,\"byteLength\":36}],"
    "\"buffers\":[{\"byteLength\":60URI0}ONE]}";

Bytes gltf_bin()
{
    ByteBuilder b;
    b.f32s({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}).u8(0).u8(1).u8(2).u8(3).u16(0).u16(1).u16(2).u16(3);
    return b.b;
}

std::string gltf_text(const std::string& buffer, const std::string& uri0, const std::string& one)
{
    std::string s = gltf_json;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"BUFFER", buffer}, {"URI0", uri0}, {"ONE", one}})
        s.replace(s.find(from), from.size(), to);
    return s;
}

Bytes gltf_glb()
{
    std::string json = gltf_text("0", "", "");
    while (json.size() % 4)
        json += ' ';
    const Bytes bin = gltf_bin();
    return ByteBuilder()
        .str("glTF")
        .u32(2)
        .u32(uint32_t(28 + json.size() + bin.size()))
        .u32(uint32_t(json.size()))
        .str("JSON")
        .str(json)
        .u32(uint32_t(bin.size()))
        .raw("BIN\0", 4)
        .bytes(bin)
        .b;
}

// The .gltf with buffer 0 in a data: URI and buffer 1 in a file beside it,
// named by two buffers, which is read once.
Bytes gltf_with_files()
{
    const Bytes bin = gltf_bin();
    // Left in the tests' folder: the read comes after this returns.
    const Bytes beside = ByteBuilder().f32s({5, 5, 5, 6, 5, 5, 5, 6, 5}).b;
    std::ofstream(temp_dir() + "/m g.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(beside.data()), std::streamsize(beside.size()));
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    for (size_t i = 0; i < bin.size(); i += 3) {
        const uint32_t v = uint32_t(bin[i]) << 16 | uint32_t(bin[i + 1]) << 8 | bin[i + 2];
        for (int k = 18; k >= 0; k -= 6)
            b64 += digits[v >> k & 63];
    }
    const std::string json =
        gltf_text("2", ",\"uri\":\"data:application/octet-stream;base64," + b64 + "\"",
                  ",{\"byteLength\":36,\"uri\":\"m%20g.bin\"},{\"byteLength\":36,\"uri\":\"m g.bin\"}");
    return Bytes(json.begin(), json.end());
}

class EveryAllocation : public testing::TestWithParam<ReaderCase> {};

INSTANTIATE_TEST_SUITE_P(
    Readers, EveryAllocation,
    testing::Values(ReaderCase{"C3ds", "m.3ds", model_3ds, through_loader},
                    ReaderCase{"C3dsPlanned", "p.3ds", planned_model_3ds, through_loader},
                    ReaderCase{"Dxf", "m.dxf", text_dxf, through_loader},
                    ReaderCase{"DxfThroughASmallWindow", "m.dxf", text_dxf, dxf_small_window},
                    ReaderCase{"DxfLayerMadeInABlock", "b.dxf", layer_made_in_a_block_dxf, through_loader},
                    ReaderCase{"DxfFromMemory", "m.dxf", text_dxf, dxf_from_memory},
                    ReaderCase{"Native224", "m.vsl", native224, through_loader},
                    ReaderCase{"Native204", "m.vsl", native204, through_loader},
                    ReaderCase{"NativeLarge", "m.vsl", large_native, through_loader},
                    ReaderCase{"Gltf", "m.glb", gltf_glb, through_loader},
                    ReaderCase{"GltfBuffersInUrisAndFiles", "m.gltf", gltf_with_files, through_loader}),
    [](const auto& info) { return std::string(info.param.name); });

// Each allocation the reading makes fails in turn: no model, the one message
// (after what the reader said before it ran out), nothing left allocated.
// Only the list of arrays for huge-page advice may fail unseen: then the
// model is whole, as if nothing failed.
TEST_P(EveryAllocation, FailsWithTheMessageAndLeavesNothing)
{
    const Bytes bytes = GetParam().content();
    TempFile f(GetParam().file, bytes);
    const char* path = f.path.c_str();
    const bool from_memory = GetParam().read == dxf_from_memory;
    int64_t count;
    std::string full_log;
    Bytes full_image;
    {
        AllocWatch all;
        captured_log().clear();
        std::unique_ptr<Vistrel> m(GetParam().read(path, bytes));
        ASSERT_TRUE(m) << captured_log();
        ASSERT_GT(m->nlayers, 0);
        full_log = captured_log();
        count = all.asked();
        full_image = image_of(*m);
    }
    int unseen = 0;
    ASSERT_GT(count, 3);
    const std::string message =
        "Not enough memory to read file: " + (from_memory ? std::string("(bytes in memory)") : f.path) + "\n";
    const std::string after = GetParam().read == through_loader ? "Error reading file: \"" + f.path + "\"\n" : "";
    for (int64_t i = 0; i < count; i++) {
        AllocWatch w(i);
        captured_log().clear();
        Vistrel* m = GetParam().read(path, bytes);
        EXPECT_TRUE(w.failed()) << i;
        if (m) {
            unseen++;
            EXPECT_EQ(captured_log(), full_log) << i;
            EXPECT_EQ(image_of(*m), full_image) << i;
            delete m;
            EXPECT_EQ(w.live_blocks(), 0) << i;
            continue;
        }
        delete m;
        const std::string& log = captured_log();
        // What comes before is what a whole reading says first ("data size").
        ASSERT_GE(log.size(), message.size() + after.size()) << i << ": " << log;
        const std::string before = log.substr(0, log.size() - message.size() - after.size());
        EXPECT_EQ(log.substr(before.size()), message + after) << i;
        EXPECT_EQ(full_log.compare(0, before.size(), before), 0) << i << ": " << log;
        EXPECT_EQ(w.live_blocks(), 0) << i;
    }
    EXPECT_LE(unseen, 1);
    AllocWatch none(count);
    std::unique_ptr<Vistrel> m(GetParam().read(path, bytes));
    EXPECT_TRUE(m);
    EXPECT_FALSE(none.failed());
}

// On several threads, with the pairs found ahead in pieces of a few bytes
// through a window of a few dozen: an allocation of the lexer's that fails
// leaves the scan to find the pairs itself, so the read gives the whole
// model; any other fails the read with the message, as on one thread.
// Nothing is left allocated either way.
TEST(EveryAllocationOnSeveralThreads, DxfGivesTheWholeModelOrTheMessage)
{
    const std::string text = model_dxf();
    DxfOptions o;
    o.read_window = o.parallel_window = 48;
    o.threads = 3;
    o.parallel_from = 0;
    o.read_piece = 5;
    auto read = [&](std::string& log) -> Vistrel* {
        auto* m = new DXF(nullptr, o);
        m->setlog(capture_log);
        captured_log().clear();
        const int status = m->read_memory(text.data(), text.size(), "m.dxf");
        log = captured_log();
        if (status == 0) return m;
        delete m;
        return nullptr;
    };
    int64_t count;
    std::string full_log;
    Bytes full_image;
    {
        AllocWatch all;
        std::unique_ptr<Vistrel> m(read(full_log));
        ASSERT_TRUE(m);
        count = all.asked();
        full_image = image_of(*m);
    }
    const std::string message = "Not enough memory to read file: m.dxf\n";
    int whole = 0;
    for (int64_t i = 0; i < count; i++) {
        AllocWatch w(i);
        std::string log;
        Vistrel* m = read(log);
        EXPECT_TRUE(w.failed()) << i;
        if (m) {
            whole++;
            EXPECT_EQ(log, full_log) << i;
            EXPECT_EQ(image_of(*m), full_image) << i;
            delete m;
        } else {
            ASSERT_GE(log.size(), message.size()) << i;
            EXPECT_EQ(log.substr(log.size() - message.size()), message) << i;
            EXPECT_EQ(full_log.compare(0, log.size() - message.size(), log, 0, log.size() - message.size()), 0) << i;
        }
        EXPECT_EQ(w.live_blocks(), 0) << i;
    }
    // The lexer's arrays are among the allocations.
    EXPECT_GT(whole, 0);
}

TEST(EveryAllocationOfTheImage, SerializeAndUnserializeFailWholeAndLeaveNothing)
{
    std::unique_ptr<Vistrel> model(make_model_of_many_pieces());
    const Bytes image = image_of(*model);
    for (int64_t i = 0;; i++) {
        AllocWatch w(i);
        void* data;
        int len;
        const int rc = model->serialize(&data, len);
        if (!w.failed()) {
            EXPECT_EQ(rc, 0);
            free(data);
            EXPECT_GE(i, 1); // the block
            break;
        }
        EXPECT_EQ(rc, -1) << i;
        EXPECT_EQ(data, nullptr) << i;
        EXPECT_EQ(len, 0) << i;
        EXPECT_EQ(w.live_blocks(), 0) << i;
    }
    for (int64_t i = 0;; i++) {
        AllocWatch w(i);
        bool out_of_memory = false;
        Vistrel* back = Vistrel::unserialize(image.data(), image.size(), native_form, &out_of_memory);
        if (!w.failed()) {
            ASSERT_TRUE(back);
            EXPECT_FALSE(out_of_memory);
            delete back;
            EXPECT_GE(i, 10);
            break;
        }
        if (back && !out_of_memory) {
            // Only the list for the huge-page advice was refused, which a
            // large model asks for last: the model must be whole all the same.
            EXPECT_EQ(image_of(*back), image) << i;
            delete back;
            EXPECT_EQ(w.live_blocks(), 0) << i;
            continue;
        }
        EXPECT_EQ(back, nullptr) << i;
        EXPECT_TRUE(out_of_memory) << i;
        EXPECT_EQ(w.live_blocks(), 0) << i;
    }
}

// The destructor frees lights that nlights does not count, layers without
// arrays and a list emptied of its layers: every block the model holds.
TEST(Model, DestructorReleasesEverythingItOwns)
{
    AllocWatch w;
    auto* m = new Vistrel();
    for (int i = 0; i < 3; i++)
        m->lights[i] = static_cast<Light*>(calloc(1, sizeof(Light)));
    add_layer(*m, LayerContent{"bare"});
    add_layer(*m, LayerContent{"full", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{1, 2, 3, -1}}}, {Facet{}}});
    const int64_t held = w.live_blocks();
    ASSERT_GE(held, 3 + 2 + 3 + 1);
    delete m;
    EXPECT_EQ(w.live_blocks(), 0);

    auto* emptied = new Vistrel();
    emptied->layers = static_cast<Layer**>(calloc(1000, sizeof(Layer*)));
    delete emptied;
    EXPECT_EQ(w.live_blocks(), 0);
}

struct ReadCost {
    int64_t asked, live_blocks, live_bytes;
};

ReadCost cost_of_3ds(const Bytes& b, bool plan)
{
    AllocWatch w;
    const std::unique_ptr<Vistrel> m(load_memory(b.data(), b.size(), format_3ds, capture_log,
                                                 ReadOptions{.c3ds = C3dsOptions{.plan_arrays = plan}}));
    EXPECT_TRUE(m);
    return {w.asked(), w.live_blocks(), w.live_bytes()};
}

// The plan hands out what the read asks for and frees the rest: the model
// holds the blocks and bytes it holds without one.
TEST(C3dsPlan, ModelHoldsWhatItHoldsWithoutThePlan)
{
    const Bytes b = planned_3ds().bytes;
    const ReadCost planned = cost_of_3ds(b, true), unplanned = cost_of_3ds(b, false);
    EXPECT_GT(planned.asked, unplanned.asked); // the plan was made
    EXPECT_EQ(planned.live_blocks, unplanned.live_blocks);
    // Usable sizes differ by a header or so with where a block lies.
    EXPECT_NEAR(double(planned.live_bytes), double(unplanned.live_bytes), 64.0 * double(planned.live_blocks));
}

// Many small objects are no plan: their blocks fault in a page at most.
TEST(C3dsPlan, SmallObjectsAreNotPlanned)
{
    const std::vector<Vertex> v = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    Piece objects;
    for (int i = 0; i < 20000; i++)
        objects.append(mesh_object("o" + std::to_string(i), v, {{0, 1, 2, 0}}));
    const Bytes b = file3ds(objects).bytes;
    EXPECT_EQ(cost_of_3ds(b, true).asked, cost_of_3ds(b, false).asked);
}

// ---- what a 3DS read leaves beside the model: nothing. Its materials, their
// index and a division's arrays go when the read ends, whatever its result.

Piece many_materials()
{
    Piece body;
    for (int i = 0; i < 5000; i++)
        body.append(material("m" + std::to_string(i), percent_int(0xA040, 7)));
    body.append(mesh_object("o", square, two_faces, material_group("m4999", {0, 1})));
    return body;
}

Bytes materials_read()
{
    return file3ds(many_materials()).bytes;
}

// A chunk whose length is shorter than its header fails the read.
const Bytes broken_chunk = {0x4D, 0x00, 5, 0, 0, 0};

Bytes materials_then_a_broken_chunk()
{
    Bytes b = file3ds(many_materials()).bytes;
    b.insert(b.end(), broken_chunk.begin(), broken_chunk.end());
    return b;
}

// An object that a group divides, the read ended before the division is
// settled. Its counts are whole blocks, as the growth policy sizes them, and
// the group's faces share no vertex, so that the model's arrays hold only
// what it uses.
Bytes division()
{
    std::vector<Vertex> v(8192);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = {float(i), 0, 0};
    std::vector<Face3ds> f(2048);
    std::vector<uint16_t> group(1024);
    for (size_t i = 0; i < f.size(); i++)
        f[i] = {uint16_t(3 * i), uint16_t(3 * i + 1), uint16_t(3 * i + 2), 0};
    for (size_t i = 0; i < group.size(); i++)
        group[i] = uint16_t(2 * i);
    return file3ds({material("red"), mesh_object("o", v, f, material_group("red", group))}).bytes;
}

Bytes division_then_a_broken_chunk()
{
    Bytes b = division();
    b.insert(b.end(), broken_chunk.begin(), broken_chunk.end());
    return b;
}

// Cut before its last chunk ends: a read that ends early, but well.
Bytes division_cut()
{
    Bytes b = division();
    b.pop_back();
    return b;
}

// ---- What a read leaves held ---------------------------------------------------

Bytes bytes_of(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// 20,000 3DFACEs in one block inserted once: the block's content, kept while
// the file is read, is larger than the faces it gives.
Bytes block_heavy_dxf()
{
    std::string s = "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n2\nB\n10\n0\n20\n0\n30\n0\n";
    for (int i = 0; i < 20000; i++)
        s += "0\n3DFACE\n8\n0\n10\n" + std::to_string(i) + "\n20\n0\n30\n0\n11\n1\n21\n0\n31\n0\n12\n1\n22\n1\n32\n0\n";
    s += "0\nENDBLK\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n0\nINSERT\n8\nPlaced\n2\nB\n0\nENDSEC\n0\nEOF\n";
    return bytes_of(s);
}

// 5,000 layers, each of a LAYER entry and a face: the index and the marks
// grow with them.
Bytes many_layers_dxf()
{
    std::string s;
    for (int i = 0; i < 5000; i++)
        s += "0\nLAYER\n2\nL" + std::to_string(i) + "\n62\n" + std::to_string(1 + i % 255) + "\n0\n3DFACE\n8\nL" +
             std::to_string(i) + "\n10\n1\n";
    return bytes_of(s + "0\nEOF\n");
}

// LAYER entries, 3DFACEs and a polyface mesh, no blocks.
Bytes plain_dxf()
{
    return bytes_of("0\nLAYER\n2\nWall\n62\n1\n"
                    "0\n3DFACE\n8\nWall\n10\n0\n20\n0\n30\n0\n11\n1\n21\n0\n31\n0\n12\n1\n22\n1\n32\n0\n"
                    "0\nPOLYLINE\n8\nRoof\n70\n64\n"
                    "0\nVERTEX\n8\nRoof\n10\n0\n70\n192\n0\nVERTEX\n8\nRoof\n10\n1\n70\n192\n"
                    "0\nVERTEX\n8\nRoof\n20\n1\n70\n192\n0\nVERTEX\n8\nRoof\n71\n1\n72\n2\n73\n3\n70\n128\n"
                    "0\nSEQEND\n0\nEOF\n");
}

Bytes model_dxf_bytes()
{
    return bytes_of(model_dxf());
}

Bytes example(const char* name)
{
    return read_file_bytes(std::string(VISTREL_EXAMPLES) + "/" + name);
}

Bytes tower_dxf()
{
    return example("tower.dxf");
}

Bytes vase_3ds()
{
    return example("vase.3ds");
}

// The most bytes a model's own records can take: its layer records, the
// layer list, the element arrays and the lights, each array at the capacity
// the one growth policy gives its count (growth::capacity_of), so that
// arrays may hold the spare room growth leaves, and no more. Readers that
// size an array exactly stay below it.
size_t held_by_layers(const Vistrel& m)
{
    using growth::capacity_of;
    size_t n = capacity_of(size_t(m.nlayers)) * sizeof(Layer*) + size_t(m.nlayers) * sizeof(Layer);
    for (int32_t i = 0; i < m.nlayers; i++) {
        const Layer& l = *m.layers[i];
        n += capacity_of(size_t(l.nvertices)) * sizeof(Vertex) + capacity_of(size_t(l.nfacets)) * sizeof(Facet) +
             capacity_of(size_t(l.nfacetidx)) * sizeof(FacetIdx);
    }
    for (const Light* l : m.lights)
        n += l ? sizeof(Light) : 0;
    return n;
}

struct HeldCase {
    const char* name;
    Bytes (*input)();
    Format format;
    // The model object's own size: the reader's class.
    size_t object;
};

void PrintTo(const HeldCase& c, std::ostream* os)
{
    *os << c.name;
}

struct C3dsHeldCase {
    const char* name;
    Bytes (*file)();
    int status;
    std::string log;
    int32_t nlayers;
};

void PrintTo(const C3dsHeldCase& c, std::ostream* os)
{
    *os << c.name;
}

class C3dsHeld : public testing::TestWithParam<C3dsHeldCase> {};

INSTANTIATE_TEST_SUITE_P(
    C3ds, C3dsHeld,
    testing::Values(C3dsHeldCase{"ManyMaterials", materials_read, 0, "", 1},
                    C3dsHeldCase{"ManyMaterialsThenABrokenChunk", materials_then_a_broken_chunk, -1,
                                 "Error reading chunk: 0x004D\n", 1},
                    C3dsHeldCase{"DivisionThenABrokenChunk", division_then_a_broken_chunk, -1,
                                 "Error reading chunk: 0x004D\n", 2},
                    C3dsHeldCase{"DivisionCut", division_cut, 0,
                                 "The file ends at byte 116815, inside chunk 0x4D4D at byte 0 of 116816 bytes.\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(C3dsHeld, ReaderHoldsOnlyItsModel)
{
    const C3dsHeldCase& c = GetParam();
    const Bytes b = c.file();
    // Room for the message ahead, so that saying it allocates nothing.
    captured_log().clear();
    captured_log().reserve(1024);
    AllocWatch w;
    C3DS m(nullptr);
    m.setlog(capture_log);
    EXPECT_EQ(m.read_buffer(b.data(), int(b.size())), c.status);
    EXPECT_EQ(captured_log(), c.log);
    ASSERT_EQ(m.nlayers, c.nlayers);
    // Beyond the model's content, a few blocks' rounding and the layer
    // list's spare room.
    EXPECT_LE(w.live_bytes(), int64_t(model_bytes(m)) + 1024);
}

class HeldAfterRead : public testing::TestWithParam<HeldCase> {};

INSTANTIATE_TEST_SUITE_P(Readers, HeldAfterRead,
                         testing::Values(HeldCase{"DxfBlockOfManyFacesInsertedOnce", block_heavy_dxf, format_dxf,
                                                  sizeof(DXF)},
                                         HeldCase{"DxfManyLayers", many_layers_dxf, format_dxf, sizeof(DXF)},
                                         HeldCase{"DxfPlain", plain_dxf, format_dxf, sizeof(DXF)},
                                         HeldCase{"DxfOfEveryEntity", model_dxf_bytes, format_dxf, sizeof(DXF)},
                                         HeldCase{"TowerDxf", tower_dxf, format_unknown, sizeof(DXF)},
                                         HeldCase{"Vase3ds", vase_3ds, format_unknown, sizeof(C3DS)},
                                         HeldCase{"Native", native224, format_unknown, sizeof(Vistrel)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Once a read returns, the model holds its layers and nothing of the reading:
// no blocks, kept content, indexes, marks or windows. Beyond the layers'
// bytes only the model object itself, and what the allocator rounds each
// block up to: glibc's usable size passes a request of 9 bytes or more by
// at most 15, and the model's blocks are all larger.
TEST_P(HeldAfterRead, ModelHoldsItsLayersAndNothingElse)
{
    const Bytes in = GetParam().input();
    ASSERT_FALSE(in.empty());
    AllocWatch w;
    captured_log().clear();
    std::unique_ptr<Vistrel> m(load_memory(in.data(), in.size(), GetParam().format, capture_log));
    ASSERT_TRUE(m) << captured_log();
    ASSERT_GT(m->nlayers, 0);
    const size_t layers = held_by_layers(*m);
    const int64_t bound = int64_t(layers + GetParam().object) + 16 * w.live_blocks();
    RecordProperty("held_bytes", std::to_string(w.live_bytes()));
    RecordProperty("layer_bytes", std::to_string(layers));
    EXPECT_LE(w.live_bytes(), bound) << "layers' bytes " << layers << " in " << w.live_blocks() << " blocks";
}

// A layer's first element costs room for a few, not for thousands: a file of
// many one-face layers holds bytes per layer, whatever the kind of element.
TEST(ArrayGrowth, OneElementLayersCostBytes)
{
    std::string faces, vertices;
    for (int i = 0; i < 1000; i++) {
        faces += "0\n3DFACE\n8\nF" + std::to_string(i) + "\n10\n1\n";
        vertices += "0\nVERTEX\n8\nV" + std::to_string(i) + "\n10\n1\n70\n192\n";
    }
    for (const std::string& body : {faces, vertices}) {
        TempFile f("layers.dxf", body + "0\nEOF\n");
        AllocWatch w;
        std::unique_ptr<Vistrel> m(load_file(f.path.c_str(), capture_log));
        ASSERT_TRUE(m);
        ASSERT_EQ(m->nlayers, 1000);
        EXPECT_LT(w.live_bytes() / m->nlayers, 1024);
    }
}

} // namespace
