// The DXF importer: pairing, entity dispatch, layers and colours, mesh
// vertices and face records, polygon meshes, 3DFACEs, and real files.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dxf.h"
#include "fixtures.h"

// Found by argument lookup, so they stand beside FacetIdx.
bool operator==(const FacetIdx& a, const FacetIdx& b)
{
    return memcmp(a.idx, b.idx, sizeof a.idx) == 0;
}

void PrintTo(const FacetIdx& f, std::ostream* os)
{
    *os << "{" << f.idx[0] << "," << f.idx[1] << "," << f.idx[2] << "," << f.idx[3] << "}";
}

namespace {

using testing::ElementsAre;

// A string literal whole, NULs included.
template <size_t N> std::string raw(const char (&s)[N])
{
    return std::string(s, N - 1);
}

// Compact pairs: "0 LAYER|2 Wall|62 1", each pair split at its first blank.
std::string dxf(const std::string& compact, const std::string& eol = "\n")
{
    std::string out;
    size_t start = 0;
    while (start <= compact.size()) {
        size_t bar = compact.find('|', start);
        if (bar == std::string::npos) bar = compact.size();
        const std::string pair = compact.substr(start, bar - start);
        const size_t blank = pair.find(' ');
        out += pair.substr(0, blank) + eol + (blank == std::string::npos ? "" : pair.substr(blank + 1)) + eol;
        start = bar + 1;
    }
    return out;
}

struct Loaded {
    int rc;
    std::unique_ptr<DXF> model;
    std::string log;
};

Loaded load_path(const std::string& path)
{
    Loaded r{0, std::make_unique<DXF>(nullptr), {}};
    captured_log().clear();
    r.model->setlog(capture_log);
    r.rc = r.model->read_file(path.c_str());
    r.log = captured_log();
    return r;
}

Loaded load(const std::string& text)
{
    TempFile f("in.dxf", text);
    return load_path(f.path);
}

// One entry per layer: "name" vertices/facetidx/facets.
std::string summary(const Vistrel& m)
{
    std::string s;
    for (int32_t i = 0; i < m.nlayers; i++) {
        const Layer& l = *m.layers[i];
        if (i) s += "; ";
        s += "\"" + std::string(l.name) + "\" " + std::to_string(l.nvertices) + "/" + std::to_string(l.nfacetidx) +
             "/" + std::to_string(l.nfacets);
    }
    return s;
}

std::vector<FacetIdx> facetidx_of(const Layer& l)
{
    return std::vector<FacetIdx>(l.facetidx, l.facetidx + l.nfacetidx);
}

// Every vertex number within the layer's vertices, or -1 for no corner.
bool numbers_in_range(const Vistrel& m)
{
    for (int32_t i = 0; i < m.nlayers; i++) {
        const Layer& l = *m.layers[i];
        for (int32_t k = 0; k < l.nfacetidx; k++)
            for (int32_t v : l.facetidx[k].idx)
                if (v != -1 && (v < 1 || v > l.nvertices)) return false;
    }
    return true;
}

// A polyface mesh: `nv` vertices (x = 1..nv) and the given face records.
std::string polyface(const std::string& layer, int nv, const std::vector<std::vector<int>>& faces)
{
    std::string s =
        "0 POLYLINE|8 " + layer + "|66 1|70 64|71 " + std::to_string(nv) + "|72 " + std::to_string(faces.size());
    for (int i = 1; i <= nv; i++)
        s += "|0 VERTEX|8 " + layer + "|10 " + std::to_string(i) + "|20 0|30 0|70 192";
    for (const auto& f : faces) {
        s += "|0 VERTEX|8 " + layer + "|10 0|20 0|30 0|70 128";
        for (size_t k = 0; k < f.size(); k++)
            s += "|" + std::to_string(71 + k) + " " + std::to_string(f[k]);
    }
    return s + "|0 SEQEND";
}

// A polygon mesh of m x n vertices with the POLYLINE flags given.
std::string grid_mesh(const std::string& layer, int flags, int m, int n, int vertex_flags = 64)
{
    std::string s = "0 POLYLINE|8 " + layer + "|66 1|70 " + std::to_string(flags) + "|71 " + std::to_string(m) +
                    "|72 " + std::to_string(n);
    for (int i = 0; i < m * n; i++)
        s += "|0 VERTEX|8 " + layer + "|10 " + std::to_string(i) + "|20 0|30 0|70 " + std::to_string(vertex_flags);
    return s + "|0 SEQEND";
}

// A value as test names show it: tabs written out, blanks kept visible.
std::string quoted(const char* text)
{
    std::string out = "[";
    for (const char* c = text; *c; c++)
        out += *c == '\t' ? std::string("\\t") : std::string(1, *c);
    return out + "]";
}

// ---- Structure: which layers a text gives, with their element counts -------

struct StructureCase {
    const char* name;
    std::string text;
    std::string layers;
};

void PrintTo(const StructureCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::vector<StructureCase>& structure_cases()
{
    static const std::vector<StructureCase> cases = {
        // Pairing.
        {"LineFeeds", "0\nLAYER\n2\nA\n0\n3DFACE\n8\nA\n0\nEOF\n", "\"A\" 0/0/1"},
        {"CarriageReturns", "0\r\nLAYER\r\n2\r\nA\r\n0\r\n3DFACE\r\n8\r\nA\r\n0\r\nEOF\r\n", "\"A\" 0/0/1"},
        {"RightAlignedCodes", "  0\nLAYER\n  2\nA\n  0\n3DFACE\n  8\nA\n  0\nEOF\n", "\"A\" 0/0/1"},
        {"TabsAndSignBeforeCodes", "\t+0\nLAYER\n -2\nA\n02 \nB\n0\nEOF\n", "\"B\" 0/0/0"},
        {"NoLastLineFeed", "0\n3DFACE\n8\nA", "\"A\" 0/0/1"},
        {"StopsAfterLastDataPair", "0\n3DFACE\n8\nA\n", "\"A\" 0/0/1"},
        {"NulInValueEndsThere", raw("0\n3DFACE\n8\nAB\0C\n0\n3DFACE\n8\nD\n"), "\"AB\" 0/0/1"},
        {"NulInCodeLineEndsScan", raw("0\n3DFACE\n8\nA\n1\0\n0\n3DFACE\n8\nB\n0\nEOF\n"), "\"A\" 0/0/1"},
        {"NulStartingValueGivesEmptyValue", raw("0\n3DFACE\n8\n\0\n0\nEOF\n"), "\"\" 0/0/1"},
        {"EmptyFile", "", ""},
        {"OnlyACodeLine", "0\n", ""},
        {"NotDxf", "hello world\nthis is not a drawing\n", ""},
        {"BinaryDxf", raw("AutoCAD Binary DXF\r\n\x1a\0\0\x03\x00SECTION"), ""},
        {"MissingLinePutsPairsOutOfStep", "0\n3DFACE\n8\nA\n10\n0\n3DFACE\n8\nB\n0\nEOF\n", "\"A\" 0/0/1"},
        // Sections.
        {"InsideSections",
         dxf("0 SECTION|2 TABLES|0 TABLE|2 LAYER|0 LAYER|2 A|0 ENDTAB|0 ENDSEC|0 SECTION|2 ENTITIES|"
             "0 3DFACE|8 B|0 ENDSEC|0 EOF"),
         "\"A\" 0/0/0; \"B\" 0/0/1"},
        {"LowerCaseNames", dxf("0 layer|2 A|0 3dface|8 A|0 vertex|8 A|70 192|0 eof"), "\"A\" 1/0/1"},
        {"NamesBeginningWithVertexOr3dface", dxf("0 3DFACEX|8 A|0 VERTEX |8 A|70 192|0 EOF"), "\"A\" 1/0/1"},
        {"LayerOnlyAlone", dxf("0 LAYER |2 A|0 LAYERS|2 B|0 Layer|2 C|0 EOF"), "\"C\" 0/0/0"},
        {"LeadingBlankNeverRecognised", dxf("0  3DFACE|8 A|0  LAYER|2 B|0 EOF"), ""},
        {"OtherEntitiesPassedOver", dxf("0 LINE|8 A|10 1|0 CIRCLE|8 B|0 INSERT|8 C|0 SEQEND|8 D|0 EOF"), ""},
        {"CommentsAnywhere", dxf("999 head|0 LAYER|999 note|2 A|0 3DFACE|999 x|8 A|0 EOF"), "\"A\" 0/0/1"},
        {"CommentAloneMakesAnUnnamedLayer", dxf("0 LAYER|999 note|0 EOF"), "\"\" 0/0/0"},
        {"LayerWithoutPairsAddsNone", dxf("0 LAYER|0 LAYER|2 B|0 EOF"), "\"B\" 0/0/0"},
        {"PairsBeforeAnyEntityDropped", dxf("2 A|8 B|10 1|0 EOF"), ""},
        {"LastEntityNeverEnded", dxf("0 VERTEX|8 V|70 192|0 3DFACE"), "\"V\" 1/0/0"},
        {"LastEntityEndedByFileEnd", dxf("0 VERTEX|8 V|70 192|0 3DFACE|10 1"), "\"V\" 1/0/1"},
        // Layers and names.
        {"NamesTrimmed", dxf("0 LAYER|2  \t Wall A \t|0 3DFACE|8 Wall A|0 3DFACE|8 \tWall A |0 EOF"),
         "\"Wall A\" 0/0/2"},
        {"NamesKeepInnerBlanks", dxf("0 3DFACE|8 Wall A|0 3DFACE|8 Wall B|0 EOF"),
         "\"Wall A\" 0/0/1; \"Wall B\" 0/0/1"},
        {"LetterCaseCounts", dxf("0 3DFACE|8 wall|0 3DFACE|8 WALL|0 3DFACE|8 wall|0 EOF"),
         "\"wall\" 0/0/2; \"WALL\" 0/0/1"},
        {"LongNamesCut",
         dxf("0 3DFACE|8 " + std::string(63, 'n') + "xy|0 3DFACE|8 " + std::string(63, 'n') + "z|0 EOF"),
         "\"" + std::string(63, 'n') + "\" 0/0/2"},
        {"SameNameTwiceTwoLayersFirstFound", dxf("0 LAYER|2 A|0 LAYER|2 A|0 3DFACE|8 A|0 VERTEX|8 A|70 192|0 EOF"),
         "\"A\" 1/0/1; \"A\" 0/0/0"},
        {"EntryWithoutNameIsUnnamed", dxf("0 LAYER|62 1|70 0|0 3DFACE|8 |0 EOF"), "\"\" 0/0/1"},
        {"GeometryMakesItsLayer", dxf("0 3DFACE|8 F|0 VERTEX|8 V|70 128|71 1|72 2|73 3|0 EOF"),
         "\"F\" 0/0/1; \"V\" 0/1/0"},
        // 3DFACE layers.
        {"FaceWithoutLayerDropped", dxf("0 3DFACE|10 1|0 3DFACE|8 A|0 EOF"), "\"A\" 0/0/1"},
        {"FaceAfterVertexMadeLayerGoesThere", dxf("0 VERTEX|8 V|70 192|0 3DFACE|10 1|0 3DFACE|10 2|0 EOF"),
         "\"V\" 1/0/1"},
        {"FoundLayerIsNotCurrent", dxf("0 LAYER|2 V|0 VERTEX|8 V|70 192|0 3DFACE|10 1|0 EOF"), "\"V\" 1/0/0"},
        {"LaterLayerGroupWins", dxf("0 3DFACE|8 A|2 B|0 EOF"), "\"A\" 0/0/0; \"B\" 0/0/1"},
        {"EntryAfterVertexMadeLayerStartsItsOwn", dxf("0 VERTEX|8 V|70 192|0 LAYER|2 L|0 3DFACE|10 1|0 EOF"),
         "\"V\" 1/0/0; \"L\" 0/0/0"},
        // VERTEX flags and layer names.
        {"VertexWithoutLayerStoresNothing", dxf("0 VERTEX|70 192|0 VERTEX|70 128|71 1|0 EOF"), ""},
        {"OnlyExactFlagsStore",
         dxf("0 VERTEX|8 A|70 193|0 VERTEX|8 A|70 64|0 VERTEX|8 A|70 32|0 VERTEX|8 A|70 129|0 EOF"), ""},
        {"VertexWithoutFlagsStoresNothing", dxf("0 VERTEX|8 A|70 128|71 1|72 1|73 1|0 VERTEX|8 A|10 5|0 EOF"),
         "\"A\" 0/1/0"},
        {"StrayPolygonMeshVertexStoresNothing", dxf("0 VERTEX|8 A|70 64|0 EOF"), ""},
        {"SmoothedMeshVerticesStoreNothing", dxf(grid_mesh("A", 16 + 4, 2, 2, 64 + 16)), ""},
    };
    return cases;
}

class Structure : public testing::TestWithParam<StructureCase> {};
INSTANTIATE_TEST_SUITE_P(Dxf, Structure, testing::ValuesIn(structure_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Structure, GivesTheseLayers)
{
    const Loaded r = load(GetParam().text);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.log, "");
    EXPECT_EQ(summary(*r.model), GetParam().layers);
    EXPECT_EQ(r.model->validate(), 0);
    EXPECT_EQ(r.model->nlights, 0);
    EXPECT_FALSE(r.model->hascamera);
    EXPECT_STREQ(r.model->model_type(), "DXF");
}

// ---- Face records and polygon meshes: the numbers stored ------------------

struct IndexCase {
    const char* name;
    std::string text;
    int32_t nvertices; // of the first layer
    std::vector<FacetIdx> facetidx;
};

void PrintTo(const IndexCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::vector<IndexCase>& index_cases()
{
    static const std::vector<IndexCase> cases = {
        {"PolyfaceKeepsFileNumbers", polyface("0", 4, {{1, 2, 3, 4}, {4, 3, 2}}), 4, {{{1, 2, 3, 4}}, {{4, 3, 2, -1}}}},
        {"TriangleAfterQuadHasNoFourthCorner",
         polyface("0", 4, {{1, 2, 3, 4}, {1, 2, 3}}),
         4,
         {{{1, 2, 3, 4}}, {{1, 2, 3, -1}}}},
        {"InvisibleEdgesStoredAsAbsoluteValue",
         polyface("0", 4, {{-1, 2, -3, 4}, {1, -4, -2}}),
         4,
         {{{1, 2, 3, 4}}, {{1, 4, 2, -1}}}},
        {"ZeroCornerIsNoCorner", polyface("0", 3, {{1, 2, 3, 0}, {2, 0, 3}}), 3, {{{1, 2, 3, -1}}, {{2, -1, 3, -1}}}},
        {"SecondMeshOnLayerIsOffset",
         polyface("0", 3, {{1, 2, 3}}) + "|" + polyface("0", 4, {{1, 2, 3, -4}}),
         7,
         {{{1, 2, 3, -1}}, {{4, 5, 6, 7}}}},
        {"MeshesOnOtherLayersDoNotOffset",
         polyface("0", 3, {{1, 2, 3}}) + "|" + polyface("B", 5, {{1, 2, 3}}) + "|" + polyface("0", 3, {{3, 2, 1}}),
         6,
         {{{1, 2, 3, -1}}, {{6, 5, 4, -1}}}},
        {"VerticesBeforeAnyPolylineCountFromOne",
         "0 VERTEX|8 0|70 192|0 VERTEX|8 0|70 192|0 VERTEX|8 0|70 128|71 2|72 1|73 2",
         2,
         {{{2, 1, 2, -1}}}},
        {"GridOpen", grid_mesh("0", 16, 3, 2), 6, {{{1, 2, 4, 3}}, {{3, 4, 6, 5}}}},
        {"GridClosedInM", grid_mesh("0", 16 + 1, 3, 2), 6, {{{1, 2, 4, 3}}, {{3, 4, 6, 5}}, {{5, 6, 2, 1}}}},
        {"GridClosedInN", grid_mesh("0", 16 + 32, 2, 3), 6, {{{1, 2, 5, 4}}, {{2, 3, 6, 5}}, {{3, 1, 4, 6}}}},
        {"GridClosedBoth",
         grid_mesh("0", 16 + 1 + 32, 3, 3),
         9,
         {{{1, 2, 5, 4}},
          {{2, 3, 6, 5}},
          {{3, 1, 4, 6}},
          {{4, 5, 8, 7}},
          {{5, 6, 9, 8}},
          {{6, 4, 7, 9}},
          {{7, 8, 2, 1}},
          {{8, 9, 3, 2}},
          {{9, 7, 1, 3}}}},
        {"GridSideOfTwoNotWrapped", grid_mesh("0", 16 + 1 + 32, 2, 2), 4, {{{1, 2, 4, 3}}}},
        {"GridAfterPolyfaceIsOffset",
         polyface("0", 3, {{1, 2, 3}}) + "|" + grid_mesh("0", 16, 2, 2),
         7,
         {{{1, 2, 3, -1}}, {{4, 5, 7, 6}}}},
        {"PolyfaceAfterGridIsOffset",
         grid_mesh("0", 16, 2, 2) + "|" + polyface("0", 3, {{1, 2, 3}}),
         7,
         {{{1, 2, 4, 3}}, {{5, 6, 7, -1}}}},
        {"IncompleteGridHasNoQuads",
         "0 POLYLINE|8 0|70 16|71 2|72 2|0 VERTEX|8 0|70 64|0 VERTEX|8 0|70 64|0 VERTEX|8 0|70 64|0 SEQEND",
         3,
         {}},
        {"GridWithoutCellsHasNoQuads", grid_mesh("0", 16, 1, 4), 4, {}},
        {"GridOfNegativeSizeHasNoQuads",
         "0 POLYLINE|8 0|70 16|71 -2|72 -2|0 VERTEX|8 0|70 64|0 VERTEX|8 0|70 64|0 VERTEX|8 0|70 64|0 VERTEX|8 "
         "0|70 64|0 SEQEND",
         4,
         {}},
        {"PolylineFlagsDoNotCarryOver",
         grid_mesh("0", 16, 2, 2) + "|0 POLYLINE|8 0|66 1|0 VERTEX|8 0|70 64|0 SEQEND",
         4,
         {{{1, 2, 4, 3}}}},
    };
    return cases;
}

class Indices : public testing::TestWithParam<IndexCase> {};
INSTANTIATE_TEST_SUITE_P(Dxf, Indices, testing::ValuesIn(index_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Indices, StoresTheseNumbers)
{
    const Loaded r = load(dxf(GetParam().text));
    ASSERT_EQ(r.rc, 0);
    ASSERT_GE(r.model->nlayers, 1);
    const Layer& l = *r.model->layers[0];
    EXPECT_STREQ(l.name, "0");
    EXPECT_EQ(l.nvertices, GetParam().nvertices);
    EXPECT_EQ(facetidx_of(l), GetParam().facetidx);
    EXPECT_TRUE(numbers_in_range(*r.model));
}

TEST(Vertices, CoordinatesInFileOrderAndEachVertexStartsFromZero)
{
    const Loaded r = load(dxf("0 VERTEX|8 A|10 1|20 2|30 3|70 192|0 VERTEX|8 A|20 5|70 192|0 VERTEX|8 A|10 -1.5|20 "
                              "2e1|30 .25|70 192|0 EOF"));
    ASSERT_EQ(r.model->nlayers, 1);
    const Layer& l = *r.model->layers[0];
    ASSERT_EQ(l.nvertices, 3);
    EXPECT_THAT(std::vector<float>(&l.vertices[0].x, &l.vertices[0].x + 9),
                ElementsAre(1, 2, 3, 0, 5, 0, -1.5f, 20, 0.25f));
}

TEST(Vertices, GridVerticesOffTheMeshLayerAreNotPartOfTheGrid)
{
    const Loaded r = load(dxf("0 POLYLINE|8 0|70 16|71 2|72 2|0 VERTEX|8 0|70 64|0 VERTEX|8 B|70 64|0 VERTEX|8 0|70 "
                              "64|0 VERTEX|8 0|70 64|0 VERTEX|8 0|70 64|0 SEQEND"));
    EXPECT_EQ(summary(*r.model), "\"0\" 4/1/0; \"B\" 1/0/0");
    EXPECT_THAT(facetidx_of(*r.model->layers[0]), ElementsAre(FacetIdx{{1, 2, 4, 3}}));
}

TEST(Vertices, PolyfaceVertexInsideAGridStopsItsQuads)
{
    // Quads would otherwise take the intruder for a grid vertex.
    const Loaded r = load(dxf("0 POLYLINE|8 0|70 16|71 2|72 2|0 VERTEX|8 0|70 64|0 VERTEX|8 0|70 192|0 VERTEX|8 0|70 "
                              "64|0 VERTEX|8 0|70 64|0 VERTEX|8 0|70 64|0 SEQEND"));
    EXPECT_EQ(summary(*r.model), "\"0\" 5/0/0");
}

// ---- 3DFACEs ---------------------------------------------------------------

TEST(Faces, CornersInOrderWithMissingOnesAtMinusOneE9)
{
    const Loaded r = load(dxf("0 3DFACE|8 A|62 3|70 15|10 1|20 2|30 3|11 4|21 5|31 6|12 7|22 8|32 9|0 3DFACE|8 A|13 "
                              "10|23 11|33 12|0 EOF"));
    ASSERT_EQ(summary(*r.model), "\"A\" 0/0/2");
    const Layer& l = *r.model->layers[0];
    const float* a = &l.facets[0].corner[0].x;
    EXPECT_THAT(std::vector<float>(a, a + 12), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, -1e9f, -1e9f, -1e9f));
    const float* b = &l.facets[1].corner[0].x;
    EXPECT_THAT(std::vector<float>(b, b + 12),
                ElementsAre(-1e9f, -1e9f, -1e9f, -1e9f, -1e9f, -1e9f, -1e9f, -1e9f, -1e9f, 10, 11, 12));
    // The face's own colour is not kept: the layer's grey stays.
    EXPECT_THAT(l.diffuse, ElementsAre(0.5f, 0.5f, 0.5f));
}

TEST(Faces, DroppedFaceLeavesNothingBehind)
{
    const Loaded r = load(dxf("0 3DFACE|10 5|21 6|0 3DFACE|8 A|20 1|0 EOF"));
    ASSERT_EQ(summary(*r.model), "\"A\" 0/0/1");
    const float* a = &r.model->layers[0]->facets[0].corner[0].x;
    EXPECT_THAT(std::vector<float>(a, a + 6), ElementsAre(-1e9f, 1, -1e9f, -1e9f, -1e9f, -1e9f));
}

// ---- Numbers ---------------------------------------------------------------

struct FloatCase {
    const char* text;
    float value;
};

void PrintTo(const FloatCase& c, std::ostream* os)
{
    *os << quoted(c.text);
}

class Floats : public testing::TestWithParam<FloatCase> {};
INSTANTIATE_TEST_SUITE_P(
    Dxf, Floats,
    testing::Values(FloatCase{"1.5", 1.5f}, FloatCase{"  \t-2.5e3", -2500}, FloatCase{"+4", 4}, FloatCase{".5", 0.5f},
                    FloatCase{"-.25", -0.25f}, FloatCase{"5.", 5}, FloatCase{"7xyz", 7}, FloatCase{"1.5e", 1.5f},
                    FloatCase{"2E-2", 0.02f}, FloatCase{"1.5 2.5", 1.5f}, FloatCase{"abc", 0}, FloatCase{"", 0},
                    FloatCase{"-", 0}, FloatCase{"+-1", 0}, FloatCase{"inf", 0}, FloatCase{"nan", 0},
                    FloatCase{"0x10", 0}, FloatCase{"0.1000000000000000055511151231257827", 0.1f},
                    FloatCase{"1e39", INFINITY}, FloatCase{"-1e999", -INFINITY}, FloatCase{"1e-999", 0},
                    FloatCase{"123456789012", 123456789012.0f},
                    // Around the eight-byte words the digits are read in.
                    FloatCase{"1234567", 1234567}, FloatCase{"16777217", 16777216},
                    FloatCase{"1234567.1234567", 1234567.1234567f}, FloatCase{"12345678.87654321", 12345678.87654321f},
                    FloatCase{"0.000000015", 0.000000015f}, FloatCase{"9007199254740993", 9007199254740992.0f},
                    FloatCase{"12\t", 12}, FloatCase{"-7\r", -7}, FloatCase{"2.5\r9", 2.5f}));

TEST_P(Floats, ReadAsCoordinate)
{
    const Loaded r = load(dxf(std::string("0 3DFACE|8 A|10 ") + GetParam().text + "|0 EOF"));
    ASSERT_EQ(r.model->nlayers, 1);
    EXPECT_EQ(r.model->layers[0]->facets[0].corner[0].x, GetParam().value) << GetParam().text;
}

struct IntCase {
    const char* text;
    bool stored; // read as 192
};

void PrintTo(const IntCase& c, std::ostream* os)
{
    *os << quoted(c.text);
}

class Integers : public testing::TestWithParam<IntCase> {};
INSTANTIATE_TEST_SUITE_P(Dxf, Integers,
                         testing::Values(IntCase{"192", true}, IntCase{"   192", true}, IntCase{"\t192", true},
                                         IntCase{"+192", true}, IntCase{"192.9", true}, IntCase{"192 1", true},
                                         IntCase{"00192", true}, IntCase{"1920", false}, IntCase{"19", false},
                                         IntCase{"-192", false}, IntCase{"- 192", false}, IntCase{"x192", false},
                                         IntCase{"4294967488", false}));

TEST_P(Integers, ReadAsFlags)
{
    const Loaded r = load(dxf(std::string("0 VERTEX|8 A|70 ") + GetParam().text + "|0 EOF"));
    ASSERT_EQ(r.model->nlayers, GetParam().stored ? 1 : 0) << GetParam().text;
}

// ---- Colours ---------------------------------------------------------------

struct ColourCase {
    const char* text;
    float rgb[3];
};

void PrintTo(const ColourCase& c, std::ostream* os)
{
    *os << quoted(c.text);
}

class LayerColours : public testing::TestWithParam<ColourCase> {};
INSTANTIATE_TEST_SUITE_P(Dxf, LayerColours,
                         testing::Values(ColourCase{"1", {1, 0, 0}}, ColourCase{"7", {0, 0, 0}},
                                         ColourCase{"256", {0, 0, 0}}, ColourCase{"8", {0.502f, 0.502f, 0.502f}},
                                         ColourCase{"  30", {1, 0.498f, 0}}, ColourCase{"-1", {1, 0, 0}},
                                         ColourCase{"-256", {0, 0, 0}}, ColourCase{"0", {0.5f, 0.5f, 0.5f}},
                                         ColourCase{"257", {0.5f, 0.5f, 0.5f}}, ColourCase{"-257", {0.5f, 0.5f, 0.5f}},
                                         ColourCase{"abc", {0.5f, 0.5f, 0.5f}}, ColourCase{"5.9", {0, 0, 1}}));

TEST_P(LayerColours, GivesAmbientDiffuseAndSpecular)
{
    const Loaded r = load(dxf(std::string("0 LAYER|2 A|62 ") + GetParam().text + "|0 EOF"));
    ASSERT_EQ(r.model->nlayers, 1);
    const Layer& l = *r.model->layers[0];
    EXPECT_THAT(l.ambient, ElementsAre(GetParam().rgb[0], GetParam().rgb[1], GetParam().rgb[2]));
    EXPECT_EQ(0, memcmp(l.ambient, l.diffuse, 12));
    EXPECT_EQ(0, memcmp(l.ambient, l.specular, 12));
}

TEST(LayerDefaults, EveryFieldSet)
{
    const Loaded r = load(dxf("0 LAYER|2 A|0 VERTEX|8 B|70 192|0 3DFACE|8 C|0 EOF"));
    ASSERT_EQ(r.model->nlayers, 3);
    for (int32_t i = 0; i < 3; i++) {
        const Layer& l = *r.model->layers[i];
        EXPECT_THAT(l.ambient, ElementsAre(0.5f, 0.5f, 0.5f));
        EXPECT_THAT(l.diffuse, ElementsAre(0.5f, 0.5f, 0.5f));
        EXPECT_THAT(l.specular, ElementsAre(0.5f, 0.5f, 0.5f));
        EXPECT_EQ(l.transparency, 0);
        EXPECT_EQ(l.shininess, 0);
        EXPECT_EQ(l.shinystrength, 0);
        EXPECT_EQ(l.hastexture, 0);
        EXPECT_STREQ(l.texturefile, "");
    }
    EXPECT_EQ(r.model->layers[0]->vertices, nullptr);
    EXPECT_EQ(r.model->layers[0]->facets, nullptr);
    EXPECT_EQ(r.model->layers[0]->facetidx, nullptr);
}

// On the 0 to 255 scale, from the AutoCAD Color Index.
struct AciCase {
    int n;
    int rgb[3];
};

float expected_component(int c)
{
    // Four significant digits of c / 255, read back as the nearest float.
    char text[32];
    snprintf(text, sizeof text, "%.4g", c / 255.0);
    return strtof(text, nullptr);
}

TEST(ColorTable, RoundsToFourSignificantDigits)
{
    EXPECT_EQ(expected_component(255), 1.0f);
    EXPECT_EQ(expected_component(128), 0.502f);
    EXPECT_EQ(expected_component(165), 0.6471f);
    EXPECT_EQ(expected_component(19), 0.07451f);
    EXPECT_EQ(expected_component(1), 0.003922f);
    EXPECT_EQ(DXF::colorTable[9][1], 0.003922f);  // colour 10's green: 1
    EXPECT_EQ(DXF::colorTable[21][0], 0.6471f);   // colour 22's red: 165
    EXPECT_EQ(DXF::colorTable[248][1], 0.07451f); // colour 249's green: 19
}

TEST(ColorTable, Examples)
{
    const AciCase examples[] = {
        {1, {255, 0, 0}},    {2, {255, 255, 0}},    {3, {0, 255, 0}},      {4, {0, 255, 255}},   {5, {0, 0, 255}},
        {6, {255, 0, 255}},  {7, {0, 0, 0}},        {8, {128, 128, 128}},  {9, {192, 192, 192}}, {10, {255, 1, 1}},
        {30, {255, 127, 0}}, {50, {255, 255, 1}},   {61, {223, 255, 127}}, {90, {1, 255, 1}},    {130, {1, 255, 255}},
        {170, {1, 1, 255}},  {210, {255, 1, 255}},  {245, {127, 63, 79}},  {250, {84, 84, 84}},  {255, {252, 252, 252}},
        {256, {0, 0, 0}},    {11, {255, 127, 127}}, {20, {255, 63, 0}},    {249, {38, 19, 23}},
    };
    for (const AciCase& e : examples)
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(DXF::colorTable[e.n - 1][k], expected_component(e.rgb[k]))
                << "colour " << e.n << " component " << k;
}

TEST(ColorTable, HuesAndShadesFollowTheLevels)
{
    const int levels[10][5] = {{0, 63, 127, 191, 255},   {127, 159, 191, 223, 255}, {0, 41, 82, 124, 165},
                               {82, 103, 124, 145, 165}, {0, 31, 63, 95, 127},      {63, 79, 95, 111, 127},
                               {0, 19, 38, 57, 76},      {38, 47, 57, 66, 76},      {0, 9, 19, 28, 38},
                               {19, 23, 28, 33, 38}};
    // Which level red, green, blue take in each sixth of the hue circle, with t
    // written as -1 and 4 - t as -2.
    const int sextants[6][3] = {{4, -1, 0}, {-2, 4, 0}, {0, 4, -1}, {0, -2, 4}, {-1, 0, 4}, {4, 0, -2}};
    for (int n = 10; n <= 249; n++) {
        const int h = (n - 10) / 10, t = h % 4;
        for (int k = 0; k < 3; k++) {
            const int which = sextants[h / 4][k];
            int c = levels[n % 10][which == -1 ? t : which == -2 ? 4 - t : which];
            if (n % 10 == 0 && t == 0 && c == 0) c = 1;
            EXPECT_EQ(DXF::colorTable[n - 1][k], expected_component(c)) << "colour " << n << " component " << k;
        }
    }
    const int greys[6] = {84, 118, 152, 186, 220, 252};
    for (int i = 0; i < 6; i++)
        EXPECT_THAT(DXF::colorTable[249 + i], testing::Each(expected_component(greys[i])));
}

// ---- Messages --------------------------------------------------------------

TEST(Messages, FileThatCannotBeOpened)
{
    const std::string missing = temp_dir() + "/no-such-file.dxf";
    const Loaded r = load_path(missing);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.log, "Cannot open file: " + missing + "\n");
    EXPECT_EQ(r.model->nlayers, 0);
}

TEST(Messages, DirectoryCannotBeRead)
{
    const Loaded r = load_path(temp_dir());
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.log, "Not a regular file: " + temp_dir() + "\n");
    EXPECT_EQ(r.model->nlayers, 0);
}

TEST(Messages, ConstructorWithNameReadsAndDefaultLogIsPrintf)
{
    TempFile f("ctor.dxf", dxf("0 3DFACE|8 A|0 EOF"));
    DXF m(f.path.c_str());
    EXPECT_EQ(summary(m), "\"A\" 0/0/1");
    EXPECT_EQ(m.log, static_cast<LogFn>(printf));
}

TEST(Sections, NamesAndLowerCasing)
{
    DXF m(nullptr);
    const std::pair<std::string, int> names[] = {
        {"LAYER", 0},    {"layer", 0},      {"LAYER ", -1}, {"LAYERS", -1},  {"VERTEX", 1},
        {"VERTEXES", 1}, {"Vertex", 1},     {"VERTE", -1},  {"3DFACE", 2},   {"3dFace2", 2},
        {"POLYLINE", 3}, {"POLYLINE2", -1}, {"", -1},       {" VERTEX", -1}, {"SEQEND", -1},
    };
    for (const auto& [name, section] : names) {
        std::string s = name;
        EXPECT_EQ(m.get_section(s.data()), section) << name;
    }
    char buf[] = "3DFACE X";
    m.get_section(buf);
    EXPECT_STREQ(buf, "3dface x");
}

// ---- Size --------------------------------------------------------------------

TEST(Size, ThousandsOfLayersKeptInOrderAndFound)
{
    std::string s;
    for (int i = 0; i < 2500; i++)
        s += "0|LAYER|2|L" + std::to_string(i) + "|62|" + std::to_string(1 + i % 256) + "|";
    // Geometry in reverse order must find each layer, not make new ones.
    for (int i = 2499; i >= 0; i--)
        s += "0|3DFACE|8|L" + std::to_string(i) + "|10|" + std::to_string(i) + "|";
    s += "0|EOF|";
    for (char& c : s)
        if (c == '|') c = '\n';
    const Loaded r = load(s);
    ASSERT_EQ(r.model->nlayers, 2500);
    for (int i = 0; i < 2500; i++) {
        const Layer& l = *r.model->layers[i];
        ASSERT_EQ(std::string(l.name), "L" + std::to_string(i));
        ASSERT_EQ(l.nfacets, 1);
        ASSERT_EQ(l.facets[0].corner[0].x, float(i));
        ASSERT_EQ(l.diffuse[0], DXF::colorTable[i % 256][0]);
    }
}

TEST(Size, TensOfThousandsOfElementsOnOneLayer)
{
    const int n = 25001;
    std::string s;
    s.reserve(size_t(n) * 120);
    for (int i = 1; i <= n; i++)
        s += "0\nVERTEX\n8\nBig\n10\n" + std::to_string(i) + "\n70\n192\n";
    for (int i = 1; i <= n; i++)
        s +=
            "0\nVERTEX\n8\nBig\n70\n128\n71\n" + std::to_string(i) + "\n72\n" + std::to_string(n + 1 - i) + "\n73\n1\n";
    for (int i = 1; i <= n; i++)
        s += "0\n3DFACE\n8\nBig\n10\n" + std::to_string(i) + "\n";
    s += "0\nEOF\n";
    const Loaded r = load(s);
    ASSERT_EQ(summary(*r.model), "\"Big\" 25001/25001/25001");
    const Layer& l = *r.model->layers[0];
    for (int i = 0; i < n; i++) {
        ASSERT_EQ(l.vertices[i].x, float(i + 1));
        ASSERT_EQ(l.facetidx[i], (FacetIdx{{i + 1, n - i, 1, -1}}));
        ASSERT_EQ(l.facets[i].corner[0].x, float(i + 1));
    }
}

// ---- Truncation: every prefix of every fixture -------------------------------

std::string composite()
{
    return dxf("999 made in code|0 SECTION|2 TABLES|0 TABLE|2 LAYER|0 LAYER|2 Walls|70 0|62 1|0 LAYER|2 Roof "
               "A|62 -30|0 ENDTAB|0 ENDSEC|0 SECTION|2 ENTITIES|0 3DFACE|8 Walls|10 0|20 0|30 0|11 1|21 0|31 0|12 1|22 "
               "1|32 0|13 0|23 1|33 0|" +
                   polyface("Roof A", 4, {{1, 2, 3, -4}, {1, -3, 4}}) + "|" + polyface("Roof A", 3, {{1, 2, 3}}) + "|" +
                   grid_mesh("Walls", 16 + 1, 3, 2) + "|0 3DFACE|8 Other|10 1.5|0 ENDSEC|0 EOF",
               "\r\n");
}

struct SweepCase {
    std::string name;
    std::string text;
};

std::vector<SweepCase> sweep_cases()
{
    std::vector<SweepCase> out{{"Composite", composite()}};
    for (const auto& c : structure_cases())
        if (!c.text.empty()) out.push_back({std::string("Structure") + c.name, c.text});
    for (const auto& c : index_cases())
        out.push_back({std::string("Indices") + c.name, dxf(c.text)});
    return out;
}

void PrintTo(const SweepCase& c, std::ostream* os)
{
    *os << c.name;
}

class Truncated : public testing::TestWithParam<SweepCase> {};
INSTANTIATE_TEST_SUITE_P(Dxf, Truncated, testing::ValuesIn(sweep_cases()),
                         [](const auto& info) { return info.param.name; });

size_t elements(const Vistrel& m)
{
    size_t n = 0;
    for (int32_t i = 0; i < m.nlayers; i++)
        n += size_t(m.layers[i]->nvertices) + size_t(m.layers[i]->nfacetidx) + size_t(m.layers[i]->nfacets);
    return n;
}

TEST_P(Truncated, EveryPrefixReadsSafely)
{
    const std::string& text = GetParam().text;
    const Loaded full = load(text);
    ASSERT_EQ(full.rc, 0);
    const bool in_range = numbers_in_range(*full.model);
    for (size_t n = 0; n < text.size(); n++) {
        const Loaded r = load(text.substr(0, n));
        ASSERT_EQ(r.rc, 0) << n << " bytes";
        ASSERT_EQ(r.log, "") << n << " bytes";
        ASSERT_EQ(r.model->validate(), 0) << n << " bytes";
        ASSERT_LE(elements(*r.model), elements(*full.model)) << n << " bytes";
        if (in_range) {
            ASSERT_TRUE(numbers_in_range(*r.model)) << n << " bytes";
        }
    }
}

// read_file walks the file through a window; wherever its edges fall, and
// however often a line outgrows it, the model is the one the whole text gives.
TEST_P(Truncated, AnyReadWindowGivesTheWholeTextsModel)
{
    std::string text = GetParam().text;
    const Loaded whole = load(text);
    TempFile f("window.dxf", text);
    for (size_t window : {1, 2, 3, 4, 5, 7, 8, 13, 64}) {
        DXF m(nullptr);
        captured_log().clear();
        m.setlog(capture_log);
        m.read_window = window;
        ASSERT_EQ(m.read_file(f.path.c_str()), whole.rc) << window;
        ASSERT_EQ(captured_log(), whole.log) << window;
        expect_same_model(m, *whole.model);
        if (testing::Test::HasFailure()) FAIL() << "window " << window;
    }
    // The same scan over the text held whole.
    text.append(DXF::buffer_padding, '\0');
    DXF held(nullptr);
    ASSERT_EQ(held.read_buffer(text.data(), text.size() - DXF::buffer_padding), 0);
    expect_same_model(held, *whole.model);
}

TEST(Composite, WholeModel)
{
    const Loaded r = load(composite());
    ASSERT_EQ(summary(*r.model), "\"Walls\" 6/3/1; \"Roof A\" 7/3/0; \"Other\" 0/0/1");
    const Layer& walls = *r.model->layers[0];
    EXPECT_THAT(walls.diffuse, ElementsAre(1, 0, 0));
    EXPECT_THAT(facetidx_of(walls),
                ElementsAre(FacetIdx{{1, 2, 4, 3}}, FacetIdx{{3, 4, 6, 5}}, FacetIdx{{5, 6, 2, 1}}));
    const Layer& roof = *r.model->layers[1];
    EXPECT_THAT(roof.diffuse, ElementsAre(1, 0.498f, 0));
    EXPECT_THAT(facetidx_of(roof),
                ElementsAre(FacetIdx{{1, 2, 3, 4}}, FacetIdx{{1, 3, 4, -1}}, FacetIdx{{5, 6, 7, -1}}));
    EXPECT_EQ(r.model->layers[2]->facets[0].corner[0].x, 1.5f);
}

// ---- Real files ----------------------------------------------------------------

const char* const real_dir = "/usr/share/assimp/models/DXF";

struct LayerFigures {
    std::string name;
    int32_t nvertices, nfacetidx, nfacets;
    float grey; // all components of ambient, diffuse and specular
};

// Found by reading each file and checked against its text with awk.
const std::map<std::string, std::vector<LayerFigures>>& real_files()
{
    static const std::map<std::string, std::vector<LayerFigures>> files = {
        {"PinkEggFromLW.dxf", {{"0", 0, 0, 288, 0.5f}}},
        {"issue_2229.dxf", {{"0", 768, 1290, 0, 0}}},
        {"lineTest.dxf", {{"1", 0, 0, 2, 0}}},
        {"wuson.dxf", {{"Meshes", 3205, 3732, 0, 0.5f}}},
    };
    return files;
}

std::vector<std::string> dxf_files_in(const char* dir)
{
    std::vector<std::string> out;
    DIR* d = opendir(dir);
    if (!d) return out;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dxf") == 0) out.push_back(name);
    }
    closedir(d);
    return out;
}

