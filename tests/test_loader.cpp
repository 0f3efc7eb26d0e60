// The loader plug-in vistrel.mexa64, called through the stand-in runtime.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "chunk3ds.h"
#include "fixtures.h"
#include "formats/formats.h"
#include "mex_support.h"
#include "reader_3ds/c3ds.h"
#include "reader_choice.h"
#include "reader_dxf/dxf.h"

#include <sys/stat.h>
#include <sys/wait.h>

using namespace vistrel;

namespace {

using Model = std::unique_ptr<Vistrel>;

std::string error_reading(const std::string& name)
{
    return "Error reading file: \"" + name + "\"\n";
}

// How a failed read ends the call: the error, of the identifier given, of
// the library's messages.
std::string read_error(const std::string& messages, const std::string& id = "vistrel:read")
{
    return error_outcome(id, messages);
}

// What an importer itself prints for a file, and whether it read it: the
// loader must print exactly that (and its own message on failure).
template <class Importer> std::string import_log(const std::string& path, bool* ok)
{
    captured_log().clear();
    auto* m = new Importer(nullptr);
    m->setlog(capture_log);
    *ok = m->read_file(path.c_str()) == 0;
    delete m;
    return captured_log();
}

class Loader : public testing::Test {
  protected:
    // Every array the plug-in made and did not return is released.
    void TearDown() override { EXPECT_EQ(mexhost_live_arrays(), 0u); }
};

// vistrel() holds the layout's empty values: no name or type (''), 1 x 0
// layers and 0 x 1 lights of their fields; no camera is left unset ([]).
TEST_F(Loader, NoArgumentGivesTheLayoutsEmptyValues)
{
    Call c = call(loader_plugin(), {});
    EXPECT_EQ(c.outcome, "");
    ASSERT_NE(c.out, nullptr);
    EXPECT_EQ(class_of(c.out.get()), "vistrel");
    EXPECT_EQ(dims_of(c.out.get()), (std::vector<mwSize>{1, 1}));
    EXPECT_EQ(field_names(c.out.get()), object_fields);
    for (const char* f : {"filename", "type"}) {
        EXPECT_EQ(class_of(mxGetField(c.out.get(), 0, f)), "char") << f;
        EXPECT_EQ(text_of(mxGetField(c.out.get(), 0, f)), "") << f;
    }
    const mxArray* layers = mxGetField(c.out.get(), 0, "layers");
    EXPECT_EQ(class_of(layers), "struct");
    EXPECT_EQ(dims_of(layers), (std::vector<mwSize>{1, 0}));
    EXPECT_EQ(field_names(layers), layer_fields);
    const mxArray* lights = mxGetField(c.out.get(), 0, "lights");
    EXPECT_EQ(class_of(lights), "struct");
    EXPECT_EQ(dims_of(lights), (std::vector<mwSize>{0, 1}));
    EXPECT_EQ(field_names(lights), light_fields);
    for (const char* f : {"campos", "camtarget"})
        EXPECT_EQ(mxGetField(c.out.get(), 0, f), nullptr) << f;
}

// A struct of the layout becomes an object unchanged; the struct is left as
// it was. So does vistrel()'s struct, and an object of the class is one.
TEST_F(Loader, StructOfTheLayoutIsMadeAnObjectUnchanged)
{
    Model m(make_full_model());
    Array loaded = object_of(*m, "full.vsl");
    Call empty = call(loader_plugin(), {});
    for (const mxArray* from : {loaded.get(), empty.out.get()}) {
        Array s(mxCreateStructMatrix(1, 1, 0, nullptr));
        for (const std::string& f : object_fields)
            put_field(s.get(), 0, f.c_str(), mxDuplicateArray(mxGetField(from, 0, f.c_str())));
        Array before(mxDuplicateArray(s.get()));

        Call c = call(loader_plugin(), {s.get()}, 0);
        EXPECT_EQ(c.outcome, "");
        ASSERT_NE(c.out, nullptr);
        EXPECT_EQ(class_of(c.out.get()), "vistrel");
        EXPECT_TRUE(mxIsStruct(c.out.get()));
        ASSERT_EQ(dims_of(c.out.get()), dims_of(before.get()));
        ASSERT_EQ(field_names(c.out.get()), field_names(before.get()));
        for (int f = 0; f < mxGetNumberOfFields(before.get()); f++)
            expect_same_value(mxGetFieldByNumber(c.out.get(), 0, f), mxGetFieldByNumber(before.get(), 0, f));
        // The input itself is left as it was.
        EXPECT_EQ(class_of(s.get()), "struct");
        expect_same_value(s.get(), before.get());
    }
    Call again = call(loader_plugin(), {loaded.get()});
    EXPECT_EQ(again.outcome, "");
    expect_same_value(again.out.get(), loaded.get());
}

// class() shares the struct's values with the object, as MATLAB's lazy copies
// do: either one, released first, leaves the other whole.
TEST_F(Loader, ObjectAndItsStructOutliveEachOther)
{
    Model m(make_full_model());
    Array model_object = object_of(*m, "full.vsl");
    Array before(mxCreateStructMatrix(1, 1, 0, nullptr));
    for (const std::string& f : object_fields)
        put_field(before.get(), 0, f.c_str(), mxDuplicateArray(mxGetField(model_object.get(), 0, f.c_str())));
    for (bool struct_first : {true, false}) {
        Array s(mxDuplicateArray(before.get()));
        Call c = call(loader_plugin(), {s.get()});
        ASSERT_NE(c.out, nullptr);
        Array& first = struct_first ? s : c.out;
        Array& second = struct_first ? c.out : s;
        first.reset();
        for (const std::string& f : object_fields)
            expect_same_value(mxGetField(second.get(), 0, f.c_str()), mxGetField(before.get(), 0, f.c_str()), {}, f);
    }
}

TEST_F(Loader, FirstInputNeitherStructNorTextIsRefused)
{
    Array number = numbers(mxDOUBLE_CLASS, {1, 1}, {5});
    Array cell(mxCreateCellMatrix(1, 1));
    Array flag(mxCreateLogicalScalar(true));
    for (const mxArray* in : {number.get(), cell.get(), flag.get()}) {
        Call c = call(loader_plugin(), {in});
        EXPECT_EQ(c.outcome, error_outcome("vistrel:arguments", "First argument should be a filename\n"))
            << class_of(in);
        EXPECT_EQ(c.out, nullptr);
    }
}

// A name holding a NUL would open some other, shorter name: also when its
// other characters take more than one byte (MATLAB copies such text wide).
TEST_F(Loader, NameHoldingANulIsRefused)
{
    Model m(make_full_model());
    for (const std::string tail : {"Xb.vsl", "X\u00e9.vsl"}) {
        TempFile cut("a", image_of(*m));
        Array name = text(cut.path + tail);
        static_cast<uint16_t*>(mxGetData(name.get()))[cut.path.size()] = 0;
        Call c = call(loader_plugin(), {name.get()});
        EXPECT_EQ(c.outcome, error_outcome("vistrel:arguments", "File name contains a NUL character\n")) << tail;
        EXPECT_EQ(c.out, nullptr);
    }
}

TEST_F(Loader, OutputCountIsIgnored)
{
    Model m(make_full_model());
    TempFile file("extra.vsl", image_of(*m));
    Array name = text(file.path);
    for (int nlhs : {0, 1, 3}) {
        Call c = call(loader_plugin(), {name.get()}, nlhs);
        expect_object_of_model(c.out.get(), *m, file.path, "Unknown");
    }
}

// More inputs than a name or a struct are a mistake, not something to pass
// over: vistrel(f, 2) refuses them.
TEST_F(Loader, ExtraInputsAreRefused)
{
    Model m(make_full_model());
    TempFile file("extra.vsl", image_of(*m));
    Array name = text(file.path), extra = numbers(mxDOUBLE_CLASS, {1, 1}, {1});
    for (size_t n : {2u, 3u}) {
        Call c = n == 2 ? call(loader_plugin(), {name.get(), extra.get()})
                        : call(loader_plugin(), {name.get(), extra.get(), extra.get()});
        EXPECT_EQ(c.outcome, error_outcome("vistrel:arguments", "Too many arguments: vistrel takes a file name or a "
                                                                "struct, not " +
                                                                    std::to_string(n) + " values\n"));
    }
}

TEST_F(Loader, NativeFileGivesTheWholeLayout)
{
    Model m(make_full_model());
    TempFile file("full.vsl", image_of(*m));
    Call c = load(file.path);
    EXPECT_EQ(c.printed, "data size = " + std::to_string(image_of(*m).size()) + "\n");
    expect_object_of_model(c.out.get(), *m, file.path, "Unknown");
}

// The edge cases of the layout, each in a model of its own.
struct LayoutCase {
    const char* name;
    Vistrel* (*make)();
};

void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

Vistrel* model_without_layers()
{
    auto* m = new Vistrel();
    add_light(*m, {{1, 2, 3}, {4, 5, 6}});
    return m;
}

Vistrel* index_entries_without_vertices()
{
    auto* m = new Vistrel();
    add_layer(*m, LayerContent{"orphans", {}, {{{1, 2, 3, -1}}}});
    return m;
}

Vistrel* vertices_without_index_entries()
{
    auto* m = new Vistrel();
    add_layer(*m, LayerContent{"cloud", {{1, 2, 3}, {4, 5, 6}}});
    return m;
}

Vistrel* one_facet()
{
    auto* m = new Vistrel();
    LayerContent l{"one"};
    l.facets.push_back({{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}}});
    add_layer(*m, l);
    return m;
}

