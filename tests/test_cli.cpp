// The command-line tool, run as a process on files written by the core.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "chunk3ds.h"
#include "fixtures.h"
#include "vistrel/model.h"

#include <sys/wait.h>

using namespace vistrel;

namespace {

struct Outcome {
    int status;
    std::string out, err;
};

// Runs the tool with `args`, after the shell commands in `before`.
Outcome run_cli(const std::string& args, const std::string& before = "")
{
    const std::string err_path = temp_dir() + "/stderr.txt";
    const std::string cmd = "(" + before + " exec " + std::string(VISTREL_CLI) + " " + args + ") 2>" + err_path;
    FILE* p = popen(cmd.c_str(), "r");
    Outcome r{};
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    r.status = WEXITSTATUS(pclose(p));
    const Bytes err = read_file_bytes(err_path);
    r.err.assign(err.begin(), err.end());
    return r;
}

TEST(Cli, InfoJsonDescribesTheModel)
{
    std::unique_ptr<Vistrel> m(make_full_model());
    TempFile f("full.vsl", image_of(*m));
    const Outcome r = run_cli("info --json --arrays " + f.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "data size = " + std::to_string(image_of(*m).size()) + "\n");
    const auto all = nlohmann::json::parse(r.out);
    ASSERT_TRUE(all.is_array());
    ASSERT_EQ(all.size(), 1u);
    const auto& j = all[0];
    EXPECT_EQ(j["file"], f.path);
    EXPECT_EQ(j["format_version"], 1);
    EXPECT_EQ(j["type"], "Unknown");
    ASSERT_EQ(j["layers"].size(), 5u);
    const auto& mesh = j["layers"][0];
    EXPECT_EQ(mesh["name"], "mesh");
    EXPECT_EQ(mesh["nvertices"], 4);
    EXPECT_EQ(mesh["nfacetidx"], 2);
    EXPECT_EQ(mesh["texturefile"], nullptr);
    EXPECT_EQ(mesh["facetidx"][1], nlohmann::json::array({3, 4, 1, -1}));
    // Floats read back exactly.
    EXPECT_EQ(mesh["vertices"][3][2].get<float>(), 0.5f);
    EXPECT_EQ(mesh["ambient"][0].get<float>(), 0.1f);
    EXPECT_EQ(j["layers"][1]["facets"][0][11].get<float>(), -1e9f);
    EXPECT_EQ(j["layers"][2]["texturefile"], "wood.png");
    ASSERT_EQ(j["lights"].size(), 2u);
    EXPECT_EQ(j["lights"][1]["pos"][1].get<float>(), 5.5f);
    EXPECT_EQ(j["camera"]["pos"], nlohmann::json::array({10.0, 20.0, 30.0}));

    Vistrel empty;
    TempFile e("empty.vsl", image_of(empty));
    const auto je = nlohmann::json::parse(run_cli("info --json " + e.path).out)[0];
    EXPECT_EQ(je["camera"], nullptr);
    EXPECT_TRUE(je["layers"].empty());
    EXPECT_FALSE(je["layers"].is_null());
}

TEST(Cli, InfoSummaryIsReadable)
{
    std::unique_ptr<Vistrel> m(make_full_model());
    TempFile f("full.vsl", image_of(*m));
    const Outcome r = run_cli("info " + f.path);
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("type: Unknown"), std::string::npos);
    EXPECT_NE(r.out.find("\"mesh\": 4 vertices, 2 facetidx, 0 facets"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("texture wood.png"), std::string::npos);
    EXPECT_NE(r.out.find("lights: 2"), std::string::npos);
    EXPECT_NE(r.out.find("camera: pos (10, 20, 30)"), std::string::npos);
}

TEST(Cli, ConvertWritesEitherForm)
{
    std::unique_ptr<Vistrel> m(make_full_model());
    TempFile f("in.vsl", image_of(*m));
    for (int form : {224, 204}) {
        const std::string out = temp_dir() + "/out.vsl";
        const Outcome r = run_cli("convert " + f.path + " " + out + " --form " + std::to_string(form));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file_bytes(out), image_of(*m, form)) << form;
    }
}

