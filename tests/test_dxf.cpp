// The DXF importer: pairing, entity dispatch, layers and colours, mesh
// vertices and face records, polygon meshes, 3DFACEs, blocks placed by
// INSERTs, MESH entities, binary DXF, line ends, and real files.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "formats/formats.h"
#include "reader_dxf/dxf.h"
#include "reader_dxf/dxf_scan.h"

using namespace vistrel;

// GCC 12 at -O3 warns of an overlapping copy inside std::string's replace
// wherever a literal is put before a string ("m" + std::to_string(i)): a
// false positive, GCC bugs 105329 and 105651.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

// Found by argument lookup, so they stand beside FacetIdx.
namespace vistrel {
// Element comparison for EXPECT_EQ and ElementsAre on FacetIdx values. A missing corner's -1 takes
// part like any other number, so {1,2,3,-1} and {1,2,3,4} differ, and so do the same corners in
// another order.
bool operator==(const FacetIdx& a, const FacetIdx& b)
{
    // Comparing bytes is enough here because the four slots are integers: equal numbers have equal
    // bytes. The size comes from the array itself, so only the corner numbers are compared.
    return memcmp(a.idx, b.idx, sizeof a.idx) == 0;
}

// GoogleTest calls this when a comparison fails, so a wrong face shows as {1,2,4,3} instead of a
// dump of its bytes.
void PrintTo(const FacetIdx& f, std::ostream* os)
{
    *os << "{" << f.idx[0] << "," << f.idx[1] << "," << f.idx[2] << "," << f.idx[3] << "}";
}
} // namespace vistrel