Vistrel* ten_lights()
{
    auto* m = new Vistrel();
    for (int i = 0; i < max_lights; i++)
        add_light(*m, {{float(i), 1, 2}, {3, 4, float(-i)}});
    set_camera(*m, {0, 0, 0}, {0, 0, 0});
    return m;
}

Vistrel* long_and_odd_names()
{
    auto* m = new Vistrel();
    LayerContent l{std::string(63, 'n')};
    l.texturefile = std::string(63, 't');
    l.shininess = 0.1f;
    l.transparency = -3.5f;
    add_layer(*m, l);
    add_layer(*m, LayerContent{""});
    return m;
}

class Layout : public testing::TestWithParam<LayoutCase> {
  protected:
    void TearDown() override { EXPECT_EQ(mexhost_live_arrays(), 0u); }
};

TEST_P(Layout, ObjectFollowsTheModel)
{
    Model m(GetParam().make());
    for (int form : {form224, form204}) {
        SCOPED_TRACE(form);
        Array obj = object_of(*m, std::string(GetParam().name) + ".vsl", form);
        expect_object_of_model(obj.get(), *m, temp_dir() + "/" + GetParam().name + ".vsl", "Unknown");
    }
}

INSTANTIATE_TEST_SUITE_P(Loader, Layout,
                         testing::Values(LayoutCase{"no_layers", model_without_layers},
                                         LayoutCase{"orphan_index", index_entries_without_vertices},
                                         LayoutCase{"no_index", vertices_without_index_entries},
                                         LayoutCase{"one_facet", one_facet}, LayoutCase{"ten_lights", ten_lights},
                                         LayoutCase{"names", long_and_odd_names}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Loader, LayoutEdgeCasesAsMatlabSeesThem)
{
    Model none(model_without_layers());
    Array obj = object_of(*none, "none.vsl");
    const mxArray* layers = mxGetField(obj.get(), 0, "layers");
    EXPECT_EQ(dims_of(layers), (std::vector<mwSize>{1, 0}));
    EXPECT_EQ(field_names(layers), layer_fields);
    EXPECT_EQ(dims_of(mxGetField(obj.get(), 0, "lights")), (std::vector<mwSize>{1, 1}));
    EXPECT_EQ(mxGetField(obj.get(), 0, "campos"), nullptr);

    Model cloud(vertices_without_index_entries());
    obj = object_of(*cloud, "cloud.vsl");
    const mxArray* fi = mxGetField(mxGetField(obj.get(), 0, "layers"), 0, "facetidx");
    EXPECT_EQ(class_of(fi), "int32");
    EXPECT_EQ(dims_of(fi), (std::vector<mwSize>{4, 0}));
    EXPECT_EQ(dims_of(mxGetField(obj.get(), 0, "lights")), (std::vector<mwSize>{0, 1}));

    Model lit(ten_lights());
    obj = object_of(*lit, "lit.vsl");
    EXPECT_EQ(dims_of(mxGetField(obj.get(), 0, "lights")), (std::vector<mwSize>{10, 1}));
}

Bytes native_image()
{
    Model m(make_full_model());
    return image_of(*m);
}

Bytes with_prefix(const std::string& prefix, const Bytes& rest = {})
{
    return ByteBuilder{}.str(prefix).bytes(rest).b;
}

// The reader choice (tests/support/reader_choice.cpp, checked in the model
// tests) is the library's: cases show the plug-in makes it, a 3DS name whose
// content would be sniffed as native (refused for its content) and a 3DS of
// no objects (refused by its reader).
TEST_F(Loader, ChoosesTheReaderAsTheLibraryDoes)
{
    for (const ReaderChoiceCase& p : reader_choice_cases()) {
        const std::string label = p.label;
        if (label != "Upper3dsOverNativeContent" && label != "Upper3dsOfItsFormat") continue;
        ASSERT_EQ(p.reader, format_3ds);
        TempFile file(p.name, p.content);
        captured_log().clear();
        EXPECT_EQ(load_file(file.path.c_str(), capture_log), nullptr);
        Call c = load(file.path);
        EXPECT_EQ(c.outcome, read_error(captured_log(), "vistrel:format")) << label;
        EXPECT_EQ(c.out, nullptr);
    }
}

// A name of four characters is sniffed even when it spells an extension.
TEST_F(Loader, FourCharacterNameIsSniffed)
{
    const std::string cwd = std::filesystem::current_path();
    ASSERT_EQ(0, chdir(temp_dir().c_str()));
    {
        TempFile native(".dxf", native_image());
        Call c = load(".dxf");
        EXPECT_EQ(c.printed, "data size = " + std::to_string(native_image().size()) + "\n");
        ASSERT_NE(c.out, nullptr);
        EXPECT_EQ(text_of(mxGetField(c.out.get(), 0, "type")), "Unknown");
        EXPECT_EQ(text_of(mxGetField(c.out.get(), 0, "filename")), ".dxf");
    }
    {
        TempFile three(".vsl", with_prefix("MM"));
        bool ok;
        const std::string expected = import_log<C3DS>(".vsl", &ok);
        ASSERT_FALSE(ok);
        Call c = load(".vsl");
        EXPECT_EQ(c.outcome, read_error(expected + error_reading(".vsl"), "vistrel:format"));
    }
    ASSERT_EQ(0, chdir(cwd.c_str()));
}

// A file that cannot be opened is told one way, whatever its name picks,
// with the system's reason, before any reader is asked (the importers' own
// words for it are not reached).
TEST_F(Loader, MissingFiles)
{
    const std::string dir = temp_dir() + "/no-such-dir/";
    for (const char* name : {"model", "model.vsl", "model.3ds", "model.dxf", "model.stl", "model.obj", "model.gltf"}) {
        const std::string path = dir + name;
        Call c = load(path);
        EXPECT_EQ(c.outcome, read_error("Error reading file: \"" + path + "\": No such file or directory\n"));
        EXPECT_EQ(c.out, nullptr);
    }
}

// A FIFO would block the open until a writer came: refused at once, with
// one message of the reader's before the loader's, whatever the name picks.
TEST_F(Loader, FifoIsRefusedAtOnce)
{
    for (const char* name : {"pipe", "pipe.dxf", "pipe.3ds", "pipe.vsl"}) {
        const std::string path = temp_dir() + "/" + name;
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        Call c = load(path);
        EXPECT_EQ(c.outcome, read_error("Not a regular file: " + path + "\n" + error_reading(path)));
        EXPECT_EQ(c.out, nullptr);
        unlink(path.c_str());
    }
}

// Every cut of a native file is refused: one too short to hold the magic as
// content that is not a .vsl file, any other after its size is told.
TEST_F(Loader, EveryTruncatedNativeFileIsRefused)
{
    const Bytes image = native_image();
    const std::string magic = Vistrel::header();
    for (size_t n = 0; n < image.size(); n++) {
        TempFile file("cut.vsl", Bytes(image.begin(), image.begin() + long(n)));
        Call c = load(file.path);
        if (n < magic.size()) {
            const std::string looks = n == 0 ? "it is empty" : "it looks like text";
            ASSERT_EQ(c.outcome,
                      read_error("Not a VSL file: " + file.path + " (" + looks + ")\n" + error_reading(file.path),
                                 "vistrel:format"))
                << n;
        } else {
            ASSERT_EQ(c.outcome, read_error("data size = " + std::to_string(n) + "\n" + error_reading(file.path))) << n;
        }
        ASSERT_EQ(c.out, nullptr);
    }
}

TEST_F(Loader, TheFormOf32BitBuildsIsRead)
{
    Model m(make_full_model());
    Array wide = object_of(*m, "wide.vsl", form224);
    Array narrow = object_of(*m, "narrow.vsl", form204);
    expect_same_value(wide.get(), narrow.get(), {"filename"});
}

// Names are used whole: longer than any fixed buffer, and with characters
// that take more than one byte.
TEST_F(Loader, LongAndWideNamesAreUsedWhole)
{
    std::string dir = temp_dir();
    for (int i = 0; i < 3; i++) {
        dir += "/" + std::string(120, char('a' + i));
        mkdir(dir.c_str(), 0755);
    }
    Model m(make_full_model());
    for (const std::string& name : {dir + "/model.vsl", temp_dir() + "/modèle-ü€😀.vsl"}) {
        SCOPED_TRACE(name.size());
        TempFile file(name.substr(temp_dir().size() + 1), image_of(*m));
        Call c = load(name);
        expect_object_of_model(c.out.get(), *m, name, "Unknown");
    }
    EXPECT_GT(dir.size(), 300u);
    std::filesystem::remove_all(temp_dir() + "/" + std::string(120, 'a'));
}

// An allocation of the host that fails raises an error out of the call, as
// MATLAB and Octave do: for each k, the k-th array of the conversion fails.
// The call then ends in that error with no result, and the plug-in leaves
// nothing behind: the host frees the arrays, and the model and the name go
// with the unwinding (the sanitizer builds' leak check sees every byte; here
// the heap in use must not grow with the failed calls).
TEST_F(Loader, HostAllocationFailingAtAnyPointRaisesAndLeaksNothing)
{
    Model full(make_full_model());
    TempFile native("raise.vsl", image_of(*full));
    TempFile dxf("raise.dxf",
                 std::string("0\nSECTION\n2\nENTITIES\n0\n3DFACE\n8\nwall\n10\n0\n20\n0\n30\n0\n11\n1\n21\n0\n"
                             "31\n0\n12\n1\n22\n1\n32\n0\n13\n0\n23\n1\n33\n0\n0\nENDSEC\n0\nEOF\n"));
    auto sweep = [&](const std::string& path) {
        Call whole = load(path);
        EXPECT_FALSE(whole.raised);
        EXPECT_NE(whole.out, nullptr);
        const size_t held = mexhost_live_arrays();
        size_t k = 1;
        for (;; k++) {
            mexhost_fail_allocation(k);
            Call c = load(path);
            mexhost_fail_allocation(0);
            if (!c.raised) {
                expect_same_value(c.out.get(), whole.out.get());
                break;
            }
            EXPECT_EQ(c.out, nullptr) << k;
            EXPECT_STREQ(mexhost_error(), "out of memory");
            EXPECT_EQ(mexhost_live_arrays(), held) << k;
        }
        return k;
    };
    for (const std::string& path : {native.path, dxf.path}) {
        SCOPED_TRACE(path);
        const size_t arrays = sweep(path);
        EXPECT_GT(arrays, 10u);
        // Warmed up first: the runtime's own tables settle after some sweeps
        // (about 6 kB in all), while a block lost per raise would grow with
        // every sweep, past the bound below in four.
        for (int again = 0; again < 8; again++)
            sweep(path);
        const size_t before = mallinfo2().uordblks;
        for (int again = 0; again < 4; again++)
            sweep(path);
        EXPECT_LT(mallinfo2().uordblks, before + 4096);
    }
}

// A small model file, which a call after a wrong one must still read.
Bytes box_3ds()
{
    return file3ds(mesh_object("box", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2, 0}})).bytes;
}

