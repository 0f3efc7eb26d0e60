// The STL importer: binary STL as one layer, text STL as one layer per
// solid, every triangle a free facet with its own corners (STL shares no
// vertices), the fourth corner unused.
//
// A binary STL has no mark of its own and often begins with "solid" as the
// text form does: a file is binary when its triangle count accounts for its
// exact size (84 + 50 bytes a triangle), and else text when it begins with
// "solid". The binary form's normals and its two attribute bytes per
// triangle (which some programs use for a colour, by conventions of their
// own) are not read; the text form's normals neither.
#ifndef VISTREL_STL_H
#define VISTREL_STL_H

#include <cstddef>
#include <cstdint>

#include "model/repeated_message.h"
#include "vistrel/model.h"

namespace vistrel {

class STL : public Vistrel {
  public:
    explicit STL(const char* filename);
    ~STL() override;
    const char* model_type() override;

    // 0, or -1 after a message when the file cannot be read, is no STL the
    // reader takes, or memory ran out.
    int read_file(const char* filename);
    // The same over the bytes of a whole file: `padded` when
    // number_scan::padding zero bytes follow them (else the text form is
    // copied first). `source` names the bytes in messages; `path`, when
    // given, names a layer the file leaves unnamed (by its stem).
    int read_bytes(const unsigned char* data, size_t size, bool padded, const char* source, const char* path);

    // The binary form's header and count.
    static constexpr size_t header_size = 84;
    static constexpr size_t triangle_size = 50;
    // Whether bytes of a file of `size` bytes beginning with `head` (n of
    // them) are a binary STL: the count at byte 80 accounts for the size.
    static bool is_binary(const unsigned char* head, size_t n, uint64_t size);
    // Whether they begin with the word "solid" (after blanks, letter case
    // ignored).
    static bool begins_solid(const unsigned char* head, size_t n);

  private:
    // Memory ran out: the read stops with the one message for it.
    bool out_of_memory;
    RepeatedMessage short_facet;
    char stem[name_size];

    int read_binary(const unsigned char* data, size_t size, const char* source);
    int read_text(const char* text, size_t size);
    int no_memory();
    // Messages of the text form, naming the line of `at`.
    void text_error(const char* text, const char* at, const char* what, const char* found_at);
    // Adds a polygon of n corners to the layer as facets.
    bool add_polygon(Layer& l, const Vertex* corners, int32_t n);
    void name_binary_layer(Layer& l, const unsigned char* header);
};

} // namespace vistrel

#endif
