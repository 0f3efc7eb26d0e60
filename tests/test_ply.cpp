// The PLY importer: its header, the three body forms, every number type,
// skipped elements, polygons, colours into layers, every refusal, memory
// failures, the round trip through our writer for the real files the tests
// read, and Debian's PLY files against assimp.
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
#include "reader_ply/ply.h"
#include "vistrel/write.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

using namespace vistrel;
using namespace mesh_readback;

namespace {

// Copies the whole string, NUL bytes inside it included, and adds no terminator, so the input is
// exactly the characters written in the test.
Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// N counts the literal's own closing NUL, hence N - 1. Taking the array rather than a pointer
// keeps a NUL inside the literal: AsciiNulByte has one after 12 characters, where a conversion
// from const char* would end the body.
template <size_t N> std::string raw(const char (&s)[N])
{
    return std::string(s, N - 1);
}

// A header of the given form and lines, then the body.
Bytes ply(const std::string& form, const std::string& lines, const Bytes& body)
{
    return ByteBuilder().str("ply\nformat " + form + " 1.0\n" + lines + "end_header\n").bytes(body).b;
}

Bytes ascii(const std::string& lines, const std::string& body)
{
    return ply("ascii", lines, text(body));
}

// Big-endian values.
struct BigEndian {
    // The values are swapped before they reach this builder, which lays them down low byte first;
    // the file then has the high byte first. The methods return the BigEndian itself, so calls
    // chain and the caller takes the bytes from b.b at the end.
    ByteBuilder b;
    BigEndian& u8(uint8_t v)
    {
        b.u8(v);
        return *this;
    }
    BigEndian& u16(uint16_t v)
    {
        // For example 2 becomes 0x0200, written as the bytes 00 02.
        b.u16(__builtin_bswap16(v));
        return *this;
    }
    BigEndian& u32(uint32_t v)
    {
        b.u32(__builtin_bswap32(v));
        return *this;
    }
    BigEndian& f32(float v)
    {
        uint32_t bits;
        // The float's bits are copied, not converted, and go through u32 so that the swap is made
        // in one place.
        memcpy(&bits, &v, 4);
        return u32(bits);
    }
    BigEndian& f64(double v)
    {
        uint64_t bits;
        memcpy(&bits, &v, 8);
        bits = __builtin_bswap64(bits);
        // The swapped bits are appended as they lie in memory, which is big-endian order only on a
        // little-endian host.
        b.raw(&bits, 8);
        return *this;
    }
};

// Three floats: 12 bytes a vertex in the binary forms, three numbers a line in ASCII.
const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
// Built from xyz when the program starts, so it must stay below it: the strings of one source file
// are initialized in the order they are defined.
const std::string square_vertices = "element vertex 4\n" + xyz;
// The corners go round the square, so that the face 0 1 2 3 is a proper quad.
const std::string square_body = "0 0 0\n1 0 0\n1 1 0\n0 1 0\n";
const std::string faces_of_int = "property list uchar int vertex_indices\n";

// One entry per layer: "name" vertices, then the corner counts of its faces.
std::string summary(const Vistrel& m)
{
    // Two layers read for example as "a" 4: 3 3; "b" 3: 3, and a layer without faces ends at its
    // colon.
    std::string s;
    for (int32_t i = 0; i < m.nlayers; i++) {
        const Layer& l = *m.layers[i];
        if (i) s += "; ";
        s += "\"" + std::string(l.name) + "\" " + std::to_string(l.nvertices) + ":";
        for (const Face& f : faces_of(l))
            s += " " + std::to_string(f.size());
        // Faces are expected as facetidx entries. A layer that holds facets gets a mark that no
        // expected string has, so the comparison fails even where the corner counts agree.
        if (l.nfacets) s += " (facets!)";
    }
    return s;
}

// The outcome of one load: a null model means it was refused, and the log holds the messages of
// that load alone.
struct Read {
    std::unique_ptr<Vistrel> model;
    std::string log;
};

// Loads through a file called `name`, from whose stem the layers are named: "m.ply" gives "m". The
// file lives only as long as this call; the model does not need it afterwards.
Read read_file_named(const std::string& name, const Bytes& bytes)
{
    TempFile f(name, bytes);
    // The captured log is shared by every test and only grows, so it is emptied before the load
    // and copied after it.
    captured_log().clear();
    Read r{std::unique_ptr<Vistrel>(load_file(f.path.c_str(), capture_log)), {}};
    r.log = captured_log();
    // A failed load_file ends its messages with this line, which holds the temporary path. It is
    // cut off so that one expected log serves both the file and the memory reads.
    const std::string tail = "Error reading file: \"" + f.path + "\"\n";
    // Cut only after a refusal and only where the log really ends in it; otherwise it stays and
    // the comparison of logs shows it. The size is tested first because the subtraction is
    // unsigned and would wrap on a shorter log.
    if (!r.model && r.log.size() >= tail.size() && r.log.compare(r.log.size() - tail.size(), tail.size(), tail) == 0)
        r.log.resize(r.log.size() - tail.size());
    return r;
}

// Loads the same bytes with no file behind them, naming the format outright. This is also the way
// in for tests that set ReadOptions, such as the limit on colours.
Read read_memory(const Bytes& bytes, const ReadOptions& options = {})
{
    captured_log().clear();
    Read r{std::unique_ptr<Vistrel>(load_memory(bytes.data(), bytes.size(), format_ply, capture_log, options)), {}};
    r.log = captured_log();
    return r;
}

// One row of the table. The label becomes part of the test's name, so it must be unique and made
// of letters and digits only.
struct Case {
    const char* label;
    Bytes input;
    std::string gives; // summary, or "refused"
    std::string log;
};

// GoogleTest finds this by the argument's namespace and prints the label in a failure, instead of
// a dump of the whole struct with its input bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.label;
}

// Four vertices and two faces in binary form, small enough to be used both in the table and in the
// allocation test. The vertices are numbered by bits, x from bit 0 and y from bit 1: 0 0, 1 0, 0
// 1, 1 1.
Bytes little_cube()
{
    ByteBuilder b;
    for (int i = 0; i < 4; i++)
        b.f32s({float(i & 1), float(i >> 1), 0});
    // With that numbering the way round the square is 0 1 3 2. Each face is a count byte followed
    // by that many 4-byte indices.
    b.u8(4).i32(0).i32(1).i32(3).i32(2);
    b.u8(3).i32(0).i32(1).i32(2);
    return ply("binary_little_endian", square_vertices + "element face 2\n" + faces_of_int, b.b);
}