namespace {

using testing::ElementsAre;

// A string literal whole, NULs included.
template <size_t N> std::string raw(const char (&s)[N])
{
    // N counts the NUL the compiler puts after a literal, so N - 1 drops that one and keeps those
    // written inside: raw("AB\0C") has four bytes. Building a std::string from the bare pointer
    // would stop at the first NUL and lose what the NUL cases are about.
    return std::string(s, N - 1);
}

// Compact pairs: "0 LAYER|2 Wall|62 1", each pair split at its first blank.
std::string dxf(const std::string& compact, const std::string& eol = "\n")
{
    std::string out;
    size_t start = 0;
    // The test is <= so that an empty last pair still gives its two lines. After the last pair
    // `bar` is the size and `start` one past it, which ends the loop.
    while (start <= compact.size()) {
        size_t bar = compact.find('|', start);
        if (bar == std::string::npos) bar = compact.size();
        const std::string pair = compact.substr(start, bar - start);
        // Only the first blank separates; later ones belong to the value. "0  3DFACE" therefore
        // gives the value " 3DFACE" with its leading blank, which the cases on trimming depend on.
        const size_t blank = pair.find(' ');
        // With no blank in the pair, `blank` is npos: substr(0, npos) takes the whole pair as the
        // code and the value line is left empty. "8 " gives an empty value too, as the cases of
        // unnamed layers need.
        out += pair.substr(0, blank) + eol + (blank == std::string::npos ? "" : pair.substr(blank + 1)) + eol;
        start = bar + 1;
    }
    return out;
}

// Bytes as the scan is given them: followed by the padding's zeros.
PaddedText padded(const std::string& bytes)
{
    // The result owns the text, so callers must keep it in a variable while they use pointers from
    // data(). A failed assign is recorded as a test failure but does not stop the test.
    PaddedText t;
    EXPECT_TRUE(t.assign(bytes.data(), bytes.size()));
    return t;
}

// The outcome of one read: its return code, the model it filled, and what it logged. An empty log
// means the read said nothing, which many tests require.
struct Loaded {
    int rc;
    std::unique_ptr<DXF> model;
    std::string log;
};

// Reads an existing path into a new model. The model is made with a null name so that the log
// function can be set before anything is read; with a name, the constructor would read at once and
// its messages would miss the capture.
Loaded load_path(const std::string& path)
{
    Loaded r{0, std::make_unique<DXF>(nullptr), {}};
    // The captured log is shared by the reads of a test, so it is emptied first. Otherwise
    // messages of an earlier read would be taken for this one's.
    captured_log().clear();
    r.model->setlog(capture_log);
    r.rc = r.model->read_file(path.c_str());
    // A copy, so that a test may hold two Loaded values, such as a text and a binary read, and the
    // second read does not change the log of the first.
    r.log = captured_log();
    return r;
}

// Writes the bytes to a temporary file and reads that, so the tests built on it go through
// read_file and its window, not through the buffer held whole. The text must already be in file
// form; compact pairs go through dxf() first.
Loaded load(const std::string& text)
{
    TempFile f("in.dxf", text);
    return load_path(f.path);
}

// One entry per layer: "name" vertices/facetidx/facets.
std::string summary(const Vistrel& m)
{
    // Layers are listed in the order the model holds them, so a comparison with this string also
    // checks the order in which they were made. One 3DFACE on layer A reads "A" 0/0/1, and a model
    // without layers gives an empty string.
    std::string s;
    for (int32_t i = 0; i < m.nlayers; i++) {
        const Layer& l = *m.layers[i];
        if (i) s += "; ";
        s += "\"" + std::string(l.name) + "\" " + std::to_string(l.nvertices) + "/" + std::to_string(l.nfacetidx) +
             "/" + std::to_string(l.nfacets);
    }
    return s;
}

// Copies the stored face records into a vector so that matchers can compare and print them. With a
// count of zero both ends are the same pointer, null included, and the vector is empty.
std::vector<FacetIdx> facetidx_of(const Layer& l)
{
    return std::vector<FacetIdx>(l.facetidx, l.facetidx + l.nfacetidx);
}

// Every vertex number within the layer's vertices, or -1 for no corner.
bool numbers_in_range(const Vistrel& m)
{
    // Numbers count from 1 within their own layer, so 0 fails as well as nvertices + 1. A mesh
    // whose offset was taken from the wrong layer or the wrong mesh usually shows up here, as a
    // number past the layer's last vertex.
    for (int32_t i = 0; i < m.nlayers; i++) {
        const Layer& l = *m.layers[i];
        for (int32_t k = 0; k < l.nfacetidx; k++)
            for (int32_t v : l.facetidx[k].idx)
                if (v != -1 && (v < 1 || v > l.nvertices)) return false;
    }
    return true;
}

// A polyface mesh: `nv` vertices (x = 1..nv) and the given face records.
// `more` are pairs for the POLYLINE; its vertices and face records name
// its layer unless given another.
std::string polyface(const std::string& layer, int nv, const std::vector<std::vector<int>>& faces,
                     const std::string& more = "", const std::string& vertex_layer = "",
                     const std::string& face_layer = "")
{
    // The result has no bar at either end, so callers join pieces with "|" and add the EOF pair
    // themselves. Group 70 tells the kinds apart: 64 on the POLYLINE, 192 (128 + 64) on a vertex,
    // 128 alone on a face record.
    std::string s = "0 POLYLINE|8 " + layer + "|66 1|70 64|71 " + std::to_string(nv) + "|72 " +
                    std::to_string(faces.size()) + (more.empty() ? "" : "|" + more);
    for (int i = 1; i <= nv; i++)
        s += "|0 VERTEX|8 " + (vertex_layer.empty() ? layer : vertex_layer) + "|10 " + std::to_string(i) +
             "|20 0|30 0|70 192";
    // Corner k is written under group 71 + k: the face {1, 2, 3} gives "71 1|72 2|73 3" and no
    // group 74, which the reader must store as a fourth corner of -1. Negative numbers are passed
    // through as they are, for the cases of invisible edges.
    for (const auto& f : faces) {
        s += "|0 VERTEX|8 " + (face_layer.empty() ? layer : face_layer) + "|10 0|20 0|30 0|70 128";
        for (size_t k = 0; k < f.size(); k++)
            s += "|" + std::to_string(71 + k) + " " + std::to_string(f[k]);
    }
    return s + "|0 SEQEND";
}

// A polygon mesh of m x n vertices with the POLYLINE flags given.
std::string grid_mesh(const std::string& layer, int flags, int m, int n, int vertex_flags = 64)
{
    // `flags` must hold 16 to make it a polygon mesh; adding 1 closes it in M and 32 closes it in
    // N. Groups 71 and 72 carry m and n.
    std::string s = "0 POLYLINE|8 " + layer + "|66 1|70 " + std::to_string(flags) + "|71 " + std::to_string(m) +
                    "|72 " + std::to_string(n);
    // Vertices are written row by row, n to a row, with x counting from 0. The vertex at row i and
    // column j thus gets number i * n + j + 1 in a mesh that starts its layer.
    for (int i = 0; i < m * n; i++)
        s += "|0 VERTEX|8 " + layer + "|10 " + std::to_string(i) + "|20 0|30 0|70 " + std::to_string(vertex_flags);
    return s + "|0 SEQEND";
}

// A value as test names show it: tabs written out, blanks kept visible.
std::string quoted(const char* text)
{
    // The brackets show where the value begins and ends, so an empty value prints as [] and blanks
    // at either end can be seen.
    std::string out = "[";
    for (const char* c = text; *c; c++)
        out += *c == '\t' ? std::string("\\t") : std::string(1, *c);
    return out + "]";
}

// ---- Structure: which layers a text gives, with their element counts -------

// What a read says of a file of `size` bytes that ends before its EOF marker.
std::string ends_early(size_t size)
{
    // `size` is the number of bytes handed to the read, counting from the start of the file, so a
    // prefix of n bytes must report exactly n.
    return "The file ends at byte " + std::to_string(size) + ", before its EOF marker.\n";
}

// A case's log: that message for its text's size.
const std::string cut_short = "(ends early)";

// One row of the table: bytes as they stand in the file, and the summary() they must give. A row
// that names no log expects a silent read, so a text without an EOF marker has to name cut_short
// or another message.
struct StructureCase {
    const char* name;
    std::string text;
    std::string layers;
    std::string log = "";
};

// Prints the name alone; without it a failure would dump the whole text of the case.
void PrintTo(const StructureCase& c, std::ostream* os)
{
    *os << c.name;
}

// The table serves the Structure tests and, through sweep_cases, the truncation and window tests,
// so a row added here is also read at each shorter length and through each window size. A text
// should stay short, as that sweep reads it once per byte.
const std::vector<StructureCase>& structure_cases()
{
    // Byte positions in messages count from 0: "0\n3DFACE\n8\nAB" is 2 + 7 + 2 + 2 = 13 bytes, so
    // the NUL after it is at byte 13. In BinaryDxfOfNoKnownCode the 22-byte sentinel is followed
    // by code 0 and a one-character text with its NUL, three bytes, so the S of SECTION at byte 25
    // is taken as code 83. In MissingLinePutsPairsOutOfStep the lost value shifts the pairs, EOF
    // lands on a code line, and the file counts as cut short.
    static const std::vector<StructureCase> cases = {
        // Pairing.
        {"LineFeeds", "0\nLAYER\n2\nA\n0\n3DFACE\n8\nA\n0\nEOF\n", "\"A\" 0/0/1"},
        {"CarriageReturns", "0\r\nLAYER\r\n2\r\nA\r\n0\r\n3DFACE\r\n8\r\nA\r\n0\r\nEOF\r\n", "\"A\" 0/0/1"},
        {"RightAlignedCodes", "  0\nLAYER\n  2\nA\n  0\n3DFACE\n  8\nA\n  0\nEOF\n", "\"A\" 0/0/1"},
        {"TabsAndSignBeforeCodes", "\t+0\nLAYER\n -2\nA\n02 \nB\n0\nEOF\n", "\"B\" 0/0/0"},
        {"NoLastLineFeed", "0\n3DFACE\n8\nA", "\"A\" 0/0/1", cut_short},
        {"StopsAfterLastDataPair", "0\n3DFACE\n8\nA\n", "\"A\" 0/0/1", cut_short},
        // A NUL ends the text, and the read says where.
        {"NulInValueEndsThere", raw("0\n3DFACE\n8\nAB\0C\n0\n3DFACE\n8\nD\n"), "\"AB\" 0/0/1",
         "A NUL byte at byte 13 ends the text.\n"},
        {"NulInCodeLineEndsScan", raw("0\n3DFACE\n8\nA\n1\0\n0\n3DFACE\n8\nB\n0\nEOF\n"), "\"A\" 0/0/1",
         "A NUL byte at byte 14 ends the text.\n"},
        {"NulStartingValueGivesEmptyValue", raw("0\n3DFACE\n8\n\0\n0\nEOF\n"), "\"\" 0/0/1",
         "A NUL byte at byte 11 ends the text.\n"},
        {"NulAfterTheEofMarkerEndsNothing", raw("0\n3DFACE\n8\nA\n0\nEOF\n\0\0\0"), "\"A\" 0/0/1"},
        {"PairsAfterTheEofMarkerStillRead", "0\nEOF\n0\n3DFACE\n8\nA\n", "\"A\" 0/0/1"},
        {"EofMarkerInAnyLetterCase", "0\n3DFACE\n8\nA\n  0\n Eof \n", "\"A\" 0/0/1"},
        {"EmptyFile", "", "", cut_short},
        {"OnlyACodeLine", "0\n", "", cut_short},
        {"NotDxf", "hello world\nthis is not a drawing\n", "", cut_short},
        {"BinaryDxfOfNoKnownCode", raw("AutoCAD Binary DXF\r\n\x1a\0\0\x03\x00SECTION"), "",
         "Group code 83 at byte 25 has no known value size; the rest of the file is not read.\n"},
        {"CarriageReturnsAlone", "0\rLAYER\r2\rA\r0\r3DFACE\r8\rA\r0\rEOF\r", "\"A\" 0/0/1"},
        {"CarriageReturnAloneAtTheEnd", "0\r3DFACE\r8\rA\r", "\"A\" 0/0/1", cut_short},
        {"MissingLinePutsPairsOutOfStep", "0\n3DFACE\n8\nA\n10\n0\n3DFACE\n8\nB\n0\nEOF\n", "\"A\" 0/0/1", cut_short},
        // Sections.
        {"InsideSections",
         dxf("0 SECTION|2 TABLES|0 TABLE|2 LAYER|0 LAYER|2 A|0 ENDTAB|0 ENDSEC|0 SECTION|2 ENTITIES|"
             "0 3DFACE|8 B|0 ENDSEC|0 EOF"),
         "\"A\" 0/0/0; \"B\" 0/0/1"},
        {"LowerCaseNames", dxf("0 layer|2 A|0 3dface|8 A|0 vertex|8 A|70 192|0 eof"), "\"A\" 1/0/1"},
        {"NamesMatchWhole", dxf("0 3DFACEX|8 A|0 VERTEXES|8 A|70 192|0 LAYERS|2 B|0 Layer|2 C|0 EOF"), "\"C\" 0/0/0"},
        {"BlanksAroundNamesDoNotCount", dxf("0  3DFACE|8 A|0 \tLAYER \t|2 B|0 VERTEX |8 A|70 192|0 Layer\t|2 C|0 EOF"),
         "\"A\" 1/0/1; \"B\" 0/0/0; \"C\" 0/0/0"},
        {"OtherEntitiesPassedOver", dxf("0 LINE|8 A|10 1|0 CIRCLE|8 B|0 INSERT|8 C|0 SEQEND|8 D|0 EOF"), ""},
        {"CommentsAnywhere", dxf("999 head|0 LAYER|999 note|2 A|0 3DFACE|999 x|8 A|0 EOF"), "\"A\" 0/0/1"},
        {"CommentAloneMakesAnUnnamedLayer", dxf("0 LAYER|999 note|0 EOF"), "\"\" 0/0/0"},
        {"LayerWithoutPairsAddsNone", dxf("0 LAYER|0 LAYER|2 B|0 EOF"), "\"B\" 0/0/0"},
        {"PairsBeforeAnyEntityDropped", dxf("2 A|8 B|10 1|0 EOF"), ""},
        {"LastEntityNeverEnded", dxf("0 VERTEX|8 V|70 192|0 3DFACE"), "\"V\" 1/0/0", cut_short},
        {"LastEntityEndedByFileEnd", dxf("0 VERTEX|8 V|70 192|0 3DFACE|10 1"), "\"V\" 1/0/0; \"0\" 0/0/1", cut_short},
        // Layers and names.
        {"NamesTrimmed", dxf("0 LAYER|2  \t Wall A \t|0 3DFACE|8 Wall A|0 3DFACE|8 \tWall A |0 EOF"),
         "\"Wall A\" 0/0/2"},
        {"NamesKeepInnerBlanks", dxf("0 3DFACE|8 Wall A|0 3DFACE|8 Wall B|0 EOF"),
         "\"Wall A\" 0/0/1; \"Wall B\" 0/0/1"},
        // Layer names are one whatever their letter case: the first
        // spelling names the layer. Bytes past ASCII are compared as they are.
        {"LetterCaseDoesNotCount", dxf("0 3DFACE|8 wall|0 3DFACE|8 WALL|0 3DFACE|8 Wall|0 EOF"), "\"wall\" 0/0/3"},
        {"EntrySpellingNamesTheLayer",
         dxf("0 LAYER|2 Wall|0 VERTEX|8 WALL|70 192|0 3DFACE|8 wAlL|0 MESH|8 wall|92 1|10 0|20 0|30 0|0 EOF"),
         "\"Wall\" 2/0/1"},
        {"LetterCaseBeyondAsciiCounts", dxf("0 3DFACE|8 \xC3\xA9t\xC3\xA9|0 3DFACE|8 \xC3\x89T\xC3\x89|0 EOF"),
         "\"\xC3\xA9t\xC3\xA9\" 0/0/1; \"\xC3\x89T\xC3\x89\" 0/0/1"},
        {"LatinOneLettersAreNotFolded", dxf("0 3DFACE|8 \xE9|0 3DFACE|8 \xC9|0 3DFACE|8 \xE9|0 EOF"),
         "\"\xE9\" 0/0/2; \"\xC9\" 0/0/1"},
        {"LongNamesCut",
         dxf("0 3DFACE|8 " + std::string(63, 'n') + "xy|0 3DFACE|8 " + std::string(63, 'n') + "z|0 EOF"),
         "\"" + std::string(63, 'n') + "\" 0/0/2"},
        {"LongUtf8NamesCutAtACharacter",
         dxf("0 3DFACE|8 " + std::string(62, 'n') + "\xC3\xA9|0 3DFACE|8 " + std::string(62, 'n') + "\xE4\xE4|0 EOF"),
         "\"" + std::string(62, 'n') + "\" 0/0/1; \"" + std::string(62, 'n') + "\xE4\" 0/0/1"},
        {"SameNameTwiceTwoLayersFirstFound", dxf("0 LAYER|2 A|0 LAYER|2 A|0 3DFACE|8 A|0 VERTEX|8 A|70 192|0 EOF"),
         "\"A\" 1/0/1; \"A\" 0/0/0"},
        {"SameNameInAnotherCaseTwoLayersFirstFound",
         dxf("0 LAYER|2 a|0 LAYER|2 A|0 3DFACE|8 A|0 VERTEX|8 a|70 192|0 EOF"), "\"a\" 1/0/1; \"A\" 0/0/0"},
        {"EntryWithoutNameIsUnnamed", dxf("0 LAYER|62 1|70 0|0 3DFACE|8 |0 EOF"), "\"\" 0/0/1"},
        {"GeometryMakesItsLayer", dxf("0 3DFACE|8 F|0 VERTEX|8 V|70 128|71 1|72 2|73 3|0 EOF"),
         "\"F\" 0/0/1; \"V\" 0/1/0"},
        // 3DFACE layers: an entity without a layer group stands on layer "0".
        {"FaceWithoutLayerOnLayerZero", dxf("0 3DFACE|10 1|0 3DFACE|8 A|0 EOF"), "\"0\" 0/0/1; \"A\" 0/0/1"},
        {"FaceAfterVertexStillOnLayerZero", dxf("0 VERTEX|8 V|70 192|0 3DFACE|10 1|0 3DFACE|10 2|0 EOF"),
         "\"V\" 1/0/0; \"0\" 0/0/2"},
        {"FoundLayerIsNotCurrent", dxf("0 LAYER|2 V|0 VERTEX|8 V|70 192|0 3DFACE|10 1|0 EOF"),
         "\"V\" 1/0/0; \"0\" 0/0/1"},
        {"LaterLayerGroupWins", dxf("0 3DFACE|8 A|2 B|0 EOF"), "\"A\" 0/0/0; \"B\" 0/0/1"},
        {"EntryAfterVertexMadeLayerStartsItsOwn", dxf("0 VERTEX|8 V|70 192|0 LAYER|2 L|0 3DFACE|10 1|0 EOF"),
         "\"V\" 1/0/0; \"L\" 0/0/0; \"0\" 0/0/1"},
        {"LayerZeroInAnyEntity",
         dxf("0 VERTEX|70 192|0 MESH|92 1|10 0|20 0|30 0|0 POLYLINE|70 64|0 VERTEX|8 X|70 192|0 SEQEND|0 EOF"),
         "\"0\" 3/0/0"},
        // VERTEX flags are bits, and layer names.
        {"VertexWithoutLayerOnLayerZero", dxf("0 VERTEX|70 192|0 VERTEX|70 128|71 1|0 EOF"), "\"0\" 1/1/0"},
        {"FlagsAreBits", dxf("0 VERTEX|8 A|70 193|0 VERTEX|8 A|70 64|0 VERTEX|8 A|70 32|0 VERTEX|8 A|70 129|0 EOF"),
         "\"A\" 1/1/0"},
        {"PolyfaceBitsBesideOthers",
         dxf("0 VERTEX|8 A|70 255|0 VERTEX|8 A|70 16576|0 VERTEX|8 A|70 191|71 1|0 VERTEX|8 B|70 63|0 EOF"),
         "\"A\" 2/1/0"},
        {"VertexWithoutFlagsStoresNothing", dxf("0 VERTEX|8 A|70 128|71 1|72 1|73 1|0 VERTEX|8 A|10 5|0 EOF"),
         "\"A\" 0/1/0"},
        {"StrayPolygonMeshVertexStoresNothing", dxf("0 VERTEX|8 A|70 64|0 EOF"), ""},
        // A POLYLINE's vertices and face records are its own, on its layer.
        {"PolyfaceOnItsPolylinesLayer", dxf(polyface("P", 3, {{1, 2, 3}}, "", "V", "F") + "|0 EOF"), "\"P\" 3/1/0"},
        {"VertexAfterSeqendStandsOnItsOwnLayer", dxf(polyface("P", 3, {{1, 2, 3}}) + "|0 VERTEX|8 Z|70 192|0 EOF"),
         "\"P\" 3/1/0; \"Z\" 1/0/0"},
        // Paper space (group 67 set) is no part of the model.
        {"PaperSpaceEntitiesLeftOut",
         dxf("0 3DFACE|67 1|8 P|0 3DFACE|8 M|67 0|0 VERTEX|8 P|67 1|70 192|0 MESH|8 P|67 1|92 1|10 0|20 0|30 0|"
             "0 EOF"),
         "\"M\" 0/0/1"},
        {"PaperSpacePolylineLeftOutWithItsVertices",
         dxf(polyface("P", 3, {{1, 2, 3}}, "67 1") + "|0 VERTEX|8 M|70 192|0 EOF"), "\"M\" 1/0/0"},
        {"VertexOfAModelSpacePolylineIsInModelSpace",
         dxf("0 POLYLINE|8 P|70 64|0 VERTEX|8 P|67 1|70 192|0 SEQEND|0 EOF"), "\"P\" 1/0/0"},
        {"SplineFrameVerticesOfAMeshAreItsGrid", dxf(grid_mesh("A", 16 + 4, 2, 2, 64 + 16)), "\"A\" 4/1/0", cut_short},
        {"GridVerticesWithOtherBits", dxf(grid_mesh("A", 16, 2, 2, 64 + 32 + 8) + "|0 EOF"), "\"A\" 4/1/0"},
        // A layer value byte-equal to the last one names the same layer.
        {"RepeatedLayerValue",
         dxf("0 3DFACE|8 A|0 3DFACE|8 A|0 VERTEX|8 A|70 192|0 VERTEX|8 A|70 192|0 3DFACE|8 A|0 EOF"), "\"A\" 2/0/3"},
        {"OtherValueSameName",
         dxf("0 VERTEX|8 A|70 192|0 VERTEX|8  A\t|70 192|0 VERTEX|8 A|70 192|0 3DFACE|8 A |0 EOF"), "\"A\" 3/0/1"},
        {"LayerValuesTakingTurns",
         dxf("0 3DFACE|8 A|0 3DFACE|8 B|0 3DFACE|8 A|0 VERTEX|8 B|70 192|0 VERTEX|8 B|70 192|0 3DFACE|8 B|0 EOF"),
         "\"A\" 0/0/2; \"B\" 2/0/2"},
        {"RepeatedEmptyLayerValue", dxf("0 3DFACE|8 |0 3DFACE|8 |0 VERTEX|8 |70 192|0 3DFACE|8 |0 EOF"), "\"\" 0/0/3"},
        {"RepeatedLayerValueAroundAPlacedBlock",
         dxf("0 3DFACE|8 0|0 BLOCK|2 B|0 3DFACE|8 0|10 1|0 VERTEX|8 0|70 192|0 ENDBLK|0 INSERT|8 L|2 B|0 3DFACE|8 0|"
             "0 VERTEX|8 0|70 192|0 EOF"),
         "\"0\" 1/0/2; \"L\" 1/0/1"},
        {"RepeatedLayerValueLongerThanAName",
         dxf("0 3DFACE|8 " + std::string(130, 'n') + "|0 VERTEX|8 " + std::string(130, 'n') + "|70 192|0 3DFACE|8 " +
             std::string(130, 'n') + "|0 EOF"),
         "\"" + std::string(63, 'n') + "\" 1/0/2"},
        // A block placed among the vertices of a polygon mesh reads its own
        // from a fresh start, but its grid vertices still go to that grid.
        {"GridVerticesOfABlockPlacedInAPolygonMesh",
         dxf("0 BLOCK|2 B|0 VERTEX|8 G|70 64|0 VERTEX|8 G|70 64|0 VERTEX|8 G|70 64|0 ENDBLK|"
             "0 POLYLINE|8 G|70 16|71 2|72 2|0 VERTEX|8 G|70 64|0 INSERT|2 B|0 SEQEND|0 EOF"),
         "\"G\" 4/1/0"},
        {"SecondLayerGroupOfAVertexWins",
         dxf("0 VERTEX|8 A|8 B|70 192|0 VERTEX|8 A|70 192|0 VERTEX|8 B|8 A|70 192|0 EOF"), "\"B\" 1/0/0; \"A\" 2/0/0"},
        {"RepeatedLayerValueAfterAnEntryOfTheSameName",
         dxf("0 LAYER|2 A|0 VERTEX|8 A|70 192|0 LAYER|2 A|0 VERTEX|8 A|70 192|0 3DFACE|8 A|0 EOF"),
         "\"A\" 2/0/1; \"A\" 0/0/0"},
    };
    return cases;
}

// Empty on purpose: the fixture only carries the parameter type for the TEST_P below.
class Structure : public testing::TestWithParam<StructureCase> {};
// The case's name becomes part of the test's name, so GoogleTest needs names that are unique
// within the table and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Dxf, Structure, testing::ValuesIn(structure_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Each row is read from a file and held to its return code, log and layer summary. Odd input is no
// error here: even the empty file and the text that is no DXF return 0, with the log saying what
// was wrong.
TEST_P(Structure, GivesTheseLayers)
{
    const Loaded r = load(GetParam().text);
    EXPECT_EQ(r.rc, 0);
    // The marker cut_short is replaced by the real message, which contains the size of the text; a
    // row cannot easily write that number itself. Other logs are compared word for word.
    EXPECT_EQ(r.log, GetParam().log == cut_short ? ends_early(GetParam().text.size()) : GetParam().log);
    EXPECT_EQ(summary(*r.model), GetParam().layers);
    // The model must also pass its own check, and a DXF read must leave lights and camera unset,
    // whatever the text held.
    EXPECT_EQ(r.model->validate(), 0);
    EXPECT_EQ(r.model->nlights, 0);
    EXPECT_FALSE(r.model->hascamera);
    EXPECT_STREQ(r.model->model_type(), "DXF");
}

// ---- Face records and polygon meshes: the numbers stored ------------------

struct IndexCase {
    const char* name;
    // Compact pairs, turned into file form by the test. Rows need no EOF pair, because the Indices
    // test does not look at the log.
    std::string text;
    int32_t nvertices; // of the first layer
    // The face records of the first layer in the order stored, numbered from 1 within that layer,
    // with -1 where there is no corner.
    std::vector<FacetIdx> facetidx;
};

void PrintTo(const IndexCase& c, std::ostream* os)
{
    *os << c.name;
}

// Face records in a file count from the first vertex of their own mesh; the layer holds several
// meshes, so the reader adds the number of vertices before the mesh. In SecondMeshOnLayerIsOffset
// three vertices come first, so {1, 2, 3, -4} is stored as {4, 5, 6, 7}: the sign is dropped, then
// 3 is added.
const std::vector<IndexCase>& index_cases()
{
    // A grid quad joins columns j and j + 1 of rows i and i + 1. With m = 3 and n = 2 the first is
    // {1, 2, 4, 3}. Closed in M, the last row wraps to the first and adds {5, 6, 2, 1}; closed in
    // N, with m = 2 and n = 3, column 3 wraps to column 1 and gives {3, 1, 4, 6}. A side of only
    // two vertices is not wrapped, as that would lay a second quad over the first.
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
        {"PolyfaceFaceRecordsNamingAnotherLayerStayItsOwn",
         polyface("0", 4, {{1, 2, 3, 4}, {4, 3, 2}}, "", "A", "B"),
         4,
         {{{1, 2, 3, 4}}, {{4, 3, 2, -1}}}},
        {"PolyfacesNamingEachOthersLayers",
         polyface("0", 3, {{1, 2, 3}}, "", "B", "B") + "|" + polyface("B", 2, {{2, 1}}, "", "0", "0") + "|" +
             polyface("0", 3, {{3, 2, 1}}, "", "B", "B"),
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
        {"BlanksAfterPolylineStillStartAMesh",
         polyface("0", 3, {{1, 2, 3}}) + "|0 POLYLINE \t|8 0|70 64|0 \tVERTEX |8 0|70 192|0 VERTEX|8 0|70 192|0 "
                                         "VERTEX|8 0|70 192|0 VERTEX |8 0|70 128|71 3|72 2|73 1|0 SEQEND ",
         6,
         {{{1, 2, 3, -1}}, {{6, 5, 4, -1}}}},
        {"PolylineFlagsDoNotCarryOver",
         grid_mesh("0", 16, 2, 2) + "|0 POLYLINE|8 0|66 1|0 VERTEX|8 0|70 64|0 SEQEND",
         4,
         {{{1, 2, 4, 3}}}},
    };
    return cases;
}

class Indices : public testing::TestWithParam<IndexCase> {};
// Names come from the table, so they must stay unique there, as for the Structure cases.
INSTANTIATE_TEST_SUITE_P(Dxf, Indices, testing::ValuesIn(index_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks only layer "0", which must be the first one made; rows that use other layers name "0"
// first.
TEST_P(Indices, StoresTheseNumbers)
{
    const Loaded r = load(dxf(GetParam().text));
    ASSERT_EQ(r.rc, 0);
    // Fatal, because the next lines read layers[0]. A row that expects no faces still stores
    // vertices, so the layer exists.
    ASSERT_GE(r.model->nlayers, 1);
    const Layer& l = *r.model->layers[0];
    EXPECT_STREQ(l.name, "0");
    EXPECT_EQ(l.nvertices, GetParam().nvertices);
    EXPECT_EQ(facetidx_of(l), GetParam().facetidx);
    EXPECT_TRUE(numbers_in_range(*r.model));
}

TEST(Vertices, CoordinatesInFileOrderAndEachVertexStartsFromZero)
{
    // The second vertex names only y and must come out as (0, 5, 0), not with the x and z of the
    // first. The third checks a sign, an exponent and a number without leading digit: 2e1 is 20
    // and .25 is 0.25.
    const Loaded r = load(dxf("0 VERTEX|8 A|10 1|20 2|30 3|70 192|0 VERTEX|8 A|20 5|70 192|0 VERTEX|8 A|10 -1.5|20 "
                              "2e1|30 .25|70 192|0 EOF"));
    ASSERT_EQ(r.model->nlayers, 1);
    const Layer& l = *r.model->layers[0];
    ASSERT_EQ(l.nvertices, 3);
    // Takes nine floats from the first x on, which relies on a vertex being three floats without
    // gaps and on the vertices standing next to each other.
    EXPECT_THAT(std::vector<float>(&l.vertices[0].x, &l.vertices[0].x + 9),
                ElementsAre(1, 2, 3, 0, 5, 0, -1.5f, 20, 0.25f));
}

TEST(Vertices, GridVerticesNamingAnotherLayerAreStillTheGrids)
{
    // A POLYLINE's vertices are its own, on its layer, whatever layer each
    // names; one past the grid is kept without a quad.
    const Loaded r = load(dxf("0 POLYLINE|8 0|70 16|71 2|72 2|0 VERTEX|8 0|70 64|0 VERTEX|8 B|70 64|0 VERTEX|8 0|70 "
                              "64|0 VERTEX|8 0|70 64|0 VERTEX|8 0|70 64|0 SEQEND"));
    // A 2 x 2 grid takes four vertices, the second of which names layer B. Five are stored on "0",
    // none on B, and the quad uses the first four.
    EXPECT_EQ(summary(*r.model), "\"0\" 5/1/0");
    EXPECT_THAT(facetidx_of(*r.model->layers[0]), ElementsAre(FacetIdx{{1, 2, 4, 3}}));
}

TEST(Vertices, PolyfaceVertexInsideAGridStopsItsQuads)
{
    // Quads would otherwise take the intruder for a grid vertex.
    const Loaded r = load(dxf("0 POLYLINE|8 0|70 16|71 2|72 2|0 VERTEX|8 0|70 64|0 VERTEX|8 0|70 192|0 VERTEX|8 0|70 "
                              "64|0 VERTEX|8 0|70 64|0 VERTEX|8 0|70 64|0 SEQEND"));
    // The second of the five vertices has flags 192 where the grid's have 64. The vertices all
    // stay, but the grid gives no quad, because numbers counted from its first vertex would no
    // longer point at grid vertices.
    EXPECT_EQ(summary(*r.model), "\"0\" 5/0/0");
}

// ---- 3DFACEs ---------------------------------------------------------------

TEST(Faces, CornersInOrderWithMissingOnesAtMinusOneE9)
{
    // Corner k has its x, y and z under groups 10 + k, 20 + k and 30 + k. The first face gives
    // corners 0 to 2 and leaves out the last; the second gives only the last, under 13, 23 and 33.
    const Loaded r = load(dxf("0 3DFACE|8 A|62 3|70 15|10 1|20 2|30 3|11 4|21 5|31 6|12 7|22 8|32 9|0 3DFACE|8 A|13 "
                              "10|23 11|33 12|0 EOF"));
    ASSERT_EQ(summary(*r.model), "\"A\" 0/0/2");
    const Layer& l = *r.model->layers[0];
    // Reads the face's four corners as twelve floats in a row, which relies on corners and
    // coordinates standing without gaps between them.
    const float* a = &l.facets[0].corner[0].x;
    EXPECT_THAT(std::vector<float>(a, a + 12), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, -1e9f, -1e9f, -1e9f));
    const float* b = &l.facets[1].corner[0].x;
    EXPECT_THAT(std::vector<float>(b, b + 12),
                ElementsAre(-1e9f, -1e9f, -1e9f, -1e9f, -1e9f, -1e9f, -1e9f, -1e9f, -1e9f, 10, 11, 12));
    // The face's own colour is not kept: the layer's grey stays.
    EXPECT_THAT(l.diffuse, ElementsAre(0.5f, 0.5f, 0.5f));
}

// Wherever group 67 stands in the entity, nothing of it reaches the model,
// its layer included. (Out of the sweeps of the table: a prefix that stops
// before the group holds the face.)
TEST(Faces, PaperSpaceGroupAfterTheLayerStillLeavesAllOut)
{
    // Layer Q is named before the entity turns out to be in paper space, so a reader that made the
    // layer as soon as it met group 8 would leave an empty Q in the summary.
    const Loaded r = load(dxf("0 3DFACE|8 Q|10 1|67 1|0 3DFACE|8 M|0 EOF"));
    EXPECT_EQ(r.log, "");
    EXPECT_EQ(summary(*r.model), "\"M\" 0/0/1");
}

TEST(Faces, AFaceLeavesNothingBehind)
{
    // The first face, without a layer group, stands on layer "0".
    const Loaded r = load(dxf("0 3DFACE|10 5|21 6|67 1|0 3DFACE|8 A|20 1|0 EOF"));
    // Layer "0" must not appear: the only face that would stand on it is in paper space and is
    // dropped.
    ASSERT_EQ(summary(*r.model), "\"A\" 0/0/1");
    // The dropped face set the first corner's x to 5 and the second's y to 6. Neither may show in
    // the next face, which gives nothing but y = 1; each coordinate it does not name is -1e9 on
    // its own, not the whole corner at once.
    const float* a = &r.model->layers[0]->facets[0].corner[0].x;
    EXPECT_THAT(std::vector<float>(a, a + 6), ElementsAre(-1e9f, 1, -1e9f, -1e9f, -1e9f, -1e9f));
}

// ---- Numbers ---------------------------------------------------------------

struct FloatCase {
    // Put after "10 " in a compact pair, so leading blanks and tabs survive, but a bar would split
    // it.
    const char* text;
    // Compared exactly, without tolerance, so it must be the nearest float to the text. Infinities
    // compare well; a NaN could never match.
    float value;
};

void PrintTo(const FloatCase& c, std::ostream* os)
{
    *os << quoted(c.text);
}

class Floats : public testing::TestWithParam<FloatCase> {};
// These differ from strtod where a drawing should not be read its way: "inf", "nan" and "0x10"
// give 0. A number ends at the first character that cannot go on, so "7xyz" is 7 and "1.5e" is
// 1.5. 16777217 is 2^24 + 1, which a float cannot hold, and rounds to 16777216. Too large gives
// infinity, too small gives 0.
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
    // The value goes in as the x of a face's first corner, since a face is stored whatever its
    // coordinates are. Text that is no number thus shows as 0, while a missing group would show as
    // -1e9.
    const Loaded r = load(dxf(std::string("0 3DFACE|8 A|10 ") + GetParam().text + "|0 EOF"));
    ASSERT_EQ(r.model->nlayers, 1);
    EXPECT_EQ(r.model->layers[0]->facets[0].corner[0].x, GetParam().value) << GetParam().text;
}

// Integers are tested through a VERTEX's flags, because the value read cannot be seen directly:
// 192 stores a vertex, and the other values in the table do not.
struct IntCase {
    const char* text;
    bool stored; // read as 192: a polyface vertex
};

void PrintTo(const IntCase& c, std::ostream* os)
{
    *os << quoted(c.text);
}

class Integers : public testing::TestWithParam<IntCase> {};
// "192.9" and "192 1" stop at the point and at the blank, and still read as 192. 4294967488 is
// 2^32 + 192: a reader that let the number wrap around in 32 bits would take it for 192 and store
// a vertex.
INSTANTIATE_TEST_SUITE_P(Dxf, Integers,
                         testing::Values(IntCase{"192", true}, IntCase{"   192", true}, IntCase{"\t192", true},
                                         IntCase{"+192", true}, IntCase{"192.9", true}, IntCase{"192 1", true},
                                         IntCase{"00192", true}, IntCase{"1920", false}, IntCase{"19", false},
                                         IntCase{"-192", false}, IntCase{"- 192", false}, IntCase{"x192", false},
                                         IntCase{"4294967488", false}));

TEST_P(Integers, ReadAsFlags)
{
    const Loaded r = load(dxf(std::string("0 VERTEX|8 A|70 ") + GetParam().text + "|0 EOF"));
    // Counts vertices and not layers. 1920 has bit 128 set and bit 64 clear, so it makes a face
    // record and with it a layer, yet no vertex. Where nothing was stored there is no layer to
    // look at, hence the test of nlayers.
    const int32_t vertices = r.model->nlayers ? r.model->layers[0]->nvertices : 0;
    ASSERT_EQ(vertices, GetParam().stored ? 1 : 0) << GetParam().text;
}

// ---- Colours ---------------------------------------------------------------

// The number parser against the C library on random decimals (seeded, so
// every run reads the same ones): every length of integer part, fraction and
// exponent, around the eight-digit words and the 19-digit and exact-power
// limits, with blanks, signs, leading zeros and the line ends a value has.
std::string random_decimal(std::mt19937_64& rng, bool integer)
{
    // Gives 0 to n - 1, so n must not be 0. The remainder favours small results by a trace that
    // does not matter here.
    auto below = [&rng](uint64_t n) { return rng() % n; };
    auto digits = [&](size_t n) {
        std::string d;
        for (size_t i = 0; i < n; i++)
            d += char('0' + below(10));
        return d;
    };
    // Lengths mostly short, as in drawings, sometimes long.
    auto length = [&](size_t most) { return below(4) ? below(9) : below(most + 1); };
    // One text in eight may start with blanks or tabs, two at most. The lines after it add a sign
    // to about a third and up to four leading zeros to one in eight, in the order in which a
    // number allows them.
    std::string s(below(8) == 0 ? below(3) : 0, below(2) ? ' ' : '\t');
    if (below(3) == 0) s += below(2) ? '-' : '+';
    if (below(8) == 0) s += std::string(below(5), '0');
    // One to thirteen digits, so that some integers go past 32 bits and reach the case that reads
    // as 0. With the leading zeros that is at most seventeen digits, which strtoll holds without
    // overflow.
    if (integer) return s + digits(1 + length(12));
    // Either part may be empty and each may have up to 25 digits, well past the 19 that fit a
    // 64-bit integer.
    std::string whole = digits(length(25)), fraction = below(3) ? digits(length(25)) : "";
    // Without this a text could have no digit at all, just a sign or a point, and would test
    // something other than a decimal.
    if (whole.empty() && fraction.empty()) whole = digits(1);
    s += whole;
    // A quarter of the numbers without a fraction still get the point, giving forms such as "5.".
    if (!fraction.empty() || below(4) == 0) s += "." + fraction;
    if (below(4) == 0) {
        s += below(2) ? 'e' : 'E';
        if (below(2)) s += below(2) ? '-' : '+';
        // Two thirds of the exponents are below 40, around the range of a float; the rest go up to
        // 399, where results overflow to infinity or vanish to zero.
        s += std::to_string(below(3) ? below(40) : below(400));
    }
    return s;
}

// Two independent readings of the same text are compared, one by the scanner and one by the C
// library, so nobody has to write expected values. The failing text is printed in brackets and can
// be copied into the tables above.
TEST(NumberParser, AgreesWithTheCLibraryOnRandomDecimals)
{
    std::mt19937_64 rng(20261221);
    const char* const ends[] = {"", "\n", "\r\n"};
    for (int i = 0; i < 300000; i++) {
        // One in four is an integer for read_int, which makes 75000 integers and 225000 decimals.
        const bool integer = i % 4 == 0;
        const std::string text = random_decimal(rng, integer);
        // As the scan gives values: in place, followed by a line end or the
        // zero bytes that pad the text.
        const PaddedText value = padded(text + ends[rng() % 3]);
        if (integer) {
            const long long v = strtoll(text.c_str(), nullptr, 10);
            // What does not fit gives 0 rather than a clamped or wrapped value. The lower bound is
            // -INT32_MAX, so the smallest 32-bit integer, -2147483648, counts as out of range as
            // well.
            const int32_t expected = v > INT32_MAX || v < -INT32_MAX ? 0 : int32_t(v);
            ASSERT_EQ(dxf_scan::read_int(value.data()), expected) << quoted(text);
        } else {
            // The text is rounded to a double first and then to a float, the same two steps as in
            // read_float. strtof rounds once and could differ in the last bit.
            const float expected = static_cast<float>(strtod(text.c_str(), nullptr));
            const float got = dxf_scan::read_float(value.data());
            // Compares bits, not values, so that "-0" must give a negative zero; with == it would
            // equal 0.
            ASSERT_EQ(memcmp(&got, &expected, sizeof got), 0) << quoted(text) << ": " << got << ", not " << expected;
        }
    }
}

// The short number form at its limits: up to fifteen decimals and nineteen
// digits within 2^53 in place; past them, an exponent or anything after the
// digits the general path; both give the correctly rounded double,
// narrowed, as the C library does.
class ShortForm : public testing::TestWithParam<const char*> {};
// Values stand on both sides of each limit. The digits of 9.007199254740992 are exactly 2^53 and
// those of 9.007199254740993 one more; 0.000000000000001 has fifteen decimals and
// 0.0000000000000001 sixteen. The same digits followed by e1, a blank, an x or a carriage return
// must leave the short form without changing the result.
INSTANTIATE_TEST_SUITE_P(Dxf, ShortForm,
                         testing::Values("-0.508279085", "0.50827908", "0.123456789", "1234567.12345678",
                                         "0.123456789012345", "1234567.123456789012", "123456.1234567890123",
                                         "1.0000000000000000", "0.1234567890123456", "9.007199254740992",
                                         "9.007199254740993", "9007199.254740992", "9007199.254740993",
                                         "0.000000000000001", "0.0000000000000001", "12.34567890123456789",
                                         "3.4028235677973366", "0.000000000000000", "-0.508279085e1", "0.508279085E-3",
                                         "0.508279085\r", "0.508279085 ", "0.508279085x", "7.000000001",
                                         "-00.5082790850"));

TEST_P(ShortForm, GivesTheCLibrarysFloat)
{
    const PaddedText value = padded(GetParam());
    const float expected = static_cast<float>(strtod(GetParam(), nullptr));
    const float got = dxf_scan::read_float(value.data());
    // The sign of zero and the last bit count, as in the random test: a value that is off by one
    // step fails.
    EXPECT_EQ(memcmp(&got, &expected, sizeof got), 0) << quoted(GetParam()) << ": " << got << ", not " << expected;
}

// The line end search, sixteen bytes at a time and a word at a time, at
// every start and every end offset across two blocks: the first line feed or
// NUL, carriage returns and other bytes passed over.
TEST(LineEnd, EveryOffsetAcrossTheBlocks)
{
    // For both line ends, 16 starts and 48 end positions each are tried, 1536 texts in all, so the
    // end falls at each place within a sixteen-byte block and within a word.
    for (const char end : {'\n', '\0'})
        for (size_t start = 0; start < 16; start++)
            for (size_t at = start; at < start + 48; at++) {
                std::string bytes(start + 48, 0);
                // What stands before the end must not stop the search: digits, and a carriage
                // return at every third place, since a carriage return alone is not the end this
                // function looks for.
                for (size_t k = 0; k < at; k++)
                    bytes[k] = k % 3 == 0 ? '\r' : char('0' + k % 10);
                bytes[at] = end;
                // Line feeds are strewn after the true end, so a search that returns a later match
                // in the same block, or the last instead of the first, gives the wrong address.
                for (size_t k = at + 1; k < start + 48; k++)
                    bytes[k] = k % 2 ? '\n' : 'x';
                const PaddedText text = padded(bytes);
                const char* const expected = text.data() + at;
                // The word version and the sixteen-byte version are called by name, and line_end
                // as the scanner calls it. The word version is thus tested even on machines where
                // the other one is available.
                EXPECT_EQ(dxf_scan::line_end_words(text.data() + start), expected) << start << " " << at;
#if defined(__SSE2__)
                EXPECT_EQ(dxf_scan::line_end_sse2(text.data() + start), expected) << start << " " << at;
#endif
                EXPECT_EQ(dxf_scan::line_end(text.data() + start), expected) << start << " " << at;
            }
}

struct ColourCase {
    const char* text;
    // Red, green and blue from 0 to 1, or 0.5 three times where the number names no colour and the
    // layer keeps its default grey.
    float rgb[3];
};

void PrintTo(const ColourCase& c, std::ostream* os)
{
    *os << quoted(c.text);
}

class LayerColours : public testing::TestWithParam<ColourCase> {};
// The sign is dropped before the lookup, so -1 is red like 1. Numbers 1 to 256 are in the table;
// 0, 257, -257 and text that is no number leave the grey. 256 being black and 257 grey pins the
// table's last entry. "5.9" reads as 5, blue.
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
    // One of the three colours is compared by value and the other two by bytes against it; 12
    // bytes are the three floats. A reader that set only the diffuse colour would fail here.
    EXPECT_THAT(l.ambient, ElementsAre(GetParam().rgb[0], GetParam().rgb[1], GetParam().rgb[2]));
    EXPECT_EQ(0, memcmp(l.ambient, l.diffuse, 12));
    EXPECT_EQ(0, memcmp(l.ambient, l.specular, 12));
}

