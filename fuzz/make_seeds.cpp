// Writes the seed corpora of the fuzz targets into OUT/<target>/, made in
// code from the test fixtures, the model writers and the example models:
//   make_seeds OUT EXAMPLES_DIR
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "chunk3ds.h"
#include "failing_calls.h"
#include "fixtures.h"
#include "formats/formats.h"
#include "modelwriters.h"
#include "object_bytes.h"
#include "object_layout.h"
#include "vistrel/read.h"
#include "vistrel/write.h"
#include "writers/layer_shapes.h"
#include "writers/number_text.h"
#include "writers/output_formats.h"

#include <sys/stat.h>

// GCC 12 at -O3 finds the vector range insert in prefixed() reading and
// writing out of bounds: false positives on inlined std::vector copies,
// gathered under GCC's -Warray-bounds meta-bug 56456.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif

namespace {

std::string out_dir;
int written = 0;

void seed(const std::string& target, const std::string& name, const void* data, size_t size)
{
    const std::string dir = out_dir + "/" + target;
    mkdir(out_dir.c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    if (write_bytes(dir + "/" + name, data, size) != 0) {
        fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
        exit(1);
    }
    written++;
}

void seed(const std::string& target, const std::string& name, const Bytes& b)
{
    seed(target, name, b.data(), b.size());
}

Bytes prefixed(uint8_t first, const Bytes& b)
{
    Bytes out{first};
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

Bytes file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes text_bytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// ---- 3DS -------------------------------------------------------------------

const std::vector<Vertex> quad = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}};

std::vector<std::pair<std::string, Bytes>> files_3ds(const std::string& examples)
{
    std::vector<std::pair<std::string, Bytes>> files;
    files.push_back({"vase", file_bytes(examples + "/vase.3ds")});

    // Every chunk kind the importer reads, with each colour and number form.
    const Piece properties = {colour_floats(0xA010, 0.1f, 0.2f, 0.3f),
                              colour_bytes(0xA020, 255, 128, 0),
                              colour_bytes(0xA030, 10, 20, 30, 0x0012),
                              colour_floats(0xA010, 1, 1, 1, 0x0013),
                              percent_int(0xA040, 50),
                              percent_float(0xA041, 0.25f),
                              percent_int(0xA050, 10),
                              texture_map("wood.jpg")};
    const Piece body = {material("red", properties),
                        material("blue", colour_floats(0xA020, 0, 0, 1)),
                        mesh_object("box", quad, {{0, 1, 2, 7}, {0, 2, 3, 7}, {1, 2, 4, 0}},
                                    {material_group("red", {0}), material_group("blue", {1, 2})}),
                        mesh_object("plain", quad, {{0, 1, 2, 0}}, material_group("red", {0})),
                        light("sun", {1, 2, 3}, light_target({0, 0, 0})),
                        camera("cam", {5, 5, 5}, {0, 0, 0})};
    files.push_back({"every_chunk", file3ds(body).bytes});

    Piece lights;
    for (int i = 0; i < 11; i++)
        lights.append(light("l" + std::to_string(i), {float(i), 0, 0}));
    files.push_back({"eleven_lights", file3ds(lights).bytes});

    // The model writer's own objects: faces split over two groups, an
    // object whose one group takes every face.
    Writer3DS w;
    const float red[3] = {1, 0, 0}, grey[3] = {0.5f, 0.5f, 0.5f};
    w.open(0x4D4D).open(0x3D3D);
    w.material("m1", red, grey, grey, 40, 0).material("m2", grey, red, grey, 10, 50);
    w.mesh_object("split", quad, {0, 1, 2, 0, 2, 3, 1, 2, 4, 0, 3, 4}, {{"m1", {0, 2}}, {"m2", {1}}});
    w.mesh_object("whole", quad, {0, 1, 2}, {{"m2", {0}}});
    w.light_object("spot", {0, 0, 5}, &quad[1]).camera_object("view", {3, 3, 3}, {0, 0, 0});
    w.close().close();
    files.push_back({"writer", w.bytes()});
    return files;
}

// ---- DXF -------------------------------------------------------------------

std::vector<std::pair<std::string, Bytes>> files_dxf(const std::string& examples)
{
    std::vector<std::pair<std::string, Bytes>> files;
    files.push_back({"tower", file_bytes(examples + "/tower.dxf")});

    const Vertex corners[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    WriterDXF w;
    w.begin_layers().layer("walls", 1).layer("roof", 8).layer("off", -5).layer("odd", 300);
    w.end_layers_begin_entities();
    w.face3d("walls", corners).face3d("new", corners);
    w.polyface("walls", {quad.begin(), quad.end()}, {{{1, 2, 3, 4}}, {{1, -3, 5, 0}}});
    w.end();
    files.push_back({"writer", text_bytes(w.text())});

    // A polygon mesh, closed in N: M x N vertices with flag 64.
    WriterDXF g;
    g.end_layers_begin_entities();
    g.pair(0, std::string("POLYLINE")).pair(8, std::string("grid")).pair(66, 1).pair(70, 16 | 32);
    g.pair(71, 3).pair(72, 4);
    for (int i = 0; i < 12; i++)
        g.pair(0, std::string("VERTEX"))
            .pair(8, std::string("grid"))
            .pair(10, double(i % 4))
            .pair(20, double(i / 4))
            .pair(30, 0.0)
            .pair(70, 64);
    g.pair(0, std::string("SEQEND")).end();
    files.push_back({"grid", text_bytes(g.text())});

    // Line ends and edges of the pair reader: CRLF, right-aligned codes, a
    // comment in an entity, a three-corner face, a last line without LF.
    files.push_back({"edges", text_bytes("  0\r\nLAYER\r\n  2\r\n  Blank name \r\n 62\r\n 7\r\n"
                                         "  0\r\n3DFACE\r\n999\r\ncomment\r\n  8\r\nBlank name\r\n"
                                         " 10\r\n1.5e3\r\n 21\r\n-2\r\n 32\r\n.5\r\n  0\r\nVERTEX \r\n"
                                         "  8\r\nv\r\n 70\r\n192\r\n 10\r\n1\r\n  0\r\nEOF")});

    // Blocks placed by INSERTs (nested, arrayed, turned, tilted), a MESH with
    // a pentagon, carriage returns alone.
    const std::string blocks =
        "0\rSECTION\r2\rBLOCKS\r0\rBLOCK\r2\rLeaf\r10\r1\r20\r0\r30\r0\r0\r3DFACE\r8\r0\r10\r1\r20\r0\r30\r0\r"
        "11\r2\r21\r0\r31\r0\r12\r1\r22\r1\r32\r1\r0\rMESH\r8\r0\r92\r5\r10\r0\r20\r0\r30\r0\r10\r1\r20\r0\r30\r0\r"
        "10\r1\r20\r1\r30\r0\r10\r0\r20\r1\r30\r0\r10\r0\r20\r2\r30\r0\r93\r6\r90\r5\r90\r0\r90\r1\r90\r2\r90\r3\r90\r4"
        "\r"
        "94\r1\r90\r0\r90\r1\r0\rENDBLK\r0\rBLOCK\r2\rTop\r0\rINSERT\r8\r0\r2\rLeaf\r50\r30\r41\r2\r70\r2\r44\r3\r"
        "210\r0\r220\r0\r230\r-1\r0\rENDBLK\r0\rENDSEC\r0\rSECTION\r2\rENTITIES\r0\rINSERT\r8\rL\r2\rTop\r10\r5\r"
        "71\r2\r45\r4\r0\rENDSEC\r0\rEOF\r";
    files.push_back({"blocks", text_bytes(blocks)});

    // Blocks placed by arrays: a face padded with comments in a block
    // arrayed 10^9 times, which once cost the square of the file; a cell of
    // every entity kind placed in rows of cells placed in columns.
    std::string padded = "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n2\nB\n0\n3DFACE\n8\n0\n10\n0\n11\n1\n22\n1\n";
    for (int i = 0; i < 500; i++)
        padded += "999\nx\n";
    padded += "0\nENDBLK\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n0\nINSERT\n8\nL\n2\nB\n70\n1000000000\n44\n1\n"
              "0\nENDSEC\n0\nEOF\n";
    files.push_back({"padded_array", text_bytes(padded)});
    files.push_back(
        {"nested_arrays",
         text_bytes("0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n2\nCell\n10\n0.5\n0\n3DFACE\n8\n0\n10\n0\n11\n1\n22\n1\n"
                    "0\nPOLYLINE\n8\nP\n70\n64\n0\nVERTEX\n8\nP\n10\n1\n70\n192\n0\nVERTEX\n8\nQ\n20\n1\n70\n200\n"
                    "0\nVERTEX\n8\nP\n30\n1\n70\n192\n0\nVERTEX\n8\nP\n70\n144\n71\n1\n72\n-2\n73\n3\n0\nSEQEND\n"
                    "0\nPOLYLINE\n8\n0\n70\n17\n71\n2\n72\n2\n0\nVERTEX\n70\n64\n0\nVERTEX\n10\n1\n70\n64\n"
                    "0\nVERTEX\n20\n1\n70\n64\n0\nVERTEX\n10\n1\n20\n1\n70\n64\n0\nSEQEND\n"
                    "0\nMESH\n8\nm\n92\n3\n10\n0\n20\n0\n30\n0\n10\n1\n20\n0\n30\n0\n10\n0\n20\n1\n30\n0\n"
                    "93\n4\n90\n3\n90\n0\n90\n1\n90\n2\n0\nENDBLK\n0\nBLOCK\n2\nRow\n0\nINSERT\n8\n0\n2\ncell\n"
                    "70\n40\n44\n1.5\n50\n10\n0\nENDBLK\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n0\nINSERT\n8\nL\n2\nROW\n"
                    "71\n40\n45\n2\n41\n2\n210\n0\n220\n1\n230\n1\n0\nINSERT\n8\nM\n2\nRow\n41\n1e309\n"
                    "0\nENDSEC\n0\nEOF\n")});
    // Paper space, names in other letter cases, entities without a layer
    // group, and a file cut short.
    files.push_back(
        {"rules",
         text_bytes("0\nLAYER\n2\nWalls\n0\n3DFACE\n8\nWALLS\n10\n1\n0\n3DFACE\n67\n1\n8\nP\n0\n3DFACE\n10\n2\n"
                    "0\nBLOCK\n2\n*Paper_Space\n0\n3DFACE\n8\n0\n0\nENDBLK\n0\nINSERT\n2\n*PAPER_SPACE\n"
                    "0\nPOLYLINE\n8\nP\n67\n1\n70\n64\n0\nVERTEX\n70\n192\n0\nSEQEND\n0\nVERTEX\n8\nwalls\n"
                    "70\n192\n0\n3DFACE\n8\nwalls\n10\n")});

    // Binary, with two-byte group codes: a LAYER entry and a 3DFACE.
    ByteBuilder b;
    b.str("AutoCAD Binary DXF\r\n\x1a").u8(0);
    b.u16(0).cstr("LAYER").u16(2).cstr("walls").u16(62).u16(1).u16(0).cstr("3DFACE").u16(8).cstr("walls");
    for (uint16_t code : {10, 20, 30, 11, 21, 31, 12, 22, 32}) {
        const double v = code % 10;
        b.u16(code).raw(&v, 8);
    }
    b.u16(0).cstr("EOF");
    files.push_back({"binary", b.b});
    return files;
}

// ---- glTF ------------------------------------------------------------------

std::string base64_of(const Bytes& b)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < b.size(); i += 3) {
        const uint32_t v =
            uint32_t(b[i]) << 16 | (i + 1 < b.size() ? uint32_t(b[i + 1]) << 8 : 0) | (i + 2 < b.size() ? b[i + 2] : 0);
        out += digits[v >> 18];
        out += digits[v >> 12 & 63];
        out += i + 1 < b.size() ? digits[v >> 6 & 63] : '=';
        out += i + 2 < b.size() ? digits[v & 63] : '=';
    }
    return out;
}

