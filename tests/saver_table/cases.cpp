#include "cases.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "mxnumeric.h"
#include "object_layout.h"

namespace saver_table {

const char existing_content[] = "keep me\n";
const char done_file[] = "table.done";

Layer* new_layer(const char* name)
{
    auto* l = static_cast<Layer*>(calloc(1, sizeof(Layer)));
    if (!l) abort();
    snprintf(l->name, sizeof l->name, "%s", name);
    return l;
}

void add_layer(Vistrel& m, Layer* l)
{
    auto** layers = static_cast<Layer**>(realloc(m.layers, (static_cast<size_t>(m.nlayers) + 1) * sizeof(Layer*)));
    if (!layers) abort();
    m.layers = layers;
    m.layers[m.nlayers++] = l;
}

void add_light(Vistrel& m, Light light)
{
    if (m.nlights >= max_lights) abort();
    auto* l = static_cast<Light*>(malloc(sizeof(Light)));
    if (!l) abort();
    *l = light;
    m.lights[m.nlights++] = l;
}

namespace {

template <typename T> void fill(T*& p, int32_t& n, std::initializer_list<T> values)
{
    n = static_cast<int32_t>(values.size());
    p = static_cast<T*>(malloc(values.size() * sizeof(T)));
    if (!p) abort();
    memcpy(p, values.begin(), values.size() * sizeof(T));
}

void material(Layer* l, float base)
{
    for (int k = 0; k < 3; k++) {
        l->ambient[k] = base + 0.125f * float(k);
        l->diffuse[k] = base + 0.25f * float(k);
        l->specular[k] = 1 - base - 0.0625f * float(k);
    }
    l->shininess = base * 100;
    l->shinystrength = base / 2;
    l->transparency = base / 4;
}

Layer* mesh_layer(const char* name)
{
    Layer* l = new_layer(name);
    fill<Vertex>(l->vertices, l->nvertices, {{0, 0, 0}, {1.5f, 0, 0}, {1.5f, 2.25f, 0}, {0, 2.25f, -3}});
    fill<FacetIdx>(l->facetidx, l->nfacetidx, {{{1, 2, 3, -1}}, {{1, 3, 4, 2}}});
    material(l, 0.5f);
    return l;
}

Layer* facets_layer(const char* name, int n)
{
    Layer* l = new_layer(name);
    l->nfacets = n;
    l->facets = static_cast<Facet*>(calloc(static_cast<size_t>(n), sizeof(Facet)));
    if (!l->facets) abort();
    for (int f = 0; f < n; f++)
        for (int c = 0; c < 4; c++)
            l->facets[f].corner[c] = {float(f), float(c), float(f * c) - 0.5f};
    material(l, 0.25f);
    return l;
}

Layer* points_layer(const char* name)
{
    Layer* l = new_layer(name);
    fill<Vertex>(l->vertices, l->nvertices, {{-1, -2, -3}, {4, 5, 6.75f}});
    material(l, 0.75f);
    return l;
}

Vistrel* small_model()
{
    auto* m = new Vistrel();
    add_layer(*m, mesh_layer("small"));
    return m;
}

// Layers of every kind: an indexed mesh that also has a free facet, free
// facets alone, vertices alone, an empty layer and a textured one; three
// lights and a camera.
Vistrel* full_model_made()
{
    auto* m = new Vistrel();
    Layer* mesh = mesh_layer("mesh");
    fill<Facet>(mesh->facets, mesh->nfacets, {{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}}}});
    add_layer(*m, mesh);
    add_layer(*m, facets_layer("free facets", 3));
    add_layer(*m, points_layer("points"));
    Layer* empty = new_layer("empty");
    add_layer(*m, empty);
    Layer* wood = mesh_layer("wood");
    wood->hastexture = 1;
    snprintf(wood->texturefile, sizeof wood->texturefile, "wood.png");
    add_layer(*m, wood);
    add_light(*m, {{1, 2, 3}, {0, 0, -1}});
    add_light(*m, {{-4, 5, 6}, {0.5f, 0.5f, 0}});
    add_light(*m, {{0, 0, 10}, {0, -1, 0}});
    const float pos[3] = {10, 20, 30}, target[3] = {0, 0.5f, -1};
    memcpy(m->campos, pos, sizeof pos);
    memcpy(m->camtarget, target, sizeof target);
    m->hascamera = true;
    return m;
}

