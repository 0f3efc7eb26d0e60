// Reading and writing speed of our importers and plug-ins against the
// established importers and against the machine's floors, on files this
// program generates and checks before timing them.
//
// Every reader, ours and the peers', is timed the same way, in two entry
// kinds: "file" starts from the file's name (the file in the page cache) and
// goes through the reader's public entry; "memory" starts from the file's
// bytes already in memory (our load_memory, assimp's
// ReadFileFromMemory, lib3ds through an io of its own over the bytes,
// tinyobjloader's LoadObj from an istream over them). The
// floors: "floor" copies the file's bytes into memory written beforehand (by
// read() from the page cache for "file", by memcpy for "memory"), so it pays
// no page faults; "floor_fresh" writes as many bytes as our model of the
// file holds into freshly mapped memory, paying what a new model's 4 kB
// pages cost. Each benchmark reports the minor page faults per load beside
// its time.
// scripts/bench.sh runs each benchmark in a process of its own, pinned to one
// core, with the repetitions of all benchmarks interleaved; our import runs
// once more as "import_all", in a process given several cores, on --threads
// threads (0: as many as the library chooses, by the cores it may use).
//
//   bench_readers [--data DIR] [--sizes MB,...] [--kinds KIND,...] [--threads N] [--no-check]
//                 [Google Benchmark flags]
//   bench_readers --list-inputs [--data DIR] [--sizes MB,...] [--kinds ...]
//                                        generates and checks the inputs; prints
//                                        "kind size path model-bytes" for each
//   bench_readers --smoke DIR            small inputs, checked, each reader once
//   bench_readers --peak ENTRY/READER FILE [THREADS]
//                                        one call (import_all on THREADS); prints
//                                        how far the peak RSS rose above the RSS
//                                        before it, bytes
//   bench_readers --costs [--data DIR]   the cost report: the hostile DXF
//                                        forms of the regression table, each
//                                        read's time and work against the
//                                        table's bound; 1 when one is over it
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <tiny_obj_loader.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <istream>
#include <map>
#include <streambuf>
#include <string>
#include <vector>

#include "arrayed_blocks.h"
#include "formats/formats.h"
#include "generate.h"
#include "io/read_file.h"
#include "mexhost.h"
#include "modelwriters.h"
#include "reader_dxf/dxf.h"
#include "vistrel/model.h"
#include "vistrel/write.h"
#include "writers/output_formats.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <lib3ds/file.h>
#include <lib3ds/io.h>
#include <lib3ds/mesh.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace vistrel;