Bytes glb_bytes(std::string json, Bytes bin)
{
    while (json.size() % 4)
        json += ' ';
    while (bin.size() % 4)
        bin.push_back(0);
    ByteBuilder b;
    b.str("glTF").u32(2).u32(uint32_t(28 + json.size() + bin.size())).u32(uint32_t(json.size())).str("JSON");
    b.str(json).u32(uint32_t(bin.size())).raw("BIN\0", 4).bytes(bin);
    return b.b;
}

// A .gltf whose binary part is `bin`: in a data: URI, or in the file b.bin
// that the fuzz target puts beside it.
std::string with_buffer(const std::string& json, const std::string& uri)
{
    const std::string named = "\"uri\":\"b.bin\"";
    const size_t at = json.find(named);
    return at == std::string::npos ? json
                                   : json.substr(0, at) + "\"uri\":\"" + uri + "\"" + json.substr(at + named.size());
}

int quiet_log(const char*, ...)
{
    return 0;
}

// What our writers make of a model: the .glb, and the .gltf with its
// binary part in a data: URI and beside it.
void written_gltf(const Vistrel& m, const std::string& name, std::vector<std::pair<std::string, Bytes>>& files)
{
    for (const char* path : {"b.glb", "b.gltf"}) {
        Output out;
        output_init(out);
        const OutputFormatRow* row = output_format_for(path);
        if (row && row->write(m, path, WriteOptions{}, out, quiet_log) == 0) {
            const OutBuffer& first = out.files[0].bytes;
            const std::string main(first.data, first.data + first.len);
            if (std::string(path) == "b.glb") {
                files.push_back({name + "_glb", text_bytes(main)});
            } else {
                Bytes bin;
                if (out.nfiles == 2)
                    bin.assign(out.files[1].bytes.data, out.files[1].bytes.data + out.files[1].bytes.len);
                files.push_back(
                    {name + "_embedded",
                     text_bytes(with_buffer(main, "data:application/octet-stream;base64," + base64_of(bin)))});
                files.push_back({name + "_beside", text_bytes(main)});
            }
        }
        output_free(out);
    }
}

