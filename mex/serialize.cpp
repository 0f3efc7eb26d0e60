// The method plug-in serialize(obj, filename): writes the object's model as a
// native .vsl file, in the layer form of the build.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "file_info.h"
#include "messages.h"
#include "mex.h"
#include "mexstring.h"
#include "mxnumeric.h"
#include "object_layout.h"
#include "vistrel.h"

// The builds differ only in how the file is written and in the message for
// a file that cannot be opened: see "Writing the file" below.
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fstream>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <sys/stat.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#endif

namespace {

using namespace object_layout;

// Frees what the plug-in holds when a call ends, also when the host raises an
// error out of an mx function.
struct Free {
    void operator()(void* p) const { free(p); }
};

// Names the layer or light (numbered from 1, as MATLAB indexes) and the field
// that keeps the object from being saved.
struct Where {
    const char* what; // "Layer", "Light", or null for the object itself
    size_t index;
};

void out_of_memory()
{
    mexPrintf("%s", out_of_memory_message);
}

void report(Where w, const char* field, const char* problem)
{
    if (w.what)
        mexPrintf("%s %lu: field \"%s\" %s\n", w.what, static_cast<unsigned long>(w.index + 1), field, problem);
    else
        mexPrintf("Field \"%s\" %s\n", field, problem);
}

// A field's value, or null when it is missing or was never set. MATLAB reads
// a field never set back as null; Octave as an empty array. So an empty value
// that is not a struct array counts as missing everywhere: the empty object
// has no layers in either host.
const mxArray* field_value(const mxArray* s, mwIndex i, const char* field)
{
    const mxArray* a = mxGetField(s, i, field);
    if (a && mxGetNumberOfElements(a) == 0 && !mxIsStruct(a)) return nullptr;
    return a;
}

bool is_real_numeric(const mxArray* a)
{
    return mxnumeric::is_numeric(mxGetClassID(a)) && !mxIsComplex(a);
}

// A field that holds numbers: at least `need` values of a real numeric
// class, stored in full (a sparse array holds only its nonzero values, so
// its element count says nothing of its storage). 0 with *a set, or null for
// a missing field that may be missing (need 0); -1 after a message.
int numeric_field(const mxArray* s, mwIndex i, const char* field, size_t need, Where w, const mxArray** a)
{
    *a = field_value(s, i, field);
    if (!*a) {
        if (need == 0) return 0;
        report(w, field, "is missing");
        return -1;
    }
    if (!is_real_numeric(*a)) {
        report(w, field, "is not a real numeric array");
        return -1;
    }
    if (mxIsSparse(*a)) {
        report(w, field, "is a sparse array; it must be full");
        return -1;
    }
    if (mxGetNumberOfElements(*a) < need) {
        report(w, field, need == 1 ? "is empty" : "has fewer than 3 values");
        return -1;
    }
    return 0;
}

void get_floats(const mxArray* a, float* out, size_t n)
{
    mxnumeric::floats_of(mxGetClassID(a), mxGetData(a), out, n);
}

bool get_ints(const mxArray* a, int32_t* out, size_t n)
{
    return mxnumeric::ints_of(mxGetClassID(a), mxGetData(a), out, n);
}

// One element array of a layer, read by count: `per` values make one record
// and values left over are ignored. A missing field or one with fewer values
// than a record leaves the array empty. A matrix or array must hold its
// records' values in columns, as many rows as the layout's first size (3 for
// vertices and facets, 4 for facetidx): any other (N x 3 for 3 x N) would be
// read scrambled. Vectors are read by count alone.
template <typename T>
int take_records(const mxArray* layers, mwIndex i, const Field& field, T*& out, int32_t& count, Where w)
{
    constexpr size_t per = sizeof(T) / 4;
    const mxArray* a;
    if (numeric_field(layers, i, field.name, 0, w, &a) != 0) return -1;
    out = nullptr;
    count = 0;
    if (!a) return 0;
    const size_t rows = mxGetM(a), columns = mxGetN(a);
    if (rows > 1 && columns > 1 && rows != static_cast<size_t>(field.dims[0])) {
        char problem[64];
        snprintf(problem, sizeof problem, "must have %d rows (%s)", field.dims[0], field.shape);
        report(w, field.name, problem);
        return -1;
    }
    const size_t n = mxGetNumberOfElements(a) / per;
    if (n == 0) return 0;
    if (n > INT32_MAX) {
        report(w, field.name, "has more values than a layer can hold");
        return -1;
    }
    out = static_cast<T*>(malloc(n * sizeof(T)));
    if (!out) {
        out_of_memory();
        return -1;
    }
    count = static_cast<int32_t>(n);
    if constexpr (std::is_same_v<T, FacetIdx>) {
        if (!get_ints(a, reinterpret_cast<int32_t*>(out), n * per)) {
            report(w, field.name, "holds a value that is not a 32-bit integer");
            return -1;
        }
    } else {
        get_floats(a, reinterpret_cast<float*>(out), n * per);
    }
    return 0;
}

// The records are the columns of the layout's arrays.
static_assert(values_per_record(layer[lVertices]) == sizeof(Vertex) / 4);
static_assert(values_per_record(layer[lFacetidx]) == sizeof(FacetIdx) / 4);
static_assert(values_per_record(layer[lFacets]) == sizeof(Facet) / 4);

int take_floats(const mxArray* s, mwIndex i, const char* field, float (&out)[3], Where w)
{
    const mxArray* a;
    if (numeric_field(s, i, field, 3, w, &a) != 0) return -1;
    get_floats(a, out, 3);
    return 0;
}

int take_scalar(const mxArray* s, mwIndex i, const char* field, float& out, Where w)
{
    const mxArray* a;
    if (numeric_field(s, i, field, 1, w, &a) != 0) return -1;
    out = static_cast<float>(mxGetScalar(a));
    return 0;
}

int take_layer(const mxArray* layers, mwIndex i, Layer& l)
{
    const Where w{"Layer", static_cast<size_t>(i)};
    if (take_records(layers, i, layer[lFacets], l.facets, l.nfacets, w) != 0 ||
        take_records(layers, i, layer[lFacetidx], l.facetidx, l.nfacetidx, w) != 0 ||
        take_records(layers, i, layer[lVertices], l.vertices, l.nvertices, w) != 0 ||
        take_floats(layers, i, layer[lAmbient].name, l.ambient, w) != 0 ||
        take_floats(layers, i, layer[lDiffuse].name, l.diffuse, w) != 0 ||
        take_floats(layers, i, layer[lSpecular].name, l.specular, w) != 0)
        return -1;
    // An empty name is a name: read as it is. Any other empty value counts as
    // missing, as in field_value: Octave hands over a field never set so.
    const char* const name_field = layer[lName].name;
    const mxArray* name = mxGetField(layers, i, name_field);
    if (name && !mxIsChar(name) && mxGetNumberOfElements(name) == 0) name = nullptr;
    if (!name || !mxIsChar(name)) {
        report(w, name_field, name ? "is not a string" : "is missing");
        return -1;
    }
    // A longer name is cut to the record's 63 bytes, whole characters only.
    switch (name_of_array(name, l.name)) {
    case TextStatus::whole:
    case TextStatus::holds_nul: break;
    case TextStatus::no_memory: out_of_memory(); return -1;
    case TextStatus::not_converted: report(w, name_field, "cannot be converted to text"); return -1;
    }
    if (take_scalar(layers, i, layer[lShininess].name, l.shininess, w) != 0 ||
        take_scalar(layers, i, layer[lShinystrength].name, l.shinystrength, w) != 0 ||
        take_scalar(layers, i, layer[lTransparency].name, l.transparency, w) != 0)
        return -1;
    // A saved layer carries no texture.
    l.hastexture = 0;
    l.texturefile[0] = 0;
    return 0;
}

// Fills the model from the object's struct; -1 after one message. `lights`
// gets the number of lights the object holds, which may exceed what is kept.
int take_model(const mxArray* obj, Vistrel& model, size_t& lights)
{
    // A struct array without elements has no first element to read: Octave
    // would read its fields from outside the array.
    const mxArray* layers = mxGetNumberOfElements(obj) ? field_value(obj, 0, object[fLayers].name) : nullptr;
    if (!layers) {
        mexPrintf("Cannot find layer member\n");
        return -1;
    }
    const size_t n = mxGetNumberOfElements(layers);
    // A 1x0 struct array means no layers; anything else must have elements
    // with fields.
    if (n > 0 && !mxIsStruct(layers)) {
        report(Where{nullptr, 0}, object[fLayers].name, "is not a struct array");
        return -1;
    }
    if (n > INT32_MAX) {
        report(Where{nullptr, 0}, object[fLayers].name, "has more elements than a model can hold");
        return -1;
    }
    if (n > 0) {
        model.layers = static_cast<Layer**>(calloc(n, sizeof(Layer*)));
        if (!model.layers) {
            out_of_memory();
            return -1;
        }
    }
    for (size_t i = 0; i < n; i++) {
        // Counted in the model at once, so that its destructor frees it.
        Layer* l = static_cast<Layer*>(calloc(1, sizeof(Layer)));
        if (!l) {
            out_of_memory();
            return -1;
        }
        model.layers[i] = l;
        model.nlayers = static_cast<int32_t>(i + 1);
        if (take_layer(layers, i, *l) != 0) return -1;
    }

    lights = 0;
    if (const mxArray* ls = field_value(obj, 0, object[fLights].name)) {
        lights = mxGetNumberOfElements(ls);
        if (lights > 0 && !mxIsStruct(ls)) {
            report(Where{nullptr, 0}, object[fLights].name, "is not a struct array");
            return -1;
        }
        for (size_t i = 0; i < lights && i < max_lights; i++) {
            Light light;
            if (take_floats(ls, i, object_layout::light[gPos].name, light.pos, Where{"Light", i}) != 0 ||
                take_floats(ls, i, object_layout::light[gDir].name, light.dir, Where{"Light", i}) != 0)
                return -1;
            model.lights[i] = static_cast<Light*>(malloc(sizeof(Light)));
            if (!model.lights[i]) {
                out_of_memory();
                return -1;
            }
            *model.lights[i] = light;
            model.nlights = static_cast<int32_t>(i + 1);
        }
    }

    // The camera is kept only when both points are there.
    const char *const campos = object[fCampos].name, *const camtarget = object[fCamtarget].name;
    if (field_value(obj, 0, campos) && field_value(obj, 0, camtarget)) {
        if (take_floats(obj, 0, campos, model.campos, Where{nullptr, 0}) != 0 ||
            take_floats(obj, 0, camtarget, model.camtarget, Where{nullptr, 0}) != 0)
            return -1;
        model.hascamera = true;
    }
    return 0;
}

// The export plug-in compiles this file for the object's reading above and
// brings its own writing and entry.
#ifndef VISTREL_MODEL_READING_ONLY

// Writing the file: the one place where the builds differ.
enum WriteResult { written, cannot_open, cannot_write };

#ifdef _WIN32

// The image goes to a new file beside the target, written through an output
// file stream and flushed to disk, and only then moved over the target, so
// that a failure leaves the target as it was. The target must be a file that
// can be opened for writing, or absent, as if it were written in place.

void cannot_open_message(const char* filename)
{
    mexPrintf("Cannot open output file: \"%s\"\n", filename);
}

// A new, empty file beside `dest`; its name (malloc'd) in *tmp. false when
// none can be created.
bool create_beside(const char* dest, char** tmp)
{
    const char* end = dest;
    for (const char* p = dest; *p; p++)
        if (*p == '/' || *p == '\\' || *p == ':') end = p + 1;
    const size_t dir = static_cast<size_t>(end - dest);
    const size_t room = dir + 64;
    char* name = static_cast<char*>(malloc(room));
    if (!name) return false;
    for (int attempt = 0; attempt < 100; attempt++) {
        memcpy(name, dest, dir);
        snprintf(name + dir, room - dir, ".vistrel-%lu-%lu-%d.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
                 static_cast<unsigned long>(GetTickCount()), attempt);
        const HANDLE h = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            *tmp = name;
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    free(name);
    return false;
}

// Each piece of the image goes into the stream, which buffers it.
int to_stream(void* context, const void* data, size_t len)
{
    std::ofstream& out = *static_cast<std::ofstream*>(context);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(len));
    return out.fail() ? -1 : 0;
}

WriteResult save_file(const char* target, const Vistrel& model)
{
    // Probed without creating or truncating; a directory or a device is no
    // file to write.
    const HANDLE probe = CreateFileA(target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        const bool is_file = GetFileType(probe) == FILE_TYPE_DISK;
        CloseHandle(probe);
        if (!is_file) return cannot_open;
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        return cannot_open;
    }

    char* tmp = nullptr;
    if (!create_beside(target, &tmp)) return cannot_open;
    std::ofstream out(tmp, std::ios::out | std::ios::binary | std::ios::trunc);
    bool ok = model.write_image(to_stream, &out) == 0;
    out.close();
    ok = ok && !out.fail();
    if (ok) {
        // The stream cannot sync, so the closed file is flushed through a handle.
        const HANDLE h = CreateFileA(tmp, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ok = h != INVALID_HANDLE_VALUE && FlushFileBuffers(h);
        if (h != INVALID_HANDLE_VALUE) ok = CloseHandle(h) && ok;
    }
    ok = ok && MoveFileExA(tmp, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) DeleteFileA(tmp);
    free(tmp);
    return ok ? written : cannot_write;
}

#else

void cannot_open_message(const char*)
{
    mexPrintf("Cannot open output file\n");
}

// Writes all of a piece of the image, across short writes and interruptions.
bool write_all(int fd, const unsigned char* p, size_t len)
{
    while (len > 0) {
        const ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

int to_file(void* context, const void* data, size_t len)
{
    return write_all(*static_cast<const int*>(context), static_cast<const unsigned char*>(data), len) ? 0 : -1;
}

// A new file beside `dest`, created with mode 0644 less the umask; its name
// (malloc'd) in *tmp. -1 when none can be created.
int create_beside(const char* dest, char** tmp)
{
    const char* slash = strrchr(dest, '/');
    const size_t dir = slash ? static_cast<size_t>(slash - dest) + 1 : 0;
    const size_t room = dir + 64;
    char* name = static_cast<char*>(malloc(room));
    if (!name) return -1;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    for (int attempt = 0; attempt < 100; attempt++) {
        memcpy(name, dest, dir);
        snprintf(name + dir, room - dir, ".vistrel-%ld-%ld-%d.tmp", static_cast<long>(getpid()),
                 static_cast<long>(ts.tv_nsec), attempt);
        const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            *tmp = name;
            return fd;
        }
        if (errno != EEXIST && errno != EINTR) break;
    }
    free(name);
    return -1;
}

// Saves the model's image under `target` so that a failure leaves the target
// as it was: the image goes to a new file in the same directory, written in
// the pieces the model core hands over (no copy of the whole image), synced
// and closed with every step checked, and only then renamed over the target.
// The target must be openable for writing, as if it were written in place;
// an existing one keeps its permission bits, and a symbolic link keeps
// pointing where it did, the file it names being replaced.
WriteResult save_file(const char* target, const Vistrel& model)
{
    char* dest = nullptr;
    mode_t mode = 0;
    bool exists = false;
    // Probed without creating or truncating; O_NONBLOCK keeps a FIFO from
    // hanging the call.
    const int probe = open(target, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe >= 0) {
        FileInfo info;
        exists = file_info(probe, &info) == 0 && info.regular;
        mode = static_cast<mode_t>(info.permissions);
        close(probe);
        if (!exists) return cannot_open;
        dest = realpath(target, nullptr);
        if (!dest) return cannot_write;
    } else if (errno != ENOENT) {
        return cannot_open;
    }
    const char* to = dest ? dest : target;

    char* tmp = nullptr;
    int fd = create_beside(to, &tmp);
    if (fd < 0) {
        free(dest);
        return cannot_open;
    }
    bool ok = (!exists || fchmod(fd, mode) == 0) && model.write_image(to_file, &fd) == 0;
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(tmp, to) == 0;
    if (!ok) unlink(tmp);
    free(tmp);
    free(dest);
    return ok ? written : cannot_write;
}

#endif

#endif // VISTREL_MODEL_READING_ONLY

} // namespace

#ifndef VISTREL_MODEL_READING_ONLY
void mexFunction(int, mxArray*[], int nrhs, const mxArray* prhs[])
{
    if (nrhs < 2) {
        mexPrintf("Must pass in a model & a filename\n");
        return;
    }
    if (!mxIsStruct(prhs[0])) {
        mexPrintf("First argument must be of type Vistrel\n");
        return;
    }
    if (!mxIsChar(prhs[1])) {
        mexPrintf("Second argument must be a string\n");
        return;
    }

    // Held so that the model is deleted however the call ends.
    std::unique_ptr<Vistrel> model(new Vistrel());
    size_t lights = 0;
    if (take_model(prhs[0], *model, lights) != 0) return;
    model->setlog(mexPrintf);

    // Measured before any file is made, so a refused model leaves none.
    if (model->serialized_size() < 0) {
        mexPrintf("The model is too large for a .vsl file\n");
        return;
    }
    const Text name = text_of_array(prhs[1]);
    std::unique_ptr<char, Free> filename(name.s);
    switch (name.status) {
    case TextStatus::whole: break;
    case TextStatus::holds_nul: mexPrintf("%s", nul_in_file_name_message); return;
    case TextStatus::no_memory: out_of_memory(); return;
    case TextStatus::not_converted:
        // No file has that name. The message shows as much of it as a name
        // buffer holds, when the host fills a buffer too short (MATLAB does).
        char shown[256];
        shown[0] = 0;
        mxGetString(prhs[1], shown, sizeof shown);
        shown[sizeof shown - 1] = 0;
        cannot_open_message(shown);
        return;
    }
    switch (save_file(filename.get(), *model)) {
    case written:
        if (lights > max_lights) mexPrintf("Only the first %d lights were saved\n", max_lights);
        break;
    case cannot_open: cannot_open_message(filename.get()); break;
    case cannot_write: mexPrintf("Cannot write output file: \"%s\"\n", filename.get()); break;
    }
}
#endif // VISTREL_MODEL_READING_ONLY
