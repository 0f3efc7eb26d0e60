// Every build of the plug-ins (.mexa64, .mexglx, .mexw32, .mexw64) against
// the plug-in tables. The saver's: what each printed and left behind, each
// saved file byte for byte against the image the model core writes in that
// build's layer form, read back by the 64-bit loader. The loader's: what each
// printed and gave for the same files, against what the 64-bit model core
// reads of them. The export plug-in's: every file it wrote, byte for byte
// against the 64-bit core's writers. And the names the builds bind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <tuple>

#include "cases.h"
#include "fixtures.h"
#include "mex_support.h"
#include "vistrel/read.h"
#include "vistrel/write.h"

namespace {

namespace fs = std::filesystem;
using Model = std::unique_ptr<Vistrel>;
using saver_table::Case;

std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream list(text);
    for (std::string b; std::getline(list, b, ',');)
        out.push_back(b);
    return out;
}

// The builds of the save plug-in; those of all three plug-ins, which run the
// loader's and the export plug-in's tables too.
std::vector<std::string> builds()
{
    return split(SAVER_TABLE_BUILDS);
}

std::vector<std::string> all_plugin_builds()
{
    return split(LOADER_TABLE_BUILDS);
}

// 64-bit builds store the 224-byte layer image, 32-bit ones the 204-byte one.
int form_of(const std::string& build)
{
    return build == "mexa64" || build == "mexw64" ? form224 : form204;
}

bool windows(const std::string& build)
{
    return build.starts_with("mexw");
}

fs::path folder_of(const std::string& build)
{
    return fs::path(SAVER_TABLE_DIR) / build;
}

// Every table's driver writes this last.
std::string done_text(size_t cases)
{
    return "cases " + std::to_string(cases) + "\nlive arrays 0\n";
}

std::string text_file(const fs::path& p)
{
    const Bytes b = read_file_bytes(p.string());
    return std::string(b.begin(), b.end());
}

// An object carries no texture into a saved or exported file.
void drop_textures(Vistrel& m)
{
    for (int32_t i = 0; i < m.nlayers; i++) {
        m.layers[i]->hastexture = 0;
        memset(m.layers[i]->texturefile, 0, sizeof m.layers[i]->texturefile);
    }
}

// The model a case's saved file must hold (an empty one for vistrel()'s).
Model saved_model(const Case& c)
{
    Model m(c.model ? c.model() : new Vistrel());
    drop_textures(*m);
    if (c.saved) c.saved(*m);
    return m;
}

std::string case_label(size_t i)
{
    return saver_table::cases[i].name;
}

class SaverTable : public testing::TestWithParam<std::tuple<std::string, size_t>> {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(text_file(folder_of(build()) / saver_table::done_file), done_text(saver_table::case_count))
            << "the " << build() << " table did not run whole, or its runtime kept arrays";
    }
    const std::string& build() const { return std::get<0>(GetParam()); }
    const Case& table_case() const { return saver_table::cases[std::get<1>(GetParam())]; }
};

