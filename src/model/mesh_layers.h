// What the readers of the mesh formats without layers or materials (STL,
// PLY, OFF) share: a new layer whose colours the file did not give, a name
// from the file's name, and the faces of a file that colours its faces or
// its vertices grouped into one layer per colour.
#ifndef VISTREL_MESH_LAYERS_H
#define VISTREL_MESH_LAYERS_H

#include <cstddef>
#include <cstdint>

#include "vistrel/model.h"

namespace vistrel {

// A new layer with no elements and no colour given (-1 in every component,
// which the writers and the class take as not given), not transparent,
// named `name` (cut to the field); null when memory ran out.
Layer* new_mesh_layer(const char* name);

// The last component of a path without its extension ("dir/part.stl" gives
// "part"), cut to a name field; empty for no path.
void file_stem(const char* path, char (&out)[name_size]);

// A colour as fractions of full intensity, alpha 1 where the file gave none.
struct Rgba {
    float c[4];
};

// The colours of a file's faces in the order they first come, numbered
// from 0. A file of more than `most` colours colours its faces one by one
// (a scan, a colour ramp), not part by part: its faces then make one layer
// of their mean colour, and the numbers stop growing.
class ColourGroups {
  public:
    ColourGroups(int32_t most, const void* reader);
    ~ColourGroups();
    ColourGroups(const ColourGroups&) = delete;
    ColourGroups& operator=(const ColourGroups&) = delete;

    // The number of a face's colour, the colour counted into the mean; -1
    // when memory ran out.
    int32_t group_of(const Rgba& colour);
    // Another face of the colour last asked for, counted as group_of counts
    // it, without a lookup.
    void again()
    {
        if (too_many)
            add_to_sum(last);
        else if (last_group >= 0)
            counts[last_group]++;
    }

    int32_t count() const { return ncolours; }
    bool overflowed() const { return too_many; }
    const Rgba& colour(int32_t group) const { return colours[group]; }
    // The mean of every colour asked for; alpha 1 when none was.
    Rgba mean() const;
    int32_t most_colours() const { return most; }

  private:
    const int32_t most;
    const uint64_t key;
    Rgba* colours;
    int32_t ncolours;
    bool too_many;
    // Open addressing over colour numbers, kept at most half full; -1 free.
    int32_t* slots;
    size_t nslots;
    // The last colour asked for and its number: faces of one part mostly
    // come one after another.
    Rgba last;
    int32_t last_group;
    // For the mean: the faces of each colour while there were few, and the
    // sum of the colours asked for since there were too many.
    uint64_t* counts;
    double sum[4];
    uint64_t summed;
    void add_to_sum(const Rgba& c)
    {
        for (int k = 0; k < 4; k++)
            sum[k] += double(c.c[k]);
        summed++;
    }
    uint64_t hash(const Rgba& c) const;
};

// A file's faces as its reader collects them (1-based numbers into its
// vertices, each in range), in the file's order, with the runs of colour
// groups they make: faces of one part mostly come together, so a face
// costs an append.
class FaceCollector {
  public:
    FaceCollector() = default;
    ~FaceCollector();
    FaceCollector(const FaceCollector&) = delete;
    FaceCollector& operator=(const FaceCollector&) = delete;

    // Room for n faces in all, where the reader knows about how many come;
    // false when memory ran out.
    bool reserve(size_t n);
    // Appends a face of colour group g (0 where there are no colours);
    // false when memory ran out or the faces would pass the largest int32.
    bool add(const FacetIdx& f, int32_t g)
    {
        if (g != current && !start_run(g)) return false;
        if (size_t(n) == room && !reserve(room ? 2 * room : growth_start)) return false;
        faces[n++] = f;
        return true;
    }
    int32_t count() const { return n; }
    // Frees everything: the collector is as new.
    void clear();

    // A run's faces begin at `first` and end where the next run's begin.
    struct Run {
        int32_t group;
        int32_t first;
    };
    int32_t run_end(int32_t r) const { return r + 1 < nruns ? runs[r + 1].first : n; }
    // What add_mesh_layers takes: the faces, in a block whose room is at
    // least what the growth policy gives their count, and the runs.
    FacetIdx* faces = nullptr;
    int32_t n = 0;
    Run* runs = nullptr;
    int32_t nruns = 0;

  private:
    static constexpr size_t growth_start = 4;
    size_t room = 0;
    int32_t current = -1;
    bool start_run(int32_t g);
};

// Adds the mesh to the model: one layer named `stem` holding every vertex
// and face in the file's order, coloured by the one colour (or the mean of
// too many, or not at all); or, for several colours, one layer per colour in
// their order, each holding its faces and the vertices they use (in the
// file's order, renumbered), named by the stem and the colour in
// hexadecimal ("part_ff8000", "part_ff800080" with an alpha below 1). The
// vertices (`nvertices` of them, a block sized by the growth policy) and
// the faces' lists are the layers' or freed, whatever the result. 0, or -1
// when memory ran out.
int add_mesh_layers(Vistrel& model, Vertex*& vertices, int32_t nvertices, FaceCollector& faces,
                    const ColourGroups* groups, const char* stem);

} // namespace vistrel

#endif
