// vistrel: the command-line face of the model core. It reads files through the
// same reader choice as the MATLAB loader, so both always agree.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/formats.h"
#include "messages.h"
#include "model/text.h"
#include "object_layout.h"
#include "threads/threads.h"
#include "vistrel/model.h"
#include "vistrel_version.h"
#include "writers/output_formats.h"

using namespace vistrel;

namespace {

// Exit statuses, as the tools beside this one use them.
constexpr int exit_ok = 0, exit_file = 1, exit_usage = 2;

// Layout of the JSON output; raised when a field changes meaning or goes.
constexpr int json_format_version = 1;

// Floats kept as floats, so every number printed reads back exactly.
using Json = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t, std::uint64_t, float>;

// A name or path as JSON text: its text (model/text.h), so that any name
// gives valid JSON.
std::string text(const char* name)
{
    const size_t n = strlen(name);
    std::string out(utf8_text_size(n), '\0');
    out.resize(utf8_text(name, n, out.data()));
    return out;
}

// The library's messages, with the system's reason after those of a file
// not written, as the plug-ins give them (mex/messages.h).
int log_stderr(const char* format, ...)
{
    const int err = errno;
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    const MessageKind* kind = message_kind(format, text.c_str());
    if (kind && kind->os_reason && err != 0) {
        std::string with(text.size() + 256, '\0');
        with.resize(with_os_reason(text.c_str(), err, with.data(), with.size()));
        text = with;
    }
    fputs(text.c_str(), stderr);
    return n;
}

Json vec3(const float* v)
{
    return Json::array({v[0], v[1], v[2]});
}

// A layer's keys are the object's field names where the JSON holds the same
// value; the counts stand in for the arrays unless those are asked for.
Json layer_json(const Layer& l, bool arrays)
{
    using namespace object_layout;
    Json j = {{layer[lName].name, text(l.name)},
              {"nvertices", l.nvertices},
              {"nfacetidx", l.nfacetidx},
              {"nfacets", l.nfacets},
              {layer[lAmbient].name, vec3(l.ambient)},
              {layer[lDiffuse].name, vec3(l.diffuse)},
              {layer[lSpecular].name, vec3(l.specular)},
              {layer[lShininess].name, l.shininess},
              {layer[lShinystrength].name, l.shinystrength},
              {layer[lTransparency].name, l.transparency},
              {layer[lTexturefile].name, l.hastexture ? Json(text(l.texturefile)) : Json(nullptr)}};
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
        j[layer[lVertices].name] = v;
        j[layer[lFacetidx].name] = fi;
        j[layer[lFacets].name] = f;
    }
    return j;
}

Json model_json(Vistrel& m, const std::string& file, bool arrays)
{
    Json layers = Json::array();
    for (int32_t i = 0; i < m.nlayers; i++)
        layers.push_back(layer_json(*m.layers[i], arrays));
    Json lights = Json::array();
    for (int32_t i = 0; i < m.filled_lights(); i++)
        lights.push_back({{object_layout::light[object_layout::gPos].name, vec3(m.lights[i]->pos)},
                          {object_layout::light[object_layout::gDir].name, vec3(m.lights[i]->dir)}});
    Json camera = m.hascamera ? Json{{"pos", vec3(m.campos)}, {"target", vec3(m.camtarget)}} : Json(nullptr);
    return {{"file", text(file.c_str())}, {"format_version", json_format_version},
            {"type", m.model_type()},     {"layers", layers},
            {"lights", lights},           {"camera", camera}};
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
    const int32_t n = m.filled_lights();
    printf("lights: %d\n", n);
    for (int i = 0; i < n; i++)
        printf("  %d pos %s  dir %s\n", i + 1, triple(m.lights[i]->pos).c_str(), triple(m.lights[i]->dir).c_str());
    if (m.hascamera)
        printf("camera: pos %s  target %s\n", triple(m.campos).c_str(), triple(m.camtarget).c_str());
    else
        printf("camera: none\n");
}

// A file that reads without error can still hold nothing: no layers (said
// on stderr), or, from a DXF, not one face or vertex (the reader said what
// the drawing holds instead). True when it does.
bool holds_nothing(Vistrel& m, const std::string& path)
{
    if (m.nlayers == 0) {
        fprintf(stderr, "warning: \"%s\" yields no layers\n", path.c_str());
        return true;
    }
    if (strcmp(m.model_type(), "DXF") != 0) return false;
    // A DXF's layers may all come from its LAYER table.
    for (int32_t i = 0; i < m.nlayers; i++)
        if (m.layers[i]->nvertices > 0 || m.layers[i]->nfacets > 0) return false;
    return true;
}

// Reads one file for a subcommand, a large one on `threads` threads (0: as
// the library chooses): the model, or null when it could not be read or,
// with `strict`, held nothing.
Vistrel* load_checked(const std::string& path, bool strict, unsigned threads)
{
    ReadOptions options;
    options.threads = threads;
    std::unique_ptr<Vistrel> m(load_file(path.c_str(), log_stderr, options));
    if (m && holds_nothing(*m, path) && strict) return nullptr;
    return m.release();
}