TEST(LayerDefaults, EveryFieldSet)
{
    // Makes one layer in each of three ways, by a LAYER entry, by a vertex and by a 3DFACE,
    // because each must start from the same defaults.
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
    // Layer A comes from its entry alone and holds no elements. Its arrays must be null then, not
    // pointers to empty or leftover memory.
    EXPECT_EQ(r.model->layers[0]->vertices, nullptr);
    EXPECT_EQ(r.model->layers[0]->facets, nullptr);
    EXPECT_EQ(r.model->layers[0]->facetidx, nullptr);
}

// On the 0 to 255 scale, from the AutoCAD Color Index.
struct AciCase {
    // The colour number as a drawing writes it, from 1; its row in the table is n - 1.
    int n;
    int rgb[3];
};

float expected_component(int c)
{
    // Four significant digits of c / 255, read back as the nearest float.
    char text[32];
    // The table holds decimals of four significant digits, not the exact quotient, so the expected
    // value takes the same way: 19 / 255 is 0.0745098, printed as 0.07451 and read back as a
    // float.
    snprintf(text, sizeof text, "%.4g", c / 255.0);
    return strtof(text, nullptr);
}

// Tests the helper against numbers written by hand, then three table entries against the same
// numbers. If the helper rounded wrongly, the next test could not be relied on.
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
    // Includes the ends of the table and of its parts: 1 and 256, 10 and 249 for the hues, 250 and
    // 255 for the greys.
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

