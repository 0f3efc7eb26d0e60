// The 3DS importer: the chunk walk, every handler, its messages, sweeps of
// truncated and corrupted files, and the 3DS files Debian ships.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chunk3ds.h"
#include "fixtures.h"
#include "formats/formats.h"
#include "reader_3ds/c3ds.h"

using namespace vistrel;

// GCC 12 at -O3 warns of an overlapping copy inside std::string's replace
// wherever a literal is put before a string ("m" + std::to_string(i)): a
// false positive, GCC bugs 105329 and 105651.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace {

using testing::ElementsAre;
using testing::FloatEq;

struct Result {
    std::unique_ptr<C3DS> model;
    int status;
    std::string log;
};

// Through a file, so the reader works on an exact-size heap copy.
Result read3ds(const Bytes& bytes)
{
    TempFile f("in.3ds", bytes);
    Result r{std::make_unique<C3DS>(nullptr), 0, ""};
    r.model->setlog(capture_log);
    captured_log().clear();
    r.status = r.model->read_file(f.path.c_str());
    r.log = captured_log();
    return r;
}

Result read3ds(const Piece& p)
{
    return read3ds(p.bytes);
}

std::vector<std::string> layer_names(const Vistrel& m)
{
    std::vector<std::string> names;
    for (int32_t i = 0; i < m.nlayers; i++)
        names.push_back(m.layers[i]->name);
    return names;
}

std::vector<Vertex> vertices_of(const Layer& l)
{
    return std::vector<Vertex>(l.vertices, l.vertices + l.nvertices);
}

std::vector<std::vector<int32_t>> faces_of(const Layer& l)
{
    std::vector<std::vector<int32_t>> f;
    for (int32_t i = 0; i < l.nfacetidx; i++)
        f.emplace_back(l.facetidx[i].idx, l.facetidx[i].idx + 4);
    return f;
}

MATCHER_P3(At, x, y, z, "")
{
    return arg.x == x && arg.y == y && arg.z == z;
}

// The box: A, B, C, D (numbers 0 to 3) and the faces (0, 1, 2), (2, 3, 0).
const Vertex A{0, 0, 0}, B{1, 0, 0}, C{1, 1, 0}, D{0, 1, 0};
const std::vector<Vertex> box_vertices{A, B, C, D};
const std::vector<Face3ds> box_faces{{0, 1, 2, 0}, {2, 3, 0, 0}};

Piece red_and_blue()
{
    return {material("red", colour_bytes(0xA020, 255, 0, 0)), material("blue", colour_bytes(0xA020, 0, 0, 255))};
}

Piece box_with(const Piece& groups)
{
    return file3ds({red_and_blue(), mesh_object("box", box_vertices, box_faces, groups)});
}

// ---- the walk

// An empty file, or a main chunk and an editor chunk holding no object, is
// no model: refused, with nothing filled.
TEST(C3dsWalk, FileWithoutObjectsIsRefused)
{
    for (const Bytes& bytes : {Bytes{}, file3ds(Piece{}).bytes, file3ds(material("m")).bytes}) {
        Result r = read3ds(bytes);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.model->nlayers, 0);
        EXPECT_EQ(r.model->lights[0], nullptr);
        EXPECT_FALSE(r.model->hascamera);
        EXPECT_STREQ(r.model->model_type(), "3DS");
        EXPECT_EQ(r.log, "The 3DS file holds no objects\n");
    }
}

TEST(C3dsWalk, UnknownChunksAreSkippedWithAllTheyHold)
{
    // The keyframer chunk holds an object chunk that must not be read.
    Result r = read3ds(file3ds({object("one"), chunk(0xB000, object("hidden")), object("two")}));
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(layer_names(*r.model), ElementsAre("one", "two"));
}

TEST(C3dsWalk, ContainersAreEnteredWhateverTheirLengthSays)
{
    // Containers that claim to be empty: what follows them is still walked.
    Result r = read3ds(Piece{chunk(0x4D4D), chunk(0x3D3D), chunk(0xAFFF), chunk(0x4100), object("box"),
                             chunk(0x4100, vertex_list({A, B}))});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.model->nlayers, 1);
    EXPECT_EQ(r.model->layers[0]->nvertices, 2);
}

TEST(C3dsWalk, NoFirstChunkIsRequired)
{
    Result r = read3ds(Piece{object("loose"), chunk(0x4100, vertex_list({A}))});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(layer_names(*r.model), ElementsAre("loose"));
}

// What a handler consumes decides what of its chunk is walked.
TEST(C3dsWalk, HandlersConsumeTheirOwnFieldsOnly)
{
    const Piece cam = chunk(0x4700, ByteBuilder().f32s({1, 2, 3, 4, 5, 6}));
    // After the vertices of a vertex list the walk goes on inside it.
    Result after_vertices = read3ds(object("o", chunk(0x4100, vertex_list({A}, cam))));
    EXPECT_TRUE(after_vertices.model->hascamera);
    // Translation and light target chunks are consumed whole.
    Result in_translation = read3ds(object("o", chunk(0x4160, {ByteBuilder().zeros(48), cam})));
    EXPECT_FALSE(in_translation.model->hascamera);
    Result in_target = read3ds(light("l", {0, 0, 0}, chunk(0x4610, {ByteBuilder().f32s({1, 1, 1}), cam})));
    EXPECT_FALSE(in_target.model->hascamera);
    // A light consumes its position; its sub-chunks are walked.
    Result in_light = read3ds(light("l", {0, 0, 0}, cam));
    EXPECT_TRUE(in_light.model->hascamera);
    // Colour chunks are consumed whole: a camera inside one is not read.
    Result in_colour = read3ds(
        Piece{material("m", chunk(0xA010, {chunk(0x0011, ByteBuilder().u8(1).u8(2).u8(3)), cam})), object("o")});
    EXPECT_FALSE(in_colour.model->hascamera);
    for (Result* r : {&after_vertices, &in_translation, &in_target, &in_light, &in_colour})
        EXPECT_EQ(r->status, 0);
}

// ---- colours and percentages

struct PropertyCase {
    const char* name;
    Piece chunk;
    float Layer::*scalar; // null: a colour
    float (Layer::*colour)[3];
    float expect[3];
};

void PrintTo(const PropertyCase& c, std::ostream* os)
{
    *os << c.name;
}

class C3dsProperty : public testing::TestWithParam<PropertyCase> {};

