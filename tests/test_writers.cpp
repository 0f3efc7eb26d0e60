// The writers of OBJ, STL, PLY and glTF: every written file read back by
// assimp and compared with the model it came from, the binary STL and PLY
// byte for byte, the refusals, and the convert command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <memory>
#include <string>
#include <vector>

#include "failing_calls.h"
#include "fixtures.h"
#include "formats/formats.h"
#include "vistrel/model.h"
#include "writers/number_text.h"
#include "writers/output_formats.h"
#include "writers/output_names.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace vistrel;

namespace {

namespace fs = std::filesystem;

// A face as written: its corners' positions, unused corners dropped, and so
// is a corner that repeats one before it.
using Face = std::vector<Vertex>;

struct Expected {
    int32_t layer;
    std::string name;
    std::vector<Face> faces;
    size_t nvertices;                   // the layer's vertices and the written corners of its facets
    std::vector<Vertex> facet_vertices; // those corners
    float diffuse[3];
};

bool used(const Vertex& c)
{
    return c.x > -1e9f && c.y > -1e9f && c.z > -1e9f;
}

bool same_bits(const Vertex& a, const Vertex& b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

// What each layer with faces should give, from the model alone.
std::vector<Expected> expected_layers(const Vistrel& m)
{
    std::vector<Expected> out;
    for (int32_t i = 0; i < m.nlayers; i++) {
        const Layer& l = *m.layers[i];
        Expected e{i, l.name, {}, size_t(l.nvertices), {}, {}};
        for (int32_t f = 0; f < l.nfacetidx; f++) {
            std::vector<int32_t> numbers;
            for (int32_t v : l.facetidx[f].idx)
                if (v != -1 && std::find(numbers.begin(), numbers.end(), v) == numbers.end()) numbers.push_back(v);
            Face face;
            for (int32_t v : numbers)
                face.push_back(l.vertices[v - 1]);
            if (face.size() >= 3) e.faces.push_back(face);
        }
        for (int32_t f = 0; f < l.nfacets; f++) {
            Face face;
            for (const Vertex& c : l.facets[f].corner)
                if (used(c) && std::none_of(face.begin(), face.end(), [&](const Vertex& v) { return same_bits(v, c); }))
                    face.push_back(c);
            if (face.size() >= 3) {
                e.faces.push_back(face);
                e.nvertices += face.size();
                e.facet_vertices.insert(e.facet_vertices.end(), face.begin(), face.end());
            }
        }
        const float* d = l.diffuse;
        const bool given = d[0] >= 0 && d[0] <= 1 && d[1] >= 0 && d[1] <= 1 && d[2] >= 0 && d[2] <= 1;
        for (int k = 0; k < 3; k++)
            e.diffuse[k] = given ? d[k] : 0.7f;
        if (!e.faces.empty()) out.push_back(e);
    }
    return out;
}

std::vector<Face> triangles(const std::vector<Face>& faces)
{
    std::vector<Face> out;
    for (const Face& f : faces) {
        out.push_back({f[0], f[1], f[2]});
        if (f.size() == 4) out.push_back({f[0], f[2], f[3]});
    }
    return out;
}

Vertex y_up(const Vertex& v)
{
    return {v.x, v.z, -v.y};
}

// assimp's own number parser is not correctly rounded: from text it may land
// a unit in the last place off, so text formats are compared that closely
// here and their numbers read back exactly with strtof below.
bool near(float a, float b, bool text)
{
    return a == b || (text && std::fabs(a - b) <= 2 * (std::nextafter(std::fabs(a), INFINITY) - std::fabs(a)));
}

bool same(const Vertex& a, const aiVector3D& b, bool text)
{
    return near(a.x, b.x, text) && near(a.y, b.y, text) && near(a.z, b.z, text);
}

// The numbers on each line of a text file that begins with `prefix`, read
// with strtof.
std::vector<float> numbers_on_lines(const std::string& path, const std::string& prefix)
{
    const Bytes b = read_file_bytes(path);
    const std::string text(b.begin(), b.end());
    std::vector<float> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.compare(0, prefix.size(), prefix) == 0) {
            const char* p = line.c_str() + prefix.size();
            char* next;
            for (float v = strtof(p, &next); next != p; v = strtof(p, &next)) {
                out.push_back(v);
                p = next;
            }
        }
        at = end + 1;
    }
    return out;
}

std::vector<float> coordinates(const std::vector<Vertex>& vs)
{
    std::vector<float> out;
    for (const Vertex& v : vs)
        out.insert(out.end(), {v.x, v.y, v.z});
    return out;
}

// The faces of an assimp mesh, compared corner by corner, exactly as floats.
void expect_faces(const aiMesh& mesh, const std::vector<Face>& faces, bool gltf, const std::string& what,
                  bool text = false)
{
    ASSERT_EQ(mesh.mNumFaces, faces.size()) << what;
    for (unsigned f = 0; f < mesh.mNumFaces; f++) {
        const aiFace& got = mesh.mFaces[f];
        ASSERT_EQ(got.mNumIndices, faces[f].size()) << what << " face " << f;
        for (unsigned k = 0; k < got.mNumIndices; k++) {
            const Vertex want = gltf ? y_up(faces[f][k]) : faces[f][k];
            ASSERT_TRUE(same(want, mesh.mVertices[got.mIndices[k]], text))
                << what << " face " << f << " corner " << k << ": " << want.x << " " << want.y << " " << want.z
                << " got " << mesh.mVertices[got.mIndices[k]].x << " " << mesh.mVertices[got.mIndices[k]].y << " "
                << mesh.mVertices[got.mIndices[k]].z;
        }
    }
}

// The sRGB transfer function: a linear intensity as the fraction of a
// display's full intensity, as a viewer shows it.
double srgb_encode(double linear)
{
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// The layer's diffuse as the file gives it: exactly in OBJ, which takes
// display colours; in glTF linear, so shown (encoded) as the same colour.
void expect_diffuse(const aiScene& s, const aiMesh& mesh, const float* want, const std::string& what,
                    bool linear = false)
{
    const aiMaterial* mat = s.mMaterials[mesh.mMaterialIndex];
    aiColor4D c;
    ASSERT_EQ(mat->Get(AI_MATKEY_COLOR_DIFFUSE, c), aiReturn_SUCCESS) << what;
    if (!linear) {
        EXPECT_EQ(c.r, want[0]) << what;
        EXPECT_EQ(c.g, want[1]) << what;
        EXPECT_EQ(c.b, want[2]) << what;
        return;
    }
    EXPECT_NEAR(srgb_encode(c.r), want[0], 1e-6) << what;
    EXPECT_NEAR(srgb_encode(c.g), want[1], 1e-6) << what;
    EXPECT_NEAR(srgb_encode(c.b), want[2], 1e-6) << what;
}

std::string out_dir()
{
    const std::string d = temp_dir() + "/writers";
    fs::create_directories(d);
    return d;
}

int write(const Vistrel& m, const std::string& path, bool ascii = false)
{
    return write_file(m, path.c_str(), WriteOptions{ascii, native_form}, capture_log);
}

// The command-line tool's exit status, with what it printed when asked.
int run_cli(const std::string& args, std::string* err = nullptr, std::string* out = nullptr)
{
    const std::string err_path = out_dir() + "/cli_err.txt", out_path = out_dir() + "/cli_out.txt";
    const int status = system(
        (std::string(VISTREL_CLI) + " " + args + " 2>" + err_path + " >" + (out ? out_path : "/dev/null")).c_str());
    for (auto [text, path] : {std::pair{err, err_path}, std::pair{out, out_path}})
        if (text) {
            const Bytes b = read_file_bytes(path);
            text->assign(b.begin(), b.end());
        }
    return WEXITSTATUS(status);
}

// No new file beside the targets is left behind in `dir`.
void expect_no_temp_files(const std::string& dir)
{
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().rfind(".vistrel-", 0), std::string::npos) << e.path();
}

