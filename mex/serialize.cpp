// The method plug-in serialize(obj, filename): writes the object's model as a
// native .vsl file, in the layer form of the build.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "mex.h"
#include "mexstring.h"
#include "save_file.h"
#include "vistrel.h"

namespace {

// Names the layer or light (numbered from 1, as MATLAB indexes) and the field
// that keeps the object from being saved.
struct Where {
    const char* what; // "Layer", "Light", or null for the object itself
    size_t index;
};

void out_of_memory()
{
    mexPrintf("Not enough memory to save the model\n");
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
    const mxClassID c = mxGetClassID(a);
    return c >= mxDOUBLE_CLASS && c <= mxUINT64_CLASS && !mxIsComplex(a);
}

// A field that holds numbers: at least `need` values of a real numeric
// class. 0 with *a set, or null for a missing field that may be missing
// (need 0); -1 after a message.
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
    if (mxGetNumberOfElements(*a) < need) {
        report(w, field, need == 1 ? "is empty" : "has fewer than 3 values");
        return -1;
    }
    return 0;
}

// Value i of a real numeric array, whatever its class.
double value_at(const mxArray* a, size_t i)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(mxGetPr(a));
    switch (mxGetClassID(a)) {
#define AS(cls, T)                                                                                                     \
    case cls: {                                                                                                        \
        T v;                                                                                                           \
        memcpy(&v, p + i * sizeof v, sizeof v);                                                                        \
        return static_cast<double>(v);                                                                                 \
    }
        AS(mxDOUBLE_CLASS, double)
        AS(mxSINGLE_CLASS, float)
        AS(mxINT8_CLASS, int8_t)
        AS(mxUINT8_CLASS, uint8_t)
        AS(mxINT16_CLASS, int16_t)
        AS(mxUINT16_CLASS, uint16_t)
        AS(mxINT32_CLASS, int32_t)
        AS(mxUINT32_CLASS, uint32_t)
        AS(mxINT64_CLASS, int64_t)
        AS(mxUINT64_CLASS, uint64_t)
#undef AS
    default: return 0;
    }
}

// The first n values as floats: single arrays in one block, other classes
// value by value, rounded to the nearest float.
void get_floats(const mxArray* a, float* out, size_t n)
{
    if (mxGetClassID(a) == mxSINGLE_CLASS) {
        memcpy(out, mxGetPr(a), n * sizeof(float));
        return;
    }
    for (size_t i = 0; i < n; i++)
        out[i] = static_cast<float>(value_at(a, i));
}

