// Reading and writing speed of our importers and plug-ins against the
// established importers and against the machine's floor (the file from the
// page cache plus one memcpy of its size), all in one run on files this
// program generates and checks before timing them.
//
//   bench_readers [--data DIR] [--sizes MB,MB,...] [--kinds KIND,...] [Google Benchmark flags]
//   bench_readers --smoke DIR            small inputs, checked, each reader once
//   bench_readers --peak READER FILE     one call; prints how far the peak RSS
//                                        rose above the RSS before it, bytes
//   bench_readers --model-bytes FILE     bytes of the model our importer makes
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "c3ds.h"
#include "dxf.h"
#include "formats.h"
#include "generate.h"
#include "mexhost.h"
#include "modelwriters.h"
#include "vistrel.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <lib3ds/file.h>
#include <lib3ds/mesh.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

int quiet(const char*, ...)
{
    return 0;
}

// Each reader handles one file and returns false when that failed.
using ReadFn = std::function<bool(const std::string&)>;

bool floor_read(const std::string& path)
{
    unsigned char* data;
    size_t size;
    if (read_whole_file(path.c_str(), 0, &data, &size) != 0) return false;
    void* copy = malloc(size ? size : 1);
    memcpy(copy, data, size);
    benchmark::DoNotOptimize(copy);
    benchmark::ClobberMemory();
    free(copy);
    free(data);
    return true;
}

// The loader's own path: reader chosen by name, importer or native reader.
Vistrel* load(const std::string& path)
{
    return load_model(path.c_str(), quiet);
}

bool ours_import(const std::string& path)
{
    Vistrel* m = load(path);
    benchmark::DoNotOptimize(m);
    delete m;
    return m != nullptr;
}

// Writers start from a model or an object made by the untimed first call;
// only the last input's is kept (see ours_mex_save).
Vistrel* cached_model(const std::string& path)
{
    static std::string loaded;
    static Vistrel* m = nullptr;
    if (path != loaded) {
        delete m;
        m = load(path);
        loaded = path;
    }
    return m;
}

bool ours_serialize(const std::string& path)
{
    Vistrel* m = cached_model(path);
    if (!m) return false;
    void* image;
    int len;
    if (m->serialize(&image, len) != 0) return false;
    const int rc = write_bytes(path + ".out.vsl", image, size_t(len));
    free(image);
    return rc == 0;
}

mexhost_plugin* plugin(const char* name)
{
    const std::string path = std::string(VISTREL_MEX_DIR) + "/" + name + VISTREL_MEX_SUFFIX;
    mexhost_plugin* p = mexhost_load(path.c_str());
    if (!p) fprintf(stderr, "%s\n", mexhost_error());
    return p;
}

mexhost_plugin* loader()
{
    static mexhost_plugin* p = plugin("vistrel");
    return p;
}

mexhost_plugin* saver()
{
    static mexhost_plugin* p = plugin("serialize");
    return p;
}

// vistrel(filename): the loader plug-in's whole call, object released after.
mxArray* mex_load(const std::string& path)
{
    if (!loader()) return nullptr;
    mxArray* name = mxCreateString(path.c_str());
    const mxArray* in[] = {name};
    mxArray* out[1];
    mexhost_call(loader(), 1, out, 1, in);
    mxDestroyArray(name);
    return out[0];
}

bool ours_mex_load(const std::string& path)
{
    mxArray* obj = mex_load(path);
    mxDestroyArray(obj);
    return obj != nullptr;
}

// serialize(obj, filename): the save plug-in's whole call, from an object
// loaded by the untimed first call (run() makes one before each timing).
// Only the last input's object is kept, so that the objects of the others
// do not crowd the heap that every other reader then works in. The plug-in
// syncs the file before renaming it into place.
bool ours_mex_save(const std::string& path)
{
    static std::string loaded;
    static mxArray* obj = nullptr;
    if (path != loaded) {
        if (obj) mxDestroyArray(obj);
        obj = mex_load(path);
        loaded = path;
    }
    if (!obj || !saver()) return false;
    mxArray* name = mxCreateString((path + ".saved.vsl").c_str());
    const mxArray* in[] = {obj, name};
    mxArray* out[1];
    mexhost_call(saver(), 0, out, 2, in);
    mxDestroyArray(name);
    return mexhost_output()[0] == 0;
}

// Triangles of the scene, to check that a peer read the whole file.
int64_t assimp_faces(const aiScene* scene)
{
    int64_t n = 0;
    for (unsigned i = 0; scene && i < scene->mNumMeshes; i++)
        n += scene->mMeshes[i]->mNumFaces;
    return n;
}

int64_t lib3ds_faces(Lib3dsFile* f)
{
    int64_t n = 0;
    for (Lib3dsMesh* m = f ? f->meshes : nullptr; m; m = m->next)
        n += m->faces;
    return n;
}