// Writes the model in every format and reads each file back with assimp.
void check_all_formats(const Vistrel& m, const std::string& stem)
{
    const std::vector<Expected> layers = expected_layers(m);
    std::vector<Face> all, all_tri;
    size_t all_vertices = 0;
    for (const Expected& e : layers) {
        all.insert(all.end(), e.faces.begin(), e.faces.end());
        all_vertices += e.nvertices;
    }
    all_tri = triangles(all);
    if (layers.empty()) return; // nothing that assimp would accept as a scene

    struct Case {
        const char* ext;
        bool ascii;
    };
    for (const Case c : {Case{".obj", false}, Case{".stl", false}, Case{".stl", true}, Case{".ply", false},
                         Case{".gltf", false}, Case{".glb", false}}) {
        const std::string path = out_dir() + "/" + stem + (c.ascii ? "_ascii" : "") + c.ext;
        const std::string what = path;
        captured_log().clear();
        ASSERT_EQ(write(m, path, c.ascii), 0) << what << ": " << captured_log();
        const std::string ext = c.ext;
        const bool gltf = ext == ".gltf" || ext == ".glb";
        Assimp::Importer importer;
        const aiScene* s = importer.ReadFile(path, gltf ? unsigned(aiProcess_ValidateDataStructure) : 0u);
        ASSERT_NE(s, nullptr) << what << ": " << importer.GetErrorString();
        if (ext == ".obj") {
            // Every vertex line reads back exactly.
            std::vector<Vertex> vs;
            for (const Expected& e : layers) {
                const Layer& l = *m.layers[e.layer];
                vs.insert(vs.end(), l.vertices, l.vertices + l.nvertices);
                vs.insert(vs.end(), e.facet_vertices.begin(), e.facet_vertices.end());
            }
            EXPECT_EQ(numbers_on_lines(path, "v "), coordinates(vs)) << what;
        }
        if (ext == ".obj" || gltf) {
            // One mesh and one material per layer with faces, in order.
            ASSERT_EQ(s->mNumMeshes, layers.size()) << what;
            for (size_t i = 0; i < layers.size(); i++) {
                const aiMesh& mesh = *s->mMeshes[i];
                const std::string w = what + " layer " + layers[i].name;
                expect_faces(mesh, gltf ? triangles(layers[i].faces) : layers[i].faces, gltf, w, !gltf);
                // OBJ gives each corner a vertex of its own; glTF keeps the list.
                if (gltf) {
                    EXPECT_EQ(mesh.mNumVertices, layers[i].nvertices) << w;
                }
                expect_diffuse(*s, mesh, layers[i].diffuse, w, gltf);
            }
        } else if (ext == ".stl" && c.ascii) {
            // One solid per layer.
            ASSERT_EQ(s->mNumMeshes, layers.size()) << what;
            std::vector<Vertex> corners;
            for (size_t i = 0; i < layers.size(); i++) {
                expect_faces(*s->mMeshes[i], triangles(layers[i].faces), false, what + " layer " + layers[i].name,
                             true);
                for (const Face& f : triangles(layers[i].faces))
                    corners.insert(corners.end(), f.begin(), f.end());
            }
            EXPECT_EQ(numbers_on_lines(path, "    vertex "), coordinates(corners)) << what;
        } else {
            // Binary STL and PLY hold one mesh: the layers one after another.
            ASSERT_EQ(s->mNumMeshes, 1u) << what;
            expect_faces(*s->mMeshes[0], ext == ".stl" ? all_tri : all, false, what);
            if (ext == ".stl") {
                // No triangle has two equal corners (what admesh counts as
                // degenerate), and every face that has three is there.
                const Bytes b = read_file_bytes(path);
                ASSERT_EQ(b.size(), 84 + 50 * all_tri.size()) << what;
                size_t degenerate = 0;
                for (size_t t = 0; t < all_tri.size(); t++) {
                    const unsigned char* r = b.data() + 84 + 50 * t + 12;
                    degenerate += !memcmp(r, r + 12, 12) || !memcmp(r, r + 24, 12) || !memcmp(r + 12, r + 24, 12);
                }
                EXPECT_EQ(degenerate, 0u) << what;
            }
            if (ext == ".ply") {
                EXPECT_EQ(s->mMeshes[0]->mNumVertices, all_vertices) << what;
            }
        }
    }
}

TEST(WritersReadBack, ModelBuiltInCode)
{
    std::unique_ptr<Vistrel> m(make_full_model());
    check_all_formats(*m, "full");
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

class WritersOnFiles : public ::testing::TestWithParam<std::string> {};

TEST_P(WritersOnFiles, ReadBackByAssimp)
{
    captured_log().clear();
    std::unique_ptr<Vistrel> m(load_file(GetParam().c_str(), capture_log));
    if (!m) GTEST_SKIP() << "not read: " << captured_log();
    // A file whose faces name vertices it does not have is refused whole.
    captured_log().clear();
    const std::string probe = out_dir() + "/probe.stl";
    if (write(*m, probe) != 0) {
        EXPECT_NE(captured_log().find("Layer "), std::string::npos) << captured_log();
        EXPECT_FALSE(fs::exists(probe));
        return;
    }
    std::string stem = fs::path(GetParam()).stem().string() + "_" + fs::path(GetParam()).extension().string().substr(1);
    check_all_formats(*m, stem);
}

INSTANTIATE_TEST_SUITE_P(Files, WritersOnFiles, ::testing::ValuesIn(model_files()),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                             std::string n = std::to_string(p.index) + "_" + fs::path(p.param).filename().string();
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// A small model for the byte-for-byte checks: a quad and a triangle with an
// unused corner first, a free facet with an unused corner, an empty layer.
Vistrel* small_model()
{
    Vistrel* m = new Vistrel();
    LayerContent a{"a", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{{1, 2, 3, 4}}, {{-1, 1, 3, 4}}}};
    a.diffuse[0] = 1;
    a.diffuse[1] = 0.5f;
    add_layer(*m, a);
    add_layer(*m, LayerContent{"empty"});
    LayerContent b{"b"};
    b.facets.push_back({{{0, 0, 1}, {-1e9f, -1e9f, -1e9f}, {1, 0, 1}, {0, 1, 1}}});
    b.diffuse[0] = -1; // not given: grey
    add_layer(*m, b);
    return m;
}

ByteBuilder& floats(ByteBuilder& b, std::initializer_list<float> v)
{
    return b.f32s(v);
}

TEST(WritersBytes, BinaryStl)
{
    std::unique_ptr<Vistrel> m(small_model());
    const std::string path = out_dir() + "/small.stl";
    ASSERT_EQ(write(*m, path), 0);
    ByteBuilder want;
    std::string head = "binary STL written by vistrel";
    head.resize(80, '\0');
    want.str(head).u32(4);
    // Quad 1 2 3 4 split into 1 2 3 and 1 3 4, then 1 3 4, then the facet.
    floats(want, {0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 1, 0}).u16(0);
    floats(want, {0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 0}).u16(0);
    floats(want, {0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 0}).u16(0);
    floats(want, {0, 0, 1, 0, 0, 1, 1, 0, 1, 0, 1, 1}).u16(0);
    EXPECT_EQ(read_file_bytes(path), want.b);
}

TEST(WritersBytes, BinaryPly)
{
    std::unique_ptr<Vistrel> m(small_model());
    const std::string path = out_dir() + "/small.ply";
    ASSERT_EQ(write(*m, path), 0);
    ByteBuilder want;
    want.str("ply\nformat binary_little_endian 1.0\ncomment written by vistrel\n"
             "element vertex 7\nproperty float x\nproperty float y\nproperty float z\n"
             "element face 3\nproperty list uchar int vertex_indices\n"
             "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n");
    floats(want, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
    floats(want, {0, 0, 1, 1, 0, 1, 0, 1, 1});
    want.u8(4).i32(0).i32(1).i32(2).i32(3).u8(255).u8(128).u8(0);
    want.u8(3).i32(0).i32(2).i32(3).u8(255).u8(128).u8(0);
    // Grey 0.7f is just below 178.5 / 255.
    want.u8(3).i32(4).i32(5).i32(6).u8(178).u8(178).u8(178);
    EXPECT_EQ(read_file_bytes(path), want.b);
}

TEST(WritersText, ObjKeepsQuadsGroupsAndMaterials)
{
    std::unique_ptr<Vistrel> m(make_full_model());
    const std::string path = out_dir() + "/full_text.obj";
    ASSERT_EQ(write(*m, path), 0);
    const Bytes obj = read_file_bytes(path), mtl = read_file_bytes(out_dir() + "/full_text.mtl");
    const std::string o(obj.begin(), obj.end()), t(mtl.begin(), mtl.end());
    EXPECT_NE(o.find("mtllib full_text.mtl\n"), std::string::npos);
    // Names become one token; the empty layer and the one without faces write nothing.
    EXPECT_NE(o.find("o Wall_A\ng Wall_A\nusemtl Wall_A\n"), std::string::npos);
    EXPECT_EQ(o.find("empty"), std::string::npos);
    EXPECT_EQ(o.find("textured"), std::string::npos);
    // The free quad stays a quad, numbered after the mesh's 4 vertices and the facet triangle's 3.
    EXPECT_NE(o.find("\nf 8 9 10 11\n"), std::string::npos);
    // Transparency 50 (a percentage) and shininess 12.5 (one too).
    EXPECT_NE(t.find("newmtl mesh\nKa 0.1 0 0\nKd 0 0.75 0\nKs 0 0 1\nNs 125\nd 0.5\n"), std::string::npos) << t;
}

TEST(WritersText, ObjMaterialNamesStayDistinct)
{
    Vistrel m;
    // The first layer holds "same_2", so the second "same" takes "same_3".
    const char* names[] = {"same_2", "same", "same", "same"};
    for (int i = 0; i < 4; i++) {
        LayerContent l{names[i], {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{1, 2, 3, -1}}}};
        l.diffuse[0] = 0.25f * i;
        add_layer(m, l);
    }
    const std::string path = out_dir() + "/names.obj";
    ASSERT_EQ(write(m, path), 0);
    Assimp::Importer importer;
    const aiScene* s = importer.ReadFile(path, 0);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->mNumMeshes, 4u);
    for (unsigned i = 0; i < 4; i++) {
        const float want[3] = {0.25f * i, 0, 0};
        expect_diffuse(*s, *s->mMeshes[i], want, "layer " + std::to_string(i));
    }
}

