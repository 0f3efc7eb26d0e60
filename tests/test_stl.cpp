// The STL importer: binary and text files, the choice between them, names,
// polygons, every refusal, exact numbers, memory failures, the round trip
// through our writer for the real files the tests read, and Debian's STL
// files against assimp.
#include <gtest/gtest.h>
#include <unistd.h>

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
#include "reader_stl/stl.h"
#include "vistrel/write.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <sys/wait.h>

using namespace vistrel;
using namespace mesh_readback;

namespace {

// A string literal whole, NULs included.
template <size_t N> std::string raw(const char (&s)[N])
{
    // The array's length counts the terminator the compiler adds, so N - 1 characters are taken.
    // Building the string from the bare pointer would stop at the first NUL and cut the case that
    // puts one before "endloop".
    return std::string(s, N - 1);
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// A binary STL: the 80-byte header, the count, the triangles (their normals
// zero) and `extra` bytes after them.
Bytes binary(const std::string& header, const std::vector<std::vector<float>>& triangles, size_t extra = 0,
             int64_t count = -1)
{
    // One triangle takes 12 bytes of normal, 36 of corners and 2 of attribute, 50 in all, so a
    // file of n triangles has 84 + 50n bytes: 134 for one, 184 for two. The refusal messages in
    // the table quote these sizes.
    ByteBuilder b;
    std::string h = header;
    // Both pads and cuts: the count must stand at byte 80 whatever the length of the name given.
    h.resize(80, '\0');
    // A negative count means the true number of triangles; any other is written as it is, so a
    // case can declare more triangles than the file holds. The parameter is 64 bits wide to keep
    // 0xFFFFFFFF apart from -1.
    b.str(h).u32(uint32_t(count < 0 ? triangles.size() : size_t(count)));
    for (const auto& t : triangles) {
        b.f32s({0, 0, 0});
        for (float v : t)
            b.f32(v);
        b.u16(0);
    }
    return b.zeros(extra).b;
}

// Nine floats, three corners of x, y and z; tri2 is the same triangle raised by 1 in z.
const std::vector<float> tri1 = {0, 0, 0, 1, 0, 0, 0, 1, 0};
const std::vector<float> tri2 = {0, 0, 1, 1, 0, 1, 0, 1, 1};

// One entry per layer: "name": the used corners of each facet.
std::string summary(const Vistrel& m)
{
    // Two solids, the first of two triangles, come out as "a": 3 3; "b": 3 and a layer without
    // facets as its quoted name and a bare colon, so an empty layer still shows.
    std::string s;
    for (int32_t i = 0; i < m.nlayers; i++) {
        const Layer& l = *m.layers[i];
        if (i) s += "; ";
        s += "\"" + std::string(l.name) + "\":";
        for (const Face& f : faces_of(l))
            s += " " + std::to_string(f.size());
        // The importer is to fill plain facets only. The mark matches no expected text, so a layer
        // holding shared vertices or indices fails its case.
        if (l.nvertices || l.nfacetidx) s += " (indexed!)";
    }
    return s;
}

// The model is null where the input was refused; the log is all that was said during that one
// read.
struct Read {
    std::unique_ptr<Vistrel> model;
    std::string log;
};

// Read from a file of this name in the tests' folder, through the loader.
Read read_file_named(const std::string& name, const Bytes& bytes)
{
    // The file must exist until the load is over, and the log is shared by all the tests, so it is
    // emptied first and copied out after.
    TempFile f(name, bytes);
    captured_log().clear();
    Read r{std::unique_ptr<Vistrel>(load_file(f.path.c_str(), capture_log)), {}};
    r.log = captured_log();
    // A refusal by way of a file ends with a line naming the path, which varies and which a read
    // from memory does not give. It is cut here so that one expected log serves both ways of
    // reading. After a successful read the log stays whole.
    const std::string tail = "Error reading file: \"" + f.path + "\"\n";
    if (!r.model && r.log.size() >= tail.size() && r.log.compare(r.log.size() - tail.size(), tail.size(), tail) == 0)
        r.log.resize(r.log.size() - tail.size());
    return r;
}

Read read_memory(const Bytes& bytes)
{
    // There is no file name to tell the format by, so the format is given outright.
    captured_log().clear();
    Read r{std::unique_ptr<Vistrel>(load_memory(bytes.data(), bytes.size(), format_stl, capture_log)), {}};
    r.log = captured_log();
    return r;
}

// The label also becomes the test's name, so it has to be unique and made of letters and digits.
struct Case {
    const char* label;
    Bytes input;
    std::string gives; // summary, or "refused"
    std::string log;
};

// GoogleTest finds this by the argument's type and prints the label for a failing case, instead of
// a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.label;
}

const std::string facet3 = "facet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  vertex 1 0 0\n  vertex 0 1 0\n endloop\n"
                           "endfacet\n";

// The points (i, i * i) lie on a parabola, so no three are in line and each corner differs from
// the rest, which shows a wrong order or a repeated corner. With n of 0 the loop is empty.
std::string loop_of(int n)
{
    std::string s = "facet normal 0 0 1\nouter loop\n";
    for (int i = 0; i < n; i++)
        s += "vertex " + std::to_string(i) + " " + std::to_string(i * i) + " 0\n";
    return s + "endloop\nendfacet\n";
}

// Built on the first call from tri1, tri2 and facet3, so those must stay above it in this file,
// where they are initialised first.
const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        // Binary: the header's printable text names the layer, else the file.
        {"BinaryNamedByHeader", binary("Exported part 7", {tri1, tri2}), "\"Exported part 7\": 3 3", ""},
        {"BinaryHeaderOfZeros", binary("", {tri1}), "\"m\": 3", ""},
        {"BinaryHeaderNotPrintable",
         binary("ab\x01"
                "cd",
                {tri1}),
         "\"m\": 3", ""},
        {"BinaryHeaderBlanksTrimmed", binary("  COLOR  ", {tri1}), "\"COLOR\": 3", ""},
        // "solid" begins many binary files: the size decides.
        {"BinaryBeginningWithSolid", binary("solid Bracket", {tri1, tri2}), "\"Bracket\": 3 3", ""},
        {"BinaryWithSolidAlone", binary("solid", {tri1}), "\"m\": 3", ""},
        {"BinaryOfNoTriangles", binary("none", {}), "\"none\":", ""},
        {"BinaryWithBytesAfter", binary("x", {tri1}, 7), "\"x\": 3",
         "The binary STL has 7 bytes after its last triangle, which are not read\n"},
        {"BinaryCountBeyondTheFile", binary("x", {tri1}, 0, 3), "refused",
         "The binary STL counts 3 triangles, which need 234 bytes; the file has 134\n"},
        {"BinaryCountOfAllOnes", binary("x", {tri1}, 0, 0xFFFFFFFF), "refused",
         "The binary STL counts 4294967295 triangles, which need 214748364834 bytes; the file has 134\n"},
        {"TooShortForBinary", text("abc"), "refused", "The file is too short for a binary STL: 3 bytes\n"},
        {"EmptyFile", text(""), "refused", "The file is too short for a binary STL: 0 bytes\n"},
        {"SolidWithTruncatedBinary", binary("solid x", {tri1}, 0, 2), "refused",
         "The binary STL counts 2 triangles, which need 184 bytes; the file has 134\n"},
        {"SolidWithBinaryBytesAfter", binary("solid x", {tri1}, 3), "\"x\": 3",
         "The binary STL has 3 bytes after its last triangle, which are not read\n"},