Vistrel* lights_and_camera_only()
{
    auto* m = new Vistrel();
    add_light(*m, {{1, 1, 1}, {-1, -1, -1}});
    m->campos[0] = 5;
    m->hascamera = true;
    return m;
}

Vistrel* vertices_only()
{
    auto* m = new Vistrel();
    add_layer(*m, points_layer("points"));
    return m;
}

Vistrel* facets_only()
{
    auto* m = new Vistrel();
    add_layer(*m, facets_layer("facets", 3));
    return m;
}

// Facet arrays just below and just above the size of the pieces the image
// is written in, so that it goes out in several.
Vistrel* many_pieces_made()
{
    auto* m = new Vistrel();
    constexpr int per_piece = static_cast<int>(image_piece_size / sizeof(Facet));
    add_layer(*m, facets_layer("below a piece", per_piece));
    add_layer(*m, mesh_layer("between"));
    add_layer(*m, facets_layer("above a piece", per_piece + 1));
    add_light(*m, {{1, 2, 3}, {0, 0, -1}});
    return m;
}

Vistrel* textured()
{
    auto* m = new Vistrel();
    Layer* l = mesh_layer("textured");
    l->hastexture = 1;
    snprintf(l->texturefile, sizeof l->texturefile, "stone.bmp");
    add_layer(*m, l);
    return m;
}

Vistrel* ten_lights()
{
    auto* m = new Vistrel();
    add_layer(*m, mesh_layer("lit"));
    for (int i = 0; i < max_lights; i++)
        add_light(*m, {{float(i), 0, 0}, {0, float(i), 0}});
    return m;
}

// Replaces a field's value (adding the field if needed), destroying the old.
void replace_field(mxArray* s, mwIndex i, const char* name, mxArray* value)
{
    if (mxGetFieldNumber(s, name) < 0) mxAddField(s, name);
    mxArray* old = mxGetField(s, i, name);
    mxSetField(s, i, name, value);
    mxDestroyArray(old);
}

mxArray* singles(mwSize m, mwSize n, const void* data)
{
    mxArray* a = mxCreateNumericMatrix(m, n, mxSINGLE_CLASS, mxREAL);
    if (m != 0 && n != 0) memcpy(mxGetData(a), data, m * n * sizeof(float));
    return a;
}

// A double array of the same size holding the values of a single or int32 one.
mxArray* widened(const mxArray* a)
{
    const mwSize n = mxGetNumberOfElements(a);
    mxArray* d = mxCreateDoubleMatrix(mxGetDimensions(a)[0], n / mxGetDimensions(a)[0], mxREAL);
    auto* out = static_cast<double*>(mxGetData(d));
    for (mwSize k = 0; k < n; k++)
        out[k] = mxnumeric::value_at(mxGetClassID(a), mxGetData(a), k);
    return d;
}

mxArray* layers_of(mxArray* obj)
{
    return mxGetField(obj, 0, "layers");
}

void drop_camera(Vistrel& m)
{
    m.hascamera = false;
    memset(m.campos, 0, sizeof m.campos);
    memset(m.camtarget, 0, sizeof m.camtarget);
}

void campos_alone(mxArray* obj)
{
    replace_field(obj, 0, "camtarget", nullptr);
}

void scalars_as_typed(mxArray* obj)
{
    replace_field(layers_of(obj), 0, "shininess", mxCreateDoubleScalar(0.1));
    replace_field(layers_of(obj), 0, "transparency", mxCreateDoubleScalar(1.0 / 3));
}

void scalars_narrowed(Vistrel& m)
{
    m.layers[0]->shininess = static_cast<float>(0.1);
    m.layers[0]->transparency = static_cast<float>(1.0 / 3);
}

void twelve_lights(mxArray* obj)
{
    const char* names[] = {"pos", "dir"};
    mxArray* lights = mxCreateStructMatrix(12, 1, 2, names);
    for (mwIndex i = 0; i < 12; i++) {
        const float pos[3] = {float(i), 0, 0}, dir[3] = {0, float(i), 0};
        mxSetField(lights, i, "pos", singles(3, 1, pos));
        mxSetField(lights, i, "dir", singles(3, 1, dir));
    }
    replace_field(obj, 0, "lights", lights);
}

