// The OFF importer: the header keyword and its prefixes, counts, vertices
// and faces line by line, comments, polygons, colours into layers, every
// refusal, memory failures, the real files written as OFF and read back, and
// Debian's OFF files against assimp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "failing_alloc.h"
#include "fixtures.h"
#include "formats/formats.h"
#include "mesh_readback.h"
#include "model/names.h"
#include "reader_off/off.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

using namespace vistrel;
using namespace mesh_readback;

namespace {

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

template <size_t N> std::string raw(const char (&s)[N])
{
    return std::string(s, N - 1);
}

const std::string square = "0 0 0\n1 0 0\n1 1 0\n0 1 0\n";

// One entry per layer: "name" vertices, then the corner counts of its faces.
std::string summary(const Vistrel& m)
{
    std::string s;
    for (int32_t i = 0; i < m.nlayers; i++) {
        const Layer& l = *m.layers[i];
        if (i) s += "; ";
        s += "\"" + std::string(l.name) + "\" " + std::to_string(l.nvertices) + ":";
        for (const Face& f : faces_of(l))
            s += " " + std::to_string(f.size());
        if (l.nfacets) s += " (facets!)";
    }
    return s;
}

struct Read {
    std::unique_ptr<Vistrel> model;
    std::string log;
};

Read read_file_named(const std::string& name, const Bytes& bytes)
{
    TempFile f(name, bytes);
    captured_log().clear();
    Read r{std::unique_ptr<Vistrel>(load_file(f.path.c_str(), capture_log)), {}};
    r.log = captured_log();
    const std::string tail = "Error reading file: \"" + f.path + "\"\n";
    if (!r.model && r.log.size() >= tail.size() && r.log.compare(r.log.size() - tail.size(), tail.size(), tail) == 0)
        r.log.resize(r.log.size() - tail.size());
    return r;
}

Read read_memory(const Bytes& bytes, const ReadOptions& options = {})
{
    captured_log().clear();
    Read r{std::unique_ptr<Vistrel>(load_memory(bytes.data(), bytes.size(), format_off, capture_log, options)), {}};
    r.log = captured_log();
    return r;
}

struct Case {
    const char* label;
    Bytes input;
    std::string gives; // summary, or "refused"
    std::string log;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.label;
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        {"Square", text("OFF\n4 1 0\n" + square + "4 0 1 2 3\n"), "\"m\" 4: 4", ""},
        {"WithoutKeyword", text("4 1 4\n" + square + "4 0 1 2 3\n"), "\"m\" 4: 4", ""},
        {"CountsOnTheKeywordLine", text("OFF 4 2 0\n" + square + "3 0 1 2\n3 0 2 3\n"), "\"m\" 4: 3 3", ""},
        {"CountsOverTwoLines", text("OFF 4\n2\n" + square + "3 0 1 2\n3 0 2 3\n"), "\"m\" 4: 3 3", ""},
        {"CountsWithoutEdges", text("OFF\n4 1\n" + square + "3 0 1 2\n"), "\"m\" 4: 3", ""},
        {"CommentsAndBlankLines",
         text("# made by hand\nOFF # the keyword\n\n4 1 0 # counts\n# vertices\n0 0 0\n1 0 0 # second\n\n1 1 0\n"
              "0 1 0\n\t\n# faces\n4 0 1 2 3 # a quad\n"),
         "\"m\" 4: 4", ""},
        {"CrLfAndTabs", text("OFF\r\n4\t1\t0\r\n0 0 0\r\n1\t0 0\r\n1 1 0\r\n0 1 0\r\n4 0 1 2 3\r\n"), "\"m\" 4: 4", ""},
        {"LinesAfterTheFacesNotRead", text("OFF\n4 1 0\n" + square + "3 0 1 2\n3 1 2 3\nanything\n"), "\"m\" 4: 3", ""},
        {"NoFaces", text("OFF\n4 0 0\n" + square), "\"m\" 4:", ""},
        // Polygons, and faces the model cannot hold.
        {"Pentagon", text("OFF\n5 1 0\n" + square + "2 2 0\n5 0 1 4 2 3\n"), "\"m\" 5: 4 3", ""},
        {"ShortFacesLeftOut", text("OFF\n4 4 0\n" + square + "0\n1 0\n2 0 1\n3 0 1 2\n"), "\"m\" 4: 3",
         "A face with fewer than three corners is left out\nA face with fewer than three corners is left out\n"
         "A face with fewer than three corners is left out\n"},
        {"IndicesOutOfRangeLeftOut", text("OFF\n4 3 0\n" + square + "3 0 1 4\n3 0 -1 2\n3 1 2 3\n"), "\"m\" 4: 3",
         "A face names a vertex the file does not have; it is left out\n"
         "A face names a vertex the file does not have; it is left out\n"},
        // The prefixes: what each vertex line holds beyond x y z.
        {"NormalsNotRead", text("NOFF\n3 1 0\n0 0 0 0 0 1\n1 0 0 0 0 1\n0 1 0 0 0 1\n3 0 1 2\n"), "\"m\" 3: 3", ""},
        {"TextureCoordinatesNotRead", text("STOFF\n3 1 0\n0 0 0 0 0\n1 0 0 1 0\n0 1 0 0 1\n3 0 1 2\n"), "\"m\" 3: 3",
         ""},
        {"HomogeneousFourth", text("4OFF\n3 1 0\n2 4 6 2\n1 0 0 1\n0 1 0 0\n3 0 1 2\n"), "\"m\" 3: 3", ""},
        {"DimensionTwo", text("nOFF\n2\n3 1 0\n0 0\n1 0\n0 1\n3 0 1 2\n"), "\"m\" 3: 3", ""},
        {"DimensionOnTheKeywordLine", text("nOFF 4 3 1 0\n0 0 0 7\n1 0 0 7\n0 1 0 7\n3 0 1 2\n"), "\"m\" 3: 3", ""},

