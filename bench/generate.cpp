#include "generate.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "model/mesh_layers.h"
#include "modelwriters.h"
#include "vistrel/model.h"

namespace {

// A wavy grid of n x n vertices, two triangles per cell.
void grid_mesh(int n, float offset, std::vector<Vertex>& v, std::vector<uint16_t>& tri)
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

// How many distinct vertices the listed faces use.
int64_t used_vertices(const std::vector<uint16_t>& tri, const std::vector<uint16_t>& faces, size_t nvertices)
{
    std::vector<bool> used(nvertices);
    int64_t n = 0;
    for (uint16_t f : faces)
        for (int k = 0; k < 3; k++)
            if (!used[tri[3 * size_t(f) + size_t(k)]]) {
                used[tri[3 * size_t(f) + size_t(k)]] = true;
                n++;
            }
    return n;
}

} // namespace

Generated big_3ds(size_t bytes, int materials, int grid)
{
    Generated g;
    Writer3DS w;
    w.open(0x4D4D).open(0x3D3D);
    for (int i = 0; i < materials; i++) {
        const float c[3] = {float(i % 7) / 7, float(i % 5) / 5, float(i % 3) / 3};
        w.material(material_name(i), c, c, c, 50, 0);
    }
    std::vector<Vertex> v;
    std::vector<uint16_t> tri;
    while (w.bytes().size() < bytes) {
        const int object = int(g.objects);
        grid_mesh(grid, float(object) * float(grid), v, tri);
        const size_t faces = tri.size() / 3;
        std::vector<uint16_t> first, second;
        for (size_t f = 0; f < faces; f++)
            (f % 3 ? first : second).push_back(uint16_t(f));
        w.mesh_object("object_" + std::to_string(object), v, tri,
                      {{material_name(object % materials), first}, {material_name((object + 1) % materials), second}});
        // Each group becomes a layer of its own; the object's layer, left
        // without faces, is removed.
        g.expect.layers += 2;
        g.expect.vertices += used_vertices(tri, first, v.size()) + used_vertices(tri, second, v.size());
        g.expect.facetidx += int64_t(faces);
        g.triangles += int64_t(faces);
        g.objects++;
    }
    w.close().close();
    g.bytes = w.bytes();
    return g;
}

Generated big_dxf(size_t bytes, int layers, int grid, int faces_per_group)
{
    Generated g;
    WriterDXF w;
    w.begin_layers();
    for (int i = 0; i < layers; i++)
        w.layer("layer " + std::to_string(i), 1 + i % 255);
    w.end_layers_begin_entities();
    const int n = grid;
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
    g.expect.layers = layers;
    int k = 0;
    while (w.text().size() < bytes) {
        const std::string layer = "layer " + std::to_string(k % layers);
        if (k % 2 == 0) {
            w.polyface(layer, v, faces);
            g.expect.vertices += int64_t(v.size());
            g.expect.facetidx += int64_t(faces.size());
            g.triangles += int64_t(faces.size());
        } else {
            for (int f = 0; f < faces_per_group; f++) {
                const float x = float(f % 20), y = float(f / 20) + float(k);
                const Vertex c[4] = {{x, y, 0}, {x + 1, y, 0}, {x + 1, y + 1, 0.5f}, {x, y + 1, 0.5f}};
                w.face3d(layer, c);
            }
            g.expect.facets += faces_per_group;
            g.triangles += faces_per_group;
        }
        g.objects++;
        k++;
    }
    w.end();
    g.bytes.assign(w.text().begin(), w.text().end());
    return g;
}

Generated big_obj(size_t bytes, int materials, bool attributes, int grid, const char* mtllib)
{
    Generated g;
    std::string t = "# generated\n";
    if (mtllib) t += "mtllib " + std::string(mtllib) + "\n";
    char line[160];
    const int n = grid;
    int64_t base = 0;
    while (t.size() < bytes) {
        const int object = int(g.objects);
        snprintf(line, sizeof line, "o object_%d\nusemtl %s\n", object, material_name(object % materials).c_str());
        t += line;
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++) {
                const double x = i * 0.01 + object, y = j * 0.01, z = std::sin(i * 0.3) * std::cos(j * 0.2);
                snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", x, y, z);
                t += line;
            }
        if (attributes) {
            for (int j = 0; j < n; j++)
                for (int i = 0; i < n; i++) {
                    snprintf(line, sizeof line, "vt %.6f %.6f\n", double(i) / n, double(j) / n);
                    t += line;
                }
            for (int j = 0; j < n; j++)
                for (int i = 0; i < n; i++) {
                    const double a = i * 0.3, b = j * 0.2;
                    snprintf(line, sizeof line, "vn %.4f %.4f %.4f\n", std::sin(a) * 0.6, std::cos(b) * 0.6, 0.529150);
                    t += line;
                }
        }
        for (int j = 0; j + 1 < n; j++)
            for (int i = 0; i + 1 < n; i++) {
                const int64_t a = base + j * n + i + 1, b = a + 1, c = a + n, d = c + 1;
                const int64_t corners[2][3] = {{a, b, d}, {a, d, c}};
                for (const auto& f : corners) {
                    if (attributes)
                        snprintf(line, sizeof line, "f %lld/%lld/%lld %lld/%lld/%lld %lld/%lld/%lld\n", (long long)f[0],
                                 (long long)f[0], (long long)f[0], (long long)f[1], (long long)f[1], (long long)f[1],
                                 (long long)f[2], (long long)f[2], (long long)f[2]);
                    else
                        snprintf(line, sizeof line, "f %lld %lld %lld\n", (long long)f[0], (long long)f[1],
                                 (long long)f[2]);
                    t += line;
                }
            }
        base += int64_t(n) * n;
        g.expect.vertices += int64_t(n) * n;
        g.expect.facetidx += 2 * int64_t(n - 1) * (n - 1);
        g.triangles += 2 * int64_t(n - 1) * (n - 1);
        g.objects++;
    }
    g.expect.layers = g.objects < materials ? g.objects : materials;
    g.bytes.assign(t.begin(), t.end());
    return g;
}