std::vector<std::pair<std::string, Bytes>> files_gltf(const std::string& examples)
{
    std::vector<std::pair<std::string, Bytes>> files;
    std::unique_ptr<Vistrel> full(make_full_model());
    written_gltf(*full, "full", files);
    for (const char* example : {"vase.3ds", "tower.dxf"}) {
        std::unique_ptr<Vistrel> m(load_file((examples + "/" + example).c_str(), quiet_log));
        if (m) written_gltf(*m, std::string(example).substr(0, std::string(example).find('.')), files);
    }

    // What our writer never makes: strips, fans, bytes and shorts, lines,
    // interleaved positions, nodes with transforms and children, a camera,
    // blended, masked and specular-glossiness materials, escaped names.
    ByteBuilder bin;
    for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 1.f, 1.f, 0.f, 0.f, 1.f, 0.f, 0.f, 2.f, 1.f})
        bin.f32(v);
    bin.u8(0).u8(1).u8(2).u8(3).u8(4).zeros(3);
    bin.u16(0).u16(1).u16(2).u16(3);
    for (int i = 0; i < 4; i++)
        bin.f32(float(i)).f32(float(i * i)).f32(-1).u32(0);
    const std::string json =
        "{\"asset\":{\"version\":\"2.0\"},\"extensionsRequired\":[\"KHR_materials_unlit\"],\"scene\":0,"
        "\"scenes\":[{\"nodes\":[0,3]}],"
        "\"nodes\":[{\"translation\":[1,2,3],\"rotation\":[0,0.7071068,0,0.7071068],\"scale\":[2,2,2],"
        "\"children\":[1,2]},{\"mesh\":0,\"matrix\":[-1,0,0,0,0,1,0,0,0,0,1,0,5,0,0,1]},"
        "{\"camera\":0,\"translation\":[0,0,10]},{\"mesh\":1}],"
        "\"cameras\":[{\"type\":\"perspective\",\"perspective\":{\"yfov\":0.7,\"znear\":0.1}}],"
        "\"meshes\":[{\"name\":\"strips\",\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1,"
        "\"mode\":5,\"material\":0},{\"attributes\":{\"POSITION\":0},\"indices\":2,\"mode\":6,\"material\":1},"
        "{\"attributes\":{\"POSITION\":0},\"mode\":1}]},{\"name\":\"loose\",\"primitives\":[{\"attributes\":"
        "{\"POSITION\":3}},{\"attributes\":{\"POSITION\":0},\"mode\":4,\"material\":2}]}],"
        "\"materials\":[{\"name\":\"blend\",\"alphaMode\":\"BLEND\",\"pbrMetallicRoughness\":{\"baseColorFactor\":"
        "[0.5,0.2,0.01,0.5]}},{\"name\":\"mask\",\"alphaMode\":\"MASK\",\"alphaCutoff\":0.3,"
        "\"pbrMetallicRoughness\":{\"baseColorFactor\":[1,1,1,0.2]}},{\"name\":\"gloss \\u00e9\\ud83d\\ude00\","
        "\"extensions\":{\"KHR_materials_pbrSpecularGlossiness\":{\"diffuseFactor\":[0,1,0,1],"
        "\"specularFactor\":[1,0,0],\"glossinessFactor\":0.5}}}],"
        "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":5,\"type\":\"VEC3\"},"
        "{\"bufferView\":1,\"componentType\":5121,\"count\":5,\"type\":\"SCALAR\"},"
        "{\"bufferView\":2,\"componentType\":5123,\"count\":4,\"type\":\"SCALAR\"},"
        "{\"bufferView\":3,\"byteOffset\":0,\"componentType\":5126,\"count\":4,\"type\":\"VEC3\"}],"
        "\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":60},{\"buffer\":0,\"byteOffset\":60,"
        "\"byteLength\":5},{\"buffer\":0,\"byteOffset\":68,\"byteLength\":8},{\"buffer\":0,\"byteOffset\":76,"
        "\"byteLength\":64,\"byteStride\":16}],"
        "\"buffers\":[{\"byteLength\":140,\"uri\":\"b.bin\"}]}";
    // In a .glb, buffer 0 without a URI is the BIN chunk.
    std::string in_glb = json;
    const std::string uri = ",\"uri\":\"b.bin\"";
    in_glb.erase(in_glb.find(uri), uri.size());
    files.push_back({"every_part_glb", glb_bytes(in_glb, bin.b)});
    files.push_back({"every_part_embedded",
                     text_bytes(with_buffer(json, "data:application/gltf-buffer;base64," + base64_of(bin.b)))});
    files.push_back({"every_part_beside", text_bytes(json)});
    return files;
}