// What people type: doubles where the loader makes single and int32 arrays.
void as_doubles(mxArray* obj)
{
    mxArray* layers = layers_of(obj);
    for (const char* f : {"vertices", "facetidx", "ambient"})
        replace_field(layers, 0, f, widened(mxGetField(layers, 0, f)));
    mxArray* lights = mxGetField(obj, 0, "lights");
    replace_field(lights, 1, "pos", widened(mxGetField(lights, 1, "pos")));
    replace_field(obj, 0, "campos", widened(mxGetField(obj, 0, "campos")));
}

void second_ambient_missing(mxArray* obj)
{
    replace_field(layers_of(obj), 1, "ambient", nullptr);
}

void index_fraction(mxArray* obj)
{
    mxArray* fi = mxCreateDoubleMatrix(4, 1, mxREAL);
    const double v[4] = {1, 2, 1.5, -1};
    memcpy(mxGetData(fi), v, sizeof v);
    replace_field(layers_of(obj), 0, "facetidx", fi);
}

void light_dir_short(mxArray* obj)
{
    const float two[2] = {1, 2};
    replace_field(mxGetField(obj, 0, "lights"), 0, "dir", singles(1, 2, two));
}

// A layer name longer than the record's 63 bytes, read by its length.
void long_name(mxArray* obj)
{
    replace_field(layers_of(obj), 0, "name", mxCreateString(std::string(64, 'n').c_str()));
}

void name_cut(Vistrel& m)
{
    memset(m.layers[0]->name, 'n', 63);
    m.layers[0]->name[63] = 0;
}

// Vertices as rows, as patch takes them: read by count they would be scrambled.
void vertices_as_rows(mxArray* obj)
{
    replace_field(layers_of(obj), 0, "vertices", mxCreateNumericMatrix(4, 3, mxSINGLE_CLASS, mxREAL));
}

// A sparse array holds only its nonzero values, far fewer than its elements.
void sparse_vertices(mxArray* obj)
{
    replace_field(layers_of(obj), 0, "vertices", mxCreateSparse(3, 100000, 1, mxREAL));
}

} // namespace

mxArray* make_object(mxArray* s)
{
    mxArray* name = mxCreateString("vistrel");
    mxArray* in[2] = {s, name};
    mxArray* out[1] = {nullptr};
    mexCallMATLAB(1, out, 2, in, "class");
    mxDestroyArray(s);
    mxDestroyArray(name);
    if (!out[0]) abort();
    return out[0];
}

Vistrel* full_model()
{
    return full_model_made();
}

Vistrel* many_pieces()
{
    return many_pieces_made();
}

Vistrel* second_model()
{
    return full_model();
}

using I = Inputs;
using T = Target;