TEST_P(C3dsProperty, ReachesTheLayer)
{
    const PropertyCase& c = GetParam();
    Result r = read3ds(
        file3ds({material("m", c.chunk), mesh_object("o", box_vertices, box_faces, material_group("m", {0, 1}))}));
    ASSERT_EQ(r.status, 0) << r.log;
    const Layer& l = *r.model->layers[0];
    if (c.scalar) {
        EXPECT_FLOAT_EQ(l.*c.scalar, c.expect[0]);
    } else {
        EXPECT_THAT(l.*c.colour, ElementsAre(FloatEq(c.expect[0]), FloatEq(c.expect[1]), FloatEq(c.expect[2])));
    }
}

INSTANTIATE_TEST_SUITE_P(
    C3ds, C3dsProperty,
    testing::Values(
        // Bytes are fractions of 255, so 255 is full intensity.
        PropertyCase{"AmbientBytes", colour_bytes(0xA010, 255, 128, 0), nullptr, &Layer::ambient, {1, 128 / 255.0f, 0}},
        PropertyCase{
            "AmbientGammaBytes", colour_bytes(0xA010, 51, 0, 255, 0x0012), nullptr, &Layer::ambient, {0.2f, 0, 1}},
        // Floats already are fractions and are kept as they are.
        PropertyCase{"DiffuseFloats", colour_floats(0xA020, 1, 0.5f, 0), nullptr, &Layer::diffuse, {1, 0.5f, 0}},
        PropertyCase{"SpecularGammaFloats",
                     colour_floats(0xA030, 0.25f, 2, -1, 0x0013),
                     nullptr,
                     &Layer::specular,
                     {0.25f, 2, -1}},
        // Only the first colour sub-chunk counts.
        PropertyCase{"FirstSubChunkOnly",
                     chunk(0xA020, {chunk(0x0011, ByteBuilder().u8(0).u8(0).u8(0)),
                                    chunk(0x0012, ByteBuilder().u8(255).u8(255).u8(255))}),
                     nullptr,
                     &Layer::diffuse,
                     {0, 0, 0}},
        PropertyCase{"NoAmbientGiven", colour_bytes(0xA020, 0, 0, 0), nullptr, &Layer::ambient, {-1, -1, -1}},
        // Percentages are not scaled.
        PropertyCase{"ShininessInt", percent_int(0xA040, 50), &Layer::shininess, nullptr, {50}},
        PropertyCase{"ShininessFloat", percent_float(0xA040, 0.25f), &Layer::shininess, nullptr, {0.25f}},
        PropertyCase{"ShinyStrengthNegative", percent_int(0xA041, -5), &Layer::shinystrength, nullptr, {-5}},
        PropertyCase{"Transparency", percent_float(0xA050, 75), &Layer::transparency, nullptr, {75}},
        PropertyCase{"TransparencyNotGiven", colour_bytes(0xA020, 0, 0, 0), &Layer::transparency, nullptr, {0}}),
    [](const auto& info) { return info.param.name; });

// ---- objects and meshes

TEST(C3dsObject, MeshReachesItsLayer)
{
    Result r = read3ds(file3ds(object("o", chunk(0x4100, {vertex_list({A, B, C}), vertex_list({D, {5, 6, 7}}),
                                                          face_list({{0, 1, 2, 7}}), face_list({{4, 3, 1, 0}})}))));
    ASSERT_EQ(r.status, 0);
    const Layer& l = *r.model->layers[0];
    EXPECT_THAT(vertices_of(l), ElementsAre(At(0, 0, 0), At(1, 0, 0), At(1, 1, 0), At(0, 1, 0), At(5, 6, 7)));
    // Flags dropped; numbers count from the layer's first vertex.
    EXPECT_THAT(faces_of(l), ElementsAre(ElementsAre(1, 2, 3, -1), ElementsAre(5, 4, 2, -1)));
    EXPECT_EQ(l.nfacets, 0);
    EXPECT_EQ(l.facets, nullptr);
    // No material group: the start values.
    EXPECT_THAT(l.diffuse, ElementsAre(0, 0, 0));
    EXPECT_THAT(l.ambient, ElementsAre(0, 0, 0));
    EXPECT_EQ(l.shininess, 0);
    EXPECT_EQ(l.hastexture, 0);
    EXPECT_STREQ(l.texturefile, "");
}

TEST(C3dsObject, LongNameIsCutAndTheWalkGoesOnAfterIt)
{
    const std::string name(80, 'n');
    Result r = read3ds(object(name, chunk(0x4100, vertex_list({A}))));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(std::string(r.model->layers[0]->name), name.substr(0, 63));
    EXPECT_EQ(r.model->layers[0]->nvertices, 1);
}

TEST(C3dsObject, LongUtf8NamesAreCutAtACharacter)
{
    const std::string e = "\xC3\xA9";
    Result r = read3ds(file3ds(
        {material("m", texture_map(std::string(62, 't') + e)),
         mesh_object(std::string(62, 'o') + e, box_vertices, box_faces, material_group("m", {0, 1})),
         mesh_object(std::string(40, 'o'), box_vertices, box_faces, material_group(std::string(21, 'm') + e, {0}))}));
    ASSERT_EQ(r.model->nlayers, 3);
    EXPECT_EQ(std::string(r.model->layers[0]->name), std::string(62, 'o'));
    EXPECT_EQ(std::string(r.model->layers[0]->texturefile), std::string(62, 't'));
    // The group's layer: object, "_" and group name, cut as one name.
    EXPECT_EQ(std::string(r.model->layers[2]->name), std::string(40, 'o') + "_" + std::string(21, 'm'));
}

TEST(C3dsObject, LayerListGrowsPastItsFirstBlock)
{
    Piece body;
    for (int i = 0; i < 2500; i++)
        body.append(object("o" + std::to_string(i)));
    Result r = read3ds(file3ds(body));
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.model->nlayers, 2500);
    EXPECT_STREQ(r.model->layers[2499]->name, "o2499");
}

// ---- division by material groups

struct Expect {
    std::string name;
    std::vector<Vertex> vertices;
    std::vector<std::vector<int32_t>> faces;
    float red; // diffuse red: which material the layer carries
};

struct DivisionCase {
    const char* name;
    Piece file;
    std::vector<Expect> layers;
    std::string log;
};

void PrintTo(const DivisionCase& c, std::ostream* os)
{
    *os << c.name;
}