// Inputs with the summary and log each must give. The two short ASCII bodies fix both sides of the
// count check: with 12 bytes left, 8 vertices are refused before any is read, while 5 pass the
// check and fail after the 2 that are there. In binary the size is exact: 4 vertices of 12 bytes
// need 48, and 24 are left.
const std::vector<Case>& cases()
{
    // Built on the first call and kept. A layer's face has at most four corners, so the pentagon
    // comes back as "4 3". In NoEndHeader the body line "0 0 0" is taken for an unknown header
    // line, which is why two messages are expected. The byte 0xFF as a signed char is the list
    // count -1.
    static const std::vector<Case> all = {
        // Bodies of every form.
        {"AsciiSquare", ascii(square_vertices + "element face 1\n" + faces_of_int, square_body + "4 0 1 2 3\n"),
         "\"m\" 4: 4", ""},
        {"BinaryLittleEndian", little_cube(), "\"m\" 4: 4 3", ""},
        {"BinaryBigEndian",
         ply("binary_big_endian",
             "element vertex 3\nproperty double x\nproperty short y\nproperty uchar z\nelement face 1\n"
             "property list ushort uint vertex_indices\n",
             BigEndian().f64(1).u16(2).u8(3).f64(4).u16(5).u8(6).f64(7).u16(8).u8(9).u16(3).u32(0).u32(1).u32(2).b.b),
         "\"m\" 3: 3", ""},
        {"CrLfHeaderAndTrailingBlanks",
         text("ply\r\nformat ascii 1.0   \r\nelement vertex 3 \r\n" + std::string("property float x\r\n") +
              "property float y\r\nproperty float z\r\nelement face 1\r\nproperty list uchar int vertex_index\r\n"
              "end_header\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n3 0 1 2\r\n"),
         "\"m\" 3: 3", ""},
        {"CommentsAndObjInfo",
         ascii("comment made by hand\nobj_info anything\n" + square_vertices + "comment between\n", square_body),
         "\"m\" 4:", ""},
        {"UnknownHeaderLineIsPassedOver", ascii("Created by something\n" + square_vertices, square_body),
         "\"m\" 4:", "A PLY header line of a kind PLY does not have is not read\n"},
        // Vertices only: one layer of them.
        {"NoFaceElement", ascii(square_vertices, square_body), "\"m\" 4:", ""},
        {"VertexElementAfterFaces",
         ascii("element face 1\n" + faces_of_int + square_vertices, "3 0 1 3\n" + square_body), "\"m\" 4: 3", ""},
        // Other elements and properties stepped over by their types.
        {"AsciiOtherElementsSkipped",
         ascii("element material 2\nproperty float shine\nproperty list uchar float extra\n" + square_vertices +
                   "property float nx\nproperty list uint uchar tags\nelement face 1\nproperty uchar flags\n" +
                   faces_of_int + "element edge 1\nproperty int a\nproperty int b\n",
               "0.5 2 1 2\n0.7 0\n0 0 0 1 0\n1 0 0 1 2 7 8\n1 1 0 1 0\n0 1 0 1 1 9\n7 4 0 1 2 3\n0 1\n"),
         "\"m\" 4: 4", ""},
        {"BinaryOtherElementsSkipped",
         ply("binary_little_endian",
             "element material 1\nproperty double shine\nproperty list int short extra\n" + square_vertices +
                 "property uchar tag\nelement face 1\nproperty list uchar ushort other\n" + faces_of_int +
                 "property float quality\n",
             ByteBuilder()
                 .raw("\0\0\0\0\0\0\xf0\x3f", 8)
                 .i32(2)
                 .u16(1)
                 .u16(2)
                 .f32s({0, 0, 0})
                 .u8(1)
                 .f32s({1, 0, 0})
                 .u8(1)
                 .f32s({1, 1, 0})
                 .u8(1)
                 .f32s({0, 1, 0})
                 .u8(1)
                 .u8(2)
                 .u16(5)
                 .u16(6)
                 .u8(3)
                 .i32(0)
                 .i32(1)
                 .i32(2)
                 .f32(0.5f)
                 .b),
         "\"m\" 4: 3", ""},
        {"ElementWithoutPropertiesOfAnyCount",
         ascii("element nothing 18446744073709551615\n" + square_vertices, square_body), "\"m\" 4:", ""},
        // Polygons, and faces the model cannot hold.
        {"Pentagon",
         ascii("element vertex 5\n" + xyz + "element face 1\n" + faces_of_int, "0 0 0\n1 0 0\n2 1 0\n1 2 0\n0 1 0\n"
                                                                               "5 0 1 2 3 4\n"),
         "\"m\" 5: 4 3", ""},
        {"ShortFacesLeftOut",
         ascii(square_vertices + "element face 4\n" + faces_of_int, square_body + "2 0 1\n0\n1 3\n3 0 1 2\n"),
         "\"m\" 4: 3",
         "A face with fewer than three corners is left out\nA face with fewer than three corners is left out\n"
         "A face with fewer than three corners is left out\n"},
        {"IndicesOutOfRangeLeftOut",
         ascii(square_vertices + "element face 3\n" + faces_of_int, square_body + "3 0 1 4\n3 -1 1 2\n3 1 2 3\n"),
         "\"m\" 4: 3",
         "A face names a vertex the file does not have; it is left out\n"
         "A face names a vertex the file does not have; it is left out\n"},
        {"AsciiLineShortOfValues",
         ascii(square_vertices + "element face 1\n" + faces_of_int, "0 0 0\n1 0\n1 1 0\n0 1 0\n3 0 1\n"), "\"m\" 4:",
         "A line ends before its element's last values, which are taken as 0 or empty\n"
         "A line ends before its element's last values, which are taken as 0 or empty\n"
         "A face with fewer than three corners is left out\n"},
        {"AsciiExtraValuesNotRead", ascii(square_vertices, "0 0 0 9 9\n1 0 0\n1 1 0 9\n0 1 0\n"), "\"m\" 4:", ""},
        {"AsciiBlankLinesBetween", ascii(square_vertices, "\n0 0 0\n\n\n1 0 0\n1 1 0\n  \n0 1 0\n"), "\"m\" 4:", ""},

        // Refusals: the header.
        {"NotPly", text("plx\nformat ascii 1.0\nend_header\n"), "refused",
         "Not a PLY file: it does not begin with a \"ply\" line\n"},
        {"NoFormat", text("ply\nelement vertex 0\n" + xyz + "end_header\n"), "refused",
         "The PLY header has no format line\n"},
        {"UnknownFormat", ply("binary_middle_endian", square_vertices, {}), "refused",
         "PLY header, line 2: the format \"binary_middle_endian\" is none of ascii, binary_little_endian and "
         "binary_big_endian\n"},
        {"NoEndHeader", text("ply\nformat ascii 1.0\n" + square_vertices + "0 0 0\n"), "refused",
         "A PLY header line of a kind PLY does not have is not read\nThe PLY header has no end_header line\n"},
        {"PropertyBeforeElement", ascii("property float x\n" + square_vertices, square_body), "refused",
         "PLY header, line 3: a property before any element\n"},
        {"UnknownType", ascii("element vertex 1\nproperty real x\n", "0\n"), "refused",
         "PLY header, line 4: \"real\" is no PLY number type\n"},
        {"UnknownListCountType", ascii(square_vertices + "element face 0\nproperty list byte int vertex_indices\n", ""),
         "refused", "PLY header, line 8: \"byte\" is no PLY number type\n"},
        {"PropertyWithoutName", ascii("element vertex 1\nproperty float\n", "0\n"), "refused",
         "PLY header, line 4: a property without a name\n"},
        {"ListCountOfFloats", ascii(square_vertices + "element face 0\nproperty list float int vertex_indices\n", ""),
         "refused", "PLY header, line 8: a list's count must be of an integer type\n"},
        {"IndicesOfFloats", ascii(square_vertices + "element face 0\nproperty list uchar float vertex_indices\n", ""),
         "refused", "PLY header, line 8: the face's vertex indices must be of an integer type\n"},
        {"ElementWithoutCount", ascii("element vertex\n" + xyz, ""), "refused",
         "PLY header, line 3: element \"vertex\" has no count\n"},
        {"ElementCountNotANumber", ascii("element vertex 4x\n" + xyz, ""), "refused",
         "PLY header, line 3: element \"vertex\" has no count\n"},
        {"ElementCountNegative", ascii("element vertex -4\n" + xyz, ""), "refused",
         "PLY header, line 3: element \"vertex\" has no count\n"},
        {"NoVertexElement", ascii("element face 0\n" + faces_of_int, ""), "refused",
         "The PLY file has no vertex element\n"},
        {"VertexWithoutZ", ascii("element vertex 1\nproperty float x\nproperty float y\n", "0 0\n"), "refused",
         "The PLY vertex element has no x, y and z\n"},
        {"FaceWithoutIndices", ascii(square_vertices + "element face 0\nproperty list uchar int corners\n", ""),
         "refused", "The PLY face element has no vertex_indices list\n"},
        {"MoreVerticesThanALayerHolds", ascii("element vertex 2147483648\n" + xyz, ""), "refused",
         "The PLY file has more vertices than a layer can hold\n"},
        // Refusals: the body.
        {"AsciiCountBeyondTheBytes", ascii("element vertex 8\n" + xyz, "0 0 0\n1 0 0\n"), "refused",
         "The PLY element \"vertex\" counts 8, more than the 12 bytes left can hold\n"},
        {"AsciiEndsWithinTheVertices", ascii("element vertex 5\n" + xyz, "0 0 0\n1 0 0\n"), "refused",
         "The PLY file ends within element \"vertex\", after 2 of its 5\n"},
        {"AsciiEndsWithinAnElement", ascii(square_vertices + "element face 1\n" + faces_of_int, square_body), "refused",
         "The PLY file ends within element \"face\", after 0 of its 1\n"},
        {"AsciiNotANumber", ascii(square_vertices, "0 0 0\n1 zero 0\n1 1 0\n0 1 0\n"), "refused",
         "The PLY element \"vertex\" 1 holds \"zero\" where a number belongs\n"},
        {"AsciiIndexNotAnInteger",
         ascii(square_vertices + "element face 1\n" + faces_of_int, square_body + "3 0 1.0 2\n"), "refused",
         "The PLY element \"face\" 0 holds \"1.0\" where a number belongs\n"},
        {"AsciiNegativeListCount",
         ascii(square_vertices + "element face 1\n" + faces_of_int, square_body + "-3 0 1 2\n"), "refused",
         "The PLY element \"face\" 0 has a list of -3 items\n"},
        {"AsciiNulByte", ascii(square_vertices, raw("0 0 0\n1 0 0\n\0\n0 1 0\n")), "refused",
         "The PLY element \"vertex\" 2 holds a NUL byte\n"},
        {"BinaryCountBeyondTheBytes",
         ply("binary_little_endian", square_vertices, ByteBuilder().f32s({0, 0, 0, 1, 0, 0}).b), "refused",
         "The PLY element \"vertex\" counts 4, more than the 24 bytes left can hold\n"},
        {"BinaryEndsWithinAList",
         ply("binary_little_endian", "element vertex 1\n" + xyz + "element face 1\n" + faces_of_int,
             ByteBuilder().f32s({0, 0, 0}).u8(3).i32(0).i32(0).b),
         "refused", "The PLY file ends within element \"face\", after 0 of its 1\n"},
        {"BinaryNegativeListCount",
         ply("binary_little_endian",
             "element vertex 1\n" + xyz + "element face 1\nproperty list char int vertex_indices\n",
             ByteBuilder().f32s({0, 0, 0}).u8(0xFF).i32(0).b),
         "refused", "The PLY element \"face\" 0 has a list of -1 items\n"},
    };
    return all;
}