        // Text: a layer per solid, named by its line, else by the file.
        {"TextOneSolid", text("solid part\n" + facet3 + "endsolid part\n"), "\"part\": 3", ""},
        {"TextTwoSolids", text("solid a\n" + facet3 + facet3 + "endsolid a\nsolid b\n" + facet3 + "endsolid b\n"),
         "\"a\": 3 3; \"b\": 3", ""},
        {"TextEmptySolidIsALayer", text("solid a\nendsolid a\nsolid b\n" + facet3 + "endsolid\n"), "\"a\":; \"b\": 3",
         ""},
        {"TextUnnamedSolid", text("solid\n" + facet3 + "endsolid\n"), "\"m\": 3", ""},
        {"TextNameWithBlanks", text("solid  my part \t\r\n" + facet3 + "endsolid my part\n"), "\"my part\": 3", ""},
        {"TextUpperCaseKeywords",
         text("SOLID P\nFACET NORMAL 0 0 1\nOUTER LOOP\nVERTEX 0 0 0\nVERTEX 1 0 0\nVERTEX 0 1 0\nENDLOOP\n"
              "ENDFACET\nENDSOLID P\n"),
         "\"P\": 3", ""},
        {"TextCrLfAndTabs",
         text("solid t\r\n\tfacet normal 0 0 1\r\n\t\touter loop\r\n\t\t\tvertex 0 0 0\r\n"
              "\t\t\tvertex 1 0 0\r\n\t\t\tvertex 0 1 0\r\n\t\tendloop\r\n\tendfacet\r\nendsolid t\r\n"),
         "\"t\": 3", ""},
        {"TextOnOneLine",
         text("solid o facet normal 0 0 1 outer loop vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 endloop endfacet\n"
              "endsolid"),
         // The name is the rest of the line, cut to its field.
         "\"o facet normal 0 0 1 outer loop vertex 0 0 0 vertex 1 0 0 verte\":", ""},
        {"TextFacetOnOneLine",
         text("solid o\nfacet normal 0 0 1 outer loop vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 endloop endfacet "
              "facet outer loop vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 endloop endfacet\nendsolid"),
         "\"o\": 3 3", ""},
        {"TextFacetWithoutNormal",
         text("solid n\nfacet\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
              "endloop\nendfacet\nendsolid\n"),
         "\"n\": 3", ""},
        {"TextNormalOfTwoNumbers",
         text("solid n\nfacet normal 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
              "vertex 0 1 0\nendloop\nendfacet\nendsolid\n"),
         "\"n\": 3", ""},
        {"TextWithoutEndsolid", text("solid open\n" + facet3), "\"open\": 3", ""},
        {"TextLeadingBlankLines", text("\n\n  solid s\n" + facet3 + "endsolid s\n"), "\"s\": 3", ""},
        // Polygons: quads kept, larger ones a fan of quads and a triangle.
        {"TextQuadIsKept", text("solid q\n" + loop_of(4) + "endsolid\n"), "\"q\": 4", ""},
        {"TextPentagon", text("solid p\n" + loop_of(5) + "endsolid\n"), "\"p\": 4 3", ""},
        {"TextHexagon", text("solid p\n" + loop_of(6) + "endsolid\n"), "\"p\": 4 4", ""},
        {"TextHeptagon", text("solid p\n" + loop_of(7) + "endsolid\n"), "\"p\": 4 4 3", ""},
        {"TextLoopOfTwoLeftOut", text("solid p\n" + loop_of(2) + facet3 + loop_of(0) + "endsolid\n"), "\"p\": 3",
         "A facet with fewer than three vertices is left out\nA facet with fewer than three vertices is left out\n"},