std::string obj_materials(int materials)
{
    std::string t = "# generated\n";
    char line[160];
    for (int i = 0; i < materials; i++) {
        const double r = double(i % 7) / 7, g = double(i % 5) / 5, b = double(i % 3) / 3;
        snprintf(line, sizeof line, "newmtl %s\nKa %.4f %.4f %.4f\nKd %.4f %.4f %.4f\nKs 0.5 0.5 0.5\nNs 50\nd 1\n\n",
                 material_name(i).c_str(), r / 2, g / 2, b / 2, r, g, b);
        t += line;
    }
    return t;
}

namespace {

// The vertex and face lists of ASCII PLY and OFF: objects of grid x grid
// vertices until the lists reach `bytes`, faces numbered from 0 and
// written "3 a b c".
struct MeshText {
    std::string vertices, faces;
    int64_t nvertices = 0, nfaces = 0;
};

MeshText mesh_text(size_t bytes, int n)
{
    MeshText m;
    char line[160];
    for (int object = 0; m.vertices.size() + m.faces.size() < bytes; object++) {
        const int64_t base = m.nvertices;
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++) {
                const double x = i * 0.01 + object, y = j * 0.01, z = std::sin(i * 0.3) * std::cos(j * 0.2);
                snprintf(line, sizeof line, "%.6f %.6f %.6f\n", x, y, z);
                m.vertices += line;
            }
        for (int j = 0; j + 1 < n; j++)
            for (int i = 0; i + 1 < n; i++) {
                const int64_t a = base + j * n + i, b = a + 1, c = a + n, d = c + 1;
                snprintf(line, sizeof line, "3 %lld %lld %lld\n3 %lld %lld %lld\n", (long long)a, (long long)b,
                         (long long)d, (long long)a, (long long)d, (long long)c);
                m.faces += line;
            }
        m.nvertices += int64_t(n) * n;
        m.nfaces += 2 * int64_t(n - 1) * (n - 1);
    }
    return m;
}

Generated one_layer(const std::string& head, const MeshText& m)
{
    Generated g;
    g.bytes.reserve(head.size() + m.vertices.size() + m.faces.size());
    g.bytes.insert(g.bytes.end(), head.begin(), head.end());
    g.bytes.insert(g.bytes.end(), m.vertices.begin(), m.vertices.end());
    g.bytes.insert(g.bytes.end(), m.faces.begin(), m.faces.end());
    g.expect = {1, m.nvertices, m.nfaces, 0};
    g.objects = 1;
    g.triangles = m.nfaces;
    return g;
}

} // namespace

Generated big_ply_ascii(size_t bytes, int grid)
{
    const MeshText m = mesh_text(bytes, grid);
    char head[320];
    snprintf(head, sizeof head,
             "ply\nformat ascii 1.0\ncomment generated\nelement vertex %lld\nproperty float x\nproperty float "
             "y\nproperty float z\nelement face %lld\nproperty list uchar int vertex_indices\nend_header\n",
             (long long)m.nvertices, (long long)m.nfaces);
    return one_layer(head, m);
}

Generated big_off(size_t bytes, int grid)
{
    const MeshText m = mesh_text(bytes, grid);
    char head[160];
    snprintf(head, sizeof head, "OFF\n# generated\n%lld %lld 0\n", (long long)m.nvertices, (long long)m.nfaces);
    return one_layer(head, m);
}

vistrel::Vistrel* grid_model(int layers, int grid, int colours)
{
    using namespace vistrel;
    Vistrel* m = new Vistrel;
    const int n = grid;
    for (int k = 0; k < layers; k++) {
        Layer* l = new_mesh_layer(("part " + std::to_string(k)).c_str());
        if (!l || m->append_layer(l) != 0) {
            free(l);
            delete m;
            return nullptr;
        }
        const int c = k % colours;
        const float rgb[3] = {float(c % 8) / 7, float(c / 8 % 8) / 7, float(c / 64 % 8) / 7};
        for (int i = 0; i < 3; i++) {
            l->diffuse[i] = rgb[i];
            l->ambient[i] = rgb[i] / 2;
            l->specular[i] = 0.5f;
        }
        l->nvertices = n * n;
        l->nfacetidx = 2 * (n - 1) * (n - 1);
        l->vertices = static_cast<Vertex*>(malloc(sizeof(Vertex) * size_t(l->nvertices)));
        l->facetidx = static_cast<FacetIdx*>(malloc(sizeof(FacetIdx) * size_t(l->nfacetidx)));
        if (!l->vertices || !l->facetidx) {
            delete m;
            return nullptr;
        }
        Vertex* v = l->vertices;
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++)
                *v++ = {float(i) * 0.01f + float(k), float(j) * 0.01f,
                        std::sin(float(i) * 0.3f) * std::cos(float(j) * 0.2f)};
        FacetIdx* f = l->facetidx;
        for (int j = 0; j + 1 < n; j++)
            for (int i = 0; i + 1 < n; i++) {
                const int a = j * n + i + 1, b = a + 1, c2 = a + n, d = c2 + 1;
                *f++ = {{a, b, d, -1}};
                *f++ = {{a, d, c2, -1}};
            }
    }
    return m;
}