// Colours 10 to 249 are 24 hues 15 degrees apart, each in ten shades:
// even shades fully saturated at 100, 65, 50, 30 and 15 percent value, each
// odd shade the one before it at half the saturation. Checked in HSV from
// the table's own components, not from the levels that make them.
TEST(ColorTable, HuesAndShadesAsTheyLook)
{
    // Indexed by shade / 2, since a full and a half-saturated shade share one brightness: shades 2
    // and 3 both use 0.65.
    const double value[5] = {1.0, 0.65, 0.5, 0.3, 0.15};
    for (int n = 10; n <= 249; n++) {
        const float* c = DXF::colorTable[n - 1];
        const double r = c[0], g = c[1], b = c[2];
        // The largest and smallest component give the HSV figures: brightness is `hi` and
        // saturation (hi - lo) / hi.
        const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
        // A grey would have hi equal to lo, and the hue below would divide by zero. The assertion
        // stops the test there and names the colour.
        ASSERT_GT(hi, lo) << "colour " << n;
        // The usual RGB to HSV rule, by which component is largest. Colour 30 is (1, 0.498, 0):
        // red leads, and 60 * 0.498 gives about 29.9 degrees. Where blue exceeds green with red
        // largest the result is negative and is brought back by adding 360.
        double hue = hi == r   ? 60 * (g - b) / (hi - lo)
                     : hi == g ? 120 + 60 * (b - r) / (hi - lo)
                               : 240 + 60 * (r - g) / (hi - lo);
        if (hue < 0) hue += 360;
        const int shade = n % 10;
        // The inner division is between integers on purpose: colours 30 to 39 all give 2, hence 30
        // degrees.
        const double expected_hue = 15.0 * ((n - 10) / 10);
        // Taking the remainder by 360 makes 359 and 0 differ by one degree instead of 359. Three
        // degrees are allowed because dark shades have coarse components: colour 249 is (38, 19,
        // 23) of 255, which gives 347.4 degrees where 345 is expected.
        EXPECT_NEAR(std::remainder(hue - expected_hue, 360.0), 0.0, 3.0) << "colour " << n;
        // For colour 249 the brightness is 38 / 255 = 0.149 against 0.15, and the saturation on
        // the next line is 19 / 38 = 0.5. Both need much less room than the hue.
        EXPECT_NEAR(hi, value[shade / 2], 0.005) << "colour " << n;
        EXPECT_NEAR((hi - lo) / hi, shade % 2 ? 0.5 : 1.0, 0.005) << "colour " << n;
    }
    // 250 to 255: greys, from dark (not black) to light.
    EXPECT_GT(DXF::colorTable[249][0], 0.0f);
    for (int n = 250; n <= 255; n++) {
        const float* c = DXF::colorTable[n - 1];
        EXPECT_TRUE(c[0] == c[1] && c[1] == c[2]) << "colour " << n;
        // Colour 250 is the first grey; the entry before it is the last of the hues, so there is
        // nothing to compare it with.
        if (n > 250) {
            EXPECT_GT(c[0], DXF::colorTable[n - 2][0]) << "colour " << n;
        }
    }
}

// ---- Messages --------------------------------------------------------------

TEST(Messages, FileThatCannotBeOpened)
{
    // The path lies in a directory that exists, so the message is about the file itself. The model
    // must stay empty and usable, since callers look at it after a failed read.
    const std::string missing = temp_dir() + "/no-such-file.dxf";
    const Loaded r = load_path(missing);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.log, "Cannot open file: " + missing + "\n");
    EXPECT_EQ(r.model->nlayers, 0);
}

TEST(Messages, DirectoryCannotBeRead)
{
    // Opening a directory can succeed on Linux even though reading it as a file fails, so it must
    // be told apart and gets a message of its own.
    const Loaded r = load_path(temp_dir());
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.log, "Not a regular file: " + temp_dir() + "\n");
    EXPECT_EQ(r.model->nlayers, 0);
}

TEST(Messages, ConstructorWithNameReadsAndDefaultLogIsPrintf)
{
    TempFile f("ctor.dxf", dxf("0 3DFACE|8 A|0 EOF"));
    // No setlog call comes before this read, so what it had to say would go to printf. The text
    // ends with its marker and gives no message.
    DXF m(f.path.c_str());
    EXPECT_EQ(summary(m), "\"A\" 0/0/1");
    // The cast names the pointer type to compare with; passing printf by itself would leave the
    // comparison with a function type that differs from the member's.
    EXPECT_EQ(m.log, static_cast<LogFn>(printf));
}

// A read frees its indexes as it returns; a second read into the same model
// still finds the layers of the first by name, and numbers its own mesh's
// vertices from the mesh's first.
TEST(Reading, AReaderUsedAgainFindsItsLayersByName)
{
    // The last layer found is C, so that A is looked up in the index.
    TempFile first("first.dxf",
                   dxf("0 LAYER|2 A|62 1|0 VERTEX|8 A|70 192|0 3DFACE|8 C|0 3DFACE|8 A|0 3DFACE|8 C|0 EOF"));
    // Group 8 finds A by name from the first read. The mesh then adds three vertices behind the
    // one already there.
    TempFile second("second.dxf", dxf("0 3DFACE|8 A|" + polyface("A", 3, {{1, 2, 3}}) + "|0 EOF"));
    DXF m(nullptr);
    captured_log().clear();
    m.setlog(capture_log);
    ASSERT_EQ(m.read_file(first.path.c_str()), 0);
    ASSERT_EQ(m.read_file(second.path.c_str()), 0);
    // The log is emptied once, before the first read, so this covers both reads.
    EXPECT_EQ(captured_log(), "");
    // A has 1 + 3 vertices and one face of each read. The mesh's face {1, 2, 3} is stored as {2,
    // 3, 4}, moved on by the one vertex of the first read. A lookup that failed would show as a
    // second layer A.
    EXPECT_EQ(summary(m), "\"A\" 4/1/2; \"C\" 0/0/2");
    EXPECT_THAT(facetidx_of(*m.layers[0]), ElementsAre(FacetIdx{{2, 3, 4, -1}}));
}

TEST(Sections, NamesAndLowerCasing)
{
    // No file is read; the model is only there to call get_section on.
    DXF m(nullptr);
    // A name counts when it matches whole, in any letter case, with blanks, tabs and line ends
    // around it left out. Hence " VERTEX" and "VERTEX \n" match, while "VERTE", "VERTEXES" and "3D
    // FACE" do not.
    const std::pair<std::string, DXF::Section> names[] = {
        {"LAYER", DXF::section_layer},
        {"layer", DXF::section_layer},
        {"LAYER ", DXF::section_layer},
        {"LAYERS", DXF::section_none},
        {"VERTEX", DXF::section_vertex},
        {"VERTEXES", DXF::section_none},
        {"Vertex", DXF::section_vertex},
        {"VERTE", DXF::section_none},
        {"3DFACE", DXF::section_face3d},
        {"3dFace2", DXF::section_none},
        {"POLYLINE", DXF::section_polyline},
        {"POLYLINE2", DXF::section_none},
        {"", DXF::section_none},
        {" VERTEX", DXF::section_vertex},
        {"SEQEND", DXF::section_none},
        {"INSERT", DXF::section_insert},
        {"\tMesh \t", DXF::section_mesh},
        {"MESHES", DXF::section_none},
        {"BLOCK", DXF::section_block},
        {"BLOCK_RECORD", DXF::section_none},
        {"ENDBLK", DXF::section_none},
        {" \t ", DXF::section_none},
        {"POLYLINE\r", DXF::section_polyline},
        {"3D FACE", DXF::section_none},
        {"INSERT X", DXF::section_none},
        {"VERTEX\n", DXF::section_vertex},
        {"3DFACE\n", DXF::section_face3d},
        {"VERTEX\r\n", DXF::section_vertex},
        {"VERTEX \n", DXF::section_vertex},
        {"VERTEXX\n", DXF::section_none},
        {"3DFACEX", DXF::section_none},
        {"3DFACE\t\n", DXF::section_face3d},
    };
    for (const auto& [name, section] : names) {
        // As the scan gives names: followed by the padding's zero bytes.
        const PaddedText s = padded(name);
        EXPECT_EQ(m.get_section(s.data()), section) << name;
    }
    // get_section lower-cases the name within the text it is given. The line feed behind the name
    // must survive: lower-casing by setting a bit in whole words, without a look at each byte,
    // would turn it into another character and join the next line to the name.
    for (const auto& [name, lowered] : {std::pair<std::string, std::string>{"3DFACE X", "3dface x"},
                                        {"VERTEX\n10\n", "vertex\n10\n"},
                                        {"3DFACE\n8\n", "3dface\n8\n"}}) {
        const PaddedText s = padded(name);
        m.get_section(s.data());
        // Compares exactly as many bytes as were given, line feeds included, and leaves the
        // padding out.
        EXPECT_EQ(std::string(s.data(), name.size()), lowered);
    }
}

