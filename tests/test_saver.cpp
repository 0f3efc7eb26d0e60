// The save plug-in serialize.mexa64, called through the stand-in runtime.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>

#include "fixtures.h"
#include "mex_support.h"

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using Model = std::unique_ptr<Vistrel>;
namespace fs = std::filesystem;

// Each test hands an object or struct to the saver plug-in and compares the bytes on disk with
// image_of() of a model that states the expected result, so what is expected comes from a C++
// model and not from the plug-in. SetUp makes a directory for the test and names a target in it
// that does not exist yet. Tests then use expect_only() to show that a save left no other file
// behind, and TearDown removes the directory and checks that no array is still alive.
class Saver : public testing::Test {
  protected:
    void SetUp() override
    {
        dir = temp_dir() + "/" + testing::UnitTest::GetInstance()->current_test_info()->name();
        // A parameterized test's name holds a slash, as in "SavesTheModelTheFieldsMean/unchanged",
        // which would make a nested directory. It becomes an underscore. The comparison spares
        // temp_dir() and the separator right behind it, which sits at index temp_dir().size().
        for (char& c : dir)
            if (c == '/' && &c > dir.data() + temp_dir().size()) c = '_';
        fs::create_directories(dir);
        target = dir + "/out.vsl";
    }
    void TearDown() override
    {
        fs::remove_all(dir);
        // The arrays a test holds in local variables are gone by the time TearDown runs, so a
        // count above 0 means that a plug-in or a helper kept one, also on a path that ended in an
        // error.
        EXPECT_EQ(mexhost_live_arrays(), 0u);
    }
    // The directory holds nothing but these names.
    void expect_only(std::vector<std::string> names)
    {
        // Only the top level is listed, so what lies in a subdirectory has to be checked by the
        // test itself.
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(dir))
            found.push_back(e.path().filename());
        // The order in which a directory is listed is unspecified, so both sides are sorted before
        // they are compared.
        std::sort(found.begin(), found.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(found, names);
    }
    std::string dir, target;
};

// The model a saved object stands for: textures are not saved.
Model without_textures(const Vistrel& m)
{
    // Writing the model to an image and reading it back makes a deep copy, so clearing the
    // textures below leaves the caller's model as it was.
    const Bytes image = image_of(m);
    Model copy(Vistrel::unserialize(image.data(), image.size()));
    for (int32_t i = 0; i < copy->nlayers; i++) {
        copy->layers[i]->hastexture = 0;
        // The whole buffer is cleared, not just its first character, as images are compared byte
        // by byte and no old character may reach one.
        memset(copy->layers[i]->texturefile, 0, sizeof copy->layers[i]->texturefile);
    }
    return copy;
}

// Turns text into the type that read_file_bytes() is compared with.
Bytes bytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

void write_bytes(const std::string& path, const std::string& content)
{
    // Mode "wb" empties an existing file in place and does not make a new one, so hard links to it
    // stay intact. TargetsWrittenInPlace relies on this when it resets its linked file.
    FILE* f = fopen(path.c_str(), "wb");
    // ASSERT_NE returns from this function only, which is why the function must be void. The
    // calling test goes on, with the failure recorded.
    ASSERT_NE(f, nullptr);
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
}

Array full_object()
{
    // The model is freed on return, so the object handed back must not depend on it.
    Model m(make_full_model());
    return object_of(*m, "full.vsl");
}

TEST_F(Saver, ArgumentChecksInOrder)
{
    // The wrong arguments are combined so that the order shows: with a number in both places, the
    // message must be about the first one.
    Array obj = full_object(), name = text(target), five = numbers(mxDOUBLE_CLASS, {1, 1}, {5});
    struct {
        std::vector<const mxArray*> in;
        const char* message;
    } cases[] = {
        {{}, "Must pass in a model & a filename\n"},
        {{obj.get()}, "Must pass in a model & a filename\n"},
        {{five.get(), name.get()}, "First argument must be of type Vistrel\n"},
        {{name.get(), name.get()}, "First argument must be of type Vistrel\n"},
        {{five.get(), five.get()}, "First argument must be of type Vistrel\n"},
        {{obj.get(), five.get()}, "Second argument must be a string\n"},
    };
    for (auto& c : cases) {
        std::vector<mxArray*> out(1);
        // The plug-in is called directly here, not through call(), so that the returned 1 and the
        // output slot can be checked too. There is one slot although 0 outputs are asked for,
        // since a MEX function may set the first output even then.
        EXPECT_EQ(mexhost_call(saver_plugin(), 0, out.data(), static_cast<int>(c.in.size()), c.in.data()), 1);
        EXPECT_EQ(call_outcome(), error_outcome("vistrel:arguments", c.message));
        EXPECT_EQ(out[0], nullptr);
    }
    // Some of the refused calls did carry the real target name, so an empty directory shows that
    // the checks come before any file is made.
    expect_only({});
}

// More inputs than an object and a name are refused, and nothing is written:
// serialize(m, f, 3) is no save with the 3 passed over.
TEST_F(Saver, ExtraInputsAreRefused)
{
    Array obj = full_object(), name = text(target), extra = text("extra");
    Call c = call(saver_plugin(), {obj.get(), name.get(), extra.get()}, 0);
    EXPECT_EQ(c.outcome, error_outcome("vistrel:arguments",
                                       "Too many arguments: serialize takes a model and a file name, not 3 values\n"));
    expect_only({});
}

// A name as a char matrix, or as a string scalar (MATLAB's), is taken only
// when it is one line of text.
TEST_F(Saver, NameIsOneLineOfText)
{
    Model m(make_full_model());
    Array obj = object_of(*m, "full.vsl");
    // Eight characters in two rows: the class is right for a name, so only the shape can be the
    // reason for the refusal.
    Array matrix(mxCreateCharArray(2, std::vector<mwSize>{2, 4}.data()));
    Call c = call(saver_plugin(), {obj.get(), matrix.get()}, 0);
    EXPECT_EQ(c.outcome,
              error_outcome("vistrel:arguments", "Second argument must be a string, not a 2 x 4 char array\n"));
    expect_only({});
    if (test_host() == mexhost_octave) return; // no strings
    Array name = string_scalar(target);
    c = call(saver_plugin(), {obj.get(), name.get()}, 0);
    EXPECT_EQ(c.outcome, "");
    EXPECT_EQ(read_file_bytes(target), image_of(*without_textures(*m)));
}