class C3dsDivision : public testing::TestWithParam<DivisionCase> {};

TEST_P(C3dsDivision, GivesTheseLayers)
{
    const DivisionCase& c = GetParam();
    Result r = read3ds(c.file);
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.log, c.log);
    ASSERT_EQ(r.model->nlayers, int32_t(c.layers.size())) << testing::PrintToString(layer_names(*r.model));
    for (size_t i = 0; i < c.layers.size(); i++) {
        const Layer& l = *r.model->layers[i];
        const Expect& e = c.layers[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(l.name, e.name);
        ASSERT_EQ(l.nvertices, int32_t(e.vertices.size()));
        for (size_t v = 0; v < e.vertices.size(); v++)
            EXPECT_THAT(l.vertices[v], At(e.vertices[v].x, e.vertices[v].y, e.vertices[v].z)) << "vertex " << v;
        EXPECT_EQ(faces_of(l), e.faces);
        EXPECT_EQ(l.diffuse[0], e.red);
        EXPECT_EQ(l.nfacets, 0);
    }
}

const std::vector<std::vector<int32_t>> one_face{{1, 2, 3, -1}};

INSTANTIATE_TEST_SUITE_P(
    C3ds, C3dsDivision,
    testing::Values(
        DivisionCase{"GroupCoveringTheLayer",
                     box_with(material_group("red", {0, 1})),
                     {{"box", {A, B, C, D}, {{1, 2, 3, -1}, {3, 4, 1, -1}}, 1}},
                     ""},
        DivisionCase{"TwoGroupsTakeEveryFace",
                     box_with({material_group("red", {1}), material_group("blue", {0})}),
                     {{"box_red", {C, D, A}, one_face, 1}, {"box_blue", {A, B, C}, one_face, 0}},
                     ""},
        // The face no group lists stays in the object's own layer, with
        // only its vertices and the object's own material.
        DivisionCase{"FaceNoGroupListsIsKept",
                     box_with(material_group("red", {1})),
                     {{"box", {A, B, C}, one_face, 0}, {"box_red", {C, D, A}, one_face, 1}},
                     ""},
        // Taken once: face 0 is still the object's.
        DivisionCase{
            "FaceListedTwiceInAGroup",
            file3ds({red_and_blue(), mesh_object("box", box_vertices, {{0, 1, 2, 0}, {2, 3, 0, 0}, {1, 2, 3, 0}},
                                                 {material_group("red", {1, 1}), material_group("blue", {2})})}),
            {{"box", {A, B, C}, one_face, 0},
             {"box_red", {C, D, A}, {{1, 2, 3, -1}, {1, 2, 3, -1}}, 1},
             {"box_blue", {B, C, D}, one_face, 0}},
            ""},
        DivisionCase{"EmptyGroupKeepsTheObject",
                     box_with(material_group("red", {})),
                     {{"box", {A, B, C, D}, {{1, 2, 3, -1}, {3, 4, 1, -1}}, 0}, {"box_red", {}, {}, 1}},
                     ""},
        DivisionCase{"FaceNumberPastTheFacesIsDropped",
                     box_with({material_group("red", {1, 2, 65535}), material_group("blue", {0})}),
                     {{"box_red", {C, D, A}, one_face, 1}, {"box_blue", {A, B, C}, one_face, 0}},
                     ""},
        DivisionCase{
            "FaceWithVertexPastTheVerticesIsDropped",
            file3ds({red_and_blue(), mesh_object("box", box_vertices, {{0, 1, 2, 0}, {2, 3, 0, 0}, {2, 4, 0, 0}},
                                                 material_group("red", {2, 1}))}),
            {{"box", {A, B, C}, one_face, 0}, {"box_red", {C, D, A}, one_face, 1}},
            ""},
        DivisionCase{"LayersStandWhereTheObjectStood",
                     file3ds({red_and_blue(), object("before"),
                              mesh_object("box", box_vertices, box_faces,
                                          {material_group("blue", {0}), material_group("red", {1})}),
                              object("after")}),
                     {{"before", {}, {}, 0},
                      {"box_blue", {A, B, C}, one_face, 0},
                      {"box_red", {C, D, A}, one_face, 1},
                      {"after", {}, {}, 0}},
                     ""},
        DivisionCase{"FacesAddedBetweenGroups",
                     file3ds({red_and_blue(),
                              object("box", chunk(0x4100, {vertex_list(box_vertices),
                                                           face_list(box_faces, material_group("red", {0})),
                                                           face_list({{0, 1, 3, 0}}, material_group("blue", {2}))}))}),
                     {{"box", {C, D, A}, one_face, 0},
                      {"box_red", {A, B, C}, one_face, 1},
                      {"box_blue", {A, B, D}, one_face, 0}},
                     ""},
        DivisionCase{"UnknownMaterialCoveringTheLayer",
                     box_with(material_group("Red", {0, 1})),
                     {{"box", {A, B, C, D}, {{1, 2, 3, -1}, {3, 4, 1, -1}}, 0}},
                     "The material name is invalid\n"},
        DivisionCase{"UnknownMaterialDividing",
                     box_with({material_group("Red", {1}), material_group("red", {0})}),
                     {{"box_Red", {C, D, A}, one_face, 0}, {"box_red", {A, B, C}, one_face, 1}},
                     "The material name is invalid\nThe material name is invalid\nThe material name is invalid\n"},
        DivisionCase{"JoinedNameIsCut",
                     file3ds({material(std::string(40, 'm')), mesh_object(std::string(40, 'o'), box_vertices, box_faces,
                                                                          material_group(std::string(40, 'm'), {0}))}),
                     {{std::string(40, 'o'), {C, D, A}, one_face, 0},
                      {std::string(40, 'o') + "_" + std::string(22, 'm'), {A, B, C}, one_face, -1}},
                     ""}),
    [](const auto& info) { return info.param.name; });

// ---- materials and textures