// clang-format off
const Case cases[] = {
    {"full_model", full_model, nullptr, nullptr, I::object_and_name, T::absent, true, false, "", nullptr},
    {"overwrites_existing", small_model, nullptr, nullptr, I::object_and_name, T::existing, true, false, "", nullptr},
    {"overwrites_2gib_file", small_model, nullptr, nullptr, I::object_and_name, T::existing_2gib, true, false, "",
     nullptr},
    {"saved_twice", small_model, nullptr, nullptr, I::object_and_name, T::absent, true, true, "", nullptr},
    {"one_argument", full_model, nullptr, nullptr, I::object_alone, T::existing, false, false,
     "error vistrel:arguments: Must pass in a model & a filename\n", nullptr},
    {"first_not_struct", full_model, nullptr, nullptr, I::number_and_name, T::absent, false, false,
     "error vistrel:arguments: First argument must be of type Vistrel\n", nullptr},
    {"name_not_string", full_model, nullptr, nullptr, I::object_and_number, T::absent, false, false,
     "error vistrel:arguments: Second argument must be a string\n", nullptr},
    // vistrel()'s object: an empty model, which a .vsl file holds like any.
    {"empty_object", nullptr, nullptr, nullptr, I::object_and_name, T::existing, true, false, "", nullptr},
    {"layers_1x0", lights_and_camera_only, nullptr, nullptr, I::object_and_name, T::absent, true, false, "", nullptr},
    {"facetidx_4x0", vertices_only, nullptr, nullptr, I::object_and_name, T::absent, true, false, "", nullptr},
    {"facets_3x4xn", facets_only, nullptr, nullptr, I::object_and_name, T::absent, true, false, "", nullptr},
    {"many_pieces", many_pieces, nullptr, nullptr, I::object_and_name, T::absent, true, false, "", nullptr},
    {"campos_alone", full_model, campos_alone, drop_camera, I::object_and_name, T::absent, true, false, "", nullptr},
    {"no_lights", small_model, nullptr, nullptr, I::object_and_name, T::absent, true, false, "", nullptr},
    {"scalars_narrowed", small_model, scalars_as_typed, scalars_narrowed, I::object_and_name, T::absent, true, false,
     "", nullptr},
    {"texturefile_ignored", textured, nullptr, nullptr, I::object_and_name, T::absent, true, false, "", nullptr},
    {"more_than_ten_lights", ten_lights, twelve_lights, nullptr, I::object_and_name, T::absent, true, false,
     "warning vistrel:write:lights: Only the first 10 lights were saved\n", nullptr},
    {"values_converted", full_model, as_doubles, nullptr, I::object_and_name, T::absent, true, false, "", nullptr},
    {"refused_missing_field", full_model, second_ambient_missing, nullptr, I::object_and_name, T::existing, false,
     false, "error vistrel:layout: Layer 2: field \"ambient\" is missing\n", nullptr},
    {"refused_index_fraction", full_model, index_fraction, nullptr, I::object_and_name, T::existing, false, false,
     "error vistrel:layout: Layer 1: field \"facetidx\" holds a value that is not a 32-bit integer\n", nullptr},
    {"refused_light", full_model, light_dir_short, nullptr, I::object_and_name, T::absent, false, false,
     "error vistrel:layout: Light 1: field \"dir\" has fewer than 3 values\n", nullptr},
    {"long_name_cut", small_model, long_name, name_cut, I::object_and_name, T::absent, true, false, "", nullptr},
    {"refused_vertices_as_rows", small_model, vertices_as_rows, nullptr, I::object_and_name, T::existing, false,
     false, "error vistrel:layout: Layer 1: field \"vertices\" must have 3 rows (3 x N)\n", nullptr},
    {"refused_sparse", small_model, sparse_vertices, nullptr, I::object_and_name, T::existing, false, false,
     "error vistrel:layout: Layer 1: field \"vertices\" is a sparse array; it must be full\n", nullptr},
    // Windows gives no reason of the system's where it cannot open a file.
    {"cannot_open_in_missing_dir", small_model, nullptr, nullptr, I::object_and_name, T::in_missing_directory, false,
     false,
     "error vistrel:write: Cannot open output file: \"missing/cannot_open_in_missing_dir.vsl\": No such file or "
     "directory\n",
     "error vistrel:write: Cannot open output file: \"missing/cannot_open_in_missing_dir.vsl\"\n"},
    {"cannot_open_directory", small_model, nullptr, nullptr, I::object_and_name, T::directory, false, false,
     "error vistrel:write: Cannot open output file: \"cannot_open_directory.vsl\": Is a directory\n",
     "error vistrel:write: Cannot open output file: \"cannot_open_directory.vsl\"\n"},
    {"too_many_arguments", small_model, nullptr, nullptr, I::object_name_and_number, T::absent, false, false,
     "error vistrel:arguments: Too many arguments: serialize takes a model and a file name, not 3 values\n",
     nullptr},
};
// clang-format on
const size_t case_count = sizeof cases / sizeof cases[0];

std::string target_of(const Case& c)
{
    const std::string file = std::string(c.name) + ".vsl";
    return c.target == Target::in_missing_directory ? "missing/" + file : file;
}

std::string printed_file_of(const Case& c)
{
    return std::string(c.name) + ".printed";
}

