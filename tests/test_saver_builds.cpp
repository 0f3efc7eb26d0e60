// Every build of the save plug-in (serialize.mexa64, .mexglx, .mexw32) against
// the saver table: what each printed and left behind, each saved file byte for
// byte against the image the model core writes in that build's layer form,
// read back by the 64-bit loader; and the names the Windows build binds.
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

namespace {

namespace fs = std::filesystem;
using Model = std::unique_ptr<Vistrel>;
using saver_table::Case;

std::vector<std::string> builds()
{
    std::vector<std::string> out;
    std::stringstream list(SAVER_TABLE_BUILDS);
    for (std::string b; std::getline(list, b, ',');)
        out.push_back(b);
    return out;
}

// 64-bit builds store the 224-byte layer image, 32-bit ones the 204-byte one.
int form_of(const std::string& build)
{
    return build == "mexa64" ? form224 : form204;
}

fs::path folder_of(const std::string& build)
{
    return fs::path(SAVER_TABLE_DIR) / build;
}

std::string text_file(const fs::path& p)
{
    const Bytes b = read_file_bytes(p.string());
    return std::string(b.begin(), b.end());
}

// The model a case's saved file must hold: saved layers carry no texture.
Model saved_model(const Case& c)
{
    Model m(c.model());
    for (int32_t i = 0; i < m->nlayers; i++) {
        m->layers[i]->hastexture = 0;
        memset(m->layers[i]->texturefile, 0, sizeof m->layers[i]->texturefile);
    }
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
        ASSERT_EQ(text_file(folder_of(build()) / saver_table::done_file),
                  "cases " + std::to_string(saver_table::case_count) + "\nlive arrays 0\n")
            << "the " << build() << " table did not run whole, or its runtime kept arrays";
    }
    const std::string& build() const { return std::get<0>(GetParam()); }
    const Case& table_case() const { return saver_table::cases[std::get<1>(GetParam())]; }
};

TEST_P(SaverTable, PrintsAndLeavesWhatTheCaseSays)
{
    const Case& c = table_case();
    const fs::path folder = folder_of(build());
    const char* printed = build() == "mexw32" && c.printed_windows ? c.printed_windows : c.printed;
    EXPECT_EQ(text_file(folder / saver_table::printed_file_of(c)), printed);

    const fs::path target = folder / saver_table::target_of(c);
    if (c.saves) {
        Model expected = saved_model(c);
        const Bytes written = read_file_bytes(target.string());
        EXPECT_EQ(written, image_of(*expected, form_of(build())));
        // The 64-bit loader tells the layer form by the file's length and
        // makes the object of the same model as from its own form.
        Call back = load(target.string());
        EXPECT_EQ(back.printed, "data size = " + std::to_string(written.size()) + "\n");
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

TEST(SaverWindowsBuild, BindsMatlabsNamesFromItsDlls)
{
    const std::string plugin = MEXW32_PLUGIN, objdump = MINGW_OBJDUMP;
    if (plugin.empty() || objdump.empty() || objdump.find("NOTFOUND") != std::string::npos)
        GTEST_SKIP() << "this build makes no Windows plug-in";
    const PeTables t = read_pe_tables(objdump, plugin);
    EXPECT_EQ(t.exports, std::set<std::string>{"mexFunction"});
    EXPECT_EQ(t.imports.at("libmex.dll"), std::set<std::string>{"mexPrintf"});
    EXPECT_EQ(t.imports.at("libmx.dll"),
              (std::set<std::string>{"mxGetClassID", "mxGetField_730", "mxGetM", "mxGetN", "mxGetNumberOfElements",
                                     "mxGetData", "mxGetScalar", "mxGetString_730", "mxIsChar", "mxIsComplex",
                                     "mxIsSparse", "mxIsStruct"}));
    // Beside MATLAB's DLLs only Windows' own: nothing of the compiler's runtime.
    std::set<std::string> dlls;
    for (const auto& [name, names] : t.imports)
        dlls.insert(name);
    EXPECT_EQ(dlls, (std::set<std::string>{"KERNEL32.dll", "libmex.dll", "libmx.dll", "msvcrt.dll"}));
}

} // namespace
