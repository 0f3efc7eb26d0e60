// The OBJ reader: a table of small files made here, each with the model and
// the messages it must give; the content test; the round trip of every real
// 3DS and DXF file the tests read through our OBJ writer; and the real OBJ
// files of Debian's assimp-testmodels against the faces assimp reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "writers/layer_shapes.h"
#include "formats/formats.h"
#include "model/polygon_faces.h"
#include "reader_obj/obj.h"
#include "vistrel/model.h"
#include "vistrel/read.h"
#include "vistrel/write.h"

#ifdef VISTREL_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>
#endif

using namespace vistrel;

namespace {

namespace fs = std::filesystem;

std::string number(float v)
{
    char b[32];
    snprintf(b, sizeof b, "%.9g", double(v));
    return b;
}

std::string point(const Vertex& v)
{
    return "(" + number(v.x) + " " + number(v.y) + " " + number(v.z) + ")";
}

std::string colour(const float (&c)[3])
{
    return number(c[0]) + " " + number(c[1]) + " " + number(c[2]);
}

// A model as text: each layer's name, vertices and faces, and its material
// where it is not the default one (colours not given, no texture).
std::string describe(const Vistrel& m)
{
    std::string out;
    for (int32_t i = 0; i < m.nlayers; i++) {
        const Layer& l = *m.layers[i];
        out += "[" + std::string(l.name) + "] v";
        for (int32_t k = 0; k < l.nvertices; k++)
            out += " " + point(l.vertices[k]);
        out += " f";
        for (int32_t k = 0; k < l.nfacetidx; k++) {
            out += k ? ", " : " ";
            for (int c = 0; c < 4; c++)
                if (l.facetidx[k].idx[c] != -1) out += (c ? " " : "") + std::to_string(l.facetidx[k].idx[c]);
        }
        if (l.nfacets) out += " facets " + std::to_string(l.nfacets);
        const bool plain = l.ambient[0] == -1 && l.ambient[1] == -1 && l.ambient[2] == -1 && l.diffuse[0] == -1 &&
                           l.diffuse[1] == -1 && l.diffuse[2] == -1 && l.specular[0] == -1 && l.specular[1] == -1 &&
                           l.specular[2] == -1 && l.shininess == 0 && l.transparency == 0 && l.shinystrength == 0 &&
                           !l.hastexture;
        if (!plain) {
            out += " | Ka " + colour(l.ambient) + " Kd " + colour(l.diffuse) + " Ks " + colour(l.specular) +
                   " shininess " + number(l.shininess) + " transparency " + number(l.transparency);
            if (l.hastexture) out += " texture \"" + std::string(l.texturefile) + "\"";
        }
        out += "\n";
    }
    return out;
}

// A folder of its own for each read, holding the OBJ file and the files
// beside it.
struct Folder {
    std::string path;
    explicit Folder(const std::string& name) : path(temp_dir() + "/obj-" + name)
    {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
    std::string put(const std::string& name, const std::string& content) const
    {
        const std::string p = path + "/" + name;
        fs::create_directories(fs::path(p).parent_path());
        FILE* f = fopen(p.c_str(), "wb");
        EXPECT_NE(f, nullptr) << p;
        if (f) {
            fwrite(content.data(), 1, content.size(), f);
            fclose(f);
        }
        return p;
    }
};

struct Case {
    const char* name;
    std::string obj;
    std::vector<std::pair<std::string, std::string>> beside; // files in the same folder
    std::string gives;                                       // describe(), or "refused"
    std::string says;                                        // the whole log
    int32_t max_material_names = 256;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

const char* const tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
const std::string tri_v = "v (0 0 0) (1 0 0) (0 1 0)";

std::string repeated(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        // ---- Vertices and faces
        {"Triangle", std::string(tri) + "f 1 2 3\n", {}, "[default] " + tri_v + " f 1 2 3\n", ""},
        {"QuadKept",
         "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n",
         {},
         "[default] v (0 0 0) (1 0 0) (1 1 0) (0 1 0) f 1 2 3 4\n",
         ""},
        // Five corners: a quad and a triangle from the first corner; six: two quads.
        {"PolygonsSplitFromTheFirstCorner",
         "v 0 0 0\nv 1 0 0\nv 2 1 0\nv 1 2 0\nv 0 2 0\nv -1 1 0\nf 1 2 3 4 5\nf 1 2 3 4 5 6\n",
         {},
         "[default] v (0 0 0) (1 0 0) (2 1 0) (1 2 0) (0 2 0) (-1 1 0) f 1 2 3 4, 1 4 5, 1 2 3 4, 1 4 5 6\n",
         ""},
        {"CornerForms",
         std::string(tri) + "vt 0 0\nvn 0 0 1\nf 1/1 2/1 3/1\nf 1//1 2//1 3//1\nf 1/1/1 2/1/1 3/1/1\n",
         {},
         "[default] " + tri_v + " f 1 2 3, 1 2 3, 1 2 3\n",
         ""},
        {"NegativeNumbersCountBackFromTheLastVertex",
         std::string(tri) + "f -3 -2 -1\nv 5 5 5\nf -4 -1 -2\n",
         {},
         "[default] v (0 0 0) (1 0 0) (0 1 0) (5 5 5) f 1 2 3, 1 4 3\n",
         ""},
        // A face may only name vertices read before it.
        {"ForwardReferenceSkipped",
         "v 0 0 0\nv 1 0 0\nf 1 2 3\nv 0 1 0\nf 1 2 3\n",
         {},
         "[default] " + tri_v + " f 1 2 3\n",
         "Line 3: face names a vertex not read before it, face skipped (3, with 2 read)\n"},
        {"NegativeBeyondTheFirstVertexSkipped",
         std::string(tri) + "f -1 -2 -4\nf 1 2 3\n",
         {},
         "[default] " + tri_v + " f 1 2 3\n",
         "Line 4: face names a vertex not read before it, face skipped (-4, with 3 read)\n"},
        {"ZeroIsNoVertexNumber",
         std::string(tri) + "f 0 1 2\nf x 1 2\nf 1 2 3\n",
         {},
         "[default] " + tri_v + " f 1 2 3\n",
         "Line 4: face corner is no vertex number, face skipped\n"
         "Line 5: face corner is no vertex number, face skipped\n"},
        {"FewerThanThreeCornersSkipped",
         std::string(tri) + "f 1 2\nf\nf 1 2 3\n",
         {},
         "[default] " + tri_v + " f 1 2 3\n",
         "Line 4: face of fewer than three corners, skipped\nLine 5: face of fewer than three corners, skipped\n"},
        // A vertex keeps its number whatever its coordinates, so faces after it stay right.
        {"ShortVertexReadAsZeros",
         "v 1\nv 1 2 3 1 0.5 0.5 0.5\nv\nf 1 2 3\n",
         {},
         "[default] v (1 0 0) (1 2 3) (0 0 0) f 1 2 3\n",
         "Line 1: vertex without three coordinates, the missing read as 0\n"
         "Line 3: vertex without three coordinates, the missing read as 0\n"},
        // The number a word begins with, as other readers take it.
        {"NumberForms",
         "v 1e2 -2.E1 +3.5\nv .5 5. 1e-3\nv 3.1+e2 7x 0.1\nf 1 2 3\n",
         {},
         "[default] v (100 -20 3.5) (0.5 5 0.00100000005) (3.0999999 7 0.100000001) f 1 2 3\n",
         ""},
        // Read as float directly, not through a double, whose rounding first
        // misleads where a number lies a hair off the midpoint between two
        // floats (7.038531e-26), also where that double is exact
        // (5.223202460911125e-4, 8.340712987038313e+23).
        {"NumbersCorrectlyRounded",
         "v 0.1 16777217 3.4028235e38\nv 1e-45 123456789012345678901234567890 7.038531e-26\n"
         "v 5.223202460911125e-4 8.340712987038313e+23 0\nf 1 2 3\n",
         {},
         "[default] v (0.100000001 16777216 3.40282347e+38) (1.40129846e-45 1.23456789e+29 7.03853069e-26) "
         "(0.000522320275 8.34071263e+23 0) f 1 2 3\n",
         ""},
        {"RepeatedMessagesCounted",
         std::string(tri) + repeated("f 1 2 9\n", 12),
         {},
         "",
         "Line 4: face names a vertex not read before it, face skipped (9, with 3 read)\n"
         "Line 5: face names a vertex not read before it, face skipped (9, with 3 read)\n"
         "Line 6: face names a vertex not read before it, face skipped (9, with 3 read)\n"
         "Line 7: face names a vertex not read before it, face skipped (9, with 3 read)\n"
         "Line 8: face names a vertex not read before it, face skipped (9, with 3 read)\n"
         "Line 9: face names a vertex not read before it, face skipped (9, with 3 read)\n"
         "Line 10: face names a vertex not read before it, face skipped (9, with 3 read)\n"
         "Line 11: face names a vertex not read before it, face skipped (9, with 3 read)\n"
         "Line 12: face names a vertex not read before it, face skipped (9, with 3 read)\n"
         "Line 13: face names a vertex not read before it, face skipped (9, with 3 read)\n"
         "... and 2 more lines: face names a vertex not read before it, face skipped\n"},
        {"EmptyFile", "", {}, "", ""},
        {"OnlyVerticesGiveNoLayer", tri, {}, "", ""},
        // ---- Lines
        {"CommentsBlankLinesAndOtherStatements",
         "# a comment\n\n   \nv 0 0 0 # trailing\nv 1 0 0\n\tv 0 1 0\nvt 0 0\nvn 0 0 1\nvp 0.5\ns 1\nl 1 2\np 1\n"
         "cstype bezier\ncurv 0 1 1 2\nf 1 2 3 # the face\n#f 1 2 3\n",
         {},
         "[default] " + tri_v + " f 1 2 3\n",
         ""},
        {"CarriageReturns",
         "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\rf 1 2 3\r\nf 1 2 9\r\n",
         {},
         "[default] " + tri_v + " f 1 2 3\n",
         "Line 5: face names a vertex not read before it, face skipped (9, with 3 read)\n"},
        {"Continuations",
         "v 0 0 0\nv 1 \\\n0 0\nv 0 1 0\nf 1 \\\r\n2 \\\n 3\nf 1 2 9\n",
         {},
         "[default] " + tri_v + " f 1 2 3\n",
         "Line 8: face names a vertex not read before it, face skipped (9, with 3 read)\n"},
        // A backslash with a blank after it, or at the file's end, joins nothing.
        {"BackslashNotAtTheLineEnd",
         std::string(tri) + "f 1 2 3\\ \nf 1 2 3\\",
         {},
         "[default] " + tri_v + " f 1 2 3, 1 2 3\n",
         ""},
        {"NoLineEndAtTheEnd", std::string(tri) + "f 1 2 3", {}, "[default] " + tri_v + " f 1 2 3\n", ""},
        {"Utf8ByteOrderMark",
         "\xEF\xBB\xBF" + std::string(tri) + "f 1 2 3\n",
         {},
         "[default] " + tri_v + " f 1 2 3\n",
         ""},
        {"Utf16LittleEndian",
         std::string("\xFF\xFE"
                     "v\0 \0"
                     "1\0 \0"
                     "2\0 \0"
                     "3\0\n\0"
                     "f\0 \0"
                     "1\0 \0"
                     "1\0 \0"
                     "1\0\n\0",
                     34),
         {},
         "[default] v (1 2 3) f 1 1 1\n",
         ""},
        {"Utf16BigEndianWithAName",
         std::string("\xFE\xFF\0v\0 \0"
                     "1\0 \0"
                     "2\0 \0"
                     "3\0\n\0u\0s\0e\0m\0t\0l\0 \0\xE9\0\n\0f\0 \0"
                     "1\0 \0"
                     "1\0 \0"
                     "1\0\n",
                     53),
         {},
         "[\xC3\xA9] v (1 2 3) f 1 1 1\n",
         ""},
        // ---- Materials and layers
        {"LayerPerMaterialInTheOrderOfFirstFaces",
         std::string(tri) + "v 1 1 0\nf 1 2 3\nusemtl b\nf 2 4 3\nusemtl a\nf 1 3 4\nusemtl b\nf 4 1 2\n",
         {},
         "[default] " + tri_v + " f 1 2 3\n[b] v (0 0 0) (1 0 0) (0 1 0) (1 1 0) f 2 4 3, 4 1 2\n" +
             "[a] v (0 0 0) (0 1 0) (1 1 0) f 1 2 3\n",
         ""},
        // A layer's vertices are those its faces use, in the file's order, whatever order the faces use them in.
        {"LayerVerticesInFileOrder",
         "v 9 9 9\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m\nf 4 2 3\nf 3 4 2\n",
         {},
         "[m] v (0 0 0) (1 0 0) (0 1 0) f 3 1 2, 2 3 1\n",
         ""},
        // Layers that share no vertex, as objects of a material each are.
        {"LayersOfTheirOwnVertices",
         "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 2 0 0\nv 3 0 0\nv 2 1 0\nv 9 9 9\nusemtl a\nf 6 5 4\nusemtl b\nf 1 2 3\n"
         "usemtl a\nf 4 5 6\n",
         {},
         "[a] v (2 0 0) (3 0 0) (2 1 0) f 3 2 1, 1 2 3\n[b] " + tri_v + " f 1 2 3\n",
         ""},
        {"UsemtlWithoutFacesMakesNoLayer",
         std::string(tri) + "usemtl unused\nusemtl used\nf 1 2 3\n",
         {},
         "[used] " + tri_v + " f 1 2 3\n",
         ""},
        {"UsemtlWithoutNameIsTheDefault",
         std::string(tri) + "usemtl a\nf 1 2 3\nusemtl\nf 3 2 1\n",
         {},
         "[a] " + tri_v + " f 1 2 3\n[default] " + tri_v + " f 3 2 1\n",
         ""},
        {"ObjectsAndGroupsChangeNoLayer",
         std::string(tri) + "o one\ng a b\nf 1 2 3\no two\ng c\nf 3 2 1\n",
         {},
         "[default] " + tri_v + " f 1 2 3, 3 2 1\n",
         ""},
        {"NamesHoldBlanksAndHashesButNoComment",
         std::string(tri) + "usemtl  my  mat#2   # a comment\nf 1 2 3\nusemtl #x\nf 1 2 3\n",
         {},
         "[my  mat#2] " + tri_v + " f 1 2 3\n[default] " + tri_v + " f 1 2 3\n",
         ""},
        {"LongNameCutAtACharacter",
         std::string(tri) + "usemtl " + repeated("a", 62) + "\xC3\xA9z\nf 1 2 3\n",
         {},
         "[" + repeated("a", 62) + "] " + tri_v + " f 1 2 3\n",
         ""},
        // Names alike in their first 63 bytes are still two materials.
        {"LongNamesDifferLate",
         std::string(tri) + "usemtl " + repeated("b", 70) + "1\nf 1 2 3\nusemtl " + repeated("b", 70) + "2\nf 1 2 3\n",
         {},
         "[" + repeated("b", 63) + "] " + tri_v + " f 1 2 3\n[" + repeated("b", 63) + "] " + tri_v + " f 1 2 3\n",
         ""},
        // ---- Material files
        {"MaterialValues",
         "mtllib m.mtl\n" + std::string(tri) + "usemtl red\nf 1 2 3\n",
         {{"m.mtl", "newmtl red\nKa 0.1 0.2 0.3\nKd 1 0 0.5\nKs 0.25\nNs 125\nd 0.75\nillum 2\nmap_Kd wood.png\n"}},
         "[red] " + tri_v +
             " f 1 2 3 | Ka 0.100000001 0.200000003 0.300000012 Kd 1 0 0.5 Ks 0.25 0.25 0.25 shininess " +
             "0.125 transparency 0.25 texture \"wood.png\"\n",
         ""},
        // The writer's Ns is shininess x 1000 and its d 1 - transparency, each a float: read back exactly.
        {"ShininessAndOpacityInvertedExactly",
         "mtllib m.mtl\n" + std::string(tri) + "usemtl a\nf 1 2 3\nusemtl b\nf 1 2 3\n",
         {{"m.mtl", "newmtl a\nNs 300.000031\nd 0.699999988\nnewmtl b\nNs 1200\nd 1.5\n"}},
         "[a] " + tri_v + " f 1 2 3 | Ka -1 -1 -1 Kd -1 -1 -1 Ks -1 -1 -1 shininess 0.300000042 transparency " +
             "0.300000012\n[b] " + tri_v +
             " f 1 2 3 | Ka -1 -1 -1 Kd -1 -1 -1 Ks -1 -1 -1 shininess 1 transparency 0\n",
         ""},
        // d is the opacity whatever the order; Tr counts only without one.
        {"OpacityBeforeTransparency",
         "mtllib m.mtl\n" + std::string(tri) + "usemtl a\nf 1 2 3\nusemtl b\nf 1 2 3\nusemtl c\nf 1 2 3\n",
         {{"m.mtl", "newmtl a\nTr 0.25\nnewmtl b\nTr 0.25\nd 0.5\nnewmtl c\nd 0.5\nTr 0.25\n"}},
         "[a] " + tri_v + " f 1 2 3 | Ka -1 -1 -1 Kd -1 -1 -1 Ks -1 -1 -1 shininess 0 transparency 0.25\n[b] " + tri_v +
             " f 1 2 3 | Ka -1 -1 -1 Kd -1 -1 -1 Ks -1 -1 -1 shininess 0 transparency 0.5\n[c] " + tri_v +
             " f 1 2 3 | Ka -1 -1 -1 Kd -1 -1 -1 Ks -1 -1 -1 shininess 0 transparency 0.5\n",
         ""},
        {"TextureOptionsAndNameWithBlanks",
         "mtllib m.mtl\n" + std::string(tri) + "usemtl t\nf 1 2 3\n",
         {{"m.mtl", "newmtl t\nmap_Kd -s 1 2 -o 0.5 -bm 0.2 -clamp on -mm 0 1 my wood.png\n"}},
         "[t] " + tri_v +
             " f 1 2 3 | Ka -1 -1 -1 Kd -1 -1 -1 Ks -1 -1 -1 shininess 0 transparency 0 texture \"my wood.png\"\n",
         ""},
        // Other colour forms leave the colour unknown; statements of other materials change nothing.
        {"MaterialsOtherwiseLeftAlone",
         "mtllib m.mtl\n" + std::string(tri) + "usemtl a\nf 1 2 3\n",
         {{"m.mtl",
           "# materials\nnewmtl z\nKd 1 1 1\n\n  newmtl a\r\n  Kd spectral x.rfl\r\n  Ks xyz 1 1 1\r\nKa 0.5\r\n"
           "newmtl\nKd 0.9 0.9 0.9\n"}},
         "[a] " + tri_v + " f 1 2 3 | Ka 0.5 0.5 0.5 Kd -1 -1 -1 Ks -1 -1 -1 shininess 0 transparency 0\n",
         ""},
        {"FirstDefinitionTaken",
         "mtllib a.mtl b.mtl\n" + std::string(tri) + "usemtl m\nf 1 2 3\n",
         {{"a.mtl", "newmtl m\nKd 0.25 0.25 0.25\nnewmtl m\nKd 1 1 1\n"}, {"b.mtl", "newmtl m\nKd 0.5 0.5 0.5\n"}},
         "[m] " + tri_v + " f 1 2 3 | Ka -1 -1 -1 Kd 0.25 0.25 0.25 Ks -1 -1 -1 shininess 0 transparency 0\n",
         ""},
        // Several files on one line and on several, names with blanks, one named twice, one missing.
        {"SeveralMaterialFiles",
         "mtllib a.mtl my materials.mtl\nmtllib missing.mtl a.mtl\n" + std::string(tri) +
             "usemtl x\nf 1 2 3\nusemtl y\nf 1 2 3\nusemtl z\nf 1 2 3\n",
         {{"a.mtl", "newmtl x\nKd 1 0 0\n"}, {"my materials.mtl", "newmtl y\nKd 0 1 0\n"}},
         "[x] " + tri_v + " f 1 2 3 | Ka -1 -1 -1 Kd 1 0 0 Ks -1 -1 -1 shininess 0 transparency 0\n[y] " + tri_v +
             " f 1 2 3 | Ka -1 -1 -1 Kd 0 1 0 Ks -1 -1 -1 shininess 0 transparency 0\n[z] " + tri_v + " f 1 2 3\n",
         "Cannot open material file: missing.mtl\nMaterial not in the material files: z\n"},
        {"MaterialFileInAFolder",
         "mtllib sub/m.mtl\n" + std::string(tri) + "usemtl a\nf 1 2 3\n",
         {{"sub/m.mtl", "newmtl a\nKd 0 0 1\n"}},
         "[a] " + tri_v + " f 1 2 3 | Ka -1 -1 -1 Kd 0 0 1 Ks -1 -1 -1 shininess 0 transparency 0\n",
         ""},
        // No file read: no material is reported missing, each file is.
        {"NoMaterialFileFound",
         "mtllib gone.mtl\n" + std::string(tri) + "usemtl a\nf 1 2 3\n",
         {},
         "[a] " + tri_v + " f 1 2 3\n",
         "Cannot open material file: gone.mtl\n"},
        {"MaterialNamesLimited",
         "mtllib a.mtl b.mtl c.mtl\n" + std::string(tri) + "usemtl a\nf 1 2 3\n",
         {},
         "[a] " + tri_v + " f 1 2 3\n",
         "More than 2 material file names: no more are looked for\n",
         2},
        {"MaterialContinuedLine",
         "mtllib m.mtl\n" + std::string(tri) + "usemtl a\nf 1 2 3\n",
         {{"m.mtl", "newmtl a\nKd 1 \\\n0.5 0\n"}},
         "[a] " + tri_v + " f 1 2 3 | Ka -1 -1 -1 Kd 1 0.5 0 Ks -1 -1 -1 shininess 0 transparency 0\n",
         ""},
    };
    return all;
}

class ObjCase : public ::testing::TestWithParam<Case> {};

TEST_P(ObjCase, GivesModelAndMessages)
{
    const Case& c = GetParam();
    Folder folder(c.name);
    for (const auto& [name, content] : c.beside)
        folder.put(name, content);
    const std::string path = folder.put("model.obj", c.obj);
    captured_log().clear();
    ReadOptions options;
    options.obj.max_material_names = c.max_material_names;
    std::unique_ptr<Vistrel> m(load_file(path.c_str(), capture_log, options));
    ASSERT_NE(m, nullptr) << captured_log();
    EXPECT_EQ(m->validate(), 0);
    EXPECT_STREQ(m->model_type(), "OBJ");
    EXPECT_EQ(describe(*m), c.gives);
    EXPECT_EQ(captured_log(), c.says);
}

// The text is read a window at a time, a window ending after its last whole
// statement: windows of a few bytes, which end inside every statement, CR
// LF and continuation, give the same model and the same messages.
TEST_P(ObjCase, SameThroughSmallWindows)
{
    const Case& c = GetParam();
    Folder folder(std::string(c.name) + "-windows");
    for (const auto& [name, content] : c.beside)
        folder.put(name, content);
    const std::string path = folder.put("model.obj", c.obj);
    for (size_t window : {1, 2, 3, 5, 8, 13, 64}) {
        captured_log().clear();
        ReadOptions options;
        options.obj.max_material_names = c.max_material_names;
        options.obj.read_window = window;
        std::unique_ptr<Vistrel> m(load_file(path.c_str(), capture_log, options));
        ASSERT_NE(m, nullptr) << captured_log();
        EXPECT_EQ(describe(*m), c.gives) << "window " << window;
        EXPECT_EQ(captured_log(), c.says) << "window " << window;
    }
}

INSTANTIATE_TEST_SUITE_P(Obj, ObjCase, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// The same text from memory gives the same model, but no material file is
// read: one message says so where mtllib names one.
TEST(ObjMemory, SameModelWithoutMaterials)
{
    for (const Case& c : cases()) {
        if (!c.beside.empty()) continue;
        captured_log().clear();
        std::unique_ptr<Vistrel> m(load_memory(c.obj.data(), c.obj.size(), format_obj, capture_log));
        ASSERT_NE(m, nullptr) << c.name;
        EXPECT_EQ(describe(*m), c.gives) << c.name;
        const bool named = c.obj.find("mtllib") != std::string::npos;
        EXPECT_EQ(captured_log(),
                  named ? "Material files are not read from memory: the layers keep default materials\n" : c.says)
            << c.name;
    }
}

// Coordinates of every form and length, each read as strtof reads it (glibc
// rounds correctly), bit for bit: short and long digit strings, exponents
// near and beyond the limits, values next to the midpoints between floats.
TEST(ObjNumbers, SameAsStrtof)
{
    std::string text;
    std::vector<std::string> words;
    uint64_t state = 88172645463325252u;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    char b[64];
    for (int i = 0; i < 60000; i++) {
        const uint64_t r = next();
        switch (r % 6) {
        case 0: snprintf(b, sizeof b, "%.6f", double(int64_t(next() % 2000000) - 1000000) / 1000.0); break;
        case 1: snprintf(b, sizeof b, "%.*g", int(1 + next() % 20), double(next() >> 11) * 0x1p-53 * 1000); break;
        case 2: {
            // A mantissa of up to 19 digits and an exponent from -50 to 49.
            const int digits = int(next() % 19);
            const int at = snprintf(b, sizeof b, "%.*f", digits, double(next() >> 11) * 0x1p-53 * 10);
            snprintf(b + at, sizeof b - size_t(at), "e%d", int(next() % 100) - 50);
            break;
        }
        case 3: {
            // Near a midpoint: a float and the next, their mean printed to 17 or fewer digits.
            uint32_t bits = uint32_t(next() % 0x7F000000u) + 0x00800000u;
            float f, g;
            memcpy(&f, &bits, 4);
            bits++;
            memcpy(&g, &bits, 4);
            snprintf(b, sizeof b, "%.*g", int(9 + next() % 9), (double(f) + double(g)) / 2);
            break;
        }
        case 4: snprintf(b, sizeof b, "%llu", static_cast<unsigned long long>(next() >> (next() % 64))); break;
        default: snprintf(b, sizeof b, "%.*f", int(next() % 12), double(next() % 100000) / 7.0); break;
        }
        words.push_back(((r >> 8) & 1) && b[0] != '-' ? std::string("-") + b : std::string(b));
    }
    while (words.size() % 3)
        words.pop_back();
    for (size_t i = 0; i < words.size(); i += 3)
        text += "v " + words[i] + " " + words[i + 1] + " " + words[i + 2] + "\n";
    text += "f 1 2 3\n";
    // One layer of every vertex: the file's list as it is.
    std::string all = text;
    for (size_t v = 4; v <= words.size() / 3; v++)
        all += "f " + std::to_string(v) + " 1 2\n";
    captured_log().clear();
    std::unique_ptr<Vistrel> m(load_memory(all.data(), all.size(), format_obj, capture_log));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(captured_log(), "");
    ASSERT_EQ(m->nlayers, 1);
    ASSERT_EQ(size_t(m->layers[0]->nvertices), words.size() / 3);
    const float* got = &m->layers[0]->vertices[0].x;
    for (size_t i = 0; i < words.size(); i++) {
        const float want = strtof(words[i].c_str(), nullptr);
        ASSERT_EQ(memcmp(&got[i], &want, 4), 0)
            << words[i] << ": " << number(got[i]) << ", not " << number(want) << " in line " << words[i / 3 * 3] << " "
            << words[i / 3 * 3 + 1] << " " << words[i / 3 * 3 + 2];
    }
}

TEST(ObjRefusals, FileNotOpened)
{
    captured_log().clear();
    const std::string path = temp_dir() + "/no-such-file.obj";
    EXPECT_EQ(load_file(path.c_str(), capture_log), nullptr);
    EXPECT_EQ(captured_log(), "Error reading file: \"" + path + "\": No such file or directory\n");
}

TEST(ObjRefusals, NotARegularFile)
{
    const std::string dir = temp_dir() + "/folder.obj";
    fs::create_directories(dir);
    captured_log().clear();
    EXPECT_EQ(load_file(dir.c_str(), capture_log), nullptr);
    EXPECT_EQ(captured_log(), "Not a regular file: " + dir + "\nError reading file: \"" + dir + "\"\n");
}

// ---- The content test -----------------------------------------------------------

TEST(ObjContent, FirstStatementsTellObj)
{
    const std::vector<std::pair<std::string, bool>> heads = {
        {"v 1 2 3\n", true},
        {"# Blender\nmtllib a.mtl\no Cube\nv 1 2 3\n", true},
        {"\r\n  \n\tg group\r\nusemtl x\r\n", true},
        {"# only a comment\n", true},
        {"s off\nf 1 2 3\n", true},
        {"s off\nl 1 2\n", false},     // no statement most files hold early
        {"v 1 2 3\nsolid x\n", false}, // a line that is no statement
        {"  0\nSECTION\n", false},     // DXF
        {"999\ncomment\n  0\nEOF\n", false},
        {"solid cube\n facet normal 0 0 1\n", false},
        {"ply\nformat ascii 1.0\n", false},
        {"OFF\n3 1 0\n", false},
        {"{\"asset\":{}}", false},
        {"", false},
    };
    for (const auto& [head, obj] : heads)
        EXPECT_EQ(content_format(head.data(), head.size()) == format_obj, obj) << head;
    // A line the head cuts short is not judged.
    std::string cut = "v 1 2 3\n" + std::string(sniff_length, 'v');
    EXPECT_EQ(content_format(cut.data(), cut.size()), format_obj);
}

TEST(ObjContent, ChosenByNameOrContent)
{
    const Folder folder("choice");
    const std::string named = folder.put("model.OBJ", "garbage");
    const std::string unnamed = folder.put("model.txt", std::string(tri) + "f 1 2 3\n");
    EXPECT_EQ(choose_format(named.c_str()), format_obj);
    EXPECT_EQ(choose_format(unnamed.c_str()), format_obj);
    std::unique_ptr<Vistrel> m(load_file(unnamed.c_str(), capture_log));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(describe(*m), "[default] " + tri_v + " f 1 2 3\n");
    const std::string text = std::string(tri) + "f 1 2 3\n";
    std::unique_ptr<Vistrel> k(load_memory(text.data(), text.size(), format_unknown, capture_log));
    ASSERT_NE(k, nullptr);
    EXPECT_STREQ(k->model_type(), "OBJ");
}

// ---- Our own files back ---------------------------------------------------------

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


bool same_bits(const Vertex& a, const Vertex& b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

// The material values the writer puts in the MTL file: a colour with a
// component outside 0..1 is not given (the diffuse then a grey of 0.7, the
// others black); the scalars as fractions, percentages above 1.
void written_colour(const float (&in)[3], float (&out)[3], float missing)
{
    const bool given = in[0] >= 0 && in[0] <= 1 && in[1] >= 0 && in[1] <= 1 && in[2] >= 0 && in[2] <= 1;
    for (int k = 0; k < 3; k++)
        out[k] = given ? in[k] : missing;
}

float written_fraction(float v)
{
    if (!(v > 0)) return 0;
    if (v > 1) v /= 100;
    return v > 1 ? 1 : v;
}

bool plain_token(const char* name)
{
    if (!name[0]) return false;
    for (const char* c = name; *c; c++)
        if (!isalnum(static_cast<unsigned char>(*c)) && *c != '_' && *c != '-' && *c != '.') return false;
    return true;
}

class ObjRoundTrip : public ::testing::TestWithParam<std::string> {};

// The file's model, written by our OBJ writer and read back: a layer for each
// layer with faces, in order, with its faces corner by corner (the unused
// corners dropped, as the writer drops them), their positions bit for bit, its
// vertices those the faces use in the written order, and its material.
TEST_P(ObjRoundTrip, SameModel)
{
    captured_log().clear();
    std::unique_ptr<Vistrel> m(load_file(GetParam().c_str(), capture_log));
    if (!m) GTEST_SKIP() << "not read: " << captured_log();
    const std::string out =
        temp_dir() + "/roundtrip-" + std::to_string(getpid()) + "-" + fs::path(GetParam()).filename().string() + ".obj";
    captured_log().clear();
    if (write_file(*m, out.c_str(), WriteOptions{}, capture_log) != 0) {
        // A file whose faces name vertices it does not have is not written.
        EXPECT_NE(captured_log().find("Layer "), std::string::npos) << captured_log();
        return;
    }
    captured_log().clear();
    std::unique_ptr<Vistrel> back(load_file(out.c_str(), capture_log));
    ASSERT_NE(back, nullptr) << captured_log();
    EXPECT_EQ(captured_log(), "");
    std::map<std::string, int> name_count;
    for (int32_t i = 0; i < m->nlayers; i++)
        name_count[m->layers[i]->name]++;

    int32_t b = 0;
    for (int32_t i = 0; i < m->nlayers; i++) {
        const Layer& l = *m->layers[i];
        // The written vertices and faces, as the writer lays them out.
        std::vector<Vertex> written(l.vertices, l.vertices + l.nvertices);
        std::vector<std::vector<int32_t>> faces;
        // As the writers write them (layer_shapes.h): repeated corners left out.
        for_each_face(l, [&](int n, const auto* idx, const auto* at) {
            for (int k = 0; k < n; k++)
                if (idx[k] >= int32_t(written.size())) written.push_back(*at[k]);
            faces.emplace_back(idx, idx + n);
        });
        if (faces.empty()) continue;
        ASSERT_LT(b, back->nlayers) << GetParam();
        const Layer& r = *back->layers[b++];
        const std::string what = GetParam() + " layer " + std::to_string(i) + " \"" + l.name + "\"";
        if (plain_token(l.name) && name_count[l.name] == 1) {
            EXPECT_STREQ(r.name, l.name) << what;
        }
        // Vertices: those the faces use, in the written order.
        std::vector<bool> is_used(written.size());
        for (const auto& face : faces)
            for (int32_t v : face)
                is_used[size_t(v)] = true;
        std::vector<int32_t> renumber(written.size(), -1);
        std::vector<Vertex> want;
        for (size_t v = 0; v < written.size(); v++)
            if (is_used[v]) {
                renumber[v] = int32_t(want.size());
                want.push_back(written[v]);
            }
        ASSERT_EQ(size_t(r.nvertices), want.size()) << what;
        for (size_t v = 0; v < want.size(); v++)
            ASSERT_TRUE(same_bits(r.vertices[v], want[v])) << what << " vertex " << v;
        ASSERT_EQ(size_t(r.nfacetidx), faces.size()) << what;
        EXPECT_EQ(r.nfacets, 0) << what;
        for (size_t f = 0; f < faces.size(); f++) {
            const FacetIdx& got = r.facetidx[f];
            for (size_t c = 0; c < 4; c++) {
                const int32_t expect = c < faces[f].size() ? renumber[size_t(faces[f][c])] + 1 : -1;
                ASSERT_EQ(got.idx[c], expect) << what << " face " << f << " corner " << c;
            }
        }
        float ka[3], kd[3], ks[3];
        written_colour(l.ambient, ka, 0);
        written_colour(l.diffuse, kd, 0.7f);
        written_colour(l.specular, ks, 0);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(r.ambient[k], ka[k]) << what;
            EXPECT_EQ(r.diffuse[k], kd[k]) << what;
            EXPECT_EQ(r.specular[k], ks[k]) << what;
        }
        // Exactly, and so the numbers written from both are the same too.
        EXPECT_EQ(r.shininess, written_fraction(l.shininess)) << what;
        EXPECT_EQ(r.transparency, written_fraction(l.transparency)) << what;
    }
    EXPECT_EQ(b, back->nlayers) << GetParam();
    fs::remove(out);
    fs::remove(fs::path(out).replace_extension(".mtl"));
}

INSTANTIATE_TEST_SUITE_P(Files, ObjRoundTrip, ::testing::ValuesIn(model_files()),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                             std::string n = std::to_string(p.index) + "_" + fs::path(p.param).filename().string();
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

#ifdef VISTREL_ASSIMP

// ---- Real OBJ files against assimp ------------------------------------------------

std::vector<std::string> obj_files()
{
    std::vector<std::string> files;
    const fs::path dir = "/usr/share/assimp/models/OBJ";
    if (fs::exists(dir))
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".obj") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// assimp's number parser is not correctly rounded: a unit or two in the last
// place off at times.
bool near(float a, float b)
{
    return a == b || std::fabs(a - b) <= 2 * (std::nextafter(std::fabs(a), INFINITY) - std::fabs(a));
}

using Face = std::vector<Vertex>;

class ObjAgainstAssimp : public ::testing::TestWithParam<std::string> {};

// Each material's faces in the file's order, corner by corner: assimp's
// meshes (one for each object and material) joined by material, its
// polygons stored by our rule for more than four corners. Its default
// material is our default layer. Points and lines (faces of one or two
// corners in assimp) are no faces of ours.
TEST_P(ObjAgainstAssimp, SameFaces)
{
    const std::string name = fs::path(GetParam()).filename().string();
    captured_log().clear();
    std::unique_ptr<Vistrel> m(load_file(GetParam().c_str(), capture_log));
    ASSERT_NE(m, nullptr) << captured_log();
    Assimp::Importer importer;
    // assimp reads no face of the UTF-16 box, which is box.obj's text: that
    // is what it is compared with.
    const std::string peer =
        name == "box_UTF16BE.obj" ? fs::path(GetParam()).replace_filename("box.obj").string() : GetParam();
    const aiScene* s = importer.ReadFile(peer, 0);
    ASSERT_NE(s, nullptr) << importer.GetErrorString();
    std::map<std::string, std::vector<Face>> theirs;
    std::vector<std::string> order;
    for (unsigned i = 0; i < s->mNumMeshes; i++) {
        const aiMesh& mesh = *s->mMeshes[i];
        aiString mat;
        s->mMaterials[mesh.mMaterialIndex]->Get(AI_MATKEY_NAME, mat);
        std::string key = mat.C_Str();
        if (key == AI_DEFAULT_MATERIAL_NAME) key = OBJ::default_layer_name;
        for (unsigned f = 0; f < mesh.mNumFaces; f++) {
            const aiFace& face = mesh.mFaces[f];
            auto at = [&](int32_t k) {
                const aiVector3D& v = mesh.mVertices[face.mIndices[k]];
                return Vertex{v.x, v.y, v.z};
            };
            polygon_faces(int32_t(face.mNumIndices), [&](int32_t a, int32_t b, int32_t c, int32_t d) {
                Face out = {at(a), at(b), at(c)};
                if (d >= 0) out.push_back(at(d));
                theirs[key].push_back(out);
                return true;
            });
        }
    }
    std::map<std::string, std::vector<Face>> ours;
    for (int32_t i = 0; i < m->nlayers; i++) {
        const Layer& l = *m->layers[i];
        for (int32_t f = 0; f < l.nfacetidx; f++) {
            Face out;
            for (int32_t v : l.facetidx[f].idx)
                if (v != -1) out.push_back(l.vertices[v - 1]);
            ours[l.name].push_back(out);
        }
    }
    // Where the two differ, and why.
    for (auto it = theirs.begin(); it != theirs.end();)
        it = it->second.empty() ? theirs.erase(it) : std::next(it);
    ASSERT_EQ(ours.size(), theirs.size()) << name;
    for (const auto& [mat, faces] : theirs) {
        ASSERT_TRUE(ours.count(mat)) << name << ": material " << mat;
        const std::vector<Face>& mine = ours[mat];
        ASSERT_EQ(mine.size(), faces.size()) << name << ": material " << mat;
        for (size_t f = 0; f < faces.size(); f++) {
            ASSERT_EQ(mine[f].size(), faces[f].size()) << name << " " << mat << " face " << f;
            for (size_t c = 0; c < faces[f].size(); c++) {
                const Vertex &a = mine[f][c], &b = faces[f][c];
                ASSERT_TRUE(near(a.x, b.x) && near(a.y, b.y) && near(a.z, b.z))
                    << name << " " << mat << " face " << f << " corner " << c << ": " << point(a) << " vs " << point(b);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Debian, ObjAgainstAssimp, ::testing::ValuesIn(obj_files()),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                             std::string n = fs::path(p.param).stem().string();
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

#endif

} // namespace