// convert saves as the save plug-in does: onto a full disk (here a limit on
// the size of files it may write) the old file stays as it was and no
// temporary file is left; a link is followed and stays a link.
TEST(Cli, ConvertKeepsTheOldFileOnAFullDisk)
{
    std::unique_ptr<Vistrel> m(make_model_of_many_pieces());
    TempFile in("pieces.vsl", image_of(*m));
    const std::string dir = temp_dir() + "/convert-full";
    mkdir(dir.c_str(), 0700);
    const std::string out = dir + "/out.vsl";
    TempFile old("convert-full/out.vsl", std::string("old content"));
    const Outcome r = run_cli("convert " + in.path + " " + out, "trap '' XFSZ; ulimit -f 64;");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, "data size = " + std::to_string(image_of(*m).size()) + "\nCannot write output file: \"" + out +
                         "\": File too large\n");
    EXPECT_EQ(read_file_bytes(out), Bytes({'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'}));
    size_t names = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names += e.path().filename() == "out.vsl" ? 1 : 100;
    EXPECT_EQ(names, 1u) << "only the old file is there";

    const std::string link = dir + "/link.vsl";
    symlink("out.vsl", link.c_str());
    ASSERT_EQ(run_cli("convert " + in.path + " " + link).status, 0);
    EXPECT_EQ(read_file_bytes(out), image_of(*m));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    unlink(link.c_str());
}

