#include "generate.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "modelwriters.h"

namespace {

// A wavy grid of n x n vertices, two triangles per cell.
void grid(int n, float offset, std::vector<Vertex>& v, std::vector<uint16_t>& tri)
{
    v.clear();
    tri.clear();
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++)
            v.push_back({float(i) + offset, float(j), std::sin(float(i) * 0.3f) * std::cos(float(j) * 0.2f)});
    for (int j = 0; j + 1 < n; j++)
        for (int i = 0; i + 1 < n; i++) {
            const auto a = uint16_t(j * n + i), b = uint16_t(a + 1), c = uint16_t(a + n), d = uint16_t(c + 1);
            tri.insert(tri.end(), {a, b, d, a, d, c});
        }
}

std::string material_name(int i)
{
    return "material_" + std::to_string(i);
}

}  // namespace

std::vector<unsigned char> big_3ds(size_t bytes, int materials)
{
    Writer3DS w;
    w.open(0x4D4D).open(0x3D3D);
    for (int i = 0; i < materials; i++) {
        const float c[3] = {float(i % 7) / 7, float(i % 5) / 5, float(i % 3) / 3};
        w.material(material_name(i), c, c, c, 50, 0);
    }
    std::vector<Vertex> v;
    std::vector<uint16_t> tri;
    // 181 x 181 = 32761 vertices and 64800 triangles: about 1 MB an object.
    const int n = bytes >= (4u << 20) ? 181 : 60;
    int object = 0;
    while (w.bytes().size() < bytes) {
        grid(n, float(object) * float(n), v, tri);
        const size_t faces = tri.size() / 3;
        std::vector<uint16_t> first, second;
        for (size_t f = 0; f < faces; f++)
            (f % 3 ? first : second).push_back(uint16_t(f));
        w.mesh_object("object_" + std::to_string(object), v, tri,
                      {{material_name(object % materials), first}, {material_name((object + 1) % materials), second}});
        object++;
    }
    w.close().close();
    return w.bytes();
}

std::string big_dxf(size_t bytes, int layers)
{
    WriterDXF w;
    w.begin_layers();
    for (int i = 0; i < layers; i++)
        w.layer("layer " + std::to_string(i), 1 + i % 255);
    w.end_layers_begin_entities();
    const int n = 20;
    std::vector<Vertex> v;
    std::vector<FacetIdx> faces;
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++)
            v.push_back({float(i), float(j), std::sin(float(i + j) * 0.25f)});
    for (int j = 0; j + 1 < n; j++)
        for (int i = 0; i + 1 < n; i++) {
            const int a = j * n + i + 1;
            faces.push_back({{a, a + 1, a + n + 1, a + n}});
        }
    int k = 0;
    while (w.text().size() < bytes) {
        const std::string layer = "layer " + std::to_string(k % layers);
        if (k % 2 == 0) {
            w.polyface(layer, v, faces);
        } else {
            for (int f = 0; f < 200; f++) {
                const float x = float(f % 20), y = float(f / 20) + float(k);
                const Vertex c[4] = {{x, y, 0}, {x + 1, y, 0}, {x + 1, y + 1, 0.5f}, {x, y + 1, 0.5f}};
                w.face3d(layer, c);
            }
        }
        k++;
    }
    w.end();
    return w.text();
}