// ---- STL, PLY and OFF ------------------------------------------------------

// What our writer of `path`'s format makes of a model, built in memory.
Bytes written_by_us(const Vistrel& m, const char* path, bool ascii)
{
    Output out;
    output_init(out);
    Bytes b;
    const OutputFormatRow* row = output_format_for(path);
    if (row && row->write(m, path, WriteOptions{ascii, native_form}, out, quiet_log) == 0 && out.nfiles > 0)
        b.assign(out.files[0].bytes.data, out.files[0].bytes.data + out.files[0].bytes.len);
    output_free(out);
    return b;
}

// The models the mesh seeds are written from: the fixtures' and the
// examples'.
std::vector<std::pair<std::string, std::unique_ptr<Vistrel>>> seed_models(const std::string& examples)
{
    std::vector<std::pair<std::string, std::unique_ptr<Vistrel>>> models;
    models.emplace_back("full", make_full_model());
    for (const char* name : {"vase.3ds", "tower.dxf"})
        if (Vistrel* m = load_file((examples + "/" + name).c_str(), quiet_log))
            models.emplace_back(std::string(name).substr(0, std::string(name).find('.')), m);
    return models;
}

std::vector<std::pair<std::string, Bytes>> files_stl(const std::string& examples)
{
    std::vector<std::pair<std::string, Bytes>> files;
    for (const auto& [name, m] : seed_models(examples)) {
        files.push_back({name + "_binary", written_by_us(*m, "m.stl", false)});
        files.push_back({name + "_text", written_by_us(*m, "m.stl", true)});
    }
    // The forms the writer makes none of: polygons, no normals, upper case,
    // a binary file that begins with "solid".
    files.push_back(
        {"polygons", text_bytes("SOLID p\nfacet outer loop vertex 0 0 0 vertex 1 0 0 vertex 1 1 0 vertex 0 1 0 endloop "
                                "endfacet\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 2 1 0\n"
                                "vertex 1 2 0\nvertex 0 1 0\nendloop\nendfacet\nENDSOLID p\nsolid\nendsolid\n")});
    ByteBuilder b;
    std::string head = "solid binary";
    head.resize(80, '\0');
    b.str(head).u32(1).f32s({0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0}).u16(0);
    files.push_back({"binary_solid", b.b});
    return files;
}