        // Refusals.
        {"Empty", text(""), "refused", "Not an OFF file: it holds nothing\n"},
        {"OnlyComments", text("# nothing\n\n"), "refused", "Not an OFF file: it holds nothing\n"},
        {"NeitherKeywordNorCounts", text("solid x\n"), "refused",
         "Not an OFF file: it begins with \"solid\", neither a header keyword nor the counts\n"},
        {"LowerCaseKeyword", text("off\n3 1 0\n"), "refused",
         "Not an OFF file: it begins with \"off\", neither a header keyword nor the counts\n"},
        {"Binary", text("OFF BINARY\n"), "refused", "Binary OFF files are not read\n"},
        {"CountNotANumber", text("OFF\nthree 1 0\n"), "refused", "OFF, line 2: \"three\" where a count belongs\n"},
        {"CountNegative", text("OFF\n-3 1 0\n"), "refused", "OFF, line 2: \"-3\" where a count belongs\n"},
        {"CountBeyondALayer", text("OFF\n353535235358 6 0\n"), "refused",
         "OFF, line 2: a count of 353535235358, more than a layer can hold\n"},
        {"CountsBeyondTheBytes", text("OFF\n100 1 0\n0 0 0\n"), "refused",
         "The OFF file counts 100 vertices and 1 faces, more than its 6 bytes left can hold\n"},
        {"NoCounts", text("OFF\n# only the keyword\n"), "refused", "The OFF file ends after 0 of its 1 counts\n"},
        {"DimensionTooLarge", text("nOFF\n40\n1 0 0\n"), "refused",
         "OFF, line 3: vertices of 40 dimensions, more than the reader takes (32)\n"},
        {"VertexOfTwoCoordinates", text("OFF\n3 1 0\n0 0 0\n1 0\n0 1 0\n3 0 1 2\n"), "refused",
         "OFF, line 4: vertex 1 has 2 of its 3 coordinates\n"},
        {"VertexNotANumber", text("OFF\n3 1 0\n0 0 0\n1 0 zero\n0 1 0\n3 0 1 2\n"), "refused",
         "OFF, line 4: \"zero\" is not a number\n"},
        {"VertexOfTooManyNumbers",
         text("OFF\n1 0 0\n" +
              [] {
                  std::string s;
                  for (int i = 0; i < 50; i++)
                      s += "1 ";
                  return s + "\n";
              }()),
         "refused", "OFF, line 3: vertex 0 has 50 numbers, more than the reader takes (42)\n"},
        {"EndsWithinTheVertices", text("OFF\n4 1 0\n0 0 0\n1 0 0\n# the bytes of two more vertices\n"), "refused",
         "The OFF file ends after 2 of its 4 vertices\n"},
        {"EndsWithinTheFaces", text("OFF\n4 2 0\n" + square + "3 0 1 2\n"), "refused",
         "The OFF file ends after 1 of its 2 faces\n"},
        {"FaceCountNotANumber", text("OFF\n4 1 0\n" + square + "three 0 1 2\n"), "refused",
         "OFF, line 7: face 0 begins with \"three\", not its count of corners\n"},
        {"FaceCountNegative", text("OFF\n4 1 0\n" + square + "-3 0 1 2\n"), "refused",
         "OFF, line 7: face 0 begins with \"-3\", not its count of corners\n"},
        {"FaceShortOfItsNumbers", text("OFF\n4 1 0\n" + square + "4   0   1   2\n"), "refused",
         "OFF, line 7: face 0 has fewer than its 4 vertex numbers\n"},
        {"FaceCountFarBeyondItsLine", text("OFF\n4 1 0\n" + square + "220 0 1\n"), "refused",
         "OFF, line 7: face 0 has fewer than its 220 vertex numbers\n"},
        {"FaceIndexNotAnInteger", text("OFF\n4 1 0\n" + square + "3 0 1.5 2\n"), "refused",
         "OFF, line 7: face 0 has \"1.5\" where a vertex number belongs\n"},
        {"FaceColourNotANumber", text("OFF\n4 1 0\n" + square + "3 0 1 2 red\n"), "refused",
         "OFF, line 7: \"red\" is not a number\n"},
        {"NulByte", text(raw("OFF\n2 0 0\n0 0 0\n\0 1 0 0\n")), "refused", "OFF, line 4: a NUL byte\n"},
    };
    return all;
}