// ---- Size --------------------------------------------------------------------

TEST(Size, ThousandsOfLayersKeptInOrderAndFound)
{
    // Here a bar stands for a line end, not for a pair as in dxf(), so code and value are separate
    // pieces. The loop after the marker turns the bars into line feeds.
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
    // Layer i was given colour 1 + i % 256, which is row i % 256 of the table, and its face has x
    // = i. A lookup that confused two layers would show in either figure, and one that missed a
    // layer would raise the count above 2500.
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
    // An odd number above 25000, so the arrays must grow many times and do not end on a round
    // capacity.
    const int n = 25001;
    std::string s;
    s.reserve(size_t(n) * 120);
    for (int i = 1; i <= n; i++)
        s += "0\nVERTEX\n8\nBig\n10\n" + std::to_string(i) + "\n70\n192\n";
    // Record i names vertices i, n + 1 - i and 1, so both low and high numbers occur in each part
    // of the list.
    for (int i = 1; i <= n; i++)
        s +=
            "0\nVERTEX\n8\nBig\n70\n128\n71\n" + std::to_string(i) + "\n72\n" + std::to_string(n + 1 - i) + "\n73\n1\n";
    for (int i = 1; i <= n; i++)
        s += "0\n3DFACE\n8\nBig\n10\n" + std::to_string(i) + "\n";
    s += "0\nEOF\n";
    const Loaded r = load(s);
    ASSERT_EQ(summary(*r.model), "\"Big\" 25001/25001/25001");
    const Layer& l = *r.model->layers[0];
    // With i counted from 0, the record written as i + 1 holds {i + 1, n - i, 1}, as n + 1 - (i +
    // 1) is n - i. Checking each element shows that growing the arrays neither lost nor moved one.
    for (int i = 0; i < n; i++) {
        ASSERT_EQ(l.vertices[i].x, float(i + 1));
        ASSERT_EQ(l.facetidx[i], (FacetIdx{{i + 1, n - i, 1, -1}}));
        ASSERT_EQ(l.facets[i].corner[0].x, float(i + 1));
    }
}

// ---- Blocks placed by INSERTs ----------------------------------------------------

// A block definition holding `content` (compact pairs), its base point
// written "x|y|z".
std::string block(const std::string& name, const std::string& content, const std::string& base = "0|0|0")
{
    // `base` must hold exactly two bars: "1|0|0" has them at 1 and 3 and gives x = 1, y = 0, z =
    // 0. The bars cannot pass straight through, because each coordinate needs its own group code
    // in front.
    const size_t a = base.find('|'), b = base.rfind('|');
    return "0 BLOCK|8 0|2 " + name + "|70 0|10 " + base.substr(0, a) + "|20 " + base.substr(a + 1, b - a - 1) + "|30 " +
           base.substr(b + 1) + "|3 " + name + (content.empty() ? "" : "|" + content) + "|0 ENDBLK|8 0";
}

// A drawing: the blocks, then the entities.
std::string drawing(const std::string& blocks, const std::string& entities)
{
    // Ends with the EOF pair, so a read of it is silent unless something in it is worth a message.
    // Either part may be empty, and then no stray bar is left to make an empty pair.
    return "0 SECTION|2 BLOCKS" + (blocks.empty() ? "" : "|" + blocks) + "|0 ENDSEC|0 SECTION|2 ENTITIES" +
           (entities.empty() ? "" : "|" + entities) + "|0 ENDSEC|0 EOF";
}

// A 3DFACE of three corners, the fourth the third again as CAD programs
// write it.
std::string face(const std::string& layer, Vertex a, Vertex b, Vertex c)
{
    // "%g" keeps six significant digits, which is enough for the small values used here; a
    // coordinate that needs more would be changed without notice.
    auto num = [](float v) {
        char t[32];
        snprintf(t, sizeof t, "%g", double(v));
        return std::string(t);
    };
    // Writes corner k under groups 10 + k, 20 + k and 30 + k, each with a bar before it, so the
    // pieces can follow the layer's pair directly.
    auto xyz = [&](int k, Vertex v) {
        return "|1" + std::to_string(k) + " " + num(v.x) + "|2" + std::to_string(k) + " " + num(v.y) + "|3" +
               std::to_string(k) + " " + num(v.z);
    };
    return "0 3DFACE|8 " + layer + xyz(0, a) + xyz(1, b) + xyz(2, c) + xyz(3, c);
}

std::vector<float> first_corners(const Layer& l)
{
    // Nine floats per face: three corners of three. The fourth corner is left out because face()
    // writes it as a copy of the third.
    std::vector<float> out;
    for (int32_t i = 0; i < l.nfacets; i++)
        for (int k = 0; k < 3; k++)
            out.insert(out.end(), {l.facets[i].corner[k].x, l.facets[i].corner[k].y, l.facets[i].corner[k].z});
    return out;
}

const Layer* layer_named(const Vistrel& m, const std::string& name)
{
    // Gives the first layer of that exact spelling, or null. The pointer belongs to the model and
    // is good only as long as the model lives.
    for (int32_t i = 0; i < m.nlayers; i++)
        if (name == m.layers[i]->name) return m.layers[i];
    return nullptr;
}

struct PlacedCase {
    const char* name;
    std::string text;
    // The whole summary, so a layer that should not have been made fails the case as well.
    std::string layers;
    // The first three corners of every 3DFACE of `layer`, in order.
    std::string layer;
    // Compared exactly, so the cases use values that a float holds without rounding after their
    // scaling and quarter turns.
    std::vector<float> corners;
};

void PrintTo(const PlacedCase& c, std::ostream* os)
{
    *os << c.name;
}

// Three different points, the last one off the plane z = 0, so that a wrong scale in z, a wrong
// turn or a wrong extrusion moves at least one of them. Its layer "0" makes it take the layer of
// the INSERT.
const std::string unit_face = face("0", {1, 0, 0}, {2, 0, 0}, {1, 1, 1});