bool assimp_read(const std::string& path)
{
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, 0);
    benchmark::DoNotOptimize(scene);
    return scene != nullptr;
}

bool lib3ds_read(const std::string& path)
{
    Lib3dsFile* f = lib3ds_file_load(path.c_str());
    benchmark::DoNotOptimize(f);
    if (!f) return false;
    lib3ds_file_free(f);
    return true;
}

const std::map<std::string, ReadFn>& readers()
{
    static const std::map<std::string, ReadFn> r = {
        {"floor", floor_read},       {"import", ours_import},       {"mex_load", ours_mex_load},
        {"mex_save", ours_mex_save}, {"serialize", ours_serialize}, {"assimp", assimp_read},
        {"lib3ds", lib3ds_read},
    };
    return r;
}

void run(benchmark::State& state, const ReadFn& read, const std::string& path, size_t bytes)
{
    // Page cache warm and writers' sources made before the clock starts.
    if (!read(path)) {
        state.SkipWithError("failed");
        return;
    }
    for (auto _ : state)
        if (!read(path)) {
            state.SkipWithError("failed");
            break;
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

size_t file_size(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? size_t(st.st_size) : 0;
}

size_t model_bytes(const Vistrel& m)
{
    size_t n = 0;
    for (int32_t i = 0; i < m.nlayers; i++) {
        const Layer& l = *m.layers[i];
        n += sizeof(Layer) + size_t(l.nvertices) * sizeof(Vertex) + size_t(l.nfacets) * sizeof(Facet) +
             size_t(l.nfacetidx) * sizeof(FacetIdx);
    }
    return n;
}

Counts counts_of(const Vistrel& m)
{
    Counts c;
    c.layers = m.nlayers;
    for (int32_t i = 0; i < m.nlayers; i++) {
        c.vertices += m.layers[i]->nvertices;
        c.facetidx += m.layers[i]->nfacetidx;
        c.facets += m.layers[i]->nfacets;
    }
    return c;
}

std::string describe(const Counts& c)
{
    char buf[160];
    snprintf(buf, sizeof buf, "%" PRId64 " layers, %" PRId64 " vertices, %" PRId64 " index faces, %" PRId64 " facets",
             c.layers, c.vertices, c.facetidx, c.facets);
    return buf;
}

struct Input {
    std::string kind, tag, path;
    std::vector<std::string> readers;
    Generated made; // counts only; the bytes are on disk
};

// Writes a generated file with its counts beside it, unless both are there.
void ensure(Input& in, const std::function<Generated()>& make)
{
    const std::string counts = in.path + ".counts";
    if (FILE* f = fopen(counts.c_str(), "r")) {
        Generated& g = in.made;
        const int got =
            fscanf(f, "%" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNd64, &g.expect.layers,
                   &g.expect.vertices, &g.expect.facetidx, &g.expect.facets, &g.objects, &g.triangles);
        fclose(f);
        if (got == 6 && file_size(in.path) > 0) return;
    }
    in.made = make();
    write_bytes(in.path, in.made.bytes.data(), in.made.bytes.size());
    in.made.bytes = {};
    if (FILE* f = fopen(counts.c_str(), "w")) {
        const Generated& g = in.made;
        fprintf(f, "%" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 "\n", g.expect.layers,
                g.expect.vertices, g.expect.facetidx, g.expect.facets, g.objects, g.triangles);
        fclose(f);
    }
}

// The native image of a 3DS input, with that input's counts.
void ensure_native(Input& in, const Input& from)
{
    in.made.expect = from.made.expect;
    if (file_size(in.path) > 0) return;
    Vistrel* m = load(from.path);
    void* image;
    int len;
    if (m && m->serialize(&image, len) == 0) {
        write_bytes(in.path, image, size_t(len));
        free(image);
    }
    delete m;
}

std::vector<Input> make_inputs(const std::string& dir, const std::vector<size_t>& sizes)
{
    mkdir(dir.c_str(), 0755);
    std::vector<Input> inputs;
    for (size_t mb : sizes) {
        const std::string tag = std::to_string(mb) + "MB";
        const size_t bytes = mb << 20;
        const std::vector<std::string> tds_readers = {"floor", "import", "mex_load", "mex_save", "lib3ds", "assimp"};
        const std::vector<std::string> dxf_readers = {"floor", "import", "mex_load", "mex_save", "assimp"};
        Input tds{"3ds", tag, dir + "/objects_" + tag + ".3ds", tds_readers, {}};
        // Objects of 181 x 181 vertices (about 1 MB each) and 40 materials.
        ensure(tds, [&] { return big_3ds(bytes, 40, 181); });
        // Small objects and a material per 25 kB: 4000 materials and 8000
        // objects at 100 MB.
        Input many{"3ds_many", tag, dir + "/materials_" + tag + ".3ds", tds_readers, {}};
        const int materials = int(bytes / 25000) > 40 ? int(bytes / 25000) : 40;
        ensure(many, [&] { return big_3ds(bytes, materials, 20); });
        Input one{"dxf_1_layer", tag, dir + "/one_layer_" + tag + ".dxf", dxf_readers, {}};
        ensure(one, [&] { return big_dxf(bytes, 1); });
        Input spread{"dxf_2000_layers", tag, dir + "/layers2000_" + tag + ".dxf", dxf_readers, {}};
        ensure(spread, [&] { return big_dxf(bytes, 2000); });
        Input vsl{
            "vsl", tag, dir + "/objects_" + tag + ".vsl", {"floor", "import", "serialize", "mex_load", "mex_save"}, {}};
        ensure_native(vsl, tds);
        inputs.insert(inputs.end(), {tds, many, one, spread, vsl});
    }
    return inputs;
}

// Every input gives our importer exactly the counts it was made with, and
// the peers read all of its faces; false after a message otherwise.
bool check(const Input& in)
{
    Vistrel* m = load(in.path);
    const Counts got = m ? counts_of(*m) : Counts{};
    delete m;
    if (!m || !(got == in.made.expect)) {
        fprintf(stderr, "%s: expected %s, read %s\n", in.path.c_str(), describe(in.made.expect).c_str(),
                describe(got).c_str());
        return false;
    }
    bool ok = true;
    for (const std::string& r : in.readers) {
        int64_t faces = -1;
        if (r == "lib3ds") {
            Lib3dsFile* f = lib3ds_file_load(in.path.c_str());
            faces = lib3ds_faces(f);
            if (f) lib3ds_file_free(f);
        } else if (r == "assimp") {
            Assimp::Importer importer;
            faces = assimp_faces(importer.ReadFile(in.path, 0));
        }
        if (faces >= 0 && faces != in.made.triangles) {
            fprintf(stderr, "%s: %s read %" PRId64 " faces of %" PRId64 "\n", in.path.c_str(), r.c_str(), faces,
                    in.made.triangles);
            ok = false;
        }
    }
    return ok;
}

long max_rss_bytes()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss * 1024L;
}

// The resident set now, which may lie below the peak so far.
long rss_bytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

std::vector<std::string> split(const char* list)
{
    std::vector<std::string> items;
    std::string item;
    for (const char* c = list;; c++) {
        if (*c == ',' || *c == 0) {
            if (!item.empty()) items.push_back(item);
            item.clear();
            if (*c == 0) return items;
        } else {
            item += *c;
        }
    }
}

std::vector<size_t> parse_sizes(const char* list)
{
    std::vector<size_t> sizes;
    for (const std::string& s : split(list))
        sizes.push_back(size_t(atol(s.c_str())));
    return sizes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[1], "--peak") == 0) {
        const auto it = readers().find(argv[2]);
        if (it == readers().end()) return 2;
        // Plug-ins and libraries are in before the baseline is taken.
        if (strncmp(argv[2], "mex", 3) == 0 && (!loader() || !saver())) return 1;
        const long base = rss_bytes();
        if (!it->second(argv[3])) return 1;
        printf("%ld\n", max_rss_bytes() - base);
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "--model-bytes") == 0) {
        Vistrel* m = load(argv[2]);
        if (!m) return 1;
        printf("%zu\n", model_bytes(*m));
        delete m;
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "--smoke") == 0) {
        bool ok = true;
        for (const Input& in : make_inputs(argv[2], {1})) {
            ok = check(in) && ok;
            for (const std::string& r : in.readers)
                if (!readers().at(r)(in.path)) {
                    fprintf(stderr, "%s: %s failed\n", in.path.c_str(), r.c_str());
                    ok = false;
                }
        }
        return ok ? 0 : 1;
    }

    std::string dir = "bench-data";
    std::vector<size_t> sizes = {1, 10, 100};
    std::vector<std::string> kinds; // all when empty
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--data") == 0 && i + 1 < argc)
            dir = argv[++i];
        else if (strcmp(argv[i], "--sizes") == 0 && i + 1 < argc)
            sizes = parse_sizes(argv[++i]);
        else if (strcmp(argv[i], "--kinds") == 0 && i + 1 < argc)
            kinds = split(argv[++i]);
        else
            rest.push_back(argv[i]);
    }

    std::vector<Input> inputs = make_inputs(dir, sizes);
    if (!kinds.empty())
        std::erase_if(inputs,
                      [&](const Input& in) { return std::find(kinds.begin(), kinds.end(), in.kind) == kinds.end(); });
    for (const Input& in : inputs)
        if (!check(in)) return 1;
    for (const Input& in : inputs) {
        const size_t bytes = file_size(in.path);
        for (const std::string& r : in.readers) {
            const std::string name = in.kind + "/" + r + "/" + in.tag + "/" + in.path;
            benchmark::RegisterBenchmark(name.c_str(), run, readers().at(r), in.path, bytes)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }

    int n = int(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