TEST(C3dsMaterial, TextureReachesTheLayersThatUseIt)
{
    Result r = read3ds(file3ds({material("wood", texture_map("wood.png")),
                                material("bare", chunk(0xA200, chunk(0x0030, ByteBuilder().u16(50)))),
                                material("shiny", chunk(0xA204, chunk(0xA300, cname("shine.png")))),
                                material("long", texture_map(std::string(70, 't'))),
                                mesh_object("a", box_vertices, box_faces, material_group("wood", {0, 1})),
                                mesh_object("b", box_vertices, box_faces, material_group("bare", {0, 1})),
                                mesh_object("c", box_vertices, box_faces, material_group("shiny", {0, 1})),
                                mesh_object("d", box_vertices, box_faces, material_group("long", {0, 1}))}));
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_EQ(r.model->nlayers, 4);
    EXPECT_EQ(r.model->layers[0]->hastexture, 1);
    EXPECT_STREQ(r.model->layers[0]->texturefile, "wood.png");
    // A texture map without a name chunk.
    EXPECT_EQ(r.model->layers[1]->hastexture, 1);
    EXPECT_STREQ(r.model->layers[1]->texturefile, "");
    // Only the texture map is entered, not the other maps.
    EXPECT_EQ(r.model->layers[2]->hastexture, 0);
    EXPECT_STREQ(r.model->layers[2]->texturefile, "");
    EXPECT_EQ(std::string(r.model->layers[3]->texturefile), std::string(63, 't'));
}

TEST(C3dsMaterial, FirstOfTwoSameNamesIsUsedAndCaseCounts)
{
    Result r =
        read3ds(file3ds({material("m", colour_bytes(0xA020, 255, 0, 0)), material("m", colour_bytes(0xA020, 0, 255, 0)),
                         material("M", colour_bytes(0xA020, 0, 0, 255)),
                         mesh_object("a", box_vertices, box_faces, material_group("m", {0, 1})),
                         mesh_object("b", box_vertices, box_faces, material_group("M", {0, 1}))}));
    ASSERT_EQ(r.status, 0);
    EXPECT_THAT(r.model->layers[0]->diffuse, ElementsAre(1, 0, 0));
    EXPECT_THAT(r.model->layers[1]->diffuse, ElementsAre(0, 0, 1));
}

// The materials go when a read ends: a second read into the same model adds
// layers, and knows only the materials of its own file.
TEST(C3dsMaterial, AReadKnowsOnlyItsOwnMaterials)
{
    C3DS m(nullptr);
    m.setlog(capture_log);
    captured_log().clear();
    const Bytes first = box_with(material_group("red", {0, 1})).bytes;
    ASSERT_EQ(m.read_buffer(first.data(), int(first.size())), 0);
    const Bytes second = file3ds({material("blue", colour_bytes(0xA020, 0, 0, 255)),
                                  mesh_object("again", box_vertices, box_faces, material_group("red", {0, 1})),
                                  mesh_object("blue", box_vertices, box_faces, material_group("blue", {0, 1}))})
                             .bytes;
    ASSERT_EQ(m.read_buffer(second.data(), int(second.size())), 0);
    EXPECT_EQ(captured_log(), "The material name is invalid\n");
    ASSERT_THAT(layer_names(m), ElementsAre("box", "again", "blue"));
    EXPECT_THAT(m.layers[0]->diffuse, ElementsAre(1, 0, 0));
    EXPECT_THAT(m.layers[1]->diffuse, ElementsAre(0, 0, 0));
    EXPECT_THAT(m.layers[2]->diffuse, ElementsAre(0, 0, 1));
}

TEST(C3dsMaterial, PropertiesBeforeAnyMaterialGoNowhere)
{
    Result r = read3ds(file3ds({colour_bytes(0xA010, 1, 2, 3), colour_floats(0xA020, 1, 1, 1),
                                colour_bytes(0xA030, 1, 2, 3), percent_int(0xA040, 1), percent_int(0xA041, 1),
                                percent_int(0xA050, 1), texture_map("lost.png"), chunk(0xA300, cname("lost.png")),
                                // Skipped unread, whatever their sub-chunks hold.
                                chunk(0xA010, chunk(0x0030)), chunk(0xA040, ByteBuilder().u8(1)), material("m"),
                                mesh_object("o", box_vertices, box_faces, material_group("m", {0, 1}))}));
    ASSERT_EQ(r.status, 0) << r.log;
    const Layer& l = *r.model->layers[0];
    EXPECT_THAT(l.ambient, ElementsAre(-1, -1, -1));
    EXPECT_THAT(l.diffuse, ElementsAre(-1, -1, -1));
    EXPECT_EQ(l.hastexture, 0);
    EXPECT_STREQ(l.texturefile, "");
}

TEST(C3dsMaterial, MaterialListGrowsPastItsFirstBlock)
{
    // Every one of the 250 is kept: each object takes its own.
    Piece body;
    for (int i = 0; i < 250; i++)
        body.append(material("m" + std::to_string(i), percent_int(0xA040, int16_t(i))));
    for (int i = 0; i < 250; i++)
        body.append(mesh_object("o", box_vertices, box_faces, material_group("m" + std::to_string(i), {0, 1})));
    Result r = read3ds(file3ds(body));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.log, "");
    ASSERT_EQ(r.model->nlayers, 250);
    for (int i = 0; i < 250; i++)
        EXPECT_EQ(r.model->layers[i]->shininess, i);
}

// ---- lights and cameras

TEST(C3dsLight, LightsFillTheSlotsInOrder)
{
    Result r = read3ds(file3ds({chunk(0x4610, ByteBuilder().f32s({9, 9, 9})), light("plain", {1, 2, 3}),
                                light("aimed", {4, 5, 6}, light_target({7, 8, 9}))}));
    ASSERT_EQ(r.status, 0);
    EXPECT_THAT(layer_names(*r.model), ElementsAre("plain", "aimed"));
    EXPECT_EQ(r.model->layers[0]->nvertices, 0);
    ASSERT_NE(r.model->lights[1], nullptr);
    EXPECT_THAT(r.model->lights[0]->pos, ElementsAre(1, 2, 3));
    EXPECT_THAT(r.model->lights[0]->dir, ElementsAre(0, 0, 0));
    EXPECT_THAT(r.model->lights[1]->pos, ElementsAre(4, 5, 6));
    EXPECT_THAT(r.model->lights[1]->dir, ElementsAre(7, 8, 9));
    EXPECT_EQ(r.model->lights[2], nullptr);
}