// vistrel()'s object is an empty model, which a .vsl file holds as well as
// any other; a struct array of no elements has no first element to read a
// field of, and so no layers.
TEST_F(Saver, EmptyObjectIsAnEmptyModel)
{
    // Called without a file name, the loader returns an object with no layers, which must then go
    // through save and load like a full one.
    Call empty = call(loader_plugin(), {});
    EXPECT_EQ(save(empty.out.get(), target), "");
    Vistrel nothing;
    EXPECT_EQ(read_file_bytes(target), image_of(nothing));
    Call back = load(target);
    // The layers come back as a 1 x 0 array and not as a missing field, which is what lets the
    // saver tell an empty model from a struct without layers.
    EXPECT_EQ(dims_of(mxGetField(back.out.get(), 0, "layers")), (std::vector<mwSize>{1, 0}));
    const char* names[] = {"layers"};
    // The field name "layers" exists in this 1 x 0 struct, but there is no element to hold a
    // value. The save goes to a second name, so that the final listing shows that it made no file.
    Array none(mxCreateStructMatrix(1, 0, 1, names));
    EXPECT_EQ(save(none.get(), target + ".none"), error_outcome("vistrel:layout", "Cannot find layer member\n"));
    expect_only({"out.vsl"});
}

TEST_F(Saver, ObjectGivesTheImageOfItsModelWithoutTextures)
{
    Model m(make_full_model());
    Array obj = object_of(*m, "full.vsl");
    EXPECT_EQ(save(obj.get(), target), "");
    EXPECT_EQ(read_file_bytes(target), image_of(*without_textures(*m)));
    // The output count is ignored.
    Array name = text(target);
    Call c = call(saver_plugin(), {obj.get(), name.get()}, 2);
    EXPECT_EQ(c.outcome, "");
    EXPECT_EQ(read_file_bytes(target), image_of(*without_textures(*m)));
}

TEST_F(Saver, ImageOfManyPiecesIsWrittenWhole)
{
    Model m(make_model_of_many_pieces());
    Array obj = object_of(*m, "pieces.vsl");
    EXPECT_EQ(save(obj.get(), target), "");
    // The image is compared with the model as it is, without without_textures(), so the model
    // built for this test must not carry a texture.
    EXPECT_EQ(read_file_bytes(target), image_of(*m));
    expect_only({"out.vsl"});
}

// The class is not examined: a plain struct of the layout is saved alike.
TEST_F(Saver, PlainStructIsSavedLikeTheObject)
{
    Model m(make_full_model());
    Array obj = object_of(*m, "full.vsl");
    // These four fields are all the saver gets. The object's "filename" is left out, so a save
    // must not need it.
    const char* names[] = {"layers", "lights", "campos", "camtarget"};
    Array s(mxCreateStructMatrix(1, 1, 4, names));
    // An array can belong to one parent only, so each field is duplicated before it goes into the
    // second struct. Sharing it would have both parents free it.
    for (const char* f : names)
        put_field(s.get(), 0, f, mxDuplicateArray(mxGetField(obj.get(), 0, f)));
    EXPECT_EQ(save(s.get(), target), "");
    EXPECT_EQ(read_file_bytes(target), image_of(*without_textures(*m)));
}

// Round trip: file, object, file, object.
TEST_F(Saver, LoadSaveLoadGivesTheSameObjectExceptTextures)
{
    Model m(make_full_model());
    for (int form : {form224, form204}) {
        Array first = object_of(*m, "first.vsl", form);
        EXPECT_EQ(save(first.get(), target), "");
        Call second = load(target);
        // The two fields left out must differ: "filename" names the file each object was loaded
        // from, and the texture is lost in the save. The loop below checks that the lost texture
        // reads as empty text.
        expect_same_value(first.get(), second.out.get(), {"filename", "texturefile"});
        for (mwIndex i = 0; i < mwSize(m->nlayers); i++)
            EXPECT_EQ(text_of(mxGetField(mxGetField(second.out.get(), 0, "layers"), i, "texturefile")), "");
    }
}

TEST_F(Saver, SavingTwiceLeavesTheSecondImage)
{
    Model big(make_full_model());
    auto* small = new Vistrel();
    add_layer(*small, LayerContent{"only"});
    // From here on the unique_ptr owns the model, and the plain pointer must not be deleted.
    Model small_model(small);
    Array a = object_of(*big, "big.vsl"), b = object_of(*small_model, "small.vsl");
    EXPECT_EQ(save(a.get(), target), "");
    // The second model has a single layer, so a save that wrote over the old bytes without cutting
    // the file would leave the end of the first image behind it.
    EXPECT_EQ(save(b.get(), target), "");
    EXPECT_EQ(read_file_bytes(target), image_of(*small_model));
    expect_only({"out.vsl"});
}

// A model saved from a struct built by hand, against the model it means.
struct BuiltCase {
    // The label becomes the last part of the test's name, so it must be unique within the suite
    // and made of letters, digits and underscores only.
    const char* label;
    std::function<void(mxArray* obj)> edit; // applied to the object of base()
    std::function<void(Vistrel& m)> expect; // applied to base's model
};

// Lets GoogleTest show a case by its label. Without it the struct would be printed as raw bytes.
// The same goes for the other PrintTo functions below.
void PrintTo(const BuiltCase& c, std::ostream* os)
{
    *os << c.label;
}