TEST(WritersGltf, NamesEscapedCameraAndAlpha)
{
    Vistrel m;
    LayerContent l{"q\"b\\s\nc\xe9 \xc3\xa9", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{1, 2, 3, -1}}}};
    l.transparency = 0.25f;
    add_layer(m, l);
    set_camera(m, {0, -5, 0}, {0, 0, 0});
    // assimp 5.2 decodes no URI: the .gltf's name needs no percent-encoding
    // (a .bin's name with a space is WritersGltfBeside's).
    for (const char* ext : {".gltf", ".glb"}) {
        const std::string path = out_dir() + (std::string(ext) == ".gltf" ? "/na(me)" : "/na me") + ext;
        ASSERT_EQ(write(m, path), 0) << captured_log();
        Assimp::Importer importer;
        const aiScene* s = importer.ReadFile(path, aiProcess_ValidateDataStructure);
        ASSERT_NE(s, nullptr) << importer.GetErrorString();
        ASSERT_EQ(s->mNumMeshes, 1u);
        // The Latin-1 byte as its character, valid UTF-8 as it was.
        EXPECT_EQ(std::string(s->mMeshes[0]->mName.C_Str()), "q\"b\\s\nc\xc3\xa9 \xc3\xa9");
        const aiMaterial* mat = s->mMaterials[s->mMeshes[0]->mMaterialIndex];
        aiColor4D c;
        ASSERT_EQ(mat->Get(AI_MATKEY_BASE_COLOR, c), aiReturn_SUCCESS);
        EXPECT_EQ(c.a, 0.75f);
        ASSERT_EQ(s->mNumCameras, 1u);
        // Looking along +Y of the model is looking along -Z of glTF.
        const aiNode* node = s->mRootNode->FindNode(s->mCameras[0]->mName);
        ASSERT_NE(node, nullptr);
        aiVector3D scaling, position;
        aiQuaternion rotation;
        node->mTransformation.Decompose(scaling, rotation, position);
        EXPECT_NEAR(position.x, 0, 1e-6);
        EXPECT_NEAR(position.y, 0, 1e-6);
        EXPECT_NEAR(position.z, 5, 1e-6);
        const aiVector3D forward = rotation.Rotate(aiVector3D(0, 0, -1));
        EXPECT_NEAR(forward.z, -1, 1e-6);
    }
}

// Every text output gives a name one text: valid UTF-8 as it is, any other
// byte as its Windows-1252 character. OBJ, MTL and text STL take it as one
// token, with ASCII's spaces and controls, '#' and a backslash at the end
// made '_'; the MTL's comment naming the texture has only the controls so.
struct NameText {
    const char* what;
    std::string name; // the bytes of the name field
    std::string text, token;
    std::string comment = ""; // empty: the text
};

void PrintTo(const NameText& c, std::ostream* os)
{
    *os << c.what;
}

std::string text_of(const std::string& path)
{
    const Bytes b = read_file_bytes(path);
    return std::string(b.begin(), b.end());
}

class WritersNameText : public ::testing::TestWithParam<NameText> {};

TEST_P(WritersNameText, OneTextInJsonGltfObjAndStl)
{
    const NameText& c = GetParam();
    Vistrel m;
    LayerContent l{c.name, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{1, 2, 3, -1}}}};
    l.texturefile = c.name;
    add_layer(m, l);
    ASSERT_EQ(std::string(m.layers[0]->name), c.name);
    const std::string stem = out_dir() + "/name_" + c.what;

    // The command-line tool's JSON, of the native file, which keeps the bytes.
    ASSERT_EQ(write(m, stem + ".vsl"), 0);
    std::string printed;
    ASSERT_EQ(run_cli("info --json '" + stem + ".vsl'", nullptr, &printed), 0);
    const auto layer = nlohmann::json::parse(printed)[0]["layers"][0]; // throws on invalid UTF-8
    EXPECT_EQ(layer["name"], c.text);
    EXPECT_EQ(layer["texturefile"], c.text);

    ASSERT_EQ(write(m, stem + ".gltf"), 0);
    const auto gltf = nlohmann::json::parse(text_of(stem + ".gltf"));
    for (const char* list : {"nodes", "meshes", "materials"})
        EXPECT_EQ(gltf[list][0]["name"], c.text) << list;

    ASSERT_EQ(write(m, stem + ".obj"), 0);
    const std::string obj = text_of(stem + ".obj"), mtl = text_of(stem + ".mtl");
    EXPECT_NE(obj.find("\no " + c.token + "\ng " + c.token + "\nusemtl " + c.token + "\n"), std::string::npos) << obj;
    EXPECT_NE(mtl.find("\nnewmtl " + c.token + "\n"), std::string::npos) << mtl;
    // The OBJ has no texture coordinates: the texture is only named.
    EXPECT_EQ(mtl.find("map_Kd"), std::string::npos) << mtl;
    const std::string comment = c.comment.empty() ? c.text : c.comment;
    EXPECT_NE(mtl.find("\n# texture \"" + comment + "\" (not used: the OBJ has no texture coordinates)\n"),
              std::string::npos)
        << mtl;

    ASSERT_EQ(write(m, stem + ".stl", true), 0);
    const std::string stl = text_of(stem + ".stl");
    EXPECT_EQ(stl.rfind("solid " + c.token + "\n", 0), 0u) << stl;
    EXPECT_NE(stl.find("\nendsolid " + c.token + "\n"), std::string::npos) << stl;
}

std::string repeated(const std::string& s, int n)
{
    std::string out;
    while (n-- > 0)
        out += s;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Names, WritersNameText,
    ::testing::Values(
        NameText{"utf8_kept", "\xc3\x96l \xe2\x82\xac \xf0\x9f\x8f\xa0", "\xc3\x96l \xe2\x82\xac \xf0\x9f\x8f\xa0",
                 "\xc3\x96l_\xe2\x82\xac_\xf0\x9f\x8f\xa0"},
        // No-break space is no ASCII space: it stays in a token.
        NameText{"latin1", "K\xe4se \xff\xa0", "K\xc3\xa4se \xc3\xbf\xc2\xa0", "K\xc3\xa4se_\xc3\xbf\xc2\xa0"},
        NameText{"cp1252", "K\x80se \x8a\x9f\x85", "K\xe2\x82\xacse \xc5\xa0\xc5\xb8\xe2\x80\xa6",
                 "K\xe2\x82\xacse_\xc5\xa0\xc5\xb8\xe2\x80\xa6"},
        // The five bytes Windows-1252 leaves undefined: the C1 controls.
        NameText{"undefined_five", "\x81\x8d\x8f\x90\x9d", "\xc2\x81\xc2\x8d\xc2\x8f\xc2\x90\xc2\x9d",
                 "\xc2\x81\xc2\x8d\xc2\x8f\xc2\x90\xc2\x9d"},
        // A character cut at the end is bytes of Windows-1252, one by one.
        NameText{"cut_utf8_at_end", "ab\xe2\x82", "ab\xc3\xa2\xe2\x80\x9a", "ab\xc3\xa2\xe2\x80\x9a"},
        NameText{"cut_four_bytes", "x\xf0\x9f\x8f", "x\xc3\xb0\xc5\xb8\xc2\x8f", "x\xc3\xb0\xc5\xb8\xc2\x8f"},
        NameText{"utf8_then_latin1", "\xc3\xa9\xe9", "\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9"},
        NameText{"control_bytes",
                 "a\x01"
                 "b\x1f\x7f c\t",
                 "a\x01"
                 "b\x1f\x7f c\t",
                 "a_b___c_", "a_b__ c_"},
        NameText{"quotes", "a \"b\" 'c'", "a \"b\" 'c'", "a_\"b\"_'c'"},
        // '#' starts a comment for many readers, wherever it stands.
        NameText{"hash", "a#b #1", "a#b #1", "a_b__1"},
        // A backslash ending a line continues it in OBJ; inside a name it is plain.
        NameText{"backslash_last", "dir\\sub\\", "dir\\sub\\", "dir\\sub_"},
        NameText{"newline", "a\nb\r\n", "a\nb\r\n", "a_b__", "a_b__"},
        NameText{"tabs", "\ta\tb", "\ta\tb", "_a_b", "_a_b"},
        // The longest text: every byte of a full field taking three.
        NameText{"full_field", std::string(63, '\x80'), repeated("\xe2\x82\xac", 63), repeated("\xe2\x82\xac", 63)}),
    [](const ::testing::TestParamInfo<NameText>& p) { return std::string(p.param.what); });

// Models no writer takes: a message naming the layer (or the limit), and the
// file already there is left as it was.
struct Refusal {
    const char* what;
    int32_t bad_number;
    const char* message;
};

void PrintTo(const Refusal& r, std::ostream* os)
{
    *os << r.what;
}

class WritersRefuse : public ::testing::TestWithParam<Refusal> {};

TEST_P(WritersRefuse, KeepsTheOldFile)
{
    const Refusal& r = GetParam();
    Vistrel m;
    add_layer(m, LayerContent{"fine", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{1, 2, 3, -1}}}});
    add_layer(m, LayerContent{"bad", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{1, 2, 3, -1}}, {{1, r.bad_number, 3, -1}}}});
    for (size_t f = 0; f < noutput_formats; f++) {
        const OutputFormatRow& row = output_formats[f];
        if (row.native) continue; // the native image carries any numbers
        const std::string path = out_dir() + "/refused" + row.extension;
        TempFile old("writers/refused" + std::string(row.extension), std::string("old"));
        captured_log().clear();
        EXPECT_EQ(write(m, path), -1) << row.extension;
        EXPECT_EQ(captured_log(), r.message) << row.extension;
        const Bytes now = read_file_bytes(path);
        EXPECT_EQ(std::string(now.begin(), now.end()), "old") << row.extension;
    }
    expect_no_temp_files(out_dir());
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, WritersRefuse,
    ::testing::Values(Refusal{"past the end", 4, "Layer 2 \"bad\": face 2 has vertex number 4, outside 1 to 3\n"},
                      Refusal{"zero", 0, "Layer 2 \"bad\": face 2 has vertex number 0, outside 1 to 3\n"},
                      Refusal{"negative", -2, "Layer 2 \"bad\": face 2 has vertex number -2, outside 1 to 3\n"}));