TEST(C3dsLight, EleventhLightIsReadAndNotKept)
{
    Piece body;
    for (int i = 0; i < 11; i++)
        body.append(light("light" + std::to_string(i), {float(i), 0, 0}, light_target({0, float(i), 0})));
    // A target standing after the lights still goes to the eleventh.
    body.append(light_target({5, 5, 5}));
    Result r = read3ds(file3ds(body));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.model->nlayers, 11);
    EXPECT_STREQ(r.model->layers[10]->name, "light10");
    for (int i = 0; i < max_lights; i++) {
        ASSERT_NE(r.model->lights[i], nullptr);
        EXPECT_THAT(r.model->lights[i]->pos, ElementsAre(float(i), 0, 0));
        EXPECT_THAT(r.model->lights[i]->dir, ElementsAre(0, float(i), 0));
    }
}

TEST(C3dsCamera, LastCameraIsKept)
{
    Result r = read3ds(file3ds({camera("first", {1, 2, 3}, {4, 5, 6}), camera("second", {7, 8, 9}, {10, 11, 12})}));
    ASSERT_EQ(r.status, 0);
    EXPECT_THAT(layer_names(*r.model), ElementsAre("first", "second"));
    EXPECT_TRUE(r.model->hascamera);
    EXPECT_THAT(r.model->campos, ElementsAre(7, 8, 9));
    EXPECT_THAT(r.model->camtarget, ElementsAre(10, 11, 12));
}

// ---- messages

struct MessageCase {
    const char* name;
    Bytes file;
    std::string log;
};

void PrintTo(const MessageCase& c, std::ostream* os)
{
    *os << c.name;
}

class C3dsMessage : public testing::TestWithParam<MessageCase> {};

TEST_P(C3dsMessage, FailsTheReadWithThisLog)
{
    Result r = read3ds(GetParam().file);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.log, GetParam().log);
    EXPECT_EQ(r.model->validate(), 0);
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// A chunk whose length field says `length`, followed by `data`.
Bytes raw_chunk(uint16_t id, uint32_t length, const Bytes& data = {})
{
    return cat({ByteBuilder().u16(id).u32(length).b, data});
}

const Bytes obj = object("o").bytes;

INSTANTIATE_TEST_SUITE_P(
    C3ds, C3dsMessage,
    testing::Values(
        MessageCase{"VerticesBeforeAnObject", vertex_list({A}).bytes,
                    "Adding vertices before defining a layer??\nError reading chunk: 0x4110\n"},
        MessageCase{"FacesBeforeAnObject", face_list({{0, 0, 0, 0}}).bytes,
                    "Adding facets before defining a layer??\nError reading chunk: 0x4120\n"},
        MessageCase{"GroupBeforeAnObject", material_group("m", {}).bytes,
                    "A layer has not been selected\nError reading chunk: 0x4130\n"},
        MessageCase{"ColourOfAPercentage", material("m", chunk(0xA010, chunk(0x0030, ByteBuilder().u16(1)))).bytes,
                    "Did not get a color\nGot 0x0030\nError reading chunk: 0xA010\n"},
        MessageCase{"ColourOfAHighId", material("m", chunk(0xA030, chunk(0xA000, ByteBuilder().zeros(3)))).bytes,
                    "Did not get a color\nGot 0xFFFFA000\nError reading chunk: 0xA030\n"},
        MessageCase{"PercentageOfAColour", material("m", colour_bytes(0xA040, 1, 2, 3)).bytes,
                    "Did not get a number\nGot 0X0011\nError reading chunk: 0xA040\n"},
        MessageCase{"PercentageOfAHighId", material("m", chunk(0xA050, chunk(0xA000, ByteBuilder().u16(0)))).bytes,
                    "Did not get a number\nGot 0XFFFFA000\nError reading chunk: 0xA050\n"},
        // The bounds of the walk. A 3DS file's main chunk longer than the
        // file is read for what it holds, and the file said to end inside
        // it: here a chunk of no length follows. Bytes that are no 3DS file
        // fail where they run past their end.
        MessageCase{"HeaderCutAfterItsId", cat({obj, ByteBuilder().u16(0x4000).u8(9).b}),
                    "Error reading chunk: 0x4000\n"},
        MessageCase{"HeaderOfOneByte", cat({obj, Bytes{0x4D}}), "Error reading chunk: 0x004D\n"},
        MessageCase{"LengthZero", cat({obj, raw_chunk(0x1234, 0, Bytes(8))}), "Error reading chunk: 0x1234\n"},
        MessageCase{"LengthFive", raw_chunk(0x4D4D, 5, Bytes(8)), "Error reading chunk: 0x4D4D\n"},
        MessageCase{"LengthPastTheEnd", raw_chunk(0x4D4D, 15, Bytes(8)),
                    "The file ends at byte 14, inside chunk 0x4D4D at byte 0 of 15 bytes.\n"
                    "Error reading chunk: 0x0000\n"},
        MessageCase{"LengthHuge", raw_chunk(0x3D3D, 0xFFFFFFFF, Bytes(8)), "Error reading chunk: 0x3D3D\n"},
        // Fields that run past their chunk.
        MessageCase{"ObjectNameWithoutNul", raw_chunk(0x4000, 9, ByteBuilder().str("box").b),
                    "Error reading chunk: 0x4000\n"},
        MessageCase{"MaterialNameWithoutNul", raw_chunk(0xA000, 7, ByteBuilder().str("m").b),
                    "Error reading chunk: 0xA000\n"},
        MessageCase{"MapNameWithoutNul", cat({material("m").bytes, raw_chunk(0xA300, 8, ByteBuilder().str("ab").b)}),
                    "Error reading chunk: 0xA300\n"},
        MessageCase{"VertexCountPastTheChunk",
                    cat({obj, raw_chunk(0x4110, 6 + 2 + 12, ByteBuilder().u16(2).f32s({1, 2, 3}).b)}),
                    "Error reading chunk: 0x4110\n"},
        MessageCase{"VertexCountCut", cat({obj, raw_chunk(0x4110, 7, Bytes{1})}), "Error reading chunk: 0x4110\n"},
        MessageCase{"FaceCountPastTheChunk", cat({obj, raw_chunk(0x4120, 6 + 2 + 8, ByteBuilder().u16(2).zeros(8).b)}),
                    "Error reading chunk: 0x4120\n"},
        MessageCase{"GroupCountPastTheChunk",
                    cat({obj, raw_chunk(0x4130, 6 + 2 + 2 + 2, ByteBuilder().cstr("m").u16(3).u16(0).b)}),
                    "Error reading chunk: 0x4130\n"},
        MessageCase{"GroupNameWithoutNul", cat({obj, raw_chunk(0x4130, 8, ByteBuilder().str("mm").b)}),
                    "Error reading chunk: 0x4130\n"},
        MessageCase{"LightShort", cat({obj, raw_chunk(0x4600, 6 + 8, ByteBuilder().f32s({1, 2}).b)}),
                    "Error reading chunk: 0x4600\n"},
        MessageCase{"LightTargetShort",
                    cat({light("l", {0, 0, 0}).bytes, raw_chunk(0x4610, 6 + 8, ByteBuilder().f32s({1, 2}).b)}),
                    "Error reading chunk: 0x4610\n"},
        MessageCase{"CameraShort", cat({obj, raw_chunk(0x4700, 6 + 20, ByteBuilder().f32s({1, 2, 3, 4, 5}).b)}),
                    "Error reading chunk: 0x4700\n"},
        MessageCase{"ColourFloatsCut",
                    cat({material("m").bytes, raw_chunk(0xA020, 6 + 6 + 8, raw_chunk(0x0010, 18, Bytes(8)))}),
                    "Error reading chunk: 0xA020\n"},
        MessageCase{"ColourSubChunkHeaderCut",
                    cat({material("m").bytes, raw_chunk(0xA010, 6 + 4, Bytes{0x11, 0, 9, 0})}),
                    "Error reading chunk: 0xA010\n"},
        MessageCase{"PercentageCut",
                    cat({material("m").bytes, raw_chunk(0xA040, 6 + 7, raw_chunk(0x0030, 8, Bytes{1}))}),
                    "Error reading chunk: 0xA040\n"}),
    [](const auto& info) { return info.param.name; });

