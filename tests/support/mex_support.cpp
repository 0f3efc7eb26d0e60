#include "mex_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fixtures.h"
#include "mxnumeric.h"
#include "object_layout.h"

template <size_t N> static std::vector<std::string> name_list(const object_layout::Field (&table)[N])
{
    std::vector<std::string> names;
    for (const auto& f : table)
        names.emplace_back(f.name);
    return names;
}

const std::vector<std::string> object_fields = name_list(object_layout::object);
const std::vector<std::string> layer_fields = name_list(object_layout::layer);
const std::vector<std::string> light_fields = name_list(object_layout::light);

mexhost_behaviour test_host()
{
    static const mexhost_behaviour host = [] {
        const char* name = getenv("VISTREL_TEST_HOST");
        const mexhost_behaviour b = name && strcmp(name, "octave") == 0 ? mexhost_octave : mexhost_matlab;
        mexhost_act_as(b);
        return b;
    }();
    return host;
}

// Set before any test makes an array.
static const mexhost_behaviour chosen_host = test_host();

// The build's class folder, or the one VISTREL_MEX_DIR names (the release
// archive's test runs the suites on the plug-ins it unpacked).
static mexhost_plugin* plugin(const char* name)
{
    const char* dir = getenv("VISTREL_MEX_DIR");
    const std::string path = std::string(dir && *dir ? dir : VISTREL_MEX_DIR) + "/" + name;
    mexhost_plugin* p = mexhost_load(path.c_str());
    if (!p) ADD_FAILURE() << mexhost_error();
    return p;
}

// Loaded once and kept for the process, as MATLAB keeps a plug-in loaded.
mexhost_plugin* loader_plugin()
{
    static mexhost_plugin* p = plugin("vistrel" VISTREL_MEX_SUFFIX);
    return p;
}

mexhost_plugin* saver_plugin()
{
    static mexhost_plugin* p = plugin("serialize" VISTREL_MEX_SUFFIX);
    return p;
}

Call call(mexhost_plugin* plugin, std::initializer_list<const mxArray*> inputs, int nlhs)
{
    std::vector<const mxArray*> in(inputs);
    std::vector<mxArray*> out(static_cast<size_t>(nlhs > 1 ? nlhs : 1));
    const bool raised = mexhost_call(plugin, nlhs, out.data(), static_cast<int>(in.size()), in.data()) != 0;
    for (size_t k = 1; k < out.size(); k++)
        mxDestroyArray(out[k]);
    Call c{Array(out[0]), mexhost_output(), raised, mexhost_error_id(), mexhost_error(), {}, call_outcome()};
    for (size_t i = 0; i < mexhost_warning_count(); i++)
        c.warnings.emplace_back(mexhost_warning_id(i), mexhost_warning_message(i));
    if (raised) {
        EXPECT_EQ(c.out, nullptr) << "a call that raised gives no result";
    }
    return c;
}

Call load(const std::string& filename)
{
    Array name = text(filename);
    return call(loader_plugin(), {name.get()});
}

std::string save(const mxArray* obj, const std::string& filename)
{
    Array name = text(filename);
    Call c = call(saver_plugin(), {obj, name.get()}, 0);
    EXPECT_EQ(c.out, nullptr) << "serialize returns nothing";
    return c.outcome;
}

Array string_scalar(const std::string& s)
{
    return Array(mexhost_create_string_scalar(s.c_str()));
}

Array text(const std::string& s)
{
    return Array(mxCreateString(s.c_str()));
}

Array numbers(mxClassID cls, std::vector<mwSize> dims, const std::vector<double>& values)
{
    Array a(mxCreateNumericArray(dims.size(), dims.data(), cls, mxREAL));
    if (!mxnumeric::is_numeric(cls)) ADD_FAILURE() << "not a numeric class";
    for (size_t i = 0; i < values.size() && i < mxGetNumberOfElements(a.get()); i++)
        mxnumeric::store_value(cls, mxGetData(a.get()), i, values[i]);
    return a;
}

Array singles(std::vector<mwSize> dims, const std::vector<float>& values)
{
    Array a(mxCreateNumericArray(dims.size(), dims.data(), mxSINGLE_CLASS, mxREAL));
    EXPECT_EQ(values.size(), mxGetNumberOfElements(a.get()));
    if (!values.empty()) memcpy(mxGetData(a.get()), values.data(), values.size() * sizeof(float));
    return a;
}