TEST_P(SaverTable, PrintsAndLeavesWhatTheCaseSays)
{
    const Case& c = table_case();
    const fs::path folder = folder_of(build());
    const char* printed = windows(build()) && c.printed_windows ? c.printed_windows : c.printed;
    EXPECT_EQ(text_file(folder / saver_table::printed_file_of(c)), printed);

    const fs::path target = folder / saver_table::target_of(c);
    if (c.saves) {
        Model expected = saved_model(c);
        const Bytes written = read_file_bytes(target.string());
        EXPECT_EQ(written, image_of(*expected, form_of(build())));
        // The 64-bit loader tells the layer form by the file's length and
        // makes the object of the same model as from its own form.
        Call back = load(target.string());
        EXPECT_EQ(back.outcome, "data size = " + std::to_string(written.size()) + "\n");
        Array want = object_of(*expected, "want.vsl", form224);
        expect_same_value(back.out.get(), want.get(), {"filename"});
        return;
    }
    switch (c.target) {
    case saver_table::Target::existing: EXPECT_EQ(text_file(target), saver_table::existing_content); break;
    case saver_table::Target::existing_2gib: EXPECT_EQ(fs::file_size(target), (uintmax_t(2) << 30) + 1); break;
    case saver_table::Target::directory:
        EXPECT_TRUE(fs::is_directory(target));
        EXPECT_TRUE(fs::is_empty(target));
        break;
    case saver_table::Target::absent:
    case saver_table::Target::in_missing_directory: EXPECT_FALSE(fs::exists(fs::symlink_status(target))); break;
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, SaverTable,
                         testing::Combine(testing::ValuesIn(builds()),
                                          testing::Range(size_t(0), saver_table::case_count)),
                         [](const auto& info) {
                             return std::get<0>(info.param) + "_" + case_label(std::get<1>(info.param));
                         });

class SaverTableFolder : public testing::TestWithParam<std::string> {};

// Nothing beside what the cases name: no temporary file is left anywhere.
TEST_P(SaverTableFolder, HoldsOnlyWhatTheCasesLeave)
{
    std::set<std::string> want = {saver_table::done_file};
    for (size_t i = 0; i < saver_table::case_count; i++) {
        const Case& c = saver_table::cases[i];
        want.insert(saver_table::printed_file_of(c));
        if (c.saves || c.target == saver_table::Target::existing || c.target == saver_table::Target::directory)
            want.insert(saver_table::target_of(c));
    }
    std::set<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(folder_of(GetParam())))
        found.insert(fs::relative(e.path(), folder_of(GetParam())).generic_string());
    EXPECT_EQ(found, want);
}

INSTANTIATE_TEST_SUITE_P(Builds, SaverTableFolder, testing::ValuesIn(builds()));

class SaverTableObject : public testing::TestWithParam<size_t> {};

// The driver's objects are those the loader makes, so that every build is
// handed what MATLAB would hand it.
TEST_P(SaverTableObject, IsTheObjectTheLoaderMakes)
{
    const Case& c = saver_table::cases[GetParam()];
    Model m(c.model ? c.model() : nullptr);
    Array built(saver_table::object_of_model(m.get()));
    if (!m) {
        Call empty = call(loader_plugin(), {});
        expect_same_value(built.get(), empty.out.get(), {}, "empty");
        return;
    }
    Array loaded = object_of(*m, "table.vsl");
    expect_same_value(built.get(), loaded.get(), {"filename"}, "obj");
}

INSTANTIATE_TEST_SUITE_P(Cases, SaverTableObject, testing::Range(size_t(0), saver_table::case_count),
                         [](const auto& info) { return case_label(info.param); });

// The import and export tables of serialize.mexw32, as the toolchain's
// objdump shows them: DLL name to the names bound from it, and the exports.
struct PeTables {
    std::map<std::string, std::set<std::string>> imports;
    std::set<std::string> exports;
};

PeTables read_pe_tables(const std::string& objdump, const std::string& dll)
{
    PeTables t;
    const std::string cmd = objdump + " -p '" + dll + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    if (!p) return t;
    enum { other, imports, exports } in = other;
    std::string dll_name;
    char line[1024];
    while (fgets(line, sizeof line, p.get())) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        const auto at = s.find("DLL Name: ");
        if (at != std::string::npos) {
            dll_name = s.substr(at + 10);
            t.imports[dll_name];
            in = imports;
        } else if (s.find("[Ordinal/Name Pointer] Table") != std::string::npos) {
            in = exports;
        } else if (s.empty() || s[0] != '\t') {
            in = other;
        } else if (in == imports && s.find("Member-Name") == std::string::npos) {
            // "\tvma  hint  name"
            std::istringstream fields(s);
            std::string vma, hint, name;
            if (fields >> vma >> hint >> name) t.imports[dll_name].insert(name);
        } else if (in == exports) {
            // "\t[   0] name"
            const auto close = s.find(']');
            if (close != std::string::npos) t.exports.insert(s.substr(s.find_first_not_of(' ', close + 1)));
        }
    }
    return t;
}

