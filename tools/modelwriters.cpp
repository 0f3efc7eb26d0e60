#include "modelwriters.h"

#include <cstdio>
#include <cstring>

Writer3DS& Writer3DS::open(uint16_t id)
{
    open_.push_back(out_.size());
    u16(id);
    out_.insert(out_.end(), 4, 0);
    return *this;
}

Writer3DS& Writer3DS::close()
{
    const size_t start = open_.back();
    open_.pop_back();
    const uint32_t len = static_cast<uint32_t>(out_.size() - start);
    memcpy(&out_[start + 2], &len, 4);
    return *this;
}

Writer3DS& Writer3DS::u16(uint16_t v)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&v);
    out_.insert(out_.end(), p, p + 2);
    return *this;
}

Writer3DS& Writer3DS::f32(float v)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&v);
    out_.insert(out_.end(), p, p + 4);
    return *this;
}

Writer3DS& Writer3DS::byte(uint8_t v)
{
    out_.push_back(v);
    return *this;
}

Writer3DS& Writer3DS::name(const std::string& s)
{
    out_.insert(out_.end(), s.begin(), s.end());
    out_.push_back(0);
    return *this;
}

Writer3DS& Writer3DS::material(const std::string& name, const float diffuse[3], const float ambient[3],
                               const float specular[3], int shininess_percent, int transparency_percent)
{
    open(0xAFFF).open(0xA000).name(name).close();
    // The diffuse colour as bytes, the others as floats: readers see both forms.
    open(0xA020).open(0x0011);
    for (int i = 0; i < 3; i++)
        byte(static_cast<uint8_t>(diffuse[i] * 255.0f + 0.5f));
    close().close();
    for (auto [id, colour] : {std::pair{uint16_t(0xA010), ambient}, std::pair{uint16_t(0xA030), specular}}) {
        open(id).open(0x0010);
        for (int i = 0; i < 3; i++)
            f32(colour[i]);
        close().close();
    }
    open(0xA040).open(0x0030).u16(static_cast<uint16_t>(shininess_percent)).close().close();
    open(0xA041).open(0x0031).f32(0.5f).close().close();
    open(0xA050).open(0x0030).u16(static_cast<uint16_t>(transparency_percent)).close().close();
    return close();
}

Writer3DS& Writer3DS::mesh_object(const std::string& name, const std::vector<Vertex>& vertices,
                                  const std::vector<uint16_t>& triangles,
                                  const std::vector<std::pair<std::string, std::vector<uint16_t>>>& groups)
{
    open(0x4000).name(name).open(0x4100);
    open(0x4110).u16(static_cast<uint16_t>(vertices.size()));
    for (const Vertex& v : vertices)
        f32(v.x).f32(v.y).f32(v.z);
    close();
    open(0x4120).u16(static_cast<uint16_t>(triangles.size() / 3));
    for (size_t i = 0; i + 2 < triangles.size(); i += 3)
        u16(triangles[i]).u16(triangles[i + 1]).u16(triangles[i + 2]).u16(7);
    for (const auto& [material, faces] : groups) {
        open(0x4130).name(material).u16(static_cast<uint16_t>(faces.size()));
        for (uint16_t f : faces)
            u16(f);
        close();
    }
    close(); // faces
    open(0x4160);
    for (float v : {1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f})
        f32(v);
    close();
    return close().close(); // mesh, object
}

Writer3DS& Writer3DS::light_object(const std::string& name, Vertex pos, const Vertex* target)
{
    open(0x4000).name(name).open(0x4600).f32(pos.x).f32(pos.y).f32(pos.z);
    // A spotlight: its target, then hotspot and falloff angles.
    if (target) open(0x4610).f32(target->x).f32(target->y).f32(target->z).f32(30).f32(45).close();
    return close().close();
}

Writer3DS& Writer3DS::camera_object(const std::string& name, Vertex pos, Vertex target)
{
    open(0x4000).name(name).open(0x4700);
    for (float v : {pos.x, pos.y, pos.z, target.x, target.y, target.z})
        f32(v);
    f32(0).f32(45); // bank angle, lens
    return close().close();
}

WriterDXF& WriterDXF::pair(int code, const std::string& value)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%3d\n", code);
    out_ += buf;
    out_ += value;
    out_ += '\n';
    return *this;
}

WriterDXF& WriterDXF::pair(int code, double value)
{
    char buf[40];
    snprintf(buf, sizeof buf, "%.9g", value);
    return pair(code, std::string(buf));
}

WriterDXF& WriterDXF::pair(int code, int value)
{
    return pair(code, std::to_string(value));
}

WriterDXF& WriterDXF::begin_layers()
{
    pair(999, std::string("written by vistrel's model writer"));
    pair(0, std::string("SECTION")).pair(2, std::string("HEADER")).pair(9, std::string("$ACADVER"));
    pair(1, std::string("AC1009")).pair(0, std::string("ENDSEC"));
    pair(0, std::string("SECTION")).pair(2, std::string("TABLES"));
    return pair(0, std::string("TABLE")).pair(2, std::string("LAYER"));
}

WriterDXF& WriterDXF::layer(const std::string& name, int colour)
{
    return pair(0, std::string("LAYER")).pair(2, name).pair(70, 0).pair(62, colour).pair(6, std::string("CONTINUOUS"));
}

WriterDXF& WriterDXF::end_layers_begin_entities()
{
    pair(0, std::string("ENDTAB")).pair(0, std::string("ENDSEC"));
    return pair(0, std::string("SECTION")).pair(2, std::string("ENTITIES"));
}

WriterDXF& WriterDXF::face3d(const std::string& layer, const Vertex c[4])
{
    pair(0, std::string("3DFACE")).pair(8, layer);
    for (int i = 0; i < 4; i++)
        pair(10 + i, double(c[i].x)).pair(20 + i, double(c[i].y)).pair(30 + i, double(c[i].z));
    return *this;
}

WriterDXF& WriterDXF::polyface(const std::string& layer, const std::vector<Vertex>& vertices,
                               const std::vector<FacetIdx>& faces)
{
    pair(0, std::string("POLYLINE")).pair(8, layer).pair(66, 1).pair(70, 64);
    pair(71, int(vertices.size())).pair(72, int(faces.size()));
    for (const Vertex& v : vertices) {
        pair(0, std::string("VERTEX")).pair(8, layer);
        pair(10, double(v.x)).pair(20, double(v.y)).pair(30, double(v.z)).pair(70, 192);
    }
    for (const FacetIdx& f : faces) {
        pair(0, std::string("VERTEX")).pair(8, layer).pair(10, 0.0).pair(20, 0.0).pair(30, 0.0).pair(70, 128);
        for (int i = 0; i < 4; i++)
            if (f.idx[i] != 0) pair(71 + i, f.idx[i]);
    }
    return pair(0, std::string("SEQEND")).pair(8, layer);
}

WriterDXF& WriterDXF::end()
{
    return pair(0, std::string("ENDSEC")).pair(0, std::string("EOF"));
}

int write_bytes(const std::string& path, const void* data, size_t len)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return -1;
    const bool ok = fwrite(data, 1, len, f) == len;
    return fclose(f) == 0 && ok ? 0 : -1;
}
