// The export plug-in in the stand-in MATLAB runtime: the object read as
// serialize reads it, written by the core's writers, with serialize's
// argument checks and safe write.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "fixtures.h"
#include "formats/formats.h"
#include "mex_support.h"
#include "writers/output_formats.h"

using namespace vistrel;

namespace {

namespace fs = std::filesystem;

mexhost_plugin* export_plugin()
{
    static mexhost_plugin* p = [] {
        mexhost_plugin* loaded = mexhost_load(VISTREL_EXPORT_PLUGIN);
        if (!loaded) ADD_FAILURE() << mexhost_error();
        return loaded;
    }();
    return p;
}

std::string dir()
{
    const std::string d = temp_dir() + "/export";
    fs::create_directories(d);
    return d;
}

std::string bytes_of(const std::string& path)
{
    const Bytes b = read_file_bytes(path);
    return std::string(b.begin(), b.end());
}

// Every format through the plug-in gives the files the core's writer gives
// for the same model (without textures, which an object does not save).
TEST(Export, WritesWhatTheCoreWriterWrites)
{
    for (const char* example : {"vase.3ds", "tower.dxf"}) {
        const std::string file = std::string(VISTREL_EXAMPLES) + "/" + example;
        Call loaded = load(file);
        ASSERT_NE(loaded.out, nullptr) << loaded.printed;
        std::unique_ptr<Vistrel> model(load_file(file.c_str(), capture_log));
        ASSERT_NE(model, nullptr);
        for (int32_t i = 0; i < model->nlayers; i++) {
            model->layers[i]->hastexture = 0;
            model->layers[i]->texturefile[0] = 0;
        }

        struct Case {
            const char* ext;
            const char* beside;
            bool ascii;
        };
        for (const Case c : {Case{".vsl", nullptr, false}, Case{".obj", ".mtl", false}, Case{".stl", nullptr, false},
                             Case{".stl", nullptr, true}, Case{".PLY", nullptr, false}, Case{".gltf", ".bin", false},
                             Case{".glb", nullptr, false}}) {
            const std::string stem = dir() + "/" + example + (c.ascii ? "_text" : "");
            const std::string ours = stem + c.ext, want = stem + "_core" + c.ext;
            Array name = text(ours), ascii = text("ascii");
            const Call done = c.ascii ? call(export_plugin(), {loaded.out.get(), name.get(), ascii.get()}, 0)
                                      : call(export_plugin(), {loaded.out.get(), name.get()}, 0);
            EXPECT_EQ(done.outcome, "") << ours;
            EXPECT_EQ(done.out, nullptr);
            ASSERT_EQ(write_file(*model, want.c_str(), WriteOptions{c.ascii, native_form}, capture_log), 0);
            if (c.beside) {
                const std::string a = bytes_of(stem + c.beside), b = bytes_of(stem + "_core" + c.beside);
                EXPECT_TRUE(a == b) << ours;
                // The main files differ only in the name they give the file beside.
                std::string theirs = bytes_of(want);
                const std::string from = fs::path(stem + "_core" + c.beside).filename().string(),
                                  to = fs::path(stem + c.beside).filename().string();
                theirs.replace(theirs.find(from), from.size(), to);
                EXPECT_TRUE(bytes_of(ours) == theirs) << ours;
            } else {
                EXPECT_TRUE(bytes_of(ours) == bytes_of(want)) << ours;
            }
        }
    }
}

struct Refusal {
    const char* what;
    int nargs;
    const char* third; // null: a number
    const char* file;
    const char* message; // %s: the file
    const char* fourth = nullptr;
};

void PrintTo(const Refusal& r, std::ostream* os)
{
    *os << r.what;
}

class ExportRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(ExportRefuses, RaisesOneErrorAndWritesNothing)
{
    const Refusal& r = GetParam();
    Call loaded = load(std::string(VISTREL_EXAMPLES) + "/vase.3ds");
    ASSERT_NE(loaded.out, nullptr);
    const std::string path = dir() + "/" + r.file;
    Array name = text(path), third = r.third ? text(r.third) : numbers(mxDOUBLE_CLASS, {1, 1}, {1}),
          fourth = text(r.fourth ? r.fourth : "");
    const mxArray* args[] = {loaded.out.get(), name.get(), third.get(), fourth.get()};
    Call c = r.nargs == 1   ? call(export_plugin(), {args[0]}, 0)
             : r.nargs == 2 ? call(export_plugin(), {args[0], args[1]}, 0)
             : r.nargs == 3 ? call(export_plugin(), {args[0], args[1], args[2]}, 0)
                            : call(export_plugin(), {args[0], args[1], args[2], args[3]}, 0);
    char message[512];
    snprintf(message, sizeof message, r.message, path.c_str());
    EXPECT_EQ(c.outcome, error_outcome("vistrel:arguments", message));
    EXPECT_FALSE(fs::exists(path));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ExportRefuses,
    ::testing::Values(
        Refusal{"one argument", 1, nullptr, "a.obj", "Must pass in a model & a filename\n"},
        Refusal{"unknown extension", 2, nullptr, "a.txt",
                "Cannot write \"%s\": the file name must end in .vsl, .obj, .stl, .ply, .gltf or .glb\n"},
        Refusal{"third not ascii", 3, "binary", "a.stl", "Third argument must be 'ascii' or 'FileType'\n"},
        Refusal{"third a number", 3, nullptr, "a.stl", "Third argument must be 'ascii' or 'FileType'\n"},
        Refusal{"ascii and more", 4, "ASCII", "a.stl", "Too many arguments: 'ascii' takes no value\n", "x"},
        Refusal{"file type alone", 3, "FileType", "a.stl", "'FileType' must be followed by 'text' or 'binary'\n"},
        Refusal{"file type of another kind", 4, "filetype", "a.stl",
                "'FileType' must be followed by 'text' or 'binary'\n", "ascii"}),
    [](const ::testing::TestParamInfo<Refusal>& p) {
        std::string n = p.param.what;
        for (char& c : n)
            if (c == ' ') c = '_';
        return n;
    });

TEST(Export, ObjectChecksAndVertexNumbers)
{
    Call loaded = load(std::string(VISTREL_EXAMPLES) + "/vase.3ds");
    ASSERT_NE(loaded.out, nullptr);
    Array five = numbers(mxDOUBLE_CLASS, {1, 1}, {5});
    Array name = text(dir() + "/x.glb");
    EXPECT_EQ(call(export_plugin(), {five.get(), name.get()}, 0).outcome,
              error_outcome("vistrel:arguments", "First argument must be of type Vistrel\n"));
    EXPECT_EQ(call(export_plugin(), {loaded.out.get(), five.get()}, 0).outcome,
              error_outcome("vistrel:arguments", "Second argument must be a string\n"));
    // A face naming a vertex the layer lacks: refused, naming the layer.
    mxArray* layers = mxGetField(loaded.out.get(), 0, "layers");
    put_field(layers, 2, "facetidx", numbers(mxINT32_CLASS, {4, 1}, {1, 2, 9, -1}));
    const std::string path = dir() + "/bad.ply";
    Array bad = text(path);
    EXPECT_EQ(call(export_plugin(), {loaded.out.get(), bad.get()}, 0).outcome,
              error_outcome("vistrel:layout", "Layer 3 \"table\": face 1 has vertex number 9, outside 1 to 8\n"));
    EXPECT_FALSE(fs::exists(path));
}

// A coordinate that is not a finite number, which an object may hold, is
// refused by every writer but the native one, naming the layer and vertex.
TEST(Export, NonFiniteCoordinates)
{
    Call loaded = load(std::string(VISTREL_EXAMPLES) + "/vase.3ds");
    ASSERT_NE(loaded.out, nullptr);
    mxArray* layers = mxGetField(loaded.out.get(), 0, "layers");
    put_field(layers, 2, "vertices", numbers(mxSINGLE_CLASS, {3, 3}, {0, 0, 0, 1, NAN, 0, 0, 1, 0}));
    put_field(layers, 2, "facetidx", numbers(mxINT32_CLASS, {4, 1}, {1, 2, 3, -1}));
    for (const char* ext : {".obj", ".stl", ".ply", ".gltf", ".glb"}) {
        const std::string path = dir() + "/nan" + ext;
        Array name = text(path);
        EXPECT_EQ(call(export_plugin(), {loaded.out.get(), name.get()}, 0).outcome,
                  error_outcome("vistrel:write", "Layer 3 \"table\": vertex 2 is not a finite number\n"))
            << ext;
        EXPECT_FALSE(fs::exists(path)) << ext;
    }
    const std::string native = dir() + "/nan.vsl";
    Array name = text(native);
    EXPECT_EQ(call(export_plugin(), {loaded.out.get(), name.get()}, 0).outcome, "");
    EXPECT_TRUE(fs::exists(native));
}

// The option in any letter case, or as stlwrite takes it ('FileType' with
// 'text' or 'binary'), and names and options as MATLAB's string scalars:
// each writes the file the core writes.
TEST(Export, OptionsAsMatlabTakesThem)
{
    Call loaded = load(std::string(VISTREL_EXAMPLES) + "/vase.3ds");
    ASSERT_NE(loaded.out, nullptr);
    const std::string text_stl = dir() + "/options_text.stl", binary_stl = dir() + "/options_binary.stl";
    Array text_name = text(text_stl), binary_name = text(binary_stl);
    ASSERT_EQ(call(export_plugin(), {loaded.out.get(), text_name.get(), text("ascii").get()}, 0).outcome, "");
    const std::string as_text = bytes_of(text_stl);
    ASSERT_EQ(call(export_plugin(), {loaded.out.get(), binary_name.get()}, 0).outcome, "");
    const std::string as_binary = bytes_of(binary_stl);
    ASSERT_NE(as_text, as_binary);
    struct Form {
        std::vector<std::string> options;
        bool text;
    };
    for (const Form& f : {Form{{"ASCII"}, true}, Form{{"Ascii"}, true}, Form{{"FileType", "text"}, true},
                          Form{{"filetype", "TEXT"}, true}, Form{{"FileType", "binary"}, false}}) {
        for (bool strings : {false, true}) {
            if (strings && test_host() == mexhost_octave) continue;
            const std::string path = dir() + "/option.stl";
            fs::remove(path);
            Array name = strings ? string_scalar(path) : text(path);
            std::vector<Array> options;
            for (const std::string& o : f.options)
                options.push_back(strings ? string_scalar(o) : text(o));
            const Call c =
                options.size() == 1
                    ? call(export_plugin(), {loaded.out.get(), name.get(), options[0].get()}, 0)
                    : call(export_plugin(), {loaded.out.get(), name.get(), options[0].get(), options[1].get()}, 0);
            EXPECT_EQ(c.outcome, "") << f.options[0];
            EXPECT_TRUE(bytes_of(path) == (f.text ? as_text : as_binary)) << f.options[0] << " " << strings;
        }
    }
}

// A file that cannot be written is an error, with the system's reason, and
// more inputs than an export takes are refused.
TEST(Export, FailuresAreErrors)
{
    Call loaded = load(std::string(VISTREL_EXAMPLES) + "/vase.3ds");
    ASSERT_NE(loaded.out, nullptr);
    const std::string missing = dir() + "/no-such-dir/x.ply";
    Array name = text(missing);
    EXPECT_EQ(
        call(export_plugin(), {loaded.out.get(), name.get()}, 0).outcome,
        error_outcome("vistrel:write", "Cannot open output file: \"" + missing + "\": No such file or directory\n"));
    Array full_vsl = text(dir() + "/full.vsl");
    Array t = text("FileType"), v = text("text"), extra = text("x");
    EXPECT_EQ(call(export_plugin(), {loaded.out.get(), full_vsl.get(), t.get(), v.get(), extra.get()}, 0).outcome,
              error_outcome("vistrel:arguments", "Too many arguments: export takes a model, a file name and 'ascii' or "
                                                 "'FileType' and its value, not 5 values\n"));
    EXPECT_FALSE(fs::exists(dir() + "/full.vsl"));
}

} // namespace