mxArray* object_of_model(const Vistrel* m, const char* filename, const char* type)
{
    using namespace object_layout;
    mxArray* obj = mxCreateStructMatrix(1, 1, nFields, fieldNames.names);
    // The empty object holds the layout's empty values, as a model without
    // layers and lights does.
    if (!m) {
        mxSetField(obj, 0, "filename", mxCreateString(""));
        mxSetField(obj, 0, "layers", mxCreateStructMatrix(1, 0, nLayerFields, lFieldNames.names));
        mxSetField(obj, 0, "type", mxCreateString(""));
        mxSetField(obj, 0, "lights", mxCreateStructMatrix(0, 1, nLightFields, lightFieldNames.names));
        return make_object(obj);
    }

    mxArray* layers = mxCreateStructMatrix(1, static_cast<mwSize>(m->nlayers), nLayerFields, lFieldNames.names);
    for (int32_t i = 0; i < m->nlayers; i++) {
        const Layer& l = *m->layers[i];
        const mwIndex e = static_cast<mwIndex>(i);
        mxSetField(layers, e, "name", mxCreateString(l.name));
        if (l.nvertices) {
            mxSetField(layers, e, "vertices", singles(3, static_cast<mwSize>(l.nvertices), l.vertices));
            mxArray* fi = mxCreateNumericMatrix(4, static_cast<mwSize>(l.nfacetidx), mxINT32_CLASS, mxREAL);
            if (l.nfacetidx) memcpy(mxGetData(fi), l.facetidx, size_t(l.nfacetidx) * sizeof(FacetIdx));
            mxSetField(layers, e, "facetidx", fi);
        }
        if (l.nfacets) {
            const mwSize dims[3] = {3, 4, static_cast<mwSize>(l.nfacets)};
            mxArray* f = mxCreateNumericArray(3, dims, mxSINGLE_CLASS, mxREAL);
            memcpy(mxGetData(f), l.facets, size_t(l.nfacets) * sizeof(Facet));
            mxSetField(layers, e, "facets", f);
        }
        mxSetField(layers, e, "ambient", singles(1, 3, l.ambient));
        mxSetField(layers, e, "diffuse", singles(1, 3, l.diffuse));
        mxSetField(layers, e, "specular", singles(1, 3, l.specular));
        mxSetField(layers, e, "shininess", mxCreateDoubleScalar(l.shininess));
        mxSetField(layers, e, "shinystrength", mxCreateDoubleScalar(l.shinystrength));
        mxSetField(layers, e, "transparency", mxCreateDoubleScalar(l.transparency));
        mxSetField(layers, e, "texturefile", mxCreateString(l.hastexture ? l.texturefile : ""));
    }
    mxSetField(obj, 0, "filename", mxCreateString(filename));
    mxSetField(obj, 0, "layers", layers);
    mxSetField(obj, 0, "type", mxCreateString(type));
    if (m->hascamera) {
        mxSetField(obj, 0, "campos", singles(3, 1, m->campos));
        mxSetField(obj, 0, "camtarget", singles(3, 1, m->camtarget));
    }
    mwSize n = 0;
    while (n < max_lights && m->lights[n])
        n++;
    mxArray* lights = mxCreateStructMatrix(n, 1, nLightFields, lightFieldNames.names);
    for (mwIndex i = 0; i < n; i++) {
        mxSetField(lights, i, "pos", singles(3, 1, m->lights[i]->pos));
        mxSetField(lights, i, "dir", singles(3, 1, m->lights[i]->dir));
    }
    mxSetField(obj, 0, "lights", lights);
    return make_object(obj);
}

namespace {

void dump_into(std::string& out, const mxArray* a, const std::string& indent)
{
    out += indent;
    if (!a) {
        out += "none\n";
        return;
    }
    out += mxGetClassName(a);
    const mwSize* dims = mxGetDimensions(a);
    // Appended piece by piece: GCC 12 misreads a concatenation of temporaries
    // here as an overlapping copy (-Wrestrict).
    for (mwSize k = 0; k < mxGetNumberOfDimensions(a); k++) {
        out += k ? 'x' : ' ';
        out += std::to_string(dims[k]);
    }
    if (mxIsStruct(a)) {
        out += "\n";
        const int nfields = mxGetNumberOfFields(a);
        for (mwIndex i = 0; i < mxGetNumberOfElements(a); i++)
            for (int f = 0; f < nfields; f++) {
                out += indent;
                out += '(';
                out += std::to_string(i + 1);
                out += ").";
                out += mxGetFieldNameByNumber(a, f);
                out += ":\n";
                dump_into(out, mxGetFieldByNumber(a, i, f), indent + "  ");
            }
        return;
    }
    if (mxIsComplex(a)) out += " complex";
    const auto* p = static_cast<const unsigned char*>(mxGetData(a));
    const size_t n = p ? mxGetNumberOfElements(a) * mxnumeric::element_size(mxGetClassID(a)) : 0;
    out += " ";
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) {
        out += hex[p[i] >> 4];
        out += hex[p[i] & 15];
    }
    out += "\n";
}

} // namespace

std::string dump_of(const mxArray* a)
{
    std::string out;
    dump_into(out, a, "");
    return out;
}

std::string image(const Vistrel& m, int form)
{
    void* data = nullptr;
    int len = 0;
    if (m.serialize(&data, len, form) != 0) abort();
    std::string out(static_cast<const char*>(data), static_cast<size_t>(len));
    free(data);
    return out;
}

} // namespace saver_table