TEST(C3dsMessage, FileThatCannotBeOpened)
{
    C3DS m(nullptr);
    m.setlog(capture_log);
    captured_log().clear();
    EXPECT_EQ(m.read_file("/nonexistent/dir/x.3ds"), -1);
    EXPECT_EQ(captured_log(), "File not open: /nonexistent/dir/x.3ds\n");
}

TEST(C3dsMessage, DirectoryIsNoFileToRead)
{
    // A directory opens read-only, but only a regular file is read.
    C3DS m(nullptr);
    m.setlog(capture_log);
    captured_log().clear();
    EXPECT_EQ(m.read_file(temp_dir().c_str()), -1);
    EXPECT_EQ(captured_log(), "Not a regular file: " + temp_dir() + "\n");
}

TEST(C3dsMessage, FailedReadKeepsWhatItFilled)
{
    Result r = read3ds(cat({box_with(material_group("red", {1})).bytes, vertex_list({A}).bytes, raw_chunk(0x004D, 5)}));
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.log, "Error reading chunk: 0x004D\n");
    // The division was never settled: the object's layer is still whole.
    EXPECT_THAT(layer_names(*r.model), ElementsAre("box", "box_red"));
    EXPECT_EQ(r.model->layers[0]->nvertices, 5);
}

// ---- A file shorter than its chunks say: read as far as it goes, and said
// once, naming where it ends and the outermost chunk it cuts.

struct CutCase {
    const char* name;
    Bytes file;
    std::string log;
    std::vector<std::string> layers;
    int32_t nvertices, nfacetidx; // of the first layer
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

Bytes cut_at(const Bytes& b, size_t n)
{
    return Bytes(b.begin(), b.begin() + long(n));
}

const Bytes divided = box_with(material_group("red", {1})).bytes;
const Bytes two_objects =
    file3ds({mesh_object("a", box_vertices, box_faces), mesh_object("b", box_vertices, box_faces)}).bytes;
// Where the second object's chunk begins, past the main chunk's header, the
// version chunk, the editor chunk's header and the first object.
const size_t second_object = 6 + 10 + 6 + mesh_object("a", box_vertices, box_faces).bytes.size();

std::string ends_inside_main_chunk(size_t at, size_t of)
{
    return "The file ends at byte " + std::to_string(at) + ", inside chunk 0x4D4D at byte 0 of " + std::to_string(of) +
           " bytes.\n";
}

const std::vector<CutCase>& cut_cases()
{
    static const std::vector<CutCase> cases = {
        // A main chunk as long as it says, then a header cut short.
        {"HeaderAfterTheMainChunk",
         cat({file3ds(object("o")).bytes, ByteBuilder().u16(0x4000).u8(9).b}),
         "The file ends at byte 33, inside the header of a chunk at byte 30.\n",
         {"o"},
         0,
         0},
        // The group's list is cut: the object is whole, not divided.
        {"InsideAGroup",
         cut_at(divided, divided.size() - 1),
         ends_inside_main_chunk(divided.size() - 1, divided.size()),
         {"box"},
         4,
         2},
        {"InsideAFaceList",
         cut_at(divided, divided.size() - 20),
         ends_inside_main_chunk(divided.size() - 20, divided.size()),
         {"box"},
         4,
         0},
        {"BetweenObjects",
         cut_at(two_objects, second_object),
         ends_inside_main_chunk(second_object, two_objects.size()),
         {"a"},
         4,
         2},
        {"InsideTheSecondObjectsHeader",
         cut_at(two_objects, second_object + 3),
         ends_inside_main_chunk(second_object + 3, two_objects.size()),
         {"a"},
         4,
         2},
        {"InsideTheSecondObjectsName",
         cut_at(two_objects, second_object + 7),
         ends_inside_main_chunk(second_object + 7, two_objects.size()),
         {"a"},
         4,
         2},
    };
    return cases;
}

class C3dsCut : public testing::TestWithParam<CutCase> {};
INSTANTIATE_TEST_SUITE_P(C3ds, C3dsCut, testing::ValuesIn(cut_cases()),
                         [](const auto& info) { return info.param.name; });

TEST_P(C3dsCut, ReadsWhatItHoldsAndSaysWhereItEnds)
{
    const CutCase& c = GetParam();
    Result r = read3ds(c.file);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.log, c.log);
    EXPECT_EQ(layer_names(*r.model), c.layers);
    ASSERT_GE(r.model->nlayers, 1);
    EXPECT_EQ(r.model->layers[0]->nvertices, c.nvertices);
    EXPECT_EQ(r.model->layers[0]->nfacetidx, c.nfacetidx);
    EXPECT_EQ(r.model->validate(), 0);
}

// ---- sweeps: whatever is cut or corrupted, nothing is read out of bounds
// (the sanitizer build checks that) and the model stays sound.

struct Fixture {
    const char* name;
    Piece file;
};