std::vector<std::pair<std::string, Bytes>> files_ply(const std::string& examples)
{
    std::vector<std::pair<std::string, Bytes>> files;
    for (const auto& [name, m] : seed_models(examples))
        files.push_back({name, written_by_us(*m, "m.ply", false)});
    // Text and big-endian forms, vertex colours, other elements, polygons.
    files.push_back(
        {"ascii", text_bytes("ply\nformat ascii 1.0\ncomment c\nelement vertex 5\nproperty float x\nproperty float "
                             "y\nproperty float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
                             "property float alpha\nelement face 3\nproperty list uchar int vertex_indices\n"
                             "element edge 1\nproperty list ushort int ends\nend_header\n0 0 0 255 0 0 1\n"
                             "1 0 0 0 255 0 0.5\n1 1 0 0 0 255 1\n0 1 0 9 9 9 1\n2 2 2 1 1 1 1\n3 0 1 2\n"
                             "5 0 1 4 2 3\n3 3 2 1\n2 0 1\n")});
    ByteBuilder be;
    be.str("ply\nformat binary_big_endian 1.0\nelement vertex 3\nproperty double x\nproperty short y\n"
           "property uchar z\nelement face 1\nproperty list ushort uint vertex_index\nproperty float red\n"
           "property float green\nproperty float blue\nend_header\n");
    for (int i = 0; i < 3; i++)
        be.raw("\x3f\xf0\0\0\0\0\0\0", 8).raw("\0\x02", 2).u8(uint8_t(i));
    be.raw("\0\x03", 2).raw("\0\0\0\0\0\0\0\x01\0\0\0\x02", 12).raw("\x3f\x80\0\0\0\0\0\0\0\0\0\0", 12);
    files.push_back({"big_endian", be.b});
    return files;
}