TEST(RealFiles, EveryFileIsKnownAndReadsAsExpected)
{
    const std::vector<std::string> found = dxf_files_in(real_dir);
    if (found.empty()) GTEST_SKIP() << "no DXF files under " << real_dir;
    for (const std::string& file : found) {
        SCOPED_TRACE(file);
        const auto known = real_files().find(file);
        ASSERT_NE(known, real_files().end()) << "a DXF file the test does not know";
        const Loaded r = load_path(std::string(real_dir) + "/" + file);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.log, "");
        ASSERT_EQ(r.model->nlayers, int32_t(known->second.size()));
        for (size_t i = 0; i < known->second.size(); i++) {
            const Layer& l = *r.model->layers[i];
            const LayerFigures& e = known->second[i];
            EXPECT_EQ(l.name, e.name);
            EXPECT_EQ(l.nvertices, e.nvertices);
            EXPECT_EQ(l.nfacetidx, e.nfacetidx);
            EXPECT_EQ(l.nfacets, e.nfacets);
            EXPECT_THAT(l.diffuse, testing::Each(e.grey));
            EXPECT_EQ(0, memcmp(l.diffuse, l.ambient, 12));
            EXPECT_EQ(0, memcmp(l.diffuse, l.specular, 12));
        }
        EXPECT_TRUE(numbers_in_range(*r.model));
        EXPECT_EQ(r.model->validate(), 0);
    }
}

TEST(RealFiles, FourMeshesOnOneLayerKeepTheirOwnVertices)
{
    const std::string path = std::string(real_dir) + "/issue_2229.dxf";
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << path << " not installed";
    const Loaded r = load_path(path);
    ASSERT_EQ(r.model->nlayers, 1);
    const Layer& l = *r.model->layers[0];
    ASSERT_EQ(l.nfacetidx, 1290);
    // Meshes of 8, 8, 680 and 72 vertices with 6, 6, 1174 and 104 faces.
    const struct {
        int32_t faces, first, last;
    } meshes[] = {{6, 1, 8}, {6, 9, 16}, {1174, 17, 696}, {104, 697, 768}};
    int32_t k = 0;
    for (const auto& m : meshes) {
        int32_t lo = INT32_MAX, hi = 0;
        for (int32_t f = 0; f < m.faces; f++, k++)
            for (int32_t v : l.facetidx[k].idx)
                if (v != -1) {
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
        EXPECT_EQ(lo, m.first);
        EXPECT_EQ(hi, m.last);
    }
}

} // namespace
