// Writes the project's example models into a folder (default examples/):
// made here, in code, so the repository carries no model files from elsewhere.
//   vase.3ds   a vase divided into two materials by material groups, on a
//              wooden table, with a light and a camera
//   tower.dxf  coloured LAYER entries, a twisted tower as a polyface mesh, a
//              roof and a chequered floor of 3DFACEs
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "modelwriters.h"

#include <sys/stat.h>

namespace {

constexpr float pi = 3.14159265f;

std::vector<unsigned char> vase_3ds()
{
    // A lathed profile: rings of `segments` vertices from the foot to the lip.
    const int rings = 36, segments = 48;
    std::vector<Vertex> v;
    for (int j = 0; j <= rings; j++) {
        const float t = float(j) / rings;
        const float r = 0.28f + 0.32f * std::sin(pi * (0.1f + 0.95f * t)) * (1.0f - 0.35f * t) + 0.1f * t * t * t;
        for (int i = 0; i < segments; i++) {
            const float a = 2 * pi * float(i) / segments;
            v.push_back({r * std::cos(a), r * std::sin(a), 0.1f + 1.9f * t});
        }
    }
    v.push_back({0, 0, 0.1f}); // centre of the foot
    const auto centre = static_cast<uint16_t>(v.size() - 1);

    std::vector<uint16_t> tri;
    std::vector<uint16_t> glaze, gold;
    auto face = [&](int a, int b, int c, bool golden) {
        (golden ? gold : glaze).push_back(static_cast<uint16_t>(tri.size() / 3));
        tri.insert(tri.end(), {uint16_t(a), uint16_t(b), uint16_t(c)});
    };
    for (int j = 0; j < rings; j++) {
        const bool band = (j >= 8 && j < 11) || (j >= 22 && j < 24) || j >= rings - 2;
        for (int i = 0; i < segments; i++) {
            const int a = j * segments + i, b = j * segments + (i + 1) % segments;
            face(a, b, b + segments, band);
            face(a, b + segments, a + segments, band);
        }
    }
    for (int i = 0; i < segments; i++)
        face(centre, (i + 1) % segments, i, false);

    // A table top: a flat box under the vase.
    const float w = 1.3f, d = 0.9f, h = 0.1f;
    std::vector<Vertex> tv;
    for (int k = 0; k < 8; k++)
        tv.push_back({k & 1 ? w : -w, k & 2 ? d : -d, k & 4 ? 0.0f : -h});
    const std::vector<uint16_t> box = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                       2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    std::vector<uint16_t> all(12);
    for (uint16_t k = 0; k < 12; k++)
        all[k] = k;

    const float deep_blue[3] = {0.1f, 0.25f, 0.65f}, gold_colour[3] = {0.9f, 0.7f, 0.2f};
    const float wood[3] = {0.55f, 0.35f, 0.2f}, dim[3] = {0.1f, 0.1f, 0.1f}, white[3] = {1, 1, 1};
    Writer3DS w3;
    w3.open(0x4D4D).open(0x0002).u16(3).u16(0).close();
    w3.open(0x3D3D);
    w3.material("glaze", deep_blue, dim, white, 80, 0);
    w3.material("gold", gold_colour, dim, white, 60, 0);
    w3.material("wood", wood, dim, dim, 10, 0);
    w3.mesh_object("vase", v, tri, {{"glaze", glaze}, {"gold", gold}});
    w3.mesh_object("table", tv, box, {{"wood", all}});
    const Vertex sun_target = {0, 0, 0};
    w3.light_object("sun", {3, -4, 6}, &sun_target);
    w3.camera_object("camera", {4.2f, -5.0f, 3.2f}, {0, 0, 0.8f});
    w3.close().close();
    return w3.bytes();
}

std::string tower_dxf()
{
    WriterDXF w;
    w.begin_layers();
    w.layer("Tower", 30).layer("Roof", 14).layer("Floor A", 252).layer("Floor B", 8);
    w.end_layers_begin_entities();

    // A square tower that narrows and turns as it rises.
    const int levels = 16;
    std::vector<Vertex> v;
    for (int k = 0; k <= levels; k++) {
        const float t = float(k) / levels, s = 0.9f - 0.35f * t, a = 0.45f * t;
        for (int c = 0; c < 4; c++) {
            const float ca = a + pi / 2 * float(c) + pi / 4;
            v.push_back({s * std::cos(ca) * 1.414f, s * std::sin(ca) * 1.414f, 3.5f * t});
        }
    }
    std::vector<FacetIdx> faces;
    for (int k = 0; k < levels; k++)
        for (int c = 0; c < 4; c++) {
            const int a = 4 * k + c + 1, b = 4 * k + (c + 1) % 4 + 1;
            faces.push_back({{a, b, b + 4, a + 4}});
        }
    w.polyface("Tower", v, faces);

    // A pyramid roof of triangles (the fourth corner repeats the third).
    const Vertex apex = {0, 0, 4.4f};
    for (int c = 0; c < 4; c++) {
        const Vertex a = v[size_t(4 * levels + c)], b = v[size_t(4 * levels + (c + 1) % 4)];
        const Vertex corners[4] = {a, b, apex, apex};
        w.face3d("Roof", corners);
    }

    // A chequered floor.
    const int n = 8;
    const float tile = 0.5f;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            const float x = (float(i) - n / 2.0f) * tile, y = (float(j) - n / 2.0f) * tile;
            const float z = -0.05f; // just below the tower, so no face lies in two layers
            const Vertex corners[4] = {{x, y, z}, {x + tile, y, z}, {x + tile, y + tile, z}, {x, y + tile, z}};
            w.face3d((i + j) % 2 ? "Floor A" : "Floor B", corners);
        }
    w.end();
    return w.text();
}

} // namespace

int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : "examples";
    mkdir(dir.c_str(), 0755);
    const std::vector<unsigned char> vase = vase_3ds();
    const std::string tower = tower_dxf();
    const std::string vase_path = dir + "/vase.3ds", tower_path = dir + "/tower.dxf";
    if (write_bytes(vase_path, vase.data(), vase.size()) != 0 ||
        write_bytes(tower_path, tower.data(), tower.size()) != 0) {
        fprintf(stderr, "Cannot write the examples into %s\n", dir.c_str());
        return 1;
    }
    printf("%s\n%s\n", vase_path.c_str(), tower_path.c_str());
    return 0;
}