// A coordinate that is not a finite number (an INSERT scaled past the
// float range gives one) is written by no format but the native image: each
// writer refuses it with one message naming the layer and the vertex or
// facet, and leaves the old file. A facet's unused corner is never written.
struct NonFinite {
    const char* what;
    std::function<void(Vistrel&)> add; // the second layer, after a layer that is fine
    const char* message;               // empty: written
};

void PrintTo(const NonFinite& c, std::ostream* os)
{
    *os << c.what;
}

class WritersNonFinite : public ::testing::TestWithParam<NonFinite> {};

LayerContent triangle_of(const char* name, Vertex a, Vertex b, Vertex c)
{
    return LayerContent{name, {a, b, c}, {{{1, 2, 3, -1}}}};
}

LayerContent facet_of(const char* name, Vertex a, Vertex b, Vertex c, Vertex d)
{
    return LayerContent{name, {}, {}, {{{a, b, c, d}}}};
}

TEST_P(WritersNonFinite, RefusedByEveryWriterButTheNative)
{
    const NonFinite& c = GetParam();
    Vistrel m;
    add_layer(m, triangle_of("fine", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    c.add(m);
    for (size_t f = 0; f < noutput_formats; f++) {
        const OutputFormatRow& row = output_formats[f];
        for (bool ascii : {false, true}) {
            if (ascii && !row.takes_ascii) continue;
            const std::string what = std::string(row.extension) + (ascii ? " text" : "");
            const std::string path = out_dir() + "/nonfinite" + row.extension;
            TempFile old("writers/nonfinite" + std::string(row.extension), std::string("old"));
            captured_log().clear();
            const int rc = write(m, path, ascii);
            if (row.native || !*c.message) {
                EXPECT_EQ(rc, 0) << what << ": " << captured_log();
                EXPECT_EQ(captured_log(), "") << what;
                continue;
            }
            EXPECT_EQ(rc, -1) << what;
            EXPECT_EQ(captured_log(), c.message) << what;
            EXPECT_EQ(text_of(path), "old") << what;
        }
    }
    expect_no_temp_files(out_dir());
}

INSTANTIATE_TEST_SUITE_P(
    Coordinates, WritersNonFinite,
    ::testing::Values(NonFinite{"nan_vertex",
                                [](Vistrel& m) {
                                    add_layer(m, triangle_of("nan", {0, 0, 0}, {1, NAN, 0}, {0, 1, 0}));
                                },
                                "Layer 2 \"nan\": vertex 2 is not a finite number\n"},
                      NonFinite{"infinite_vertex",
                                [](Vistrel& m) {
                                    add_layer(m, triangle_of("inf", {0, 0, 0}, {1, 0, 0}, {0, 1, INFINITY}));
                                },
                                "Layer 2 \"inf\": vertex 3 is not a finite number\n"},
                      // A vertex no face uses is written too, by OBJ, PLY and glTF.
                      NonFinite{"unused_vertex",
                                [](Vistrel& m) {
                                    LayerContent l = triangle_of("spare", {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
                                    l.vertices.push_back({-INFINITY, 0, 0});
                                    add_layer(m, l);
                                },
                                "Layer 2 \"spare\": vertex 4 is not a finite number\n"},
                      NonFinite{"nan_facet_corner",
                                [](Vistrel& m) {
                                    add_layer(m, facet_of("f", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}));
                                    add_layer(m, facet_of("g", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}));
                                    m.layers[2]->facets[0].corner[3].z = NAN;
                                },
                                "Layer 3 \"g\": facet 1 has a corner that is not a finite number\n"},
                      NonFinite{
                          "infinite_facet_corner",
                          [](Vistrel& m) {
                              LayerContent l = facet_of("h", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0});
                              l.facets.push_back({{{0, 0, 1}, {INFINITY, 0, 1}, {0, 1, 1}, {-1e9f, -1e9f, -1e9f}}});
                              add_layer(m, l);
                          },
                          "Layer 2 \"h\": facet 2 has a corner that is not a finite number\n"},
                      // Not written, so not refused: an unused corner (-inf is at or below
                      // the mark of one), a facet of too few corners, a layer without faces.
                      NonFinite{"unused_corner",
                                [](Vistrel& m) {
                                    add_layer(m, facet_of("u", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {NAN, -1e9f, 0}));
                                    add_layer(m, facet_of("v", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-INFINITY, 0, 0}));
                                },
                                ""},
                      NonFinite{"facet_of_two_corners",
                                [](Vistrel& m) {
                                    add_layer(m, facet_of("t", {NAN, 0, 0}, {1, 0, 0}, {-1e9f, 0, 0}, {-1e9f, 0, 0}));
                                },
                                ""},
                      NonFinite{"layer_without_faces",
                                [](Vistrel& m) {
                                    add_layer(m, LayerContent{"points", {{NAN, NAN, NAN}}});
                                },
                                ""}),
    [](const ::testing::TestParamInfo<NonFinite>& p) { return std::string(p.param.what); });

// A file too big for the process's file size limit fails part way through
// streaming: the message names it, the old file stays, and so does the old
// file beside it; no new file is left.
TEST(WritersSave, FailedStreamLeavesTheOldFile)
{
    Vistrel m;
    LayerContent l{"big"};
    for (int i = 0; i < 40000; i++)
        l.facets.push_back({{{float(i), 0, 0}, {0, float(i), 0}, {0, 0, float(i)}, {1, 1, float(i)}}});
    add_layer(m, l);
    const std::string dir = out_dir() + "/limited";
    fs::create_directories(dir);
    for (const char* name : {"big.stl", "big.obj", "big.ply", "big.glb", "big.gltf"}) {
        const std::string path = dir + "/" + name;
        const std::string beside = dir + "/big.mtl", bin = dir + "/big.bin";
        for (const std::string& p : {path, beside, bin}) {
            FILE* f = fopen(p.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            fputs("old", f);
            fclose(f);
        }
        struct rlimit old_limit, limit;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        limit = old_limit;
        limit.rlim_cur = 1 << 20;
        const auto old_handler = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        captured_log().clear();
        const int rc = write(m, path);
        setrlimit(RLIMIT_FSIZE, &old_limit);
        signal(SIGXFSZ, old_handler);
        EXPECT_EQ(rc, -1) << name;
        const std::string written = std::string(name) == "big.gltf" ? dir + "/big.bin" : path;
        EXPECT_EQ(captured_log(), "Cannot write output file: \"" + written + "\"\n") << name;
        for (const std::string& p : {path, beside, bin}) {
            const Bytes now = read_file_bytes(p);
            EXPECT_EQ(std::string(now.begin(), now.end()), "old") << name << ": " << p;
        }
        expect_no_temp_files(dir);
    }
}

TEST(WritersSave, UnwritablePlaces)
{
    std::unique_ptr<Vistrel> m(make_full_model());
    captured_log().clear();
    EXPECT_EQ(write(*m, "/nonexistent/dir/x.obj"), -1);
    // The OBJ is made first (the MTL is saved once it is complete), so it is the one named.
    EXPECT_EQ(captured_log(), "Cannot open output file: \"/nonexistent/dir/x.obj\"\n");
    const std::string dir = out_dir() + "/a_dir.stl";
    fs::create_directories(dir);
    captured_log().clear();
    EXPECT_EQ(write(*m, dir), -1);
    EXPECT_EQ(captured_log(), "Cannot open output file: \"" + dir + "\"\n");
}

// What the writer builds in memory for `path`: each file's bytes.
std::vector<Bytes> built_files(const Vistrel& m, const std::string& path)
{
    Output out;
    output_init(out);
    std::vector<Bytes> files;
    const OutputFormatRow* row = output_format_for(path.c_str());
    if (row && row->write(m, path.c_str(), WriteOptions{false, native_form}, out, capture_log) == 0)
        for (int i = 0; i < out.nfiles; i++)
            files.emplace_back(out.files[i].bytes.data, out.files[i].bytes.data + out.files[i].bytes.len);
    output_free(out);
    return files;
}

// A face whose corners repeat is written with its distinct corners only, in
// their order, by every writer: a 3DFACE whose fourth corner repeats the
// third is a triangle, and a face left with fewer than 3 corners is none.
// "Repeats" is the same vertex number in an indexed face and the same
// position, bit for bit, in a free facet; each row is tried in both forms.
struct RepeatedCorners {
    const char* what;
    int32_t corners[4]; // 1 to 4: the corner at the square's position of that number; -1 unused
    std::vector<int> written;
};

void PrintTo(const RepeatedCorners& c, std::ostream* os)
{
    *os << c.what;
}

class WritersRepeatedCorners : public ::testing::TestWithParam<RepeatedCorners> {};

const Vertex square[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

std::string text_of(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

// The lines of a text that begin with `prefix`, joined.
std::string lines_starting(const std::string& text, const std::string& prefix)
{
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, prefix.size(), prefix) == 0) out += text.substr(at, end + 1 - at);
        at = end + 1;
    }
    return out;
}

