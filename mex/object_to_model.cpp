#include "object_to_model.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "messages.h"
#include "mexstring.h"
#include "model/growth.h"
#include "mxnumeric.h"
#include "object_layout.h"
#include "report.h"

using namespace vistrel;
using namespace object_layout;

namespace {

// Names the layer or light (numbered from 1, as MATLAB indexes) and the field
// that keeps the object from being saved.
struct Where {
    const char* what; // "Layer", "Light", or null for the object itself
    size_t index;
};

void refuse(Where w, const char* field, const char* problem)
{
    if (w.what)
        report::fail(message_ids::layout, "%s %lu: field \"%s\" %s\n", w.what, static_cast<unsigned long>(w.index + 1),
                     field, problem);
    else
        report::fail(message_ids::layout, "Field \"%s\" %s\n", field, problem);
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
        refuse(w, field, "is missing");
        return -1;
    }
    if (!is_real_numeric(*a)) {
        refuse(w, field, "is not a real numeric array");
        return -1;
    }
    if (mxIsSparse(*a)) {
        refuse(w, field, "is a sparse array; it must be full");
        return -1;
    }
    if (mxGetNumberOfElements(*a) < need) {
        refuse(w, field, need == 1 ? "is empty" : "has fewer than 3 values");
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
        refuse(w, field.name, problem);
        return -1;
    }
    const size_t n = mxGetNumberOfElements(a) / per;
    if (n == 0) return 0;
    if (n > INT32_MAX) {
        refuse(w, field.name, "has more values than a layer can hold");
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
            refuse(w, field.name, "holds a value that is not a 32-bit integer");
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
        refuse(w, name_field, name ? "is not a string" : "is missing");
        return -1;
    }
    // A longer name is cut to the record's 63 bytes, whole characters only.
    switch (name_of_array(name, l.name)) {
    case TextStatus::whole:
    case TextStatus::holds_nul: break;
    case TextStatus::no_memory: out_of_memory(); return -1;
    case TextStatus::not_converted: refuse(w, name_field, "cannot be converted to text"); return -1;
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

} // namespace

void out_of_memory()
{
    report::fail(message_ids::memory, "%s", out_of_memory_message);
}

int take_model(const mxArray* obj, Vistrel& model, size_t& lights)
{
    // A struct array without elements has no first element to read: Octave
    // would read its fields from outside the array.
    const mxArray* layers = mxGetNumberOfElements(obj) ? field_value(obj, 0, object[fLayers].name) : nullptr;
    if (!layers) {
        report::fail(message_ids::layout, "Cannot find layer member\n");
        return -1;
    }
    const size_t n = mxGetNumberOfElements(layers);
    // A 1x0 struct array means no layers; anything else must have elements
    // with fields.
    if (n > 0 && !mxIsStruct(layers)) {
        refuse(Where{nullptr, 0}, object[fLayers].name, "is not a struct array");
        return -1;
    }
    if (n > INT32_MAX) {
        refuse(Where{nullptr, 0}, object[fLayers].name, "has more elements than a model can hold");
        return -1;
    }
    if (n > 0) {
        // Sized as the growth policy sizes a layer list, so append_layer
        // may still add to it.
        model.layers = static_cast<Layer**>(calloc(growth::capacity_of(n), sizeof(Layer*)));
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
            refuse(Where{nullptr, 0}, object[fLights].name, "is not a struct array");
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

const mxArray* model_and_name(int nrhs, const mxArray* prhs[], int most, const char* form)
{
    if (nrhs < 2) {
        report::fail(message_ids::arguments, "Must pass in a model & a filename\n");
        return nullptr;
    }
    if (nrhs > most) {
        report::fail(message_ids::arguments, "Too many arguments: %s, not %d values\n", form, nrhs);
        return nullptr;
    }
    if (!mxIsStruct(prhs[0])) {
        report::fail(message_ids::arguments, "First argument must be of type Vistrel\n");
        return nullptr;
    }
    const mxArray* name = char_value(prhs[1]);
    if (!name) {
        report::fail(message_ids::arguments, "Second argument must be a string\n");
        return nullptr;
    }
    if (!is_text_row(name)) {
        report::fail(message_ids::arguments, "Second argument must be a string, not a %s char array\n",
                     shape_of(name).text);
        return nullptr;
    }
    return name;
}

char* output_file_name(const mxArray* a)
{
    const Text name = text_of_array(a);
    switch (name.status) {
    case TextStatus::whole: return name.s;
    case TextStatus::holds_nul: report::fail(message_ids::arguments, "%s", nul_in_file_name_message); break;
    case TextStatus::no_memory: out_of_memory(); break;
    case TextStatus::not_converted: {
        // The message shows as much of the name as a name buffer holds, when
        // the host fills a buffer too short (MATLAB does).
        char shown[256];
        shown[0] = 0;
        mxGetString(a, shown, sizeof shown);
        shown[sizeof shown - 1] = 0;
        report::fail(message_ids::write, "Cannot open output file: \"%s\"\n", shown);
        break;
    }
    }
    free(name.s);
    return nullptr;
}