// One layer with every field, one light, a camera.
Vistrel* base_model()
{
    // The caller owns the result. The cases below count on these exact numbers: several put the
    // same values in another class or shape and expect an unchanged image, so a new value here has
    // to be carried into them.
    auto* m = new Vistrel();
    LayerContent l{"base", {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {{{1, 2, 3, -1}}}};
    l.facets.push_back({{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}}});
    // Two facets of four points with three coordinates make 24 floats, the same 24 that the
    // facets_as_3_by_8 case lists in a row.
    l.facets.push_back({{{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}}});
    // One component of each colour is set, a different one each time, so that swapped colours or
    // components would show. The others are relied on to be 0: doubles_by_value passes ambient as
    // 0.25, 0, 0.1 and expects only the last to change.
    l.ambient[0] = 0.25f;
    l.diffuse[1] = 0.5f;
    l.specular[2] = 0.75f;
    l.shininess = 3;
    l.shinystrength = 4;
    l.transparency = 5;
    add_layer(*m, l);
    add_light(*m, {{1, 2, 3}, {4, 5, 6}});
    set_camera(*m, {1, 1, 1}, {2, 2, 2});
    return m;
}

// Returns a pointer into the object, not a copy, so a put_field() on it edits the object itself.
// The pointer must not be freed or used once "layers" has been replaced.
mxArray* layer0(mxArray* obj)
{
    return mxGetField(obj, 0, "layers");
}

// Takes the directory, the target and the closing checks from Saver, and one BuiltCase for each
// run.
class Built : public Saver, public testing::WithParamInterface<BuiltCase> {};

TEST_P(Built, SavesTheModelTheFieldsMean)
{
    Model m(base_model());
    // The object is built before expect() touches the model. The other way round it would already
    // hold the expected values, and the edit would prove nothing.
    Array obj = object_of(*m, "base.vsl");
    GetParam().edit(obj.get());
    GetParam().expect(*m);
    EXPECT_EQ(save(obj.get(), target), "");
    EXPECT_EQ(read_file_bytes(target), image_of(*m));
}