// OFF, which we do not write: the fixtures' model as our writers would,
// and the prefixed forms.
std::vector<std::pair<std::string, Bytes>> files_off(const std::string& examples)
{
    std::vector<std::pair<std::string, Bytes>> files;
    for (const auto& [name, m] : seed_models(examples)) {
        std::string vertices, faces;
        int64_t nv = 0, nf = 0;
        char buf[40];
        for (int32_t i = 0; i < m->nlayers; i++) {
            const Layer& l = *m->layers[i];
            const int64_t base = nv;
            auto vertex = [&](const Vertex& v) {
                for (int k = 0; k < 3; k++) {
                    format_float(buf, (&v.x)[k]);
                    vertices += std::string(buf) + (k == 2 ? "\n" : " ");
                }
                nv++;
            };
            for (int32_t v = 0; v < l.nvertices; v++)
                vertex(l.vertices[v]);
            for_each_facet_vertex(l, vertex);
            for_each_face(l, [&](int n, const int32_t* idx, const Vertex* const*) {
                faces += std::to_string(n);
                for (int k = 0; k < n; k++)
                    faces += " " + std::to_string(base + idx[k]);
                faces += " " + std::to_string(i * 40 % 256) + " 128 0\n";
                nf++;
            });
        }
        files.push_back(
            {name, text_bytes("OFF\n" + std::to_string(nv) + " " + std::to_string(nf) + " 0\n" + vertices + faces)});
    }
    files.push_back({"coff", text_bytes("# colours\nCOFF 4 2 0\n0 0 0 255 0 0 255\n1 0 0 0 1 0\n1 1 0 0 0 255\n"
                                        "0 1 0 1 1 1 1\n4 0 1 2 3\n3 0 1 2 0.5 0.5 0.5 0.5\n")});
    files.push_back({"prefixes", text_bytes("STCN4nOFF\n2\n3 2 0\n0 0 1 0 0 1 0 0 1 0 0\n1 0 2 0 0 1 0 0 1 1 1\n"
                                            "0 1 1 0 0 1 1 1 1 0 1\n3 0 1 2\n2 0 1\n")});
    return files;
}

// ---- Native ----------------------------------------------------------------

std::vector<std::pair<std::string, Bytes>> files_vsl()
{
    std::unique_ptr<Vistrel> full(make_full_model());
    const Vistrel empty;
    return {{"full224", image_of(*full, form224)},
            {"full204", image_of(*full, form204)},
            {"empty224", image_of(empty, form224)},
            {"empty204", image_of(empty, form204)}};
}

// ---- Objects for the saver -------------------------------------------------

enum ClassNumber : uint8_t { c_double = 0, c_single = 1, c_int32 = 6 };

void singles(ValueWriter& w, std::vector<uint16_t> dims, const void* data, size_t bytes)
{
    w.numeric(c_single, std::move(dims), data, bytes);
}

// The object the loader makes of a model, field for field.
// With sparse_vertices, the first layer's vertices are a sparse 3 x 60000
// matrix of three stored values instead.
Bytes object_bytes(const Vistrel& m, int nlights_extra = 0, bool sparse_vertices = false)
{
    ValueWriter w;
    std::vector<uint8_t> fields;
    for (const auto& f : object_layout::object)
        fields.push_back(name_number(f.name));
    w.strct(1, 1, fields);
    w.text("model.vsl");
    std::vector<uint8_t> lfields;
    for (const auto& f : object_layout::layer)
        lfields.push_back(name_number(f.name));
    w.strct(1, uint16_t(m.nlayers), lfields);
    for (int32_t i = 0; i < m.nlayers; i++) {
        const Layer& l = *m.layers[i];
        w.text(l.name);
        if (l.nvertices) {
            if (sparse_vertices && i == 0)
                w.sparse(3, 60000, {1, 2, 3});
            else
                singles(w, {3, uint16_t(l.nvertices)}, l.vertices, size_t(l.nvertices) * sizeof(Vertex));
            w.numeric(c_int32, {4, uint16_t(l.nfacetidx)}, l.facetidx, size_t(l.nfacetidx) * sizeof(FacetIdx));
        } else {
            w.none();
            w.none();
        }
        if (l.nfacets)
            singles(w, {3, 4, uint16_t(l.nfacets)}, l.facets, size_t(l.nfacets) * sizeof(Facet));
        else
            w.none();
        singles(w, {1, 3}, l.ambient, 12);
        singles(w, {1, 3}, l.diffuse, 12);
        singles(w, {1, 3}, l.specular, 12);
        for (const float v : {l.shininess, l.shinystrength, l.transparency}) {
            const double d = v;
            w.numeric(c_double, {1, 1}, &d, 8);
        }
        if (l.hastexture)
            w.text(l.texturefile);
        else
            w.none();
    }
    w.text("Unknown");
    if (m.hascamera) {
        singles(w, {3, 1}, m.campos, 12);
        singles(w, {3, 1}, m.camtarget, 12);
    } else {
        w.none();
        w.none();
    }
    const int nl = m.nlights + nlights_extra;
    if (nl) {
        w.strct(uint16_t(nl), 1,
                {name_number(object_layout::light[object_layout::gPos].name),
                 name_number(object_layout::light[object_layout::gDir].name)});
        for (int i = 0; i < nl; i++) {
            const Light& g = *m.lights[i % m.nlights];
            singles(w, {3, 1}, g.pos, 12);
            singles(w, {3, 1}, g.dir, 12);
        }
    } else {
        w.none();
    }
    return w.out;
}

} // namespace