TEST_P(WritersRepeatedCorners, DistinctCornersOnlyInEveryWriter)
{
    const RepeatedCorners& c = GetParam();
    const size_t n = c.written.size();
    const bool face = n >= 3;
    for (bool indexed : {true, false}) {
        const std::string what = std::string(c.what) + (indexed ? " indexed" : " facet");
        Vistrel m;
        LayerContent l{"l"};
        if (indexed) {
            l.vertices.assign(square, square + 4);
            l.facetidx.push_back({{c.corners[0], c.corners[1], c.corners[2], c.corners[3]}});
        } else {
            Facet f;
            for (int k = 0; k < 4; k++)
                f.corner[k] = c.corners[k] == -1 ? Vertex{-1e9f, -1e9f, -1e9f} : square[c.corners[k] - 1];
            l.facets.push_back(f);
        }
        add_layer(m, l);
        // The written vertices, and the numbers of the face's corners among them.
        std::vector<Vertex> vertices = indexed ? l.vertices : std::vector<Vertex>();
        std::vector<int> numbers;
        for (size_t k = 0; k < n; k++) {
            if (!indexed) vertices.push_back(square[c.written[k] - 1]);
            numbers.push_back(indexed ? c.written[k] : int(k) + 1);
        }
        if (!face) vertices.clear();

        // OBJ: the face as a line of its numbers.
        const std::vector<Bytes> obj = built_files(m, out_dir() + "/corners.obj");
        ASSERT_EQ(obj.size(), 2u) << what;
        std::string f_line;
        for (size_t k = 0; face && k < n; k++)
            f_line += (k ? " " : "f ") + std::to_string(numbers[k]) + (k + 1 == n ? "\n" : "");
        EXPECT_EQ(lines_starting(text_of(obj[0]), "f "), f_line) << what;
        std::string v_lines;
        for (const Vertex& v : vertices)
            v_lines += "v " + std::to_string(int(v.x)) + " " + std::to_string(int(v.y)) + " " +
                       std::to_string(int(v.z)) + "\n";
        EXPECT_EQ(lines_starting(text_of(obj[0]), "v "), v_lines) << what;

        // Binary STL: a triangle, or a quad's two; the corners as written.
        const std::vector<Bytes> stl = built_files(m, out_dir() + "/corners.stl");
        ASSERT_EQ(stl.size(), 1u) << what;
        std::vector<std::vector<int>> tris;
        if (face) tris.push_back({c.written[0], c.written[1], c.written[2]});
        if (n == 4) tris.push_back({c.written[0], c.written[2], c.written[3]});
        ASSERT_EQ(stl[0].size(), 84 + 50 * tris.size()) << what;
        uint32_t count;
        memcpy(&count, stl[0].data() + 80, 4);
        EXPECT_EQ(count, tris.size()) << what;
        for (size_t t = 0; t < tris.size(); t++) {
            float rec[12];
            memcpy(rec, stl[0].data() + 84 + 50 * t, 48);
            for (size_t k = 0; k < 3; k++) {
                const Vertex& want = square[tris[t][k] - 1];
                EXPECT_TRUE(rec[3 + 3 * k] == want.x && rec[4 + 3 * k] == want.y && rec[5 + 3 * k] == want.z)
                    << what << " triangle " << t << " corner " << k;
            }
            // Every triangle of the square has area: its normal is +z or -z.
            EXPECT_EQ(std::fabs(rec[2]), 1.0f) << what << " triangle " << t;
        }

        // PLY: the counts, and the face's corner count and numbers.
        const std::vector<Bytes> ply = built_files(m, out_dir() + "/corners.ply");
        ASSERT_EQ(ply.size(), 1u) << what;
        const std::string p = text_of(ply[0]);
        EXPECT_NE(p.find("element vertex " + std::to_string(vertices.size()) + "\n"), std::string::npos) << what;
        EXPECT_NE(p.find("element face " + std::to_string(face ? 1 : 0) + "\n"), std::string::npos) << what;
        const size_t body = p.find("end_header\n") + 11 + vertices.size() * 12;
        ASSERT_EQ(p.size(), body + (face ? 1 + 4 * n + 3 : 0)) << what;
        if (face) {
            EXPECT_EQ(static_cast<unsigned char>(p[body]), n) << what;
            for (size_t k = 0; k < n; k++) {
                int32_t v;
                memcpy(&v, p.data() + body + 1 + 4 * k, 4);
                EXPECT_EQ(v, numbers[k] - 1) << what << " corner " << k;
            }
        }

        // glTF: the triangles' corner numbers.
        const std::vector<Bytes> gltf = built_files(m, out_dir() + "/corners.gltf");
        ASSERT_FALSE(gltf.empty()) << what;
        const auto doc = nlohmann::json::parse(text_of(gltf[0]));
        if (!face) {
            EXPECT_FALSE(doc.contains("meshes")) << what;
            continue;
        }
        ASSERT_EQ(gltf.size(), 2u) << what;
        EXPECT_EQ(doc["accessors"][0]["count"], vertices.size()) << what;
        EXPECT_EQ(doc["accessors"][1]["count"], 3 * tris.size()) << what;
        const Bytes& bin = gltf[1];
        const size_t indices = vertices.size() * 12;
        ASSERT_EQ(bin.size(), indices + 12 * tris.size()) << what;
        for (size_t t = 0; t < tris.size(); t++)
            for (size_t k = 0; k < 3; k++) {
                uint32_t v;
                memcpy(&v, bin.data() + indices + 12 * t + 4 * k, 4);
                const size_t at = size_t(std::find(c.written.begin(), c.written.end(), tris[t][k]) - c.written.begin());
                EXPECT_EQ(v, uint32_t(numbers[at] - 1)) << what << " triangle " << t << " corner " << k;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Patterns, WritersRepeatedCorners,
                         ::testing::Values(RepeatedCorners{"quad", {1, 2, 3, 4}, {1, 2, 3, 4}},
                                           RepeatedCorners{"triangle", {1, 2, 3, -1}, {1, 2, 3}},
                                           RepeatedCorners{"fourth_repeats_third", {1, 2, 3, 3}, {1, 2, 3}},
                                           RepeatedCorners{"fourth_repeats_first", {1, 2, 3, 1}, {1, 2, 3}},
                                           RepeatedCorners{"second_repeats_first", {1, 1, 2, 3}, {1, 2, 3}},
                                           RepeatedCorners{"third_repeats_second", {1, 2, 2, 3}, {1, 2, 3}},
                                           RepeatedCorners{"third_repeats_first", {2, 3, 2, 4}, {2, 3, 4}},
                                           RepeatedCorners{"fourth_repeats_second", {4, 1, 2, 1}, {4, 1, 2}},
                                           RepeatedCorners{"unused_then_repeat", {3, -1, 4, 1}, {3, 4, 1}},
                                           RepeatedCorners{"triangle_first_two", {1, 1, 2, -1}, {}},
                                           RepeatedCorners{"triangle_last_two", {1, 2, 2, -1}, {}},
                                           RepeatedCorners{"triangle_outer_two", {2, 1, 2, -1}, {}},
                                           RepeatedCorners{"triangle_with_unused_first", {-1, 3, 4, 4}, {}},
                                           RepeatedCorners{"two_pairs", {1, 1, 2, 2}, {}},
                                           RepeatedCorners{"crossed_pairs", {1, 2, 1, 2}, {}},
                                           RepeatedCorners{"three_alike", {1, 2, 2, 2}, {}},
                                           RepeatedCorners{"all_alike", {3, 3, 3, 3}, {}}),
                         [](const ::testing::TestParamInfo<RepeatedCorners>& p) { return std::string(p.param.what); });

// Positions are compared bit for bit: -0 is not 0, so this facet keeps its
// four corners (and its quad's two triangles, one of them without area).
TEST(WritersRepeatedCorners, PositionsComparedBitForBit)
{
    Vistrel m;
    add_layer(m, facet_of("l", {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-0.0f, 0, 0}));
    const std::vector<Bytes> stl = built_files(m, out_dir() + "/bits.stl");
    ASSERT_EQ(stl.size(), 1u);
    uint32_t count;
    memcpy(&count, stl[0].data() + 80, 4);
    EXPECT_EQ(count, 2u);
}

// glTF takes colours linear, the other formats as a display shows them: for
// every byte a file's colour can hold, the glTF factor encoded again gives
// back the byte, by the sRGB transfer function and by three.js's own
// formula (its LinearToSRGB, which its renderer applies to the factor), and
// the OBJ keeps the display colour; alpha is not converted.
double three_js_linear_to_srgb(double c)
{
    return c < 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 0.41666) - 0.055;
}

TEST(WritersGltf, BaseColorIsLinearForEveryByte)
{
    Vistrel m;
    auto byte_of = [](int layer, int k) { return k == 0 ? layer : k == 1 ? 255 - layer : layer * 101 % 256; };
    for (int i = 0; i < 256; i++) {
        LayerContent l{"c" + std::to_string(i), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{1, 2, 3, -1}}}};
        for (int k = 0; k < 3; k++)
            l.diffuse[k] = float(byte_of(i, k)) / 255.0f;
        add_layer(m, l);
    }
    const std::string stem = out_dir() + "/bytes";
    ASSERT_EQ(write(m, stem + ".gltf"), 0) << captured_log();
    ASSERT_EQ(write(m, stem + ".obj"), 0) << captured_log();
    const auto doc = nlohmann::json::parse(text_of(stem + ".gltf"));
    const std::vector<float> kd = numbers_on_lines(stem + ".mtl", "Kd ");
    ASSERT_EQ(doc["materials"].size(), 256u);
    ASSERT_EQ(kd.size(), 3u * 256);
    for (int i = 0; i < 256; i++) {
        const auto factor = doc["materials"][i]["pbrMetallicRoughness"]["baseColorFactor"];
        for (int k = 0; k < 3; k++) {
            const double f = factor[k].get<double>();
            EXPECT_EQ(std::lround(srgb_encode(f) * 255), byte_of(i, k)) << i << " " << k;
            EXPECT_EQ(std::lround(three_js_linear_to_srgb(f) * 255), byte_of(i, k)) << i << " " << k;
            EXPECT_EQ(kd[size_t(3 * i + k)], float(byte_of(i, k)) / 255.0f) << i << " " << k;
        }
        EXPECT_EQ(factor[3].get<double>(), 1.0) << i;
    }
    // Linear is darker but at the ends: mid grey is about a fifth.
    EXPECT_NEAR(doc["materials"][128]["pbrMetallicRoughness"]["baseColorFactor"][0].get<double>(), 0.2158605, 1e-6);
}