// What each Windows plug-in binds, by DLL: the saver's and the export
// plug-in's reading of the object, the loader's check and making of it, and
// every plug-in's errors, warnings and string scalars (made char by the
// host).
struct Bindings {
    const char* plugin;
    std::set<std::string> libmex, libmx;
};

const Bindings windows_bindings[] = {
    {"serialize",
     {"mexCallMATLAB", "mexErrMsgIdAndTxt", "mexPrintf", "mexWarnMsgIdAndTxt"},
     {"mxGetClassID", "mxGetData", "mxGetDimensions_730", "mxGetField_730", "mxGetM", "mxGetN",
      "mxGetNumberOfDimensions_730", "mxGetNumberOfElements", "mxGetScalar", "mxGetString_730", "mxIsChar", "mxIsClass",
      "mxIsComplex", "mxIsSparse", "mxIsStruct"}},
    {"export",
     {"mexCallMATLAB", "mexErrMsgIdAndTxt", "mexPrintf", "mexWarnMsgIdAndTxt"},
     {"mxGetClassID", "mxGetData", "mxGetDimensions_730", "mxGetField_730", "mxGetM", "mxGetN",
      "mxGetNumberOfDimensions_730", "mxGetNumberOfElements", "mxGetScalar", "mxGetString_730", "mxIsChar", "mxIsClass",
      "mxIsComplex", "mxIsSparse", "mxIsStruct"}},
    {"vistrel",
     {"mexCallMATLAB", "mexErrMsgIdAndTxt", "mexPrintf", "mexWarnMsgIdAndTxt"},
     {"mxCreateDoubleScalar",
      "mxCreateNumericArray_730",
      "mxCreateString",
      "mxCreateStructMatrix_730",
      "mxDuplicateArray",
      "mxGetClassID",
      "mxGetClassName",
      "mxGetData",
      "mxGetDimensions_730",
      "mxGetFieldNameByNumber",
      "mxGetField_730",
      "mxGetM",
      "mxGetNumberOfDimensions_730",
      "mxGetNumberOfElements",
      "mxGetNumberOfFields",
      "mxGetString_730",
      "mxIsChar",
      "mxIsClass",
      "mxIsComplex",
      "mxIsSparse",
      "mxIsStruct",
      "mxSetFieldByNumber_730"}},
};

class WindowsBuild : public testing::TestWithParam<std::string> {};

TEST_P(WindowsBuild, BindsMatlabsNamesFromItsDlls)
{
    const std::string plugin = GetParam(), objdump = MINGW_OBJDUMP;
    ASSERT_FALSE(objdump.empty() || objdump.find("NOTFOUND") != std::string::npos);
    const std::string stem = fs::path(plugin).stem().string();
    const Bindings* want = nullptr;
    for (const Bindings& b : windows_bindings)
        if (stem == b.plugin) want = &b;
    ASSERT_NE(want, nullptr) << plugin;
    const PeTables t = read_pe_tables(objdump, plugin);
    EXPECT_EQ(t.exports, std::set<std::string>{"mexFunction"});
    EXPECT_EQ(t.imports.at("libmex.dll"), want->libmex);
    EXPECT_EQ(t.imports.at("libmx.dll"), want->libmx);
    // Beside MATLAB's DLLs only Windows' own: nothing of the compiler's runtime.
    std::set<std::string> dlls;
    for (const auto& [name, names] : t.imports)
        dlls.insert(name);
    EXPECT_EQ(dlls, (std::set<std::string>{"KERNEL32.dll", "libmex.dll", "libmx.dll", "msvcrt.dll"}));
}

INSTANTIATE_TEST_SUITE_P(Plugins, WindowsBuild, testing::ValuesIn(split(WINDOWS_PLUGINS)), [](const auto& info) {
    std::string name = fs::path(info.param).filename().string();
    for (char& ch : name)
        if (ch == '.') ch = '_';
    return name;
});
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WindowsBuild);

// The loader's table, each build's folder.
fs::path loader_folder_of(const std::string& build)
{
    return fs::path(LOADER_TABLE_DIR) / build;
}