// The first n values as int32: int32 arrays in one block; other classes value
// by value, where every value must be a whole number of the int32 range.
// 64-bit integers are compared as themselves, not through double.
bool get_ints(const mxArray* a, int32_t* out, size_t n)
{
    const mxClassID c = mxGetClassID(a);
    if (c == mxINT32_CLASS) {
        memcpy(out, mxGetPr(a), n * sizeof(int32_t));
        return true;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(mxGetPr(a));
    for (size_t i = 0; i < n; i++) {
        if (c == mxINT64_CLASS || c == mxUINT64_CLASS) {
            int64_t s;
            uint64_t u;
            memcpy(&s, p + i * 8, 8);
            memcpy(&u, p + i * 8, 8);
            if (c == mxINT64_CLASS ? s < INT32_MIN || s > INT32_MAX : u > uint64_t(INT32_MAX)) return false;
            out[i] = static_cast<int32_t>(c == mxINT64_CLASS ? s : static_cast<int64_t>(u));
            continue;
        }
        const double v = value_at(a, i);
        if (!(v >= INT32_MIN && v <= INT32_MAX) || v != std::trunc(v)) return false;
        out[i] = static_cast<int32_t>(v);
    }
    return true;
}

// One element array of a layer: `per` values make one record. A missing field
// or one with fewer values than a record leaves the array empty.
template <typename T>
int take_records(const mxArray* layers, mwIndex i, const char* field, T*& out, int32_t& count, Where w)
{
    constexpr size_t per = sizeof(T) / 4;
    const mxArray* a;
    if (numeric_field(layers, i, field, 0, w, &a) != 0) return -1;
    out = nullptr;
    count = 0;
    const size_t n = a ? mxGetNumberOfElements(a) / per : 0;
    if (n == 0) return 0;
    if (n > INT32_MAX) {
        report(w, field, "has more values than a layer can hold");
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
            report(w, field, "holds a value that is not a 32-bit integer");
            return -1;
        }
    } else {
        get_floats(a, reinterpret_cast<float*>(out), n * per);
    }
    return 0;
}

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
    if (take_records(layers, i, "facets", l.facets, l.nfacets, w) != 0 ||
        take_records(layers, i, "facetidx", l.facetidx, l.nfacetidx, w) != 0 ||
        take_records(layers, i, "vertices", l.vertices, l.nvertices, w) != 0 ||
        take_floats(layers, i, "ambient", l.ambient, w) != 0 || take_floats(layers, i, "diffuse", l.diffuse, w) != 0 ||
        take_floats(layers, i, "specular", l.specular, w) != 0)
        return -1;
    // An empty name is a name: read as it is.
    const mxArray* name = mxGetField(layers, i, "name");
    if (!name || !mxIsChar(name)) {
        report(w, "name", name ? "is not a string" : "is missing");
        return -1;
    }
    // A longer name is cut to the record's 63 characters.
    mxGetString(name, l.name, sizeof l.name);
    if (take_scalar(layers, i, "shininess", l.shininess, w) != 0 ||
        take_scalar(layers, i, "shinystrength", l.shinystrength, w) != 0 ||
        take_scalar(layers, i, "transparency", l.transparency, w) != 0)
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
    const mxArray* layers = field_value(obj, 0, "layers");
    if (!layers) {
        mexPrintf("Cannot find layer member\n");
        return -1;
    }
    const size_t n = mxGetNumberOfElements(layers);
    // A 1x0 struct array means no layers; anything else must have elements
    // with fields.
    if (n > 0 && !mxIsStruct(layers)) {
        report(Where{nullptr, 0}, "layers", "is not a struct array");
        return -1;
    }
    if (n > INT32_MAX) {
        report(Where{nullptr, 0}, "layers", "has more elements than a model can hold");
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
    if (const mxArray* ls = field_value(obj, 0, "lights")) {
        lights = mxGetNumberOfElements(ls);
        if (lights > 0 && !mxIsStruct(ls)) {
            report(Where{nullptr, 0}, "lights", "is not a struct array");
            return -1;
        }
        for (size_t i = 0; i < lights && i < max_lights; i++) {
            Light light;
            if (take_floats(ls, i, "pos", light.pos, Where{"Light", i}) != 0 ||
                take_floats(ls, i, "dir", light.dir, Where{"Light", i}) != 0)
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
    if (field_value(obj, 0, "campos") && field_value(obj, 0, "camtarget")) {
        if (take_floats(obj, 0, "campos", model.campos, Where{nullptr, 0}) != 0 ||
            take_floats(obj, 0, "camtarget", model.camtarget, Where{nullptr, 0}) != 0)
            return -1;
        model.hascamera = true;
    }
    return 0;
}

// The builds differ only in the message for a file that cannot be opened.
void cannot_open_message([[maybe_unused]] const char* filename)
{
#ifdef _WIN32
    mexPrintf("Cannot open output file: \"%s\"\n", filename);
#else
    mexPrintf("Cannot open output file\n");
#endif
}

int model_image(void* context, ImageSink sink, void* sink_context)
{
    return static_cast<const Vistrel*>(context)->write_image(sink, sink_context);
}

} // namespace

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

    Vistrel* model = new Vistrel();
    size_t lights = 0;
    if (take_model(prhs[0], *model, lights) != 0) {
        delete model;
        return;
    }
    model->setlog(mexPrintf);

    char* filename = nullptr;
    // Measured before any file is made, so a refused model leaves none.
    if (model->serialized_size() < 0) {
        mexPrintf("The model is too large for a .vsl file\n");
    } else if (!(filename = whole_string(prhs[1]))) {
        // The name holds a NUL or cannot be converted: no file has that name.
        // The message shows as much of it as a name buffer holds.
        char shown[256];
        mxGetString(prhs[1], shown, sizeof shown);
        cannot_open_message(shown);
    } else {
        switch (save_file(filename, model_image, model)) {
        case save_written:
            if (lights > max_lights) mexPrintf("Only the first %d lights were saved\n", max_lights);
            break;
        case save_cannot_open: cannot_open_message(filename); break;
        case save_cannot_write: mexPrintf("Cannot write output file: \"%s\"\n", filename); break;
        case save_no_memory: out_of_memory(); break;
        case save_partly_written: mexPrintf("The output file was only partly written: \"%s\"\n", filename); break;
        }
    }
    free(filename);
    delete model;
}