int run_info(const std::vector<std::string>& files, bool json, bool arrays, bool strict, unsigned threads)
{
    int status = exit_ok;
    Json all = Json::array();
    bool shown = false;
    for (size_t i = 0; i < files.size(); i++) {
        std::unique_ptr<Vistrel> m(load_checked(files[i], strict, threads));
        if (!m) {
            status = exit_file;
            continue;
        }
        if (json) {
            all.push_back(model_json(*m, files[i], arrays));
        } else {
            if (shown) printf("\n");
            print_summary(*m, files[i]);
            shown = true;
        }
        fflush(stdout);
    }
    // Replacement is a last guard only: text() has made every string UTF-8.
    if (json) printf("%s\n", all.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    return status;
}

// An option's value given empty, which CLI11 would take as the number 0, is
// a usage error.
const CLI::Validator
    given([](const std::string& value) { return value.empty() ? std::string("the value is empty") : std::string(); },
          "", "given");

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"vistrel: reads 3DS, DXF, STL, OBJ, PLY, OFF, glTF and native .vsl models and writes .vsl, OBJ, STL, PLY and glTF files",
                 "vistrel"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "vistrel " VISTREL_VERSION);
    app.footer("Examples:\n"
               "  vistrel info --json model.3ds\n"
               "  vistrel convert drawing.dxf drawing.vsl\n"
               "Exit status: 0 done, 1 a file not read or written, 2 a usage error.\n"
               "Run 'vistrel SUBCOMMAND --help' for a subcommand's options and examples.\n");

    std::vector<std::string> files;
    bool json = false, arrays = false, strict = false;
    CLI::App* info = app.add_subcommand("info", "Print a summary of one or more models");
    info->add_option("FILE", files, "model files (3DS, DXF, STL, OBJ, PLY, OFF, glTF, .vsl)")->required();
    CLI::Option* json_flag = info->add_flag("--json", json, "Print one JSON array, an object per file");
    info->add_flag("--arrays", arrays, "With --json: include each layer's vertices, facetidx and facets")
        ->needs(json_flag);
    info->add_flag("--strict", strict, "A file that yields no layers, or no entities, fails (exit 1)");
    unsigned threads = 0;
    const std::string threads_help = "read a large file on N threads (default: VISTREL_THREADS, else the cores "
                                     "this process may use, at most " +
                                     std::to_string(thread_cap) + "; 1: one thread)";
    info->add_option("--threads", threads, threads_help)->check(CLI::Range(1u, most_threads));
    info->footer("Examples:\n"
                 "  vistrel info model.3ds\n"
                 "  vistrel info --json --arrays a.dxf b.3ds > models.json\n");

    std::string in, out;
    int form = native_form;
    bool convert_strict = false;
    bool ascii = false;
    CLI::App* convert =
        app.add_subcommand("convert", "Write a model as .vsl, .obj (+ .mtl), .stl, .ply, .gltf (+ .bin) or .glb");
    convert->add_option("IN", in, "a model file (3DS, DXF, STL, OBJ, PLY, OFF, glTF, .vsl)")->required();
    convert->add_option("OUT", out, "the file to write; its extension picks the format")->required();
    convert->add_option("--form", form, "stored layer form of a .vsl: 224 (64-bit builds) or 204 (32-bit builds)")
        ->check(given)
        ->check(CLI::IsMember({224, 204}))
        ->capture_default_str();
    convert->add_flag("--ascii", ascii, "write an .stl as text instead of binary");
    convert->add_flag("--strict", convert_strict, "An input that yields no layers, or no entities, fails (exit 1)");
    convert->add_option("--threads", threads, threads_help)->check(CLI::Range(1u, most_threads));
    convert->footer("Examples:\n"
                    "  vistrel convert model.3ds model.vsl\n"
                    "  vistrel convert --form 204 drawing.dxf drawing32.vsl\n"
                    "  vistrel convert vase.3ds vase.obj          (also .stl [--ascii], .ply, .gltf, .glb)\n");

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e); // --help, --version: on stdout
    } catch (const CLI::ParseError& e) {
        CLI::App* where = info->parsed() ? info : convert->parsed() ? convert : &app;
        fprintf(stderr, "vistrel: %s\n\n%s", e.what(), where->help(where == &app ? "" : "vistrel").c_str());
        return exit_usage;
    }

    if (info->parsed()) return run_info(files, json, arrays, strict, threads);

    // A format that cannot be written is a usage error, found before anything is read.
    if (!output_format_for(out.c_str())) {
        fprintf(stderr, "Cannot write \"%s\": the output file's extension must be %s\n", out.c_str(),
                output_extensions());
        return exit_usage;
    }

    std::unique_ptr<Vistrel> model(load_checked(in, convert_strict, threads));
    if (!model) return 1;

    const WriteOptions options{ascii, form};
    // A file not written is told with the system's reason, from errno.
    errno = 0;
    if (write_file(*model, out.c_str(), options, log_stderr) != 0) return exit_file;
    return 0;
}