// The table covers where a placed face goes, on which layer it lands, and which blocks and INSERTs
// place nothing. Its texts carry their own EOF pair, because the test expects an empty log.
const std::vector<PlacedCase>& placed_cases()
{
    // A point loses the base, is scaled, turned, shifted to the insertion point and last taken
    // through the extrusion. The insertion point goes through the extrusion too: in
    // SidewaysExtrusion (1, 0, 0) moved by 5 is (6, 0, 0), which becomes (0, 6, 0). Faces on layer
    // "0" take the INSERT's layer, while others keep theirs.
    static const std::vector<PlacedCase> cases = {
        {"BaseScaleRotationAndPoint",
         // Less the base (1, 0, 0): (0,0,0) (1,0,0) (0,1,1); scaled by 2, 3,
         // 4; a quarter turn; then moved to (10, 20, 30).
         drawing(block("B", unit_face, "1|0|0"), "0 INSERT|8 L|2 B|10 10|20 20|30 30|41 2|42 3|43 4|50 90"),
         "\"L\" 0/0/1",
         "L",
         {10, 20, 30, 10, 22, 30, 7, 20, 34}},
        {"UpsideDownExtrusion",
         // The arbitrary axis rule for (0, 0, -1): x becomes -x, z becomes -z.
         drawing(block("B", unit_face), "0 INSERT|8 L|2 B|10 10|210 0|220 0|230 -1"),
         "\"L\" 0/0/1",
         "L",
         {-11, 0, 0, -12, 0, 0, -11, 1, -1}},
        {"SidewaysExtrusion",
         // For (1, 0, 0) the plane's axes are y and z: (x, y, z) goes to (z, x, y).
         drawing(block("B", unit_face), "0 INSERT|8 L|2 B|10 5|210 2|220 0|230 0"),
         "\"L\" 0/0/1",
         "L",
         {0, 6, 0, 0, 7, 0, 1, 6, 1}},
        {"ColumnsAndRowsTurnWithTheBlock",
         // Two columns 10 apart, two rows 100 apart, a quarter turn: rows
         // first, then columns, as the cells are read.
         drawing(block("B", face("0", {1, 0, 0}, {1, 0, 0}, {1, 0, 0})),
                 "0 INSERT|8 L|2 B|50 90|70 2|71 2|44 10|45 100"),
         "\"L\" 0/0/4",
         "L",
         {0,    1, 0, 0,    1, 0, 0,    1, 0, 0,    11, 0, 0,    11, 0, 0,    11, 0,
          -100, 1, 0, -100, 1, 0, -100, 1, 0, -100, 11, 0, -100, 11, 0, -100, 11, 0}},
        {"NestedInsertsComposeInnerFirst",
         // Inner: a quarter turn and up 5; outer: x doubled, then moved to
         // (10, 0, 0). (1,0,0) -> (0,1,5) -> (10,1,5); (2,0,0) -> (0,2,5) ->
         // (10,2,5); (1,1,1) -> (-1,1,6) -> (8,1,6).
         drawing(block("Inner", unit_face) + "|" + block("Outer", "0 INSERT|8 0|2 Inner|30 5|50 90"),
                 "0 INSERT|8 L|2 Outer|10 10|41 2"),
         "\"L\" 0/0/1",
         "L",
         {10, 1, 5, 10, 2, 5, 8, 1, 6}},
        {"ArrayWithinAScaledBlockIsScaledWhole",
         // Cells 1 apart in the block are 2 apart once the block is doubled.
         drawing(block("Cell", face("0", {0, 0, 0}, {0, 0, 0}, {0, 0, 0})) + "|" +
                     block("Row", "0 INSERT|8 0|2 Cell|70 2|44 1"),
                 "0 INSERT|8 L|2 Row|41 2|42 2|43 2"),
         "\"L\" 0/0/2",
         "L",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 2, 0, 0, 2, 0, 0}},
        {"BlockUsedBeforeItIsDefinedInsideAnother",
         drawing(block("Outer", "0 INSERT|8 0|2 Inner|10 1") + "|" + block("Inner", unit_face), "0 INSERT|8 L|2 Outer"),
         "\"L\" 0/0/1",
         "L",
         {2, 0, 0, 3, 0, 0, 2, 1, 1}},
        {"InsertedThreeTimes",
         drawing(block("B", unit_face), "0 INSERT|8 L|2 B|0 INSERT|8 L|2 B|20 1|0 INSERT|8 L|2 B|20 2"),
         "\"L\" 0/0/3",
         "L",
         {1, 0, 0, 2, 0, 0, 1, 1, 1, 1, 1, 0, 2, 1, 0, 1, 2, 1, 1, 2, 0, 2, 2, 0, 1, 3, 1}},
        {"LayerZeroTakesTheInsertsOthersKeepTheirOwn",
         drawing(block("B", unit_face + "|" + face("Own", {5, 5, 5}, {5, 5, 5}, {5, 5, 5}) + "|" +
                                face(" 0 ", {7, 7, 7}, {7, 7, 7}, {7, 7, 7})),
                 "0 INSERT|8 L|2 B"),
         "\"L\" 0/0/2; \"Own\" 0/0/1",
         "L",
         {1, 0, 0, 2, 0, 0, 1, 1, 1, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
        {"InsertWithoutLayerStandsOnLayerZero",
         drawing(block("B", unit_face), "0 INSERT|2 B"),
         "\"0\" 0/0/1",
         "0",
         {1, 0, 0, 2, 0, 0, 1, 1, 1}},
        {"LayerZeroPassesDownNestedInserts",
         drawing(block("Inner", unit_face) + "|" + block("Mid", "0 INSERT|8 0|2 Inner") + "|" +
                     block("Top", "0 INSERT|8 0|2 Mid|0 INSERT|8 M|2 Inner"),
                 "0 INSERT|8 T|2 Top"),
         "\"T\" 0/0/1; \"M\" 0/0/1",
         "M",
         {1, 0, 0, 2, 0, 0, 1, 1, 1}},
        {"BlockNeverInsertedGivesNothing",
         drawing(block("B", unit_face + "|" + polyface("0", 3, {{1, 2, 3}})), ""),
         "",
         "",
         {}},
        {"UnknownBlockGivesNothing", drawing(block("B", unit_face), "0 INSERT|8 L|2 C|0 INSERT|8 L|2 Q"), "", "", {}},
        // Block names are one whatever their letter case; the first block
        // of a name is the one placed.
        {"BlockNamesIgnoreLetterCase",
         drawing(block("Plane", unit_face) + "|" + block("PLANE", face("0", {4, 4, 4}, {4, 4, 4}, {4, 4, 4})),
                 "0 INSERT|8 L|2 PLANE|0 INSERT|8 L|2 plane"),
         "\"L\" 0/0/2",
         "L",
         {1, 0, 0, 2, 0, 0, 1, 1, 1, 1, 0, 0, 2, 0, 0, 1, 1, 1}},
        // Paper space is no part of the model: an INSERT in it, a block
        // that is a paper-space layout, a block's entity in it.
        {"PaperSpaceInsertPlacesNothing",
         drawing(block("B", unit_face), "0 INSERT|8 P|67 1|2 B|0 INSERT|8 L|2 B"),
         "\"L\" 0/0/1",
         "L",
         {1, 0, 0, 2, 0, 0, 1, 1, 1}},
        {"PaperSpaceLayoutsPlaceNothing",
         drawing(block("*Paper_Space", unit_face) + "|" + block("*PAPER_SPACE0", unit_face) + "|" +
                     block("$Paper_Space", unit_face) + "|" +
                     block("*Paper_Spaces", face("0", {3, 3, 3}, {3, 3, 3}, {3, 3, 3})),
                 "0 INSERT|8 L|2 *Paper_Space|0 INSERT|8 L|2 *Paper_Space0|0 INSERT|8 L|2 $PAPER_SPACE"),
         "",
         "",
         {}},
        {"PaperSpaceEntitiesOfABlockLeftOut",
         drawing(block("B", face("0", {5, 5, 5}, {5, 5, 5}, {5, 5, 5}) + "|67 1|" + unit_face + "|" +
                                polyface("P", 3, {{1, 2, 3}}, "67 1") +
                                "|0 INSERT|8 0|67 1|2 C|0 MESH|67 1|92 1|10 0|20 0|30 0") +
                     "|" + block("C", unit_face),
                 "0 INSERT|8 L|2 B"),
         "\"L\" 0/0/1",
         "L",
         {1, 0, 0, 2, 0, 0, 1, 1, 1}},
        {"BlockNamesTrimmed",
         drawing(block(" B\t", unit_face), "0 INSERT|8 L|2 \tB "),
         "\"L\" 0/0/1",
         "L",
         {1, 0, 0, 2, 0, 0, 1, 1, 1}},
        {"BlockLeftOpenGivesNothing", "0 BLOCK|2 B|0 3DFACE|8 A|10 1|0 INSERT|2 B|0 EOF", "", "", {}},
        {"BlockBeforeEndblkEndsTheOpenOne",
         "0 BLOCK|2 A|" + unit_face + "|0 BLOCK|2 B|" + face("0", {4, 4, 4}, {4, 4, 4}, {4, 4, 4}) +
             "|0 ENDBLK|0 INSERT|2 A|8 L|0 EOF",
         "\"L\" 0/0/1",
         "L",
         {1, 0, 0, 2, 0, 0, 1, 1, 1}},
        {"ZeroOrNegativeCountsPlaceOnce",
         drawing(block("B", unit_face), "0 INSERT|8 L|2 B|70 0|71 -3|44 5|45 5"),
         "\"L\" 0/0/1",
         "L",
         {1, 0, 0, 2, 0, 0, 1, 1, 1}},
        {"ZeroExtrusionIsTheZAxis",
         drawing(block("B", unit_face), "0 INSERT|8 L|2 B|210 0|220 0|230 0"),
         "\"L\" 0/0/1",
         "L",
         {1, 0, 0, 2, 0, 0, 1, 1, 1}},
        {"MissingCornersStayMissing",
         drawing(block("B", "0 3DFACE|8 0|10 1|20 1|30 1"), "0 INSERT|8 L|2 B|10 5"),
         "\"L\" 0/0/1",
         "L",
         {6, 1, 1, -1e9f, -1e9f, -1e9f, -1e9f, -1e9f, -1e9f}},
        {"FaceWithoutLayerAfterAPlacementOnLayerZero",
         // A 3DFACE without a layer stands on "0", whatever the entities
         // before it, in the drawing or a block, named.
         drawing(block("B", "0 VERTEX|8 X|70 192"), "0 VERTEX|8 V|70 192|0 INSERT|2 B|0 3DFACE|10 3"),
         "\"V\" 1/0/0; \"X\" 1/0/0; \"0\" 0/0/1",
         "0",
         {3, -1e9f, -1e9f, -1e9f, -1e9f, -1e9f, -1e9f, -1e9f, -1e9f}},
    };
    return cases;
}

class Placed : public testing::TestWithParam<PlacedCase> {};
// The names also serve the truncation sweep, where they get the prefix Placed.
INSTANTIATE_TEST_SUITE_P(Dxf, Placed, testing::ValuesIn(placed_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Placed, GivesTheseFaces)
{
    const Loaded r = load(dxf(GetParam().text));
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.log, "");
    EXPECT_EQ(summary(*r.model), GetParam().layers);
    EXPECT_EQ(r.model->validate(), 0);
    // Rows without a layer expect no faces at all; their empty summary has already been checked,
    // and there is no layer to look up.
    if (GetParam().layer.empty()) return;
    const Layer* l = layer_named(*r.model, GetParam().layer);
    ASSERT_NE(l, nullptr);
    // Exact comparison: a quarter turn must give whole coordinates, not 6e-17 in place of 0. A
    // negative zero passes, since it equals 0.
    EXPECT_EQ(first_corners(*l), GetParam().corners);
}

TEST(Blocks, MeshesInABlockAreMeshesOfTheirOwnAtEachPlace)
{
    // One placement gives 3 polyface and 4 grid vertices, with one face record and one quad. Two
    // placements make 14 and 4.
    const Loaded r = load(dxf(drawing(block("B", polyface("0", 3, {{1, 2, 3}}) + "|" + grid_mesh("0", 16, 2, 2)),
                                      "0 INSERT|8 L|2 B|0 INSERT|8 L|2 B|30 7")));
    ASSERT_EQ(summary(*r.model), "\"L\" 14/4/0");
    const Layer& l = *r.model->layers[0];
    // The second placement is numbered on from 7: {1, 2, 3} becomes {8, 9, 10}, and the grid's {4,
    // 5, 7, 6} becomes {11, 12, 14, 13}. Numbers shared between the placements would make the
    // second copy point at the first one's vertices.
    EXPECT_THAT(facetidx_of(l), ElementsAre(FacetIdx{{1, 2, 3, -1}}, FacetIdx{{4, 5, 7, 6}}, FacetIdx{{8, 9, 10, -1}},
                                            FacetIdx{{11, 12, 14, 13}}));
    // Index 7 is the first vertex of the second placement, x = 1 and lifted by 7. Index 13 is the
    // last grid vertex, whose x counts from 0 to 3.
    EXPECT_EQ(l.vertices[7].x, 1);
    EXPECT_EQ(l.vertices[7].z, 7);
    EXPECT_EQ(l.vertices[13].x, 3);
    EXPECT_TRUE(numbers_in_range(*r.model));
}

TEST(Blocks, PlacedWithoutChangeIsTheSameModelByteForByte)
{
    // The entities of a drawing, in a block placed as it is: every
    // coordinate keeps its bits, -0 included.
    const std::string entities = "0 3DFACE|8 Walls|10 -0.0|20 -1.5e-7|30 3|11 1|21 0|31 0|12 1|22 1|32 0|" +
                                 polyface("Roof A", 4, {{1, 2, 3, -4}, {1, -3, 4}}) + "|" +
                                 grid_mesh("Walls", 16 + 1, 3, 2) + "|0 3DFACE|8 Other|10 1.5";
    // The same entities are read once directly and once through a block. The INSERT spells out a
    // scale of 1, a turn of 0 and the z axis; its layer X must not appear, because no entity in
    // the block stands on "0".
    const Loaded plain = load(dxf(drawing("", entities)));
    const Loaded placed = load(dxf(drawing(block("B", entities), "0 INSERT|8 X|2 B|41 1|50 0|210 0|220 0|230 1")));
    expect_same_model(*placed.model, *plain.model);
    // Looked at on its own, since -0 and 0 are equal as numbers. Adding even a zero shift to -0
    // gives +0, so a placement that changes nothing must leave the coordinates alone.
    EXPECT_TRUE(std::signbit(placed.model->layers[0]->facets[0].corner[0].x));
}

// A block placed among the vertices of a POLYLINE, with a polyface mesh of
// its own: the POLYLINE's vertices and face records after the INSERT are
// still its own, numbered from its first vertex.
TEST(Blocks, APolylineOpenWhereABlockIsPlacedGoesOnAfterIt)
{
    const Loaded r = load(dxf(drawing(block("B", polyface("0", 3, {{1, 2, 3}})),
                                      "0 POLYLINE|8 P|70 64|0 VERTEX|8 P|10 1|70 192|0 VERTEX|8 P|10 2|70 192|"
                                      "0 INSERT|8 X|2 B|30 5|0 VERTEX|8 P|10 3|70 192|0 VERTEX|8 P|70 128|71 1|72 -2|"
                                      "73 3|0 SEQEND")));
    EXPECT_EQ(r.log, "");
    // P comes first because its vertices were read before the INSERT. Three vertices on each layer
    // show that the block's mesh did not take over the open POLYLINE, nor the POLYLINE's last
    // vertex the block's.
    ASSERT_EQ(summary(*r.model), "\"P\" 3/1/0; \"X\" 3/1/0");
    const Layer& p = *r.model->layers[0];
    // Corner 3 is the vertex that came after the INSERT, and -2 is stored as 2. The count
    // therefore goes on where it stopped, without the three vertices of the block.
    EXPECT_THAT(facetidx_of(p), ElementsAre(FacetIdx{{1, 2, 3, -1}}));
    EXPECT_THAT(std::vector<float>({p.vertices[0].x, p.vertices[1].x, p.vertices[2].x}), ElementsAre(1, 2, 3));
    EXPECT_EQ(r.model->layers[1]->vertices[0].z, 5);
    EXPECT_TRUE(numbers_in_range(*r.model));
}

const std::string not_finite = "An INSERT whose point, scale, rotation, extrusion or block base is not finite is "
                               "skipped.\n";

// An INSERT that no finite map places is skipped with a message: its own
// values, the block's base, or maps that multiply past the largest double
// where blocks are placed within blocks. The INSERT after it is placed.
TEST(Blocks, AnInsertOfNoFiniteMapIsSkippedWithAMessage)
{
    // 1e309 is past the largest double, about 1.8e308, and reads as infinity. Big holds a finite
    // scale of 1e200; placed at 1e200 again, the product is 1e400 and overflows only when the two
    // maps are combined.
    const std::string blocks = block("B", unit_face) + "|" + block("Far", unit_face, "1e309|0|0") + "|" +
                               block("Big", "0 INSERT|8 0|2 B|41 1e200|42 1e200|43 1e200");
    // Each entry spoils one thing of the first INSERT: a scale, the rotation, the point, the
    // extrusion, a column or row spacing, the block's base, or the product of nested scales.
    for (const char* pairs : {"2 B|41 1e309", "2 B|42 -1e309", "2 B|43 1e400", "2 B|50 1e309", "2 B|10 -1e309",
                              "2 B|20 1e309", "2 B|230 1e309", "2 B|210 1e309", "2 B|70 2|44 1e309",
                              "2 B|71 2|45 -1e309", "2 Far", "2 Big|41 1e200|42 1e200|43 1e200"}) {
        SCOPED_TRACE(pairs);
        const Loaded r = load(dxf(drawing(blocks, std::string("0 INSERT|8 L|") + pairs + "|0 INSERT|8 M|2 B")));
        EXPECT_EQ(r.rc, 0);
        // Exactly one message, so nothing else in the read complains about the same INSERT.
        EXPECT_EQ(r.log, not_finite);
        // Layer L must not be made for an INSERT that places nothing, and the good INSERT behind
        // it still gives its face on M.
        EXPECT_EQ(summary(*r.model), "\"M\" 0/0/1");
    }
}

// Said as other messages each entity may repeat: ten times, then counted.
TEST(Blocks, InsertsOfNoFiniteMapAreToldTenTimesThenCounted)
{
    std::string entities;
    // Thirteen are three more than are told one by one, so the closing line must say 3. Each piece
    // ends with a bar, which joins it to the next.
    for (int i = 0; i < 13; i++)
        entities += "0 INSERT|8 L|2 B|41 1e309|";
    const Loaded r = load(dxf(drawing(block("B", unit_face), entities + "0 INSERT|8 M|2 B")));
    std::string want;
    for (int i = 0; i < 10; i++)
        want += not_finite;
    EXPECT_EQ(r.log, want + "... and 3 more like it\n");
    EXPECT_EQ(summary(*r.model), "\"M\" 0/0/1");
}

TEST(Blocks, ACycleIsRefusedWithAMessage)
{
    const Loaded r = load(dxf(drawing(block("A", unit_face + "|0 INSERT|8 0|2 B") + "|" +
                                          block("B", face("0", {9, 9, 9}, {9, 9, 9}, {9, 9, 9}) + "|0 INSERT|8 0|2 A"),
                                      "0 INSERT|8 L|2 A|0 INSERT|8 L|2 A")));
    EXPECT_EQ(r.rc, 0);
    // Each INSERT places A and, in it, B once; said once for the file.
    EXPECT_EQ(r.log, "Block \"A\" is inserted within itself; that insert is skipped.\n");
    // Placing A gives its face, then B's face, and the INSERT of A within B is refused. That makes
    // two faces for each of the two INSERTs, four in all, on L since they stand on layer "0".
    EXPECT_EQ(summary(*r.model), "\"L\" 0/0/4");
}

TEST(Blocks, NestingBeyondTheCapIsCutWithAMessage)
{
    // Block i holds a face and an INSERT of block i + 1.
    const int n = DXF::max_block_depth + 8;
    std::string blocks;
    for (int i = 0; i < n; i++)
        blocks += (i ? "|" : "") +
                  block("B" + std::to_string(i), face("0", {float(i), 0, 0}, {float(i), 0, 0}, {float(i), 0, 0}) +
                                                     "|0 INSERT|8 0|2 B" + std::to_string(i + 1));
    const Loaded r = load(dxf(drawing(blocks, "0 INSERT|8 L|2 B0")));
    EXPECT_EQ(r.log, "Blocks are nested more than " + std::to_string(DXF::max_block_depth) +
                         " deep; the deeper inserts are skipped.\n");
    ASSERT_EQ(r.model->nlayers, 1);
    // Each level placed adds one face, so the number of faces is the number of levels, which must
    // be exactly the cap.
    EXPECT_EQ(r.model->layers[0]->nfacets, DXF::max_block_depth);
}

TEST(Blocks, LargeArraysPlaceEveryCellUpToALimitThatGrowsWithTheFile)
{
    // 300 x 300 cells of a two-face block: 180000 faces, each in its cell,
    // once the file is large enough to allow them; a short one gives the
    // least limit's worth.
    const std::string entities = "0 INSERT|8 L|2 B|70 300|71 300|44 3|45 5";
    // A comment pair of x characters, there only for its length: the limit allows placed_per_byte
    // entities for each byte of the file, so this many bytes cover the 180000 faces. What the
    // division rounds off is made up by the rest of the text.
    const std::string padding = "999 " + std::string(180000 / DXF::placed_per_byte, 'x');
    const Loaded large = load(dxf(drawing(block("B", unit_face + "|" + unit_face), padding + "|" + entities)));
    EXPECT_EQ(large.log, "");
    ASSERT_EQ(large.model->nlayers, 1);
    const Layer& l = *large.model->layers[0];
    ASSERT_EQ(l.nfacets, 180000);
    // The last face lies in the last cell, 299 columns of 3 and 299 rows of 5 away from the first:
    // x = 1 + 897 = 898 and y = 1495.
    const Facet& last = l.facets[l.nfacets - 1];
    EXPECT_EQ(last.corner[0].x, 1 + 299 * 3);
    EXPECT_EQ(last.corner[0].y, 299 * 5);

    // The same drawing without the padding gets only the least limit. This holds as long as
    // placed_at_least is below 180000; raising it past that would need a larger array here.
    const Loaded small = load(dxf(drawing(block("B", unit_face + "|" + unit_face), entities)));
    EXPECT_EQ(small.log,
              "Blocks place more than " + std::to_string(DXF::placed_at_least) + " entities; the rest are left out.\n");
    // The count stops at the limit itself, neither one before nor one after it.
    EXPECT_EQ(small.model->layers[0]->nfacets, DXF::placed_at_least);
}

// ---- MESH ---------------------------------------------------------------------------

// A MESH with the given vertices (x = 1..n) and faces (0-based corners), with
// edges, creases and overrides after them.
std::string mesh_entity(const std::string& layer, int nv, const std::vector<std::vector<int>>& faces,
                        bool extras = true)
{
    // Group 92 announces the number of vertices, whose coordinates follow. y is ten times x, so
    // that swapped axes would be seen.
    std::string s =
        "0 MESH|5 1F|100 AcDbEntity|8 " + layer + "|100 AcDbSubDMesh|71 2|72 0|91 0|92 " + std::to_string(nv);
    for (int i = 1; i <= nv; i++)
        s += "|10 " + std::to_string(i) + "|20 " + std::to_string(10 * i) + "|30 0";
    // Group 93 does not count faces but the items of the list after it: one for each face's corner
    // count and one for each corner. A triangle and a quad make 4 + 5 = 9.
    size_t items = 0;
    for (const auto& f : faces)
        items += 1 + f.size();
    s += "|93 " + std::to_string(items);
    for (const auto& f : faces) {
        s += "|90 " + std::to_string(f.size());
        for (int v : f)
            s += "|90 " + std::to_string(v);
    }
    // These parts use groups 90, 92 and 10 again with other meanings. A reader that did not stop
    // at the announced counts would take the edges for faces and the point (99, 99, 99) for a
    // vertex.
    if (extras) s += "|94 2|90 0|90 1|90 1|90 2|95 2|140 1.5|140 0|90 1|91 0|92 1|90 0|10 99|20 99|30 99";
    return s;
}

struct MeshCase {
    const char* name;
    std::string text;
    int32_t nvertices;
    // Numbered from 1 as stored, while the faces given to mesh_entity count from 0.
    std::vector<FacetIdx> facetidx;
};

void PrintTo(const MeshCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::vector<MeshCase>& mesh_cases()
{
    // Faces of more than four corners are split into a fan of quads from the first corner, with a
    // triangle where three corners are left: five corners give {1, 2, 3, 4} and {1, 4, 5}, six
    // give two quads. A face with fewer than three corners, or naming a vertex the mesh does not
    // have, is dropped whole. In FaceListCutShortEndsIt the second face announces four corners and
    // brings two, so it is dropped as well.
    static const std::vector<MeshCase> cases = {
        {"TrianglesAndQuadsAsTheyAre",
         mesh_entity("0", 4, {{0, 1, 2}, {0, 1, 2, 3}}),
         4,
         {{{1, 2, 3, -1}}, {{1, 2, 3, 4}}}},
        {"PentagonIsAQuadAndATriangle", mesh_entity("0", 5, {{0, 1, 2, 3, 4}}), 5, {{{1, 2, 3, 4}}, {{1, 4, 5, -1}}}},
        {"HexagonIsTwoQuads", mesh_entity("0", 6, {{5, 4, 3, 2, 1, 0}}), 6, {{{6, 5, 4, 3}}, {{6, 3, 2, 1}}}},
        {"SecondMeshOnALayerIsOffset",
         mesh_entity("0", 3, {{0, 1, 2}}) + "|" + mesh_entity("0", 3, {{2, 1, 0}}),
         6,
         {{{1, 2, 3, -1}}, {{6, 5, 4, -1}}}},
        {"PolyfaceAfterMeshIsOffset",
         mesh_entity("0", 3, {{0, 1, 2}}) + "|" + polyface("0", 3, {{1, 2, 3}}),
         6,
         {{{1, 2, 3, -1}}, {{4, 5, 6, -1}}}},
        {"FacesOfTooFewOrMissingCornersDropped",
         mesh_entity("0", 3, {{0, 1}, {0, 1, 3}, {0, -1, 2}, {2, 1, 0}}),
         3,
         {{{3, 2, 1, -1}}}},
        {"FaceListCutShortEndsIt",
         "0 MESH|8 0|92 3|10 0|20 0|30 0|10 1|20 0|30 0|10 0|20 1|30 0|93 9|90 3|90 0|90 1|90 2|90 4|90 0|90 1",
         3,
         {{{1, 2, 3, -1}}}},
        {"WithoutExtras", mesh_entity("0", 3, {{0, 1, 2}}, false), 3, {{{1, 2, 3, -1}}}},
        {"InABlockOnLayerZero",
         drawing(block("B", mesh_entity("0", 3, {{0, 1, 2}})), "0 INSERT|8 0|2 B|0 INSERT|2 B"),
         6,
         {{{1, 2, 3, -1}}, {{4, 5, 6, -1}}}},
    };
    return cases;
}

class Meshes : public testing::TestWithParam<MeshCase> {};
INSTANTIATE_TEST_SUITE_P(Dxf, Meshes, testing::ValuesIn(mesh_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Meshes, StoresTheseNumbers)
{
    // The marker is added for the rows that are bare entities, so that the log stays empty. The
    // row made by drawing() has one already, and a second does no harm.
    const Loaded r = load(dxf(GetParam().text + "|0 EOF"));
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.log, "");
    ASSERT_EQ(r.model->nlayers, 1);
    const Layer& l = *r.model->layers[0];
    EXPECT_STREQ(l.name, "0");
    EXPECT_EQ(l.nvertices, GetParam().nvertices);
    EXPECT_EQ(facetidx_of(l), GetParam().facetidx);
    EXPECT_TRUE(numbers_in_range(*r.model));
}

TEST(Mesh, VerticesInOrderPlacedAndWithoutALayerNothing)
{
    // Two entities: a placed MESH of two vertices and no faces, then one whose layer value is
    // empty. The second stands after the drawing's EOF marker, where pairs are still read.
    const Loaded r = load(dxf(drawing(block("B", mesh_entity("0", 2, {})), "0 INSERT|8 L|2 B|10 100|41 2") + "|" +
                              mesh_entity("", 3, {{0, 1, 2}})));
    ASSERT_EQ(summary(*r.model), "\"L\" 2/0/0");
    const Layer& l = *r.model->layers[0];
    // x is doubled and moved by 100: 1 gives 102 and 2 gives 104. y keeps its 10 and 20, since
    // only group 41 was given.
    EXPECT_THAT(std::vector<float>(&l.vertices[0].x, &l.vertices[0].x + 6), ElementsAre(102, 10, 0, 104, 20, 0));
}

// An array of a block that holds nothing places no entity, but its cells
// are counted too: 2^31 - 1 squared of them end at the limit, with the message.
TEST(Blocks, AnArrayOfAnEmptyBlockEndsAtTheLimit)
{
    // No entity is ever placed here, so a limit that counted entities alone would let the loop run
    // through some 4.6e18 cells.
    const Loaded r = load(dxf(drawing(block("B", ""), "0 INSERT|8 L|2 B|70 2147483647|71 2147483647")));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.log,
              "Blocks place more than " + std::to_string(DXF::placed_at_least) + " entities; the rest are left out.\n");
    EXPECT_EQ(r.model->validate(), 0);
}

TEST(Blocks, PlacementsStopAtTheLimitWithAMessage)
{
    TempFile f("limit.dxf", dxf(drawing(block("B", unit_face + "|" + mesh_entity("0", 3, {{0, 1, 2}}, false)),
                                        "0 INSERT|8 L|2 B|70 100|0 3DFACE|8 After")));
    // Each cell places a 3DFACE (1) and a MESH (1 + 3 vertices + 4 items).
    DXF m(nullptr, {.max_placed = 30});
    // This test makes its model itself, since load() takes no options, and so has to empty the log
    // and set the log function on its own.
    captured_log().clear();
    m.setlog(capture_log);
    ASSERT_EQ(m.read_file(f.path.c_str()), 0);
    EXPECT_EQ(captured_log(), "Blocks place more than 30 entities; the rest are left out.\n");
    // A cell costs 1 + 8 = 9, so three cells use 27 of the 30. The fourth places its face, 28, but
    // its MESH would need 8 more and is left out whole. That gives four faces and three meshes of
    // three vertices. The 3DFACE after the INSERT is not placed by a block and is still read.
    EXPECT_EQ(summary(m), "\"L\" 9/3/4; \"After\" 0/0/1");
    EXPECT_TRUE(numbers_in_range(m));
}

// ---- Binary DXF ----------------------------------------------------------------------

// How the test writes a value in binary DXF, by group code.
enum class BinaryKind { text, real, int16, int32, int64, byte, chunk };

// A table of the value kinds kept apart from the reader's own, so that a mistake there is not
// repeated here. The ranges are tested in ascending order and rely on it: c <= 59 means 10 to 59,
// because smaller codes have returned already.
BinaryKind binary_kind(int c)
{
    if (c <= 9 || c == 100 || c == 102 || c == 105 || (c >= 300 && c <= 309) || (c >= 330 && c <= 369) || c == 999 ||
        (c >= 1000 && c <= 1003))
        return BinaryKind::text;
    if (c <= 59 || (c >= 110 && c <= 149) || (c >= 210 && c <= 239) || (c >= 1010 && c <= 1059))
        return BinaryKind::real;
    if (c <= 79 || (c >= 170 && c <= 179) || (c >= 270 && c <= 289) || (c >= 370 && c <= 389)) return BinaryKind::int16;
    if (c <= 99 || c == 1071) return BinaryKind::int32;
    if (c >= 160 && c <= 169) return BinaryKind::int64;
    if (c >= 290 && c <= 299) return BinaryKind::byte;
    // What is left counts as a chunk, also a code without a known kind such as 1090. The bytes
    // written for it do not matter, since the reader stops at the code.
    return BinaryKind::chunk; // 310 to 319, 1004
}

// The text pairs of `text` (line feeds only) as binary DXF with one-byte
// codes (255 escaping larger ones) or two-byte codes.
std::string binary_of(const std::string& text, bool two_byte_codes)
{
    ByteBuilder b;
    // The 22 bytes a binary file starts with: 18 letters and blanks, two for the line end, the
    // byte 0x1a and a NUL.
    b.str("AutoCAD Binary DXF\r\n\x1a").u8(0);
    size_t at = 0;
    while (at < text.size()) {
        const size_t lf = text.find('\n', at);
        const int code = atoi(text.substr(at, lf - at).c_str());
        // The end of each value moves `at` on to the next pair, so each line must end in a line
        // feed, the last one too. The texts come from dxf(), which ends them so.
        const size_t vlf = text.find('\n', lf + 1);
        const std::string value = text.substr(lf + 1, vlf - lf - 1);
        at = vlf + 1;
        if (two_byte_codes) {
            b.u16(uint16_t(code));
        } else if (code < 255) {
            // A code below 255 takes one byte. 255 announces a two-byte code, so 255 itself has to
            // be written in the long form.
            b.u8(uint8_t(code));
        } else {
            b.u8(255).u16(uint16_t(code));
        }
        switch (binary_kind(code)) {
        // The characters and a closing NUL: the value 3DFACE takes seven bytes, which together
        // with its code makes the 8 or 9 bytes that the test on unknown codes counts with.
        case BinaryKind::text: b.cstr(value); break;
        case BinaryKind::real: {
            const double d = strtod(value.c_str(), nullptr);
            // Copies the double as it lies in memory, so the machine running the test has to store
            // numbers low byte first, as the file format does.
            b.raw(&d, 8);
            break;
        }
        // The cast through int16_t keeps the bits of a negative number, so a colour of -30 is
        // written as a signed 16-bit value.
        case BinaryKind::int16: b.u16(uint16_t(int16_t(atoi(value.c_str())))); break;
        case BinaryKind::int32: b.i32(atoi(value.c_str())); break;
        case BinaryKind::int64: {
            const int64_t v = atoll(value.c_str());
            b.raw(&v, 8);
            break;
        }
        case BinaryKind::byte: b.u8(uint8_t(atoi(value.c_str()))); break;
        // One byte of length and then the value's characters as they are, so a value may have at
        // most 255 of them. They are not turned from hexadecimal into bytes, which does not matter
        // for groups the handlers pass over.
        case BinaryKind::chunk: b.u8(uint8_t(value.size())).str(value); break;
        }
    }
    return std::string(b.b.begin(), b.b.end());
}

// A drawing with a bit of everything, and groups of every value kind that
// the handlers pass over.
std::string binary_fixture()
{
    // The numbers are picked to show a loss of precision: 0.1 and 0.30000000000000004 have no
    // exact binary form, 1e+300 does not fit a float, and a turn of 30 degrees with a slanted
    // extrusion mixes the axes. Text and binary must still come to the same floats.
    return dxf("999 made in code|0 SECTION|2 HEADER|9 $ACADVER|1 AC1015|9 $X|160 -5|290 1|310 ABCDEF|1071 7|"
               "1004 xy|1040 2.5|0 ENDSEC|0 SECTION|2 TABLES|0 LAYER|2 Walls|62 1|0 ENDSEC|" +
               drawing(block("B", unit_face + "|" + polyface("0", 3, {{1, 2, -3}}), "1|0|0"),
                       "0 INSERT|8 Walls|2 B|10 0.1|20 -1e-3|30 7|41 2|50 30|70 2|44 1.25|210 0.6|220 0.8|230 0|0 "
                       "3DFACE|8 Roof|10 0.30000000000000004|20 1e+300|30 -7.25|0 MESH|8 M|92 2|10 1|20 2|30 3|10 "
                       "4|20 5|30 6|93 4|90 3|90 0|90 1|90 1|94 1|90 0|90 1"));
}

TEST(Binary, BothKindsGiveTheTextsModel)
{
    const std::string text = binary_fixture();
    const Loaded from_text = load(text);
    // Guards against two equal but empty models. Two columns of the block give two faces, six
    // vertices and two face records on Walls.
    ASSERT_EQ(summary(*from_text.model), "\"Walls\" 6/2/2; \"Roof\" 0/0/1; \"M\" 2/1/0");
    for (bool two : {false, true}) {
        SCOPED_TRACE(two ? "two-byte codes" : "one-byte codes");
        const Loaded from_binary = load(binary_of(text, two));
        EXPECT_EQ(from_binary.rc, 0);
        EXPECT_EQ(from_binary.log, "");
        expect_same_model(*from_binary.model, *from_text.model);
    }
}

TEST(Binary, ChosenByContentWhateverTheName)
{
    // The names include one ending that is not DXF's, none at all, and upper case. load_file has
    // to recognise the file by its first bytes.
    const std::string text = binary_fixture();
    const Loaded from_text = load(text);
    for (const char* name : {"drawing.bin", "drawing", "drawing.DXF"}) {
        SCOPED_TRACE(name);
        TempFile f(name, binary_of(text, true));
        captured_log().clear();
        Vistrel* m = load_file(f.path.c_str(), capture_log);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(captured_log(), "");
        expect_same_model(*m, *from_text.model);
        // load_file hands the model over, so the test has to delete it.
        delete m;
    }
}

TEST(Binary, UnknownGroupCodeEndsTheReadAndSaysWhere)
{
    // Codes 1090 and 80 have no value size: what came before stays, and the
    // read says where it stopped: past the sentinel's 22 bytes and two
    // faces of two pairs, 8 and 3 bytes with one-byte codes, 9 and 4 with
    // two-byte codes.
    for (const char* code : {"1090", "80"}) {
        // The face on C stands behind the unknown code. Without a size for that code's value the
        // reader cannot tell where the next pair starts, so C must not appear.
        const std::string text = dxf(std::string("0 3DFACE|8 A|0 3DFACE|8 B|") + code + " x|0 3DFACE|8 C|0 EOF");
        for (bool two : {false, true}) {
            SCOPED_TRACE(std::string(code) + (two ? " two-byte codes" : " one-byte codes"));
            const Loaded r = load(binary_of(text, two));
            EXPECT_EQ(r.rc, 0);
            EXPECT_EQ(summary(*r.model), "\"A\" 0/0/1; \"B\" 0/0/1");
            // That is byte 44 with one-byte codes and byte 48 with two-byte codes: the position of
            // the code itself, not of its value.
            const int at = two ? 22 + 2 * (9 + 4) : 22 + 2 * (8 + 3);
            EXPECT_EQ(r.log, std::string("Group code ") + code + " at byte " + std::to_string(at) +
                                 " has no known value size; the rest of the file is not read.\n");
        }
    }
}

// A binary file cut short loads the faces it holds whole, and says where it
// ends; the whole file says nothing.
TEST(Binary, CutShortSaysWhereItEnds)
{
    std::string text;
    for (int i = 0; i < 4; i++)
        text += face("F" + std::to_string(i), {1, 2, 3}, {4, 5, 6}, {7, 8, float(i)}) + "|";
    text = dxf(text + "0 EOF");
    for (bool two : {false, true}) {
        const std::string whole = binary_of(text, two);
        EXPECT_EQ(load(whole).log, "");
        // With one-byte codes the EOF pair takes 5 bytes and the last corner's three pairs 27, so
        // cutting 31 leaves one byte of that corner. With two-byte codes the figures are 6 and 30,
        // and five bytes are left. Either way the last face keeps its first three corners, and the
        // cut falls inside a pair.
        const size_t cut = whole.size() - 31;
        const Loaded r = load(whole.substr(0, cut));
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.log, ends_early(cut));
        // F3 is kept although its fourth corner is missing, in the same way as a text file's last
        // entity is ended by the end of the file.
        EXPECT_EQ(summary(*r.model), "\"F0\" 0/0/1; \"F1\" 0/0/1; \"F2\" 0/0/1; \"F3\" 0/0/1") << two;
    }
}