void put_field(mxArray* s, mwIndex i, const char* name, mxArray* value)
{
    if (mxGetFieldNumber(s, name) < 0) mxAddField(s, name);
    mxArray* old = mxGetField(s, i, name);
    mxSetField(s, i, name, value);
    mxDestroyArray(old);
}

void put_field(mxArray* s, mwIndex i, const char* name, Array value)
{
    put_field(s, i, name, value.release());
}

std::string class_of(const mxArray* a)
{
    return a ? mxGetClassName(a) : "(missing)";
}

std::vector<mwSize> dims_of(const mxArray* a)
{
    if (!a) return {};
    const mwSize* d = mxGetDimensions(a);
    return std::vector<mwSize>(d, d + mxGetNumberOfDimensions(a));
}

std::string text_of(const mxArray* a)
{
    if (!a || !mxIsChar(a)) return "(not text)";
    std::vector<char> buf(mxGetNumberOfElements(a) * 3 + 1);
    mxGetString(a, buf.data(), buf.size());
    return buf.data();
}

std::vector<std::string> field_names(const mxArray* a)
{
    std::vector<std::string> names;
    for (int f = 0; f < mxGetNumberOfFields(a); f++)
        names.emplace_back(mxGetFieldNameByNumber(a, f));
    return names;
}

static void expect_singles(const mxArray* a, std::vector<mwSize> dims, const void* data, const char* what)
{
    SCOPED_TRACE(what);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(class_of(a), "single");
    ASSERT_EQ(dims_of(a), dims);
    EXPECT_EQ(0, memcmp(mxGetData(a), data, mxGetNumberOfElements(a) * 4));
}

static void expect_double(const mxArray* a, float v, const char* what)
{
    SCOPED_TRACE(what);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(class_of(a), "double");
    EXPECT_EQ(dims_of(a), (std::vector<mwSize>{1, 1}));
    EXPECT_EQ(mxGetScalar(a), static_cast<double>(v));
}

