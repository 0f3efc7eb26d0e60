// Reading speed of our importers against the established ones and against the
// machine's floor (the file from the page cache plus one memcpy of its size),
// all in one run on files this program generates.
//
//   bench_readers [--data DIR] [--sizes MB,MB,...] [Google Benchmark flags]
//   bench_readers --peak READER FILE   loads once, prints peak RSS in bytes
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <lib3ds/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "c3ds.h"
#include "dxf.h"
#include "generate.h"
#include "modelwriters.h"
#include "vistrel.h"

namespace {

int quiet(const char*, ...)
{
    return 0;
}

// Each reader loads one file and returns false when the load failed.
using ReadFn = std::function<bool(const std::string&)>;

bool floor_read(const std::string& path)
{
    unsigned char* data;
    size_t size;
    if (read_whole_file(path.c_str(), 0, &data, &size) != 0) return false;
    void* copy = malloc(size ? size : 1);
    memcpy(copy, data, size);
    benchmark::DoNotOptimize(copy);
    free(copy);
    free(data);
    return true;
}

template <class Importer>
bool ours(const std::string& path)
{
    Importer m(nullptr);
    m.setlog(quiet);
    const bool ok = m.read_file(path.c_str()) == 0;
    benchmark::DoNotOptimize(m.nlayers);
    return ok;
}

bool ours_native(const std::string& path)
{
    Vistrel* m = read_native_file(path.c_str(), quiet);
    delete m;
    return m != nullptr;
}

bool ours_write_native(const std::string& path)
{
    // The model is read outside the timing of nothing else: write only.
    static std::map<std::string, Vistrel*> models;
    Vistrel*& m = models[path];
    if (!m) m = read_native_file(path.c_str(), quiet);
    if (!m) return false;
    void* image;
    int len;
    if (m->serialize(&image, len) != 0) return false;
    const int rc = write_bytes(path + ".out", image, size_t(len));
    free(image);
    return rc == 0;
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
    if (!f) return false;
    lib3ds_file_free(f);
    return true;
}

const std::map<std::string, ReadFn>& readers()
{
    static const std::map<std::string, ReadFn> r = {
        {"floor", floor_read},         {"vistrel_3ds", ours<C3DS>}, {"vistrel_dxf", ours<DXF>},
        {"vistrel_vsl", ours_native},  {"vistrel_vsl_write", ours_write_native},
        {"assimp", assimp_read},       {"lib3ds", lib3ds_read},
    };
    return r;
}

void run(benchmark::State& state, const ReadFn& read, const std::string& path, size_t bytes)
{
    for (auto _ : state)
        if (!read(path)) {
            state.SkipWithError("load failed");
            break;
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

size_t file_size(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? size_t(st.st_size) : 0;
}

// Writes a generated file unless it is already there.
std::string ensure(const std::string& path, const std::function<void(const std::string&)>& make)
{
    if (file_size(path) == 0) make(path);
    return path;
}

void make_native_of(const std::string& from, const std::string& path)
{
    C3DS m(nullptr);
    m.setlog(quiet);
    void* image;
    int len;
    if (m.read_file(from.c_str()) == 0 && m.serialize(&image, len) == 0) {
        write_bytes(path, image, size_t(len));
        free(image);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[1], "--peak") == 0) {
        const auto it = readers().find(argv[2]);
        if (it == readers().end() || !it->second(argv[3])) return 1;
        struct rusage ru;
        getrusage(RUSAGE_SELF, &ru);
        printf("%ld\n", ru.ru_maxrss * 1024L);
        return 0;
    }

    std::string dir = "bench-data";
    std::vector<size_t> sizes = {1, 10, 100};
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--data") == 0 && i + 1 < argc)
            dir = argv[++i];
        else if (strcmp(argv[i], "--sizes") == 0 && i + 1 < argc) {
            sizes.clear();
            for (char* s = strtok(argv[++i], ","); s; s = strtok(nullptr, ","))
                sizes.push_back(size_t(atol(s)));
        } else
            rest.push_back(argv[i]);
    }
    mkdir(dir.c_str(), 0755);

    struct Input {
        std::string kind, path;
        std::vector<std::string> readers;
    };
    std::vector<Input> inputs;
    for (size_t mb : sizes) {
        const std::string tag = std::to_string(mb) + "MB";
        const size_t bytes = mb << 20;
        const std::string tds = ensure(dir + "/model_" + tag + ".3ds", [&](const std::string& p) {
            const auto b = big_3ds(bytes, 40);
            write_bytes(p, b.data(), b.size());
        });
        const std::string tds_many = ensure(dir + "/materials_" + tag + ".3ds", [&](const std::string& p) {
            const auto b = big_3ds(bytes, 4000);
            write_bytes(p, b.data(), b.size());
        });
        const std::string dxf1 = ensure(dir + "/one_layer_" + tag + ".dxf", [&](const std::string& p) {
            const auto t = big_dxf(bytes, 1);
            write_bytes(p, t.data(), t.size());
        });
        const std::string dxf2000 = ensure(dir + "/layers2000_" + tag + ".dxf", [&](const std::string& p) {
            const auto t = big_dxf(bytes, 2000);
            write_bytes(p, t.data(), t.size());
        });
        const std::string vsl =
            ensure(dir + "/model_" + tag + ".vsl", [&](const std::string& p) { make_native_of(tds, p); });
        inputs.push_back({"3ds", tds, {"floor", "vistrel_3ds", "lib3ds", "assimp"}});
        inputs.push_back({"3ds_4000_materials", tds_many, {"floor", "vistrel_3ds", "lib3ds", "assimp"}});
        inputs.push_back({"dxf_1_layer", dxf1, {"floor", "vistrel_dxf", "assimp"}});
        inputs.push_back({"dxf_2000_layers", dxf2000, {"floor", "vistrel_dxf", "assimp"}});
        inputs.push_back({"vsl", vsl, {"floor", "vistrel_vsl", "vistrel_vsl_write"}});
    }
    for (const Input& in : inputs)
        for (const std::string& r : in.readers) {
            const std::string name = in.kind + "/" + r + "/" + std::to_string(file_size(in.path) >> 20) + "MB";
            const size_t bytes = file_size(in.path);
            benchmark::RegisterBenchmark(name.c_str(), run, readers().at(r), in.path, bytes)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }

    int n = int(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