const Fixture fixtures[] = {
    {"division",
     box_with({material_group("red", {1, 0}), material_group("blue", {0}), chunk(0x4160, ByteBuilder().zeros(48))})},
    {"materials",
     file3ds({material("tex", {colour_bytes(0xA010, 1, 2, 3), colour_floats(0xA020, 1, 0, 0),
                               colour_bytes(0xA030, 4, 5, 6, 0x0012), percent_int(0xA040, 10),
                               percent_float(0xA041, 0.5f), percent_int(0xA050, 20), texture_map("t.png")}),
              mesh_object("o", box_vertices, box_faces, material_group("tex", {0, 1}))})},
    {"scene", file3ds({light("l", {1, 2, 3}, light_target({4, 5, 6})), camera("c", {1, 1, 1}, {0, 0, 0}),
                       mesh_object("m", box_vertices, box_faces), chunk(0xB000, object("k"))})},
};

void expect_sound(const Bytes& b, const std::string& what)
{
    Result r = read3ds(b);
    SCOPED_TRACE(what);
    ASSERT_TRUE(r.status == 0 || r.status == -1);
    if (r.status == -1) {
        EXPECT_FALSE(r.log.empty());
        EXPECT_EQ(r.log.back(), '\n');
    }
    EXPECT_EQ(r.model->validate(), 0);
}

void PrintTo(const Fixture& c, std::ostream* os)
{
    *os << c.name;
}

class C3dsSweep : public testing::TestWithParam<Fixture> {};

TEST_P(C3dsSweep, FixtureReadsCleanly)
{
    Result r = read3ds(GetParam().file);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.log, "");
}

TEST_P(C3dsSweep, EveryPrefix)
{
    const Bytes& full = GetParam().file.bytes;
    for (size_t n = 0; n < full.size(); n++)
        expect_sound(Bytes(full.begin(), full.begin() + long(n)), "prefix " + std::to_string(n));
}

// Each prefix again, with every chunk that runs past the cut made to end at
// it: every handler then sees every cut of its own data.
TEST_P(C3dsSweep, EveryPrefixWithLengthsFittedToIt)
{
    const Piece& f = GetParam().file;
    for (size_t n = 0; n < f.size(); n++) {
        Bytes b(f.bytes.begin(), f.bytes.begin() + long(n));
        for (size_t h : f.heads)
            if (h + 6 <= n && h + length_at(b, h) > n) set_length(b, h, uint32_t(n - h));
        expect_sound(b, "fitted prefix " + std::to_string(n));
    }
}