class OffCases : public testing::TestWithParam<Case> {};
INSTANTIATE_TEST_SUITE_P(Table, OffCases, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_P(OffCases, GivesThisAndSaysThis)
{
    const Case& c = GetParam();
    const Read r = read_file_named("m.off", c.input);
    EXPECT_EQ(r.model ? summary(*r.model) : "refused", c.gives);
    EXPECT_EQ(r.log, c.log);
    if (r.model) {
        EXPECT_STREQ(r.model->model_type(), "OFF");
        EXPECT_EQ(r.model->validate(), 0);
    }
}

TEST_P(OffCases, FromMemoryTheSameButTheFileName)
{
    const Case& c = GetParam();
    const Read file = read_file_named("m.off", c.input);
    const Read memory = read_memory(c.input);
    ASSERT_EQ(file.model != nullptr, memory.model != nullptr);
    EXPECT_EQ(memory.log, file.log);
    if (!file.model) return;
    ASSERT_EQ(memory.model->nlayers, file.model->nlayers);
    for (int32_t i = 0; i < file.model->nlayers; i++) {
        EXPECT_STREQ(memory.model->layers[i]->name, "");
        copy_name(memory.model->layers[i]->name, file.model->layers[i]->name);
    }
    EXPECT_EQ(image_of(*memory.model), image_of(*file.model));
}

// The coordinates each prefix leaves: 4OFF divided by its fourth, nOFF's
// missing ones 0, its extra ones not read.
TEST(OffVertices, WhatThePrefixesLeave)
{
    const Read four = read_memory(text("4OFF\n2 0 0\n2 4 6 2\n1 2 3 0\n"));
    ASSERT_TRUE(four.model);
    const Layer& f = *four.model->layers[0];
    EXPECT_TRUE(same_bits(f.vertices[0], Vertex{1, 2, 3}));
    EXPECT_TRUE(same_bits(f.vertices[1], Vertex{1, 2, 3}));
    const Read two = read_memory(text("nOFF\n2\n1 0 0\n5 6\n"));
    ASSERT_TRUE(two.model);
    EXPECT_TRUE(same_bits(two.model->layers[0]->vertices[0], Vertex{5, 6, 0}));
    const Read five = read_memory(text("nOFF 5 1 0 0\n5 6 7 8 9\n"));
    ASSERT_TRUE(five.model);
    EXPECT_TRUE(same_bits(five.model->layers[0]->vertices[0], Vertex{5, 6, 7}));
    // Numbers as strtof reads them.
    const Read exact = read_memory(text("OFF\n1 0 0\n0.333333343 -1e-39 3.4028236e38\n"));
    ASSERT_TRUE(exact.model);
    const Vertex want{strtof("0.333333343", nullptr), strtof("-1e-39", nullptr), strtof("3.4028236e38", nullptr)};
    EXPECT_TRUE(same_bits(exact.model->layers[0]->vertices[0], want));
}

// ---- Colours ---------------------------------------------------------------

struct ColourCase {
    const char* label;
    std::string file;
    std::string gives;
    std::vector<std::vector<float>> diffuse_and_transparency;
};

void PrintTo(const ColourCase& c, std::ostream* os)
{
    *os << c.label;
}

const float none = -1;

const std::vector<ColourCase>& colour_cases()
{
    static const std::vector<ColourCase> all = {
        {"FaceBytes",
         "OFF\n4 2 0\n" + square + "3 0 1 2 255 0 0\n3 0 2 3 0 0 255\n",
         "\"m_ff0000\" 3: 3; \"m_0000ff\" 3: 3",
         {{1, 0, 0, 0}, {0, 0, 1, 0}}},
        {"FaceFractionsWithAlpha",
         "OFF\n4 2 0\n" + square + "3 0 1 2 1 0.5 0 0.25\n3 0 2 3 1 0.5 0 0.25\n",
         "\"m\" 4: 3 3",
         {{1, 0.5f, 0, 0.75f}}},
        {"FaceBytesWithAlpha", "OFF\n4 1 0\n" + square + "3 0 1 2 255 255 255 51\n", "\"m\" 4: 3", {{1, 1, 1, 0.8f}}},
        {"ColourMapIndexIsNoColour", "OFF\n4 1 0\n" + square + "3 0 1 2 7\n", "\"m\" 4: 3", {{none, none, none, 0}}},
        {"TwoNumbersAreNoColour", "OFF\n4 1 0\n" + square + "3 0 1 2 7 8\n", "\"m\" 4: 3", {{none, none, none, 0}}},
        {"SomeFacesWithout",
         "OFF\n4 2 0\n" + square + "3 0 1 2\n3 0 2 3 0 255 0\n",
         "\"m_none\" 3: 3; \"m_00ff00\" 3: 3",
         {{none, none, none, 0}, {0, 1, 0, 0}}},
        {"VertexColoursByTheFirstCorner",
         "COFF\n4 2 0\n0 0 0 255 0 0 255\n1 0 0 0 255 0 255\n1 1 0 0 255 0 255\n0 1 0 0 0 255 255\n3 1 2 0\n3 3 0 1\n",
         "\"m_00ff00\" 3: 3; \"m_0000ff\" 3: 3",
         {{0, 1, 0, 0}, {0, 0, 1, 0}}},
        {"VertexFractionsWithNormalsAndTexture",
         "STCNOFF\n3 1 0\n0 0 0 0 0 1 0.5 0.5 0.5 1 0 0\n1 0 0 0 0 1 1 1 1 1 0 0\n0 1 0 0 0 1 1 1 1 1 0 0\n3 0 1 2\n",
         "\"m\" 3: 3",
         {{0.5f, 0.5f, 0.5f, 0}}},
        {"FaceColourOverVertexColour",
         "COFF\n3 1 0\n0 0 0 1 0 0\n1 0 0 1 0 0\n0 1 0 1 0 0\n3 0 1 2 0 0 1.0\n",
         "\"m\" 3: 3",
         {{0, 0, 1, 0}}},
        {"VerticesWithoutFacesTakeTheFirst",
         "COFF\n2 0 0\n0 0 0 0 128 255\n1 0 0 1 1 1\n",
         "\"m\" 2:",
         {{0, 128 / 255.0f, 1, 0}}},
    };
    return all;
}

class OffColours : public testing::TestWithParam<ColourCase> {};
INSTANTIATE_TEST_SUITE_P(Table, OffColours, testing::ValuesIn(colour_cases()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_P(OffColours, FacesGroupedByColourIntoLayers)
{
    const ColourCase& c = GetParam();
    const Read r = read_file_named("m.off", text(c.file));
    ASSERT_TRUE(r.model) << r.log;
    EXPECT_EQ(r.log, "");
    EXPECT_EQ(summary(*r.model), c.gives);
    ASSERT_EQ(size_t(r.model->nlayers), c.diffuse_and_transparency.size());
    for (int32_t i = 0; i < r.model->nlayers; i++) {
        const Layer& l = *r.model->layers[i];
        for (int k = 0; k < 3; k++)
            EXPECT_FLOAT_EQ(l.diffuse[k], c.diffuse_and_transparency[size_t(i)][size_t(k)]) << i << " " << k;
        EXPECT_FLOAT_EQ(l.transparency, c.diffuse_and_transparency[size_t(i)][3]) << i;
        EXPECT_EQ(l.ambient[0], -1.0f);
    }
}

TEST(OffColoursMany, TooManyColoursMakeOneLayerOfTheirMean)
{
    ReadOptions options;
    options.off.max_colours = 3;
    const std::string file = "OFF\n3 4 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2 0 0 0\n3 0 1 2 40 0 0\n3 0 1 2 80 0 0\n"
                             "3 0 1 2 120 0 0\n";
    const Read r = read_memory(text(file), options);
    ASSERT_TRUE(r.model);
    EXPECT_EQ(r.log, "The file has more than 3 colours: its faces make one layer of their mean colour\n");
    EXPECT_EQ(summary(*r.model), "\"\" 3: 3 3 3 3");
    EXPECT_FLOAT_EQ(r.model->layers[0]->diffuse[0], 60 / 255.0f);
}

// The content test: the keyword with any of its prefixes. (What else claims
// the rest is the other rows' business.)
TEST(OffChoice, ByTheKeyword)
{
    struct Sniff {
        std::string text;
        bool off;
    };
    for (const Sniff& s :
         {Sniff{"OFF\n", true}, Sniff{"OFF", true}, Sniff{"OFF 8 6 0\n", true}, Sniff{"COFF\r\n", true},
          Sniff{"STCN4nOFF\n", true}, Sniff{"NOFF# c\n", true}, Sniff{"OFFX\n", false}, Sniff{"off\n", false},
          Sniff{"CCOFF\n", false}, Sniff{" OFF\n", true}, Sniff{"8 6 0\n", false},
          Sniff{"# made by hand\n\n# more\r\nOFF\n", true}, Sniff{"# OFF\n", false}})
        EXPECT_EQ(content_format(s.text.data(), s.text.size()) == format_off, s.off) << s.text;
}

TEST(OffMemory, EveryAllocationFailsWithTheMessage)
{
    const Bytes input = text("COFF\n5 4 0\n0 0 0 255 0 0\n1 0 0 0 255 0\n1 1 0 0 0 255\n0 1 0 0 0 255\n2 2 0 1 1 1\n"
                             "3 0 1 2\n5 0 1 4 2 3 0 0 255\n3 1 2 3\n4 0 1 2 3 10 10 10\n");
    TempFile f("alloc.off", input);
    int64_t count;
    {
        AllocWatch all;
        std::unique_ptr<Vistrel> m(load_file(f.path.c_str(), capture_log));
        ASSERT_TRUE(m);
        ASSERT_GT(m->nlayers, 1);
        count = all.asked();
    }
    ASSERT_GT(count, 2);
    const std::string message =
        "Not enough memory to read file: " + f.path + "\nError reading file: \"" + f.path + "\"\n";
    for (int64_t i = 0; i < count; i++) {
        AllocWatch w(i);
        captured_log().clear();
        Vistrel* m = load_file(f.path.c_str(), capture_log);
        EXPECT_TRUE(w.failed()) << i;
        EXPECT_EQ(m, nullptr) << i;
        delete m;
        EXPECT_EQ(captured_log(), message) << i;
        EXPECT_EQ(w.live_blocks(), 0) << i;
    }
}

// ---- The real files as OFF and back ----------------------------------------

// We write no OFF: the test writes each real file's layers as one OFF of
// all their vertices, each number in the fewest digits that read back, and
// reads it back.
class OffRoundTrip : public testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(Files, OffRoundTrip, testing::ValuesIn(model_files()),
                         [](const auto& info) { return test_name(info.index, info.param); });

TEST_P(OffRoundTrip, FacesCornerByCornerBitForBit)
{
    std::unique_ptr<Vistrel> m(load_file(GetParam().c_str(), capture_log));
    if (!m) GTEST_SKIP() << "not read";
    std::vector<Vertex> vertices;
    std::vector<std::vector<int32_t>> faces;
    std::vector<Face> want;
    LayerShape* shapes = measure_layers(*m, capture_log);
    if (!shapes) GTEST_SKIP() << "a face names a vertex its layer lacks";
    free(shapes);
    for (int32_t i = 0; i < m->nlayers; i++) {
        const Layer& l = *m->layers[i];
        const int32_t base = int32_t(vertices.size());
        vertices.insert(vertices.end(), l.vertices, l.vertices + l.nvertices);
        for_each_facet_vertex(l, [&](const Vertex& v) { vertices.push_back(v); });
        for_each_face(l, [&](int n, const int32_t* idx, const Vertex* const* at) {
            std::vector<int32_t> f;
            Face w;
            for (int k = 0; k < n; k++) {
                f.push_back(base + idx[k]);
                w.push_back(*at[k]);
            }
            faces.push_back(f);
            want.push_back(w);
        });
    }
    std::string off = "OFF\n" + std::to_string(vertices.size()) + " " + std::to_string(faces.size()) + " 0\n";
    char buf[40];
    for (const Vertex& v : vertices)
        for (int k = 0; k < 3; k++) {
            format_float(buf, (&v.x)[k]);
            off += buf;
            off += k == 2 ? "\n" : " ";
        }
    for (const auto& f : faces) {
        off += std::to_string(f.size());
        for (int32_t v : f)
            off += " " + std::to_string(v);
        off += "\n";
    }
    const Read r = read_memory(text(off));
    ASSERT_TRUE(r.model) << r.log;
    EXPECT_EQ(r.log, "");
    ASSERT_EQ(r.model->nlayers, 1);
    ASSERT_EQ(size_t(r.model->layers[0]->nvertices), vertices.size());
    EXPECT_TRUE(vertices.empty() ||
                memcmp(r.model->layers[0]->vertices, vertices.data(), vertices.size() * sizeof(Vertex)) == 0);
    expect_same_faces(faces_of(*r.model->layers[0]), want, GetParam());
}

// ---- Debian's OFF files against assimp ---------------------------------------

class OffAgainstAssimp : public testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(Files, OffAgainstAssimp,
                         testing::ValuesIn(files_with_extension({"/usr/share/assimp/models"}, ".off")),
                         [](const auto& info) { return test_name(info.index, info.param); });

TEST_P(OffAgainstAssimp, SameFacesCornerByCorner)
{
    const std::string& path = GetParam();
    const std::string file = std::filesystem::path(path).filename().string();
    captured_log().clear();
    std::unique_ptr<Vistrel> m(load_file(path.c_str(), capture_log));
    const std::string failed = "Error reading file: \"" + path + "\"\n";
    if (file == "OutOfMemory.off") {
        // It counts 353,535,235,358 vertices in 309 bytes: refused, where
        // assimp makes a mesh of 1,347,917,086 of them (the count cut to 32
        // bits), some 16 GB, which is why it is not asked here.
        EXPECT_FALSE(m);
        EXPECT_EQ(captured_log(), "OFF, line 2: a count of 353535235358, more than a layer can hold\n" + failed);
        return;
    }
    Assimp::Importer importer;
    const aiScene* s = importer.ReadFile(path, 0);
    if (file == "empty.off") {
        EXPECT_FALSE(m);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(captured_log(), "Not an OFF file: it holds nothing\n" + failed);
        return;
    }
    ASSERT_NE(s, nullptr) << importer.GetErrorString();
    if (file == "invalid.off") {
        // Its fifth face line is "2\r20": a face of two corners and one
        // number, which assimp, taking the lone carriage return for a line
        // end, reads as two faces of its own.
        EXPECT_FALSE(m);
        EXPECT_EQ(captured_log(), "A face with fewer than three corners is left out\n"
                                  "OFF, line 7: face 1 has fewer than its 2 vertex numbers\n" +
                                      failed);
        return;
    }
    ASSERT_TRUE(m) << captured_log();
    EXPECT_EQ(captured_log(), "");
    ASSERT_EQ(m->nlayers, 1);
    ASSERT_EQ(s->mNumMeshes, 1u);
    expect_assimp_faces(faces_of(*m->layers[0]), assimp_faces(*s->mMeshes[0]), true, file);
}

} // namespace