// Transparency, shininess and its strength are read by one rule: 1 and above
// are percentages (1 is 1%, as a 3DS integer percentage of 1 arrives), below
// 1 fractions. MTL's d and glTF's alpha are 1 - transparency, Ns is 1000
// times shininess.
struct Fraction {
    float value, fraction;
};

void PrintTo(const Fraction& f, std::ostream* os)
{
    *os << f.value;
}

class WritersFraction : public ::testing::TestWithParam<Fraction> {};

TEST_P(WritersFraction, OneRuleForEveryWriter)
{
    const Fraction& c = GetParam();
    Vistrel m;
    LayerContent l{"l", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{1, 2, 3, -1}}}};
    l.transparency = l.shininess = c.value;
    add_layer(m, l);
    const std::string stem = out_dir() + "/fraction";
    ASSERT_EQ(write(m, stem + ".obj"), 0) << captured_log();
    EXPECT_EQ(numbers_on_lines(stem + ".mtl", "d "), std::vector<float>{1 - c.fraction});
    EXPECT_EQ(numbers_on_lines(stem + ".mtl", "Ns "), std::vector<float>{c.fraction * 1000});
    ASSERT_EQ(write(m, stem + ".gltf"), 0) << captured_log();
    const auto material = nlohmann::json::parse(text_of(stem + ".gltf"))["materials"][0];
    EXPECT_EQ(material["pbrMetallicRoughness"]["baseColorFactor"][3].get<float>(), 1 - c.fraction);
    EXPECT_EQ(material.contains("alphaMode"), c.fraction > 0);
}

INSTANTIATE_TEST_SUITE_P(Values, WritersFraction,
                         ::testing::Values(Fraction{0, 0}, Fraction{0.25f, 0.25f}, Fraction{0.999f, 0.999f},
                                           Fraction{1, 0.01f}, Fraction{1.5f, 0.015f}, Fraction{50, 0.5f},
                                           Fraction{100, 1}, Fraction{250, 1}, Fraction{-3, 0}, Fraction{NAN, 0},
                                           Fraction{INFINITY, 1}));

// The name table: every kind of name a layer may have, each the layer's
// texture too, in one model. assimp reads every OBJ object and material as
// one name, the token; no line of the OBJ, MTL or text STL is begun by a
// name; two names of one token are told apart.
TEST(WritersText, EveryNameReadBackAsOneName)
{
    struct Named {
        std::string name, token, unique; // unique: the OBJ's name where not the token
    };
    const std::vector<Named> names = {
        {"with space", "with_space", ""},
        {"q\"uo'te", "q\"uo'te", ""},
        {"ha#sh", "ha_sh", ""},
        {"back\\", "back_", ""},
        {"tab\there\t", "tab_here_", ""},
        {"ctl\x01\x02x", "ctl__x", ""},
        {"K\xe4se", "K\xc3\xa4se", ""},
        {"cut \xe2\x82", "cut_\xc3\xa2\xe2\x80\x9a", ""},
        {"", "layer9", ""},
        {"new\nline\r\nnewmtl x", "new_line__newmtl_x", ""},
        {"a b", "a_b", ""},
        {"a\tb", "a_b", "a_b_12"},
    };
    Vistrel m;
    for (const Named& n : names) {
        LayerContent l{n.name, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{1, 2, 3, -1}}}};
        l.texturefile = n.name;
        add_layer(m, l);
    }
    const std::string stem = out_dir() + "/every_name";
    ASSERT_EQ(write(m, stem + ".obj"), 0) << captured_log();
    ASSERT_EQ(write(m, stem + "_text.stl", true), 0) << captured_log();
    for (const std::string ext : {".obj", "_text.stl"}) {
        Assimp::Importer importer;
        const aiScene* s = importer.ReadFile(stem + ext, 0);
        ASSERT_NE(s, nullptr) << ext << ": " << importer.GetErrorString();
        ASSERT_EQ(s->mNumMeshes, names.size()) << ext;
        for (size_t i = 0; i < names.size(); i++) {
            const std::string& token = names[i].unique.empty() || ext != ".obj" ? names[i].token : names[i].unique;
            if (ext == ".obj") {
                aiString got;
                ASSERT_EQ(s->mMaterials[s->mMeshes[i]->mMaterialIndex]->Get(AI_MATKEY_NAME, got), aiReturn_SUCCESS);
                EXPECT_EQ(std::string(got.C_Str()), token) << i;
                EXPECT_NE(s->mRootNode->FindNode(token.c_str()), nullptr) << i;
            } else {
                EXPECT_EQ(std::string(s->mMeshes[i]->mName.C_Str()), token) << i;
            }
        }
    }
    // Every line begins with what the writer put there.
    struct Lines {
        std::string file;
        std::vector<std::string> starts;
    };
    for (const Lines& f :
         {Lines{stem + ".obj", {"# written by vistrel", "mtllib ", "o ", "g ", "usemtl ", "v ", "f "}},
          Lines{stem + ".mtl",
                {"# written by vistrel", "# texture \"", "newmtl ", "Ka ", "Kd ", "Ks ", "Ns ", "d ", "illum ", ""}},
          Lines{stem + "_text.stl",
                {"solid ", "facet normal ", "  outer loop", "    vertex ", "  endloop", "endfacet", "endsolid "}}}) {
        const std::string text = text_of(f.file);
        size_t at = 0, lines = 0;
        while (at < text.size()) {
            const size_t end = text.find('\n', at);
            ASSERT_NE(end, std::string::npos) << f.file;
            const std::string line = text.substr(at, end - at);
            EXPECT_TRUE(std::any_of(f.starts.begin(), f.starts.end(),
                                    [&](const std::string& s) { return line.compare(0, s.size(), s) == 0; }))
                << f.file << ": " << line;
            // The texture comment ends as the writer ends it.
            const std::string tail = "\" (not used: the OBJ has no texture coordinates)";
            if (line.rfind("# texture", 0) == 0) {
                EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
            }
            at = end + 1;
            lines++;
        }
        if (f.file == stem + ".mtl") {
            // The header, its blank line, and per layer 7 lines, a texture comment (but for the
            // empty name, which has no texture) and a blank line.
            EXPECT_EQ(lines, 2 + names.size() * 9 - 1) << f.file;
        }
    }
}

// Layer names chosen so that their tokens collide, each taking numbers the
// one before it would try: the writer tries each number once, so the names
// looked up stay within a small multiple of the layers (the search from the
// layer number up, repeated for every layer, was quadratic: 8,000 such
// names took 7 s). The names are those the search from the layer number up
// gives.
TEST(WritersText, ObjUniqueNamesInLinearWork)
{
    const int32_t half = 1000;
    std::vector<std::string> names;
    for (int32_t k = 0; k < half; k++)
        names.push_back("a__b_" + std::to_string(half + 1 + k));
    // Two characters of the 34 that become '_' each: 1,156 spellings of "a__b".
    std::string odd;
    for (int c = 1; c <= ' '; c++)
        odd += char(c);
    odd += "\x7f#";
    for (int32_t k = 0; k < half; k++)
        names.push_back(std::string("a") + odd[size_t(k) / odd.size()] + odd[size_t(k) % odd.size()] + "b");

    UniqueTokens tokens(int32_t(names.size()));
    ASSERT_TRUE(tokens.ok);
    std::vector<std::string> unique;
    for (size_t i = 0; i < names.size(); i++) {
        char name_field[name_size] = {};
        memcpy(name_field, names[i].data(), names[i].size());
        char token[token_size];
        token_name(name_field, int32_t(i), token);
        const char* got = tokens.take(token, int32_t(i));
        ASSERT_NE(got, nullptr);
        unique.push_back(got);
    }
    EXPECT_LE(tokens.tried, 3 * names.size());
    EXPECT_EQ(unique[half], "a__b");
    for (int32_t k = 1; k < half; k++)
        ASSERT_EQ(unique[size_t(half + k)], "a__b_" + std::to_string(2 * half + k)) << k;

    // The OBJ writer names its objects so.
    Vistrel m;
    for (const std::string& name : names)
        add_layer(m, LayerContent{name, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{1, 2, 3, -1}}}});
    const std::vector<Bytes> obj = built_files(m, out_dir() + "/collide.obj");
    ASSERT_EQ(obj.size(), 2u);
    std::string want;
    for (const std::string& u : unique)
        want += "o " + u + "\n";
    EXPECT_EQ(lines_starting(text_of(obj[0]), "o "), want);
}