        // Refusals of the text form, each naming its line.
        {"TextWithoutFacet", text("solid x\nvertex 0 0 0\n"), "refused",
         "Text STL, line 2: expected \"facet\" or \"endsolid\", found \"vertex\"\n"},
        {"TextSolidInsideSolid", text("solid x\n" + facet3 + "solid y\n"), "refused",
         "Text STL, line 9: expected \"facet\" or \"endsolid\", found \"solid\"\n"},
        {"TextWithoutOuterLoop", text("solid x\nfacet normal 0 0 1\nvertex 0 0 0\n"), "refused",
         "Text STL, line 3: expected \"outer loop\", found \"vertex\"\n"},
        {"TextOuterWithoutLoop", text("solid x\nfacet normal 0 0 1\nouter\nvertex 0 0 0\n"), "refused",
         "Text STL, line 4: expected \"outer loop\", found \"vertex\"\n"},
        {"TextVertexOfTwoNumbers", text("solid x\nfacet\nouter loop\nvertex 0 1\nvertex 1 1 1\n"), "refused",
         "Text STL, line 5: expected a vertex's three numbers, found \"vertex\"\n"},
        {"TextVertexNotANumber", text("solid x\nfacet\nouter loop\nvertex 0 1 2x\n"), "refused",
         "Text STL, line 4: expected a vertex's three numbers, found \"2x\"\n"},
        {"TextStrayWordInLoop", text("solid x\nfacet\nouter loop\nvertex 0 1 2\nvertices\n"), "refused",
         "Text STL, line 5: expected \"vertex\" or \"endloop\", found \"vertices\"\n"},
        {"TextWithoutEndfacet", text("solid x\nfacet\nouter loop\nvertex 0 1 2\nendloop\nendsolid\n"), "refused",
         "Text STL, line 6: expected \"endfacet\", found \"endsolid\"\n"},
        {"TextEndsInsideAFacet", text("solid x\nfacet\nouter loop\nvertex 0 1 2\n"), "refused",
         "Text STL, line 5: expected \"vertex\" or \"endloop\", found the end of the file\n"},
        {"TextEndsInsideAVertex", text("solid x\nfacet\nouter loop\nvertex 0 1"), "refused",
         "Text STL, line 4: expected a vertex's three numbers, found the end of the file\n"},
        {"TextNulByte", text(raw("solid x\nfacet\nouter loop\nvertex 0 1 2\n\0endloop")), "refused",
         "Text STL, line 5: expected \"vertex\" or \"endloop\", found a NUL byte\n"},
        {"TextNotBeginningWithSolid", text("solid\n\x01"), "refused",
         "Text STL, line 2: expected \"facet\" or \"endsolid\", found \"?\"\n"},
    };
    return all;
}