class PlyCases : public testing::TestWithParam<Case> {};
// The lambda names each test after its row's label, so a failing row can be run alone by a filter.
INSTANTIATE_TEST_SUITE_P(Table, PlyCases, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_P(PlyCases, GivesThisAndSaysThis)
{
    const Case& c = GetParam();
    const Read r = read_file_named("m.ply", c.input);
    // A refusal is put into the same string as a summary, so an unexpected refusal and an
    // unexpected model both show up in this one comparison.
    EXPECT_EQ(r.model ? summary(*r.model) : "refused", c.gives);
    EXPECT_EQ(r.log, c.log);
    if (r.model) {
        // Only a model that was made can be asked these; every accepted row must also pass
        // validate().
        EXPECT_STREQ(r.model->model_type(), "PLY");
        EXPECT_EQ(r.model->validate(), 0);
    }
}

// From memory the bytes read the same, but that the layers have no file to
// be named by.
TEST_P(PlyCases, FromMemoryTheSameButTheFileName)
{
    const Case& c = GetParam();
    const Read file = read_file_named("m.ply", c.input);
    const Read memory = read_memory(c.input);
    // Both must be refused or both accepted. It is an ASSERT because the lines below use both
    // models once the file's is known to exist.
    ASSERT_EQ(file.model != nullptr, memory.model != nullptr);
    EXPECT_EQ(memory.log, file.log);
    if (!file.model) return;
    ASSERT_EQ(memory.model->nlayers, file.model->nlayers);
    for (int32_t i = 0; i < file.model->nlayers; i++) {
        EXPECT_STREQ(memory.model->layers[i]->name, "");
        // The memory read's name has just been checked to be empty. Giving it the file's name
        // removes the one difference allowed, so the serialized images can be compared byte for
        // byte.
        copy_name(memory.model->layers[i]->name, file.model->layers[i]->name);
    }
    EXPECT_EQ(image_of(*memory.model), image_of(*file.model));
}

// Values of every type as the model takes them: coordinates exactly (float
// bits as they are, doubles rounded), indices of every integer type.
TEST(PlyValues, EveryTypeInBothByteOrders)
{
    struct TypeInfo {
        const char* name;
        size_t size;
        bool is_float;
    };
    // The eight types under both of their names, the old ones and those with the size in bits.
    // Signedness is taken from the name below: an integer type is unsigned where its name starts
    // with u.
    const TypeInfo types[] = {{"char", 1, false},  {"uchar", 1, false},  {"short", 2, false},  {"ushort", 2, false},
                              {"int", 4, false},   {"uint", 4, false},   {"float", 4, true},   {"double", 8, true},
                              {"int8", 1, false},  {"uint8", 1, false},  {"int16", 2, false},  {"uint16", 2, false},
                              {"int32", 4, false}, {"uint32", 4, false}, {"float32", 4, true}, {"float64", 8, true}};
    for (const TypeInfo& info : types)
        for (bool big : {false, true}) {
            const std::string type = info.name;
            const size_t size = info.size;
            const bool is_float = info.is_float;
            // x = 3, y = 100, z = -2 where the type is signed, else 7.
            const bool is_signed = !is_float && type[0] != 'u';
            // Appends v as a value of the current type and byte order. It captures the loop's type
            // by reference, so one lambda serves coordinates, list counts and indices alike.
            auto value = [&](ByteBuilder& b, double v) {
                unsigned char bytes[8];
                if (is_float && size == 4) {
                    const float f = float(v);
                    memcpy(bytes, &f, 4);
                } else if (is_float) {
                    memcpy(bytes, &v, 8);
                } else {
                    // Widened to 64 bits first; the first `size` bytes are then the value in the
                    // narrower type, as the host is little-endian. -2 begins with FE, which is -2
                    // as a char, and FE FF is -2 as a short.
                    const int64_t i = int64_t(v);
                    memcpy(bytes, &i, 8);
                }
                // Reverses just the bytes in use: 100 as a short goes from 64 00 to 00 64. A
                // one-byte type makes no swap, so both orders give the same body.
                if (big)
                    for (size_t k = 0; k < size / 2; k++)
                        std::swap(bytes[k], bytes[size - 1 - k]);
                b.raw(bytes, size);
            };
            const double z = is_signed || is_float ? -2 : 7;
            ByteBuilder b;
            // x is 3, 4 and 5 and the other two stay the same, so a reader that slips by one value
            // or one vertex is caught by the checks below.
            for (int v = 0; v < 3; v++) {
                value(b, 3 + v);
                value(b, 100);
                value(b, z);
            }
            // A face of the three vertices, its count and indices of the type
            // where it is an integer type.
            const std::string list_type = is_float ? "uchar" : type;
            // A list's count and a face's indices may not be floats, which the header refuses, so
            // the float types are tried on the coordinates alone and the list is of uchar.
            if (is_float) {
                b.u8(3).u8(0).u8(1).u8(2);
            } else {
                value(b, 3);
                value(b, 0);
                value(b, 1);
                value(b, 2);
            }
            const std::string head = "element vertex 3\nproperty " + type + " x\nproperty " + type + " y\nproperty " +
                                     type + " z\nelement face 1\nproperty list " + list_type + " " +
                                     (is_float ? std::string("uchar") : type) + " vertex_indices\n";
            const Read r = read_memory(ply(big ? "binary_big_endian" : "binary_little_endian", head, b.b));
            ASSERT_TRUE(r.model) << type << ": " << r.log;
            const Layer& l = *r.model->layers[0];
            ASSERT_EQ(l.nvertices, 3) << type;
            for (int v = 0; v < 3; v++) {
                EXPECT_EQ(l.vertices[v].x, float(3 + v)) << type;
                EXPECT_EQ(l.vertices[v].y, 100.0f) << type;
                EXPECT_EQ(l.vertices[v].z, float(z)) << type;
            }
            ASSERT_EQ(l.nfacetidx, 1) << type;
            // The file counts vertices from 0 and the layer from 1, so 0 1 2 is stored as 1 2 3.
            // The fourth corner of a triangle is -1.
            EXPECT_EQ(l.facetidx[0].idx[0], 1);
            EXPECT_EQ(l.facetidx[0].idx[2], 3);
            EXPECT_EQ(l.facetidx[0].idx[3], -1);
        }
}

TEST(PlyValues, FloatBitsKeptAndDoublesRounded)
{
    // Values that == cannot check: a NaN differs from itself, -0.0 equals 0.0. The third is a
    // denormal, which would become 0 if denormals were flushed.
    const float odd[3] = {NAN, -0.0f, 1e-40f};
    ByteBuilder b;
    b.f32s({odd[0], odd[1], odd[2]});
    const double d = 0.1;
    // The body of the second element, 24 bytes after the 12 of the first.
    b.raw(&d, 8).raw(&d, 8).raw(&d, 8);
    // An element called vertex2 has x, y and z too, but its name only begins with "vertex": it
    // must be stepped over and leave the layer's vertex as it was.
    const Read r = read_memory(ply("binary_little_endian",
                                   "element vertex 1\n" + xyz +
                                       "element vertex2 1\nproperty double x\n"
                                       "property double y\nproperty double z\n",
                                   b.b));
    ASSERT_TRUE(r.model);
    EXPECT_EQ(memcmp(&r.model->layers[0]->vertices[0], odd, 12), 0);
    const Read dbl = read_memory(ply("binary_little_endian",
                                     "element vertex 1\nproperty double x\nproperty double y\nproperty double z\n",
                                     ByteBuilder().raw(&d, 8).raw(&d, 8).raw(&d, 8).b));
    ASSERT_TRUE(dbl.model);
    // The double nearest 0.1 is not a float; rounded to the nearest float it is the constant 0.1f.
    EXPECT_EQ(dbl.model->layers[0]->vertices[0].x, 0.1f);
}

// Text numbers as strtof reads them.
TEST(PlyValues, TextNumbersExactly)
{
    // Numbers at the edges of float. 16777217 is 2^24 + 1 and rounds to the even 16777216;
    // 3.4028236e38 lies just past the point where rounding gives infinity; 1e-39 is a denormal and
    // 1.5e-45 rounds to the smallest one. The others try signs, a negative zero and ordinary
    // rounding.
    const std::vector<std::string> numbers = {"0.333333343", "-0",      "1e-39", "3.4028236e38", "16777217",
                                              "0.1",         "1.5e-45", "-7",    "+2.5"};
    std::string body;
    for (const std::string& n : numbers)
        body += n + " " + n + " " + n + "\n";
    const Read r = read_memory(ascii("element vertex " + std::to_string(numbers.size()) + "\n" + xyz, body));
    ASSERT_TRUE(r.model) << r.log;
    for (size_t i = 0; i < numbers.size(); i++) {
        const float want = strtof(numbers[i].c_str(), nullptr);
        // Compared by bits, since == would take 0 for -0. The y is the middle number of its line,
        // with a blank on either side.
        EXPECT_EQ(memcmp(&r.model->layers[0]->vertices[i].y, &want, 4), 0) << numbers[i];
    }
}

// ---- Colours ---------------------------------------------------------------

const std::string face_rgb = faces_of_int + "property uchar red\nproperty uchar green\nproperty uchar blue\n";

// Faces of two colours: a layer each, in the order the colours come, with
// the vertices its faces use in the file's order, renumbered.
TEST(PlyColours, FacesGroupedByColourIntoLayers)
{
    const Read r = read_file_named(
        "part.ply", ascii("element vertex 6\n" + xyz + "element face 4\n" + face_rgb,
                          "0 0 0\n1 0 0\n1 1 0\n0 1 0\n5 5 5\n6 6 6\n"
                          "3 4 1 2 255 128 0\n3 0 1 3 10 20 30\n4 5 4 3 2 255 128 0\n3 0 1 2 10 20 30\n"));
    ASSERT_TRUE(r.model) << r.log;
    EXPECT_EQ(r.log, "");
    // The names are the file's stem and the colour in hex: 255 128 0 is ff8000, 10 20 30 is
    // 0a141e. The first colour uses vertices 1 to 5 and the second 0 to 3, so 1, 2 and 3 are in
    // both layers.
    EXPECT_EQ(summary(*r.model), "\"part_ff8000\" 5: 3 4; \"part_0a141e\" 4: 3 3");
    const Layer& a = *r.model->layers[0];
    EXPECT_EQ(a.diffuse[0], 1.0f);
    EXPECT_EQ(a.diffuse[1], 128 / 255.0f);
    EXPECT_EQ(a.diffuse[2], 0.0f);
    // Only the diffuse colour comes from the file; the ambient one stays at -1, as the diffuse
    // does when a file has no usable colour.
    EXPECT_EQ(a.ambient[0], -1.0f);
    EXPECT_EQ(a.transparency, 0.0f);
    // Vertices 1 2 3 4 5 of the file, in order: face 4 1 2 is 4 1 2 of them.
    EXPECT_EQ(a.vertices[0].x, 1.0f);
    EXPECT_EQ(a.vertices[4].x, 6.0f);
    // Vertex 4 of the file is the fourth of the five kept, so it becomes 4 counted from 1; vertex
    // 1 becomes 1. The second face starts at vertex 5, which becomes 5.
    EXPECT_EQ(a.facetidx[0].idx[0], 4);
    EXPECT_EQ(a.facetidx[0].idx[1], 1);
    EXPECT_EQ(a.facetidx[1].idx[0], 5);
    const Layer& b = *r.model->layers[1];
    EXPECT_EQ(b.diffuse[2], 30 / 255.0f);
    EXPECT_EQ(b.vertices[3].x, 0.0f);
    EXPECT_EQ(b.vertices[3].y, 1.0f);
}

// However a colour's vertices lie (a span, close together, far apart), the
// layer takes them in the file's order.
TEST(PlyColours, VerticesInTheFilesOrderHoweverTheyLie)
{
    // Each vertex has its own number as x, so the x values read back tell which vertices a layer
    // took and in what order.
    std::string body;
    for (int i = 0; i < 100; i++)
        body += std::to_string(i) + " 0 0\n";
    // The first two colours use vertices far apart, the third only 3, 4 and 5. No face lists its
    // corners in rising order, so a layer that took them as the faces name them would come out
    // wrong.
    body += "3 9 1 0 1 1 1\n3 99 50 0 2 2 2\n3 5 4 3 3 3 3\n3 50 3 4 2 2 2\n";
    const Read r = read_memory(ascii("element vertex 100\n" + xyz + "element face 4\n" + face_rgb, body));
    ASSERT_TRUE(r.model) << r.log;
    ASSERT_EQ(summary(*r.model), "\"010101\" 3: 3; \"020202\" 5: 3 3; \"030303\" 3: 3");
    auto xs = [](const Layer& l) {
        std::vector<float> x;
        for (int32_t i = 0; i < l.nvertices; i++)
            x.push_back(l.vertices[i].x);
        return x;
    };
    EXPECT_EQ(xs(*r.model->layers[0]), (std::vector<float>{0, 1, 9}));
    EXPECT_EQ(xs(*r.model->layers[1]), (std::vector<float>{0, 3, 4, 50, 99}));
    EXPECT_EQ(xs(*r.model->layers[2]), (std::vector<float>{3, 4, 5}));
    // Sorting the vertices must not turn the faces: each still starts at the corner it had in the
    // file, 9, 99, 50 or 5.
    for (int32_t i = 0; i < r.model->nlayers; i++)
        for (const Face& f : faces_of(*r.model->layers[i]))
            EXPECT_TRUE(f[0].x == 9 || f[0].x == 99 || f[0].x == 5 || f[0].x == 50) << i;
    // The second face of that colour starts at the file's vertex 50, which is fourth in its layer.
    EXPECT_EQ(faces_of(*r.model->layers[1])[1][0].x, 50.0f);
}

// Parts of one colour, each owning a span of vertices, with other parts
// between them and in either order: the layer takes the spans' vertices in
// the file's order, each face renumbered into them.
TEST(PlyColours, PartsOfAColourKeepTheFilesOrder)
{
    std::string body;
    for (int i = 0; i < 12; i++)
        body += std::to_string(i) + " 0 0\n";
    const std::string head = "element vertex 12\n" + xyz + "element face 4\n" + face_rgb;
    struct Case {
        const char* faces;
        std::vector<float> xs;                 // of the first colour's layer
        std::vector<std::vector<int>> corners; // its faces, numbered into it
    };
    // The first row has the spans of the first colour in rising order, the second in falling
    // order. Both layers hold vertices 0 1 2 6 7 8, so the face 8 6 7 becomes 6 4 5, and in the
    // second row 6 7 8 becomes 4 5 6 and 2 0 1 becomes 3 1 2.
    for (const Case& c : {Case{"3 0 1 2 1 1 1\n3 3 4 5 2 2 2\n3 8 6 7 1 1 1\n3 9 10 11 2 2 2\n",
                               {0, 1, 2, 6, 7, 8},
                               {{1, 2, 3, -1}, {6, 4, 5, -1}}},
                          Case{"3 6 7 8 1 1 1\n3 3 4 5 2 2 2\n3 2 0 1 1 1 1\n3 9 10 11 2 2 2\n",
                               {0, 1, 2, 6, 7, 8},
                               {{4, 5, 6, -1}, {3, 1, 2, -1}}}}) {
        const Read r = read_memory(ascii(head, body + c.faces));
        ASSERT_TRUE(r.model) << r.log;
        ASSERT_EQ(summary(*r.model), "\"010101\" 6: 3 3; \"020202\" 6: 3 3") << c.faces;
        const Layer& l = *r.model->layers[0];
        std::vector<float> xs;
        for (int32_t i = 0; i < l.nvertices; i++)
            xs.push_back(l.vertices[i].x);
        EXPECT_EQ(xs, c.xs) << c.faces;
        // The summary asserted above has two faces in this layer, so the index into the expected
        // corners stays in range.
        for (int32_t f = 0; f < l.nfacetidx; f++)
            EXPECT_EQ(std::vector<int>(l.facetidx[f].idx, l.facetidx[f].idx + 4), c.corners[size_t(f)]) << c.faces;
    }
}

// Faces before the vertices whose colours colour them: grouped once every
// element is read.
TEST(PlyColours, VertexColoursAfterTheFaces)
{
    const Read r = read_memory(ascii("element face 2\n" + faces_of_int + "element vertex 4\n" + xyz +
                                         "property uchar red\nproperty uchar green\nproperty uchar blue\n",
                                     "3 0 1 2\n3 3 2 1\n0 0 0 255 0 0\n1 0 0 255 0 0\n1 1 0 0 0 255\n"
                                     "0 1 0 0 0 255\n"));
    ASSERT_TRUE(r.model) << r.log;
    // The first corner decides: vertex 0 is red and vertex 3 is blue. Vertices 1 and 2 are used by
    // both faces and so are in both layers, three vertices each.
    EXPECT_EQ(summary(*r.model), "\"ff0000\" 3: 3; \"0000ff\" 3: 3");
}

// One colour: one layer of every vertex, unused ones too, coloured by it.
TEST(PlyColours, OneColourKeepsTheVertexList)
{
    const Read r = read_memory(ascii("element vertex 5\n" + xyz + "element face 2\n" + face_rgb,
                                     "0 0 0\n1 0 0\n1 1 0\n0 1 0\n9 9 9\n3 0 1 2 1 2 3\n3 0 2 3 1 2 3\n"));
    ASSERT_TRUE(r.model);
    // The fifth vertex belongs to no face and is still counted. With a single colour the name gets
    // no colour added, and read from memory it is empty.
    EXPECT_EQ(summary(*r.model), "\"\" 5: 3 3");
    EXPECT_EQ(r.model->layers[0]->diffuse[2], 3 / 255.0f);
}

// Vertex colours colour a face by its first corner; alpha is transparency;
// float and ushort colours are fractions of their range.
TEST(PlyColours, VertexColoursByTheFirstCorner)
{
    const Read r = read_memory(ascii("element vertex 4\n" + xyz +
                                         "property float red\nproperty float green\nproperty float blue\n"
                                         "property float alpha\nelement face 3\n" +
                                         faces_of_int,
                                     "0 0 0 1 0 0 1\n1 0 0 0 1 0 0.5\n1 1 0 1 0 0 1\n0 1 0 0 0 1 1\n"
                                     "3 0 1 2\n3 1 2 3\n3 2 3 0\n"));
    ASSERT_TRUE(r.model) << r.log;
    // Faces 0 1 2 and 2 3 0 start at red vertices, 1 2 3 at the green one; no face starts at the
    // blue one, so it makes no layer. The alpha of 0.5 adds 80 to the name, 127.5 rounded up,
    // while an opaque colour has no alpha in its name.
    EXPECT_EQ(summary(*r.model), "\"ff0000\" 4: 3 3; \"00ff0080\" 3: 3");
    EXPECT_EQ(r.model->layers[1]->transparency, 0.5f);
    EXPECT_EQ(r.model->layers[1]->diffuse[1], 1.0f);
    const Read u = read_memory(ascii("element vertex 3\n" + xyz +
                                         "property ushort diffuse_red\nproperty ushort diffuse_green\n"
                                         "property ushort diffuse_blue\n",
                                     "0 0 0 65535 0 13107\n1 0 0 0 0 0\n0 1 0 0 0 0\n"));
    ASSERT_TRUE(u.model);
    // No faces: the first vertex's colour.
    EXPECT_EQ(u.model->layers[0]->diffuse[0], 1.0f);
    // 13107 / 65535 is exactly one fifth. The names with diffuse_ in front are read as colours as
    // well.
    EXPECT_EQ(u.model->layers[0]->diffuse[2], 0.2f);
}

// Face colours win over vertex colours; colours of other types, and
// colours missing a component, are not read.
TEST(PlyColours, WhichColoursCount)
{
    const Read both = read_memory(ascii("element vertex 3\n" + xyz +
                                            "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                                            "element face 1\n" +
                                            face_rgb,
                                        "0 0 0 255 0 0\n1 0 0 255 0 0\n0 1 0 255 0 0\n3 0 1 2 0 0 255\n"));
    ASSERT_TRUE(both.model);
    // The vertices are all red and the face is blue, so a full blue component shows that the
    // face's colour was taken.
    EXPECT_EQ(both.model->layers[0]->diffuse[2], 1.0f);
    const Read other = read_memory(ascii("element vertex 3\n" + xyz +
                                             "property int red\nproperty int green\nproperty int blue\n"
                                             "element face 1\n" +
                                             faces_of_int + "property uchar red\nproperty uchar green\n",
                                         "0 0 0 255 0 0\n1 0 0 255 0 0\n0 1 0 255 0 0\n3 0 1 2 0 0\n"));
    ASSERT_TRUE(other.model);
    // The vertex colours are of type int and the face has no blue, so neither is read and the
    // diffuse colour stays at -1.
    EXPECT_EQ(other.model->layers[0]->diffuse[0], -1.0f);
}

// More colours than layers are made of: the file is coloured face by face,
// and its faces make one layer of their mean colour.
TEST(PlyColours, TooManyColoursMakeOneLayerOfTheirMean)
{
    ReadOptions options;
    // Small enough for the four colours of the body below to pass it; the third one already does.
    options.ply.max_colours = 2;
    const std::string file = "0 0 0\n1 0 0\n0 1 0\n3 0 1 2 0 0 0\n3 0 1 2 30 0 0\n3 0 1 2 60 0 0\n3 0 1 2 90 0 0\n";
    const Read r = read_memory(ascii("element vertex 3\n" + xyz + "element face 4\n" + face_rgb, file), options);
    ASSERT_TRUE(r.model);
    EXPECT_EQ(r.log, "The file has more than 2 colours: its faces make one layer of their mean colour\n");
    EXPECT_EQ(summary(*r.model), "\"\" 3: 3 3 3 3");
    // The mean of the reds 0, 30, 60 and 90 is 45.
    EXPECT_FLOAT_EQ(r.model->layers[0]->diffuse[0], 45 / 255.0f);
    // The faces in the file's order, whichever colour each had.
    const Read order = read_memory(ascii("element vertex 3\n" + xyz + "element face 5\n" + face_rgb,
                                         "0 0 0\n1 0 0\n0 1 0\n3 0 1 2 0 0 0\n3 1 2 0 9 0 0\n3 2 0 1 0 0 0\n"
                                         "3 0 2 1 7 0 0\n3 1 0 2 9 0 0\n"),
                                   options);
    ASSERT_TRUE(order.model);
    const Layer& l = *order.model->layers[0];
    ASSERT_EQ(l.nfacetidx, 5);
    // The first corners 0 1 2 0 1 of the file, counted from 1. Had the faces stayed grouped by the
    // colours 0, 9 and 7, this would be 1 3 2 2 1.
    const int32_t first[5] = {1, 2, 3, 1, 2};
    for (int f = 0; f < 5; f++)
        EXPECT_EQ(l.facetidx[f].idx[0], first[f]) << f;
    // The limit itself is allowed: four colours with a limit of four still make four layers.
    options.ply.max_colours = 4;
    const Read four = read_memory(ascii("element vertex 3\n" + xyz + "element face 4\n" + face_rgb, file), options);
    ASSERT_TRUE(four.model);
    EXPECT_EQ(four.model->nlayers, 4);
}

// Every allocation of a read failing in turn: no model, the one message,
// nothing left allocated.
TEST(PlyMemory, EveryAllocationFailsWithTheMessage)
{
    // The three inputs take different ways through the reader: face colours in two groups with a
    // six-cornered face to split, vertex colours, and a binary body without colours.
    const Bytes coloured = ascii("element vertex 6\n" + xyz + "element face 3\n" + face_rgb,
                                 "0 0 0\n1 0 0\n1 1 0\n0 1 0\n5 5 5\n6 6 6\n"
                                 "3 4 1 2 255 128 0\n6 0 1 2 3 4 5 10 20 30\n3 0 1 2 255 128 0\n");
    const Bytes vertex_coloured = ascii("element vertex 3\n" + xyz +
                                            "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                                            "element face 1\n" +
                                            faces_of_int,
                                        "0 0 0 255 0 0\n1 0 0 255 0 0\n0 1 0 255 0 0\n3 0 1 2\n");
    for (const Bytes& input : {coloured, vertex_coloured, little_cube()}) {
        TempFile f("alloc.ply", input);
        int64_t count;
        {
            // A watch that lets everything succeed, used to count the allocations of a whole read.
            // The block ends it, and frees the model, before the loop sets up watches of its own.
            AllocWatch all;
            std::unique_ptr<Vistrel> m(load_file(f.path.c_str(), capture_log));
            ASSERT_TRUE(m);
            count = all.asked();
        }
        // Guards against a loop that tests nothing because the watch saw next to no allocations.
        ASSERT_GT(count, 2);
        const std::string message =
            "Not enough memory to read file: " + f.path + "\nError reading file: \"" + f.path + "\"\n";
        for (int64_t i = 0; i < count; i++) {
            // Counted from 0: i lets that many allocations succeed and fails the next one, so the
            // last round fails the last allocation of the read. This needs each read of the file
            // to make the same allocations as the counted one.
            AllocWatch w(i);
            captured_log().clear();
            Vistrel* m = load_file(f.path.c_str(), capture_log);
            EXPECT_TRUE(w.failed()) << i;
            EXPECT_EQ(m, nullptr) << i;
            // Does nothing for the null expected. Should a model come back after all, it is freed
            // here, so that the block count below shows leaks only.
            delete m;
            EXPECT_EQ(captured_log(), message) << i;
            EXPECT_EQ(w.live_blocks(), 0) << i;
        }
    }
}

// ---- The round trip: the real files through our PLY writer and back -------

unsigned char colour_byte(float v)
{
    // Rounds to the nearest byte, halves upwards: 0.5 gives 127.5 and so 128. v must lie in 0 to
    // 1, as the cast does not clamp.
    return static_cast<unsigned char>(std::lround(double(v) * 255));
}

class PlyRoundTrip : public testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(Files, PlyRoundTrip, testing::ValuesIn(model_files()),
                         [](const auto& info) { return test_name(info.index, info.param); });

// The writer gives each face its layer's diffuse colour: the layers come
// back one per colour, in the order the colours first come, with the faces
// of every layer of that colour corner by corner, bit for bit, and the
// colour's bytes; one colour gives one layer of every written vertex.
TEST_P(PlyRoundTrip, FacesCornerByCornerGroupedByColour)
{
    std::unique_ptr<Vistrel> m(load_file(GetParam().c_str(), capture_log));
    if (!m) GTEST_SKIP() << "not read";
    // What one layer should be after the round trip: a colour in bytes and the faces of all the
    // source layers with that colour.
    struct Group {
        unsigned char rgb[3];
        std::vector<Face> faces;
    };
    std::vector<Group> groups;
    size_t written_vertices = 0;
    for (int32_t i = 0; i < m->nlayers; i++) {
        const Layer& l = *m->layers[i];
        const std::vector<Face> faces = written_faces(l);
        // A layer without written faces adds neither a colour nor vertices to what is expected.
        if (faces.empty()) continue;
        // Counts what the writer puts into the file: the layer's whole vertex list, used or not,
        // and further down one more vertex for each corner of its facets.
        written_vertices += size_t(l.nvertices);
        float d[3];
        diffuse_of(l, d);
        const unsigned char rgb[3] = {colour_byte(d[0]), colour_byte(d[1]), colour_byte(d[2])};
        // The search compares bytes, not floats, since two diffuse colours that round to the same
        // bytes are one colour in the file. Groups are added at the end, which keeps them in the
        // order their colours first come.
        Group* g = nullptr;
        for (Group& h : groups)
            if (memcmp(h.rgb, rgb, 3) == 0) g = &h;
        if (!g) {
            groups.push_back(Group{{rgb[0], rgb[1], rgb[2]}, {}});
            // Taken after the push_back, which may move the groups; the pointer is used only until
            // the next layer.
            g = &groups.back();
        }
        g->faces.insert(g->faces.end(), faces.begin(), faces.end());
        for_each_facet_vertex(l, [&](const Vertex&) { written_vertices++; });
    }
    const std::string path = temp_dir() + "/round.ply";
    captured_log().clear();
    // Some models cannot be written as PLY. The test then only asks that the message names a
    // layer.
    if (write_file(*m, path.c_str(), WriteOptions{}, capture_log) != 0) {
        EXPECT_NE(captured_log().find("Layer "), std::string::npos) << captured_log();
        return;
    }
    // Drops what the writer said, so the check below sees the reader's messages alone.
    captured_log().clear();
    std::unique_ptr<Vistrel> back(load_file(path.c_str(), capture_log));
    ASSERT_TRUE(back) << captured_log();
    EXPECT_EQ(captured_log(), "");
    EXPECT_STREQ(back->model_type(), "PLY");
    if (groups.empty()) {
        // No faces: no vertices written either.
        ASSERT_EQ(back->nlayers, 1);
        EXPECT_EQ(back->layers[0]->nvertices, 0);
        return;
    }
    // Asserted before the loop, which uses the same index for layers and groups.
    ASSERT_EQ(size_t(back->nlayers), groups.size());
    for (size_t i = 0; i < groups.size(); i++) {
        const Layer& l = *back->layers[i];
        const std::string what = GetParam() + " colour " + std::to_string(i);
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(l.diffuse[k], groups[i].rgb[k] / 255.0f) << what;
        // Six hex digits and the terminator fit.
        char hex[8];
        snprintf(hex, sizeof hex, "%02x%02x%02x", groups[i].rgb[0], groups[i].rgb[1], groups[i].rgb[2]);
        EXPECT_STREQ(l.name, groups.size() == 1 ? "round" : (std::string("round_") + hex).c_str()) << what;
        expect_same_faces(faces_of(l), groups[i].faces, what);
    }
    // Only a single colour keeps the whole vertex list. With several, each layer holds just the
    // vertices its faces use, and the total cannot be compared.
    if (groups.size() == 1) {
        EXPECT_EQ(size_t(back->layers[0]->nvertices), written_vertices);
    }
}

// ---- Debian's PLY files against assimp ---------------------------------------

class PlyAgainstAssimp : public testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(Files, PlyAgainstAssimp,
                         testing::ValuesIn(files_with_extension({"/usr/share/assimp/models"}, ".ply")),
                         [](const auto& info) { return test_name(info.index, info.param); });

TEST_P(PlyAgainstAssimp, SameFacesCornerByCorner)
{
    const std::string& path = GetParam();
    const std::string file = std::filesystem::path(path).filename().string();
    captured_log().clear();
    std::unique_ptr<Vistrel> m(load_file(path.c_str(), capture_log));
    Assimp::Importer importer;
    // With no flags assimp runs none of its optional steps, so its faces are neither triangulated
    // nor merged and can be compared corner by corner.
    const aiScene* s = importer.ReadFile(path, 0);
    if (file == "empty.ply") {
        // An empty file: no PLY to either.
        EXPECT_FALSE(m);
        EXPECT_EQ(s, nullptr);
        return;
    }
    ASSERT_NE(s, nullptr) << importer.GetErrorString();
    ASSERT_EQ(s->mNumMeshes, 1u);
    const aiMesh& mesh = *s->mMeshes[0];
    if (file == "pond.0.ply") {
        // Its vertex element of 70,051 vertices of 31 bytes needs 69 bytes
        // more than the file holds: refused, where assimp reads past the
        // body's end.
        EXPECT_FALSE(m);
        // assimp still reports every vertex the header counts.
        EXPECT_EQ(mesh.mNumVertices, 70051u);
        EXPECT_EQ(captured_log(), "The PLY element \"vertex\" counts 70051, more than the 2171512 bytes left can hold\n"
                                  "Error reading file: \"" +
                                      path + "\"\n");
        return;
    }
    ASSERT_TRUE(m) << captured_log();
    ASSERT_EQ(m->nlayers, 1);
    const Layer& l = *m->layers[0];
    if (file == "Wuson.ply") {
        // Its third header line is a comment without the word "comment".
        EXPECT_EQ(captured_log(), "A PLY header line of a kind PLY does not have is not read\n");
    } else if (file == "issue623.ply") {
        // Its vertex element declares a list its lines do not hold.
        std::string want;
        // The first ten messages of a kind are printed and the others only counted: 10 and 14 make
        // 24 short lines.
        for (int i = 0; i < 10; i++)
            want += "A line ends before its element's last values, which are taken as 0 or empty\n";
        EXPECT_EQ(captured_log(), want + "... and 14 more like it\n");
    } else {
        EXPECT_EQ(captured_log(), "");
    }
    const Bytes head = read_file_bytes(path);
    // The word comes right after "ply" and "format", within the first 17 bytes even with CR LF
    // line ends. The file must have at least 20 bytes; the empty one has already returned above.
    const bool text = std::string(head.begin(), head.begin() + 20).find("ascii") != std::string::npos;
    // assimp keeps the vertices of a file without faces, and of one with
    // faces the vertices its faces give.
    if (mesh.mNumFaces == 0) {
        // Each vertex is compared as a face of one corner, so the same comparison serves files
        // with and without faces.
        ASSERT_EQ(unsigned(l.nvertices), mesh.mNumVertices);
        for (unsigned v = 0; v < mesh.mNumVertices; v++)
            expect_assimp_faces({{l.vertices[v]}},
                                {{Vertex{mesh.mVertices[v].x, mesh.mVertices[v].y, mesh.mVertices[v].z}}}, text,
                                file + " vertex " + std::to_string(v));
    }
    expect_assimp_faces(faces_of(l), assimp_faces(mesh), text, file);
    // A colour from the vertices is the first corner's, as assimp reads it.
    if (mesh.HasVertexColors(0) && mesh.mNumFaces > 0) {
        // The layer has one colour, so the first corner of assimp's first face is enough to check
        // it. assimp gives alpha, where the layer holds transparency, its complement to 1.
        const aiColor4D& c = mesh.mColors[0][mesh.mFaces[0].mIndices[0]];
        EXPECT_EQ(l.diffuse[0], c.r) << file;
        EXPECT_EQ(l.diffuse[1], c.g) << file;
        EXPECT_EQ(l.diffuse[2], c.b) << file;
        EXPECT_EQ(l.transparency, 1 - c.a) << file;
    }
}

} // namespace