// The OBJ names its MTL on the mtllib line: the name there is the name of
// the file beside it. A control character in the name would break the line:
// refused, and nothing is written.
TEST(WritersText, MtllibNamesTheFileBeside)
{
    std::unique_ptr<Vistrel> m(make_full_model());
    const std::string dir = out_dir() + "/mtllib";
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const std::string stem : {"plain", "with space", "h#sh", "K\xe4se", "tail\\"}) {
        const std::string path = dir + "/" + stem + ".obj";
        ASSERT_EQ(write(*m, path), 0) << captured_log();
        EXPECT_EQ(lines_starting(text_of(path), "mtllib "), "mtllib " + stem + ".mtl\n") << stem;
        EXPECT_TRUE(fs::exists(dir + "/" + stem + ".mtl")) << stem;
    }
    for (const std::string stem : {"new\nline", "cr\r", "tab\t", "del\x7f"}) {
        const std::string path = dir + "/" + stem + ".obj";
        captured_log().clear();
        EXPECT_EQ(write(*m, path), -1) << stem;
        EXPECT_EQ(captured_log(), "Cannot write \"" + path +
                                      "\": an OBJ names its .mtl file on one line, which a control character in "
                                      "the file name would break\n");
        EXPECT_FALSE(fs::exists(path)) << stem;
        EXPECT_FALSE(fs::exists(dir + "/" + stem + ".mtl")) << stem;
    }
    expect_no_temp_files(dir);
}

class WritersKeepTheName : public ::testing::TestWithParam<const char*> {};

// A link, dangling or not, is followed to the file it names and stays a
// link; the file holds what the writer builds.
TEST_P(WritersKeepTheName, FollowsLinks)
{
    std::unique_ptr<Vistrel> m(make_full_model());
    const std::string dir = out_dir() + "/links";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string ext = GetParam();
    TempFile old("writers/links/real" + ext, std::string("old"));
    for (const char* target : {"real", "made"}) {
        const std::string link = dir + "/link-to-" + target + ext;
        ASSERT_EQ(symlink((std::string(target) + ext).c_str(), link.c_str()), 0);
        captured_log().clear();
        ASSERT_EQ(write(*m, link), 0) << captured_log();
        EXPECT_TRUE(fs::is_symlink(link)) << target;
        const std::vector<Bytes> want = built_files(*m, link);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(read_file_bytes(dir + "/" + target + ext), want[0]) << target;
    }
    expect_no_temp_files(dir);
}

// A target with another hard link is written in place: both names still
// name one file, which holds the new content; so does the file beside.
TEST_P(WritersKeepTheName, WritesAHardLinkedTargetInPlace)
{
    std::unique_ptr<Vistrel> m(make_full_model());
    const std::string dir = out_dir() + "/hard";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string ext = GetParam();
    const std::string path = dir + "/one" + ext, other = dir + "/two" + ext;
    TempFile old("writers/hard/one" + ext, std::string("old"));
    ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
    struct stat before, after;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    captured_log().clear();
    ASSERT_EQ(write(*m, path), 0) << captured_log();
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    const std::vector<Bytes> want = built_files(*m, path);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(read_file_bytes(other), want[0]);
    if (want.size() == 2) {
        const std::string beside = std::string(ext) == ".obj" ? dir + "/one.mtl" : dir + "/one.bin";
        EXPECT_EQ(read_file_bytes(beside), want[1]);
    }
    unlink(other.c_str());
    expect_no_temp_files(dir);
}

INSTANTIATE_TEST_SUITE_P(Formats, WritersKeepTheName, ::testing::Values(".obj", ".stl", ".ply", ".gltf", ".glb"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param + 1); });

// A .gltf's .bin is named after the .gltf's whole name, so that two .gltf
// files never share one; the buffer's URI is that name, percent-encoded
// where a URI needs it.
struct BinName {
    const char* gltf;
    const char* bin;
    const char* uri;
};

void PrintTo(const BinName& b, std::ostream* os)
{
    *os << '"' << b.gltf << '"';
}

std::string percent_decoded(const std::string& uri)
{
    std::string out;
    for (size_t i = 0; i < uri.size(); i++) {
        if (uri[i] == '%' && i + 2 < uri.size() && isxdigit(uri[i + 1]) && isxdigit(uri[i + 2])) {
            out += char(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += uri[i];
        }
    }
    return out;
}

class WritersGltfBeside : public ::testing::TestWithParam<BinName> {};

TEST_P(WritersGltfBeside, BinNamedAfterTheWholeName)
{
    const BinName& c = GetParam();
    const std::string dir = out_dir() + "/bin_names";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Two models, each a number of triangles of its own, saved to two names
    // that gave one .bin before: each .gltf keeps its own.
    const std::string names[2] = {c.gltf, "a_b.gltf"};
    Vistrel models[2];
    for (int k = 0; k < 2; k++) {
        LayerContent l{"layer"};
        for (int i = 0; i <= k; i++)
            l.facets.push_back({{{0, 0, float(i)}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}}});
        add_layer(models[k], l);
        ASSERT_EQ(write(models[k], dir + "/" + names[k]), 0) << captured_log();
    }
    for (int k = 0; k < 2; k++) {
        const std::string path = dir + "/" + names[k];
        const auto doc = nlohmann::json::parse(text_of(path));
        const std::string uri = doc["buffers"][0]["uri"];
        if (k == 0) {
            EXPECT_EQ(uri, c.uri);
            EXPECT_EQ(percent_decoded(uri), c.bin);
        }
        const std::string bin = dir + "/" + percent_decoded(uri);
        ASSERT_TRUE(fs::exists(bin)) << bin;
        EXPECT_EQ(doc["buffers"][0]["byteLength"].get<uint64_t>(), fs::file_size(bin));
        const std::vector<Bytes> want = built_files(models[k], path);
        ASSERT_EQ(want.size(), 2u);
        EXPECT_EQ(read_file_bytes(bin), want[1]) << names[k];
    }
    expect_no_temp_files(dir);
}

INSTANTIATE_TEST_SUITE_P(Names, WritersGltfBeside,
                         ::testing::Values(BinName{"a b.gltf", "a b.bin", "a%20b.bin"},
                                           BinName{"per%cent#hash?.gltf", "per%cent#hash?.bin",
                                                   "per%25cent%23hash%3F.bin"},
                                           BinName{"c:d.GLTF", "c:d.bin", "c%3Ad.bin"},
                                           BinName{"\xc3\xbc \"q\".gltf", "\xc3\xbc \"q\".bin", "%C3%BC%20%22q%22.bin"},
                                           BinName{"kept(1)+&'@~.gltf", "kept(1)+&'@~.bin", "kept(1)+&'@~.bin"}),
                         [](const ::testing::TestParamInfo<BinName>& i) { return "name" + std::to_string(i.index); });

// A model of its own for each number: k + 1 layers, each of a triangle
// and a quad, the layers named after k.
Vistrel* numbered_model(int k)
{
    Vistrel* m = new Vistrel();
    for (int j = 0; j <= k; j++) {
        LayerContent l{"model" + std::to_string(k) + "_" + std::to_string(j),
                       {{0, 0, float(k)}, {1, 0, float(j)}, {0, 1, 0}, {1, 1, 1}},
                       {{{1, 2, 3, -1}}, {{1, 2, 4, 3}}}};
        l.diffuse[0] = 0.01f * float(k);
        add_layer(*m, l);
    }
    return m;
}

std::string beside_of(const std::string& path)
{
    const std::string stem = path.substr(0, path.rfind('.'));
    return stem + (path.substr(path.rfind('.')) == ".obj" ? ".mtl" : ".bin");
}

// That the two files on disk make a pair by what they hold: the .gltf's
// buffer is as long as the .bin; the .obj names the .mtl, which holds every
// material the .obj uses.
void expect_a_pair(const std::string& path)
{
    const std::string beside = beside_of(path);
    if (path.substr(path.rfind('.')) == ".gltf") {
        const auto doc = nlohmann::json::parse(text_of(path), nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << path;
        EXPECT_EQ(doc["buffers"][0]["byteLength"].get<uint64_t>(), fs::file_size(beside));
        return;
    }
    const std::string obj = text_of(path), mtl = text_of(beside);
    EXPECT_NE(obj.find("\nmtllib " + beside.substr(beside.rfind('/') + 1) + "\n"), std::string::npos);
    for (size_t at = 0; (at = obj.find("\nusemtl ", at)) != std::string::npos; at++) {
        const std::string name = obj.substr(at + 8, obj.find('\n', at + 1) - at - 8);
        EXPECT_NE(mtl.find("\nnewmtl " + name + "\n"), std::string::npos) << name;
    }
}

// Which of the models' files a file holds: the number of the model whose
// file `file` the writer builds as those bytes, or -1.
int made_by(const Bytes& got, const std::vector<std::vector<Bytes>>& built, size_t file)
{
    for (size_t k = 0; k < built.size(); k++)
        if (built[k].size() > file && built[k][file] == got) return int(k);
    return -1;
}

// A model's two files saved over two an earlier save left, with each system
// call of the save failing in turn (as tests/test_save_file.cpp's table
// does for any two files): both files are then the earlier save's or both
// the new one's, as the result says, and a failure says so in one message.
class WritersPairFaults : public ::testing::TestWithParam<const char*> {};

TEST_P(WritersPairFaults, EachCallFailingInTurnLeavesAWholePair)
{
    const std::string dir = out_dir() + "/pair_faults";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = dir + "/model" + GetParam(), beside = beside_of(path);
    std::unique_ptr<Vistrel> models[2] = {std::unique_ptr<Vistrel>(numbered_model(0)),
                                          std::unique_ptr<Vistrel>(numbered_model(1))};
    const std::vector<std::vector<Bytes>> built = {built_files(*models[0], path), built_files(*models[1], path)};
    uint64_t made[nsyscalls];
    {
        ASSERT_EQ(write(*models[0], path), 0);
        FailingCalls calls;
        ASSERT_EQ(write(*models[1], path), 0);
        for (int k = 0; k < nsyscalls; k++)
            made[k] = calls.made(SysCall(k));
    }
    const std::pair<SysCall, int> faults[] = {
        {SysCall::open, EIO},   {SysCall::open, EACCES}, {SysCall::write, ENOSPC}, {SysCall::fsync, EIO},
        {SysCall::close, EIO},  {SysCall::rename, EIO},  {SysCall::rename, EBUSY}, {SysCall::link, EIO},
        {SysCall::link, EPERM}, {SysCall::fchmod, EIO},  {SysCall::unlink, EIO},   {SysCall::flock, ENOLCK},
    };
    int failures = 0;
    for (const auto& [call, error] : faults)
        for (uint64_t n = 1; n <= made[static_cast<int>(call)]; n++) {
            SCOPED_TRACE(std::string(syscall_name(call)) + " number " + std::to_string(n) + " fails with " +
                         strerror(error));
            ASSERT_EQ(write(*models[0], path), 0);
            captured_log().clear();
            int rc;
            {
                FailingCalls calls;
                calls.fail(call, n, error);
                rc = write(*models[1], path);
                EXPECT_EQ(calls.fired(), 1);
            }
            const int main_from = made_by(read_file_bytes(path), built, 0);
            EXPECT_EQ(main_from, rc == 0 ? 1 : 0);
            EXPECT_EQ(made_by(read_file_bytes(beside), built, 1), main_from);
            expect_a_pair(path);
            const std::string& log = captured_log();
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), rc == 0 ? 0 : 1) << log;
            failures += rc != 0;
            if (call != SysCall::unlink) expect_no_temp_files(dir);
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path().filename().string().rfind(".vistrel-", 0) == 0) fs::remove(e.path());
        }
    EXPECT_GT(failures, 10);
}