std::string loader_case_label(size_t i)
{
    return loader_table::cases[i].name;
}

class LoaderTable : public testing::TestWithParam<std::tuple<std::string, size_t>> {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(text_file(loader_folder_of(build()) / saver_table::done_file), done_text(loader_table::case_count))
            << "the " << build() << " loader table did not run whole, or its runtime kept arrays";
    }
    void TearDown() override { EXPECT_EQ(mexhost_live_arrays(), 0u); }
    const std::string& build() const { return std::get<0>(GetParam()); }
    const loader_table::Case& table_case() const { return loader_table::cases[std::get<1>(GetParam())]; }
};

// Every build prints and gives what the 64-bit model core prints and reads
// of the same file by the same name (or what the case says, for the calls
// that read none), the object dumped whole.
TEST_P(LoaderTable, PrintsAndGivesWhatTheCoreReads)
{
    using loader_table::Inputs;
    const loader_table::Case& c = table_case();
    const fs::path folder = loader_folder_of(build());
    if (c.content) {
        const std::string want = c.content(VISTREL_EXAMPLES);
        EXPECT_TRUE(text_file(folder / c.file) == want) << "the " << build() << " driver loaded another file";
    }

    std::string printed;
    Array want;
    if (c.printed) {
        printed = c.printed;
        if (c.inputs == Inputs::none) want.reset(saver_table::object_of_model(nullptr));
        if (c.inputs == Inputs::struct_value) want.reset(saver_table::make_object(loader_table::struct_input()));
    } else {
        // Read by the name the plug-in was given, from the folder it ran in.
        const fs::path cwd = fs::current_path();
        fs::current_path(folder);
        captured_log().clear();
        std::unique_ptr<Vistrel> m(load_file(c.file, capture_log));
        fs::current_path(cwd);
        const std::string said = captured_log();
        if (m) {
            want.reset(saver_table::object_of_model(m.get(), c.file, m->model_type()));
            // The size is printed; anything else is a warning of the case's
            // identifier, after what was printed.
            std::string warnings;
            std::istringstream lines(said);
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind("data size = ", 0) == 0)
                    printed += line + "\n";
                else
                    warnings += std::string("warning ") + (c.id ? c.id : "(none)") + ": " + line + "\n";
            }
            printed += warnings;
        } else {
            printed = error_outcome(c.id ? c.id : "(none)", said);
        }
    }
    if (windows(build()) && c.printed_windows) printed = c.printed_windows;
    EXPECT_EQ(text_file(folder / loader_table::printed_file_of(c)), printed);
    EXPECT_EQ(text_file(folder / loader_table::dump_file_of(c)), saver_table::dump_of(want.get()));
}

INSTANTIATE_TEST_SUITE_P(Builds, LoaderTable,
                         testing::Combine(testing::ValuesIn(all_plugin_builds()),
                                          testing::Range(size_t(0), loader_table::case_count)),
                         [](const auto& info) {
                             return std::get<0>(info.param) + "_" + loader_case_label(std::get<1>(info.param));
                         });

class LoaderTableFolder : public testing::TestWithParam<std::string> {};

// Nothing beside the cases' files and records: the loader writes nothing.
TEST_P(LoaderTableFolder, HoldsOnlyWhatTheCasesMade)
{
    std::set<std::string> want = {saver_table::done_file};
    for (size_t i = 0; i < loader_table::case_count; i++) {
        const loader_table::Case& c = loader_table::cases[i];
        want.insert(loader_table::printed_file_of(c));
        want.insert(loader_table::dump_file_of(c));
        if (c.content || c.directory) want.insert(c.file);
    }
    std::set<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(loader_folder_of(GetParam())))
        found.insert(fs::relative(e.path(), loader_folder_of(GetParam())).generic_string());
    EXPECT_EQ(found, want);
}

INSTANTIATE_TEST_SUITE_P(Builds, LoaderTableFolder, testing::ValuesIn(all_plugin_builds()));

// The export plug-in's table, each build's folder.
fs::path export_folder_of(const std::string& build)
{
    return fs::path(EXPORT_TABLE_DIR) / build;
}