void expect_object_of_model(const mxArray* obj, const Vistrel& m, const std::string& filename, const char* type)
{
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(class_of(obj), "vistrel");
    EXPECT_TRUE(mxIsStruct(obj));
    ASSERT_EQ(dims_of(obj), (std::vector<mwSize>{1, 1}));
    ASSERT_EQ(field_names(obj), object_fields);
    EXPECT_EQ(text_of(mxGetField(obj, 0, "filename")), filename);
    EXPECT_EQ(text_of(mxGetField(obj, 0, "type")), type);

    const mxArray* layers = mxGetField(obj, 0, "layers");
    ASSERT_NE(layers, nullptr);
    EXPECT_EQ(class_of(layers), "struct");
    ASSERT_EQ(dims_of(layers), (std::vector<mwSize>{1, mwSize(m.nlayers)}));
    ASSERT_EQ(field_names(layers), layer_fields);
    for (int32_t i = 0; i < m.nlayers; i++) {
        const Layer& l = *m.layers[i];
        SCOPED_TRACE("layer " + std::to_string(i) + " " + l.name);
        const mwIndex e = static_cast<mwIndex>(i);
        EXPECT_EQ(text_of(mxGetField(layers, e, "name")), l.name);
        EXPECT_EQ(class_of(mxGetField(layers, e, "name")), "char");
        const mxArray* v = mxGetField(layers, e, "vertices");
        const mxArray* fi = mxGetField(layers, e, "facetidx");
        if (l.nvertices) {
            expect_singles(v, {3, mwSize(l.nvertices)}, l.vertices, "vertices");
            ASSERT_NE(fi, nullptr);
            EXPECT_EQ(class_of(fi), "int32");
            ASSERT_EQ(dims_of(fi), (std::vector<mwSize>{4, mwSize(l.nfacetidx)}));
            if (l.nfacetidx) {
                EXPECT_EQ(0, memcmp(mxGetData(fi), l.facetidx, size_t(l.nfacetidx) * sizeof(FacetIdx)));
            }
        } else {
            EXPECT_EQ(v, nullptr);
            EXPECT_EQ(fi, nullptr);
        }
        const mxArray* f = mxGetField(layers, e, "facets");
        if (l.nfacets) {
            // As in MATLAB, a single page drops its trailing singleton.
            std::vector<mwSize> dims = {3, 4};
            if (l.nfacets > 1) dims.push_back(mwSize(l.nfacets));
            expect_singles(f, dims, l.facets, "facets");
        } else {
            EXPECT_EQ(f, nullptr);
        }
        expect_singles(mxGetField(layers, e, "ambient"), {1, 3}, l.ambient, "ambient");
        expect_singles(mxGetField(layers, e, "diffuse"), {1, 3}, l.diffuse, "diffuse");
        expect_singles(mxGetField(layers, e, "specular"), {1, 3}, l.specular, "specular");
        expect_double(mxGetField(layers, e, "shininess"), l.shininess, "shininess");
        expect_double(mxGetField(layers, e, "shinystrength"), l.shinystrength, "shinystrength");
        expect_double(mxGetField(layers, e, "transparency"), l.transparency, "transparency");
        // No texture is the empty name.
        const mxArray* t = mxGetField(layers, e, "texturefile");
        EXPECT_EQ(class_of(t), "char");
        EXPECT_EQ(text_of(t), l.hastexture ? l.texturefile : "");
    }

    if (m.hascamera) {
        expect_singles(mxGetField(obj, 0, "campos"), {3, 1}, m.campos, "campos");
        expect_singles(mxGetField(obj, 0, "camtarget"), {3, 1}, m.camtarget, "camtarget");
    } else {
        EXPECT_EQ(mxGetField(obj, 0, "campos"), nullptr);
        EXPECT_EQ(mxGetField(obj, 0, "camtarget"), nullptr);
    }

    mwSize n = 0;
    while (n < max_lights && m.lights[n])
        n++;
    // No lights are a 0 x 1 struct array of the light fields.
    const mxArray* lights = mxGetField(obj, 0, "lights");
    ASSERT_NE(lights, nullptr);
    EXPECT_EQ(class_of(lights), "struct");
    ASSERT_EQ(dims_of(lights), (std::vector<mwSize>{n, 1}));
    ASSERT_EQ(field_names(lights), light_fields);
    for (mwSize i = 0; i < n; i++) {
        SCOPED_TRACE("light " + std::to_string(i));
        expect_singles(mxGetField(lights, i, "pos"), {3, 1}, m.lights[i]->pos, "pos");
        expect_singles(mxGetField(lights, i, "dir"), {3, 1}, m.lights[i]->dir, "dir");
    }
}

void expect_same_value(const mxArray* a, const mxArray* b, const std::vector<std::string>& skip,
                       const std::string& where)
{
    SCOPED_TRACE(where);
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (!a) return;
    ASSERT_EQ(class_of(a), class_of(b));
    ASSERT_EQ(dims_of(a), dims_of(b));
    ASSERT_EQ(mxIsComplex(a), mxIsComplex(b));
    if (mxIsStruct(a)) {
        ASSERT_EQ(field_names(a), field_names(b));
        for (mwIndex i = 0; i < mxGetNumberOfElements(a); i++)
            for (int f = 0; f < mxGetNumberOfFields(a); f++) {
                const std::string name = mxGetFieldNameByNumber(a, f);
                if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
                expect_same_value(mxGetFieldByNumber(a, i, f), mxGetFieldByNumber(b, i, f), skip,
                                  where + "(" + std::to_string(i + 1) + ")." + name);
            }
        return;
    }
    if (mxIsCell(a)) {
        for (mwIndex i = 0; i < mxGetNumberOfElements(a); i++)
            expect_same_value(mxGetFieldByNumber(a, i, 0), mxGetFieldByNumber(b, i, 0), skip,
                              where + "{" + std::to_string(i + 1) + "}");
        return;
    }
    const mwSize n = mxGetNumberOfElements(a);
    // Byte for byte, at the width of the class.
    const size_t size = mxnumeric::element_size(mxGetClassID(a));
    if (n) {
        EXPECT_EQ(0, memcmp(mxGetData(a), mxGetData(b), n * size));
    }
}

Array object_of(const Vistrel& m, const std::string& name, int form)
{
    TempFile file(name, image_of(m, form));
    Call c = load(file.path);
    EXPECT_EQ(c.outcome, "data size = " + std::to_string(read_file_bytes(file.path).size()) + "\n");
    return std::move(c.out);
}