class StlCases : public testing::TestWithParam<Case> {};
// The generator copies the cases into the parameters, and the labels make the test names, so a
// failure can be run again alone by its label.
INSTANTIATE_TEST_SUITE_P(Table, StlCases, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_P(StlCases, GivesThisAndSaysThis)
{
    const Case& c = GetParam();
    const Read r = read_file_named("m.stl", c.input);
    // A refused file and a model with wrong facets fail in the same comparison, since "refused"
    // can't be a summary: those begin with a quote or are empty.
    EXPECT_EQ(r.model ? summary(*r.model) : "refused", c.gives);
    // The log is compared for successful reads too, so an unexpected warning fails the case.
    EXPECT_EQ(r.log, c.log);
    if (r.model) {
        EXPECT_STREQ(r.model->model_type(), "STL");
        EXPECT_EQ(r.model->validate(), 0);
    }
}

// From memory the bytes read the same, but that a layer the file leaves
// unnamed has no file to be named by.
TEST_P(StlCases, FromMemoryTheSameButTheFileName)
{
    const Case& c = GetParam();
    const Read file = read_file_named("m.stl", c.input);
    const Read memory = read_memory(c.input);
    // Stops here if only one of the two was read, as the lines below use both models.
    ASSERT_EQ(file.model != nullptr, memory.model != nullptr);
    EXPECT_EQ(memory.log, file.log);
    // For a refused input the equal logs are the whole result.
    if (!file.model) return;
    ASSERT_EQ(memory.model->nlayers, file.model->nlayers);
    for (int32_t i = 0; i < file.model->nlayers; i++) {
        Layer& a = *file.model->layers[i];
        Layer& b = *memory.model->layers[i];
        // Such a name can only have come from m.stl, so the layer read from memory must have none.
        // It is then given the same name, so that the images can be compared whole, with no field
        // left out.
        if (std::string(a.name) == "m") {
            EXPECT_STREQ(b.name, "");
            copy_name(b.name, "m");
        }
    }
    EXPECT_EQ(image_of(*memory.model), image_of(*file.model));
}

// The corners in the file's order, exactly; the fourth unused; no colour.
TEST(StlFacets, CornersExactlyAndTheFourthUnused)
{
    // The values are ones a conversion or a tidy-up would change: a NaN, an infinity, a negative
    // zero and a very small number.
    const Read b = read_memory(binary("b", {{1.5f, -2.25f, 1e-30f, NAN, INFINITY, -0.0f, 7, 8, 9}}));
    ASSERT_TRUE(b.model);
    const Layer& l = *b.model->layers[0];
    ASSERT_EQ(l.nfacets, 1);
    const float want[9] = {1.5f, -2.25f, 1e-30f, NAN, INFINITY, -0.0f, 7, 8, 9};
    // Compares the 36 bytes of three corners. Comparing as floats would fail on the NaN, which
    // equals nothing, and would let -0 pass for 0.
    EXPECT_EQ(memcmp(l.facets[0].corner, want, sizeof want), 0);
    EXPECT_FALSE(corner_used(l.facets[0].corner[3]));
    // -1 in each part is how a layer says it has no colour.
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(l.diffuse[k], -1.0f);
    EXPECT_EQ(l.transparency, 0);

    const Read t = read_memory(text("solid p\n" + loop_of(5) + "endsolid\n"));
    ASSERT_TRUE(t.model);
    // The same pentagon as in the table, where only the sizes 4 and 3 are seen; here the corners
    // themselves are checked.
    const std::vector<Face> f = faces_of(*t.model->layers[0]);
    // A fan from the first corner: 0 1 2 3, then 0 3 4.
    auto at = [](int i) { return Vertex{float(i), float(i * i), 0}; };
    expect_same_faces(f, {{at(0), at(1), at(2), at(3)}, {at(0), at(3), at(4)}}, "pentagon");
}

// Text numbers read as strtof reads them, correctly rounded to float: the
// forms the fast path takes and those it leaves to fast_float.
TEST(StlNumbers, ReadAsStrtofReadsThem)
{
    // Besides plain forms, the list has numbers at the edges of float. 16777217 and 16777219 lie
    // halfway between two floats and go to the even one, 16777216 and 16777220. 1e39 is too large
    // and gives infinity, 1e-50 too small and gives 0. The two long numbers beginning
    // 1.00000005960464477539 lie just below and just above the middle between 1 and the next
    // float, so they round apart, which a parser that drops late digits would miss.
    const std::vector<std::string> numbers = {"0",
                                              "-0",
                                              "1",
                                              "+1.5",
                                              "-2.25",
                                              ".5",
                                              "5.",
                                              "1e3",
                                              "1E-3",
                                              "-1.5e+2",
                                              "0.333333343",
                                              "3.40282347e+38",
                                              "3.4028236e38",
                                              "1e39",
                                              "-1e39",
                                              "1e-39",
                                              "1.4e-45",
                                              "1e-50",
                                              "16777217",
                                              "16777219",
                                              "0.1",
                                              "123456789012345678901234567890",
                                              "1.00000005960464477539",
                                              "1.0000000596046447753906251",
                                              "0.000000000000000000000000000000000000011754943",
                                              "inf",
                                              "-inf",
                                              "nan",
                                              "2.5000001",
                                              "7.038531e-26",
                                              "4.7019774e-38"};
    std::string file = "solid n\n";
    // Three numbers make the first vertex of a facet; the other two vertices are zeros that only
    // complete the triangle.
    for (size_t i = 0; i + 2 < numbers.size(); i += 3)
        file += "facet outer loop vertex " + numbers[i] + " " + numbers[i + 1] + " " + numbers[i + 2] +
                " vertex 0 0 0 vertex 0 0 0 endloop endfacet\n";
    const Read r = read_memory(text(file));
    ASSERT_TRUE(r.model) << r.log;
    const Layer& l = *r.model->layers[0];
    ASSERT_EQ(size_t(l.nfacets), numbers.size() / 3);
    for (size_t i = 0; i < size_t(l.nfacets) * 3; i++) {
        const float want = strtof(numbers[i].c_str(), nullptr);
        // Number i is in facet i / 3, coordinate i % 3 of its first corner: number 7 is the y of
        // facet 2. This counts on x, y and z lying next to each other as floats.
        const float got = (&l.facets[i / 3].corner[0].x)[i % 3];
        // Bits are compared, so the sign of zero counts. Two NaNs pass whatever their bits, as the
        // text "nan" does not fix them.
        EXPECT_EQ(memcmp(&got, &want, 4) == 0 || (std::isnan(got) && std::isnan(want)), true)
            << numbers[i] << ": " << got << " " << want;
    }
}

// Every float of a wide sample, written as our writer writes it, reads back
// bit for bit; so do its forms with up to 17 digits.
TEST(StlNumbers, EveryFormOfASampleReadsBack)
{
    // A fixed start makes every run test the same numbers, so a failure can be repeated.
    uint32_t x = 2024;
    std::string file = "solid n\n";
    std::vector<float> want;
    for (int i = 0; i < 30000; i++) {
        float v[3];
        for (float& f : v) {
            // The product wraps at 32 bits, which is defined for unsigned numbers. The result's
            // bits are then taken as a float, which spreads the sample over all magnitudes,
            // subnormals included.
            x = x * 1664525u + 1013904223u;
            memcpy(&f, &x, 4);
            // Infinities and NaNs are replaced by a fraction between 0 and 142.7 or so, to keep
            // the sample to finite numbers.
            if (!std::isfinite(f)) f = float(x % 1000) / 7;
        }
        char buf[3][40];
        for (int k = 0; k < 3; k++) {
            // Runs from 6 to 17 digits, and the three coordinates of one facet have different
            // lengths: 6, 7 and 8 for the first.
            const int digits = 6 + (i + k) % 12;
            snprintf(buf[k], sizeof buf[k], "%.*g", digits, double(v[k]));
            // The expected value is read from the printed text, not taken from v: under 9 digits
            // the text may stand for a neighbouring float, and the importer can only be held to
            // what the file says.
            want.push_back(strtof(buf[k], nullptr));
        }
        file += std::string("facet outer loop vertex ") + buf[0] + " " + buf[1] + " " + buf[2] +
                " vertex 0 0 0 vertex 0 0 0 endloop endfacet\n";
    }
    const Read r = read_memory(text(file));
    ASSERT_TRUE(r.model) << r.log;
    const Layer& l = *r.model->layers[0];
    ASSERT_EQ(size_t(l.nfacets), want.size() / 3);
    for (size_t i = 0; i < want.size(); i++) {
        const float got = (&l.facets[i / 3].corner[0].x)[i % 3];
        // Stops at the first difference, so that a broken parser does not print up to 90000
        // failures.
        ASSERT_EQ(memcmp(&got, &want[i], 4), 0) << i << ": " << got << " " << want[i];
    }
}

// The content test: binary by the size its count implies, text by "solid".
TEST(StlChoice, BySizeThenBySolid)
{
    struct Sniff {
        Bytes bytes;
        Format format;
    };
    // By content alone the size must fit the count exactly: one byte more and the file is unknown,
    // though the importer reads such a file with a warning once the format is settled. "solid"
    // must be a whole word, in either case and after blanks, so "solidity" does not count.
    const std::vector<Sniff> sniffs = {
        {binary("solid x", {tri1}), format_stl},
        {binary("anything", {tri1, tri2}), format_stl},
        {binary("anything", {tri1}, 1), format_unknown},
        {text("solid x\n"), format_stl},
        {text("  \nSoLiD\n"), format_stl},
        {text("solid"), format_stl},
        {text("solidity\n"), format_unknown},
        {text("0\nSECTION\n"), format_dxf},
    };
    for (const Sniff& s : sniffs)
        EXPECT_EQ(content_format(s.bytes.data(), s.bytes.size()), s.format)
            << std::string(s.bytes.begin(), s.bytes.begin() + std::min<size_t>(8, s.bytes.size()));
    // The name has no extension, so only the content can decide. The header is all zeros, so the
    // layer's name below must come from the file.
    TempFile f("sniffed", binary("", {tri1}));
    EXPECT_EQ(choose_format(f.path.c_str()), format_stl);
    std::unique_ptr<Vistrel> m(load_file(f.path.c_str(), capture_log));
    ASSERT_TRUE(m);
    EXPECT_STREQ(m->layers[0]->name, "sniffed");
}

// Every allocation of a read failing in turn: no model, the one message,
// nothing left allocated.
TEST(StlMemory, EveryAllocationFailsWithTheMessage)
{
    // One binary and one text input, as the two are read by different paths; the text has two
    // solids and a heptagon, so that layers and split facets are allocated too.
    for (const Bytes& input : {binary("b", {tri1, tri2}), text("solid a\n" + facet3 + loop_of(7) +
                                                               "endsolid\nsolid b\n" + facet3 + "endsolid\n")}) {
        TempFile f("alloc.stl", input);
        int64_t count;
        {
            // A first read with nothing failing counts the allocations, which sets how far the
            // loop below goes.
            AllocWatch all;
            std::unique_ptr<Vistrel> m(load_file(f.path.c_str(), capture_log));
            ASSERT_TRUE(m);
            count = all.asked();
        }
        // Guards against a loop that runs hardly at all and so passes without testing anything.
        ASSERT_GT(count, 2);
        const std::string message =
            "Not enough memory to read file: " + f.path + "\nError reading file: \"" + f.path + "\"\n";
        for (int64_t i = 0; i < count; i++) {
            // A new watch for each round, set to fail request number i; it is made before the load
            // so that the count starts with it.
            AllocWatch w(i);
            captured_log().clear();
            Vistrel* m = load_file(f.path.c_str(), capture_log);
            // Shows that the failure really took place; without this a read that asked for less
            // than the first would pass unnoticed.
            EXPECT_TRUE(w.failed()) << i;
            // Only the huge-page advice may fail unseen.
            if (m) {
                delete m;
                continue;
            }
            EXPECT_EQ(captured_log(), message) << i;
            // Checked after a refusal, when everything the read had built up to the failure must
            // have been freed.
            EXPECT_EQ(w.live_blocks(), 0) << i;
        }
    }
}

// ---- The round trip: the real files through our STL writer and back -------

class StlRoundTrip : public testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(Files, StlRoundTrip, testing::ValuesIn(model_files()),
                         [](const auto& info) { return test_name(info.index, info.param); });

// Binary: one layer of every layer's faces, each triangle corner by corner
// as the writer split them. Text: a solid per layer with faces, named as
// the file names it.
TEST_P(StlRoundTrip, SameTrianglesBitForBit)
{
    // The list holds files of all kinds, some of which the loader refuses; those have nothing to
    // write and are skipped.
    std::unique_ptr<Vistrel> m(load_file(GetParam().c_str(), capture_log));
    if (!m) GTEST_SKIP() << "not read";
    std::vector<std::vector<Face>> per_layer;
    std::vector<Face> all;
    for (int32_t i = 0; i < m->nlayers; i++) {
        const std::vector<Face> t = triangles(written_faces(*m->layers[i]));
        // A layer without faces gets no solid in the text file, so it is left out here to keep
        // entry i matched with solid i.
        if (!t.empty()) per_layer.push_back(t);
        all.insert(all.end(), t.begin(), t.end());
    }
    for (bool ascii : {false, true}) {
        const std::string path = temp_dir() + "/round" + (ascii ? "_text" : "") + ".stl";
        captured_log().clear();
        // The return skips the text form too: a model with bad indices can't be written in either.
        if (write_file(*m, path.c_str(), WriteOptions{ascii, native_form}, capture_log) != 0) {
            // A model whose faces name vertices it does not have is no file.
            EXPECT_NE(captured_log().find("Layer "), std::string::npos) << captured_log();
            return;
        }
        captured_log().clear();
        std::unique_ptr<Vistrel> back(load_file(path.c_str(), capture_log));
        ASSERT_TRUE(back) << captured_log();
        EXPECT_EQ(captured_log(), "");
        EXPECT_STREQ(back->model_type(), "STL");
        if (!ascii) {
            ASSERT_EQ(back->nlayers, 1);
            // This is the text the writer puts in the binary header, read back by the rule that a
            // printable header names the layer.
            EXPECT_STREQ(back->layers[0]->name, "binary STL written by vistrel");
            expect_same_faces(faces_of(*back->layers[0]), all, path);
            continue;
        }
        if (per_layer.empty()) {
            // The writer's file for a model without faces: one empty solid.
            ASSERT_EQ(back->nlayers, 1);
            EXPECT_EQ(back->layers[0]->nfacets, 0);
            continue;
        }
        ASSERT_EQ(size_t(back->nlayers), per_layer.size());
        // The names are taken from the written file, not from the model, so the test holds the
        // reader to what the file says, whatever the writer made of a layer's name.
        const Bytes written = read_file_bytes(path);
        const std::string t(written.begin(), written.end());
        // Always stands at the start of a line, so "endsolid" lines do not match "solid ".
        size_t at = 0;
        for (size_t i = 0; i < per_layer.size(); i++) {
            // The next line that begins a solid.
            while (at < t.size() && t.compare(at, 6, "solid ") != 0)
                at = t.find('\n', at) + 1;
            ASSERT_LT(at, t.size());
            const size_t nl = t.find('\n', at);
            char name[name_size];
            // The 6 is the length of "solid ": for a line "solid abc" starting at 0 the line ends
            // at 9, and 9 - 0 - 6 leaves the 3 characters of the name. copy_name fits it to the
            // field as for a layer's own name.
            copy_name(name, t.c_str() + at + 6, nl - at - 6);
            EXPECT_STREQ(back->layers[i]->name, name);
            at = nl + 1;
            expect_same_faces(faces_of(*back->layers[i]), per_layer[i], path + " solid " + std::to_string(i));
        }
    }
}

// ---- Debian's STL files against assimp ---------------------------------------

std::vector<std::string> stl_files()
{
    return files_with_extension({"/usr/share/assimp/models", "/usr/share/openscad"}, ".stl");
}

class StlAgainstAssimp : public testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(Files, StlAgainstAssimp, testing::ValuesIn(stl_files()),
                         [](const auto& info) { return test_name(info.index, info.param); });

// The vertex lines' numbers, read with strtof.
std::vector<float> vertex_numbers(const std::string& path)
{
    const Bytes b = read_file_bytes(path);
    const std::string t(b.begin(), b.end());
    std::vector<float> out;
    // Steps over the word's six letters each time, so the same one is not found again. The numbers
    // come out in file order, three to a vertex.
    for (size_t at = 0; (at = t.find("vertex", at)) != std::string::npos; at += 6) {
        const char* p = t.c_str() + at + 6;
        for (int k = 0; k < 3; k++) {
            char* next;
            // strtof skips the blanks before a number and sets next just after it, where the
            // following one begins.
            out.push_back(strtof(p, &next));
            p = next;
        }
    }
    return out;
}

TEST_P(StlAgainstAssimp, SameFacesCornerByCorner)
{
    const std::string& path = GetParam();
    const std::string file = std::filesystem::path(path).filename().string();
    captured_log().clear();
    std::unique_ptr<Vistrel> m(load_file(path.c_str(), capture_log));
    // Files neither reads: an empty file, and two whose vertex lines hold
    // words where numbers belong. assimp leaks what it made of those, so
    // it is asked in a process of its own.
    if (file == "empty.stl" || file == "invalidvertex.stl" || file == "unparseable.stl") {
        EXPECT_FALSE(m);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child reports by its exit status, 0 if assimp refused the file. _exit leaves without
        // the exit handlers, so neither the tests' own clean-up nor a leak check at exit runs in
        // the child.
        if (child == 0) {
            Assimp::Importer importer;
            _exit(importer.ReadFile(path, 0) ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit status, so a crash in assimp fails here and is
        // not taken for a refusal.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "assimp read " << file;
        return;
    }
    // The importer owns the scene, so it must outlive every use of s below.
    Assimp::Importer importer;
    const aiScene* s = importer.ReadFile(path, 0);
    ASSERT_TRUE(m) << captured_log();
    ASSERT_NE(s, nullptr) << importer.GetErrorString();
    EXPECT_EQ(captured_log(), "");
    ASSERT_EQ(unsigned(m->nlayers), s->mNumMeshes);
    const Bytes head = read_file_bytes(path);
    const bool text = !STL::is_binary(head.data(), head.size(), head.size());
    std::vector<Face> ours_all;
    for (int32_t i = 0; i < m->nlayers; i++) {
        std::vector<Face> ours = faces_of(*m->layers[i]);
        // Collected before the cut below, so that the check of the numbers at the end still sees a
        // quad's fourth corner.
        ours_all.insert(ours_all.end(), ours.begin(), ours.end());
        // A loop of four vertices is a quad here; assimp keeps its first
        // three corners.
        if (file == "toomanyvertices.stl")
            for (Face& f : ours)
                f.resize(3);
        expect_assimp_faces(ours, assimp_faces(*s->mMeshes[i]), text, file + " solid " + std::to_string(i));
    }
    // The text's numbers are read exactly, where assimp's parser may round
    // them a unit off.
    if (text) {
        // Laid out flat as x, y, z in file order, to match vertex_numbers. This holds for facets
        // of three or four vertices; a pentagon, split into 4 and 3, would give seven corners for
        // five vertex lines.
        std::vector<float> corners;
        for (const Face& f : ours_all)
            for (const Vertex& v : f)
                corners.insert(corners.end(), {v.x, v.y, v.z});
        const std::vector<float> numbers = vertex_numbers(path);
        // Has to come before the comparison of bytes, which reads as many numbers from both.
        ASSERT_EQ(corners.size(), numbers.size());
        // An empty vector's data may be null, which memcmp must not be given even for a length of
        // 0.
        EXPECT_TRUE(corners.empty() || memcmp(corners.data(), numbers.data(), 4 * corners.size()) == 0);
    }
}

} // namespace
