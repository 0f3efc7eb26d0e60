// Builders for 3DS files made in code: chunk(id, parts...) wraps its parts in
// a chunk header, and every piece remembers where its chunk headers lie, so
// that sweeps can corrupt each length field of a fixture.
#ifndef VISTREL_TESTS_CHUNK3DS_H
#define VISTREL_TESTS_CHUNK3DS_H

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "fixtures.h"

// Bytes of a 3DS file, with the offsets of the chunk headers among them.
struct Piece {
    Bytes bytes;
    std::vector<size_t> heads;

    Piece() = default;
    Piece(Bytes b) : bytes(std::move(b)) {} // plain fields: no headers
    Piece(const ByteBuilder& b) : bytes(b.b) {}
    Piece(std::initializer_list<Piece> parts)
    {
        for (const Piece& p : parts)
            append(p);
    }
    Piece& append(const Piece& p)
    {
        for (size_t h : p.heads)
            heads.push_back(bytes.size() + h);
        bytes.insert(bytes.end(), p.bytes.begin(), p.bytes.end());
        return *this;
    }
    size_t size() const { return bytes.size(); }
};

inline Piece chunk(uint16_t id, const Piece& payload = {})
{
    Piece c;
    ByteBuilder h;
    h.u16(id).u32(uint32_t(6 + payload.size()));
    c.bytes = h.b;
    c.heads.push_back(0);
    c.append(payload);
    return c;
}

inline Piece chunk(uint16_t id, std::initializer_list<Piece> parts)
{
    return chunk(id, Piece(parts));
}

// A NUL-terminated name field.
inline Piece cname(const std::string& s)
{
    return ByteBuilder().cstr(s);
}

inline Piece vertex_list(const std::vector<Vertex>& v, const Piece& after = {})
{
    ByteBuilder b;
    b.u16(uint16_t(v.size()));
    for (const Vertex& x : v)
        b.f32s({x.x, x.y, x.z});
    return chunk(0x4110, {Piece(b), after});
}

struct Face3ds {
    uint16_t a, b, c, flags;
};

// A face list; material groups and other sub-chunks follow the faces.
inline Piece face_list(const std::vector<Face3ds>& faces, const Piece& sub = {})
{
    ByteBuilder b;
    b.u16(uint16_t(faces.size()));
    for (const Face3ds& f : faces)
        b.u16(f.a).u16(f.b).u16(f.c).u16(f.flags);
    return chunk(0x4120, {Piece(b), sub});
}

inline Piece material_group(const std::string& material, const std::vector<uint16_t>& faces)
{
    ByteBuilder b;
    b.cstr(material).u16(uint16_t(faces.size()));
    for (uint16_t f : faces)
        b.u16(f);
    return chunk(0x4130, Piece(b));
}

inline Piece object(const std::string& name, const Piece& sub = {})
{
    return chunk(0x4000, {cname(name), sub});
}

// An object with a mesh of the given vertex and face lists.
inline Piece mesh_object(const std::string& name, const std::vector<Vertex>& v, const std::vector<Face3ds>& f,
                         const Piece& groups = {})
{
    return object(name, chunk(0x4100, {vertex_list(v), face_list(f, groups)}));
}

inline Piece material(const std::string& name, const Piece& properties = {})
{
    return chunk(0xAFFF, {chunk(0xA000, cname(name)), properties});
}

// Colour sub-chunks: 0x0010/0x0013 carry floats, 0x0011/0x0012 bytes.
inline Piece colour_floats(uint16_t id, float r, float g, float b, uint16_t sub = 0x0010)
{
    return chunk(id, chunk(sub, ByteBuilder().f32s({r, g, b})));
}
inline Piece colour_bytes(uint16_t id, uint8_t r, uint8_t g, uint8_t b, uint16_t sub = 0x0011)
{
    return chunk(id, chunk(sub, ByteBuilder().u8(r).u8(g).u8(b)));
}
inline Piece percent_int(uint16_t id, int16_t v)
{
    return chunk(id, chunk(0x0030, ByteBuilder().u16(uint16_t(v))));
}
inline Piece percent_float(uint16_t id, float v)
{
    return chunk(id, chunk(0x0031, ByteBuilder().f32(v)));
}

