// The class constructor plug-in: vistrel(), vistrel(s) and vistrel(filename).
#include <cstdlib>
#include <cstring>
#include <memory>

#include "formats/formats.h"
#include "layout_check.h"
#include "messages.h"
#include "mex.h"
#include "mexstring.h"
#include "object_layout.h"
#include "report.h"
#include "vistrel/model.h"

using namespace vistrel;

namespace {

using namespace object_layout;

// The one place where the struct becomes an object. GNU Octave has no
// class() for such objects, so its build hands back the struct itself.
void make_class(mxArray* out[], mxArray* s)
{
#ifdef VISTREL_RETURN_STRUCT
    out[0] = s;
#else
    mxArray* in[2] = {s, mxCreateString("vistrel")};
    mexCallMATLAB(1, out, 2, in, "class");
#endif
}

// The records are the columns of the arrays, so each array is one copy.
static_assert(values_per_record(layer[lVertices]) * 4 == sizeof(Vertex));
static_assert(values_per_record(layer[lFacetidx]) * 4 == sizeof(FacetIdx));
static_assert(values_per_record(layer[lFacets]) * 4 == sizeof(Facet));
static_assert(values_per_record(layer[lAmbient]) == 3 && values_per_record(object[fCampos]) == 3 &&
              values_per_record(light[gPos]) == 3);
mxArray* numeric_array(mxClassID cls, const void* src, size_t bytes, mwSize ndim, const mwSize* dims)
{
    mxArray* a = mxCreateNumericArray(ndim, dims, cls, mxREAL);
    if (bytes) memcpy(mxGetData(a), src, bytes);
    return a;
}

// A colour (a row) or a point (a column) in the layout's shape for field f.
mxArray* triple(const Field& f, const float (&v)[3])
{
    const mwSize dims[] = {static_cast<mwSize>(f.dims[0]), static_cast<mwSize>(f.dims[1])};
    return numeric_array(mxSINGLE_CLASS, v, sizeof v, 2, dims);
}

// A name field as text; bounded even if a reader left it without a NUL.
mxArray* text_of(const char (&field)[64])
{
    char text[sizeof field + 1];
    memcpy(text, field, sizeof field);
    text[sizeof field] = 0;
    return mxCreateString(text);
}

// A layer's element arrays, released once the object holds their copies:
// the model and the object are then never whole at once, so the call's peak
// is the larger of the two rather than their sum.
void release_arrays(Layer& l)
{
    free(l.vertices);
    free(l.facets);
    free(l.facetidx);
    l.vertices = nullptr;
    l.facets = nullptr;
    l.facetidx = nullptr;
    l.nvertices = l.nfacets = l.nfacetidx = 0;
}

mxArray* layer_array(Vistrel& model)
{
    mxArray* layers = mxCreateStructMatrix(1, static_cast<mwSize>(model.nlayers), nLayerFields, lFieldNames.names);
    for (int32_t i = 0; i < model.nlayers; i++) {
        Layer& l = *model.layers[i];
        const mwIndex e = static_cast<mwIndex>(i);
        mxSetFieldByNumber(layers, e, lName, text_of(l.name));
        mxSetFieldByNumber(layers, e, lAmbient, triple(layer[lAmbient], l.ambient));
        mxSetFieldByNumber(layers, e, lDiffuse, triple(layer[lDiffuse], l.diffuse));
        mxSetFieldByNumber(layers, e, lSpecular, triple(layer[lSpecular], l.specular));
        mxSetFieldByNumber(layers, e, lShininess, mxCreateDoubleScalar(l.shininess));
        mxSetFieldByNumber(layers, e, lShinystrength, mxCreateDoubleScalar(l.shinystrength));
        mxSetFieldByNumber(layers, e, lTransparency, mxCreateDoubleScalar(l.transparency));
        // A layer without a texture has the empty name, as text like any other.
        mxSetFieldByNumber(layers, e, lTexturefile, l.hastexture ? text_of(l.texturefile) : mxCreateString(""));
        if (l.nvertices) {
            const mwSize nv = static_cast<mwSize>(l.nvertices), ni = static_cast<mwSize>(l.nfacetidx);
            const mwSize vdims[] = {static_cast<mwSize>(layer[lVertices].dims[0]), nv};
            const mwSize idims[] = {static_cast<mwSize>(layer[lFacetidx].dims[0]), ni};
            mxSetFieldByNumber(layers, e, lVertices,
                               numeric_array(mxSINGLE_CLASS, l.vertices, nv * sizeof(Vertex), 2, vdims));
            mxSetFieldByNumber(layers, e, lFacetidx,
                               numeric_array(mxINT32_CLASS, l.facetidx, ni * sizeof(FacetIdx), 2, idims));
        }
        if (l.nfacets) {
            const mwSize nf = static_cast<mwSize>(l.nfacets);
            const mwSize dims[] = {static_cast<mwSize>(layer[lFacets].dims[0]),
                                   static_cast<mwSize>(layer[lFacets].dims[1]), nf};
            mxSetFieldByNumber(layers, e, lFacets,
                               numeric_array(mxSINGLE_CLASS, l.facets, nf * sizeof(Facet), 3, dims));
        }
        release_arrays(l);
    }
    return layers;
}

// The lights of the filled slots; the importers fill slots without keeping
// nlights.
mxArray* light_array(const Vistrel& model)
{
    const mwSize n = static_cast<mwSize>(model.filled_lights());
    mxArray* lights = mxCreateStructMatrix(n, 1, nLightFields, lightFieldNames.names);
    for (mwSize i = 0; i < n; i++) {
        mxSetFieldByNumber(lights, i, gPos, triple(light[gPos], model.lights[i]->pos));
        mxSetFieldByNumber(lights, i, gDir, triple(light[gDir], model.lights[i]->dir));
    }
    return lights;
}

// The object of a model read from `filename` (null: of none, as vistrel()
// makes it). Every field holds a value of the layout: no layers and no
// lights are struct arrays of their fields without elements, no name the
// empty text; only a camera not given is left unset ([]).
void make_object(mxArray* out[], Vistrel* model, const char* filename)
{
    mxArray* s = mxCreateStructMatrix(1, 1, nFields, fieldNames.names);
    out[0] = s;
    mxSetFieldByNumber(s, 0, fFilename, mxCreateString(filename));
    mxSetFieldByNumber(s, 0, fLayers,
                       model ? layer_array(*model) : mxCreateStructMatrix(1, 0, nLayerFields, lFieldNames.names));
    mxSetFieldByNumber(s, 0, fType, mxCreateString(model ? model->model_type() : ""));
    if (model && model->hascamera) {
        mxSetFieldByNumber(s, 0, fCampos, triple(object[fCampos], model->campos));
        mxSetFieldByNumber(s, 0, fCamtarget, triple(object[fCamtarget], model->camtarget));
    }
    mxSetFieldByNumber(s, 0, fLights,
                       model ? light_array(*model) : mxCreateStructMatrix(0, 1, nLightFields, lightFieldNames.names));
    make_class(out, s);
}

// vistrel(), vistrel(s) and vistrel(filename): true once the object is in
// out[0], false after the reason was given. All the call holds is released
// as this returns, so that the error can end the call.
bool construct(mxArray* out[], int nrhs, const mxArray* prhs[])
{
    if (nrhs > 1) {
        report::fail(message_ids::arguments,
                     "Too many arguments: vistrel takes a file name or a struct, not %d values\n", nrhs);
        return false;
    }
    if (nrhs < 1) {
        make_object(out, nullptr, "");
        return true;
    }
    // An object of the class is one already: a copy of it.
    if (mxIsClass(prhs[0], "vistrel")) {
        out[0] = mxDuplicateArray(prhs[0]);
        return true;
    }
    if (mxIsStruct(prhs[0])) {
        if (!layout_check::is_object_layout(prhs[0])) return false;
        // class() only reads its input; MATLAB's interface merely lacks the const.
        make_class(out, const_cast<mxArray*>(prhs[0]));
        return true;
    }
    const mxArray* given = char_value(prhs[0]);
    if (!given) {
        report::fail(message_ids::arguments, "First argument should be a filename\n");
        return false;
    }
    if (!is_text_row(given)) {
        report::fail(message_ids::arguments, "First argument should be a filename, not a %s char array\n",
                     shape_of(given).text);
        return false;
    }
    const Text name = text_of_array(given);
    std::unique_ptr<char, Free> filename(name.s);
    switch (name.status) {
    case TextStatus::whole: break;
    case TextStatus::holds_nul: report::fail(message_ids::arguments, "%s", nul_in_file_name_message); return false;
    case TextStatus::no_memory: report::fail(message_ids::memory, "%s", out_of_memory_message); return false;
    case TextStatus::not_converted:
        report::fail(message_ids::arguments, "First argument should be a filename\n");
        return false;
    }
    // The same reader choice and messages as the command-line tool. The model
    // is held so that it is deleted however the call ends, also when the host
    // raises an error out of an mx function.
    std::unique_ptr<Vistrel> model(load_file(filename.get(), report::log));
    if (!model) return false;
    make_object(out, model.get(), filename.get());
    return true;
}

} // namespace

void mexFunction(int, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    report::begin(message_ids::reader);
    const bool done = construct(plhs, nrhs, prhs);
    // The call's last act: the error of a failure, or the warnings of a read.
    report::finish(done, message_ids::read);
}