void clear_layer_array(Vertex*& v, int32_t& n)
{
    // Pointer and count are reset together, so that the model neither frees the array a second
    // time nor offers records that are gone.
    free(v);
    v = nullptr;
    n = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Saver, Built,
    testing::Values(
        BuiltCase{"unchanged", [](mxArray*) {}, [](Vistrel&) {}},
        BuiltCase{"no_vertices", [](mxArray* o) { put_field(layer0(o), 0, "vertices", nullptr); },
                  [](Vistrel& m) { clear_layer_array(m.layers[0]->vertices, m.layers[0]->nvertices); }},
        BuiltCase{"no_facetidx_nor_facets",
                  [](mxArray* o) {
                      put_field(layer0(o), 0, "facetidx", nullptr);
                      put_field(layer0(o), 0, "facets", nullptr);
                  },
                  [](Vistrel& m) {
                      free(m.layers[0]->facetidx);
                      free(m.layers[0]->facets);
                      m.layers[0]->facetidx = nullptr;
                      m.layers[0]->facets = nullptr;
                      // Both counts go to 0 along with the pointers, as the image is made from the
                      // model's counts.
                      m.layers[0]->nfacetidx = m.layers[0]->nfacets = 0;
                  }},
        BuiltCase{"facetidx_4x0",
                  [](mxArray* o) {
                      // Four rows and no columns: the shape is a proper one for facetidx, so this
                      // is an empty list and not an error.
                      put_field(layer0(o), 0, "facetidx", numbers(mxINT32_CLASS, {4, 0}, {}));
                  },
                  [](Vistrel& m) {
                      free(m.layers[0]->facetidx);
                      m.layers[0]->facetidx = nullptr;
                      m.layers[0]->nfacetidx = 0;
                  }},
        // Values left over by the division are ignored.
        BuiltCase{"vertices_with_leftover",
                  [](mxArray* o) {
                      // Eight values give 8 / 3 = 2 vertices, and the 7 and 8 are dropped. The
                      // model keeps its three allocated vertices and only lowers the count, which
                      // is enough for the image.
                      put_field(layer0(o), 0, "vertices", singles({1, 8}, {1, 2, 3, 4, 5, 6, 7, 8}));
                  },
                  [](Vistrel& m) { m.layers[0]->nvertices = 2; }},
        // Vectors and the loader's 3 x 4 x N pages are read by count.
        BuiltCase{"vertices_as_column",
                  [](mxArray* o) {
                      // Nine rows would break the rule of 3 rows for a matrix, but a vector is
                      // taken by its count alone: 9 / 3 = 3 vertices, the same as in the base
                      // model.
                      put_field(layer0(o), 0, "vertices", singles({9, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
                  },
                  [](Vistrel&) {}},
        BuiltCase{"facetidx_as_row",
                  [](mxArray* o) {
                      put_field(layer0(o), 0, "facetidx", numbers(mxINT32_CLASS, {1, 4}, {1, 2, 3, -1}));
                  },
                  [](Vistrel&) {}},
        BuiltCase{"facets_as_3_by_8",
                  [](mxArray* o) {
                      std::vector<float> v;
                      for (float x : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0})
                          v.push_back(x);
                      // 24 values make 24 / 12 = 2 facets. Columns lie one after the other in
                      // memory, so the 3 x 8 matrix holds the same sequence as 3 x 4 x 2 pages.
                      put_field(layer0(o), 0, "facets", singles({3, 8}, v));
                  },
                  [](Vistrel&) {}},
        // Octave hands over a field never set as an empty array, not as null.
        BuiltCase{"campos_empty", [](mxArray* o) { put_field(o, 0, "campos", mxCreateDoubleMatrix(0, 0, mxREAL)); },
                  [](Vistrel& m) {
                      // A camera needs both vectors. With only one of them present the model has
                      // none, and the one that was given is saved as zeros too. The 12 bytes are
                      // three floats.
                      m.hascamera = false;
                      memset(m.campos, 0, 12);
                      memset(m.camtarget, 0, 12);
                  }},
        BuiltCase{"no_lights", [](mxArray* o) { put_field(o, 0, "lights", nullptr); },
                  [](Vistrel& m) {
                      free(m.lights[0]);
                      // The slot is set to null after the free, so that the model's destructor
                      // cannot free the light again.
                      m.lights[0] = nullptr;
                      m.nlights = 0;
                  }},
        BuiltCase{"campos_alone", [](mxArray* o) { put_field(o, 0, "camtarget", nullptr); },
                  [](Vistrel& m) {
                      m.hascamera = false;
                      memset(m.campos, 0, 12);
                      memset(m.camtarget, 0, 12);
                  }},
        BuiltCase{"texture_dropped", [](mxArray* o) { put_field(layer0(o), 0, "texturefile", text("wood.png")); },
                  [](Vistrel&) {}},
        BuiltCase{"long_name_cut", [](mxArray* o) { put_field(layer0(o), 0, "name", text(std::string(70, 'x'))); },
                  [](Vistrel& m) {
                      // 70 characters are cut to 63, which leaves the last of the record's 64
                      // bytes for the terminating NUL.
                      memset(m.layers[0]->name, 'x', 63);
                      m.layers[0]->name[63] = 0;
                  }},
        BuiltCase{"scalars_narrowed",
                  [](mxArray* o) { put_field(layer0(o), 0, "shininess", mxCreateDoubleScalar(0.1)); },
                  [](Vistrel& m) { m.layers[0]->shininess = 0.1f; }},
        // What people type: doubles, converted value by value.
        BuiltCase{
            "doubles_by_value",
            [](mxArray* o) {
                put_field(layer0(o), 0, "vertices", numbers(mxDOUBLE_CLASS, {3, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9.1}));
                put_field(layer0(o), 0, "facetidx", numbers(mxDOUBLE_CLASS, {4, 1}, {1, 2, 3, -1}));
                put_field(layer0(o), 0, "ambient", numbers(mxDOUBLE_CLASS, {1, 3}, {0.25, 0, 0.1}));
                // 1e300 is beyond the range of a float, so the third coordinate is expected as
                // infinity. Such a value is narrowed and not refused, unlike an index out of
                // range.
                put_field(o, 0, "campos", numbers(mxDOUBLE_CLASS, {3, 1}, {1, 1, 1e300}));
            },
            [](Vistrel& m) {
                m.layers[0]->vertices[2].z = 9.1f;
                m.layers[0]->ambient[2] = 0.1f;
                m.campos[2] = INFINITY;
            }},
        BuiltCase{"integers_by_value",
                  [](mxArray* o) {
                      // An unsigned byte cannot hold the -1 of the base model, so the fourth index
                      // is 0 here and the expected model is changed to match.
                      put_field(layer0(o), 0, "facetidx", numbers(mxUINT8_CLASS, {4, 1}, {1, 2, 3, 0}));
                      put_field(layer0(o), 0, "diffuse", numbers(mxINT16_CLASS, {3, 1}, {-2, 1, 0}));
                      mxArray* lights = mxGetField(o, 0, "lights");
                      // The values equal those of the base light, so the image must not change.
                      // Copying the 64-bit integers as raw floats would give other numbers.
                      put_field(lights, 0, "pos", numbers(mxINT64_CLASS, {1, 3}, {1, 2, 3}));
                  },
                  [](Vistrel& m) {
                      m.layers[0]->facetidx[0].idx[3] = 0;
                      m.layers[0]->diffuse[0] = -2;
                      m.layers[0]->diffuse[1] = 1;
                  }},
        BuiltCase{"facetidx_from_int64_and_single",
                  [](mxArray* o) {
                      // The second column holds the largest and the smallest 32-bit integer, which
                      // are both still accepted. The Refused cases cover values beyond them.
                      put_field(layer0(o), 0, "facetidx",
                                numbers(mxINT64_CLASS, {4, 2}, {1, 2, 3, -1, 2147483647, -2147483648.0, 0, 1}));
                  },
                  [](Vistrel& m) {
                      // Allocated with malloc because the model's arrays are released with free,
                      // as the line that drops the old one does.
                      FacetIdx* fi = static_cast<FacetIdx*>(malloc(2 * sizeof(FacetIdx)));
                      fi[0] = {{1, 2, 3, -1}};
                      fi[1] = {{INT32_MAX, INT32_MIN, 0, 1}};
                      free(m.layers[0]->facetidx);
                      m.layers[0]->facetidx = fi;
                      m.layers[0]->nfacetidx = 2;
                  }}),
    [](const auto& info) { return std::string(info.param.label); });

// Objects the saver cannot read: one error naming the layer or light and
// the field, and no file.
struct RefusedCase {
    const char* label;
    std::function<void(mxArray* obj)> edit;
    // The text after the identifier vistrel:layout, with its closing newline. Layers and lights
    // are counted from 1 in it, while the setters below count from 0.
    const char* message;
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.label;
}

class Refused : public Saver, public testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, PrintsOneMessageAndWritesNothing)
{
    Model m(base_model());
    Array obj = object_of(*m, "base.vsl");
    // A second layer and light, so that the message has to name which.
    mxArray* layers = mxGetField(obj.get(), 0, "layers");
    // The struct arrays start without fields, so put_field() has to add each name as it comes.
    Array two_layers(mxCreateStructMatrix(1, 2, 0, nullptr));
    Array two_lights(mxCreateStructMatrix(2, 1, 0, nullptr));
    for (mwIndex i = 0; i < 2; i++) {
        // Both elements are full copies of a layer that can be saved, so the one field a case
        // edits is the only cause of a refusal.
        for (const std::string& f : layer_fields)
            put_field(two_layers.get(), i, f.c_str(), mxDuplicateArray(mxGetField(layers, 0, f.c_str())));
        for (const std::string& f : light_fields)
            put_field(two_lights.get(), i, f.c_str(),
                      mxDuplicateArray(mxGetField(mxGetField(obj.get(), 0, "lights"), 0, f.c_str())));
    }
    // The copies above are read from the old arrays, so the replacement has to come last. After it
    // the pointer in "layers" must not be used.
    put_field(obj.get(), 0, "layers", two_layers.release());
    put_field(obj.get(), 0, "lights", two_lights.release());
    // Runs after the second layer and light are in place, since many cases edit the element at
    // index 1.
    GetParam().edit(obj.get());

    const std::string refused = error_outcome("vistrel:layout", GetParam().message);
    // The save is tried twice, first with no file at the target and then with one, as a refusal
    // may neither create a file nor change one.
    EXPECT_EQ(save(obj.get(), target), refused);
    expect_only({});
    // An existing file is left as it was.
    write_bytes(target, "keep me");
    EXPECT_EQ(save(obj.get(), target), refused);
    EXPECT_EQ(read_file_bytes(target), bytes("keep me"));
    expect_only({"out.vsl"});
}

// Takes a function that makes the value, not a finished array: the cases are set up when the tests
// are registered, and an array made then would count as alive in other tests. The lambda keeps the
// plain pointer to the field name, so that must be a literal.
std::function<void(mxArray*)> set_layer(mwIndex i, const char* field, std::function<mxArray*()> value)
{
    return [=](mxArray* o) { put_field(mxGetField(o, 0, "layers"), i, field, value()); };
}

// Works like set_layer(). The index is linear, so it does not matter that the lights form a column
// and the layers a row.
std::function<void(mxArray*)> set_light(mwIndex i, const char* field, std::function<mxArray*()> value)
{
    return [=](mxArray* o) { put_field(mxGetField(o, 0, "lights"), i, field, value()); };
}

// Sets a field of the object itself. A refusal of its value names the field without a layer or
// light number.
std::function<void(mxArray*)> set_top(const char* field, std::function<mxArray*()> value)
{
    return [=](mxArray* o) { put_field(o, 0, field, value()); };
}

// A null value stands for a field that was never set.
mxArray* none()
{
    return nullptr;
}

// Three characters, as many values as a colour or a direction needs, so only the class can be
// refused and not the count.
mxArray* word()
{
    return mxCreateString("abc");
}

mxArray* cell()
{
    return mxCreateCellMatrix(1, 3);
}

// Twelve values in a row fit a vertex list by count and by shape, which leaves the imaginary part
// as the only reason to refuse them.
mxArray* complex3()
{
    return mxCreateNumericMatrix(1, 12, mxSINGLE_CLASS, mxCOMPLEX);
}

// One value would be enough for a scalar field, but a logical array does not count as numeric.
mxArray* flag()
{
    return mxCreateLogicalScalar(true);
}

// The right class with one value too few for a vector of three.
mxArray* two_singles()
{
    return mxCreateNumericMatrix(1, 2, mxSINGLE_CLASS, mxREAL);
}

// Not null but without any value. For a required field that is reported just like a missing one.
mxArray* empty_double()
{
    return mxCreateDoubleMatrix(0, 0, mxREAL);
}

mxArray* substruct()
{
    return mxCreateStructMatrix(1, 3, 0, nullptr);
}

// The other three values are proper indices, so the 1.5 alone causes the refusal. release() gives
// up ownership, so that put_field() can take the plain pointer.
mxArray* fraction_index()
{
    return numbers(mxDOUBLE_CLASS, {4, 1}, {1, 2, 1.5, -1}).release();
}

// 3e9 is a whole number but lies above 2147483647, so this tests the range and not the fraction.
mxArray* huge_index()
{
    return numbers(mxDOUBLE_CLASS, {4, 1}, {1, 2, 3e9, -1}).release();
}

// Every ordered comparison with NaN is false, so a check that only asks whether a value is too
// small or too large would let it through.
mxArray* nan_index()
{
    return numbers(mxSINGLE_CLASS, {4, 1}, {1, 2, NAN, -1}).release();
}

// 4294967296 is 2 to the power of 32. Its low 32 bits are all 0, so a plain cast would turn it
// into the believable index 0.
mxArray* big_uint64_index()
{
    return numbers(mxUINT64_CLASS, {4, 1}, {1, 2, 4294967296.0, 1}).release();
}

// The elements are zeros, which any numeric field could hold, so a refusal comes from the shape
// alone.
mxArray* singles_matrix(mwSize m, mwSize n)
{
    return mxCreateNumericMatrix(m, n, mxSINGLE_CLASS, mxREAL);
}

// Twelve values would pass by count, as 12 / 3 = 4 vertices or 12 / 12 = 1 facet. Only the number
// of rows shows that the matrix lies the wrong way round.
mxArray* four_by_three()
{
    return singles_matrix(4, 3);
}

mxArray* number()
{
    return mxCreateDoubleScalar(7);
}

INSTANTIATE_TEST_SUITE_P(
    Saver, Refused,
    testing::Values(
        RefusedCase{"ambient_missing", set_layer(1, "ambient", none), "Layer 2: field \"ambient\" is missing\n"},
        RefusedCase{"diffuse_missing", set_layer(0, "diffuse", none), "Layer 1: field \"diffuse\" is missing\n"},
        RefusedCase{"specular_short", set_layer(1, "specular", two_singles),
                    "Layer 2: field \"specular\" has fewer than 3 values\n"},
        RefusedCase{"specular_text", set_layer(1, "specular", word),
                    "Layer 2: field \"specular\" is not a real numeric array\n"},
        RefusedCase{"name_missing", set_layer(1, "name", none), "Layer 2: field \"name\" is missing\n"},
        RefusedCase{"name_number", set_layer(0, "name", number), "Layer 1: field \"name\" is not a string\n"},
        RefusedCase{"shininess_missing", set_layer(1, "shininess", none), "Layer 2: field \"shininess\" is missing\n"},
        RefusedCase{"shinystrength_empty", set_layer(1, "shinystrength", empty_double),
                    "Layer 2: field \"shinystrength\" is missing\n"},
        RefusedCase{"transparency_cell", set_layer(0, "transparency", cell),
                    "Layer 1: field \"transparency\" is not a real numeric array\n"},
        RefusedCase{"transparency_logical", set_layer(0, "transparency", flag),
                    "Layer 1: field \"transparency\" is not a real numeric array\n"},
        RefusedCase{"vertices_text", set_layer(1, "vertices", word),
                    "Layer 2: field \"vertices\" is not a real numeric array\n"},
        RefusedCase{"vertices_complex", set_layer(1, "vertices", complex3),
                    "Layer 2: field \"vertices\" is not a real numeric array\n"},
        RefusedCase{"facets_struct", set_layer(1, "facets", substruct),
                    "Layer 2: field \"facets\" is not a real numeric array\n"},
        RefusedCase{"facetidx_fraction", set_layer(1, "facetidx", fraction_index),
                    "Layer 2: field \"facetidx\" holds a value that is not a 32-bit integer\n"},
        RefusedCase{"facetidx_too_big", set_layer(0, "facetidx", huge_index),
                    "Layer 1: field \"facetidx\" holds a value that is not a 32-bit integer\n"},
        RefusedCase{"facetidx_nan", set_layer(0, "facetidx", nan_index),
                    "Layer 1: field \"facetidx\" holds a value that is not a 32-bit integer\n"},
        RefusedCase{"facetidx_uint64", set_layer(0, "facetidx", big_uint64_index),
                    "Layer 1: field \"facetidx\" holds a value that is not a 32-bit integer\n"},
        // A matrix of records in rows (as patch takes them) would be read
        // scrambled.
        RefusedCase{"vertices_n_by_3", set_layer(1, "vertices", four_by_three),
                    "Layer 2: field \"vertices\" must have 3 rows (3 x N)\n"},
        RefusedCase{"vertices_2_by_6", set_layer(0, "vertices", [] { return singles_matrix(2, 6); }),
                    "Layer 1: field \"vertices\" must have 3 rows (3 x N)\n"},
        RefusedCase{"facetidx_3_by_m", set_layer(1, "facetidx", [] { return singles_matrix(3, 4); }),
                    "Layer 2: field \"facetidx\" must have 4 rows (4 x N)\n"},
        RefusedCase{"facets_4_by_3", set_layer(0, "facets", four_by_three),
                    "Layer 1: field \"facets\" must have 3 rows (3 x 4 x N)\n"},
        // A sparse array holds only its nonzero values: 3 x 1e6 here, one value.
        RefusedCase{"vertices_sparse", set_layer(1, "vertices", [] { return mxCreateSparse(3, 1000000, 1, mxREAL); }),
                    "Layer 2: field \"vertices\" is a sparse array; it must be full\n"},
        RefusedCase{"shininess_sparse", set_layer(0, "shininess", [] { return mxCreateSparse(1, 1, 1, mxREAL); }),
                    "Layer 1: field \"shininess\" is a sparse array; it must be full\n"},
        RefusedCase{"campos_sparse_complex", set_top("campos", [] { return mxCreateSparse(3, 1, 3, mxCOMPLEX); }),
                    "Field \"campos\" is not a real numeric array\n"},
        RefusedCase{"pos_missing", set_light(1, "pos", none), "Light 2: field \"pos\" is missing\n"},
        RefusedCase{"dir_short", set_light(0, "dir", two_singles), "Light 1: field \"dir\" has fewer than 3 values\n"},
        RefusedCase{"dir_text", set_light(1, "dir", word), "Light 2: field \"dir\" is not a real numeric array\n"},
        RefusedCase{"campos_text", set_top("campos", word), "Field \"campos\" is not a real numeric array\n"},
        RefusedCase{"camtarget_short", set_top("camtarget", two_singles),
                    "Field \"camtarget\" has fewer than 3 values\n"},
        RefusedCase{"layers_not_struct", set_top("layers", number), "Field \"layers\" is not a struct array\n"},
        RefusedCase{"layers_empty", set_top("layers", empty_double), "Cannot find layer member\n"},
        RefusedCase{"lights_not_struct", set_top("lights", cell), "Field \"lights\" is not a struct array\n"}),
    [](const auto& info) { return std::string(info.param.label); });

// A layer's name is read by its length and cut to the record's 63 bytes,
// whole characters only, whatever the host does with a short buffer; a
// texture name, however long, is not saved.
struct NameCase {
    const char* label;
    std::string given, saved;
    // Counted in characters of the array, not in bytes of `given`. With -1 the name is left as it
    // is.
    int nul_at = -1; // a character of `given` made NUL
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.label;
}

class SavedName : public Saver, public testing::WithParamInterface<NameCase> {};

TEST_P(SavedName, IsTheTextCutToWholeCharactersIn63Bytes)
{
    Model m(base_model());
    Array obj = object_of(*m, "base.vsl");
    Array name = text(GetParam().given);
    // Characters are 16-bit units in the array, hence the cast. This has to happen before the move
    // below, which leaves `name` empty.
    if (GetParam().nul_at >= 0) static_cast<uint16_t*>(mxGetData(name.get()))[GetParam().nul_at] = 0;
    put_field(layer0(obj.get()), 0, "name", std::move(name));
    // Far longer than a record's texture name. It must neither be saved nor make the save fail.
    put_field(layer0(obj.get()), 0, "texturefile", text(std::string(200, 't')));
    EXPECT_EQ(save(obj.get(), target), "");
    memset(m->layers[0]->name, 0, sizeof m->layers[0]->name);
    // No terminator is copied: the saved text has at most 63 bytes, and the memset above has
    // already made the rest of the 64 zero.
    memcpy(m->layers[0]->name, GetParam().saved.data(), GetParam().saved.size());
    EXPECT_EQ(read_file_bytes(target), image_of(*m));
    Call back = load(target);
    const mxArray* layer = mxGetField(back.out.get(), 0, "layers");
    // Reading the name back shows that the cut left whole characters, which the loader can turn
    // into the same text again.
    EXPECT_EQ(text_of(mxGetField(layer, 0, "name")), GetParam().saved);
    EXPECT_EQ(text_of(mxGetField(layer, 0, "texturefile")), "");
}

// Fillers that put a character right at the limit of 63 bytes. After 62, a two-byte character
// would end at 64 and is dropped; after 61, a three-byte one would also end at 64; after 60, it
// ends exactly at 63 and stays, and only the "z" behind it is lost.
const std::string a60(60, 'a'), a61(61, 'a'), a62(62, 'a');

INSTANTIATE_TEST_SUITE_P(Saver, SavedName,
                         testing::Values(NameCase{"empty", "", ""},
                                         NameCase{"63", std::string(63, 'n'), std::string(63, 'n')},
                                         NameCase{"64", std::string(64, 'n'), std::string(63, 'n')},
                                         NameCase{"200", std::string(200, 'n'), std::string(63, 'n')},
                                         // Two- and three-byte characters across the cut.
                                         NameCase{"two_byte_at_the_cut", a62 + "\u00e9", a62},
                                         NameCase{"three_byte_at_the_cut", a61 + "\u20ac", a61},
                                         NameCase{"three_byte_ending_at_63", a60 + "\u20ac" + "z", a60 + "\u20ac"},
                                         NameCase{"up_to_a_nul", "abXcd", "ab", 2}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Saver, MoreThanTenLightsKeepsTheFirstTen)
{
    auto* m = new Vistrel();
    // The expected model is filled up to max_lights, with values that differ from light to light
    // so that a changed order would show.
    for (int i = 0; i < max_lights; i++)
        add_light(*m, {{float(i), 0, 0}, {0, float(i), 0}});
    Model model(m);
    Array obj = object_of(*model, "lit.vsl");
    const char* names[] = {"pos", "dir"};
    Array twelve(mxCreateStructMatrix(12, 1, 2, names));
    // All twelve lights get values first. The next loop gives the first ten those of the model,
    // which leaves the eleventh readable but different, so it would show up if it were saved.
    for (mwIndex i = 0; i < 12; i++)
        for (const char* f : names)
            put_field(twelve.get(), i, f, numbers(mxSINGLE_CLASS, {3, 1}, {double(i), double(i), double(i)}));
    for (mwIndex i = 0; i < 10; i++) {
        put_field(twelve.get(), i, "pos", singles({3, 1}, {float(i), 0, 0}));
        put_field(twelve.get(), i, "dir", singles({3, 1}, {0, float(i), 0}));
    }
    // Beyond the tenth nothing is read, not even a broken light.
    put_field(twelve.get(), 11, "pos", nullptr);
    put_field(obj.get(), 0, "lights", twelve.release());
    // The outcome is a warning and not an error: the file is still written, with ten lights.
    EXPECT_EQ(save(obj.get(), target), "warning vistrel:write:lights: Only the first 10 lights were saved\n");
    EXPECT_EQ(read_file_bytes(target), image_of(*model));
}

// A target that cannot be opened is named, with the system's reason.
TEST_F(Saver, TargetThatCannotBeOpened)
{
    Array obj = full_object();
    auto cannot_open = [](const std::string& path, const char* reason) {
        return error_outcome("vistrel:write", "Cannot open output file: \"" + path + "\": " + reason + "\n");
    };
    EXPECT_EQ(save(obj.get(), dir + "/no-such-dir/out.vsl"),
              cannot_open(dir + "/no-such-dir/out.vsl", "No such file or directory"));
    // The saver must not take a directory as a place to put a file in, and the check further down
    // shows that nothing was left inside it.
    fs::create_directory(dir + "/sub");
    EXPECT_EQ(save(obj.get(), dir + "/sub"), cannot_open(dir + "/sub", "Is a directory"));
    // No name is refused before the image is made (it went to a new file in
    // the working folder, and failed as a write).
    const fs::path here = fs::current_path();
    // With the test's directory as the working folder, a file made for an empty name would land
    // where expect_only() sees it. The old folder is set again before TearDown removes this one.
    fs::current_path(dir);
    EXPECT_EQ(save(obj.get(), ""), cannot_open("", "No such file or directory"));
    fs::current_path(here);
    expect_only({"sub"});
    EXPECT_TRUE(fs::is_empty(dir + "/sub"));
    // Root may write to a file whatever its permission bits say, so this part has a meaning only
    // for other users.
    if (geteuid() != 0) {
        write_bytes(target, "read only");
        // The directory itself stays writable, so putting a new file in place of this one would
        // succeed. The refusal has to come from the permissions of the target.
        chmod(target.c_str(), 0444);
        EXPECT_EQ(save(obj.get(), target), cannot_open(target, "Permission denied"));
        EXPECT_EQ(read_file_bytes(target), bytes("read only"));
    }
}

// A name holding a NUL would write some other, shorter name: also when its
// other characters take more than one byte (MATLAB copies such text wide).
TEST_F(Saver, NameHoldingANulWritesNothing)
{
    Array obj = full_object();
    for (const std::string tail : {"/aXb.vsl", "/aX\u00e9.vsl"}) {
        Array name = text(dir + tail);
        // In both names the X is two places behind the directory: the slash is at dir.size() and
        // the "a" follows it. Cut at the NUL, the name would be the file "a" in the test's
        // directory, which the listing at the end rules out.
        static_cast<uint16_t*>(mxGetData(name.get()))[dir.size() + 2] = 0;
        Call c = call(saver_plugin(), {obj.get(), name.get()}, 0);
        EXPECT_EQ(c.outcome, error_outcome("vistrel:arguments", "File name contains a NUL character\n")) << tail;
    }
    expect_only({});
}

// A write that fails part way (here the file size limit, as a full disk
// would) says so and leaves the target and the directory as they were.
// Also when the write fails after the first pieces of the image went out.
TEST_F(Saver, FailedWriteLeavesTheTargetAsItWas)
{
    Model pieces(make_model_of_many_pieces());
    Array full = full_object(), many = object_of(*pieces, "pieces.vsl");
    const struct {
        const mxArray* obj;
        // A limit of 100 bytes stops the write within the first piece. Three pieces and 100 bytes
        // stop it in the fourth, when three have already gone out.
        rlim_t limit;
    } cases[] = {{full.get(), 100}, {many.get(), 3 * image_piece_size + 100}};
    for (const auto& c : cases) {
        write_bytes(target, "old content");
        struct rlimit old;
        getrlimit(RLIMIT_FSIZE, &old);
        // Going over the file size limit raises SIGXFSZ, which ends the process by default.
        // Ignored, it lets the write fail with "File too large", which the plug-in can report.
        const auto old_handler = signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        // Only the soft limit is lowered. The hard limit stays, so an ordinary user can raise the
        // soft one again afterwards.
        small.rlim_cur = c.limit;
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
        const std::string printed = save(c.obj, target);
        // The limit holds for each file the process writes, also for redirected test output, so it
        // is lifted before the checks that may print.
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, old_handler);
        EXPECT_EQ(printed,
                  error_outcome("vistrel:write", "Cannot write output file: \"" + target + "\": File too large\n"))
            << c.limit;
        EXPECT_EQ(read_file_bytes(target), bytes("old content")) << c.limit;
        expect_only({"out.vsl"});
    }
}

TEST_F(Saver, PermissionsAsIfWrittenInPlace)
{
    Array obj = full_object();
    for (mode_t mask : {mode_t(022), mode_t(077), mode_t(0)}) {
        const mode_t old = umask(mask);
        // The mask counts only when a file is created, so the file of the pass before has to go.
        unlink(target.c_str());
        EXPECT_EQ(save(obj.get(), target), "");
        umask(old);
        struct stat st;
        ASSERT_EQ(0, stat(target.c_str(), &st));
        // The expected bits start from 0644: mask 022 leaves 0644, mask 077 leaves 0600, and mask
        // 0 still gives 0644 and not 0666.
        EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask) << std::oct << mask;
    }
    // An existing file keeps its bits.
    chmod(target.c_str(), 0600);
    EXPECT_EQ(save(obj.get(), target), "");
    struct stat st;
    ASSERT_EQ(0, stat(target.c_str(), &st));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Saver, SymbolicLinkKeepsPointingAtTheFileItNames)
{
    Model m(make_full_model());
    Array obj = object_of(*m, "full.vsl");
    fs::create_directory(dir + "/real");
    write_bytes(dir + "/real/model.vsl", "old");
    // A relative link is resolved from the directory it lies in, not from the working folder, so
    // the saver has to do the same to find the file.
    fs::create_symlink("real/model.vsl", target);
    EXPECT_EQ(save(obj.get(), target), "");
    // Moving a new file over the link's own name would put a regular file here and leave the old
    // model behind it unchanged.
    EXPECT_TRUE(fs::is_symlink(target));
    EXPECT_EQ(read_file_bytes(dir + "/real/model.vsl"), image_of(*without_textures(*m)));
    expect_only({"out.vsl", "real"});
}

