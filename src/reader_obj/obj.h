// The OBJ importer: vertices and faces of a Wavefront OBJ file, a layer per
// material the faces use, the materials' colours from the MTL files that
// mtllib names.
//
// What it takes from the file:
// - v: a vertex (x y z; a w or colours after them are ignored); f: a face
//   of any number of corners, each "v", "v/vt", "v//vn" or "v/vt/vn", the
//   vertex numbered from 1 in the file's order or, negative, back from the
//   last vertex read (-1 the last). A face may only name vertices read before
//   it; one that names any other, or has fewer than three corners, is skipped
//   and reported. Triangles and quads are kept as they are, larger polygons
//   stored by the rule of model/polygon_faces.h.
// - usemtl: the faces after it go to the layer of that material, named by
//   it (the first 63 bytes, cut at a UTF-8 boundary); faces before any
//   usemtl, or after one without a name, go to a layer named "default".
//   Layers come in the order their first faces do, and only those with
//   faces exist.
// - o and g name objects and groups, which change no layer: materials are
//   what the model's layers carry, and one object of several materials would
//   otherwise need a layer for each pair.
// - mtllib: one or more material files (names may hold blanks: the longest
//   run of words that names a file is taken), looked for beside the OBJ
//   file; the first definition of a material, in the order the files are
//   named, gives its layer's colours (obj_mtl.cpp says how). A material no
//   file defines keeps colours not given (-1, as the 3DS reader leaves
//   them), as does the default layer. Bytes read from memory have no
//   folder: their layers keep the default material, as one message says.
// - Every other statement (vt, vn, s, l, p, curves, ...), comments from a
//   '#' that begins a word, and blank lines are skipped. A backslash that
//   ends a line joins the next to it; lines end with LF, CR LF or CR. Text
//   in UTF-16 (by its byte-order mark) is read as its UTF-8.
// - A number is the decimal a word begins with, rounded once to the
//   nearest float; what follows it in the word is ignored, as other
//   readers ignore it. A vertex short of three numbers keeps its number
//   (so that faces after it stay right), the missing coordinates 0, and is
//   reported.
// Messages a file can repeat name their line and are printed ten times
// each, then counted.
//
// A layer's vertices are the file's vertices its faces use, in the file's
// order, so that a file whose layers each own their vertices (as our OBJ
// writer writes them) gives its layers back as written.
#ifndef VISTREL_OBJ_H
#define VISTREL_OBJ_H

#include <cstddef>
#include <cstdint>

#include "model/name_index.h"
#include "vistrel/model.h"

namespace vistrel {

// How the reader takes a file: at most `max_material_names` names of
// material files looked for (the words of a mtllib line joined in several
// ways count once each), so that a file cannot make the reader look for
// files without end; tests set it small.
struct ObjOptions {
    int32_t max_material_names = 256;
    // How many bytes are read at a time at first (at least 4).
    size_t read_window = size_t(256) << 10;
};

class OBJ : public Vistrel {
  public:
    explicit OBJ(const char* filename, const ObjOptions& options = {});
    ~OBJ() override;
    const char* model_type() override;

    // 0 once the file was read, whatever it held; -1 (after a message) when
    // it cannot be read, or memory ran out while it was read.
    int read_file(const char* filename);
    // A read of `size` bytes in memory (copied first), named `source` in
    // messages: mtllib names no file there.
    int read_memory(const void* bytes, size_t size, const char* source);
    // Zero bytes that must follow the text given to read_buffer: a NUL ends
    // the last line, and lines and numbers are read sixteen bytes at a time.
    static constexpr size_t buffer_padding = 64;
    // The read of `size` bytes of OBJ text followed by buffer_padding zero
    // bytes, changed in place (line continuations joined). mtllib names are
    // looked for in `folder` ("" the current one); with a null folder none
    // is read, unless `materials` (of `nmaterials` bytes, followed by
    // buffer_padding zero bytes, changed in place) is given: its text then
    // stands for every file mtllib names, once (tests and fuzzers). 0, or
    // -1 (after a message naming `source`) when memory ran out.
    int read_buffer(char* text, size_t size, const char* folder, const char* source, char* materials = nullptr,
                    size_t nmaterials = 0);

    static constexpr const char* default_layer_name = "default";

  private:
    const ObjOptions options;

