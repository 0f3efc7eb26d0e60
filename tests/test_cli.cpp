// The command-line tool, run as a process on files written by the core.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "fixtures.h"
#include "vistrel.h"

#include <sys/wait.h>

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
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["file"], f.path);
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
    const auto je = nlohmann::json::parse(run_cli("info --json " + e.path).out);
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
    EXPECT_EQ(r.err,
              "data size = " + std::to_string(image_of(*m).size()) + "\nCannot write output file: \"" + out + "\"\n");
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

TEST(Cli, FailuresGoToStderrWithNonzeroStatus)
{
    struct Case {
        std::string args, err;
    };
    TempFile bad("bad.vsl", std::string("not a model"));
    const Case cases[] = {
        {"info /nonexistent/m.vsl", "Error reading file: \"/nonexistent/m.vsl\"\n"},
        {"info " + bad.path, "data size = 11\nError reading file: \"" + bad.path + "\"\n"},
        {"convert " + bad.path + " /tmp/x.vsl", "data size = 11\nError reading file: \"" + bad.path + "\"\n"},
    };
    for (const Case& c : cases) {
        const Outcome r = run_cli(c.args);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
    EXPECT_NE(run_cli("convert a b --form 100").status, 0);
    EXPECT_NE(run_cli("").status, 0);
    const Outcome help = run_cli("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("convert"), std::string::npos);
}

} // namespace
