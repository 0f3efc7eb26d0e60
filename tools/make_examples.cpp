// Writes the project's example models into a folder: made here, in code, so
// the repository carries no model files from elsewhere.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vistrel.h"

#include <sys/stat.h>

namespace {

Layer* new_layer(const char* name, const float colour[3])
{
    auto* l = static_cast<Layer*>(calloc(1, sizeof(Layer)));
    strncpy(l->name, name, sizeof l->name - 1);
    for (int i = 0; i < 3; i++) {
        l->diffuse[i] = colour[i];
        l->ambient[i] = colour[i] * 0.3f;
        l->specular[i] = 1.0f;
    }
    l->shininess = 40;
    l->shinystrength = 0.5f;
    return l;
}

// A unit cube as an indexed mesh of quads.
Vistrel* cube()
{
    auto* m = new Vistrel();
    const float orange[3] = {0.95f, 0.55f, 0.15f};
    Layer* l = new_layer("cube", orange);
    l->nvertices = 8;
    l->vertices = static_cast<Vertex*>(malloc(8 * sizeof(Vertex)));
    for (int i = 0; i < 8; i++)
        l->vertices[i] = {float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)};
    const FacetIdx quads[6] = {{{1, 3, 4, 2}}, {{5, 6, 8, 7}}, {{1, 2, 6, 5}},
                               {{3, 7, 8, 4}}, {{1, 5, 7, 3}}, {{2, 4, 8, 6}}};
    l->nfacetidx = 6;
    l->facetidx = static_cast<FacetIdx*>(malloc(sizeof quads));
    memcpy(l->facetidx, quads, sizeof quads);
    m->layers = static_cast<Layer**>(malloc(sizeof(Layer*)));
    m->layers[0] = l;
    m->nlayers = 1;
    m->lights[0] = static_cast<Light*>(malloc(sizeof(Light)));
    *m->lights[0] = {{4, -3, 5}, {0.5f, 0.5f, 0.5f}};
    m->nlights = 1;
    m->hascamera = true;
    const float pos[3] = {3.5f, -2.5f, 2.5f}, target[3] = {0.5f, 0.5f, 0.5f};
    memcpy(m->campos, pos, 12);
    memcpy(m->camtarget, target, 12);
    return m;
}

int write_native(const std::string& path, const Vistrel& m)
{
    void* data;
    int len;
    if (m.serialize(&data, len) != 0) return -1;
    FILE* f = fopen(path.c_str(), "wb");
    const bool ok = f && fwrite(data, 1, size_t(len), f) == size_t(len);
    const bool closed = f && fclose(f) == 0;
    free(data);
    return ok && closed ? 0 : -1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : "examples";
    mkdir(dir.c_str(), 0755);
    Vistrel* m = cube();
    const std::string path = dir + "/cube.vsl";
    const int rc = write_native(path, *m);
    delete m;
    if (rc != 0) {
        fprintf(stderr, "Cannot write %s\n", path.c_str());
        return 1;
    }
    printf("%s\n", path.c_str());
    return 0;
}
