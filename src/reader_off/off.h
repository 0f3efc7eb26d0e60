// The OFF importer: Geomview's object files in text, with the header
// keyword's prefixes ([ST][C][N][4][n]OFF: texture coordinates, colours,
// normals, a homogeneous fourth coordinate, a dimension of their own) or
// with none (the counts line first). A line holds one vertex or one face;
// '#' begins a comment; blank lines count for nothing.
//
// The vertices are the model's, the faces as every reader stores them:
// triangles and quads as they are, larger polygons as model/polygon_faces.h
// makes them, smaller ones left out. A face's colour is what follows its
// vertex numbers on its line: 3 or 4 numbers (red, green, blue and alpha),
// integers from 0 to 255 or else fractions; one number (an index into a
// colour map) or none gives no colour, and a face without one takes its
// first corner's colour where the vertices are coloured (COFF). Faces are
// grouped by colour into layers (model/mesh_layers.h). Binary OFF is not
// read.
#ifndef VISTREL_OFF_H
#define VISTREL_OFF_H

#include <cstddef>
#include <cstdint>

#include "model/repeated_message.h"
#include "vistrel/model.h"

namespace vistrel {

// How many colours make one layer each at most; a file of more colours is
// coloured face by face, and makes one layer of their mean.
struct OffOptions {
    int32_t max_colours = 1024;
};

class OFF : public Vistrel {
  public:
    explicit OFF(const char* filename, const OffOptions& options = {});
    ~OFF() override;
    const char* model_type() override;

    // 0, or -1 after a message when the file cannot be read, is no OFF the
    // reader takes, or memory ran out.
    int read_file(const char* filename);
    // The same over the bytes of a whole file: `padded` when
    // number_scan::padding zero bytes follow them (else they are copied
    // first). `source` names the bytes in messages; `path`, when given,
    // names the layers (by its stem).
    int read_bytes(const unsigned char* data, size_t size, bool padded, const char* source, const char* path);

    // Whether the first n bytes begin with a header keyword (after blank
    // and comment lines): [ST][C][N][4][n]OFF and a blank, a line end, a
    // comment or the end.
    static bool begins_off(const unsigned char* head, size_t n);

    // What a header keyword says each vertex line holds beyond x, y and z.
    struct Keyword {
        bool texture, colour, normal, four, dimension;
    };
    // Whether the n characters at s are a header keyword, and what it says.
    static bool keyword(const char* s, size_t n, Keyword& k);

  private:
    const OffOptions options;
    bool out_of_memory;
    char stem[64];
    RepeatedMessage short_face, bad_index;

    int no_memory();
    int read_text(const char* text, const char* end);
};

} // namespace vistrel

#endif