// ---- Line ends ------------------------------------------------------------------------

TEST(LineEnds, CarriageReturnsAloneGiveTheSameModel)
{
    const std::string text = binary_fixture();
    // The same bytes with another line end, so any difference between the models comes from
    // finding the lines. The fixture has no carriage returns of its own.
    std::string cr = text;
    for (char& c : cr)
        if (c == '\n') c = '\r';
    std::string crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const Loaded lf = load(text);
    expect_same_model(*load(cr).model, *lf.model);
    expect_same_model(*load(crlf).model, *lf.model);
}

// ---- Truncation: every prefix of every fixture -------------------------------

std::string composite()
{
    // Written with carriage return and line feed, so the sweep also cuts between the two. It mixes
    // layer entries, a face, two polyface meshes on one layer, a closed grid and a layer made by
    // its geometry.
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
    // Collects the texts of the tables above with the composite and the three other forms of the
    // binary fixture. Structure rows are file bytes already; the other tables hold compact pairs
    // and go through dxf().
    std::vector<SweepCase> out{{"Composite", composite()}};
    // The empty text is left out, as it has no shorter prefix. The prefixes put before the names
    // keep rows of different tables from getting the same test name.
    for (const auto& c : structure_cases())
        if (!c.text.empty()) out.push_back({std::string("Structure") + c.name, c.text});
    for (const auto& c : index_cases())
        out.push_back({std::string("Indices") + c.name, dxf(c.text)});
    for (const auto& c : placed_cases())
        out.push_back({std::string("Placed") + c.name, dxf(c.text)});
    for (const auto& c : mesh_cases())
        out.push_back({std::string("Meshes") + c.name, dxf(c.text)});
    const std::string text = binary_fixture();
    std::string cr = text;
    for (char& c : cr)
        if (c == '\n') c = '\r';
    out.push_back({"CarriageReturnsAlone", cr});
    out.push_back({"BinaryOneByteCodes", binary_of(text, false)});
    out.push_back({"BinaryTwoByteCodes", binary_of(text, true)});
    return out;
}

