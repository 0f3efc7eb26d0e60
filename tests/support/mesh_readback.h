// What the tests of the mesh readers (STL, PLY, OFF) share: a model's faces
// as positions, the faces the writers write of it, the real files the round
// trips start from, reading a file with assimp, and comparing faces corner by
// corner.
#ifndef VISTREL_TESTS_MESH_READBACK_H
#define VISTREL_TESTS_MESH_READBACK_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "formats/formats.h"
#include "writers/layer_shapes.h"
#include "writers/number_text.h"
#include "writers/materials.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

namespace mesh_readback {

using Face = std::vector<Vertex>;

inline bool same_bits(const Vertex& a, const Vertex& b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

// A layer's faces as the model holds them: the indexed faces, then the
// facets, each with its used corners.
inline std::vector<Face> faces_of(const Layer& l)
{
    std::vector<Face> out;
    for (int32_t f = 0; f < l.nfacetidx; f++) {
        Face face;
        for (int32_t v : l.facetidx[f].idx)
            if (v != -1) face.push_back(l.vertices[v - 1]);
        out.push_back(face);
    }
    for (int32_t f = 0; f < l.nfacets; f++) {
        Face face;
        for (const Vertex& c : l.facets[f].corner)
            if (corner_used(c)) face.push_back(c);
        out.push_back(face);
    }
    return out;
}

// The faces the writers write of a layer, in their order.
inline std::vector<Face> written_faces(const Layer& l)
{
    std::vector<Face> out;
    for_each_face(l, [&](int n, const int32_t*, const Vertex* const* at) {
        Face f;
        for (int k = 0; k < n; k++)
            f.push_back(*at[k]);
        out.push_back(f);
    });
    return out;
}

// Quads split as the STL writer splits them: a b c d into a b c and a c d.
inline std::vector<Face> triangles(const std::vector<Face>& faces)
{
    std::vector<Face> out;
    for (const Face& f : faces) {
        out.push_back({f[0], f[1], f[2]});
        if (f.size() == 4) out.push_back({f[0], f[2], f[3]});
    }
    return out;
}

// Two lists of faces, corner by corner, bit for bit.
inline void expect_same_faces(const std::vector<Face>& got, const std::vector<Face>& want, const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t f = 0; f < got.size(); f++) {
        ASSERT_EQ(got[f].size(), want[f].size()) << what << " face " << f;
        for (size_t k = 0; k < got[f].size(); k++)
            ASSERT_TRUE(same_bits(got[f][k], want[f][k]))
                << what << " face " << f << " corner " << k << ": got " << got[f][k].x << " " << got[f][k].y << " "
                << got[f][k].z << ", want " << want[f][k].x << " " << want[f][k].y << " " << want[f][k].z;
    }
}

// The real 3DS and DXF files the tests read: the examples and Debian's.
inline std::vector<std::string> model_files()
{
    namespace fs = std::filesystem;
    std::vector<std::string> files = {std::string(VISTREL_EXAMPLES) + "/vase.3ds",
                                      std::string(VISTREL_EXAMPLES) + "/tower.dxf"};
    const fs::path models = "/usr/share/assimp/models";
    if (fs::exists(models))
        for (const auto& e : fs::recursive_directory_iterator(models)) {
            std::string ext = e.path().extension().string();
            for (char& ch : ext)
                ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
            if (e.is_regular_file() && (ext == ".3ds" || ext == ".dxf")) files.push_back(e.path().string());
        }
    return files;
}

// Files of one format from Debian's packages, by their extension.
inline std::vector<std::string> files_with_extension(const std::vector<std::string>& roots, const std::string& want)
{
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    for (const std::string& root : roots) {
        if (!fs::exists(root)) continue;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            std::string ext = e.path().extension().string();
            for (char& ch : ext)
                ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
            if (e.is_regular_file() && ext == want) files.push_back(e.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A test name from a path.
inline std::string test_name(size_t index, const std::string& path)
{
    std::string n = std::to_string(index) + "_" + std::filesystem::path(path).filename().string();
    for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

// An assimp mesh's faces as positions.
inline std::vector<Face> assimp_faces(const aiMesh& mesh)
{
    std::vector<Face> out;
    for (unsigned f = 0; f < mesh.mNumFaces; f++) {
        Face face;
        for (unsigned k = 0; k < mesh.mFaces[f].mNumIndices; k++) {
            const aiVector3D& v = mesh.mVertices[mesh.mFaces[f].mIndices[k]];
            face.push_back({v.x, v.y, v.z});
        }
        out.push_back(face);
    }
    return out;
}

// assimp's number parser is not correctly rounded: from text it may land a
// unit in the last place off or two, so text is compared that closely.
inline bool near(float a, float b)
{
    return a == b || std::fabs(a - b) <= 2 * (std::nextafter(std::fabs(a), INFINITY) - std::fabs(a));
}

// Our faces against assimp's, corner by corner: exactly for binary files,
// within assimp's rounding for text.
inline void expect_assimp_faces(const std::vector<Face>& ours, const std::vector<Face>& theirs, bool text,
                                const std::string& what)
{
    ASSERT_EQ(ours.size(), theirs.size()) << what;
    for (size_t f = 0; f < ours.size(); f++) {
        ASSERT_EQ(ours[f].size(), theirs[f].size()) << what << " face " << f;
        for (size_t k = 0; k < ours[f].size(); k++) {
            const Vertex& a = ours[f][k];
            const Vertex& b = theirs[f][k];
            const bool same = text ? near(a.x, b.x) && near(a.y, b.y) && near(a.z, b.z) : same_bits(a, b);
            ASSERT_TRUE(same) << what << " face " << f << " corner " << k << ": ours " << a.x << " " << a.y << " "
                              << a.z << ", assimp's " << b.x << " " << b.y << " " << b.z;
        }
    }
}

} // namespace mesh_readback

#endif
