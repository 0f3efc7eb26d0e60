// The DXF importer against ezdxf: drawings that ezdxf writes, in text and
// in binary, give the faces that ezdxf itself reads from them, blocks
// expanded, in the same places and order, as float32.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "reader_dxf/dxf.h"

#include <sys/stat.h>
#include <sys/wait.h>

using namespace vistrel;

namespace {

// One face: a 3DFACE's four corners, or a mesh face's corners.
struct PeerFace {
    bool free_face;
    std::vector<float> xyz;
};

using FacesByLayer = std::map<std::string, std::vector<PeerFace>>;

FacesByLayer read_expected(const std::string& path)
{
    FacesByLayer out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind, layer;
        words >> kind >> layer;
        if (kind.empty()) continue;
        PeerFace f{kind == "F", {}};
        size_t n = 4;
        if (!f.free_face) words >> n;
        for (size_t k = 0; k < 3 * n; k++) {
            double v;
            words >> v;
            f.xyz.push_back(float(v));
        }
        out[layer].push_back(f);
    }
    // The model keeps a layer's 3DFACEs and its mesh faces apart, each in
    // file order.
    for (auto& [layer, faces] : out)
        std::stable_partition(faces.begin(), faces.end(), [](const PeerFace& f) { return f.free_face; });
    return out;
}

FacesByLayer faces_of(const Vistrel& m)
{
    FacesByLayer out;
    for (int32_t i = 0; i < m.nlayers; i++) {
        const Layer& l = *m.layers[i];
        std::vector<PeerFace> faces;
        for (int32_t k = 0; k < l.nfacets; k++)
            faces.push_back({true, std::vector<float>(&l.facets[k].corner[0].x, &l.facets[k].corner[0].x + 12)});
        for (int32_t k = 0; k < l.nfacetidx; k++) {
            PeerFace f{false, {}};
            for (int32_t v : l.facetidx[k].idx) {
                if (v == -1) continue;
                if (v < 1 || v > l.nvertices) return {};
                const Vertex& p = l.vertices[v - 1];
                f.xyz.insert(f.xyz.end(), {p.x, p.y, p.z});
            }
            faces.push_back(f);
        }
        if (!faces.empty()) out[l.name] = faces;
    }
    return out;
}

// Both sides compute the same maps in double, in their own order of
// operations: the float32 results agree to a unit or so in the last place,
// and where a coordinate is near zero, to what the larger ones lose.
bool close(float a, float b, float scale)
{
    return std::fabs(a - b) <= 4e-7f * std::max({1.0f, std::fabs(a), std::fabs(b), scale});
}

class Peer : public testing::TestWithParam<std::string> {
  public:
    static void SetUpTestSuite()
    {
        dir = temp_dir() + "/ezdxf";
        mkdir(dir.c_str(), 0755);
        const std::string command = "/usr/bin/python3 " VISTREL_PEER_SCRIPT " " + dir;
        const int status = system(command.c_str());
        generated = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    static void TearDownTestSuite()
    {
        const std::string command = "rm -rf '" + dir + "'";
        if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
    static std::string dir;
    static int generated;
};
std::string Peer::dir;
int Peer::generated = -1;

INSTANTIATE_TEST_SUITE_P(Dxf, Peer,
                         testing::Values("nested_r2000", "nested_r12", "meshes_r2010", "rules_r2000", "rules_r12",
                                         "stripped_r2000", "stripped_r12"),
                         [](const auto& info) { return info.param; });

TEST_P(Peer, TextAndBinaryGiveEzdxfsFaces)
{
    if (generated == 77) GTEST_SKIP() << "ezdxf is not installed (Debian: python3-ezdxf)";
    ASSERT_EQ(generated, 0) << "the ezdxf script failed";
    const FacesByLayer expected = read_expected(dir + "/" + GetParam() + ".faces");
    ASSERT_FALSE(expected.empty());
    std::unique_ptr<DXF> text;
    for (const char* form : {".dxf", ".bin.dxf"}) {
        SCOPED_TRACE(form);
        auto m = std::make_unique<DXF>(nullptr);
        captured_log().clear();
        m->setlog(capture_log);
        ASSERT_EQ(m->read_file((dir + "/" + GetParam() + form).c_str()), 0);
        EXPECT_EQ(captured_log(), "");
        const FacesByLayer got = faces_of(*m);
        ASSERT_EQ(got.size(), expected.size());
        for (const auto& [layer, faces] : expected) {
            SCOPED_TRACE("layer " + layer);
            const auto found = got.find(layer);
            ASSERT_NE(found, got.end());
            ASSERT_EQ(found->second.size(), faces.size());
            for (size_t i = 0; i < faces.size(); i++) {
                const PeerFace &a = found->second[i], &b = faces[i];
                ASSERT_EQ(a.free_face, b.free_face) << "face " << i;
                ASSERT_EQ(a.xyz.size(), b.xyz.size()) << "face " << i;
                float scale = 0;
                for (float v : b.xyz)
                    scale = std::max(scale, std::fabs(v));
                for (size_t k = 0; k < a.xyz.size(); k++)
                    ASSERT_TRUE(close(a.xyz[k], b.xyz[k], scale))
                        << "face " << i << " coordinate " << k << ": " << a.xyz[k] << " against " << b.xyz[k];
            }
        }
        // Text and binary hold the same numbers: the same model, bit for bit.
        if (text) {
            expect_same_model(*m, *text);
        } else {
            text = std::move(m);
        }
    }
}

} // namespace