namespace {

int quiet(const char*, ...)
{
    return 0;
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

// What one benchmark reads, made before the clock starts: only what its
// reader needs, so that no reader finds memory warmed for another.
struct Source {
    std::string path;
    std::string format; // the file's extension ("3ds", "stl", ...): the hint assimp gets
    // The file's bytes.
    unsigned char* image = nullptr;
    size_t size = 0;
    unsigned char* touched = nullptr; // `size` bytes, written before timing
    size_t model = 0;                 // bytes of our model of the file
};

std::string format_of(const std::string& path)
{
    const size_t dot = path.rfind('.');
    return dot == std::string::npos ? "" : path.substr(dot + 1);
}

// The threads of the import_all entries (0: the library's choice).
unsigned all_threads = 0;

ReadOptions all_cores()
{
    ReadOptions o;
    o.threads = all_threads;
    return o;
}

// The loader's own path: reader chosen by name, importer or native reader.
Vistrel* load(const std::string& path)
{
    return load_file(path.c_str(), quiet);
}

bool load_image(Source& s)
{
    unsigned char* data;
    size_t size;
    if (read_whole_file(s.path.c_str(), 0, &data, &size) != 0) return false;
    s.image = data;
    s.size = size;
    return true;
}

bool make_touched(Source& s)
{
    struct stat st;
    if (stat(s.path.c_str(), &st) != 0) return false;
    s.size = size_t(st.st_size);
    s.touched = static_cast<unsigned char*>(malloc(s.size + 1));
    if (!s.touched) return false;
    memset(s.touched, 1, s.size + 1);
    return true;
}

// ---- floors

bool floor_file(Source& s)
{
    const int fd = open(s.path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    size_t got = 0;
    while (got < s.size) {
        const ssize_t r = read(fd, s.touched + got, s.size - got);
        if (r <= 0) break;
        got += size_t(r);
    }
    close(fd);
    benchmark::DoNotOptimize(s.touched);
    benchmark::ClobberMemory();
    return got == s.size;
}

bool floor_memory(Source& s)
{
    memcpy(s.touched, s.image, s.size);
    benchmark::DoNotOptimize(s.touched);
    benchmark::ClobberMemory();
    return true;
}

// Mapped and unmapped each time, so that every load finds the memory fresh
// (malloc would keep it for the next call once its thresholds have grown).
bool floor_fresh(Source& s)
{
    const size_t n = s.model ? s.model : 1;
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    memset(p, 1, n);
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
    munmap(p, n);
    return true;
}

// ---- ours

bool ours_import_file(Source& s)
{
    Vistrel* m = load(s.path);
    benchmark::DoNotOptimize(m);
    delete m;
    return m != nullptr;
}

// Our model of the bytes in memory, as memory/import makes it: the
// library's load_memory, the format named as the file's name names it.
Vistrel* model_of_memory(const Source& s, const ReadOptions& options = {})
{
    static const std::map<std::string, Format> formats = {{"3ds", format_3ds}, {"dxf", format_dxf}, {"vsl", format_vsl},
                                                          {"stl", format_stl}, {"obj", format_obj}, {"ply", format_ply},
                                                          {"off", format_off}, {"glb", format_gltf}};
    const auto f = formats.find(s.format);
    return f == formats.end() ? nullptr : load_memory(s.image, s.size, f->second, quiet, options);
}

bool ours_import_memory(Source& s)
{
    Vistrel* m = model_of_memory(s);
    benchmark::DoNotOptimize(m);
    delete m;
    return m != nullptr;
}

// The same entries on all_threads threads.
bool ours_import_file_all(Source& s)
{
    Vistrel* m = load_file(s.path.c_str(), quiet, all_cores());
    benchmark::DoNotOptimize(m);
    delete m;
    return m != nullptr;
}

bool ours_import_memory_all(Source& s)
{
    Vistrel* m = model_of_memory(s, all_cores());
    benchmark::DoNotOptimize(m);
    delete m;
    return m != nullptr;
}

// Writers start from a model or an object made by the untimed first call;
// only the current input's is kept, so that nothing of another input's
// crowds the heap.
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

// The model's native image in one block, released after.
bool ours_serialize(Source& s)
{
    Vistrel* m = cached_model(s.path);
    if (!m) return false;
    void* image;
    int len;
    if (m->serialize(&image, len) != 0) return false;
    benchmark::DoNotOptimize(image);
    free(image);
    return true;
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

bool ours_mex_load(Source& s)
{
    mxArray* obj = mex_load(s.path);
    mxDestroyArray(obj);
    return obj != nullptr;
}

// The object the save call starts from; only the current input's is kept.
mxArray* cached_object(const std::string& path)
{
    static std::string loaded;
    static mxArray* obj = nullptr;
    if (path != loaded) {
        if (obj) mxDestroyArray(obj);
        obj = mex_load(path);
        loaded = path;
    }
    return obj;
}

// The stand-in runtime's own share of a loader call, said apart: a tree of
// the loaded object's shape made, filled and released again through the mx
// functions (mxDuplicateArray, then mxDestroyArray), from an object made
// before the clock starts.
bool stand_in_tree(Source& s)
{
    mxArray* obj = cached_object(s.path);
    if (!obj) return false;
    mxArray* copy = mxDuplicateArray(obj);
    mxDestroyArray(copy);
    return copy != nullptr;
}

// serialize(obj, filename): the save plug-in's whole call, from an object
// made before the clock starts. The plug-in syncs the file before renaming
// it into place.
bool ours_mex_save(Source& s)
{
    mxArray* obj = cached_object(s.path);
    if (!obj || !saver()) return false;
    mxArray* name = mxCreateString((s.path + ".saved.vsl").c_str());
    const mxArray* in[] = {obj, name};
    mxArray* out[1];
    mexhost_call(saver(), 0, out, 2, in);
    mxDestroyArray(name);
    return mexhost_output()[0] == 0;
}

// ---- peers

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

bool assimp_file(Source& s)
{
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(s.path, 0);
    benchmark::DoNotOptimize(scene);
    return scene != nullptr;
}

bool assimp_memory(Source& s)
{
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFileFromMemory(s.image, s.size, 0, s.format.c_str());
    benchmark::DoNotOptimize(scene);
    return scene != nullptr;
}

bool lib3ds_file(Source& s)
{
    Lib3dsFile* f = lib3ds_file_load(s.path.c_str());
    benchmark::DoNotOptimize(f);
    if (!f) return false;
    lib3ds_file_free(f);
    return true;
}

// tinyobjloader's faces (as it reads them: triangulated, no vertex colours
// made up where the file gives none, which we do not read either), or -1.
// From the file it reads the MTL beside it, as ours does; from memory it
// gets no material reader, as ours reads no MTL there.
int64_t tinyobj_faces(const std::string* path, std::istream* in)
{
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    bool ok;
    if (path) {
        const size_t slash = path->rfind('/');
        const std::string folder = slash == std::string::npos ? "" : path->substr(0, slash + 1);
        ok = tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path->c_str(), folder.c_str(), true, false);
    } else {
        ok = tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, in, nullptr, true, false);
    }
    benchmark::DoNotOptimize(attrib.vertices.data());
    if (!ok) return -1;
    int64_t n = 0;
    for (const tinyobj::shape_t& shape : shapes)
        n += int64_t(shape.mesh.num_face_vertices.size());
    return n;
}

// An istream over the bytes in memory, reading them where they lie.
struct BytesBuf : std::streambuf {
    BytesBuf(const unsigned char* data, size_t size)
    {
        char* p = reinterpret_cast<char*>(const_cast<unsigned char*>(data));
        setg(p, p, p + size);
    }
};

int64_t tinyobj_memory_faces(const Source& s)
{
    BytesBuf buf(s.image, s.size);
    std::istream in(&buf);
    return tinyobj_faces(nullptr, &in);
}

bool tinyobj_file(Source& s)
{
    return tinyobj_faces(&s.path, nullptr) >= 0;
}

bool tinyobj_memory(Source& s)
{
    return tinyobj_memory_faces(s) >= 0;
}

// lib3ds's io over the bytes in memory, as its own file io is over stdio.
struct MemoryIo {
    const unsigned char* data;
    size_t size, at;
};

Lib3dsBool memory_error(void*)
{
    return LIB3DS_FALSE;
}

long memory_seek(void* self, long offset, Lib3dsIoSeek origin)
{
    MemoryIo* io = static_cast<MemoryIo*>(self);
    const long base = origin == LIB3DS_SEEK_SET ? 0 : origin == LIB3DS_SEEK_CUR ? long(io->at) : long(io->size);
    if (base + offset < 0 || size_t(base + offset) > io->size) return -1;
    io->at = size_t(base + offset);
    return 0;
}

long memory_tell(void* self)
{
    return long(static_cast<MemoryIo*>(self)->at);
}

size_t memory_read(void* self, void* buffer, size_t size)
{
    MemoryIo* io = static_cast<MemoryIo*>(self);
    const size_t n = std::min(size, io->size - io->at);
    memcpy(buffer, io->data + io->at, n);
    io->at += n;
    return n;
}

size_t memory_write(void*, const void*, size_t)
{
    return 0;
}

Lib3dsFile* lib3ds_from_memory(const unsigned char* data, size_t size)
{
    MemoryIo mio{data, size, 0};
    Lib3dsIo* io = lib3ds_io_new(&mio, memory_error, memory_seek, memory_tell, memory_read, memory_write);
    Lib3dsFile* f = io ? lib3ds_file_new() : nullptr;
    if (f && !lib3ds_file_read(f, io)) {
        lib3ds_file_free(f);
        f = nullptr;
    }
    if (io) lib3ds_io_free(io);
    return f;
}

bool lib3ds_memory(Source& s)
{
    Lib3dsFile* f = lib3ds_from_memory(s.image, s.size);
    benchmark::DoNotOptimize(f);
    if (!f) return false;
    lib3ds_file_free(f);
    return true;
}

// ---- the table of readers

using ReadFn = bool (*)(Source&);
// What prepare() makes before the clock (and, for --peak, before the
// baseline): the file's bytes, memory to copy them into, the model's size,
// or the model or the object a writer starts from.
enum Needs {
    needs_nothing = 0,
    needs_image = 1,
    needs_touched = 2,
    needs_model = 4,
    needs_source_model = 8,
    needs_source_object = 16
};

struct Reader {
    ReadFn read;
    int needs;
};

// Keyed "entry/reader".
const std::map<std::string, Reader>& readers()
{
    static const std::map<std::string, Reader> r = {
        {"file/floor", {floor_file, needs_touched}},
        {"file/import", {ours_import_file, needs_nothing}},
        {"file/import_all", {ours_import_file_all, needs_nothing}},
        {"file/mex_load", {ours_mex_load, needs_nothing}},
        {"file/mex_save", {ours_mex_save, needs_source_object}},
        {"file/mex_host", {stand_in_tree, needs_source_object}},
        {"file/assimp", {assimp_file, needs_nothing}},
        {"file/lib3ds", {lib3ds_file, needs_nothing}},
        {"file/tinyobj", {tinyobj_file, needs_nothing}},
        {"memory/floor", {floor_memory, needs_image | needs_touched}},
        {"memory/floor_fresh", {floor_fresh, needs_model}},
        {"memory/import", {ours_import_memory, needs_image}},
        {"memory/import_all", {ours_import_memory_all, needs_image}},
        {"memory/serialize", {ours_serialize, needs_source_model}},
        {"memory/assimp", {assimp_memory, needs_image}},
        {"memory/lib3ds", {lib3ds_memory, needs_image}},
        {"memory/tinyobj", {tinyobj_memory, needs_image}},
    };
    return r;
}

bool prepare(Source& s, const std::string& path, int needs)
{
    s.path = path;
    s.format = format_of(path);
    if ((needs & needs_image) && !load_image(s)) return false;
    if ((needs & needs_touched) && !make_touched(s)) return false;
    if ((needs & needs_source_model) && !cached_model(path)) return false;
    if ((needs & needs_source_object) && !cached_object(path)) return false;
    if (needs & needs_model) {
        Vistrel* m = load(path);
        if (!m) return false;
        s.model = model_bytes(*m);
        delete m;
    }
    return true;
}

void release(Source& s)
{
    free(s.image);
    free(s.touched);
    s = Source{};
}

long minor_faults()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
}

void run(benchmark::State& state, const Reader& reader, const std::string& path, size_t bytes)
{
    Source s;
    // The page cache warm, the writers' sources made and the reader's code
    // in before the clock starts.
    if (!prepare(s, path, reader.needs) || !reader.read(s)) {
        state.SkipWithError("failed");
        release(s);
        return;
    }
    const long faults = minor_faults();
    for (auto _ : state)
        if (!reader.read(s)) {
            state.SkipWithError("failed");
            break;
        }
    state.counters["faults"] = benchmark::Counter(double(minor_faults() - faults), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    release(s);
}

struct Input {
    std::string kind, tag, path;
    std::vector<std::string> readers; // "entry/reader"
    Generated made;                   // counts only; the bytes are on disk
};

// Writes a generated file with its counts beside it, unless both are there.
// A maker that returns no bytes has written the file (and any beside it)
// itself.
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
    if (!in.made.bytes.empty()) write_bytes(in.path, in.made.bytes.data(), in.made.bytes.size());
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

// The bytes our writer builds for a model under `path`'s extension, its
// files together; 0 when it refuses the model.
size_t written_size(const Vistrel& m, const std::string& path, bool ascii)
{
    const OutputFormatRow* row = output_format_for(path.c_str());
    Output out;
    output_init(out);
    size_t n = 0;
    if (row && row->write(m, path.c_str(), WriteOptions{ascii, native_form}, out, quiet) == 0)
        for (int i = 0; i < out.nfiles; i++)
            n += out.files[i].bytes.len;
    output_free(out);
    return n;
}

// What our reader gives for a written model of `layers` layers, `vertices`
// vertices and `triangles` triangles.
using Expect = Counts (*)(int64_t layers, int64_t vertices, int64_t triangles);

// About `bytes` of a format our writer writes (by `path`'s extension), from
// grid_model: as many layers as that many bytes hold, by what one and two
// layers take. The file is written by write_file, beside it any file the
// format has.
Generated written(const std::string& path, size_t bytes, int grid, int colours, bool ascii, Expect expect)
{
    Generated g;
    Vistrel* one = grid_model(1, grid, colours);
    Vistrel* two = grid_model(2, grid, colours);
    const size_t a = one ? written_size(*one, path, ascii) : 0, b = two ? written_size(*two, path, ascii) : 0;
    delete one;
    delete two;
    if (a == 0 || b <= a) return g;
    const size_t layers = bytes > a ? 1 + (bytes - a + (b - a) - 1) / (b - a) : 1;
    Vistrel* m = grid_model(int(layers), grid, colours);
    if (!m || write_file(*m, path.c_str(), WriteOptions{ascii, native_form}, quiet) != 0) {
        fprintf(stderr, "%s: cannot be written\n", path.c_str());
        delete m;
        return g;
    }
    const Counts c = counts_of(*m);
    delete m;
    g.expect = expect(c.layers, c.vertices, c.facetidx);
    g.objects = c.layers;
    g.triangles = c.facetidx;
    return g;
}

std::vector<Input> make_inputs(const std::string& dir, const std::vector<size_t>& sizes,
                               const std::vector<std::string>& kinds = {})
{
    const auto wanted = [&](const char* kind) {
        return kinds.empty() || std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    };
    mkdir(dir.c_str(), 0755);
    std::vector<Input> inputs;
    for (size_t mb : sizes) {
        const std::string tag = std::to_string(mb) + "MB";
        const size_t bytes = mb << 20;
        const std::vector<std::string> tds_readers = {
            "file/floor",    "file/import",       "file/import_all", "file/mex_load", "file/mex_save",
            "file/mex_host", "file/lib3ds",       "file/assimp",     "memory/floor",  "memory/floor_fresh",
            "memory/import", "memory/import_all", "memory/lib3ds",   "memory/assimp"};
        const std::vector<std::string> dxf_readers = {
            "file/floor",  "file/import",  "file/import_all",    "file/mex_load", "file/mex_save",     "file/mex_host",
            "file/assimp", "memory/floor", "memory/floor_fresh", "memory/import", "memory/import_all", "memory/assimp"};
        Input tds{"3ds", tag, dir + "/objects_" + tag + ".3ds", tds_readers, {}};
        // Objects of 181 x 181 vertices (about 1 MB each) and 40 materials.
        if (wanted("3ds") || wanted("vsl")) ensure(tds, [&] { return big_3ds(bytes, 40, 181); });
        if (wanted("3ds")) inputs.push_back(tds);
        // Small objects and a material per 25 kB: 4000 materials and 8000
        // objects at 100 MB.
        Input many{"3ds_many", tag, dir + "/materials_" + tag + ".3ds", tds_readers, {}};
        const int materials = int(bytes / 25000) > 40 ? int(bytes / 25000) : 40;
        if (wanted("3ds_many")) {
            ensure(many, [&] { return big_3ds(bytes, materials, 20); });
            inputs.push_back(many);
        }
        Input one{"dxf_1_layer", tag, dir + "/one_layer_" + tag + ".dxf", dxf_readers, {}};
        if (wanted("dxf_1_layer")) {
            ensure(one, [&] { return big_dxf(bytes, 1); });
            inputs.push_back(one);
        }
        Input spread{"dxf_2000_layers", tag, dir + "/layers2000_" + tag + ".dxf", dxf_readers, {}};
        if (wanted("dxf_2000_layers")) {
            ensure(spread, [&] { return big_dxf(bytes, 2000); });
            inputs.push_back(spread);
        }
        // Every layer of many holds geometry: polyfaces of 2 x 2 vertices and
        // single 3DFACEs, on 100,000 layers from 10 MB on (a layer per 100
        // bytes below, so that the layer table leaves room for geometry).
        Input many_layers{"dxf_many_layers", tag, dir + "/manylayers_" + tag + ".dxf", dxf_readers, {}};
        const int nlayers = int(std::min<size_t>(100000, bytes / 100));
        if (wanted("dxf_many_layers")) {
            ensure(many_layers, [&] { return big_dxf(bytes, nlayers, 2, 1); });
            inputs.push_back(many_layers);
        }
        Input vsl{"vsl",
                  tag,
                  dir + "/objects_" + tag + ".vsl",
                  {"file/floor", "file/import", "file/import_all", "file/mex_load", "file/mex_save", "file/mex_host",
                   "memory/floor", "memory/floor_fresh", "memory/import", "memory/import_all", "memory/serialize"},
                  {}};
        if (wanted("vsl")) {
            ensure_native(vsl, tds);
            inputs.push_back(vsl);
        }
        // The mesh formats, read by ours and assimp (and OBJ by
        // tinyobjloader): STL (binary and text), binary PLY and GLB as our
        // writers write them, from layers of 100 x 100 vertices (text STL
        // 50 x 50, so that a layer is about 1 MB, as the binary forms'
        // are); OBJ as Blender writes it, with an MTL of 8 materials; ASCII
        // PLY and OFF of six decimals.
        const std::vector<std::string> mesh_readers = {"file/floor",   "file/import",        "file/assimp",
                                                       "memory/floor", "memory/floor_fresh", "memory/import",
                                                       "memory/assimp"};
        std::vector<std::string> obj_readers = mesh_readers;
        obj_readers.insert(obj_readers.end(), {"file/tinyobj", "memory/tinyobj"});
        // Binary STL is one layer of free facets; text STL a solid (layer)
        // per layer; PLY a layer per colour (64 of them in turn); GLB a
        // layer per material, as written.
        const Expect stl_binary = [](int64_t, int64_t, int64_t t) { return Counts{1, 0, 0, t}; };
        const Expect stl_text = [](int64_t l, int64_t, int64_t t) { return Counts{l, 0, 0, t}; };
        const Expect ply = [](int64_t l, int64_t v, int64_t t) { return Counts{std::min<int64_t>(l, 64), v, t, 0}; };
        const Expect as_written = [](int64_t l, int64_t v, int64_t t) { return Counts{l, v, t, 0}; };
        struct Written {
            const char *kind, *name;
            int grid;
            bool ascii;
            Expect expect;
        };
        for (const Written& w :
             {Written{"stl", "/mesh_", 100, false, stl_binary}, Written{"stl_text", "/text_", 50, true, stl_text},
              Written{"ply", "/mesh_", 100, false, ply}, Written{"glb", "/mesh_", 100, false, as_written}}) {
            if (!wanted(w.kind)) continue;
            const std::string ext = std::string(".") + (strcmp(w.kind, "stl_text") == 0 ? "stl" : w.kind);
            Input in{w.kind, tag, dir + w.name + tag + ext, mesh_readers, {}};
            ensure(in, [&] { return written(in.path, bytes, w.grid, 64, w.ascii, w.expect); });
            inputs.push_back(in);
        }
        if (wanted("obj")) {
            const std::string stem = "objects_" + tag;
            Input obj{"obj", tag, dir + "/" + stem + ".obj", obj_readers, {}};
            ensure(obj, [&] {
                const std::string mtl = obj_materials(8);
                write_bytes(dir + "/" + stem + ".mtl", mtl.data(), mtl.size());
                return big_obj(bytes, 8, false, 100, (stem + ".mtl").c_str());
            });
            inputs.push_back(obj);
        }
        if (wanted("ply_ascii")) {
            Input in{"ply_ascii", tag, dir + "/text_" + tag + ".ply", mesh_readers, {}};
            ensure(in, [&] { return big_ply_ascii(bytes); });
            inputs.push_back(in);
        }
        if (wanted("off")) {
            Input in{"off", tag, dir + "/mesh_" + tag + ".off", mesh_readers, {}};
            ensure(in, [&] { return big_off(bytes); });
            inputs.push_back(in);
        }
    }
    return inputs;
}

// Every input gives our importer exactly the counts it was made with, from
// the file and from memory, and the peers read all of its faces both ways;
// false after a message otherwise.
bool check(const Input& in)
{
    Source s;
    if (!prepare(s, in.path, needs_image)) {
        fprintf(stderr, "%s: cannot be read\n", in.path.c_str());
        return false;
    }
    bool ok = true;
    for (const std::string& r : in.readers) {
        int64_t faces = -1;
        if (r == "file/lib3ds" || r == "memory/lib3ds") {
            Lib3dsFile* f =
                r == "file/lib3ds" ? lib3ds_file_load(in.path.c_str()) : lib3ds_from_memory(s.image, s.size);
            faces = lib3ds_faces(f);
            if (f) lib3ds_file_free(f);
        } else if (r == "file/tinyobj" || r == "memory/tinyobj") {
            // A failed read counts as no faces, as assimp's null scene does.
            faces =
                std::max<int64_t>(0, r == "file/tinyobj" ? tinyobj_faces(&in.path, nullptr) : tinyobj_memory_faces(s));
        } else if (r == "file/assimp" || r == "memory/assimp") {
            Assimp::Importer importer;
            faces =
                assimp_faces(r == "file/assimp" ? importer.ReadFile(in.path, 0)
                                                : importer.ReadFileFromMemory(s.image, s.size, 0, s.format.c_str()));
        }
        if (faces >= 0 && faces != in.made.triangles) {
            fprintf(stderr, "%s: %s read %" PRId64 " faces of %" PRId64 "\n", in.path.c_str(), r.c_str(), faces,
                    in.made.triangles);
            ok = false;
        }
    }
    // Ours from the file and from the same bytes in memory, on one thread
    // and on all_threads.
    for (const bool memory : {false, true})
        for (const unsigned threads : {1u, all_threads}) {
            ReadOptions o;
            o.threads = threads;
            Vistrel* m = memory ? model_of_memory(s, o) : load_file(in.path.c_str(), quiet, o);
            const Counts got = m ? counts_of(*m) : Counts{};
            delete m;
            if (!m || !(got == in.made.expect)) {
                fprintf(stderr, "%s (%s, %u threads): expected %s, read %s\n", in.path.c_str(),
                        memory ? "memory" : "file", threads, describe(in.made.expect).c_str(), describe(got).c_str());
                ok = false;
            }
        }
    release(s);
    return ok;
}

// Lowers the peak resident set to the resident set now (Linux 4.0), so that
// what the process held before the call does not count as its peak.
void reset_peak_rss()
{
    if (FILE* f = fopen("/proc/self/clear_refs", "w")) {
        fputs("5", f);
        fclose(f);
    }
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

// The cost report: the drawings of blocks placed by arrays that once cost
// the square of their size, from the regression table's generator, each read
// from its file (in the page cache) through the loader. The time is the best
// of the runs, with that run's minor page faults; the work (pairs handled,
// entities and cells placed) is held to the bound the regression table holds
// it to.
int cost_report(const std::string& dir)
{
    using namespace arrayed_blocks;
    struct Form {
        const char* name;
        size_t bytes;
        std::string (*pad)(size_t);
    };
    const Form forms[] = {
        {"comments 12 KB", 12 << 10, comment},
        {"comments 24 KB", 24 << 10, comment},
        {"comments 48 KB", 48 << 10, comment},
        {"comments 96 KB", 96 << 10, comment},
        {"coordinates again 96 KB", 96 << 10, coordinate_again},
        {"layer groups 96 KB", 96 << 10, layer_group},
        {"unread entities 96 KB", 96 << 10, unread_entity},
    };
    mkdir(dir.c_str(), 0755);
    printf("%-26s %8s %9s %9s %8s %10s %10s %10s\n", "arrayed block, padded by", "bytes", "read ms", "ns/byte",
           "faults", "facets", "work", "bound");
    bool within = true;
    for (const Form& f : forms) {
        const std::string text = arrayed_block(f.bytes, f.pad);
        std::string path = dir + "/arrayed_" + f.name + ".dxf";
        std::replace(path.begin(), path.end(), ' ', '_');
        if (write_bytes(path, text.data(), text.size()) != 0) {
            fprintf(stderr, "%s: cannot be written\n", path.c_str());
            return 1;
        }
        double best = 1e300;
        long best_faults = 0;
        uint64_t work = 0;
        int64_t facets = 0;
        // Twenty runs at least, and at least a second of them: the best
        // of many, on a machine that others share.
        double spent = 0;
        for (int run = 0; run < 20 || spent < 1; run++) {
            const long faults = minor_faults();
            const auto start = std::chrono::steady_clock::now();
            Vistrel* m = load(path);
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const long faulted = minor_faults() - faults;
            const auto* drawing = dynamic_cast<const DXF*>(m);
            if (!drawing) {
                fprintf(stderr, "%s: not read\n", path.c_str());
                delete m;
                return 1;
            }
            work = drawing->work();
            facets = counts_of(*m).facets;
            delete m;
            if (s < best) {
                best = s;
                best_faults = faulted;
            }
            spent += s;
        }
        const double bound = placement_work_bound(text.size());
        const bool ok = double(work) <= bound;
        within = within && ok;
        printf("%-26s %8zu %9.3f %9.1f %8ld %10" PRId64 " %10" PRIu64 " %10.0f%s\n", f.name, text.size(), best * 1e3,
               best * 1e9 / double(text.size()), best_faults, facets, work, bound, ok ? "" : "  OVER");
    }
    return within ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if ((argc == 4 || argc == 5) && strcmp(argv[1], "--peak") == 0) {
        if (argc == 5) all_threads = unsigned(atoi(argv[4]));
        const auto it = readers().find(argv[2]);
        if (it == readers().end()) return 2;
        // Plug-ins, libraries and the reader's source are in before the
        // baseline is taken.
        if (strstr(argv[2], "mex") && (!loader() || !saver())) return 1;
        Source s;
        if (!prepare(s, argv[3], it->second.needs)) return 1;
        // What the heap freed while the source was made goes back to the
        // system, so that the call is not counted as reusing it for free.
        malloc_trim(0);
        reset_peak_rss();
        const long base = rss_bytes();
        if (!it->second.read(s)) return 1;
        printf("%ld\n", max_rss_bytes() - base);
        release(s);
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "--smoke") == 0) {
        bool ok = true;
        for (const Input& in : make_inputs(argv[2], {1})) {
            ok = check(in) && ok;
            for (const std::string& r : in.readers) {
                Source s;
                const Reader& reader = readers().at(r);
                if (!prepare(s, in.path, reader.needs) || !reader.read(s)) {
                    fprintf(stderr, "%s: %s failed\n", in.path.c_str(), r.c_str());
                    ok = false;
                }
                release(s);
            }
        }
        return ok ? 0 : 1;
    }

    if (argc >= 2 && strcmp(argv[1], "--costs") == 0)
        return cost_report(argc == 4 && strcmp(argv[2], "--data") == 0 ? argv[3] : "bench-data");

    std::string dir = "bench-data";
    std::vector<size_t> sizes = {1, 10, 100};
    std::vector<std::string> kinds; // all when empty
    bool checked = true, list_inputs = false;
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--data") == 0 && i + 1 < argc)
            dir = argv[++i];
        else if (strcmp(argv[i], "--sizes") == 0 && i + 1 < argc)
            sizes = parse_sizes(argv[++i]);
        else if (strcmp(argv[i], "--kinds") == 0 && i + 1 < argc)
            kinds = split(argv[++i]);
        else if (strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            all_threads = unsigned(atoi(argv[++i]));
        else if (strcmp(argv[i], "--no-check") == 0)
            checked = false;
        else if (strcmp(argv[i], "--list-inputs") == 0)
            list_inputs = true;
        else
            rest.push_back(argv[i]);
    }

    // Only the kinds asked for are made.
    std::vector<Input> inputs = make_inputs(dir, sizes, kinds);
    if (checked)
        for (const Input& in : inputs)
            if (!check(in)) return 1;
    if (list_inputs) {
        for (const Input& in : inputs) {
            Vistrel* m = load(in.path);
            printf("%s %s %s %zu\n", in.kind.c_str(), in.tag.c_str(), in.path.c_str(), m ? model_bytes(*m) : 0);
            delete m;
        }
        return 0;
    }
    for (const Input& in : inputs) {
        const size_t bytes = file_size(in.path);
        for (const std::string& r : in.readers) {
            const std::string name = in.kind + "/" + r + "/" + in.tag;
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