TEST(Cli, FilesNotReadExitOne)
{
    struct Case {
        std::string args, err;
    };
    TempFile bad("bad.vsl", std::string("not a model"));
    TempFile cut("cut.vsl", std::string("VistrelSerialize not a model"));
    const std::string not_vsl = "Not a VSL file: " + bad.path + " (it looks like text)\nError reading file: \"" +
                                bad.path + "\"\n",
                      cut_vsl = "data size = 28\nError reading file: \"" + cut.path + "\"\n";
    const Case cases[] = {
        {"info /nonexistent/m.vsl", "Error reading file: \"/nonexistent/m.vsl\": No such file or directory\n"},
        {"info " + bad.path, not_vsl},
        {"info --json " + bad.path, not_vsl},
        {"convert " + bad.path + " /tmp/x.vsl", not_vsl},
        {"info " + cut.path, cut_vsl},
        {"convert " + cut.path + " /tmp/x.vsl", cut_vsl},
    };
    for (const Case& c : cases) {
        const Outcome r = run_cli(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.out, c.args.find("--json") != std::string::npos ? "[]\n" : "") << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
}

// Usage errors: status 2, the reason and the usage on stderr, nothing on stdout.
class CliUsage : public testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(CliUsage, ExitsTwoWithUsageOnStderr)
{
    const auto& [args, reason] = GetParam();
    const Outcome r = run_cli(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Usage: vistrel"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliUsage,
    testing::Values(std::pair{"", "A subcommand is required"}, std::pair{"--frob info x", "--frob"},
                    std::pair{"info", "FILE is required"}, std::pair{"info --arrays x.vsl", "--arrays requires --json"},
                    std::pair{"info --jsn x.vsl", "--jsn"}, std::pair{"convert a", "OUT is required"},
                    std::pair{"convert a b --form 100", "100"},
                    // CLI11 would take an empty value as the number 0.
                    std::pair{"convert a b --form ''", "--form: the value is empty"},
                    std::pair{"convert a b --form=", "--form"}, std::pair{"info --threads 0 x.vsl", "--threads"},
                    std::pair{"convert a b --threads 65", "--threads"},
                    std::pair{"info --threads x x.vsl", "--threads"}));

TEST(Cli, HelpAndVersionGoToStdout)
{
    const Outcome version = run_cli("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("vistrel ", 0), 0u) << version.out;
    EXPECT_EQ(version.out.back(), '\n');
    const Outcome help = run_cli("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("convert"), std::string::npos);
    EXPECT_NE(help.out.find("Exit status"), std::string::npos);
    for (const char* sub : {"info", "convert"}) {
        const Outcome r = run_cli(std::string(sub) + " --help");
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Examples:\n  vistrel " + std::string(sub) + " "), std::string::npos) << r.out;
    }
}

// A file large enough to be read on several threads: one thread or many,
// the same model.
TEST(Cli, ThreadsGiveTheSameModel)
{
    std::unique_ptr<Vistrel> m(make_large_model());
    TempFile f("large.vsl", image_of(*m));
    const Outcome one = run_cli("info --json --threads 1 " + f.path);
    EXPECT_EQ(one.status, 0) << one.err;
    for (const char* threads : {"--threads 2 ", "--threads 8 ", ""}) {
        const Outcome r = run_cli("info --json " + std::string(threads) + f.path);
        EXPECT_EQ(r.status, 0) << threads << r.err;
        EXPECT_EQ(r.out, one.out) << threads;
    }
}

TEST(Cli, InfoTakesSeveralFiles)
{
    std::unique_ptr<Vistrel> m(make_full_model());
    TempFile a("a.vsl", image_of(*m));
    TempFile b("b.dxf", std::string("  0\n3DFACE\n  8\nwall\n 10\n0\n 20\n0\n 30\n0\n 11\n1\n 21\n0\n 31\n0\n"
                                    " 12\n1\n 22\n1\n 32\n0\n 13\n0\n 23\n1\n 33\n0\n  0\nEOF\n"));
    const Outcome r = run_cli("info --json " + a.path + " /nonexistent/m.vsl " + b.path);
    // The file not read is missing from the array and fails the run; the others are there, in order.
    EXPECT_EQ(r.status, 1);
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0]["file"], a.path);
    EXPECT_EQ(j[0]["type"], "Unknown");
    EXPECT_EQ(j[1]["file"], b.path);
    EXPECT_EQ(j[1]["type"], "DXF");
    EXPECT_EQ(j[1]["layers"][0]["name"], "wall");
    EXPECT_EQ(j[1]["layers"][0]["nfacets"], 1);
    for (const auto& o : j)
        EXPECT_EQ(o["format_version"], 1);

    const Outcome s = run_cli("info /nonexistent/m.vsl " + a.path + " " + b.path);
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.out.rfind("file: " + a.path + "\n", 0), 0u) << s.out;
    EXPECT_NE(s.out.find("\n\nfile: " + b.path + "\ntype: DXF\n"), std::string::npos) << s.out;
}

// Files that read without error but hold nothing: a warning, and with
// --strict a failure; and content that is no model, or not the format its
// name says, which is no file read (exit 1), with what it looks like.
struct EmptyCase {
    const char* name;
    std::string content;
    const char* said;  // on stderr, @ the file's path; empty: the file is fine
    bool read;         // read at all
    bool strict_fails; // with --strict, exit 1
};

class CliEmpty : public testing::TestWithParam<EmptyCase> {};

TEST_P(CliEmpty, WarnsAndFailsWhenStrict)
{
    const EmptyCase& c = GetParam();
    TempFile f(c.name, c.content);
    std::string expected = c.said;
    for (size_t at = 0; (at = expected.find('@', at)) != std::string::npos; at += f.path.size())
        expected.replace(at, 1, f.path);
    for (const char* args : {"info ", "info --json ", "convert "}) {
        const std::string out = std::string(args) == "convert " ? " " + temp_dir() + "/empty-out.vsl" : "";
        const Outcome r = run_cli(args + f.path + out);
        EXPECT_EQ(r.status, c.read ? 0 : 1) << args;
        EXPECT_EQ(r.err, expected) << args;
        const Outcome strict = run_cli(args + std::string("--strict ") + f.path + out);
        EXPECT_EQ(strict.status, !c.read || c.strict_fails ? 1 : 0) << args;
        EXPECT_EQ(strict.err, expected) << args;
    }
}

const std::string layer_table = "  0\nSECTION\n  2\nTABLES\n  0\nLAYER\n  2\nwalls\n 62\n7\n  0\nENDSEC\n  0\nEOF\n";

INSTANTIATE_TEST_SUITE_P(
    Cli, CliEmpty,
    testing::Values(
        EmptyCase{"empty.dxf", "", "Not a DXF file: @ (it is empty)\nError reading file: \"@\"\n", false, true},
        EmptyCase{"empty.3ds", "", "Not a 3DS file: @ (it is empty)\nError reading file: \"@\"\n", false, true},
        EmptyCase{"junk.dxf", "this is no drawing\n",
                  "Not a DXF file: @ (it looks like text)\nError reading file: \"@\"\n", false, true},
        EmptyCase{
            "binary.dxf", std::string("AutoCAD Binary DXF\r\n\x1a\0\0\0junk", 28),
            "The file ends at byte 28, before its EOF marker.\nThe drawing holds no entities\nwarning: \"@\" yields no "
            "layers\n",
            true, true},
        EmptyCase{"png.dxf", "\x89PNG\r\n\x1a\n",
                  "Not a DXF file: @ (it looks like a PNG image)\nError reading file: \"@\"\n", false, true},
        // Layers from the table, but not one entity: the reader
        // says so; strict takes it for a drawing of nothing.
        EmptyCase{"table.dxf", layer_table, "The drawing holds no entities\n", true, true},
        EmptyCase{"lines.dxf", "  0\nSECTION\n  2\nENTITIES\n  0\nLINE\n  8\nwalls\n  0\nENDSEC\n  0\nEOF\n",
                  "The drawing holds no faces, only 1 LINE entity: only 3DFACE, polyface and polygon "
                  "meshes and MESH are read\nwarning: \"@\" yields no layers\n",
                  true, true},
        EmptyCase{"face.dxf",
                  "  0\n3DFACE\n  8\n0\n 10\n0\n 20\n0\n 30\n0\n 11\n1\n 21\n0\n 31\n0\n 12\n1\n 22\n1\n"
                  " 32\n0\n  0\nEOF\n",
                  "", true, false}),
    [](const auto& info) {
        std::string n = info.param.name;
        return n.substr(0, n.find('.')) + "_" + n.substr(n.find('.') + 1);
    });

// Names in any byte encoding give valid JSON: UTF-8 unchanged, other bytes
// read as Windows-1252.
struct NameCase {
    const char* what;
    std::string file_name; // under the temporary folder
    Bytes content;
    std::string json_file;      // the expected "file" value (after the folder)
    std::string layer, texture; // how the first layer's name and texture begin
};

class CliNames : public testing::TestWithParam<NameCase> {};

TEST_P(CliNames, GiveValidJson)
{
    const NameCase& c = GetParam();
    TempFile f(c.file_name, c.content);
    const Outcome r = run_cli("info --json --arrays '" + f.path + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out); // throws on invalid UTF-8
    EXPECT_EQ(j[0]["file"], temp_dir() + "/" + c.json_file);
    ASSERT_FALSE(j[0]["layers"].empty());
    const auto& l = j[0]["layers"].back();
    // A name cut to 63 bytes may end inside a character; what is left of it
    // varies with where the importer cuts, but is valid and starts alike.
    EXPECT_EQ(l["name"].get<std::string>().rfind(c.layer, 0), 0u) << l["name"];
    if (c.texture.empty())
        EXPECT_TRUE(l["texturefile"].is_null());
    else
        EXPECT_EQ(l["texturefile"].get<std::string>().rfind(c.texture, 0), 0u) << l["texturefile"];
    // The plain summary prints the bytes as they are.
    EXPECT_EQ(run_cli("info '" + f.path + "'").status, 0);
}

Bytes dxf_layer(const std::string& layer)
{
    const std::string s = "  0\n3DFACE\n  8\n" + layer +
                          "\n 10\n0\n 20\n0\n 30\n0\n 11\n1\n 21\n0\n 31\n0\n 12\n1\n 22\n1\n 32\n0\n  0\nEOF\n";
    return Bytes(s.begin(), s.end());
}

Bytes box3ds(const std::string& object, const std::string& mat = "", const std::string& texture = "")
{
    // The group takes one face of two, so its layer is named "object_material".
    const std::vector<Vertex> v{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const std::vector<Face3ds> f{{0, 1, 2, 0}, {2, 3, 0, 0}};
    if (mat.empty()) return file3ds(mesh_object(object, v, f)).bytes;
    return file3ds({material(mat, texture.empty() ? Piece() : texture_map(texture)),
                    mesh_object(object, v, f, material_group(mat, {0}))})
        .bytes;
}

const std::string a62(62, 'a');

INSTANTIATE_TEST_SUITE_P(
    Cli, CliNames,
    testing::Values(NameCase{"utf8_kept", "u.dxf", dxf_layer("Ölraum \xe2\x82\xac \xf0\x9f\x8f\xa0"), "u.dxf",
                             "Ölraum € 🏠", ""},
                    NameCase{"latin1_dxf_layer", "l.dxf", dxf_layer("K\xe4se"), "l.dxf", "Käse", ""},
                    NameCase{"cp1252_specials", "w.dxf", dxf_layer("\x80\x8a\x9f\x81\x8d\x8f\x90\x9d"), "w.dxf",
                             "€ŠŸ\xc2\x81\xc2\x8d\xc2\x8f\xc2\x90\xc2\x9d", ""},
                    // Overlong forms, surrogates, code points above U+10FFFF and lone
                    // continuation bytes are no UTF-8: each byte is a character.
                    NameCase{"invalid_utf8", "x.dxf", dxf_layer("\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xbf"), "x.dxf",
                             "À¯ í\xc2\xa0€ ô\xc2\x90€€ ¿", ""},
                    NameCase{"cut_dxf_layer", "c.dxf", dxf_layer(a62 + "é"), "c.dxf", a62, ""},
                    NameCase{"latin1_3ds_object", "o.3ds", box3ds("Sch\xf6n"), "o.3ds", "Schön", ""},
                    NameCase{"cut_3ds_object", "co.3ds", box3ds(a62 + "\xe2\x82\xac"), "co.3ds", a62, ""},
                    NameCase{"latin1_3ds_material", "m.3ds", box3ds("box", "Gr\xfcn", "t\xe9xture.png"), "m.3ds",
                             "box_Grün", "téxture.png"},
                    NameCase{"cut_3ds_texture", "t.3ds", box3ds("box", "m", a62 + "\xc3\xa9"), "t.3ds", "box_m", a62},
                    NameCase{"latin1_file_name", "f\xe9\x80.dxf", dxf_layer("0"), "fé€.dxf", "0", ""}),
    [](const auto& info) { return std::string(info.param.what); });

} // namespace