class ExportTable : public testing::TestWithParam<std::tuple<std::string, size_t>> {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(text_file(export_folder_of(build()) / saver_table::done_file), done_text(export_table::case_count))
            << "the " << build() << " export table did not run whole, or its runtime kept arrays";
    }
    const std::string& build() const { return std::get<0>(GetParam()); }
    const export_table::Case& table_case() const { return export_table::cases[std::get<1>(GetParam())]; }
};

// Every build writes the files the 64-bit core's writer writes of the model,
// by the same name (.vsl in the build's layer form), or none where it refuses.
TEST_P(ExportTable, WritesWhatThe64BitCoreWrites)
{
    const export_table::Case& c = table_case();
    const fs::path folder = export_folder_of(build());
    const char* printed = windows(build()) && c.printed_windows ? c.printed_windows : c.printed;
    EXPECT_EQ(text_file(folder / export_table::printed_file_of(c)), printed);
    if (!c.writes) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / c.file)));
        return;
    }
    Model m(c.model());
    drop_textures(*m);
    const fs::path core = fs::path(temp_dir()) / "export-table" / build() / c.name;
    fs::create_directories(core);
    ASSERT_EQ(write_file(*m, (core / c.file).string().c_str(), WriteOptions{c.ascii, form_of(build())}, capture_log),
              0);
    EXPECT_TRUE(text_file(folder / c.file) == text_file(core / c.file)) << c.file;
    if (c.beside) {
        EXPECT_TRUE(text_file(folder / c.beside) == text_file(core / c.beside)) << c.beside;
    }
    fs::remove_all(core);
}

INSTANTIATE_TEST_SUITE_P(Builds, ExportTable,
                         testing::Combine(testing::ValuesIn(all_plugin_builds()),
                                          testing::Range(size_t(0), export_table::case_count)),
                         [](const auto& info) {
                             return std::get<0>(info.param) + "_" + export_table::cases[std::get<1>(info.param)].name;
                         });

class ExportTableFolder : public testing::TestWithParam<std::string> {};

// Nothing beside what the cases write: no temporary file is left anywhere.
TEST_P(ExportTableFolder, HoldsOnlyWhatTheCasesWrite)
{
    std::set<std::string> want = {saver_table::done_file};
    for (size_t i = 0; i < export_table::case_count; i++) {
        const export_table::Case& c = export_table::cases[i];
        want.insert(export_table::printed_file_of(c));
        if (c.writes) want.insert(c.file);
        if (c.writes && c.beside) want.insert(c.beside);
    }
    std::set<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(export_folder_of(GetParam())))
        found.insert(fs::relative(e.path(), export_folder_of(GetParam())).generic_string());
    EXPECT_EQ(found, want);
}

INSTANTIATE_TEST_SUITE_P(Builds, ExportTableFolder, testing::ValuesIn(all_plugin_builds()));

// MATLAB exports only the versioned names where there are two, and so does
// the stand-in acting as MATLAB: a plug-in that binds a plain one does not
// load. Acting as GNU Octave, which binds the plain names, it has both.
TEST(StandIn, RefusesAPlainNameAsMatlabAndTakesItAsOctave)
{
    ASSERT_EQ(mexhost_acting_as(), mexhost_matlab);
    EXPECT_EQ(mexhost_load(PLAIN_NAME_PROBE), nullptr);
    EXPECT_THAT(mexhost_error(), testing::HasSubstr("undefined symbol: mxCreateNumericArray"));

    mexhost_act_as(mexhost_octave);
    mexhost_plugin* plugin = mexhost_load(PLAIN_NAME_PROBE);
    mexhost_act_as(mexhost_matlab);
    ASSERT_NE(plugin, nullptr) << mexhost_error();
    Call c = call(plugin, {});
    EXPECT_EQ(class_of(c.out.get()), "double");
    EXPECT_EQ(dims_of(c.out.get()), (std::vector<mwSize>{3, 1}));
    c.out.reset();
    mexhost_unload(plugin);
}

} // namespace