INSTANTIATE_TEST_SUITE_P(Formats, WritersPairFaults, ::testing::Values(".gltf", ".obj"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param + 1); });

// Fifty conversions at once by the command-line tool, each of a model of its
// own, to one .gltf, and to one .obj: all succeed, and the two files left
// are one conversion's.
TEST(WritersCli, ConcurrentConvertsLeaveOneConversionsPair)
{
    const std::string dir = out_dir() + "/concurrent";
    fs::remove_all(dir);
    fs::create_directories(dir);
    constexpr int runs = 50;
    std::vector<std::unique_ptr<Vistrel>> models;
    for (int k = 0; k < runs; k++) {
        std::unique_ptr<Vistrel> m(numbered_model(k));
        const std::string in = dir + "/in" + std::to_string(k) + ".vsl";
        ASSERT_EQ(write(*m, in), 0);
        // The model as the tool reads it.
        models.emplace_back(read_native_file(in.c_str(), capture_log));
        ASSERT_NE(models.back(), nullptr);
    }
    for (const char* ext : {".gltf", ".obj"}) {
        SCOPED_TRACE(ext);
        const std::string out = dir + "/out" + ext;
        std::vector<std::vector<Bytes>> built;
        for (const auto& m : models)
            built.push_back(built_files(*m, out));
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        std::vector<pid_t> converts;
        for (int k = 0; k < runs; k++) {
            const std::string in = dir + "/in" + std::to_string(k) + ".vsl";
            const std::string said = dir + "/said" + std::to_string(k) + ".txt";
            const pid_t child = fork();
            if (child == 0) {
                // All start at once, what each says kept apart.
                close(go[1]);
                char c;
                if (read(go[0], &c, 1) != 0) _exit(126);
                const int null = open("/dev/null", O_WRONLY),
                          err = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(null, 1);
                dup2(err, 2);
                execl(VISTREL_CLI, "vistrel", "convert", in.c_str(), out.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            ASSERT_GT(child, 0);
            converts.push_back(child);
        }
        close(go[0]);
        close(go[1]);
        for (size_t k = 0; k < converts.size(); k++) {
            int status = 0;
            waitpid(converts[k], &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "convert " << k << ": " << text_of(dir + "/said" + std::to_string(k) + ".txt");
        }
        const int from = made_by(read_file_bytes(out), built, 0);
        EXPECT_GE(from, 0);
        EXPECT_EQ(made_by(read_file_bytes(beside_of(out)), built, 1), from);
        expect_a_pair(out);
        expect_no_temp_files(dir);
    }
}

struct Extension {
    const char* name;
    const char* extension; // the row's; null: none
};

void PrintTo(const Extension& e, std::ostream* os)
{
    *os << '"' << e.name << '"';
}

class WritersChoose : public ::testing::TestWithParam<Extension> {};

TEST_P(WritersChoose, ByExtensionCaseIgnored)
{
    const OutputFormatRow* row = output_format_for(GetParam().name);
    EXPECT_STREQ(row ? row->extension : nullptr, GetParam().extension) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Names, WritersChoose,
                         ::testing::Values(Extension{"m.vsl", ".vsl"}, Extension{"m.OBJ", ".obj"},
                                           Extension{"dir.x/m.Stl", ".stl"}, Extension{"m.ply", ".ply"},
                                           Extension{"m.GLTF", ".gltf"}, Extension{"m.glb", ".glb"},
                                           Extension{"m.3ds", nullptr}, Extension{"m.obj.txt", nullptr},
                                           Extension{"obj", nullptr}, Extension{".obj", nullptr},
                                           Extension{"d/.glb", nullptr}, Extension{"m.gltf2", nullptr},
                                           Extension{"", nullptr}));

// The convert command picks the writer by the output's extension.

TEST(WritersCli, ConvertByExtension)
{
    const std::string vase = std::string(VISTREL_EXAMPLES) + "/vase.3ds";
    for (const char* ext : {".obj", ".STL", ".ply", ".gltf", ".glb", ".vsl"}) {
        const std::string out = out_dir() + "/cli" + ext;
        ASSERT_EQ(run_cli("convert " + vase + " " + out), 0) << ext;
        Assimp::Importer importer;
        if (std::string(ext) != ".vsl") {
            EXPECT_NE(importer.ReadFile(out, 0), nullptr) << ext;
        }
    }
    std::unique_ptr<Vistrel> back(read_native_file((out_dir() + "/cli.vsl").c_str(), capture_log));
    ASSERT_NE(back, nullptr);
    const std::string text = out_dir() + "/cli_text.stl";
    ASSERT_EQ(run_cli("convert " + vase + " " + text + " --ascii"), 0);
    const Bytes t = read_file_bytes(text);
    EXPECT_EQ(std::string(t.begin(), t.begin() + 6), "solid ");
    // An extension no writer has is a usage error, and nothing is written.
    std::string err;
    const std::string txt = out_dir() + "/cli.txt";
    EXPECT_EQ(run_cli("convert " + vase + " " + txt, &err), 2);
    EXPECT_EQ(err, "Cannot write \"" + txt +
                       "\": the output file's extension must be .vsl, .obj, .stl, .ply, .gltf or .glb\n");
    EXPECT_FALSE(fs::exists(txt));
}

} // namespace

namespace {

// An importer may fill light slots without counting them (the 3DS reader
// does); the native image still carries them, as the loader's object does.
TEST(WritersNative, LightsOfTheFilledSlots)
{
    std::unique_ptr<Vistrel> m(make_full_model());
    m->nlights = 0;
    const std::string path = out_dir() + "/lights.vsl";
    ASSERT_EQ(write(*m, path), 0);
    EXPECT_EQ(m->nlights, 0);
    std::unique_ptr<Vistrel> back(read_native_file(path.c_str(), capture_log));
    ASSERT_NE(back, nullptr);
    m->nlights = 2;
    expect_same_model(*m, *back);
}

} // namespace

namespace {

struct Shown {
    float v;
    const char* text;
};

void PrintTo(const Shown& s, std::ostream* os)
{
    *os << s.text;
}

class WritersFloatText : public ::testing::TestWithParam<Shown> {};

TEST_P(WritersFloatText, FewestDigitsInPrintfsLayout)
{
    char buf[40];
    const int n = format_float(buf, GetParam().v);
    EXPECT_EQ(std::string(buf, size_t(n)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Values, WritersFloatText,
                         ::testing::Values(Shown{0.1f, "0.1"}, Shown{1, "1"}, Shown{100, "100"},
                                           Shown{1234567, "1234567"}, Shown{123456792, "123456790"},
                                           Shown{1e9f, "1e+09"}, Shown{1.5e-7f, "1.5e-07"}, Shown{-0.0f, "-0"},
                                           Shown{0, "0"}, Shown{0.00012f, "0.00012"}, Shown{-123.45f, "-123.45"},
                                           Shown{0.7f, "0.7"}, Shown{3.4028235e38f, "3.40282347e+38"},
                                           Shown{1e-30f, "1e-30"}, Shown{INFINITY, "inf"},
                                           Shown{0.333333343f, "0.33333334"}));

// Every float of a wide sample, all exponents and signs, reads back exactly
// and takes at most 9 significant digits.
TEST(WritersFloatText, ReadsBackExactly)
{
    uint32_t x = 12345;
    for (int i = 0; i < 2000000; i++) {
        x = x * 1664525u + 1013904223u;
        float v;
        memcpy(&v, &x, 4);
        if (!std::isfinite(v)) continue;
        char buf[40];
        const int n = format_float(buf, v);
        ASSERT_LT(n, 32);
        const float back = strtof(buf, nullptr);
        ASSERT_EQ(memcmp(&back, &v, 4), 0) << buf << " for " << std::setprecision(9) << v;
        int digits = 0;
        for (const char* p = buf; *p && *p != 'e'; p++)
            digits += *p >= '0' && *p <= '9';
        ASSERT_LE(digits, 9 + 5) << buf; // 9 significant, and the zeros of 0.0000ddd
    }
}

} // namespace