std::string box_3ds_text()
{
    const Bytes b = box_3ds();
    return std::string(b.begin(), b.end());
}

// The struct of an object of the layout, to break field by field.
Array layout_struct()
{
    Model m(make_full_model());
    Array obj = object_of(*m, "layout.vsl");
    Array s(mxCreateStructMatrix(1, 1, 0, nullptr));
    for (const std::string& f : object_fields)
        put_field(s.get(), 0, f.c_str(), mxDuplicateArray(mxGetField(obj.get(), 0, f.c_str())));
    return s;
}

// A struct like `from` with its fields in the order given (only those).
Array with_fields(const mxArray* from, const std::vector<std::string>& names)
{
    const mwSize n = mxGetNumberOfElements(from);
    Array s(mxCreateStructMatrix(mxGetM(from), n / (mxGetM(from) ? mxGetM(from) : 1), 0, nullptr));
    for (const std::string& f : names) {
        mxAddField(s.get(), f.c_str());
        for (mwIndex i = 0; i < n; i++) {
            const mxArray* v = mxGetFieldNumber(from, f.c_str()) >= 0 ? mxGetField(from, i, f.c_str()) : nullptr;
            if (v) mxSetField(s.get(), i, f.c_str(), mxDuplicateArray(v));
        }
    }
    return s;
}