void PrintTo(const SweepCase& c, std::ostream* os)
{
    *os << c.name;
}

class Truncated : public testing::TestWithParam<SweepCase> {};
// The name is a std::string here, so it is returned as it is; it has to fit GoogleTest's rules for
// names, as in the other tables.
INSTANTIATE_TEST_SUITE_P(Dxf, Truncated, testing::ValuesIn(sweep_cases()),
                         [](const auto& info) { return info.param.name; });

// One figure for the size of a model, used to show that a cut file never gives more than the whole
// one.
size_t elements(const Vistrel& m)
{
    size_t n = 0;
    for (int32_t i = 0; i < m.nlayers; i++)
        n += size_t(m.layers[i]->nvertices) + size_t(m.layers[i]->nfacetidx) + size_t(m.layers[i]->nfacets);
    return n;
}

// Whether the text holds "EOF" in any letter case, as an EOF marker would.
bool may_hold_eof_marker(const std::string& text)
{
    // Deliberately loose: "eof" inside a name or on a code line counts too. It can only excuse a
    // silent read, so a loose answer weakens the check for a few prefixes but never fails a
    // correct one.
    std::string lower = text;
    // The cast matters for bytes past ASCII, such as those of the layer names with accents:
    // tolower is undefined for negative values.
    for (char& c : lower)
        c = char(tolower(static_cast<unsigned char>(c)));
    return lower.find("eof") != std::string::npos;
}

// A cut file loads what it holds and says where it ends: at its last byte,
// unless what ended the whole file's read (a NUL, a binary code of no known
// size) came first.
TEST_P(Truncated, EveryPrefixReadsSafely)
{
    const std::string& text = GetParam().text;
    const Loaded full = load(text);
    ASSERT_EQ(full.rc, 0);
    // Some rows name vertices that do not exist even when read whole, such as a face record on a
    // layer without vertices. The range is therefore only required of prefixes whose full text
    // keeps it.
    const bool in_range = numbers_in_range(*full.model);
    // Each length from 0 to one byte short of the whole is written to a file and read, so the cut
    // falls in codes, in values, between carriage return and line feed, and within binary numbers.
    for (size_t n = 0; n < text.size(); n++) {
        const Loaded r = load(text.substr(0, n));
        ASSERT_EQ(r.rc, 0) << n << " bytes";
        // A read that says nothing must have met an EOF marker. This catches a cut file that is
        // taken for a complete one.
        if (r.log.empty()) {
            ASSERT_TRUE(may_hold_eof_marker(text.substr(0, n))) << n << " bytes end silently";
        } else {
            // Either the file ends at n, or the read had already ended where the whole file's read
            // did, with the same message. Any other message would mean that the cut made the
            // reader see something that is not there.
            ASSERT_TRUE(r.log == ends_early(n) || r.log == full.log) << n << " bytes: " << r.log;
        }
        ASSERT_EQ(r.model->validate(), 0) << n << " bytes";
        // A cut may lose elements or leave one incomplete, but it must not invent any.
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
    // Read with the default window; this is the model and the log that the other windows are
    // compared with.
    const Loaded whole = load(text);
    TempFile f("window.dxf", text);
    // Windows of a few bytes are shorter than most lines, so they have to grow again and again and
    // their edges fall inside codes, values and line ends. The odd sizes keep the edges from
    // falling at the same place in each pair.
    for (size_t window : {1, 2, 3, 4, 5, 7, 8, 13, 64}) {
        DXF m(nullptr, {.read_window = window});
        captured_log().clear();
        m.setlog(capture_log);
        ASSERT_EQ(m.read_file(f.path.c_str()), whole.rc) << window;
        ASSERT_EQ(captured_log(), whole.log) << window;
        expect_same_model(m, *whole.model);
        // The model comparison does not stop the test by itself, so this ends it at the first
        // window that fails and names that window.
        if (testing::Test::HasFailure()) FAIL() << "window " << window;
    }
    // The same scan over the text held whole.
    PaddedText held_text = padded(text);
    DXF held(nullptr);
    ASSERT_EQ(held.read_buffer(held_text), 0);
    expect_same_model(held, *whole.model);
}

// Bytes in memory go through the same window loop as a file: the file
// read's model and log, whatever the window.
void expect_memory_read_as_file(const std::string& text, const std::string& path)
{
    // Small windows and, last, the default one that callers get. `path` must hold the same bytes
    // as `text`, or the comparison means nothing.
    for (size_t window :
         {size_t(1), size_t(2), size_t(3), size_t(7), size_t(13), size_t(64), DxfOptions{}.read_window}) {
        DXF file(nullptr, {.read_window = window});
        captured_log().clear();
        file.setlog(capture_log);
        ASSERT_EQ(file.read_file(path.c_str()), 0) << window;
        // Copied before the log is emptied for the read from memory, as both reads write to the
        // same log.
        const std::string file_log = captured_log();
        captured_log().clear();
        ReadOptions options;
        options.dxf.read_window = window;
        // The format is given, so this does not test recognition by content. The pointer returned
        // is the caller's, and unique_ptr deletes it also where a failed assertion leaves the
        // function.
        std::unique_ptr<Vistrel> memory(load_memory(text.data(), text.size(), format_dxf, capture_log, options));
        ASSERT_TRUE(memory) << window;
        EXPECT_STREQ(memory->model_type(), "DXF");
        EXPECT_EQ(captured_log(), file_log) << window;
        expect_same_model(*memory, file);
        if (testing::Test::HasFailure()) FAIL() << "window " << window;
    }
}

TEST_P(Truncated, BytesInMemoryReadAsTheFileIs)
{
    TempFile f("memory.dxf", GetParam().text);
    expect_memory_read_as_file(GetParam().text, f.path);
}

TEST(Examples, TowerInMemoryReadsAsTheFile)
{
    // A drawing of the project's own examples, so the comparison of memory and file also covers a
    // text that was not built for these tests.
    const std::string path = std::string(VISTREL_EXAMPLES) + "/tower.dxf";
    const Bytes bytes = read_file_bytes(path);
    // Stops with a clear failure if the example is missing or empty; two empty reads would
    // otherwise agree and pass.
    ASSERT_FALSE(bytes.empty());
    expect_memory_read_as_file(std::string(bytes.begin(), bytes.end()), path);
}

TEST(Composite, WholeModel)
{
    const Loaded r = load(composite());
    // Walls has its face and a 3 x 2 grid closed in M, hence 6 vertices and 3 quads. Roof A has
    // two meshes, 4 + 3 vertices and 2 + 1 faces.
    ASSERT_EQ(summary(*r.model), "\"Walls\" 6/3/1; \"Roof A\" 7/3/0; \"Other\" 0/0/1");
    const Layer& walls = *r.model->layers[0];
    EXPECT_THAT(walls.diffuse, ElementsAre(1, 0, 0));
    EXPECT_THAT(facetidx_of(walls),
                ElementsAre(FacetIdx{{1, 2, 4, 3}}, FacetIdx{{3, 4, 6, 5}}, FacetIdx{{5, 6, 2, 1}}));
    const Layer& roof = *r.model->layers[1];
    // The layer's colour is written as -30, and its sign is dropped, so this is colour 30.
    EXPECT_THAT(roof.diffuse, ElementsAre(1, 0.498f, 0));
    // The second mesh's face {1, 2, 3} stands behind four vertices and becomes {5, 6, 7}. The
    // negative corners of the first mesh are stored without their sign.
    EXPECT_THAT(facetidx_of(roof),
                ElementsAre(FacetIdx{{1, 2, 3, 4}}, FacetIdx{{1, 3, 4, -1}}, FacetIdx{{5, 6, 7, -1}}));
    EXPECT_EQ(r.model->layers[2]->facets[0].corner[0].x, 1.5f);
}

// ---- Real files ----------------------------------------------------------------

const char* const real_dir = "/usr/share/assimp/models/DXF";

struct LayerFigures {
    std::string name;
    int32_t nvertices, nfacetidx, nfacets;
    // One number is enough because the layers in these files are grey or black.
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
    // Gives the names ending in ".dxf" in small letters, in whatever order the directory lists
    // them. A directory that cannot be opened gives an empty list, which the test below takes as a
    // reason to skip.
    std::vector<std::string> out;
    DIR* d = opendir(dir);
    if (!d) return out;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // The length is tested first, so that size() - 4 cannot go below zero; a file called just
        // ".dxf" is passed over too.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dxf") == 0) out.push_back(name);
    }
    closedir(d);
    return out;
}

TEST(RealFiles, EveryFileIsKnownAndReadsAsExpected)
{
    const std::vector<std::string> found = dxf_files_in(real_dir);
    // The files belong to a package that may not be installed, so their absence skips the test
    // instead of failing it.
    if (found.empty()) GTEST_SKIP() << "no DXF files under " << real_dir;
    for (const std::string& file : found) {
        SCOPED_TRACE(file);
        const auto known = real_files().find(file);
        // A file that the table does not list fails the test, so the table has to grow with the
        // directory. The assertion also protects the uses of `known` below.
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
            // The diffuse colour is compared by value, and the other two by their bytes with it.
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
    // Skips when this one file is missing or unreadable, as the directory may hold others.
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << path << " not installed";
    const Loaded r = load_path(path);
    ASSERT_EQ(r.model->nlayers, 1);
    const Layer& l = *r.model->layers[0];
    ASSERT_EQ(l.nfacetidx, 1290);
    // Meshes of 8, 8, 680 and 72 vertices with 6, 6, 1174 and 104 faces.
    const struct {
        int32_t faces, first, last;
    } meshes[] = {{6, 1, 8}, {6, 9, 16}, {1174, 17, 696}, {104, 697, 768}};
    // Runs on from mesh to mesh and is not reset, since the face records of the four meshes follow
    // each other in one array.
    int32_t k = 0;
    for (const auto& m : meshes) {
        // Start values outside any real number, so the first corner replaces both. The -1 of a
        // triangle's missing corner is skipped, or it would always be the lowest.
        int32_t lo = INT32_MAX, hi = 0;
        for (int32_t f = 0; f < m.faces; f++, k++)
            for (int32_t v : l.facetidx[k].idx)
                if (v != -1) {
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
        // Lowest and highest number must be the mesh's own first and last vertex. A wrong offset
        // would shift both, and a missing one would make the later meshes start at 1.
        EXPECT_EQ(lo, m.first);
        EXPECT_EQ(hi, m.last);
    }
}

} // namespace