    // ---- The scan (obj.cpp) ----
    // The file's vertices, numbered from 1 as faces name them.
    Vertex* vertices;
    int32_t nvertices, vertices_capacity;
    // Each layer's room for faces, by list position; the current layer's.
    int32_t* capacities;
    int32_t ncapacities;
    int32_t* current_capacity;
    // The elements the first growth of the vertices and of the first
    // layer's faces makes room for: an estimate from the text's size.
    int64_t size_hint;
    void set_size(uint64_t size);
    // The corners of the face being read, as vertex numbers of the file.
    int32_t* corners;
    int32_t ncorners_capacity;
    // The materials named by usemtl, each with its name (an offset into
    // `names`, NUL-ended) and the list position of its layer (-1 until a face
    // uses it); position -1 of the list is the default material.
    struct Material {
        size_t name;
        int32_t layer;
        bool defined; // an MTL file has given its values
    };
    Material* materials;
    int32_t nmaterials;
    NameIndex material_index;
    int32_t default_layer;
    // Names and material file names, one after another, each NUL-ended.
    char* names;
    size_t nnames;
    // The layer faces go to now: null until the first face after a usemtl.
    Layer* current_layer;
    int32_t current_material;
    // The mtllib statements' name lists, offsets into `names`.
    size_t* libraries;
    int32_t nlibraries;
    bool out_of_memory;

    // Where a message's line number is counted from: the window's text and
    // the lines before it, and the last position counted with its line.
    const char* text_start;
    uint64_t lines_before;
    const char* counted_at;
    uint64_t counted_line;
    uint64_t line_of(const char* at);
    static uint64_t count_lines(const char* from, const char* to);
    // Messages a file can repeat, printed ten times each and then counted.
    struct Told {
        uint64_t count;
    };
    Told bad_number, out_of_range, too_few_corners, short_vertex, undefined_material;
    // "Line <n>: <what><detail>", for the line `at` is in.
    void tell(Told& t, const char* at, const char* what, const char* detail);
    // How many were not printed, as "... and 1,234 more lines: <what>".
    void finish_telling(Told& t, const char* what);

    // Where the text comes from, a window at a time: a file or bytes.
    struct Source {
        int fd;
        const unsigned char* bytes; // null: the file
        size_t size, taken;
        // Up to n bytes; 0 at the end, SIZE_MAX when the file failed.
        size_t fill(char* dst, size_t n);
    };
    // read_windows's answer for text in UTF-16, which is read whole.
    static constexpr int utf16_text = -2;
    int read_windows(Source& from, const char* folder, const char* source);
    void begin_read();
    // Scans `size` bytes of whole statements followed by buffer_padding
    // zero bytes.
    void scan_window(char* text, size_t size);
    int end_read(const char* folder, const char* source, char* materials_text, size_t nmaterials_text);
    // The lines passed.
    uint64_t scan(const char* text, const char* end);
    const char* read_vertex(const char* p);
    const char* read_face(const char* p);
    // Any face, with its messages.
    const char* read_polygon(const char* p);
    void use_material(const char* p);
    void add_library(const char* p);
    // A name's copy at the end of `names`: its offset, or SIZE_MAX when
    // memory ran out.
    size_t keep_name(const char* s, size_t n);
    bool select_layer();
    bool add_face(const FacetIdx& f);

    // Text in UTF-16 (by its byte-order mark) made UTF-8 in a new buffer,
    // `converted`, which the caller frees; a UTF-8 mark passed over. False
    // when memory ran out.
    static bool as_utf8(char*& text, size_t& size, char*& converted);

    // ---- Vertices to layers (obj.cpp) ----
    bool assign_vertices();
    // The vertices given to their layers where no vertex has two; false
    // (nothing changed) otherwise.
    bool owned_vertices();

    // ---- Materials (obj_mtl.cpp) ----
    void read_libraries(const char* folder, char* materials_text, size_t nmaterials_text);
    // Whether a material file has been read already (true), looked for in
    // vain (false, after a message), or is read now.
    bool read_library(const char* folder, const char* name);
    // Reads one material file's text, applying its materials to the layers
    // of the same names that no earlier file has given values.
    void read_materials(char* text, size_t size);
    void free_scan_state();
};

} // namespace vistrel

#endif