inline Piece texture_map(const std::string& file)
{
    return chunk(0xA200, {chunk(0x0030, ByteBuilder().u16(100)), chunk(0xA300, cname(file))});
}

inline Piece light(const std::string& name, Vertex pos, const Piece& sub = {})
{
    return object(name, chunk(0x4600, {ByteBuilder().f32s({pos.x, pos.y, pos.z}), sub}));
}
inline Piece light_target(Vertex t)
{
    return chunk(0x4610, ByteBuilder().f32s({t.x, t.y, t.z}));
}

inline Piece camera(const std::string& name, Vertex pos, Vertex target)
{
    return object(
        name, chunk(0x4700, ByteBuilder().f32s({pos.x, pos.y, pos.z, target.x, target.y, target.z}).f32(0).f32(45)));
}

// A whole file: the main chunk around the editor chunk around `body`.
inline Piece file3ds(const Piece& body)
{
    return chunk(0x4D4D, {chunk(0x0002, ByteBuilder().u32(3)), chunk(0x3D3D, body)});
}

// A grid of n x n vertices and its 2 (n - 1)^2 triangles, row by row.
inline void grid_mesh(int n, float z, std::vector<Vertex>& v, std::vector<Face3ds>& f)
{
    v.clear();
    f.clear();
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++)
            v.push_back({float(i), float(j), z + float((i * 7 + j) % 5)});
    for (int j = 0; j + 1 < n; j++)
        for (int i = 0; i + 1 < n; i++) {
            const uint16_t a = uint16_t(j * n + i);
            f.push_back({a, uint16_t(a + 1), uint16_t(a + n + 1), 0});
            f.push_back({uint16_t(a + n + 1), uint16_t(a + n), a, 0});
        }
}

// A file large enough for the reader to plan its arrays (a model of several
// huge pages), with every kind of object the plan has to foresee: divided
// whole by its groups, divided with faces left over and numbers past its
// faces, a group of all faces, two vertex and face lists, and no groups.
inline Piece planned_3ds(int grid = 120)
{
    std::vector<Vertex> v;
    std::vector<Face3ds> f;
    Piece objects;
    std::vector<uint16_t> thirds, rest, evens, all;
    for (int o = 0; o < 5; o++) {
        grid_mesh(grid, float(o), v, f);
        thirds.clear();
        rest.clear();
        evens.clear();
        all.clear();
        for (size_t i = 0; i < f.size(); i++) {
            (i % 3 ? rest : thirds).push_back(uint16_t(i));
            if (i % 2 == 0) evens.push_back(uint16_t(i));
            all.push_back(uint16_t(i));
        }
        evens.push_back(uint16_t(f.size() + 5));
        const std::string name = "object" + std::to_string(o);
        if (o == 0)
            objects.append(mesh_object(name, v, f, {material_group("red", rest), material_group("blue", thirds)}));
        else if (o == 1)
            objects.append(mesh_object(name, v, f, material_group("red", evens)));
        else if (o == 2)
            objects.append(mesh_object(name, v, f, material_group("blue", all)));
        else if (o == 3)
            objects.append(object(name, chunk(0x4100, {vertex_list(v), face_list(f), vertex_list({v[0], v[1]}),
                                                       face_list({{0, 1, 2, 0}}, material_group("red", thirds))})));
        else
            objects.append(mesh_object(name, v, f));
    }
    return file3ds(
        {material("red", colour_bytes(0xA020, 255, 0, 0)), material("blue", colour_bytes(0xA020, 0, 0, 255)), objects});
}

inline uint32_t length_at(const Bytes& b, size_t head)
{
    uint32_t v;
    memcpy(&v, b.data() + head + 2, 4);
    return v;
}
inline void set_length(Bytes& b, size_t head, uint32_t v)
{
    memcpy(b.data() + head + 2, &v, 4);
}

#endif