// Where a new file would break what the name is, the image is written over
// the file itself; the messages tell a write that failed before any byte
// from one that failed part way.
TEST_F(Saver, TargetsWrittenInPlace)
{
    Model m(make_full_model());
    Array obj = object_of(*m, "full.vsl");
    const Bytes image = image_of(*without_textures(*m));

    write_bytes(target, "old");
    // A new file moved to the target's name would split the pair, and the other name would keep
    // the old content. Reading the image through the other name shows that the shared file was
    // written.
    fs::create_hard_link(target, dir + "/other.vsl");
    EXPECT_EQ(save(obj.get(), target), "");
    EXPECT_EQ(read_file_bytes(dir + "/other.vsl"), image);

    // The link names a file that does not exist yet. The save has to create that file and leave
    // the link as it is.
    fs::create_symlink("made.vsl", dir + "/dangling.vsl");
    EXPECT_EQ(save(obj.get(), dir + "/dangling.vsl"), "");
    EXPECT_EQ(read_file_bytes(dir + "/made.vsl"), image);
    EXPECT_TRUE(fs::is_symlink(dir + "/dangling.vsl"));

    // Replacing a device with a regular file would break it for the whole system. /dev/null takes
    // all bytes, while /dev/full refuses each write as a full disk would, so there no byte gets
    // out.
    EXPECT_EQ(save(obj.get(), "/dev/null"), "");
    EXPECT_EQ(save(obj.get(), "/dev/full"),
              error_outcome("vistrel:write", "Cannot write output file: \"/dev/full\": No space left on device\n"));

    // The hard-linked file again, under a file size limit below the image.
    write_bytes(target, "old");
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 100;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    const std::string printed = save(obj.get(), target);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(printed, error_outcome("vistrel:write",
                                     "The output file was only partly written: \"" + target + "\": File too large\n"));
    // What remains is the first 100 bytes of the image, as the write goes from the start of the
    // file up to the limit. The old content is lost by then, which is why the message differs from
    // that of a write that changed nothing.
    EXPECT_EQ(read_file_bytes(target), Bytes(image.begin(), image.begin() + 100));
    expect_only({"out.vsl", "other.vsl", "made.vsl", "dangling.vsl"});
}