TEST_P(C3dsSweep, EveryLengthFieldCorrupted)
{
    const Piece& f = GetParam().file;
    for (size_t h : f.heads) {
        const uint32_t len = length_at(f.bytes, h);
        for (uint32_t v : {0u, 1u, 5u, 6u, 7u, len - 1, len - 2, len + 1, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
            Bytes b = f.bytes;
            set_length(b, h, v);
            expect_sound(b, "length at " + std::to_string(h) + " = " + std::to_string(v));
        }
    }
}

// Counts, ids and numbers alike: every byte set to its extreme values.
TEST_P(C3dsSweep, EveryByteCorrupted)
{
    const Bytes& full = GetParam().file.bytes;
    for (size_t i = 0; i < full.size(); i++)
        for (unsigned char v : {0x00, 0x7F, 0xFF}) {
            Bytes b = full;
            b[i] = v;
            expect_sound(b, "byte " + std::to_string(i) + " = " + std::to_string(v));
        }
}

INSTANTIATE_TEST_SUITE_P(C3ds, C3dsSweep, testing::ValuesIn(fixtures),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- arrays planned before the walk: the same model, message and result as
// a read that allocates as it goes

Result read_in_memory(const Bytes& b, bool plan)
{
    Result r{std::make_unique<C3DS>(nullptr, C3dsOptions{.plan_arrays = plan}), 0, ""};
    r.model->setlog(capture_log);
    captured_log().clear();
    r.status = r.model->read_buffer(b.data(), int(b.size()));
    r.log = captured_log();
    return r;
}

void expect_same_as_unplanned(const Bytes& b, const std::string& what)
{
    SCOPED_TRACE(what);
    const Result planned = read_in_memory(b, true);
    const Result unplanned = read_in_memory(b, false);
    EXPECT_EQ(planned.status, unplanned.status);
    EXPECT_EQ(planned.log, unplanned.log);
    ASSERT_EQ(planned.model->validate(), 0);
    EXPECT_TRUE(image_of(*planned.model) == image_of(*unplanned.model));
}

TEST(C3dsPlan, LargeFileGivesTheUnplannedModel)
{
    const Piece f = planned_3ds();
    const Result r = read_in_memory(f.bytes, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.log, "");
    EXPECT_THAT(layer_names(*r.model), ElementsAre("object0_red", "object0_blue", "object1", "object1_red", "object2",
                                                   "object3", "object3_red", "object4"));
    expect_same_as_unplanned(f.bytes, "whole");
}

// Where the walk stops early, the plan foresaw more than the read takes:
// cuts at and just after every chunk's header, and lengths that end a chunk
// early, late or past the file.
TEST(C3dsPlan, CutAndMismeasuredFilesGiveTheUnplannedModel)
{
    const Piece f = planned_3ds();
    for (size_t h : f.heads) {
        for (size_t cut : {h, h + 3, h + 9})
            if (cut < f.size())
                expect_same_as_unplanned(Bytes(f.bytes.begin(), f.bytes.begin() + long(cut)),
                                         "cut at " + std::to_string(cut));
        const uint32_t len = length_at(f.bytes, h);
        for (uint32_t v : {5u, 6u, 8u, len - 1, len + 1, 0x7FFFFFFFu}) {
            Bytes b = f.bytes;
            set_length(b, h, v);
            expect_same_as_unplanned(b, "length at " + std::to_string(h) + " = " + std::to_string(v));
        }
    }
}

// ---- the 3DS files of Debian's assimp-testmodels

const char* const models_dir = "/usr/share/assimp/models/3DS";

struct LayerFacts {
    std::string name;
    int32_t nvertices, nfacetidx;
    std::string texture; // empty: none
};

struct FileFacts {
    std::vector<LayerFacts> layers;
    bool camera;
    float campos_x;
};

// What each file holds, found by walking the files and checked against an
// independent importer: objects, their counts, their materials' textures and
// the camera.
const std::map<std::string, FileFacts>& known_files()
{
    static const std::vector<LayerFacts> box01{{"Box01", 26, 12, ""}};
    static const std::map<std::string, FileFacts> files{
        {"CameraRollAnim.3ds", {{{"Box01", 26, 12, ""}, {"Camera01", 0, 0, ""}}, true, -153.0771f}},
        {"CameraRollAnimWithChildObject.3ds",
         {{{"Box01", 26, 12, ""}, {"Camera01", 0, 0, ""}, {"Box02", 26, 12, ""}}, true, -152.36256f}},
        {"RotatingCube.3DS", {box01, false, 0}},
        {"TargetCameraAnim.3ds", {{{"Box01", 26, 12, ""}, {"Camera01", 0, 0, ""}}, true, -65.8677f}},
        {"cube_with_diffuse_texture.3DS", {{{"Quader01", 32, 12, "TEST.PNG"}}, false, 0}},
        // Its map is a specular map, which the reader does not enter.
        {"cube_with_specular_texture.3DS", {{{"Quader01", 32, 12, ""}}, false, 0}},
        {"cubes_with_alpha.3DS",
         {{{"Quader01", 26, 12, ""},
           {"Quader02", 26, 12, "BERETTA_.JPG"},
           {"Quader03", 26, 12, ""},
           {"Quader04", 26, 12, ""},
           {"Quader05", 26, 12, ""}},
          false,
          0}},
        {"fels.3ds", {{{"Default", 386, 768, ""}}, false, 0}},
        // A 3DS file without extension, whose one object four material
        // groups divide completely: 762 vertices and 1368 faces in all.
        {"testFormatDetection",
         {{{"NoName1_Material #1", 42, 80, ""},
           {"NoName1_Material #2", 168, 260, ""},
           {"NoName1_Material #3", 500, 952, ""},
           {"NoName1_Material #4", 52, 76, ""}},
          false,
          0}},
        {"test1.3ds",
         {{{"Box01", 32, 12, "IMAGE1.JPG"},
           {"Box02", 32, 12, "CWALL02.JPG"},
           {"Box04", 32, 12, "CWALL02.JPG"},
           {"Box05", 32, 12, "IMAGE2.JPG"},
           {"Box06", 32, 12, "IMAGE2.JPG"},
           {"Box07", 32, 12, "IMAGE2.JPG"},
           {"Box08", 32, 12, "CWALL02.JPG"},
           {"Box09", 32, 12, "CWALL02.JPG"},
           {"Box10", 32, 12, "IMAGE1.JPG"}},
          false,
          0}},
    };
    return files;
}

// Every file of the folder that the loader would read as 3DS: by extension,
// or by the main chunk id at its start.
std::vector<std::string> files_3ds()
{
    std::vector<std::string> names;
    DIR* d = opendir(models_dir);
    if (!d) return names;
    while (const dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n[0] != '.' && choose_format((std::string(models_dir) + "/" + n).c_str()) == format_3ds) names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(C3dsRealFiles, EveryFileReadsAsKnown)
{
    const std::vector<std::string> names = files_3ds();
    if (names.empty()) GTEST_SKIP() << models_dir << " holds no 3DS files (assimp-testmodels not installed)";
    std::vector<std::string> known;
    for (const auto& [name, facts] : known_files())
        known.push_back(name);
    std::sort(known.begin(), known.end());
    EXPECT_EQ(names, known);

    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const auto it = known_files().find(name);
        if (it == known_files().end()) continue;
        const FileFacts& facts = it->second;
        C3DS m(nullptr);
        m.setlog(capture_log);
        captured_log().clear();
        ASSERT_EQ(m.read_file((std::string(models_dir) + "/" + name).c_str()), 0) << captured_log();
        EXPECT_EQ(captured_log(), "");
        ASSERT_EQ(m.nlayers, int32_t(facts.layers.size()));
        for (int32_t i = 0; i < m.nlayers; i++) {
            const Layer& l = *m.layers[i];
            const LayerFacts& e = facts.layers[size_t(i)];
            EXPECT_EQ(l.name, e.name);
            EXPECT_EQ(l.nvertices, e.nvertices) << l.name;
            EXPECT_EQ(l.nfacetidx, e.nfacetidx) << l.name;
            EXPECT_EQ(l.hastexture != 0, !e.texture.empty()) << l.name;
            EXPECT_EQ(l.texturefile, e.texture) << l.name;
            for (int32_t f = 0; f < l.nfacetidx; f++) {
                const int32_t* x = l.facetidx[f].idx;
                for (int k = 0; k < 3; k++)
                    ASSERT_TRUE(x[k] >= 1 && x[k] <= l.nvertices) << l.name << " face " << f;
                ASSERT_EQ(x[3], -1) << l.name << " face " << f;
            }
        }
        EXPECT_EQ(m.lights[0], nullptr);
        EXPECT_EQ(m.hascamera, facts.camera);
        if (facts.camera) {
            EXPECT_FLOAT_EQ(m.campos[0], facts.campos_x);
        }
    }
}

// Colours in the files are bytes: 150 of 255 must read as 150/255.
TEST(C3dsRealFiles, ByteColoursAreFractionsOf255)
{
    C3DS m(nullptr);
    m.setlog(capture_log);
    if (m.read_file((std::string(models_dir) + "/cube_with_diffuse_texture.3DS").c_str()) != 0)
        GTEST_SKIP() << "assimp-testmodels not installed";
    EXPECT_THAT(m.layers[0]->diffuse, ElementsAre(FloatEq(150 / 255.0f), FloatEq(150 / 255.0f), FloatEq(150 / 255.0f)));
    EXPECT_EQ(m.layers[0]->shininess, 10);
}

// Real structure, corrupted: a mesh and camera file, and one with materials.
TEST(C3dsRealFiles, EveryByteCorrupted)
{
    for (const char* name : {"CameraRollAnim.3ds", "cube_with_diffuse_texture.3DS"}) {
        const Bytes full = read_file_bytes(std::string(models_dir) + "/" + name);
        if (full.empty()) GTEST_SKIP() << "assimp-testmodels not installed";
        for (size_t i = 0; i < full.size(); i++) {
            Bytes b = full;
            b[i] = static_cast<unsigned char>(~b[i]);
            expect_sound(b, std::string(name) + " byte " + std::to_string(i));
        }
    }
}

} // namespace