// ---- OBJ -------------------------------------------------------------------

// Our OBJ writer's file of the model, its material file after a NUL (as the
// OBJ target takes them); empty when it is not written.
Bytes obj_of(const Vistrel& m)
{
    char dir[] = "/tmp/vistrel-seeds-XXXXXX";
    if (!mkdtemp(dir)) return {};
    const std::string obj = std::string(dir) + "/m.obj", mtl = std::string(dir) + "/m.mtl";
    Bytes out;
    if (write_file(m, obj.c_str(), WriteOptions{}, quiet_log) == 0) {
        out = file_bytes(obj);
        out.push_back(0);
        const Bytes materials = file_bytes(mtl);
        out.insert(out.end(), materials.begin(), materials.end());
    }
    remove(obj.c_str());
    remove(mtl.c_str());
    remove(dir);
    return out;
}

std::vector<std::pair<std::string, Bytes>> files_obj(const std::string& examples)
{
    std::vector<std::pair<std::string, Bytes>> files;
    std::unique_ptr<Vistrel> full(make_full_model());
    files.push_back({"full", obj_of(*full)});
    for (const char* name : {"vase.3ds", "tower.dxf"}) {
        std::unique_ptr<Vistrel> m(load_file((examples + "/" + name).c_str(), quiet_log));
        if (m) files.push_back({name, obj_of(*m)});
    }
    // Every statement the reader takes and each form of it.
    files.push_back({"forms", text_bytes("# comment\nmtllib a.mtl b c.mtl\no x\ng y\nv 0 0 0\nv 1 0 0 1\n"
                                         "v 1 1 0 0.5 0.5 0.5\nv 0 1 0\nv -1e-3 .5 2.E1\nv 1 \\\n2 3\r\n"
                                         "vt 0 0\nvn 0 0 1\nf 1 2 3\nf 1/1 2/1 3/1 4/1\nf 1//1 2//1 3//1\n"
                                         "usemtl red\nf -1/1/1 -2/1/1 -3/1/1 -4/1/1 -5/1/1 -6/1/1\ns 1\nl 1 2\n"
                                         "usemtl\nf 1 2 9\nf 0 1 2\nf 1 2\n" +
                                         std::string(1, '\0') +
                                         "newmtl red\nKa 0.1 0.2 0.3\nKd 1\nKs 0 0 1\nNs 125\nd 0.5\nTr 0.25\n"
                                         "map_Kd -s 1 1 1 -bm 0.5 a b.png\n")});
    return files;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: make_seeds OUT EXAMPLES_DIR\n");
        return 2;
    }
    out_dir = argv[1];
    const std::string examples = argv[2];

    // Loader name bytes: 0 .3ds, 1 .dxf, 2 .vsl, 3 .bin (by content).
    // Reader-choice name bytes: 0 m.3ds, 2 m.Dxf, 3 m.vsl, 7 m (by content).
    for (const auto& [name, b] : files_3ds(examples)) {
        seed("3ds", name, b);
        seed("loader", "3ds_" + name, prefixed(0, b));
        seed("loader", "3ds_sniffed_" + name, prefixed(3, b));
        seed("choose_reader", "3ds_" + name, prefixed(0, b));
        seed("choose_reader", "3ds_sniffed_" + name, prefixed(7, b));
    }
    for (const auto& [name, b] : files_dxf(examples)) {
        seed("dxf", name, b);
        seed("loader", "dxf_" + name, prefixed(1, b));
        seed("loader", "dxf_sniffed_" + name, prefixed(3, b));
        seed("choose_reader", "dxf_" + name, prefixed(2, b));
        seed("choose_reader", "dxf_sniffed_" + name, prefixed(7, b));
    }
    for (const auto& [name, b] : files_obj(examples)) {
        if (b.empty()) continue;
        seed("obj", name, b);
        // The loader and the reader choice take the OBJ text alone, by content.
        Bytes text(b.begin(), std::find(b.begin(), b.end(), 0));
        seed("loader", "obj_sniffed_" + name, prefixed(3, text));
        seed("choose_reader", "obj_sniffed_" + name, prefixed(7, text));
    }
    // glTF is sniffed by the loader (".bin") and the reader choice ("m").
    for (const auto& [name, b] : files_gltf(examples)) {
        seed("gltf", name, b);
        seed("loader", "gltf_sniffed_" + name, prefixed(3, b));
        seed("choose_reader", "gltf_sniffed_" + name, prefixed(7, b));
    }
    // Loader name bytes 6 .stl, 7 .ply, 8 .off; reader-choice name bytes 17
    // m.stl, 18 m.PLY, 19 m.off.
    struct MeshFormat {
        const char* target;
        std::vector<std::pair<std::string, Bytes>> files;
        uint8_t loader, choice;
    };
    for (const MeshFormat& f :
         {MeshFormat{"stl", files_stl(examples), 6, 17}, MeshFormat{"ply", files_ply(examples), 7, 18},
          MeshFormat{"off", files_off(examples), 8, 19}})
        for (const auto& [name, b] : f.files) {
            seed(f.target, name, b);
            seed("loader", std::string(f.target) + "_" + name, prefixed(f.loader, b));
            seed("loader", std::string(f.target) + "_sniffed_" + name, prefixed(3, b));
            seed("choose_reader", std::string(f.target) + "_" + name, prefixed(f.choice, b));
            seed("choose_reader", std::string(f.target) + "_sniffed_" + name, prefixed(7, b));
        }
    for (const auto& [name, b] : files_vsl()) {
        seed("unserialize", name, b);
        seed("writers", name, b);
        seed("loader", "vsl_" + name, prefixed(2, b));
        seed("loader", "vsl_sniffed_" + name, prefixed(3, b));
        // The ninth array of the conversion fails by raising.
        seed("loader", "vsl_raising_" + name, prefixed(0x32, b));
        seed("choose_reader", "vsl_" + name, prefixed(3, b));
        seed("choose_reader", "vsl_sniffed_" + name, prefixed(7, b));
    }

    // The saver: objects as the loader makes them, one with twelve lights,
    // and each call form over the full model.
    std::unique_ptr<Vistrel> full(make_full_model());
    const Vistrel empty;
    seed("saver", "full", prefixed(5, object_bytes(*full)));
    seed("saver", "twelve_lights", prefixed(5, object_bytes(*full, 12 - full->nlights)));
    seed("saver", "empty", prefixed(5, object_bytes(empty)));
    seed("saver", "sparse_vertices", prefixed(5, object_bytes(*full, 0, true)));
    seed("saver", "full_as_octave", prefixed(0x15, object_bytes(*full)));
    for (uint8_t form = 0; form < 5; form++)
        seed("saver", "form" + std::to_string(form), prefixed(form, object_bytes(*full)));

    // The two-file saves (fuzz_save_pairs.cpp's layout): each model as a
    // .gltf and as an .obj over both old files with no failure; the full
    // model with each kind of call failing at its first, second and fourth
    // call, with a rename refused (written in place after all), with the
    // main file's rename and then the put-back failing, and over hard-linked
    // old files.
    const auto pair_seed = [](uint8_t flags, std::vector<std::array<uint8_t, 3>> faults, const Bytes& model) {
        Bytes b{flags, uint8_t(faults.size())};
        for (const auto& f : faults)
            b.insert(b.end(), f.begin(), f.end());
        b.insert(b.end(), model.begin(), model.end());
        return b;
    };
    for (const auto& [name, b] : files_vsl()) {
        seed("save_pairs", "gltf_" + name, pair_seed(0x06, {}, b));
        seed("save_pairs", "obj_" + name, pair_seed(0x07, {}, b));
    }
    const Bytes full_image = image_of(*full);
    for (uint8_t format = 0; format < 2; format++) {
        const std::string ext = format ? "obj" : "gltf";
        for (uint8_t call = 0; call < nsyscalls; call++)
            for (const uint8_t number : {1, 2, 4})
                seed("save_pairs", ext + "_" + syscall_name(SysCall(call)) + std::to_string(number),
                     pair_seed(0x06 | format, {{call, number, 0}}, full_image));
        const uint8_t rename = uint8_t(SysCall::rename);
        seed("save_pairs", ext + "_rename_refused", pair_seed(0x06 | format, {{rename, 1, 4}}, full_image));
        seed("save_pairs", ext + "_put_back_fails",
             pair_seed(0x06 | format, {{rename, 2, 0}, {rename, 3, 0}}, full_image));
        seed("save_pairs", ext + "_in_place", pair_seed(0x1e | format, {}, full_image));
        seed("save_pairs", ext + "_in_place_write_fails",
             pair_seed(0x1e | format, {{uint8_t(SysCall::write), 2, 1}}, full_image));
    }

    printf("%d seeds in %s\n", written, out_dir.c_str());
    return 0;
}