std::vector<std::string> without(std::vector<std::string> names, const std::string& name)
{
    names.erase(std::find(names.begin(), names.end(), name));
    return names;
}

// The wrong calls of vistrel(...): each raises the error of its kind, gives
// nothing and leaves nothing behind, and the session reads a model after it
// as before. File names are given as char and, in MATLAB, as string scalars.
struct WrongCall {
    const char* label;
    // The inputs, made in the folder given; a name of a file made with `content`.
    std::vector<Array> (*inputs)(const std::string& dir);
    const char* id;
    const char* says; // a part of the message
};

void PrintTo(const WrongCall& c, std::ostream* os)
{
    *os << c.label;
}

std::vector<Array> one(Array a)
{
    std::vector<Array> v;
    v.push_back(std::move(a));
    return v;
}

// A file made in dir with the content, its name the input.
std::vector<Array> file(const std::string& dir, const std::string& name, const std::string& content)
{
    const std::string path = dir + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return {};
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    return one(text(path));
}

std::vector<Array> broken_struct(void (*edit)(Array& s))
{
    Array s = layout_struct();
    edit(s);
    return one(std::move(s));
}

const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

const WrongCall wrong_calls[] = {
    {"missing_file", [](const std::string& d) { return one(text(d + "/none.3ds")); }, "vistrel:read",
     "none.3ds\": No such file or directory"},
    {"missing_folder", [](const std::string& d) { return one(text(d + "/none/x.dxf")); }, "vistrel:read",
     "No such file or directory"},
    {"directory",
     [](const std::string& d) {
         mkdir((d + "/folder.3ds").c_str(), 0700);
         return one(text(d + "/folder.3ds"));
     },
     "vistrel:read", "Not a regular file: "},
    {"no_permission",
     [](const std::string& d) {
         std::vector<Array> in = file(d, "locked.3ds", box_3ds_text());
         chmod((d + "/locked.3ds").c_str(), 0);
         return in;
     },
     "vistrel:read", "locked.3ds\": Permission denied"},
    {"empty_3ds", [](const std::string& d) { return file(d, "empty.3ds", ""); }, "vistrel:format", "Not a 3DS file: "},
    {"empty_dxf", [](const std::string& d) { return file(d, "empty.dxf", ""); }, "vistrel:format", "(it is empty)"},
    {"empty_vsl", [](const std::string& d) { return file(d, "empty.vsl", ""); }, "vistrel:format", "Not a VSL file: "},
    {"empty_sniffed", [](const std::string& d) { return file(d, "empty", ""); }, "vistrel:format",
     "Not a 3DS, VSL, GLTF, PLY, OFF, STL, OBJ or DXF file: "},
    {"header_only_3ds", [](const std::string& d) { return file(d, "bare.3ds", std::string("MM\x06\0\0\0", 6)); },
     "vistrel:format", "The 3DS file holds no objects"},
    {"png_as_3ds", [](const std::string& d) { return file(d, "picture.3ds", png); }, "vistrel:format",
     "Not a 3DS file: "},
    {"png", [](const std::string& d) { return file(d, "picture.png", png); }, "vistrel:format",
     "(it looks like a PNG image)"},
    {"jpeg", [](const std::string& d) { return file(d, "photo.jpg", "\xFF\xD8\xFF\xE0"); }, "vistrel:format",
     "(it looks like a JPEG image)"},
    {"zip", [](const std::string& d) { return file(d, "model.zip", std::string("PK\x03\x04\x14\0", 6)); },
     "vistrel:format", "(it looks like a ZIP archive)"},
    {"pdf", [](const std::string& d) { return file(d, "plan.dxf", "%PDF-1.4\n"); }, "vistrel:format",
     "Not a DXF file: "},
    {"gzip", [](const std::string& d) { return file(d, "model.vsl.gz", "\x1F\x8B\x08\0"); }, "vistrel:format",
     "(it looks like gzip-compressed data)"},
    // Under their own names the mesh readers judge the content and say
    // where it fails; under another format's name, it is refused as what it
    // looks like.
    {"stl", [](const std::string& d) { return file(d, "part.stl", "solid part\n  facet normal 0 0 1\n"); },
     "vistrel:read", "Text STL, line 3: expected \"outer loop\", found the end of the file"},
    {"obj_as_dxf", [](const std::string& d) { return file(d, "cube.dxf", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"); },
     "vistrel:format", "Not a DXF file: "},
    {"ply", [](const std::string& d) { return file(d, "scan.ply", "ply\nformat ascii 1.0\n"); }, "vistrel:read",
     "The PLY header has no end_header line"},
    {"gltf_as_3ds", [](const std::string& d) { return file(d, "scene.3ds", "{\"asset\": {\"version\": \"2.0\"}}"); },
     "vistrel:format", "(it looks like a glTF model)"},
    {"off", [](const std::string& d) { return file(d, "mesh.off", "OFF\n3 1 0\n"); }, "vistrel:read",
     "The OFF file counts 3 vertices and 1 faces, more than its 0 bytes left can hold"},
    // A 3DS cut inside its first chunk's header holds no object.
    {"broken_3ds", [](const std::string& d) { return file(d, "broken.3ds", "MM\xff\xff"); }, "vistrel:format",
     "The file ends at byte 4, inside the header of a chunk at byte 0.\nThe 3DS file holds no objects"},
    {"number",
     [](const std::string&) {
         return one(numbers(mxDOUBLE_CLASS, {1, 1}, {5}));
     },
     "vistrel:arguments", "First argument should be a filename"},
    {"char_matrix",
     [](const std::string&) {
         Array m(mxCreateCharArray(2, std::vector<mwSize>{2, 3}.data()));
         return one(std::move(m));
     },
     "vistrel:arguments", "First argument should be a filename, not a 2 x 3 char array"},
    {"too_many_arguments",
     [](const std::string& d) {
         std::vector<Array> in = file(d, "box.3ds", box_3ds_text());
         in.push_back(numbers(mxDOUBLE_CLASS, {1, 1}, {2}));
         return in;
     },
     "vistrel:arguments", "Too many arguments"},
    {"struct_of_other_fields",
     [](const std::string&) {
         const char* names[] = {"a"};
         Array s(mxCreateStructMatrix(1, 1, 1, names));
         put_field(s.get(), 0, "a", numbers(mxDOUBLE_CLASS, {1, 1}, {1}));
         return one(std::move(s));
     },
     "vistrel:layout", "A vistrel object has no field \"a\""},
    {"struct_lacking_a_field",
     [](const std::string&) {
         Array s = layout_struct();
         return one(with_fields(s.get(), without(object_fields, "type")));
     },
     "vistrel:layout", "A vistrel object must have the field \"type\""},
    {"struct_fields_misordered",
     [](const std::string&) {
         Array s = layout_struct();
         std::vector<std::string> order = object_fields;
         std::swap(order[1], order[2]);
         return one(with_fields(s.get(), order));
     },
     "vistrel:layout", "Field 2 is \"type\", where the layout has \"layers\""},
    {"struct_array",
     [](const std::string&) {
         const char* names[] = {"filename"};
         return one(Array(mxCreateStructMatrix(1, 2, 1, names)));
     },
     "vistrel:layout", "A vistrel object holds one model, not a 1 x 2 struct array"},
    {"filename_a_number",
     [](const std::string&) {
         return broken_struct([](Array& s) {
             put_field(s.get(), 0, "filename", numbers(mxDOUBLE_CLASS, {1, 1}, {3}));
         });
     },
     "vistrel:layout", "Field \"filename\" must be char 1 x N, not double 1 x 1"},
    {"layers_a_number",
     [](const std::string&) {
         return broken_struct([](Array& s) { put_field(s.get(), 0, "layers", numbers(mxDOUBLE_CLASS, {1, 1}, {5})); });
     },
     "vistrel:layout", "Field \"layers\" must be a struct array of layer fields, not double"},
    {"layers_a_column",
     [](const std::string&) {
         return broken_struct([](Array& s) {
             const mxArray* layers = mxGetField(s.get(), 0, "layers");
             Array column(mxCreateStructMatrix(2, 1, 0, nullptr));
             for (const std::string& f : layer_fields) {
                 mxAddField(column.get(), f.c_str());
                 for (mwIndex i = 0; i < 2; i++)
                     mxSetField(column.get(), i, f.c_str(), mxDuplicateArray(mxGetField(layers, i, f.c_str())));
             }
             put_field(s.get(), 0, "layers", std::move(column));
         });
     },
     "vistrel:layout", "Field \"layers\" must be a row of layers (1 x N), not 2 x 1"},
    {"layer_of_another_field",
     [](const std::string&) {
         return broken_struct([](Array& s) { mxAddField(mxGetField(s.get(), 0, "layers"), "colour"); });
     },
     "vistrel:layout", "Field \"layers\": \"colour\" is not a layer field"},
    {"layer_lacking_a_field",
     [](const std::string&) {
         return broken_struct([](Array& s) {
             Array layers = with_fields(mxGetField(s.get(), 0, "layers"), without(layer_fields, "facets"));
             put_field(s.get(), 0, "layers", std::move(layers));
         });
     },
     "vistrel:layout", "Field \"layers\": a layer must have the field \"facets\""},
    {"vertices_in_rows",
     [](const std::string&) {
         return broken_struct([](Array& s) {
             put_field(mxGetField(s.get(), 0, "layers"), 1, "vertices", singles({2, 3}, {0, 0, 0, 1, 1, 1}));
         });
     },
     "vistrel:layout", "Layer 2: field \"vertices\" must be single 3 x N or empty, not single 2 x 3"},
    {"facetidx_of_doubles",
     [](const std::string&) {
         return broken_struct([](Array& s) {
             put_field(mxGetField(s.get(), 0, "layers"), 0, "facetidx", numbers(mxDOUBLE_CLASS, {4, 1}, {1, 2, 3, -1}));
         });
     },
     "vistrel:layout", "Layer 1: field \"facetidx\" must be int32 4 x N or empty, not double 4 x 1"},
    {"shininess_missing",
     [](const std::string&) {
         return broken_struct([](Array& s) { put_field(mxGetField(s.get(), 0, "layers"), 0, "shininess", nullptr); });
     },
     "vistrel:layout", "Layer 1: field \"shininess\" must be double 1 x 1, not double 0 x 0"},
    {"light_pos_a_row",
     [](const std::string&) {
         return broken_struct([](Array& s) {
             put_field(mxGetField(s.get(), 0, "lights"), 0, "pos", singles({1, 3}, {1, 2, 3}));
         });
     },
     "vistrel:layout", "Light 1: field \"pos\" must be single 3 x 1, not single 1 x 3"},
    {"campos_complex",
     [](const std::string&) {
         return broken_struct(
             [](Array& s) { put_field(s.get(), 0, "campos", mxCreateNumericMatrix(3, 1, mxSINGLE_CLASS, mxCOMPLEX)); });
     },
     "vistrel:layout", "Field \"campos\" must be single 3 x 1 or empty, not complex single 3 x 1"},
};

class WrongCalls : public testing::TestWithParam<WrongCall> {
  protected:
    void TearDown() override { EXPECT_EQ(mexhost_live_arrays(), 0u); }
};

TEST_P(WrongCalls, RaiseTheirIdentifierAndLeaveTheSessionWorking)
{
    const WrongCall& w = GetParam();
    if (std::string(w.label) == "no_permission" && geteuid() == 0) {
        // Root reads any file: the call is made by another user, in a folder
        // of /tmp's kind, and the child says whether it went as it must.
        char t[] = "/tmp/vistrel-locked-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        const std::string dir = t;
        chmod(dir.c_str(), 0777);
        file(dir, "box.3ds", box_3ds_text());
        file(dir, "locked.3ds", box_3ds_text());
        chmod((dir + "/locked.3ds").c_str(), 0);
        const pid_t child = fork();
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
            Call c = load(dir + "/locked.3ds");
            bool ok = c.raised && c.error_id == w.id && c.error.find(w.says) != std::string::npos && !c.out;
            Call after = load(dir + "/box.3ds");
            ok = ok && !after.raised && after.out;
            _exit(ok ? 0 : 1);
        }
        int status = -1;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::filesystem::remove_all(dir);
        return;
    }
    const std::string dir = temp_dir() + "/wrong-" + w.label;
    std::filesystem::create_directories(dir);
    TempFile box("box-after-wrong.3ds", box_3ds());
    std::vector<Array> inputs = w.inputs(dir);
    ASSERT_FALSE(inputs.empty());
    // A char name is given as a string scalar too, where the host has strings.
    const bool named = mxIsChar(inputs[0].get()) && mxGetM(inputs[0].get()) == 1;
    for (bool as_string : {false, true}) {
        if (as_string && (!named || test_host() == mexhost_octave)) continue;
        SCOPED_TRACE(as_string ? "string scalar" : "char");
        std::vector<Array> in;
        for (const Array& a : inputs)
            in.emplace_back(mxDuplicateArray(a.get()));
        if (as_string) in[0] = string_scalar(text_of(inputs[0].get()));
        std::vector<const mxArray*> args;
        for (const Array& a : in)
            args.push_back(a.get());
        const size_t held = mexhost_live_arrays();
        std::vector<mxArray*> out(1);
        const bool raised = mexhost_call(loader_plugin(), 1, out.data(), int(args.size()), args.data()) != 0;
        EXPECT_TRUE(raised);
        EXPECT_EQ(out[0], nullptr);
        mxDestroyArray(out[0]);
        EXPECT_STREQ(mexhost_error_id(), w.id);
        EXPECT_NE(std::string(mexhost_error()).find(w.says), std::string::npos) << mexhost_error();
        EXPECT_EQ(mexhost_output(), std::string());
        EXPECT_EQ(mexhost_warning_count(), 0u);
        EXPECT_EQ(mexhost_live_arrays(), held);
        in.clear();

        Call after = as_string ? call(loader_plugin(), {string_scalar(box.path).get()}) : load(box.path);
        EXPECT_FALSE(after.raised) << after.outcome;
        ASSERT_NE(after.out, nullptr);
        EXPECT_EQ(text_of(mxGetField(after.out.get(), 0, "type")), "3DS");
    }
    inputs.clear();
    chmod((dir + "/locked.3ds").c_str(), 0600);
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Loader, WrongCalls, testing::ValuesIn(wrong_calls),
                         [](const auto& info) { return std::string(info.param.label); });

// A string scalar names a file as its char text does (MATLAB only).
TEST_F(Loader, StringScalarNamesTheFile)
{
    if (test_host() == mexhost_octave) GTEST_SKIP() << "GNU Octave has no strings";
    Model m(make_full_model());
    TempFile native("string.vsl", image_of(*m));
    Array name = string_scalar(native.path);
    Call c = call(loader_plugin(), {name.get()});
    EXPECT_EQ(c.outcome, "data size = " + std::to_string(image_of(*m).size()) + "\n");
    expect_object_of_model(c.out.get(), *m, native.path, "Unknown");
}

// What the readers say of a read that did its work reaches the session as
// warnings with identifiers, issued once the object is made: the session
// may turn them off, and one it turns into an error ends the call with that
// error and leaves nothing behind.
TEST_F(Loader, ReaderNoticesAreWarningsWithIdentifiers)
{
    const std::string faces_read = "only 3DFACE, polyface and polygon meshes and MESH are read";
    TempFile plan("plan.dxf", std::string("0\nSECTION\n2\nENTITIES\n0\nLINE\n8\nwalls\n0\nLINE\n0\nCIRCLE\n"
                                          "0\nENDSEC\n0\nEOF\n"));
    Call c = load(plan.path);
    ASSERT_NE(c.out, nullptr);
    EXPECT_EQ(c.outcome, "warning vistrel:reader:nofaces: The drawing holds no faces, only 2 LINE and 1 CIRCLE "
                         "entities: " +
                             faces_read + "\n");

    // A repeated notice: the first ten, then their count, all of one identifier.
    const std::vector<Vertex> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    Piece objects;
    for (int i = 0; i < 12; i++)
        objects.append(mesh_object("o" + std::to_string(i), v, {{0, 1, 2, 0}}, material_group("none", {0})));
    TempFile unknown("unknown-materials.3ds", file3ds(objects).bytes);
    c = load(unknown.path);
    ASSERT_NE(c.out, nullptr);
    ASSERT_EQ(c.warnings.size(), 11u);
    for (size_t i = 0; i < 11; i++) {
        EXPECT_EQ(c.warnings[i].first, "vistrel:reader:material");
        EXPECT_EQ(c.warnings[i].second, i < 10 ? "The material name is invalid" : "... and 2 more like it");
    }

    mexhost_set_warning("vistrel:reader:nofaces", "off");
    c = load(plan.path);
    EXPECT_EQ(c.outcome, "");
    ASSERT_NE(c.out, nullptr);

    mexhost_set_warning("vistrel:reader:nofaces", "error");
    c = load(plan.path);
    EXPECT_EQ(c.out, nullptr);
    EXPECT_EQ(c.error_id, "vistrel:reader:nofaces");
    EXPECT_EQ(c.error, "The drawing holds no faces, only 2 LINE and 1 CIRCLE entities: " + faces_read);
    EXPECT_EQ(mexhost_live_arrays(), 0u);
    // Nothing of the call's is left in the heap: it grows by no block a call.
    for (int warm = 0; warm < 4; warm++)
        load(plan.path);
    const size_t before = mallinfo2().uordblks;
    for (int again = 0; again < 50; again++)
        load(plan.path);
    EXPECT_LT(mallinfo2().uordblks, before + 1024);
    mexhost_set_warning("vistrel:reader:nofaces", "on");
}

// Long names from a file reach the object as their first 63 bytes, in
// either host; saved and loaded again, the layer name stays so and the
// texture is dropped.
TEST_F(Loader, LongNamesFromAFileArriveAsTheirFirst63Bytes)
{
    const std::vector<Vertex> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    TempFile file("long.3ds",
                  file3ds({material("wood", texture_map(std::string(200, 't'))),
                           mesh_object(std::string(64, 'o'), v, {{0, 1, 2, 0}}, material_group("wood", {0}))})
                      .bytes);
    Call c = load(file.path);
    const mxArray* layers = mxGetField(c.out.get(), 0, "layers");
    ASSERT_EQ(mxGetNumberOfElements(layers), 1u) << c.printed;
    EXPECT_EQ(text_of(mxGetField(layers, 0, "name")), std::string(63, 'o'));
    EXPECT_EQ(text_of(mxGetField(layers, 0, "texturefile")), std::string(63, 't'));

    const std::string copy = temp_dir() + "/long-copy.vsl";
    EXPECT_EQ(save(c.out.get(), copy), "");
    Call back = load(copy);
    layers = mxGetField(back.out.get(), 0, "layers");
    EXPECT_EQ(text_of(mxGetField(layers, 0, "name")), std::string(63, 'o'));
    EXPECT_EQ(text_of(mxGetField(layers, 0, "texturefile")), "");
    unlink(copy.c_str());
}

// The files of the 3DS and DXF test models from Debian: the plug-in gives
// exactly what the readers give, and what it gives survives a save.
std::vector<std::string> real_files()
{
    std::vector<std::string> files;
    for (const char* dir : {"/usr/share/assimp/models/3DS", "/usr/share/assimp/models/DXF"}) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
            const std::string ext = e.path().extension();
            if (e.is_regular_file() && ext != ".jpg" && ext != ".png" && ext != ".txt") files.push_back(e.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

class RealFile : public testing::TestWithParam<std::string> {
  protected:
    void TearDown() override { EXPECT_EQ(mexhost_live_arrays(), 0u); }
};

TEST_P(RealFile, LoadsAsTheReadersDoAndSurvivesASave)
{
    const std::string& path = GetParam();
    captured_log().clear();
    Model m(load_file(path.c_str(), capture_log));
    const std::string expected = captured_log();
    Call c = load(path);
    if (!m) {
        EXPECT_TRUE(c.raised);
        EXPECT_EQ(c.error + "\n", expected);
        EXPECT_EQ(c.out, nullptr);
        return;
    }
    // What the readers said of a read that did its work: warnings, each of
    // one message.
    std::string said = c.printed;
    for (const auto& [id, message] : c.warnings) {
        EXPECT_EQ(id.rfind("vistrel:reader", 0), 0u) << id;
        said += message + "\n";
    }
    EXPECT_EQ(said, expected);
    expect_object_of_model(c.out.get(), *m, path, m->model_type());

    const std::string copy = temp_dir() + "/real-copy.vsl";
    EXPECT_EQ(save(c.out.get(), copy), "");
    Call again = load(copy);
    expect_same_value(c.out.get(), again.out.get(), {"filename", "type", "texturefile"});
    unlink(copy.c_str());
}

INSTANTIATE_TEST_SUITE_P(Loader, RealFile, testing::ValuesIn(real_files()), [](const auto& info) {
    std::string name = std::filesystem::path(info.param).filename();
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RealFile);

} // namespace
