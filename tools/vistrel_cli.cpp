// vistrel: the command-line face of the model core. It reads files through the
// same reader choice as the MATLAB loader, so both always agree.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "c3ds.h"
#include "dxf.h"
#include "formats.h"
#include "save_file.h"
#include "vistrel.h"

namespace {

// Floats kept as floats, so every number printed reads back exactly.
using Json = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t, std::uint64_t, float>;

int log_stderr(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = vfprintf(stderr, format, args);
    va_end(args);
    return n;
}

int lights_filled(const Vistrel& m)
{
    int n = 0;
    while (n < max_lights && m.lights[n])
        n++;
    return n;
}

Json vec3(const float* v)
{
    return Json::array({v[0], v[1], v[2]});
}

Json layer_json(const Layer& l, bool arrays)
{
    Json j = {{"name", l.name},
              {"nvertices", l.nvertices},
              {"nfacetidx", l.nfacetidx},
              {"nfacets", l.nfacets},
              {"ambient", vec3(l.ambient)},
              {"diffuse", vec3(l.diffuse)},
              {"specular", vec3(l.specular)},
              {"shininess", l.shininess},
              {"shinystrength", l.shinystrength},
              {"transparency", l.transparency},
              {"texturefile", l.hastexture ? Json(l.texturefile) : Json(nullptr)}};
    if (arrays) {
        Json v = Json::array(), fi = Json::array(), f = Json::array();
        for (int32_t i = 0; i < l.nvertices; i++)
            v.push_back(vec3(&l.vertices[i].x));
        for (int32_t i = 0; i < l.nfacetidx; i++) {
            const int32_t* x = l.facetidx[i].idx;
            fi.push_back(Json::array({x[0], x[1], x[2], x[3]}));
        }
        for (int32_t i = 0; i < l.nfacets; i++) {
            Json corners = Json::array();
            for (const Vertex& c : l.facets[i].corner)
                for (float x : {c.x, c.y, c.z})
                    corners.push_back(x);
            f.push_back(corners);
        }
        j["vertices"] = v;
        j["facetidx"] = fi;
        j["facets"] = f;
    }
    return j;
}

Json model_json(Vistrel& m, const std::string& file, bool arrays)
{
    Json layers = Json::array();
    for (int32_t i = 0; i < m.nlayers; i++)
        layers.push_back(layer_json(*m.layers[i], arrays));
    Json lights = Json::array();
    for (int i = 0; i < lights_filled(m); i++)
        lights.push_back({{"pos", vec3(m.lights[i]->pos)}, {"dir", vec3(m.lights[i]->dir)}});
    Json camera = m.hascamera ? Json{{"pos", vec3(m.campos)}, {"target", vec3(m.camtarget)}} : Json(nullptr);
    return {{"file", file}, {"type", m.model_type()}, {"layers", layers}, {"lights", lights}, {"camera", camera}};
}

std::string triple(const float* v)
{
    char buf[96];
    snprintf(buf, sizeof buf, "(%g, %g, %g)", v[0], v[1], v[2]);
    return buf;
}

void print_summary(Vistrel& m, const std::string& file)
{
    printf("file: %s\ntype: %s\nlayers: %d\n", file.c_str(), m.model_type(), m.nlayers);
    for (int32_t i = 0; i < m.nlayers; i++) {
        const Layer& l = *m.layers[i];
        printf("  %d \"%s\": %d vertices, %d facetidx, %d facets\n", i + 1, l.name, l.nvertices, l.nfacetidx,
               l.nfacets);
        printf("      ambient %s  diffuse %s  specular %s\n", triple(l.ambient).c_str(), triple(l.diffuse).c_str(),
               triple(l.specular).c_str());
        printf("      shininess %g  shinystrength %g  transparency %g  texture %s\n", l.shininess, l.shinystrength,
               l.transparency, l.hastexture ? l.texturefile : "none");
    }
    const int n = lights_filled(m);
    printf("lights: %d\n", n);
    for (int i = 0; i < n; i++)
        printf("  %d pos %s  dir %s\n", i + 1, triple(m.lights[i]->pos).c_str(), triple(m.lights[i]->dir).c_str());
    if (m.hascamera)
        printf("camera: pos %s  target %s\n", triple(m.campos).c_str(), triple(m.camtarget).c_str());
    else
        printf("camera: none\n");
}

// Saves as the save plug-in does: a failure leaves the old file as it was.
// 0, or -1 after a message.
int write_file(const std::string& path, const void* data, size_t len)
{
    const char* name = path.c_str();
    switch (save_block(name, data, len)) {
    case save_written: return 0;
    case save_cannot_open: fprintf(stderr, "Cannot open output file: \"%s\"\n", name); break;
    case save_cannot_write: fprintf(stderr, "Cannot write output file: \"%s\"\n", name); break;
    case save_no_memory: fprintf(stderr, "Not enough memory to save the model\n"); break;
    case save_partly_written: fprintf(stderr, "The output file was only partly written: \"%s\"\n", name); break;
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"vistrel: reads 3DS, DXF and native .vsl models and writes .vsl images"};
    app.require_subcommand(1);

    std::string file;
    bool json = false, arrays = false;
    CLI::App* info = app.add_subcommand("info", "Print a summary of a model");
    info->add_option("FILE", file, "3DS, DXF or .vsl file")->required();
    info->add_flag("--json", json, "Print one JSON object instead of the readable summary");
    info->add_flag("--arrays", arrays, "With --json: include each layer's vertices, facetidx and facets");

    std::string in, out;
    int form = native_form;
    CLI::App* convert = app.add_subcommand("convert", "Write the native .vsl image of a model");
    convert->add_option("IN", in, "3DS, DXF or .vsl file")->required();
    convert->add_option("OUT", out, "the .vsl file to write")->required();
    convert->add_option("--form", form, "stored layer form: 224 (64-bit builds) or 204 (32-bit builds)")
        ->check(CLI::IsMember({224, 204}))
        ->capture_default_str();

    CLI11_PARSE(app, argc, argv);

    const std::string& path = info->parsed() ? file : in;
    std::unique_ptr<Vistrel> model(load_model(path.c_str(), log_stderr));
    if (!model) return 1;

    if (info->parsed()) {
        if (json)
            printf("%s\n", model_json(*model, file, arrays).dump().c_str());
        else
            print_summary(*model, file);
        return 0;
    }

    void* image;
    int len;
    if (model->serialize(&image, len, form) != 0) {
        fprintf(stderr, "Cannot build the native image of \"%s\"\n", in.c_str());
        return 1;
    }
    const int rc = write_file(out, image, static_cast<size_t>(len));
    free(image);
    return rc != 0 ? 1 : 0;
}
