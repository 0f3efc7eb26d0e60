// Filling the 3DS reader's arrays apart from its walk. The walk decides
// everything a file's order decides (the layers and their order, names,
// materials, messages, the blocks the arrays get); what fills the arrays
// depends on nothing outside its own object. So a large file's walk only
// records, object by object, the steps that fill them; once it is done,
// the objects are filled on several threads at once, each object's steps
// in their order, and the layers its division emptied are removed, in the
// calling thread. The model is the one a read that fills as it walks makes.
#ifndef VISTREL_C3DS_DECODE_H
#define VISTREL_C3DS_DECODE_H

#include <cstddef>
#include <cstdint>

#include "vistrel/model.h"

namespace vistrel {

// How far the division of an object by its material groups has come: which
// of its faces a group took (one flag per face it had then) and how many;
// the renumbering that the gatherings from it share (one entry per vertex it
// had then), each numbering from `base` up, so that a group costs what it
// takes. A plain record: zeroed, nothing is divided.
struct SplitState {
    unsigned char* taken;
    int32_t ntaken;
    int32_t took;
    int32_t* renumber;
    int32_t nrenumber;
    int32_t base;

    // Flags for `nfaces` faces; false when memory ran out.
    bool cover_faces(int32_t nfaces);
    // Entries for `nvertices` vertices, with room above base to number all
    // of them once more; false when memory ran out.
    bool cover_vertices(int32_t nvertices);
    // Frees the flags and the renumbering: nothing is divided.
    void reset();
    // Nothing is divided, the memory kept: every flag cleared, and the
    // renumbering's entries all below base, so that they read as stale.
    void start_object();
};

// One step of filling an object's arrays, as the walk met it. Arrays are
// named by their layer and first element, not by address: a later list of
// the same object may have moved them. An object's only vertex list may have
// no block yet: filling it gives it one, unless a division replaced it.
struct DecodeStep {
    enum Kind : int32_t {
        copy_vertices, // n vertices from src into object's, from element at
        convert_faces, // n face records from src into object's facetidx, from at
        take_group,    // the group's n face numbers at src, gathered into group
        settle,        // the object is complete: it keeps what no group took
    };
    Kind kind;
    int32_t n;
    int32_t at;
    // take_group and settle: the object's vertices and faces then; its
    // faces as the file holds them when `pending` is set, else its facetidx.
    int32_t nvertices;
    int32_t nfaces;
    Layer* object;
    Layer* group;
    const unsigned char* src;
    const unsigned char* pending;
    // take_group: the blocks the walk took for the group's lists (either may
    // be null), the step's own until the group's layer is given them.
    Vertex* vertices;
    FacetIdx* facetidx;
};

// The steps of a read, in the walk's order: each object's together.
struct DecodeSteps {
    DecodeStep* steps;
    int32_t nsteps;

    // false when memory ran out.
    bool add(const DecodeStep& step);
    // Frees the blocks the steps still hold, and the steps.
    void release();
};

// What filling one object came to.
struct ObjectFilled {
    bool emptied;       // its division left its own layer no faces: to be removed
    bool out_of_memory; // a gathering found no memory; the object is left sound
};

// Runs an object's steps in order (all of them for the same object), with
// `split` for its division: a worker's own, kept from one object to the
// next so that its memory is not asked for again (start_object() readies
// it).
ObjectFilled fill_object(DecodeStep* steps, size_t n, SplitState& split);

} // namespace vistrel

#endif