// Names are used whole: longer than any fixed buffer, and with characters
// that take more than one byte, so that no cut name is ever written.
TEST_F(Saver, LongAndWideNamesAreWrittenWhole)
{
    Model m(make_full_model());
    Array obj = object_of(*m, "full.vsl");
    std::string deep = dir;
    for (int i = 0; i < 3; i++) {
        // A single name may have no more than 255 bytes on the usual Linux file systems, so the
        // length comes from depth: three levels of 101 bytes, slash included, add 303.
        deep += "/" + std::string(100, char('a' + i));
        fs::create_directory(deep);
    }
    for (const std::string& name : {deep + "/" + std::string(200, 'n') + ".vsl", dir + "/façade-€😀.vsl"}) {
        // The length in bytes tells the two names apart when a check in the loop fails.
        SCOPED_TRACE(name.size());
        EXPECT_EQ(save(obj.get(), name), "");
        EXPECT_EQ(read_file_bytes(name), image_of(*without_textures(*m)));
        Call back = load(name);
        EXPECT_EQ(text_of(mxGetField(back.out.get(), 0, "filename")), name);
    }
    // Guards the test itself: 303 bytes of directories and 205 of slash and file name make at
    // least 508, so the name really is longer than 500.
    EXPECT_GT(deep.size() + 205, 500u);
    expect_only({std::string(100, 'a'), "façade-€😀.vsl"});
    // expect_only() sees just the top directory, so the deepest one is listed here to show that it
    // holds the long name and no shortened one.
    std::vector<std::string> in_deep;
    for (const auto& e : fs::directory_iterator(deep))
        in_deep.push_back(e.path().filename());
    EXPECT_EQ(in_deep, std::vector<std::string>{std::string(200, 'n') + ".vsl"});
}

} // namespace
